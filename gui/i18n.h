// SPDX-License-Identifier: MIT
// i18n: every translatable text of the window, in Czech and English.
//
// tr(language, id) returns a constant NUL-terminated string that lives for the
// whole run, never null: language 1 is English, every other value Czech; an id
// outside 0..9 gives "". Ids 8 and 9 are printf formats for the status lines:
//   8: speed_percent (int), rpm (double)
//   9: command length, speed byte, volume byte, packet rpm (each an unsigned/int)
// The texts are constant data compiled in; tr keeps no state, so any thread
// may call it, and it cannot fail. Czech texts are plain ASCII, without
// diacritics. The language follows the window's selector only, never the
// system's locale.
#pragma once

enum { LANGUAGE_CZECH = 0, LANGUAGE_ENGLISH = 1 };

enum TextId : unsigned {
  TEXT_TITLE = 0,
  TEXT_LANGUAGE = 1,
  TEXT_ENGINE_SPEED = 2,
  TEXT_VOLUME = 3,
  TEXT_SOUND = 4,
  TEXT_START_ENGINE = 5,
  TEXT_STOP_ENGINE = 6,
  TEXT_SOUND_LAYERS = 7,
  TEXT_STATUS_FORMAT = 8,
  TEXT_PACKET_FORMAT = 9,
};

const char* tr(int language, unsigned id);
