// SPDX-License-Identifier: MIT
// The studio's work without its window: loading a recording into banks with
// the importer's messages, refusing what cannot be loaded, the steady run,
// the resampling, the names of output files, and the texts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>

#include "engine_banks.h"
#include "engine_sound.h"
#include "reference_stream.h"
#include "studio_session.h"
#include "studio_texts.h"
#include "temp_dir.h"

namespace {

using test_support::TempDir;

// The messages checked below begin with a file's path as it was given to the load, so the tests
// pass this one string both to the calls and to the expected texts.
const std::string BUS = std::string(PROFILE_FIXTURES) + "/opensfx_27_modern_bus_start.wav";

// The recording goes through the importer twice: once inside studio_load, once by calling the
// importer's own steps here. The two results are then compared grain by grain, so the studio
// cannot drift from the importer unnoticed.
TEST(StudioLoad, RecordingGivesTheImportersBanksMessagesAndReport) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string png = (dir / "report.png").string();
  std::vector<StudioStep> steps;
  StudioProfile loaded;
  std::string error;
  ASSERT_TRUE(studio_load({BUS}, ImportOptions{}, png, [&](StudioStep s) { steps.push_back(s); }, &loaded, &error))
      << error;
  // Comparing whole vectors checks the order and the number of the steps too: one that is reported
  // twice, left out or out of turn fails here.
  EXPECT_EQ(steps, (std::vector<StudioStep>{STUDIO_STEP_READ, STUDIO_STEP_GRAINS, STUDIO_STEP_PREVIEW,
                                            STUDIO_STEP_REPORT}));

  // The same banks as the importer makes of the same recording.
  ImportInput input;
  ASSERT_TRUE(import_parse_input(BUS, &input, &error)) << error;
  std::vector<ImportRecording> recordings(1);
  // The options must be the same as those given to studio_load above, since they can change where
  // the grains are cut.
  ASSERT_TRUE(import_read_recording(input, ImportOptions{}, &recordings[0], &error)) << error;
  ImportProfile want;
  ASSERT_TRUE(import_build_profile(recordings, &want, &error)) << error;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int g = 0; g < GRAINS_PER_BANK; ++g) {
        // The three indices are printed without separators: layer 1, band 2, grain 17 shows as
        // 1217. Layer and band are single digits, so the number can still be read back.
        ASSERT_EQ(loaded.profile.grains[layer][band][g], want.grains[layer][band][g]) << layer << band << g;
      }
    }
  }
  // This has to stop the test on null, because the next check dereferences the pointer.
  ASSERT_NE(loaded.banks, nullptr);
  EXPECT_EQ(loaded.preview, import_render_preview(*loaded.banks));
  EXPECT_EQ(loaded.source.size(), recordings[0].x.size());

  // One line per recording, then one per bank, as the importer prints them.
  ASSERT_EQ(loaded.lines.size(), 10u);
  // A search backwards from position 0 can only match at position 0, so this asks whether the line
  // begins with the path. The same idiom serves for the error messages further down.
  EXPECT_EQ(loaded.lines[0].rfind(BUS + ": ", 0), 0u) << loaded.lines[0];
  EXPECT_NE(loaded.lines[0].find(" firing events, "), std::string::npos) << loaded.lines[0];
  EXPECT_EQ(loaded.lines[1], std::string(engine_bank_names[0][0]) + ": 64 grains: " + want.source[0][0]);

  const std::vector<uint8_t> picture = test_support::read_bytes(png);
  // The size is settled first so that the memcmp stays inside the data. The hex escape ends at the
  // P, which is no hex digit, so the literal's first four bytes are 0x89, P, N and G.
  ASSERT_GT(picture.size(), 8u);
  EXPECT_EQ(std::memcmp(picture.data(), "\x89PNG", 4), 0);
}

// Saved and opened again, a profile gives the same banks (so the same
// sound), keeps its recordings and options, and writes the same bytes again;
// the recordings it names are read again for the comparison and the report
// while they are there, and their absence is said, not refused. The built-in
// banks save as a profile too.
TEST(StudioLoad, SavedProfileOpensAsTheSameBanks) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  StudioProfile imported;
  std::string error;
  ASSERT_TRUE(studio_load({BUS}, ImportOptions{}, "", [](StudioStep) {}, &imported, &error)) << error;
  const std::string saved = (dir / "bus.esprofile").string();
  ASSERT_TRUE(studio_save_profile(saved, &imported, &error)) << error;
  // One made from a copy of the recording, which is then removed.
  const std::string copy = (dir / "copy.wav").string();
  // The copy holds the same bytes as the original, so its grains must match too. That lets the
  // loop below compare all three profiles with the one import.
  test_support::write_bytes(copy, test_support::read_bytes(BUS));
  StudioProfile of_copy;
  ASSERT_TRUE(studio_load({copy}, ImportOptions{}, "", [](StudioStep) {}, &of_copy, &error)) << error;
  const std::string orphan = (dir / "orphan.esprofile").string();
  ASSERT_TRUE(studio_save_profile(orphan, &of_copy, &error)) << error;
  // The removal has to wait until the load has read the copy and the profile naming it is saved.
  // From here on that profile points at a recording that is gone.
  std::filesystem::remove(copy);

  // A profile under another name is still opened as one.
  const std::string renamed = (dir / "bus.bin").string();
  test_support::write_bytes(renamed, test_support::read_bytes(saved));
  struct Case {
    std::string path;
    std::string recording;
    bool found;
  };
  const Case cases[] = {{saved, BUS, true}, {renamed, BUS, true}, {orphan, copy, false}};
  for (const Case& c : cases) {
    StudioProfile back;
    const std::string png = (dir / "report.png").string();
    // The report once: with the recording read again.
    const std::string report = c.path == saved ? png : "";
    ASSERT_TRUE(studio_load({c.path}, ImportOptions{}, report, [](StudioStep) {}, &back, &error)) << error;
    EXPECT_FALSE(back.from_recording);
    // The path is kept as it was at the import, even for the profile whose recording no longer
    // exists.
    EXPECT_EQ(back.profile.recordings, std::vector<std::string>{c.recording});
    for (int layer = 0; layer < 3; ++layer) {
      for (int band = 0; band < 3; ++band) {
        for (int g = 0; g < GRAINS_PER_BANK; ++g) {
          ASSERT_EQ(back.profile.grains[layer][band][g], imported.profile.grains[layer][band][g]) << layer << band << g;
        }
      }
    }
    EXPECT_EQ(back.preview, imported.preview);
    ASSERT_EQ(back.lines.size(), 11u);
    EXPECT_EQ(back.lines[0], c.path + ": a saved profile, made from " + c.recording);
    if (c.found) {
      EXPECT_EQ(back.source, imported.source) << c.path;
      EXPECT_EQ(back.lines[1], imported.lines[0]);
    } else {
      EXPECT_TRUE(back.source.empty());
      EXPECT_EQ(back.lines[1], c.recording + ": not found, so the report and the comparison show the profile alone");
    }
    if (!report.empty()) {
      EXPECT_GT(test_support::read_bytes(png).size(), 8u);
    }
    const std::string again = (dir / "again.esprofile").string();
    ASSERT_TRUE(studio_save_profile(again, &back, &error)) << error;
    // The renamed profile has the same bytes as the saved one and is held against it. The orphan
    // needs its own reference, because it stores a different recording path.
    EXPECT_EQ(test_support::read_bytes(again), test_support::read_bytes(c.found ? saved : orphan)) << c.path;
  }

  const std::string built_in = (dir / "built_in.esprofile").string();
  // A null profile stands for the built-in banks here, so the loaded result is compared with
  // engine_banks and not with an import.
  ASSERT_TRUE(studio_save_profile(built_in, nullptr, &error)) << error;
  StudioProfile back;
  ASSERT_TRUE(studio_load({built_in}, ImportOptions{}, "", [](StudioStep) {}, &back, &error)) << error;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int g = 0; g < GRAINS_PER_BANK; ++g) {
        // The lengths must agree before the contents are compared, since the memcmp below takes
        // the built-in grain's length for both sides.
        ASSERT_EQ(back.banks->table[layer][band][g].length, engine_banks[layer][band][g].length);
        ASSERT_EQ(std::memcmp(back.banks->table[layer][band][g].data, engine_banks[layer][band][g].data,
                              engine_banks[layer][band][g].length),
                  0)
            << layer << band << g;
      }
    }
  }
}

// The import's options reach the importer, are saved with the profile and
// come back with it, whatever the options given when it is opened.
TEST(StudioLoad, ImportOptionsTravelWithTheProfile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ImportOptions six;
  six.cylinders = 6;
  StudioProfile imported;
  std::string error;
  ASSERT_TRUE(studio_load({BUS}, six, "", [](StudioStep) {}, &imported, &error)) << error;
  std::vector<ImportRecording> recordings(1);
  ImportInput input;
  input.arg = input.path = BUS;
  ASSERT_TRUE(import_read_recording(input, six, &recordings[0], &error)) << error;
  ImportProfile want;
  ASSERT_TRUE(import_build_profile(recordings, &want, &error)) << error;
  // A control with the default options. Without it the comparison with the importer would also
  // pass if the cylinder count had no effect at all.
  StudioProfile four;
  ASSERT_TRUE(studio_load({BUS}, ImportOptions{}, "", [](StudioStep) {}, &four, &error)) << error;
  bool differs = false;
  for (int layer = 0; layer < 3; ++layer) {
    for (int band = 0; band < 3; ++band) {
      for (int g = 0; g < GRAINS_PER_BANK; ++g) {
        ASSERT_EQ(imported.profile.grains[layer][band][g], want.grains[layer][band][g]) << layer << band << g;
        // One differing grain in any bank is enough; the flag stays set once it is true.
        differs = differs || imported.profile.grains[layer][band][g] != four.profile.grains[layer][band][g];
      }
    }
  }
  EXPECT_TRUE(differs) << "six cylinders cut the same grains as four";
  const std::string saved = (dir / "six.esprofile").string();
  ASSERT_TRUE(studio_save_profile(saved, &imported, &error)) << error;
  StudioProfile back;
  // Opened with default options on purpose: the 6 expected below can then only come from the saved
  // file.
  ASSERT_TRUE(studio_load({saved}, ImportOptions{}, "", [](StudioStep) {}, &back, &error)) << error;
  EXPECT_EQ(back.options.cylinders, 6);
  EXPECT_EQ(back.preview, imported.preview);
}

TEST(StudioLoad, WhatCannotBeLoadedIsRefusedNamingTheFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string text = (dir / "notes.txt").string();
  test_support::write_text(text, "not a recording\n");
  const std::string missing = (dir / "missing.wav").string();
  StudioProfile imported;
  std::string error;
  // A sound profile is needed first, because the damaged, truncated and newer files below are made
  // from its bytes, each changed in a single way.
  ASSERT_TRUE(studio_load({BUS}, ImportOptions{}, "", [](StudioStep) {}, &imported, &error)) << error;
  const std::string good = (dir / "good.esprofile").string();
  ASSERT_TRUE(studio_save_profile(good, &imported, &error)) << error;
  const std::vector<uint8_t> bytes = test_support::read_bytes(good);
  std::vector<uint8_t> flipped = bytes;
  // This flips one bit of the middle byte, so 0x41 would become 0x01. The length stays right, and
  // only a check of the contents can notice it.
  flipped[flipped.size() / 2] ^= 0x40;
  std::vector<uint8_t> newer = bytes;
  // Only byte 8 changes, and the message for this file has to speak of a newer profile.
  newer[8] = 2;
  const std::string damaged = (dir / "damaged.esprofile").string();
  const std::string truncated = (dir / "truncated.esprofile").string();
  const std::string future = (dir / "future.esprofile").string();
  const std::string foreign = (dir / "foreign.esprofile").string();
  test_support::write_bytes(damaged, flipped);
  // The good profile must be at least 100 bytes long for this range to be valid.
  test_support::write_bytes(truncated, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100));
  test_support::write_bytes(future, newer);
  test_support::write_text(foreign, "RIFF, but no profile\n");
  struct Case {
    std::vector<std::string> paths;
    std::string named;  // the file the message names
    const char* says;   // part of what it says
  };
  // A profile given together with a recording is tried in both orders, and the message must name
  // the profile each time, not simply the first path.
  const Case cases[] = {
      {{text}, text, "audio"},
      {{missing}, missing, ""},
      {{damaged}, damaged, "damaged"},
      {{truncated}, truncated, "truncated"},
      {{future}, future, "newer"},
      {{foreign}, foreign, "not an engine sound profile"},
      {{BUS, good}, good, "on its own"},
      {{good, BUS}, good, "on its own"},
      {{}, "", "no file"},
  };
  for (const Case& c : cases) {
    StudioProfile loaded;
    EXPECT_FALSE(studio_load(c.paths, ImportOptions{}, "", [](StudioStep) {}, &loaded, &error)) << c.named;
    EXPECT_EQ(error.rfind(c.named, 0), 0u) << error;
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The steady run is the synthesiser sample for sample: started at the speed,
// its lead-in left out, through the renderer's conversion (the independent
// oracle of the tests' toolkit, gain 1.6).
TEST(StudioRun, SteadyRunIsTheSynthesiserAfterItsLeadIn) {
  // Layers 0 and 2 change places and layer 1 stays, which gives a second set of banks without
  // making new grains. The entries point into engine_banks; nothing is copied.
  const GrainRef* swapped[3][3];
  for (int band = 0; band < 3; ++band) {
    swapped[0][band] = engine_banks[2][band];
    swapped[1][band] = engine_banks[1][band];
    swapped[2][band] = engine_banks[0][band];
  }
  struct Case {
    const char* what;
    const GrainRef* const (*banks)[3];
    float rpm;
    double seconds;
  };
  const Case cases[] = {{"built-in banks at 1200 rpm", nullptr, 1200.0f, 1.5},
                        {"other banks at 2200 rpm", swapped, 2200.0f, 0.5}};
  for (const Case& c : cases) {
    const std::vector<int16_t> run = studio_render_steady(c.banks, c.rpm, c.seconds);
    // At 12000 samples a second, 1.5 s must give 18000 samples and 0.5 s must give 6000.
    ASSERT_EQ(run.size(), static_cast<size_t>(std::lround(c.seconds * 12000))) << c.what;
    EngineSound engine;
    engine_init(&engine);
    engine_set_banks(&engine, c.banks);
    // The speed is set before the engine is started, so that it starts at that speed. The lead-in
    // is then generated and dropped: the engine carries its state from sample to sample, so one
    // call too many or too few would shift the whole comparison.
    engine_set_rpm(&engine, c.rpm);
    engine_set_running(&engine, 1);
    for (size_t n = 0; n < STUDIO_RUN_LEAD_IN; ++n) engine_generate_sample(&engine, ENGINE_SOUND_DT);
    for (size_t n = 0; n < run.size(); ++n) {
      // The call that generates the sample sits inside the assertion, which evaluates its
      // arguments once, so the engine moves on by exactly one sample per comparison.
      ASSERT_EQ(run[n], test_support::pcm16_oracle(engine_generate_sample(&engine, ENGINE_SOUND_DT), 1.6f))
          << c.what << " sample " << n;
    }
  }
}

// 12000 Hz stays as it is; the other rates keep the length in seconds and
// the pitch (a 500 Hz tone crosses zero 1000 times a second at any rate).
TEST(StudioRun, ResamplingKeepsLengthAndPitch) {
  std::vector<int16_t> tone(12000);
  for (size_t n = 0; n < tone.size(); ++n) {
    // One second of tone, 24 samples to a period. The half-sample offset puts the zero crossings
    // between samples, so none is exactly 0: the first is 16000 x sin(pi/24), about 2088.
    tone[n] = static_cast<int16_t>(std::lround(16000.0 * std::sin(2.0 * M_PI * 500.0 * (n + 0.5) / 12000.0)));
  }
  EXPECT_EQ(studio_resample(tone, 12000), tone);
  for (int rate : {44100, 48000}) {
    const std::vector<int16_t> out = studio_resample(tone, rate);
    ASSERT_EQ(out.size(), static_cast<size_t>(rate)) << rate;
    int crossings = 0;
    int16_t peak = 0;
    // The middle half, away from the resampler's edges.
    for (size_t n = out.size() / 4; n < out.size() * 3 / 4; ++n) {
      // Zero counts as not negative, so a sample of exactly 0 on the way through does not count as
      // two crossings.
      crossings += (out[n - 1] < 0) != (out[n] < 0);
      peak = std::max<int16_t>(peak, static_cast<int16_t>(std::abs(out[n])));
    }
    // Half a second of a 500 Hz tone has 500 crossings; the margin of 1 allows for one that falls
    // at the edge of the stretch. The peak below may be 1% off, as samples need not land on the
    // crest.
    EXPECT_NEAR(crossings, 500, 1) << rate;
    EXPECT_NEAR(peak, 16000, 160) << rate;
  }
}

TEST(StudioOutput, NamesGetTheirExtensionOrAreRefused) {
  struct Case {
    const char* given;
    const char* extension;
    const char* path;  // null: refused
  };
  // A dot counts as the start of an extension only inside the last part of the path and not as its
  // first character, hence dir.d/run.wav and .hidden.wav. Case is ignored in the comparison but
  // kept in the name, and a different extension is refused, not replaced.
  const Case cases[] = {
      {"run", ".wav", "run.wav"},
      {"run.wav", ".wav", "run.wav"},
      {"RUN.WAV", ".wav", "RUN.WAV"},
      {"dir.d/run", ".wav", "dir.d/run.wav"},
      {".hidden", ".wav", ".hidden.wav"},
      {"mine", ".esprofile", "mine.esprofile"},
      {"run.mp3", ".wav", nullptr},
      {"mine.wav", ".esprofile", nullptr},
  };
  for (const Case& c : cases) {
    std::string path, error;
    const int ok = studio_output_path(c.given, c.extension, &path, &error);
    if (c.path != nullptr) {
      EXPECT_EQ(ok, 1) << c.given;
      EXPECT_EQ(path, c.path) << c.given;
    } else {
      EXPECT_EQ(ok, 0) << c.given;
      EXPECT_EQ(error.rfind(std::string(c.given) + ": ", 0), 0u) << error;
    }
  }
}

TEST(StudioOutput, UnwritablePlaceIsRefusedNamingTheFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  // The parent directory does not exist, so the file cannot be created whatever rights the test
  // runs with.
  const std::string path = (dir / "no-such-dir" / "run.wav").string();
  std::string error;
  EXPECT_EQ(studio_write_wav(path, std::vector<int16_t>(100, 1), 48000, &error), 0);
  EXPECT_EQ(error.rfind(path + ": cannot be written (", 0), 0u) << error;
  const std::string good = (dir / "run.wav").string();
  // The same samples and rate in a directory that exists must succeed, which ties the refusal
  // above to the place. The file is 44 bytes of header and 100 samples of two bytes.
  ASSERT_EQ(studio_write_wav(good, std::vector<int16_t>(100, 1), 48000, &error), 1) << error;
  const std::vector<uint8_t> bytes = test_support::read_bytes(good);
  ASSERT_EQ(bytes.size(), 44u + 200u);
  // The sample rate is stored low byte first: 48000 is 0xBB80, so the bytes are 0x80, 0xBB and
  // 0x00, and 128 + 187 x 256 gives 48000.
  EXPECT_EQ(bytes[24] | bytes[25] << 8 | bytes[26] << 16, 48000);
}

TEST(StudioTexts, BothLanguagesCompletePlainAsciiAndFormatsTakeOneString) {
  for (int language : {LANGUAGE_CZECH, LANGUAGE_ENGLISH}) {
    for (unsigned id = 0; id < STUDIO_TEXT_COUNT; ++id) {
      const std::string text = studio_tr(language, id);
      EXPECT_FALSE(text.empty()) << language << " " << id;
      // The loop variable is unsigned because a plain char may be signed: a byte above 127 would
      // then be negative and pass the test.
      for (unsigned char c : text) EXPECT_LT(c, 128u) << language << " " << id;
      const size_t first = text.find('%');
      if (first != std::string::npos) {
        // If the percent sign is the last character, compare takes just that one and reports a
        // difference, so a stray sign at the end fails as well.
        EXPECT_EQ(text.compare(first, 2, "%s"), 0) << text;
        EXPECT_EQ(text.find('%', first + 1), std::string::npos) << text;
      }
    }
    // STUDIO_TEXT_COUNT is one past the last id tried above, so this checks the lookup at its
    // upper bound.
    EXPECT_STREQ(studio_tr(language, STUDIO_TEXT_COUNT), "");
  }
  EXPECT_STRNE(studio_tr(LANGUAGE_CZECH, STUDIO_TEXT_TITLE), studio_tr(LANGUAGE_ENGLISH, STUDIO_TEXT_TITLE));
  // A language number of 2 has to give the Czech text.
  EXPECT_STREQ(studio_tr(2, STUDIO_TEXT_OPEN), studio_tr(LANGUAGE_CZECH, STUDIO_TEXT_OPEN));
}

}  // namespace
