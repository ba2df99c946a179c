// SPDX-License-Identifier: MIT
#include "studio_texts.h"

namespace {

// Row 0 Czech (written without diacritics), row 1 English; column = text id.
const char* const texts[2][STUDIO_TEXT_COUNT] = {
    {
        "Studio profilu motoru",
        "Otevrit...",
        "Ulozit profil...",
        "Export nahledu...",
        "Export jizdy...",
        "Otacky jizdy (RPM)",
        "Delka jizdy (s)",
        "Vzorkovani WAV",
        "Prehrat nahravku",
        "Zastavit nahravku",
        "Profil: %s",
        "vestaveny Halvik 9273",
        "Otevrete nahravku motoru nebo ulozeny profil (nebo je sem pretahnete).",
        "Ctu nahravku %s",
        "Vybiram zrna a urovne z %s",
        "Pocitam nahled %s",
        "Kreslim report %s",
        "Nacteno: %s",
        "Zapsano: %s",
        "Soubor %s uz existuje. Nahradit ho?",
        "Nahravky a profily",
        "Vsechny soubory",
        "Zrusit",
        "Report",
        "Zpravy importu",
        "Zapisuji %s",
        "Pockejte, az skonci predchozi prace.",
        "Valcu",
    },
    {
        "Engine profile studio",
        "Open...",
        "Save profile...",
        "Export preview...",
        "Export run...",
        "Run speed (rpm)",
        "Run length (s)",
        "WAV sample rate",
        "Play recording",
        "Stop recording",
        "Profile: %s",
        "built-in Halvik 9273",
        "Open a recording of an engine or a saved profile (or drop it here).",
        "Reading the recording %s",
        "Choosing grains and levels from %s",
        "Rendering the preview of %s",
        "Drawing the report of %s",
        "Loaded: %s",
        "Written: %s",
        "%s already exists. Replace it?",
        "Recordings and profiles",
        "All files",
        "Cancel",
        "Report",
        "Import messages",
        "Writing %s",
        "Wait until the work under way has finished.",
        "Cylinders",
    },
};

}  // namespace

// Looks the text up by position, so both rows must list their texts in the order of StudioTextId.
// A text left out of one row still compiles: the later ones move up by one and the last entry
// becomes null.
const char* studio_tr(int language, unsigned id) {
  // STUDIO_TEXT_COUNT is itself outside the table: with 28 texts the last valid id is 27. As id is
  // unsigned, a negative number passed in becomes a huge one and is caught by the same test.
  if (id >= STUDIO_TEXT_COUNT) return "";
  // The language only chooses between the two rows and is never used as an index, so an unknown or
  // negative value gives Czech.
  return texts[language == LANGUAGE_ENGLISH ? 1 : 0][id];
}
