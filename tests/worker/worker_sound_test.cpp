// SPDX-License-Identifier: MIT
// The receiving worker: its parser against the definition of a valid command
// (every rule broken in turn, any split, junk), its failsafe at the 6000th
// quiet sample, and its samples against the desktop's own refill fed the
// same states buffer by buffer.
#include "worker_sound.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "worker_drive.h"
#include "worker_stream.h"
#if defined(WORKER_TEST_HAVE_AUDIO)
#include "audio_backend_private.h"
#endif

namespace {

std::vector<uint8_t> command_of(const VehicleSoundState& state, int32_t caller_byte) {
  WorkerCommand c;
  vehicle_sound_state_make_worker_command(&state, &c, caller_byte);
  const uint8_t* p = reinterpret_cast<const uint8_t*>(&c);
  return std::vector<uint8_t>(p, p + sizeof c);
}

VehicleSoundState window_state(int speed, int sound, float volume) {
  VehicleSoundState s;
  vehicle_sound_state_init(&s);
  s.speed_percent = speed;
  s.sound_enabled = sound;
  s.volume = volume;
  return s;
}

int receive(WorkerSound* w, const std::vector<uint8_t>& bytes) {
  return worker_sound_receive(w, bytes.data(), bytes.size());
}

// Every command the window can build is accepted and is one tick of the
// window's own state, whatever the caller's byte; the engine request is on.
TEST(WorkerSound, EachCommandIsOneTickOfTheWindow) {
  struct Case {
    int speed, sound;
    float volume;
    int32_t caller;
  } cases[] = {{0, 1, 1.0f, 0}, {50, 1, 0.5f, 0}, {100, 0, 3.0f, 258}, {150, 7, 1.5f, -1}, {-5, 1, 0.0f, 77},
               {37, 1, 0.23f, 255}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "speed " << c.speed << " volume " << c.volume);
    VehicleSoundState window = window_state(c.speed, c.sound, c.volume);
    WorkerSound w;
    worker_sound_init(&w);
    for (int tick = 0; tick < 30; ++tick) {
      vehicle_sound_state_tick(&window, 0.02f);
      ASSERT_EQ(receive(&w, command_of(window, c.caller)), 1);
      EXPECT_EQ(w.state.speed_percent, window.speed_percent);
      EXPECT_EQ(w.state.sound_enabled, window.sound_enabled != 0 ? 1 : 0);
      EXPECT_EQ(w.state.engine_running, 1);
      EXPECT_EQ(w.state.rpm, window.rpm);
      // The command carries whole percents up to 100.
      EXPECT_EQ(w.state.volume, static_cast<float>(command_of(window, 0)[8]) / 100.0f);
      EXPECT_EQ(w.state.layer_k + w.state.layer_body + w.state.layer_bark, 3);
    }
  }
}

// A command with one rule broken (the checksum made good again, so that only
// that rule fails) is skipped, and the valid command after it is found.
TEST(WorkerSound, ACommandBreakingAnyRuleIsSkipped) {
  struct Broken {
    const char* rule;
    int offset;
    uint8_t value;
  } broken[] = {{"fixed byte 0", 0, 0},      {"fixed byte 0", 0, 3},    {"fixed byte 2", 2, 0},
                {"fixed byte 4", 4, 0x81},   {"sound code 1", 3, 1},    {"sound code 3", 3, 3},
                {"sound code 255", 3, 255},  {"speed 101", 5, 101},     {"speed 255", 5, 255},
                {"volume 101", 8, 101},      {"volume 200", 8, 200},    {"zero byte 6", 6, 1},
                {"zero byte 7", 7, 0x80},    {"zero byte 9", 9, 4}};
  const std::vector<uint8_t> good = command_of(window_state(42, 1, 0.8f), 9);
  for (const Broken& b : broken) {
    SCOPED_TRACE(b.rule);
    std::vector<uint8_t> bad = good;
    bad[10] = static_cast<uint8_t>(bad[10] ^ bad[b.offset] ^ b.value);
    bad[b.offset] = b.value;
    WorkerSound w;
    worker_sound_init(&w);
    EXPECT_EQ(receive(&w, bad), 0);
    EXPECT_EQ(w.state.engine_running, 0);
    EXPECT_EQ(receive(&w, good), 1);
    EXPECT_EQ(w.state.speed_percent, 42);
  }
  // A wrong checksum, a cut-off command and a command's bytes after one
  // stray fixed byte.
  std::vector<uint8_t> wrong_sum = good;
  wrong_sum[10] ^= 0x10;
  std::vector<uint8_t> cut(good.begin(), good.begin() + 8);
  WorkerSound w;
  worker_sound_init(&w);
  EXPECT_EQ(receive(&w, wrong_sum), 0);
  EXPECT_EQ(receive(&w, cut), 0);
  EXPECT_EQ(receive(&w, {1}), 0);
  EXPECT_EQ(receive(&w, good), 1);
  EXPECT_EQ(receive(&w, {}), 0);
}

// The whole drive's byte stream, fed in one piece, byte by byte and in
// random pieces, gives exactly its commands, the same number the definition
// written out finds.
TEST(WorkerSound, FindsEveryCommandAmongJunkInAnySplit) {
  std::vector<uint8_t> stream;
  int commands = 0;
  for (const DriveBuffer& b : worker_drive()) {
    stream.insert(stream.end(), b.bytes.begin(), b.bytes.end());
    commands += b.commands;
  }
  ASSERT_GT(commands, 500);
  ASSERT_GT(stream.size(), static_cast<size_t>(commands) * 14);
  EXPECT_EQ(worker_drive_count_commands(stream), commands);
  for (uint32_t split : {0u, 1u, 7u, 11u, 64u}) {
    SCOPED_TRACE(::testing::Message() << "split " << split);
    WorkerSound w;
    worker_sound_init(&w);
    int got = 0;
    uint32_t rng = split;
    for (size_t at = 0; at < stream.size();) {
      rng = rng * 1664525u + 1013904223u;
      size_t n = split == 0 ? stream.size() : split == 64 ? 1 + (rng >> 16) % 40 : split;
      if (n > stream.size() - at) n = stream.size() - at;
      got += worker_sound_receive(&w, stream.data() + at, n);
      at += n;
    }
    EXPECT_EQ(got, commands);
  }
}

// Silence before the first command; the engine starts at it; a render that
// begins at the 6000th quiet sample stops it (not one at the 5999th), into
// its run-down; the next command starts it again.
TEST(WorkerSound, FailsafeStopsTheEngineAfterHalfASecondWithoutCommands) {
  WorkerSound w;
  worker_sound_init(&w);
  std::vector<int16_t> out(12000);
  worker_sound_render(&w, out.data(), out.size());
  EXPECT_EQ(w.engine.state, ENGINE_OFF);
  for (int16_t v : out) ASSERT_EQ(v, 0);

  const std::vector<uint8_t> go = command_of(window_state(30, 1, 1.0f), 0);
  ASSERT_EQ(receive(&w, go), 1);
  worker_sound_render(&w, out.data(), 5999);
  EXPECT_EQ(w.engine.state, ENGINE_STARTING);
  worker_sound_render(&w, out.data(), 1);
  EXPECT_EQ(w.engine.state, ENGINE_STARTING) << "stopped at the 5999th quiet sample";
  worker_sound_render(&w, out.data(), 0);
  EXPECT_EQ(w.engine.state, ENGINE_STARTING) << "a render of nothing acted";
  worker_sound_render(&w, out.data(), 1);
  EXPECT_EQ(w.engine.state, ENGINE_STOPPING);

  ASSERT_EQ(receive(&w, go), 1);
  worker_sound_render(&w, out.data(), 512);
  EXPECT_EQ(w.engine.state, ENGINE_STARTING);
  // Commands every 20 ms keep it running.
  for (int tick = 0; tick < 400; ++tick) {
    ASSERT_EQ(receive(&w, go), 1);
    worker_sound_render(&w, out.data(), 240);
  }
  EXPECT_EQ(w.engine.state, ENGINE_RUNNING);
}

#if defined(WORKER_TEST_HAVE_AUDIO)
// The worker fed the drive and rendered in 512-sample calls against the
// audio system's refill (audio_system_fill_buffer, the desktop's own code)
// fed the drive's states buffer by buffer: every sample the same. The drive
// reaches start-up, running, the failsafe's run-down and a restart.
TEST(WorkerSound, GivesTheDesktopsSamplesBufferByBuffer) {
  AudioSystem* system = audio_system_create();
  ASSERT_NE(system, nullptr);
  WorkerSound w;
  worker_sound_init(&w);
  bool states[4] = {};
  long loud = 0;
  const std::vector<DriveBuffer> drive = worker_drive();
  for (size_t b = 0; b < drive.size(); ++b) {
    ASSERT_EQ(worker_sound_receive(&w, drive[b].bytes.data(), drive[b].bytes.size()), drive[b].commands);
    int16_t out[512];
    worker_sound_render(&w, out, 512);
    audio_system_set_state(system, &drive[b].desktop);
    audio_system_fill_buffer(system, 0);
    ASSERT_EQ(std::memcmp(out, system->buffers[0], sizeof out), 0) << "buffer " << b;
    ASSERT_EQ(std::memcmp(&w.engine, &system->engine, sizeof w.engine), 0) << "buffer " << b;
    states[w.engine.state & 3] = true;
    for (int16_t v : out) loud += v > 3000 || v < -3000;
  }
  audio_system_destroy(system);
  EXPECT_TRUE(states[ENGINE_STARTING] && states[ENGINE_RUNNING] && states[ENGINE_STOPPING] && states[ENGINE_OFF]);
  EXPECT_GT(loud, 10000);
}
#endif

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The firmware's test runner is built with the drive as a source file; it
// must be what the generator writes now.
TEST(WorkerSound, CommittedFirmwareStreamIsWhatTheGeneratorWrites) {
  const std::string committed = read_all(WORKER_STREAM_COMMITTED);
  ASSERT_FALSE(committed.empty()) << "cannot read " << WORKER_STREAM_COMMITTED;
  EXPECT_TRUE(committed == worker_stream_source())
      << WORKER_STREAM_COMMITTED << " is out of date; run the regenerate_worker_stream target";
}

}  // namespace
