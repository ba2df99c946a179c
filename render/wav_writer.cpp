#include "wav_writer.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Tells calls within one process apart; the process id tells processes apart.
std::atomic<unsigned> temp_serial{0};

// A stale file of the same name (left by a killed process whose id has come
// round again) is stepped over rather than reused, a bounded number of times.
constexpr int TEMP_ATTEMPTS = 64;

int current_pid() {
#ifdef _WIN32
  return _getpid();
#else
  return static_cast<int>(getpid());
#endif
}

// Creates `name` only if it does not exist yet, so the writer never writes
// into a file that someone else holds. The mode is the one fopen would give
// a new file (0666 less the umask), so the finished file looks as if it had
// been written in place.
FILE* create_new(const char* name) {
#ifdef _WIN32
  const int fd = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* file = _fdopen(fd, "wb");
  if (file == nullptr) _close(fd);
#else
  const int fd = open(name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  FILE* file = fdopen(fd, "wb");
  if (file == nullptr) close(fd);
#endif
  return file;
}

// Moves the finished file over the target in one step. On POSIX rename()
// replaces an existing file atomically; Windows' rename() refuses an existing
// target, MoveFileExA with MOVEFILE_REPLACE_EXISTING does not.
bool move_over(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) != 0;
#else
  return std::rename(from, to) == 0;
#endif
}

bool write_id(FILE* file, const char* id) { return std::fwrite(id, 1, 4, file) == 4; }

bool write_byte(FILE* file, unsigned value) { return std::fputc(static_cast<int>(value), file) != EOF; }

bool write_u16_le(FILE* file, uint16_t value) {
  return write_byte(file, value & 0xFFu) && write_byte(file, (value >> 8) & 0xFFu);
}

bool write_u32_le(FILE* file, uint32_t value) {
  return write_byte(file, value & 0xFFu) && write_byte(file, (value >> 8) & 0xFFu) &&
         write_byte(file, (value >> 16) & 0xFFu) && write_byte(file, (value >> 24) & 0xFFu);
}

// Each sample low byte first, whatever the host's byte order.
bool write_samples(FILE* file, const int16_t* samples, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (!write_u16_le(file, static_cast<uint16_t>(samples[i]))) return false;
  }
  return true;
}

bool write_content(FILE* file, const int16_t* samples, int32_t count, int32_t rate) {
  // The size fields wrap in 32 bits like the format's own fields do; the
  // caller keeps count within range.
  const uint32_t data_bytes = static_cast<uint32_t>(count) * 2u;
  const uint32_t byte_rate = static_cast<uint32_t>(rate) * 2u;
  return write_id(file, "RIFF") && write_u32_le(file, data_bytes + 36u) && write_id(file, "WAVE") &&
         write_id(file, "fmt ") && write_byte(file, 16) && write_byte(file, 0) && write_byte(file, 0) &&
         write_byte(file, 0) && write_byte(file, 1) && write_byte(file, 0) && write_byte(file, 1) &&
         write_byte(file, 0) && write_u32_le(file, static_cast<uint32_t>(rate)) &&
         write_u32_le(file, byte_rate) && write_byte(file, 2) && write_byte(file, 0) &&
         write_byte(file, 16) && write_byte(file, 0) && write_id(file, "data") &&
         write_u32_le(file, data_bytes) && write_samples(file, samples, count);
}

}  // namespace

int wav_write_mono16(const char* path, const int16_t* samples, int32_t count, int32_t rate) {
  // Room for ".tmp-", a pid, "-", a serial and the terminator.
  const size_t path_length = std::strlen(path);
  const size_t name_size = path_length + 40;
  char* temp_name = static_cast<char*>(std::malloc(name_size));
  if (temp_name == nullptr) return 0;

  FILE* file = nullptr;
  for (int attempt = 0; attempt < TEMP_ATTEMPTS && file == nullptr; ++attempt) {
    std::snprintf(temp_name, name_size, "%s.tmp-%d-%u", path, current_pid(), temp_serial.fetch_add(1));
    file = create_new(temp_name);
    if (file == nullptr && errno != EEXIST) break;
  }
  if (file == nullptr) {
    std::free(temp_name);
    return 0;
  }

  // fclose flushes what stdio still holds, so a write that fails only there
  // is caught by its result as well.
  const bool written = write_content(file, samples, count, rate);
  const bool closed = std::fclose(file) == 0;
  const bool placed = written && closed && move_over(temp_name, path);
  if (!placed) std::remove(temp_name);
  std::free(temp_name);
  return placed ? 1 : 0;
}
