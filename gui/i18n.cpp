// SPDX-License-Identifier: MIT
#include "i18n.h"

namespace {

// Row 0 Czech (written without diacritics), row 1 English; column = text id.
constexpr int TEXT_COUNT = 10;
// The last two columns are printf-style formats, so both rows need the same conversions in the
// same order. "Stop engine" must directly follow "Start engine": the button handler adds
// engine_running (0 or 1) to TEXT_START_ENGINE.
const char* const texts[2][TEXT_COUNT] = {
    {
        "Halvik 9273 - profil z nahravek",
        "Jazyk",
        "Rychlost motoru",
        "Hlasitost",
        "Zvuk",
        "Nastartovat motor",
        "Zhasnout motor",
        "Zvukove vrstvy",
        "rychlost: %d %%   otacky: %.0f RPM",
        "ESP-NOW navrh: %u B | SPEED %d VOL %u RPM %u",
    },
    {
        "Halvik 9273 - recorded profile",
        "Language",
        "Engine speed",
        "Volume",
        "Sound",
        "Start engine",
        "Stop engine",
        "Sound layers",
        "speed: %d %%   rpm: %.0f",
        "ESP-NOW draft: %u B | SPEED %d VOL %u RPM %u",
    },
};

}  // namespace

// Returns a string literal, which the caller must not free.
const char* tr(int language, unsigned id) {
  // A negative id arrives as a huge unsigned value and ends here too.
  if (id >= TEXT_COUNT) return "";
  // Every language value except LANGUAGE_ENGLISH selects Czech, so the row index stays within
  // 0..1.
  return texts[language == LANGUAGE_ENGLISH ? 1 : 0][id];
}
