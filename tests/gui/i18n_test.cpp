// SPDX-License-Identifier: MIT
// The window's texts: every id in both languages, the fallbacks for unknown
// languages and ids, and the two status-line formats as the window prints them.
#include "i18n.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace {

// The window names the ids; the numbers are what the table is indexed by.
static_assert(TEXT_TITLE == 0 && TEXT_LANGUAGE == 1 && TEXT_ENGINE_SPEED == 2 && TEXT_VOLUME == 3 &&
              TEXT_SOUND == 4 && TEXT_START_ENGINE == 5 && TEXT_STOP_ENGINE == 6 &&
              TEXT_SOUND_LAYERS == 7 && TEXT_STATUS_FORMAT == 8 && TEXT_PACKET_FORMAT == 9);
// The tests below also pass plain 0 and 1 as the language, so these values have to hold for their
// rows to mean Czech and English.
static_assert(LANGUAGE_CZECH == 0 && LANGUAGE_ENGLISH == 1);

// One row of the expected table: the id as tr() takes it, with the exact text for each language.
struct TextCase {
  unsigned id;
  const char* czech;
  const char* english;
};

// Rows 8 and 9 are printf formats. Both languages of a row are printed with one argument list, so
// their conversions must agree in type and order; only the words around them may differ.
const TextCase TEXTS[] = {
    {0, "Halvik 9273 - profil z nahravek", "Halvik 9273 - recorded profile"},
    {1, "Jazyk", "Language"},
    {2, "Rychlost motoru", "Engine speed"},
    {3, "Hlasitost", "Volume"},
    {4, "Zvuk", "Sound"},
    {5, "Nastartovat motor", "Start engine"},
    {6, "Zhasnout motor", "Stop engine"},
    {7, "Zvukove vrstvy", "Sound layers"},
    {8, "rychlost: %d %%   otacky: %.0f RPM", "speed: %d %%   rpm: %.0f"},
    {9, "ESP-NOW navrh: %u B | SPEED %d VOL %u RPM %u",
     "ESP-NOW draft: %u B | SPEED %d VOL %u RPM %u"},
};

TEST(I18nTexts, EveryIdInBothLanguages) {
  for (const TextCase& c : TEXTS) {
    SCOPED_TRACE(c.id);
    EXPECT_STREQ(tr(LANGUAGE_CZECH, c.id), c.czech);
    EXPECT_STREQ(tr(LANGUAGE_ENGLISH, c.id), c.english);
  }
}

// Only 1 selects English. The extremes and -1 would read far outside the table if the language
// were used as an index unchecked.
TEST(I18nTexts, EveryLanguageButOneIsCzech) {
  for (const int language : {0, 2, -1, 100, INT_MIN, INT_MAX}) {
    SCOPED_TRACE(language);
    for (const TextCase& c : TEXTS) EXPECT_STREQ(tr(language, c.id), c.czech) << c.id;
  }
}

TEST(I18nTexts, IdsOutsideTheTableGiveTheEmptyString) {
  // Language 2 combines both fallbacks: an unknown language must not change the answer for an
  // unknown id. The first id tried, 10, is one past the last valid id, 9.
  for (const int language : {0, 1, 2}) {
    SCOPED_TRACE(language);
    // A negative id arrives as a large unsigned value.
    for (const unsigned id : {10u, 11u, 1000u, UINT_MAX, static_cast<unsigned>(-1), static_cast<unsigned>(-10)}) {
      const char* text = tr(language, id);
      // The result must be a real empty string rather than null, so that a caller can hand it on
      // as text.
      ASSERT_NE(text, nullptr) << id;
      EXPECT_STREQ(text, "") << id;
    }
  }
}

// The window's status lines: a 160-byte buffer and bounded formatting.
std::string status_line(int language, int speed_percent, float rpm) {
  char line[160];
  // The format is looked up at run time, so the argument order here must match row 8: an int for
  // %d, then a double for %.0f.
  std::snprintf(line, sizeof line, tr(language, TEXT_STATUS_FORMAT), speed_percent, static_cast<double>(rpm));
  return line;
}

std::string packet_line(int language, unsigned length, int speed, unsigned volume, unsigned rpm) {
  char line[160];
  // Arguments follow row 9: length (%u), speed (%d), volume (%u), rpm (%u). Speed is the only
  // signed one.
  std::snprintf(line, sizeof line, tr(language, TEXT_PACKET_FORMAT), length, speed, volume, rpm);
  return line;
}

TEST(I18nFormats, StatusLineAsTheWindowPrintsIt) {
  struct Case {
    int language;
    int speed;
    float rpm;
    const char* line;
  };
  // The %% in the format prints as a single percent sign, and %.0f rounds to the nearest whole
  // number: 640.96 gives 641 and 1387.9985 gives 1388.
  const Case cases[] = {
      {0, 0, 576.0f, "rychlost: 0 %   otacky: 576 RPM"},
      {1, 0, 576.0f, "speed: 0 %   rpm: 576"},
      {0, 100, 640.96002197265625f, "rychlost: 100 %   otacky: 641 RPM"},
      {1, 100, 640.96002197265625f, "speed: 100 %   rpm: 641"},
      {1, 50, 1387.9985f, "speed: 50 %   rpm: 1388"},
  };
  for (const Case& c : cases) {
    // The left side is a std::string, so this compares the characters and not two pointers.
    EXPECT_EQ(status_line(c.language, c.speed, c.rpm), c.line);
  }
}

TEST(I18nFormats, PacketLineAsTheWindowPrintsIt) {
  struct Case {
    int language;
    unsigned length;
    int speed;
    unsigned volume;
    unsigned rpm;
    const char* line;
  };
  const Case cases[] = {
      {0, 11, 0, 100, 576, "ESP-NOW navrh: 11 B | SPEED 0 VOL 100 RPM 576"},
      {1, 11, 0, 100, 576, "ESP-NOW draft: 11 B | SPEED 0 VOL 100 RPM 576"},
      {1, 11, 100, 37, 641, "ESP-NOW draft: 11 B | SPEED 100 VOL 37 RPM 641"},
      {0, 11, 50, 50, 2200, "ESP-NOW navrh: 11 B | SPEED 50 VOL 50 RPM 2200"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(packet_line(c.language, c.length, c.speed, c.volume, c.rpm), c.line);
  }
}

}  // namespace
