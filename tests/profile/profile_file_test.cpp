// SPDX-License-Identifier: MIT
// The profile file: its bytes where the format puts them (the checksum
// against zlib's), a record back as it went in, every kind of damage refused
// with its own message, records the format cannot hold refused before
// anything is written, and the built-in banks through a file playing the
// same samples.
#include "profile_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "engine_banks.h"
#include "engine_sound.h"
#include "temp_dir.h"

namespace {

// Every bank of its own length, every grain of its own bytes, and two
// recordings' names, one of them not ASCII.
ProfileFile sample_record() {
  ProfileFile f;
  f.options.cylinders = 6;
  f.options.min_rpm = 450.5;
  f.options.max_rpm = 2999.25;
  // The second name is 10 characters but 11 bytes, since \xc3\xa1 is one character in UTF-8, so a
  // length counted in characters would show up. The sizes of both names, 18 and 11 bytes, also
  // enter the offset first_bank in the damage test; change them together.
  f.recordings = {"truck.wav@800-2400", "motor\xc3\xa1.m4a"};
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      ProfileFileBank& b = f.banks[layer][band];
      // The weights keep the lengths apart, so a bank read into another's place is noticed: layer
      // 0 gives 3, 10, 17 and layer 1 gives 43, 50, 57 for bands 0 to 2.
      b.length = 3 + 40 * layer + 7 * band;
      // A bank is one flat array, grain after grain; bank [0][0] holds 3 samples for each of its
      // grains.
      b.samples.resize(static_cast<size_t>(b.length) * GRAINS_PER_BANK);
      for (size_t i = 0; i < b.samples.size(); ++i) {
        // The step 37 is odd, so the low byte takes 256 different values before it repeats,
        // negative samples among them. The layer and band terms shift the sequence; in bank [1][2]
        // it starts at 11 + 10 = 21.
        b.samples[i] = static_cast<int8_t>(static_cast<uint8_t>(i * 37 + 11 * layer + 5 * band));
      }
    }
  }
  return f;
}

// Encodes a record that is expected to be valid. The check is an EXPECT because gtest's ASSERT
// macros return without a value and cannot stand in a function that returns one; after a failure
// the caller still gets whatever is in bytes.
std::vector<uint8_t> encode(const ProfileFile& f) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_EQ(profile_file_encode(f, &bytes, &error), 1) << error;
  return bytes;
}

// Reads n bytes from offset at, lowest byte first, independently of the host's byte order: bytes
// 0x01 0x02 give 0x0201 = 513. An offset past the end throws from at() instead of reading stray
// memory. n must be at most 8.
uint64_t le(const std::vector<uint8_t>& b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(b.at(at + static_cast<size_t>(i))) << (8 * i);
  return v;
}

// The inverse of le: stores the low n bytes of v in place, dropping higher ones, and never changes
// the vector's size.
void set_le(std::vector<uint8_t>& b, size_t at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + static_cast<size_t>(i)) = static_cast<uint8_t>(v >> (8 * i));
}

// The size and checksum made right again after a change, as a careless
// writer would leave them: what only the field checks can catch.
void reseal(std::vector<uint8_t>& b) {
  // The size goes in first because the checksum covers it; in the other order the checksum would
  // be stale at once. The vector must still end in four checksum bytes, which are overwritten
  // here.
  set_le(b, 10, b.size(), 4);
  set_le(b, b.size() - 4, crc32(0, b.data(), static_cast<uInt>(b.size() - 4)), 4);
}

// The bit pattern of a double, for comparisons stricter than ==: 0.0 and -0.0 differ, and a NaN
// equals itself if its bits do. memcpy avoids the undefined behaviour of a pointer cast.
uint64_t bits(double v) {
  uint64_t u = 0;
  std::memcpy(&u, &v, sizeof u);
  return u;
}

// Compares field by field with EXPECT, so one run reports each field that differs, and speeds by
// their bits, so that no rounding on the way passes unnoticed.
void expect_same(const ProfileFile& a, const ProfileFile& b) {
  EXPECT_EQ(a.options.cylinders, b.options.cylinders);
  EXPECT_EQ(bits(a.options.min_rpm), bits(b.options.min_rpm));
  EXPECT_EQ(bits(a.options.max_rpm), bits(b.options.max_rpm));
  EXPECT_EQ(a.recordings, b.recordings);
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      EXPECT_EQ(a.banks[layer][band].length, b.banks[layer][band].length);
      EXPECT_EQ(a.banks[layer][band].samples, b.banks[layer][band].samples);
    }
  }
}

TEST(ProfileFileBytes, EveryFieldStandsWhereTheFormatPutsIt) {
  const ProfileFile f = sample_record();
  const std::vector<uint8_t> b = encode(f);
  const std::vector<uint8_t> magic = {0x89, 'E', 'S', 'P', 0x0D, 0x0A, 0x1A, 0x0A};
  // Guards the fixed offsets below, which reach byte 33, and the iterator range of the magic,
  // which has no bounds check of its own.
  ASSERT_GT(b.size(), 40u);
  EXPECT_EQ(std::vector<uint8_t>(b.begin(), b.begin() + 8), magic);
  EXPECT_EQ(le(b, 8, 2), 1u);
  EXPECT_EQ(le(b, 10, 4), b.size());
  EXPECT_EQ(le(b, 14, 2), 6u);
  EXPECT_EQ(le(b, 16, 8), bits(450.5));
  EXPECT_EQ(le(b, 24, 8), bits(2999.25));
  EXPECT_EQ(le(b, 32, 2), 2u);
  // From here on fields have variable length, so at walks along the file. The names take 2 + 18
  // and 2 + 11 bytes, which puts the first bank at 34 + 20 + 13 = 67.
  size_t at = 34;
  for (const std::string& name : f.recordings) {
    EXPECT_EQ(le(b, at, 2), name.size());
    EXPECT_EQ(std::string(b.begin() + static_cast<long>(at) + 2, b.begin() + static_cast<long>(at + 2 + name.size())),
              name);
    at += 2 + name.size();
  }
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      const ProfileFileBank& bank = f.banks[layer][band];
      EXPECT_EQ(le(b, at, 2), static_cast<uint64_t>(bank.length));
      at += 2;
      // Samples are signed in the record and raw bytes in the file, so the cast compares two's
      // complement patterns: -1 must be stored as 0xFF.
      for (int8_t s : bank.samples) EXPECT_EQ(b.at(at++), static_cast<uint8_t>(s));
    }
  }
  // Only the four checksum bytes may remain: a field the walk did not account for would fail here,
  // before the checksum is read from the wrong place.
  ASSERT_EQ(at + 4, b.size());
  EXPECT_EQ(le(b, at, 4), crc32(0, b.data(), static_cast<uInt>(at)));
}

TEST(ProfileFileBytes, ARecordComesBackAsItWentInAndGivesTheSameBytesAgain) {
  const ProfileFile f = sample_record();
  const std::vector<uint8_t> b = encode(f);
  ProfileFile back;
  std::string error;
  ASSERT_EQ(profile_file_decode(b.data(), b.size(), "x.esprofile", &back, &error), 1) << error;
  expect_same(f, back);
  // Encoding must depend on the record alone; anything that varies between calls, such as a time
  // stamp, would break this.
  EXPECT_EQ(encode(back), b);

  // And through a file on disk, replacing what was there.
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir / "mine.esprofile").string();
  test_support::write_text(path, "an older file");
  ASSERT_EQ(profile_file_write(path, f, &error), 1) << error;
  EXPECT_EQ(test_support::read_bytes(path), b);
  ProfileFile read;
  ASSERT_EQ(profile_file_read(path, &read, &error), 1) << error;
  expect_same(f, read);
  // The directory must hold the one file and nothing else, so a write may leave no temporary or
  // backup file beside it.
  EXPECT_EQ(test_support::entries(dir.path()), std::set<std::string>{"mine.esprofile"});
}

// One way to spoil a good file. The message is matched as a prefix, so a case may give just the
// beginning of the expected text.
struct Damage {
  const char* what;
  std::function<void(std::vector<uint8_t>&)> change;
  std::string message;  // after "NAME: "
};

TEST(ProfileFileRead, RefusesEveryKindOfDamageWithItsOwnMessage) {
  const std::vector<uint8_t> good = encode(sample_record());
  // Offset of the first bank's length field: 34 for the fixed fields, then each name with its two
  // length bytes, 34 + 2 + 18 + 2 + 11 = 67. It must follow any change to the names in
  // sample_record.
  const size_t first_bank = 34 + 2 + 18 + 2 + std::strlen("motor\xc3\xa1.m4a");
  // Cases without reseal also pin the order of the checks. A changed version or a cut file has a
  // wrong checksum too, yet the version or the truncation must be the reported reason. Resealed
  // cases pass the size and checksum tests, so the field checks have to catch them. Erasing at
  // end() - 5 removes the last sample, just ahead of the four checksum bytes.
  const Damage cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "not an engine sound profile (.esprofile)"},
      {"text", [](auto& b) { b.assign({'h', 'e', 'l', 'l', 'o', '\n'}); }, "not an engine sound profile (.esprofile)"},
      {"a WAV file", [](auto& b) { b.assign({'R', 'I', 'F', 'F', 36, 0, 0, 0, 'W', 'A', 'V', 'E'}); },
       "not an engine sound profile (.esprofile)"},
      {"magic copied in text mode", [](auto& b) { b.erase(b.begin() + 4); }, "not an engine sound profile"},
      {"cut in the magic", [](auto& b) { b.resize(5); }, "truncated (5 bytes, its header alone is 14)"},
      {"cut in the header", [](auto& b) { b.resize(12); }, "truncated (12 bytes, its header alone is 14)"},
      {"cut in a bank", [](auto& b) { b.resize(first_bank + 100); },
       "truncated (" + std::to_string(first_bank + 100) + " of " + std::to_string(good.size()) + " bytes)"},
      {"last byte missing", [](auto& b) { b.pop_back(); },
       "truncated (" + std::to_string(good.size() - 1) + " of " + std::to_string(good.size()) + " bytes)"},
      {"bytes after its end", [](auto& b) { b.insert(b.end(), {0, 0, 0}); }, "damaged (3 bytes after its end)"},
      {"newer version", [](auto& b) { set_le(b, 8, 2, 2); }, "profile format version 2 is newer than this program reads (1)"},
      {"newest version", [](auto& b) { set_le(b, 8, 65535, 2); }, "profile format version 65535 is newer"},
      {"version 0", [](auto& b) { set_le(b, 8, 0, 2); }, "damaged (profile format version 0)"},
      {"size field too small", [](auto& b) { set_le(b, 10, 17, 4); }, "damaged (its size field says 17 bytes)"},
      {"one grain byte changed", [&](auto& b) { b[first_bank + 2 + 70] ^= 0x10; }, "damaged (checksum does not match)"},
      {"checksum changed", [](auto& b) { b.back() ^= 1; }, "damaged (checksum does not match)"},
      {"a name's length changed", [](auto& b) { b[34] ^= 1; }, "damaged (checksum does not match)"},
      {"cylinders 0, resealed", [](auto& b) { set_le(b, 14, 0, 2); reseal(b); }, "damaged (cylinders 0 not 1-16)"},
      {"cylinders 17, resealed", [](auto& b) { set_le(b, 14, 17, 2); reseal(b); }, "damaged (cylinders 17 not 1-16)"},
      {"slowest speed NaN, resealed",
       [](auto& b) { set_le(b, 16, bits(std::numeric_limits<double>::quiet_NaN()), 8); reseal(b); },
       "damaged (slowest speed not a number above 0)"},
      {"fastest below slowest, resealed", [](auto& b) { set_le(b, 24, bits(300.0), 8); reseal(b); },
       "damaged (fastest speed not above the slowest)"},
      {"too many recordings, resealed", [](auto& b) { set_le(b, 32, 257, 2); reseal(b); }, "damaged (257 recordings)"},
      {"a name past the end, resealed", [](auto& b) { set_le(b, 34, 60000, 2); reseal(b); },
       "damaged (ends inside the recordings' names)"},
      {"a bank of 0 samples, resealed", [&](auto& b) { set_le(b, first_bank, 0, 2); reseal(b); },
       "damaged (bank halvik_engine_k_low has grains of 0 samples)"},
      {"last bank short, resealed", [](auto& b) { b.erase(b.end() - 5); reseal(b); },
       "damaged (ends inside bank halvik_exhaust_bark_high)"},
      {"a byte after the banks, resealed", [](auto& b) { b.insert(b.end() - 4, 0); reseal(b); },
       "damaged (1 bytes after the last bank)"},
  };
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from a fresh copy, so damage does not add up.
    std::vector<uint8_t> b = good;
    c.change(b);
    std::string error;
    ProfileFile out;
    EXPECT_EQ(profile_file_decode(b.data(), b.size(), "bad.esprofile", &out, &error), 0);
    // rfind with position 0 can match only at the start, which makes it a prefix test; a result of
    // 0 means the error begins with the given name and message.
    EXPECT_EQ(error.rfind("bad.esprofile: " + c.message, 0), 0u) << error;
    // The same message through a file, naming it.
    const std::string path = (dir / "bad.esprofile").string();
    test_support::write_bytes(path, b);
    EXPECT_EQ(profile_file_read(path, &out, &error), 0);
    EXPECT_EQ(error.rfind(path + ": " + c.message, 0), 0u) << error;
  }
}

TEST(ProfileFileRead, AFileThatIsNotThereOrIsADirectoryIsNamed) {
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  ProfileFile out;
  std::string error;
  const std::string missing = (dir / "none.esprofile").string();
  EXPECT_EQ(profile_file_read(missing, &out, &error), 0);
  // The text stops at the bracket because the reason after it comes from the system and may be
  // worded differently.
  EXPECT_EQ(error.rfind(missing + ": cannot be opened (", 0), 0u) << error;
  EXPECT_EQ(profile_file_read(dir.path().string(), &out, &error), 0);
  // Opening a directory fails at different steps on different platforms, so just the name in front
  // is fixed.
  EXPECT_EQ(error.rfind(dir.path().string() + ": ", 0), 0u) << error;
}

// One way to make a record unfit for saving. Unlike in Damage, the message is compared whole,
// after the path and a fixed phrase.
struct BadRecord {
  const char* what;
  std::function<void(ProfileFile&)> change;
  const char* message;
};

TEST(ProfileFileWrite, RefusesWhatTheFormatCannotHoldAndWritesNothing) {
  // The limits are tried one step outside: 65536 samples is one more than a two-byte length can
  // hold, and that case supplies 65536 * 64 samples so that the length alone is at fault. Likewise
  // 257 recordings against 256, and a name of 4097 bytes against 4096.
  const BadRecord cases[] = {
      {"a bank of 0 samples", [](ProfileFile& f) { f.banks[1][2] = ProfileFileBank{}; },
       "bank halvik_exhaust_body_high is not 64 grains of 1-65535 samples"},
      {"a bank one sample short", [](ProfileFile& f) { f.banks[0][0].samples.pop_back(); },
       "bank halvik_engine_k_low is not 64 grains of 1-65535 samples"},
      {"grains longer than the format holds",
       [](ProfileFile& f) { f.banks[2][0] = ProfileFileBank{65536, std::vector<int8_t>(65536 * 64)}; },
       "bank halvik_exhaust_bark_low is not 64 grains of 1-65535 samples"},
      {"cylinders 0", [](ProfileFile& f) { f.options.cylinders = 0; }, "cylinders 0 not 1-16"},
      {"speeds the wrong way round", [](ProfileFile& f) { std::swap(f.options.min_rpm, f.options.max_rpm); },
       "fastest speed not above the slowest"},
      {"an infinite speed", [](ProfileFile& f) { f.options.max_rpm = INFINITY; }, "fastest speed not above the slowest"},
      {"257 recordings", [](ProfileFile& f) { f.recordings.resize(257, "a.wav"); }, "more than 256 recordings"},
      {"a name of 4097 bytes", [](ProfileFile& f) { f.recordings.push_back(std::string(4097, 'a')); },
       "a recording's name is longer than 4096 bytes"},
  };
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir / "out.esprofile").string();
  for (const BadRecord& c : cases) {
    SCOPED_TRACE(c.what);
    ProfileFile f = sample_record();
    c.change(f);
    std::string error;
    EXPECT_EQ(profile_file_write(path, f, &error), 0);
    EXPECT_EQ(error, path + ": profile cannot be saved: " + c.message);
    // The path is shared by the cases, so a file left by one would also fail the cases after it.
    EXPECT_TRUE(test_support::entries(dir.path()).empty());
  }
  // A directory that is not there.
  std::string error;
  const std::string nowhere = (dir / "no" / "x.esprofile").string();
  EXPECT_EQ(profile_file_write(nowhere, sample_record(), &error), 0);
  EXPECT_EQ(error.rfind(nowhere + ": cannot be written (", 0), 0u) << error;
}

TEST(ProfileFileImport, AnImportWithGrainsOfDifferentLengthsInABankIsRefused) {
  ImportProfile p;
  // Gives each grain ten samples, so the bank altered below is the sole reason for the refusal.
  for (auto& layer : p.grains) {
    for (auto& band : layer) {
      for (auto& g : band) g.assign(10, 1);
    }
  }
  // The last of the bank's 64 grains is the short one, so a check that stops early would miss it.
  p.grains[1][1][63].resize(9);
  ProfileFile f;
  std::string error;
  EXPECT_EQ(profile_file_from_import(p, ImportOptions{}, &f, &error), 0);
  EXPECT_EQ(error,
            "bank halvik_exhaust_body_med has grains of different lengths (10 and 9 samples); a profile file holds "
            "one length per bank");
  // Restores the length, though the tenth sample is now 0 instead of 1; the conversion depends on
  // equal lengths, not on values.
  p.grains[1][1][63].resize(10);
  ASSERT_EQ(profile_file_from_import(p, ImportOptions{}, &f, &error), 1) << error;
  EXPECT_EQ(f.banks[1][1].length, 10);
  ImportProfile back;
  ASSERT_EQ(profile_file_to_import(f, &back, &error), 1) << error;
  EXPECT_EQ(back.grains[2][0][5], p.grains[2][0][5]);
}

// The start-up and idle, then every 512 samples a step of a sweep from 480
// to 2200 rpm and back.
std::vector<float> render(const GrainRef* const (*table)[3]) {
  EngineSound e;
  engine_init(&e);
  // A null table skips the call and leaves the engine on the banks it has after engine_init, which
  // is how the built-in sound is rendered.
  if (table) engine_set_banks(&e, table);
  engine_set_rpm(&e, 576.0f);
  engine_set_running(&e, 1);
  std::vector<float> out;
  for (int n = 0; n < 96000 + 2 * 96000; ++n) {
    // The first 96000 samples stay at 576 rpm. As 96000 is not a multiple of 512, the first step
    // comes at n = 96256, where t is about 0.0027 and the speed about 484.6 rpm.
    if (n >= 96000 && n % 512 == 0) {
      const float t = static_cast<float>(n - 96000) / 96000.0f;
      // A triangle over t from 0 to 2: at n = 192000 t is 1 and the speed 480 + 1720 = 2200 rpm,
      // and at t = 1.5 it is back to 480 + 860 = 1340.
      engine_set_rpm(&e, 480.0f + 1720.0f * (t < 1.0f ? t : 2.0f - t));
    }
    out.push_back(engine_generate_sample(&e, ENGINE_SOUND_DT));
  }
  return out;
}

TEST(ProfileFileBuiltIn, TheBuiltInBanksThroughAFilePlayTheSameSamples) {
  ProfileFile f;
  std::string error;
  // The table passes through each conversion in turn: to a record, to disk, back to a record, to
  // an import profile and to playable banks. A sample lost or moved at one of these steps would
  // change the render.
  ASSERT_EQ(profile_file_from_table(engine_banks, &f, &error), 1) << error;
  EXPECT_TRUE(f.recordings.empty());
  test_support::TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string path = (dir / "built_in.esprofile").string();
  ASSERT_EQ(profile_file_write(path, f, &error), 1) << error;
  ProfileFile read;
  ASSERT_EQ(profile_file_read(path, &read, &error), 1) << error;
  ImportProfile profile;
  ASSERT_EQ(profile_file_to_import(read, &profile, &error), 1) << error;
  ImportBanks banks;
  import_make_banks(profile, &banks);

  const std::vector<float> built_in = render(nullptr);
  const std::vector<float> from_file = render(banks.table);
  ASSERT_EQ(built_in.size(), from_file.size());
  // Differences are counted and checked once, since an expectation per sample could print up to
  // 288000 failures.
  size_t differing = 0;
  // Widening a float to double is exact, so comparing the doubles' bits compares the samples
  // themselves, with no tolerance.
  for (size_t n = 0; n < built_in.size(); ++n) differing += bits(built_in[n]) != bits(from_file[n]);
  EXPECT_EQ(differing, 0u);
  // Not a render of silence.
  float peak = 0.0f;
  for (float v : built_in) peak = std::max(peak, std::fabs(v));
  // Two silent renders would also agree in each sample, so the comparison means something only if
  // the sound has a real level.
  EXPECT_GT(peak, 0.1f);
}

}  // namespace
