// SPDX-License-Identifier: MIT
// audio_measure: plays the engine through the audio system on ALSA's default
// device and measures what a listener of a paced sink would notice. Run it
// through tools/audio/measure.sh, which provides a private PulseAudio server
// with a 12000 Hz null sink and routes ALSA's default to it.
//
//   audio_measure cpu SECONDS       CPU time of this process while playing
//   audio_measure latency EVENTS    set_state -> change on the sink's monitor
//   audio_measure underruns SECONDS [STALL_MS]
//                                   playback with every core busy; counts the
//                                   gaps and losses on the sink's monitor.
//                                   STALL_MS makes the audio thread late once after
//                                   2 s, to show that a gap is counted.
//   audio_measure gone SECONDS      CPU while the sound server is gone (kills
//                                   the server named by AUDIO_MEASURE_SERVER_PID)
//   audio_measure frozen            start and close times with that server
//                                   stopped (SIGSTOP), thawed again after
//   audio_measure pauses SECONDS    CPU of the pauses alone: a thread pausing
//                                   as the audio thread does (1 ms after each
//                                   buffer's refill, 4 ms otherwise) and the
//                                   caller's 20 ms ticks, with no device, no
//                                   synthesiser and no lock: what the design's
//                                   wakeups cost on this machine by themselves
//
// Interrupted (SIGINT, SIGTERM, SIGHUP) the tool ends at once, and every
// process it started (spinners, the recorder) ends with it.
//
// The monitor is recorded with parec (nullsink.monitor). Its samples are bit
// exact, so the played stream can be compared sample for sample with the
// stream the synthesiser gives for the same state.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "audio_backend.h"
#include "engine_sound.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point origin, Clock::time_point t) {
  return std::chrono::duration<double>(t - origin).count();
}

double process_cpu_seconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The samples of one buffer the audio system hands to the device.
constexpr int BUFFER_SAMPLES = 512;

// The platform's device with one write held up on request: the audio thread
// making that write is late by as much, as a thread kept off the processor
// would be.
std::atomic<int> write_stall_ms{0};

int stalling_write(AudioDevice* device, AudioBufferHeader* header) {
  if (int ms = write_stall_ms.exchange(0); ms > 0) sleep_ms(ms);
  return audio_device_default()->write(device, header);
}

const AudioDeviceBackend STALLING_DEVICE = [] {
  AudioDeviceBackend b = *audio_device_default();
  b.name = "alsa, one write held up on request";
  b.write = stalling_write;
  return b;
}();

// In a child just forked: the kernel ends it when this tool ends, however the
// tool ends (interrupted, killed), so no spinner or recorder outlives it.
void end_with_parent() {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() == 1) _exit(0);  // the tool is already gone
}

// An interrupt ends the tool at once; the children go with it.
void on_interrupt(int) { _exit(130); }

void end_on_interrupt() {
  struct sigaction action = {};
  action.sa_handler = on_interrupt;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
}

// The sink's monitor, read by parec into memory; each read is stamped with
// the time it completed, which is when its last sample had been played.
class MonitorRecorder {
 public:
  bool start(int latency_ms) {
    int fds[2];
    if (pipe(fds) != 0) return false;
    std::string latency = "--latency-msec=" + std::to_string(latency_ms);
    pid_ = fork();
    if (pid_ == 0) {
      end_with_parent();
      dup2(fds[1], 1);
      close(fds[0]);
      close(fds[1]);
      execlp("parec", "parec", "-d", "nullsink.monitor", "--format=s16le", "--rate=12000",
             "--channels=1", latency.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return false;
    }
    fd_ = fds[0];
    reader_ = std::thread([this] { read_loop(); });
    return true;
  }

  void stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  // Estimated time at which sample j was played.
  Clock::time_point time_of(size_t j) const {
    auto it = std::lower_bound(stamps_.begin(), stamps_.end(), j + 1,
                               [](const Stamp& s, size_t n) { return s.total < n; });
    if (it == stamps_.end()) return Clock::time_point::max();
    auto behind = std::chrono::microseconds(static_cast<int64_t>((it->total - 1 - j) * 1000000 / 12000));
    return it->when - behind;
  }

  const std::vector<int16_t>& samples() const { return samples_; }

 private:
  struct Stamp {
    size_t total;  // samples received after this read
    Clock::time_point when;
  };

  void read_loop() {
    std::vector<char> chunk(4096);
    std::vector<char> carry;
    for (;;) {
      ssize_t n = read(fd_, chunk.data(), chunk.size());
      if (n <= 0) return;
      Clock::time_point now = Clock::now();
      carry.insert(carry.end(), chunk.begin(), chunk.begin() + n);
      size_t whole = carry.size() / 2;
      for (size_t k = 0; k < whole; ++k) {
        samples_.push_back(static_cast<int16_t>(static_cast<uint8_t>(carry[2 * k]) |
                                                (static_cast<uint8_t>(carry[2 * k + 1]) << 8)));
      }
      carry.erase(carry.begin(), carry.begin() + static_cast<long>(whole * 2));
      stamps_.push_back({samples_.size(), now});
    }
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::thread reader_;
  std::vector<int16_t> samples_;
  std::vector<Stamp> stamps_;
};

VehicleSoundState running_state() {
  VehicleSoundState s;
  vehicle_sound_state_init(&s);
  s.engine_running = 1;
  return s;
}

// CPU ticks (user + system) of each thread of this process, by thread id,
// with the thread's name, from /proc.
std::map<int, std::pair<std::string, long>> thread_ticks() {
  std::map<int, std::pair<std::string, long>> ticks;
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return ticks;
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream stat_file(base + "/stat");
    std::string line;
    std::getline(stat_file, line);
    size_t close_paren = line.rfind(')');
    if (close_paren == std::string::npos) continue;
    std::istringstream fields(line.substr(close_paren + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int k = 3; k <= 15 && fields >> field; ++k) {
      if (k == 14) utime = std::atol(field.c_str());
      if (k == 15) stime = std::atol(field.c_str());
    }
    std::ifstream comm_file(base + "/comm");
    std::string name;
    std::getline(comm_file, name);
    ticks[std::atoi(entry->d_name)] = {name, utime + stime};
  }
  closedir(dir);
  return ticks;
}

// This process's CPU use while the window's 20 ms state ticks go on for
// `seconds`, in all and thread by thread. A null system ticks without
// handing the state anywhere.
struct TickingUse {
  double cpu = 0.0;   // seconds of CPU, every thread
  double wall = 0.0;  // seconds it took
  std::map<int, std::pair<std::string, long>> ticks0, ticks1;  // each thread's ticks before and after
};

TickingUse measure_ticking(AudioSystem* system, const VehicleSoundState& s, int seconds) {
  TickingUse use;
  use.ticks0 = thread_ticks();
  double cpu0 = process_cpu_seconds();
  Clock::time_point t0 = Clock::now();
  for (int tick = 0; tick < seconds * 50; ++tick) {
    audio_system_set_state(system, &s);
    sleep_ms(20);
  }
  use.cpu = process_cpu_seconds() - cpu0;
  use.wall = seconds_since(t0, Clock::now());
  use.ticks1 = thread_ticks();
  return use;
}

// One line per thread still running at the end: its share of one core.
void print_thread_use(const TickingUse& use) {
  double tick_seconds = 1.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
  for (const auto& [tid, named] : use.ticks1) {
    auto before = use.ticks0.find(tid);
    long start = before != use.ticks0.end() ? before->second.second : 0;
    std::printf("  thread %d %-16s %.3f %% of one core\n", tid, named.first.c_str(),
                100.0 * static_cast<double>(named.second - start) * tick_seconds / use.wall);
  }
}

int measure_cpu(int seconds) {
  AudioSystem* system = audio_system_create_on(&STALLING_DEVICE);
  VehicleSoundState s = running_state();
  s.rpm = 1388.0f;
  audio_system_set_state(system, &s);
  if (audio_system_start(system) != 1) {
    std::printf("cpu: the default device could not be opened\n");
    return 1;
  }
  sleep_ms(1000);
  // The window hands in its state every 20 ms; do the same.
  const TickingUse use = measure_ticking(system, s, seconds);
  audio_system_destroy(system);
  std::printf("cpu: %.3f s of CPU in %.2f s of playback = %.3f %% of one core\n", use.cpu, use.wall,
              100.0 * use.cpu / use.wall);
  // Threads in creation order: the caller (here the 20 ms state ticks), the
  // device layer's control thread ("audio-control"), its session thread
  // ("audio-session", which alone calls ALSA), any the ALSA plugin made at
  // open, the audio thread.
  print_thread_use(use);
  return 0;
}

// The audio thread's pauses with nothing between them: after one buffer's
// time (512 samples at 12000 Hz) has passed, a "refill" and 1 ms, else 4 ms.
int measure_pauses(int seconds) {
  std::atomic<bool> stop{false};
  std::thread pauser([&stop] {
    const auto buffer = std::chrono::microseconds(int64_t{BUFFER_SAMPLES} * 1000000 / SAMPLE_RATE);
    Clock::time_point next_refill = Clock::now() + buffer;
    while (!stop.load()) {
      const bool refilled = Clock::now() >= next_refill;
      if (refilled) next_refill += buffer;
      std::this_thread::sleep_for(std::chrono::milliseconds(refilled ? 1 : 4));
    }
  });
  sleep_ms(1000);
  // The caller's ticks as measure_cpu's, with no audio system to hand the
  // state to (a null system takes nothing).
  const TickingUse use = measure_ticking(nullptr, running_state(), seconds);
  stop.store(true);
  pauser.join();
  std::printf("pauses: %.3f s of CPU in %.2f s = %.3f %% of one core\n", use.cpu, use.wall,
              100.0 * use.cpu / use.wall);
  // The caller (the 20 ms ticks), then the pausing thread.
  print_thread_use(use);
  return 0;
}

int measure_latency(int events) {
  MonitorRecorder monitor;
  if (!monitor.start(10)) return 1;
  AudioSystem* system = audio_system_create_on(&STALLING_DEVICE);
  VehicleSoundState on = running_state();
  VehicleSoundState off = on;
  off.sound_enabled = 0;
  audio_system_set_state(system, &on);
  if (audio_system_start(system) != 1) {
    std::printf("latency: the default device could not be opened\n");
    monitor.stop();
    return 1;
  }
  sleep_ms(3000);  // through the start-up
  std::vector<Clock::time_point> set_times;
  for (int e = 0; e < events; ++e) {
    audio_system_set_state(system, &off);
    // Land the change at a different point of the buffer cycle each time.
    sleep_ms(700 + (e * 37) % 43);
    set_times.push_back(Clock::now());
    audio_system_set_state(system, &on);
    sleep_ms(500);
  }
  audio_system_destroy(system);
  sleep_ms(300);
  monitor.stop();

  // Onsets: a sounding sample after at least 100 ms of exact silence.
  const std::vector<int16_t>& m = monitor.samples();
  std::vector<Clock::time_point> onsets;
  size_t zeros = 0;
  for (size_t j = 0; j < m.size(); ++j) {
    if (m[j] == 0) {
      ++zeros;
      continue;
    }
    if (zeros >= 1200) onsets.push_back(monitor.time_of(j));
    zeros = 0;
  }
  std::vector<double> latencies;
  for (Clock::time_point t : set_times) {
    auto it = std::find_if(onsets.begin(), onsets.end(), [t](Clock::time_point o) { return o >= t; });
    if (it != onsets.end()) latencies.push_back(std::chrono::duration<double, std::milli>(*it - t).count());
  }
  if (latencies.empty()) {
    std::printf("latency: no onset found on the monitor (%zu samples)\n", m.size());
    return 1;
  }
  std::printf("latency (set_state -> sound on the monitor), %zu events, ms:", latencies.size());
  for (double l : latencies) std::printf(" %.0f", l);
  std::sort(latencies.begin(), latencies.end());
  std::printf("\nlatency: min %.0f ms, median %.0f ms, max %.0f ms\n", latencies.front(),
              latencies[latencies.size() / 2], latencies.back());
  return 0;
}

std::vector<int16_t> reference_stream(const VehicleSoundState& s, size_t samples) {
  EngineSound engine;
  engine_init(&engine);
  std::vector<int16_t> out;
  while (out.size() < samples) {
    engine_set_rpm(&engine, s.rpm);
    engine_set_running(&engine, s.engine_running);
    engine_set_layers(&engine, s.layer_k, s.layer_body, s.layer_bark);
    float gain = s.sound_enabled != 0 ? s.volume * ENGINE_OUTPUT_GAIN : 0.0f;
    for (int n = 0; n < BUFFER_SAMPLES; ++n) {
      out.push_back(engine_output_s16(engine_generate_sample(&engine, ENGINE_SOUND_DT) * gain));
    }
  }
  return out;
}

// Whether monitor m from j and reference r from i agree over n samples that
// say something: the running engine falls silent between firings, and two
// stretches of silence agree anywhere.
bool same_run(const std::vector<int16_t>& m, size_t j, const std::vector<int16_t>& r, size_t i, size_t n) {
  if (j + n > m.size() || i + n > r.size()) return false;
  auto from = r.begin() + static_cast<long>(i);
  if (std::count_if(from, from + static_cast<long>(n), [](int16_t v) { return v != 0; }) < 64) {
    return false;
  }
  return std::equal(from, from + static_cast<long>(n), m.begin() + static_cast<long>(j));
}

int measure_underruns(int seconds, int stall_ms) {
  // Load every core with a spinning process at the same priority.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  std::vector<pid_t> spinners;
  for (unsigned c = 0; c < cores; ++c) {
    pid_t pid = fork();
    if (pid == 0) {
      end_with_parent();
      volatile unsigned long x = 0;
      for (;;) x = x + 1;
    }
    if (pid > 0) spinners.push_back(pid);
  }
  MonitorRecorder monitor;
  bool recording = monitor.start(200);
  AudioSystem* system = audio_system_create_on(&STALLING_DEVICE);
  VehicleSoundState s = running_state();
  s.rpm = 1388.0f;  // heard after the start-up
  audio_system_set_state(system, &s);
  int started = audio_system_start(system);
  for (int tick = 0; started == 1 && tick < seconds * 50; ++tick) {
    if (tick == 100 && stall_ms > 0) {
      // The audio thread's next write waits this long.
      write_stall_ms.store(stall_ms);
    }
    audio_system_set_state(system, &s);
    sleep_ms(20);
  }
  audio_system_destroy(system);
  for (pid_t pid : spinners) kill(pid, SIGKILL);
  for (pid_t pid : spinners) waitpid(pid, nullptr, 0);
  sleep_ms(500);
  monitor.stop();
  if (started != 1 || !recording) {
    std::printf("underruns: could not play or record\n");
    return 1;
  }

  // Walk the monitor against the reference: a stretch of inserted silence is
  // an underrun the listener heard; samples missing are losses.
  const std::vector<int16_t>& m = monitor.samples();
  std::vector<int16_t> ref = reference_stream(s, static_cast<size_t>(seconds + 2) * SAMPLE_RATE);
  size_t j = static_cast<size_t>(std::find_if(m.begin(), m.end(), [](int16_t v) { return v != 0; }) - m.begin());
  size_t i = static_cast<size_t>(std::find_if(ref.begin(), ref.end(), [](int16_t v) { return v != 0; }) - ref.begin());
  const size_t RUN = 512;
  const size_t SEARCH = 3 * SAMPLE_RATE;
  int gaps = 0, losses = 0;
  size_t gap_samples = 0, lost_samples = 0, matched = 0;
  bool diverged = false;
  bool verbose = std::getenv("AUDIO_MEASURE_VERBOSE") != nullptr;
  while (i < ref.size() && j < m.size()) {
    if (m[j] == ref[i]) {
      ++i, ++j, ++matched;
      continue;
    }
    if (j + RUN > m.size()) break;  // the recording's tail after the stop
    size_t d = 1;
    bool found = false;
    for (; d < SEARCH; ++d) {
      if (same_run(m, j + d, ref, i, RUN)) {
        if (verbose) std::printf("  gap of %zu at stream sample %zu\n", d, i);
        ++gaps; gap_samples += d; j += d; found = true; break;
      }
      if (same_run(m, j, ref, i + d, RUN)) {
        if (verbose) std::printf("  loss of %zu at stream sample %zu\n", d, i);
        ++losses; lost_samples += d; i += d; found = true; break;
      }
    }
    if (!found) {
      // The stream ended (stop) or something else went wrong; the rest of
      // the monitor is silence after a stop.
      diverged = std::any_of(m.begin() + static_cast<long>(j), m.end(), [](int16_t v) { return v != 0; });
      break;
    }
  }
  std::printf("underruns: %d gaps (%zu samples of inserted silence), %d losses (%zu samples), "
              "%zu samples (%.1f s) matched exactly, %u spinning processes%s\n",
              gaps, gap_samples, losses, lost_samples, matched,
              static_cast<double>(matched) / SAMPLE_RATE, cores, diverged ? ", DIVERGED" : "");
  // The whole stream heard, from the start-up on, against the reference: it
  // is the same when nothing was inserted, lost or changed and it lasted.
  bool whole = gaps == 0 && losses == 0 && !diverged &&
               matched + SAMPLE_RATE >= static_cast<size_t>(seconds) * SAMPLE_RATE;
  std::printf("underruns: played stream %s the reference from the start-up\n",
              whole ? "equals" : "differs from");
  return 0;
}

pid_t server_pid() {
  const char* text = std::getenv("AUDIO_MEASURE_SERVER_PID");
  return text != nullptr ? static_cast<pid_t>(std::atoi(text)) : 0;
}

// CPU of this process while the output is gone: plays 2 s, kills the sound
// server, lets the device notice, then measures SECONDS with the window's
// 20 ms state ticks going on.
int measure_gone(int seconds) {
  pid_t server = server_pid();
  AudioSystem* system = audio_system_create();
  VehicleSoundState s = running_state();
  audio_system_set_state(system, &s);
  if (server <= 0 || audio_system_start(system) != 1) {
    std::printf("gone: no server to kill or no device\n");
    audio_system_destroy(system);
    return 1;
  }
  sleep_ms(2000);
  kill(server, SIGKILL);
  sleep_ms(1000);
  const TickingUse use = measure_ticking(system, s, seconds);
  Clock::time_point c0 = Clock::now();
  audio_system_destroy(system);
  std::printf("gone: %.3f s of CPU in %.2f s with the server gone = %.3f %% of one core; "
              "destroy took %.3f s\n",
              use.cpu, use.wall, 100.0 * use.cpu / use.wall, seconds_since(c0, Clock::now()));
  // Session threads come and go (one per reopening try); those ended are not
  // listed, their time is in the total.
  print_thread_use(use);
  return 0;
}

// Start and close with the sound server frozen (SIGSTOP): once frozen before
// start, once frozen while playing. Thaws it again in between and at the end.
int measure_frozen() {
  pid_t server = server_pid();
  if (server <= 0) {
    std::printf("frozen: no server\n");
    return 1;
  }
  VehicleSoundState s = running_state();
  kill(server, SIGSTOP);
  Clock::time_point t0 = Clock::now();
  AudioSystem* system = audio_system_create();
  audio_system_set_state(system, &s);
  int started = audio_system_start(system);
  double start_seconds = seconds_since(t0, Clock::now());
  sleep_ms(500);
  t0 = Clock::now();
  audio_system_destroy(system);
  double destroy_seconds = seconds_since(t0, Clock::now());
  kill(server, SIGCONT);
  std::printf("frozen before start: start returned %d in %.3f s, destroy took %.3f s\n", started,
              start_seconds, destroy_seconds);
  sleep_ms(1000);

  system = audio_system_create();
  audio_system_set_state(system, &s);
  started = audio_system_start(system);
  sleep_ms(1000);
  kill(server, SIGSTOP);
  sleep_ms(1000);
  t0 = Clock::now();
  audio_system_destroy(system);
  destroy_seconds = seconds_since(t0, Clock::now());
  kill(server, SIGCONT);
  std::printf("frozen while playing: start returned %d, destroy (the window's close) took %.3f s\n",
              started, destroy_seconds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  end_on_interrupt();
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: %s cpu SECONDS | latency EVENTS | underruns SECONDS [STALL_MS] | gone SECONDS | frozen | "
                 "pauses SECONDS\n",
                 argv[0]);
    return 2;
  }
  int n = argc > 2 ? std::atoi(argv[2]) : 10;
  if (std::strcmp(argv[1], "cpu") == 0) return measure_cpu(n);
  if (std::strcmp(argv[1], "latency") == 0) return measure_latency(n);
  if (std::strcmp(argv[1], "underruns") == 0) return measure_underruns(n, argc > 3 ? std::atoi(argv[3]) : 0);
  if (std::strcmp(argv[1], "gone") == 0) return measure_gone(n);
  if (std::strcmp(argv[1], "frozen") == 0) return measure_frozen();
  if (std::strcmp(argv[1], "pauses") == 0) return measure_pauses(n);
  std::fprintf(stderr, "unknown measurement %s\n", argv[1]);
  return 2;
}
