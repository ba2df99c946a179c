// SPDX-License-Identifier: MIT
// The pinned synthesiser streams; see pinned_streams.h.
#include "pinned_streams.h"

#include "engine_builtins.h"
#include "engine_sound.h"

namespace {

// A synthesiser with the digest of what it has produced so far.
struct Session {
  EngineSound engine;
  float dt;
  Sha256* digest;
};

Session session_start(float dt, Sha256* digest) {
  Session s;
  engine_init(&s.engine);
  s.dt = dt;
  s.digest = digest;
  return s;
}

void run(Session& s, int32_t samples) {
  for (int32_t i = 0; i < samples; ++i) {
    sha256_update_u32_le(s.digest, es_bit_cast<uint32_t>(engine_generate_sample(&s.engine, s.dt)));
  }
}

// Samples at 12000 per second.
constexpr int32_t START_UP = 31200;
constexpr int32_t SHUT_DOWN = 26400;
constexpr int32_t SECOND = 12000;

// 60 s from 480 up to 2200 and back, a new target every 240 samples, between
// a full start-up and a full shut-down into silence. The speed passes through
// both band crossfades twice, and the shut-down starts from 480 rpm, below
// the 576 rpm it ends at.
void speed_sweep_480_2200_480(Sha256* digest) {
  Session s = session_start(ENGINE_SOUND_DT, digest);
  engine_set_rpm(&s.engine, 480.0f);
  engine_set_running(&s.engine, 1);
  run(s, START_UP);
  for (int32_t k = 0; k < 3000; ++k) {
    const float t = k < 1500 ? static_cast<float>(k) / 1500.0f : static_cast<float>(3000 - k) / 1500.0f;
    engine_set_rpm(&s.engine, 480.0f + 1720.0f * t);
    run(s, 240);
  }
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN + SECOND / 10);
}

// Every combination of the three layers, changed while grains sound, at a
// speed in each crossfade and at the top band; a switch during the start-up.
void layer_switches(Sha256* digest) {
  Session s = session_start(ENGINE_SOUND_DT, digest);
  engine_set_running(&s.engine, 1);
  run(s, START_UP / 2);
  engine_set_layers(&s.engine, 0, 1, 0);
  run(s, START_UP / 2 + SECOND / 2);
  constexpr int MASKS[] = {7, 6, 5, 3, 4, 2, 1, 0, 7};
  constexpr float SPEEDS[] = {1000.0f, 1500.0f, 2200.0f};
  for (float rpm : SPEEDS) {
    engine_set_rpm(&s.engine, rpm);
    for (int mask : MASKS) {
      engine_set_layers(&s.engine, mask & 1, mask & 2, mask & 4);
      run(s, SECOND / 2);
    }
  }
}

// A stop while the level still fades in, then on into silence, and a second
// start from silence.
void stop_during_start_up(Sha256* digest) {
  Session s = session_start(ENGINE_SOUND_DT, digest);
  engine_set_rpm(&s.engine, 1300.0f);
  engine_set_running(&s.engine, 1);
  run(s, SECOND / 4);
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN + SECOND);
  engine_set_running(&s.engine, 1);
  run(s, START_UP + SECOND);
}

// A start half-way through a shut-down from high speed cuts the grains and
// begins the start-up again; then the whole start-up, running, and a stop.
// Repeated requests in between change nothing (only a change acts).
void start_during_shut_down(Sha256* digest) {
  Session s = session_start(ENGINE_SOUND_DT, digest);
  engine_set_running(&s.engine, 1);
  run(s, START_UP);
  engine_set_rpm(&s.engine, 1800.0f);
  engine_set_running(&s.engine, 1);
  run(s, SECOND);
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN / 4);
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN / 4);
  engine_set_running(&s.engine, 1);
  run(s, START_UP + SECOND);
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN + SECOND / 10);
}

// Targets outside 480..2200 (which the synthesiser clamps), set during the
// start-up, while running and just before a stop.
void out_of_range_targets(Sha256* digest) {
  Session s = session_start(ENGINE_SOUND_DT, digest);
  engine_set_running(&s.engine, 1);
  engine_set_rpm(&s.engine, 9000.0f);
  run(s, START_UP);
  constexpr float TARGETS[] = {-5000.0f, 0.0f, 479.99997f, 2200.0002f, 1.0e6f, 1.0e30f, -1.0e30f, 2500.0f, 100.0f};
  for (float rpm : TARGETS) {
    engine_set_rpm(&s.engine, rpm);
    run(s, SECOND / 4);
  }
  engine_set_rpm(&s.engine, 3.0e4f);
  engine_set_running(&s.engine, 0);
  run(s, SHUT_DOWN + SECOND / 10);
}

// At dt = 1/11025 every grain is read at 12000/11025 samples a step, so the
// read positions are fractional and each value is a blend of two. Start-up,
// a rise through both crossfades, and a shut-down.
void fractional_positions_dt_1_11025(Sha256* digest) {
  Session s = session_start(1.0f / 11025.0f, digest);
  engine_set_running(&s.engine, 1);
  run(s, 3 * 11025);
  for (int32_t k = 0; k <= 200; ++k) {
    engine_set_rpm(&s.engine, 576.0f + 8.12f * static_cast<float>(k));
    run(s, 240);
  }
  engine_set_running(&s.engine, 0);
  run(s, 3 * 11025);
}

}  // namespace

const PinnedStream PINNED_STREAMS[PINNED_STREAM_COUNT] = {
    {"speed_sweep_480_2200_480", speed_sweep_480_2200_480,
     "799253f18ac1cb6eb32971abe0d92615a8a614f2f2e70ca7e8fa2e8ef20a7c93"},
    {"layer_switches", layer_switches,
     "5ae5cbbc03b30ebe61148e0c56f190ab7ba82423ca82f072bbf560d8a9b9a1f2"},
    {"stop_during_start_up", stop_during_start_up,
     "f28164eb8e2b744c5a5a57372b67f1e3091d901bb65dd76b31a68c58f326be5e"},
    {"start_during_shut_down", start_during_shut_down,
     "e2be3b0bcc9d6ce8cc94c95e7c752a633c57f799c8543266f01e0df81e1dec9d"},
    {"out_of_range_targets", out_of_range_targets,
     "b5cacd4d1348265462ffe7674ed66886480a4138719bf594c1021acee253d0e6"},
    {"fractional_positions_dt_1_11025", fractional_positions_dt_1_11025,
     "a538f5657c4acce6c39e82aceac2b78bd695971016602a7981f24abccbcdbddc"},
};

const char PINNED_RENDER_FILE_DIGEST[] = "70f05436e38df5937fc4b0485423bbe0ea7cc55c4f5ebaf909141da7ef563226";
