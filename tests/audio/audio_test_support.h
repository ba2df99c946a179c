// Helpers for the audio device tests: ALSA configurations in a private
// directory, the captured stream, the reference stream rendered here from the
// synthesiser, bounded waits, and a private paced sound server.
#pragma once

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "engine_sound.h"
#include "vehicle_sound_state.h"

extern char** environ;

namespace audio_test {

using Clock = std::chrono::steady_clock;
constexpr int BLOCK = 512;

// A fresh directory under the system's temporary directory, removed with its
// files when the object goes.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/audio_test.XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) != nullptr) {
      path_ = buffer.data();
    }
  }
  ~TempDir() {
    if (!path_.empty()) {
      std::string command = "rm -rf '" + path_ + "'";
      int ignored = std::system(command.c_str());
      (void)ignored;
    }
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

// Makes alsa-lib read only `config_path` from the next open on. alsa-lib
// caches its configuration for the process, so the cache is dropped too.
inline void use_alsa_config(const std::string& config_path) {
  setenv("ALSA_CONFIG_PATH", config_path.c_str(), 1);
  snd_config_update_free_global();
}

// "default" is the file plugin writing every sample to `capture_path` in front
// of `slave` ("{ type null }" unpaced, "{ type pulse }" paced).
inline std::string capture_config(const std::string& capture_path, const std::string& slave) {
  return "pcm.!default { type file  slave.pcm " + slave + "  file \"" + capture_path +
         "\"  format \"raw\" }\n";
}

inline size_t captured_samples(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? static_cast<size_t>(st.st_size) / 2 : 0;
}

inline std::vector<int16_t> read_samples(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> samples(bytes.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                      (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return samples;
}

// Waits until the capture holds at least `samples` samples or `limit` has
// passed. Returns whether it got them.
inline bool wait_for_samples(const std::string& path, size_t samples,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  Clock::time_point end = Clock::now() + limit;
  while (captured_samples(path) < samples) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The renderer's conversion at an arbitrary gain, written independently of
// the audio system's output stage.
inline int16_t convert(float s, float gain) {
  float x = s * gain;
  float y = x / (std::fabs(x) * 0.18f + 1.0f);
  return static_cast<int16_t>(y > 1.0f ? 32767 : static_cast<int>(std::max(y, -1.0f) * 32767.0f));
}

// The stream the audio system should produce when buffer b is rendered from
// `first` for b < switch_block and from `second` after.
inline std::vector<int16_t> reference(const VehicleSoundState& first, const VehicleSoundState& second,
                                      size_t switch_block, size_t samples) {
  EngineSound engine;
  engine_init(&engine);
  std::vector<int16_t> out;
  out.reserve(samples + BLOCK);
  for (size_t block = 0; out.size() < samples; ++block) {
    const VehicleSoundState& s = block < switch_block ? first : second;
    engine_set_rpm(&engine, s.rpm);
    engine_set_running(&engine, s.engine_running);
    engine_set_layers(&engine, s.layer_k, s.layer_body, s.layer_bark);
    float gain = s.sound_enabled != 0 ? s.volume * 1.6f : 0.0f;
    for (int n = 0; n < BLOCK; ++n) {
      out.push_back(convert(engine_generate_sample(&engine, ENGINE_SOUND_DT), gain));
    }
  }
  out.resize(samples);
  return out;
}

inline std::vector<int16_t> reference(const VehicleSoundState& state, size_t samples) {
  return reference(state, state, 0, samples);
}

// Index of the first sample where two streams differ, or the shorter length.
inline size_t first_difference(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  size_t n = std::min(a.size(), b.size());
  return static_cast<size_t>(std::mismatch(a.begin(), a.begin() + static_cast<long>(n), b.begin()).first -
                             a.begin());
}

// Finds the block at which the stream switched from `first` to `second`:
// the switch happened just before the first non-zero block or up to a few
// blocks earlier (where the new state still sounded silent). Returns the
// block, or -1 when no switch point reproduces the capture exactly.
inline long find_switch_block(const std::vector<int16_t>& captured, const VehicleSoundState& first,
                              const VehicleSoundState& second) {
  size_t nz = std::find_if(captured.begin(), captured.end(), [](int16_t v) { return v != 0; }) -
              captured.begin();
  long last = static_cast<long>(nz / BLOCK);
  for (long k = last; k >= 0 && k >= last - 64; --k) {
    std::vector<int16_t> expected = reference(first, second, static_cast<size_t>(k), captured.size());
    if (expected == captured) {
      return k;
    }
  }
  return -1;
}

// Runs a program with extra environment entries; returns its pid or -1.
inline pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                   bool quiet) {
  std::vector<std::string> env_strings(extra_env);
  for (char** e = environ; *e != nullptr; ++e) {
    env_strings.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(argv);
  std::vector<char*> argp;
  for (std::string& s : args) argp.push_back(s.data());
  argp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (quiet) {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for `pid` at most `limit`; returns its wait status or -1.
inline int wait_exit(pid_t pid, std::chrono::milliseconds limit) {
  Clock::time_point end = Clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 || Clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// A private PulseAudio server with one null sink at 12000 Hz mono s16, which
// consumes samples in real time. Its runtime directory, home and client
// configuration are private; the client side never spawns a server itself.
// This process's environment points libpulse (and ALSA's pulse plugin) at it.
class PulseServer {
 public:
  bool start() {
    runtime_ = dir_.file("runtime");
    mkdir(runtime_.c_str(), 0700);
    write_text(dir_.file("client.conf"), "autospawn = no\n");
    setenv("PULSE_SERVER", ("unix:" + runtime_ + "/pulse/native").c_str(), 1);
    setenv("PULSE_CLIENTCONFIG", dir_.file("client.conf").c_str(), 1);
    std::vector<std::string> env = {"XDG_RUNTIME_DIR=" + runtime_, "HOME=" + dir_.path()};
    pid_ = spawn({"pulseaudio", "--daemonize=no", "--exit-idle-time=-1", "-n", "--disallow-exit",
                  "--load=module-native-protocol-unix auth-anonymous=1",
                  "--load=module-null-sink sink_name=nullsink rate=12000 channels=1 format=s16le "
                  "norewinds=1",
                  "--log-target=file:" + runtime_ + "/pa.log"},
                 env, true);
    if (pid_ < 0) return false;
    Clock::time_point end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
      pid_t probe = spawn({"pactl", "info"}, {}, true);
      if (probe >= 0 && wait_exit(probe, std::chrono::seconds(5)) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Ends the server as a crash would; the clients find their connection gone.
  void kill_hard() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      wait_exit(pid_, std::chrono::seconds(5));
      pid_ = -1;
    }
  }
  ~PulseServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      if (wait_exit(pid_, std::chrono::seconds(5)) < 0) kill_hard();
    }
    unsetenv("PULSE_SERVER");
    unsetenv("PULSE_CLIENTCONFIG");
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string runtime_;
  pid_t pid_ = -1;
};

inline VehicleSoundState engine_on_state() {
  VehicleSoundState s;
  vehicle_sound_state_init(&s);
  s.engine_running = 1;
  return s;
}

}  // namespace audio_test
