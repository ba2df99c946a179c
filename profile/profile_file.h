// SPDX-License-Identifier: MIT
// profile_file: a sound profile saved as one file (".esprofile"), to be
// heard again at once, without a compiler.
//
// ABOUT
//   Holds what the synthesiser plays (the nine grain banks) and what made
//   them (the recordings as they were given and the import options), in a
//   small binary format that a reader checks completely before it believes
//   any of it. The same record is written by engine_sound_import --save, by
//   the studio and by engine_sound_convert, and one record always gives the
//   same bytes; engine_sound_convert turns a file into the text of an
//   engine_grains.cpp (the form the two programs and the firmware are built
//   with) and the built-in banks into a file.
//
// FORMAT (version 1)
//   Every number is unsigned and little-endian, written byte by byte; f64 is
//   an IEEE 754 double written as the unsigned 64-bit integer of its bits.
//
//   offset  size  field
//   0       8     magic: 0x89 'E' 'S' 'P' 0x0D 0x0A 0x1A 0x0A (the high
//                 byte and the line ends show a file damaged by a text-mode
//                 copy at once)
//   8       2     version: 1
//   10      4     file size in bytes, checksum included
//   14      2     cylinders (1-16)
//   16      8     f64 min_rpm, the slowest speed the firing-rate track
//                 looked for (finite, above 0)
//   24      8     f64 max_rpm, the fastest (finite, above min_rpm)
//   32      2     R, the number of recordings (0-256; 0 for banks not cut
//                 from recordings, such as the built-in ones)
//   34      ...   R times: 2 bytes n (0-4096), then n bytes of the name as
//                 it was given (FILE, FILE@RPM or FILE@RPM1-RPM2), not
//                 terminated
//   ...     ...   nine banks, layer (K, BODY, BARK) major, band (low, med,
//                 high) minor, each: 2 bytes L, the samples per grain
//                 (1-65535), then 64 grains of L bytes, one signed 8-bit
//                 sample per byte in two's complement (plain values, not
//                 XORed with GRAIN_KEY)
//   size-4  4     CRC-32 of every byte before it (the one of zlib and PNG:
//                 polynomial 0xEDB88320 reflected, start and final XOR
//                 0xFFFFFFFF)
//
//   Magic and version keep their place in every later version, so a reader
//   tells a newer file from a damaged one; anything after them may change.
//
// USAGE
//   ProfileFile file;
//   if (!profile_file_from_import(profile, options, &file, &error)) ...
//   if (!profile_file_write("mine.esprofile", file, &error)) ...
//
//   ProfileFile back;
//   if (!profile_file_read("mine.esprofile", &back, &error)) ...
//   ImportProfile banks_of_it;
//   if (!profile_file_to_import(back, &banks_of_it, &error)) ...
//   ImportBanks banks; import_make_banks(banks_of_it, &banks);
//   engine_set_banks(&engine, banks.table);
//
// RULES
//   - Functions that can fail return int 1 on success and 0 on failure, with
//     one line in *error (when not null) that names the file and says what
//     is wrong; their outputs are then unspecified, and nothing is written.
//   - Reading checks, in this order: the magic, the version, the size, the
//     checksum, then every field against its range and the bytes left; a
//     file is taken only when all of it is right.
//   - Not real-time code; the functions share no state, so any thread may
//     call them on its own records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_profile.h"
#include "profile_import.h"

constexpr uint16_t PROFILE_FILE_VERSION = 1;
constexpr const char* PROFILE_FILE_EXTENSION = ".esprofile";

// `name` ends in PROFILE_FILE_EXTENSION after at least one other character:
// the name a profile file is saved under.
bool profile_file_named(const std::string& name);

// The first `size` bytes of a file begin as a profile file's do (its whole
// magic, so at least 8 bytes): the file is meant as one, whatever its name.
bool profile_file_magic(const uint8_t* data, size_t size);

// One bank: 64 grains of `length` samples each, grain k at samples[k * length].
struct ProfileFileBank {
  int length = 0;
  std::vector<int8_t> samples;
};

struct ProfileFile {
  ImportOptions options;
  std::vector<std::string> recordings;  // as given, in order
  // Layer (K, BODY, BARK) major, band (low, med, high) minor.
  ProfileFileBank banks[ENGINE_LAYERS][ENGINE_BANDS];
};

// The file's bytes. Fails (and gives no bytes) for a record the format
// cannot hold: a bank whose length is not 1-65535 or whose samples are not
// 64 grains of it, options out of their ranges, more than 256 recordings or
// a name longer than 4096 bytes.
int profile_file_encode(const ProfileFile& file, std::vector<uint8_t>* bytes, std::string* error);

// Takes `size` bytes as a file named `name` (the name is only for the
// messages): "NAME: not an engine sound profile", "NAME: truncated (N of M
// bytes)", "NAME: profile format version N is newer than this program
// reads (1)", "NAME: damaged (checksum does not match)", "NAME: damaged
// (...)" for a field out of its range.
int profile_file_decode(const uint8_t* data, size_t size, const std::string& name, ProfileFile* out,
                        std::string* error);

// profile_file_encode written to `path` as a whole or not at all (through a
// temporary file next to it); a file already at `path` is replaced.
int profile_file_write(const std::string& path, const ProfileFile& file, std::string* error);

// The file at `path` read whole and decoded. Fails, besides the decoding's
// reasons, when the file cannot be opened or read, or is larger than any
// profile can be.
int profile_file_read(const std::string& path, ProfileFile* out, std::string* error);

// The banks, recordings and options of an import. Fails when a bank's
// grains differ in length or a length is outside 1-65535.
int profile_file_from_import(const ImportProfile& profile, const ImportOptions& options, ProfileFile* out,
                             std::string* error);

// The banks and recordings as an import's record (its source lines and
// measured peaks left empty), for import_make_banks and
// import_profile_source. Fails for a bank that is not 64 grains of 1-65535
// samples (never for a record from profile_file_decode).
int profile_file_to_import(const ProfileFile& file, ImportProfile* out, std::string* error);

// The banks in the synthesiser's table form (engine_banks, or an
// ImportBanks table), with no recordings and the default options. Fails as
// profile_file_from_import does.
int profile_file_from_table(const GrainRef* const table[ENGINE_LAYERS][ENGINE_BANDS], ProfileFile* out, std::string* error);
