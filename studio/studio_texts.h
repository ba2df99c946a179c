// SPDX-License-Identifier: MIT
// studio_texts: the profile studio's own texts, in Czech and English.
//
// studio_tr(language, id) returns a constant NUL-terminated string that
// lives for the whole run, never null: language 1 (LANGUAGE_ENGLISH) is
// English, every other value Czech, as the simulator's tr; an id outside
// the table gives "". The texts the studio shares with the simulator (the
// player's labels, the language selector's label, the engine button, the
// speed and rpm status line) come from the simulator's tr, so both windows
// say the same. Ids ending in _FORMAT are printf formats whose one argument
// is a string (%s), except STUDIO_TEXT_RUN_FORMAT. Czech texts are plain
// ASCII, without diacritics, like the simulator's. Any thread.
#pragma once

#include "i18n.h"

enum StudioTextId : unsigned {
  STUDIO_TEXT_TITLE,
  STUDIO_TEXT_OPEN,
  STUDIO_TEXT_SAVE,
  STUDIO_TEXT_EXPORT_PREVIEW,
  STUDIO_TEXT_EXPORT_RUN,
  STUDIO_TEXT_RUN_SPEED,
  STUDIO_TEXT_RUN_LENGTH,
  STUDIO_TEXT_RATE,
  STUDIO_TEXT_PLAY_RECORDING,
  STUDIO_TEXT_STOP_RECORDING,
  STUDIO_TEXT_PROFILE_FORMAT,
  STUDIO_TEXT_BUILT_IN,
  STUDIO_TEXT_HINT,
  STUDIO_TEXT_STEP_READ,
  STUDIO_TEXT_STEP_GRAINS,
  STUDIO_TEXT_STEP_PREVIEW,
  STUDIO_TEXT_STEP_REPORT,
  STUDIO_TEXT_LOADED_FORMAT,
  STUDIO_TEXT_WRITTEN_FORMAT,
  STUDIO_TEXT_REPLACE_FORMAT,
  STUDIO_TEXT_FILES,
  STUDIO_TEXT_ALL_FILES,
  STUDIO_TEXT_CANCEL,
  STUDIO_TEXT_REPORT,
  STUDIO_TEXT_MESSAGES,
  STUDIO_TEXT_RUN_WRITING,
  STUDIO_TEXT_BUSY,
  STUDIO_TEXT_CYLINDERS,
  STUDIO_TEXT_COUNT
};

const char* studio_tr(int language, unsigned id);
