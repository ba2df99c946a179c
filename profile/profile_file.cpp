// SPDX-License-Identifier: MIT
#include "profile_file.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "file_replace.h"

namespace {

// Turns an engine sound profile into one checksummed run of bytes and back, and converts the same
// in-memory ProfileFile from and to the importer's grains or a table of grains. Saving goes from a
// conversion through encode, which checks everything before it lays out a byte, to a file replaced
// with the finished bytes. Loading reads a bounded amount, then decode checks magic, version, size
// and checksum in that order before it parses the contents. Both directions share the same limits,
// and the functions that fill a result build it aside or validate first, so a failure leaves the
// caller's result as it was.
constexpr uint8_t MAGIC[8] = {0x89, 'E', 'S', 'P', 0x0D, 0x0A, 0x1A, 0x0A};
constexpr size_t HEADER_SIZE = 14;  // magic, version, file size
// Stored last. The size field counts these four bytes, but the checksum itself is computed only
// over what precedes them.
constexpr size_t CHECKSUM_SIZE = 4;
constexpr size_t MOST_RECORDINGS = 256;
constexpr size_t LONGEST_NAME = 4096;  // PATH_MAX on Linux
// Nine banks of 64 grains of at most 65535 samples and the most names there
// can be (39 MB): a file larger than this cannot be a profile.
constexpr size_t LARGEST_FILE =
    HEADER_SIZE + 18 + MOST_RECORDINGS * (2 + LONGEST_NAME) + 9 * (2 + 64 * 65535) + CHECKSUM_SIZE;

// Callers that want only the result may pass a null error.
void set_error(std::string* error, const std::string& text) {
  if (error) *error = text;
}

// The common reflected CRC-32, one table lookup per byte. The table is built on the first call,
// and a function-local static makes that happen once even with several threads. For entry 128,
// seven shifts bring 0x80 down to 1 and the eighth step gives 0xEDB88320. Changing the start
// value, the final inversion or the table would make existing files fail their checksum.
uint32_t crc32(const uint8_t* data, size_t size) {
  static const auto table = [] {
    struct Table {
      uint32_t v[256];
    } t{};
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t.v[n] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < size; ++i) c = table.v[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Writes the low bytes of v, lowest first, whatever the machine's own byte order: 300 in two bytes
// becomes 0x2C 0x01. Higher bytes are dropped silently, so the caller must have checked that v
// fits.
void put(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// Copies the bit pattern instead of converting the number, so a speed comes back from the file
// exactly as it was, with no rounding.
uint64_t f64_bits(double v) {
  uint64_t bits = 0;
  std::memcpy(&bits, &v, sizeof bits);
  return bits;
}

// The reader's cursor: every take is checked against the bytes left.
struct Reader {
  const uint8_t* data;
  size_t size;
  // Never exceeds size, which keeps the subtraction size - at in the takes from wrapping round.
  // Whoever lowers size must keep it at or above this position.
  size_t at = 0;

  // The inverse of put, for at most 8 bytes. When too few are left it returns false and moves
  // neither the cursor nor *v.
  bool take(int bytes, uint64_t* v) {
    if (size - at < static_cast<size_t>(bytes)) return false;
    uint64_t r = 0;
    for (int i = 0; i < bytes; ++i) r |= static_cast<uint64_t>(data[at + i]) << (8 * i);
    at += static_cast<size_t>(bytes);
    *v = r;
    return true;
  }
  bool take_f64(double* v) {
    uint64_t bits = 0;
    if (!take(8, &bits)) return false;
    std::memcpy(v, &bits, sizeof *v);
    return true;
  }
  // Hands out a pointer into the input instead of a copy, so it is valid only as long as the
  // caller's buffer.
  bool take_bytes(size_t n, const uint8_t** p) {
    if (size - at < n) return false;
    *p = data + at;
    at += n;
    return true;
  }
};

// The options' ranges, as the importer's command line checks them; empty
// when they hold.
std::string options_fault(const ImportOptions& o) {
  // Used by both encode and decode, so options that can be saved also pass when loaded. The
  // slowest speed is tested first, which means the comparison with the fastest has a finite number
  // on both sides; equal speeds are refused.
  if (o.cylinders < 1 || o.cylinders > 16) return "cylinders " + std::to_string(o.cylinders) + " not 1-16";
  if (!std::isfinite(o.min_rpm) || !(o.min_rpm > 0)) return "slowest speed not a number above 0";
  if (!std::isfinite(o.max_rpm) || !(o.max_rpm > o.min_rpm)) return "fastest speed not above the slowest";
  return "";
}

std::string bank_name(int layer, int band) { return engine_bank_names[layer][band]; }

// The length is tested before it is cast, so a negative one cannot turn into a huge size. The
// upper limit is the largest value the two-byte length field holds. With 64 grains of 100 samples,
// the bank must hold exactly 6400.
bool bank_holds(const ProfileFileBank& b) {
  return b.length >= 1 && b.length <= 65535 && b.samples.size() == static_cast<size_t>(b.length) * GRAINS_PER_BANK;
}

}  // namespace

// The name must be longer than the extension, which also makes the index of the character before
// it valid. A slash there means the file's name is nothing but the extension, and that does not
// count. The comparison is case-sensitive.
bool profile_file_named(const std::string& name) {
  const size_t n = std::strlen(PROFILE_FILE_EXTENSION);
  return name.size() > n && name.compare(name.size() - n, n, PROFILE_FILE_EXTENSION) == 0 &&
         name[name.size() - n - 1] != '/';
}

// Needs all 8 bytes to say yes, while decode takes a shorter matching start for a truncated
// profile.
bool profile_file_magic(const uint8_t* data, size_t size) {
  return size >= sizeof MAGIC && std::memcmp(data, MAGIC, sizeof MAGIC) == 0;
}

// Every limit is checked before the first put, because put would cut an oversized value to its
// field without a word. *bytes is assigned only on success.
int profile_file_encode(const ProfileFile& file, std::vector<uint8_t>* bytes, std::string* error) {
  const std::string options = options_fault(file.options);
  if (!options.empty()) {
    set_error(error, "profile cannot be saved: " + options);
    return 0;
  }
  if (file.recordings.size() > MOST_RECORDINGS) {
    set_error(error, "profile cannot be saved: more than " + std::to_string(MOST_RECORDINGS) + " recordings");
    return 0;
  }
  for (const std::string& r : file.recordings) {
    if (r.size() > LONGEST_NAME) {
      set_error(error, "profile cannot be saved: a recording's name is longer than " +
                           std::to_string(LONGEST_NAME) + " bytes");
      return 0;
    }
  }
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      if (!bank_holds(file.banks[layer][band])) {
        set_error(error, "profile cannot be saved: bank " + bank_name(layer, band) +
                             " is not 64 grains of 1-65535 samples");
        return 0;
      }
    }
  }

  std::vector<uint8_t> out(MAGIC, MAGIC + sizeof MAGIC);
  put(out, PROFILE_FILE_VERSION, 2);
  put(out, 0, 4);  // the size, filled in below
  put(out, static_cast<uint64_t>(file.options.cylinders), 2);
  put(out, f64_bits(file.options.min_rpm), 8);
  put(out, f64_bits(file.options.max_rpm), 8);
  put(out, file.recordings.size(), 2);
  for (const std::string& r : file.recordings) {
    put(out, r.size(), 2);
    out.insert(out.end(), r.begin(), r.end());
  }
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      const ProfileFileBank& b = file.banks[layer][band];
      put(out, static_cast<uint64_t>(b.length), 2);
      for (int8_t s : b.samples) out.push_back(static_cast<uint8_t>(s));
    }
  }
  // The size becomes known only now. It goes to offset 10, after 8 bytes of magic and 2 of
  // version, and includes the checksum not yet appended. It must be filled in before the CRC is
  // taken, since the CRC covers it.
  const uint64_t size = out.size() + CHECKSUM_SIZE;
  for (int i = 0; i < 4; ++i) out[10 + i] = static_cast<uint8_t>(size >> (8 * i));
  put(out, crc32(out.data(), out.size()), 4);
  *bytes = std::move(out);
  return 1;
}

int profile_file_decode(const uint8_t* data, size_t size, const std::string& name, ProfileFile* out,
                        std::string* error) {
  // Compares only as many magic bytes as there are, so a file cut after 3 correct bytes is
  // reported as truncated and not as something else. An empty input would match trivially, hence
  // the separate test for size 0, which also keeps memcmp from a null pointer.
  const size_t magic_seen = size < sizeof MAGIC ? size : sizeof MAGIC;
  if (size == 0 || std::memcmp(data, MAGIC, magic_seen) != 0) {
    set_error(error, name + ": not an engine sound profile (" + PROFILE_FILE_EXTENSION + ")");
    return 0;
  }
  Reader r{data, size};
  uint64_t skip = 0, version = 0, declared = 0;
  if (!r.take(8, &skip) || !r.take(2, &version)) {
    set_error(error, name + ": truncated (" + std::to_string(size) + " bytes, its header alone is " +
                         std::to_string(HEADER_SIZE) + ")");
    return 0;
  }
  // Judged before the size and checksum, so a file from a newer format is called newer and not
  // damaged, even if the rest of its layout differs.
  if (version > PROFILE_FILE_VERSION) {
    set_error(error, name + ": profile format version " + std::to_string(version) +
                         " is newer than this program reads (" + std::to_string(PROFILE_FILE_VERSION) + ")");
    return 0;
  }
  if (version == 0) {
    set_error(error, name + ": damaged (profile format version 0)");
    return 0;
  }
  if (!r.take(4, &declared)) {
    set_error(error, name + ": truncated (" + std::to_string(size) + " bytes, its header alone is " +
                         std::to_string(HEADER_SIZE) + ")");
    return 0;
  }
  // At least 18 bytes. As the size must then equal this field, body_end below is at least 14: the
  // subtraction cannot wrap, and the reader's cursor, now at 14, stays within the body.
  if (declared < HEADER_SIZE + CHECKSUM_SIZE) {
    set_error(error, name + ": damaged (its size field says " + std::to_string(declared) + " bytes)");
    return 0;
  }
  if (size < declared) {
    set_error(error, name + ": truncated (" + std::to_string(size) + " of " + std::to_string(declared) + " bytes)");
    return 0;
  }
  if (size > declared) {
    set_error(error, name + ": damaged (" + std::to_string(size - declared) + " bytes after its end)");
    return 0;
  }
  const size_t body_end = size - CHECKSUM_SIZE;
  uint32_t stored = 0;
  for (int i = 0; i < 4; ++i) stored |= static_cast<uint32_t>(data[body_end + i]) << (8 * i);
  if (crc32(data, body_end) != stored) {
    set_error(error, name + ": damaged (checksum does not match)");
    return 0;
  }

  // The checksum holds; what follows catches a writer that wrote nonsense.
  r.size = body_end;
  // Returns 0 so that each fault can be reported and returned in one statement.
  auto damaged = [&](const std::string& what) {
    set_error(error, name + ": damaged (" + what + ")");
    return 0;
  };
  // Filled aside and moved to *out at the very end, so a fault in the last bank does not leave the
  // caller half a profile.
  ProfileFile f;
  uint64_t cylinders = 0, count = 0;
  if (!r.take(2, &cylinders) || !r.take_f64(&f.options.min_rpm) || !r.take_f64(&f.options.max_rpm)) {
    return damaged("ends inside the import options");
  }
  f.options.cylinders = static_cast<int>(cylinders);
  const std::string options = options_fault(f.options);
  if (!options.empty()) return damaged(options);
  if (!r.take(2, &count)) return damaged("ends before the recordings");
  if (count > MOST_RECORDINGS) return damaged(std::to_string(count) + " recordings");
  for (uint64_t i = 0; i < count; ++i) {
    uint64_t n = 0;
    const uint8_t* p = nullptr;
    if (!r.take(2, &n) || !r.take_bytes(n, &p)) return damaged("ends inside the recordings' names");
    if (n > LONGEST_NAME) return damaged("a recording's name of " + std::to_string(n) + " bytes");
    f.recordings.emplace_back(reinterpret_cast<const char*>(p), n);
  }
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      uint64_t length = 0;
      const uint8_t* p = nullptr;
      if (!r.take(2, &length)) return damaged("ends before bank " + bank_name(layer, band));
      // Zero is the only bad value to test for, as two bytes cannot say more than 65535.
      if (length == 0) return damaged("bank " + bank_name(layer, band) + " has grains of 0 samples");
      const size_t n = static_cast<size_t>(length) * GRAINS_PER_BANK;
      // The bytes are known to be there before the bank is resized, so a wrong length cannot cause
      // an allocation larger than the input.
      if (!r.take_bytes(n, &p)) return damaged("ends inside bank " + bank_name(layer, band));
      ProfileFileBank& b = f.banks[layer][band];
      b.length = static_cast<int>(length);
      b.samples.resize(n);
      for (size_t i = 0; i < n; ++i) b.samples[i] = static_cast<int8_t>(p[i]);
    }
  }
  // The body must be used up exactly; bytes between the last bank and the checksum are a fault
  // even though the checksum covers them.
  if (r.at != body_end) return damaged(std::to_string(body_end - r.at) + " bytes after the last bank");
  *out = std::move(f);
  return 1;
}

namespace {

// The callback for file_replace; context is the encoded vector. A short write counts as failure.
bool write_bytes(std::FILE* file, const void* context) {
  const std::vector<uint8_t>& bytes = *static_cast<const std::vector<uint8_t>*>(context);
  return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
}

}  // namespace

int profile_file_write(const std::string& path, const ProfileFile& file, std::string* error) {
  std::vector<uint8_t> bytes;
  std::string why;
  // Encoding comes first, so a profile that cannot be saved is refused before the file at path is
  // touched.
  if (!profile_file_encode(file, &bytes, &why)) {
    set_error(error, path + ": " + why);
    return 0;
  }
  if (!file_replace(path.c_str(), write_bytes, &bytes)) {
    set_error(error, path + ": cannot be written (" + std::strerror(errno) + ")");
    return 0;
  }
  return 1;
}

int profile_file_read(const std::string& path, ProfileFile* out, std::string* error) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) {
    set_error(error, path + ": cannot be opened (" + std::strerror(errno) + ")");
    return 0;
  }
  // Read in steps up to one byte past the largest profile, so that neither a
  // huge file nor a pipe is taken whole.
  std::vector<uint8_t> bytes;
  uint8_t chunk[65536];
  bool failed = false;
  while (bytes.size() <= LARGEST_FILE) {
    const size_t n = std::fread(chunk, 1, sizeof chunk, file);
    bytes.insert(bytes.end(), chunk, chunk + n);
    // A short read means the end or an error, and only ferror tells which.
    if (n < sizeof chunk) {
      failed = std::ferror(file) != 0;
      break;
    }
  }
  // Kept before fclose, which may change errno.
  const int saved = errno;
  std::fclose(file);
  if (failed) {
    set_error(error, path + ": cannot be read (" + std::strerror(saved) + ")");
    return 0;
  }
  if (bytes.size() > LARGEST_FILE) {
    set_error(error, path + ": not an engine sound profile (larger than any profile can be)");
    return 0;
  }
  return profile_file_decode(bytes.data(), bytes.size(), path, out, error);
}

namespace {

// Grain k of a bank, by whatever form holds it.
template <typename Grain>
int bank_from(int layer, int band, Grain grain, ProfileFileBank* out, std::string* error) {
  // grain(k) returns a pair: a function giving sample i, and the number of samples. Grain 0 sets
  // the length the other grains must match, because the file stores one length per bank. On
  // failure *out may be partly filled; both callers pass a bank of a local ProfileFile that they
  // then discard.
  const size_t first_length = grain(0).second;
  if (first_length < 1 || first_length > 65535) {
    set_error(error, "bank " + bank_name(layer, band) + " has grains of " + std::to_string(first_length) +
                         " samples (1-65535 can be saved)");
    return 0;
  }
  out->length = static_cast<int>(first_length);
  out->samples.clear();
  out->samples.reserve(static_cast<size_t>(first_length) * GRAINS_PER_BANK);
  for (int k = 0; k < GRAINS_PER_BANK; ++k) {
    const auto [samples, length] = grain(k);
    if (length != first_length) {
      set_error(error, "bank " + bank_name(layer, band) + " has grains of different lengths (" +
                           std::to_string(first_length) + " and " + std::to_string(length) +
                           " samples); a profile file holds one length per bank");
      return 0;
    }
    for (size_t i = 0; i < length; ++i) out->samples.push_back(samples(i));
  }
  return 1;
}

}  // namespace

int profile_file_from_import(const ImportProfile& profile, const ImportOptions& options, ProfileFile* out,
                             std::string* error) {
  ProfileFile f;
  f.options = options;
  f.recordings = profile.recordings;
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      auto grain = [&](int k) {
        const std::vector<int8_t>& g = profile.grains[layer][band][k];
        // The inner function refers to the vector inside profile, not to a copy, so it stays
        // usable after grain returns.
        return std::pair{[&g](size_t i) { return g[i]; }, g.size()};
      };
      if (!bank_from(layer, band, grain, &f.banks[layer][band], error)) return 0;
    }
  }
  *out = std::move(f);
  return 1;
}

// A table carries only grains, so the result's options and recordings keep their defaults; encode
// will still check those options.
int profile_file_from_table(const GrainRef* const table[ENGINE_LAYERS][ENGINE_BANDS], ProfileFile* out, std::string* error) {
  ProfileFile f;
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      auto grain = [&](int k) {
        const GrainRef& g = table[layer][band][k];
        // The table holds its samples XORed with GRAIN_KEY. The same XOR undoes that here, so the
        // bank gets plain samples like those from the importer.
        return std::pair{[&g](size_t i) { return static_cast<int8_t>(g.data[i] ^ GRAIN_KEY); },
                         static_cast<size_t>(g.length)};
      };
      if (!bank_from(layer, band, grain, &f.banks[layer][band], error)) return 0;
    }
  }
  *out = std::move(f);
  return 1;
}

// All banks are checked before *out is cleared, so a refused profile leaves it alone. The import
// options are not passed on; a caller that needs them takes them from file.
int profile_file_to_import(const ProfileFile& file, ImportProfile* out, std::string* error) {
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      if (!bank_holds(file.banks[layer][band])) {
        set_error(error, "bank " + bank_name(layer, band) + " is not 64 grains of 1-65535 samples");
        return 0;
      }
    }
  }
  *out = ImportProfile{};
  out->recordings = file.recordings;
  for (int layer = 0; layer < ENGINE_LAYERS; ++layer) {
    for (int band = 0; band < ENGINE_BANDS; ++band) {
      const ProfileFileBank& b = file.banks[layer][band];
      const size_t length = static_cast<size_t>(b.length);
      for (int k = 0; k < GRAINS_PER_BANK; ++k) {
        // Grains lie end to end in the bank: with a length of 100, grain 2 is samples 200 to 299.
        // The earlier check of the bank's size keeps the last grain's end within the vector.
        const auto from = b.samples.begin() + static_cast<std::ptrdiff_t>(length * static_cast<size_t>(k));
        out->grains[layer][band][k].assign(from, from + static_cast<std::ptrdiff_t>(length));
      }
    }
  }
  return 1;
}
