// SPDX-License-Identifier: MIT
// audio_backend: the engine sound played live on the default audio output.
//
// ABOUT
//   An AudioSystem owns one output device (12000 Hz, mono, signed 16-bit),
//   four 512-sample buffers that rotate through the device's play queue, an
//   audio thread that refills each buffer as soon as the device has finished
//   it, a lock-guarded copy of the control state and its own EngineSound.
//   Every refill takes the latest state, drives the engine with it, renders
//   512 samples and turns them into 16-bit values through a gain of
//   volume * 1.6 (0 while the sound is off) and a soft-clipping stage.
//
//   A state handed in is heard once the buffers already queued have played:
//   at most about four buffers (171 ms) later.
//
// USAGE
//   AudioSystem* audio = audio_system_create();      // null without memory
//   audio_system_set_state(audio, &state);           // optional, before start
//   audio_system_start(audio);                       // 1 when playing
//   ... every tick: audio_system_set_state(audio, &state);
//   audio_system_destroy(audio);                     // stops, closes, frees
//
// RULES
//   - Every function accepts a null system and then does nothing
//     (audio_system_start returns 0); audio_system_set_state also accepts a
//     null state.
//   - create, start, stop and destroy are called from one thread (the
//     window's main thread); audio_system_set_state may be called from any
//     thread, any number of times, until destroy.
//   - audio_system_start on a system that already holds a device returns 0
//     and changes nothing; no other call on a system may overlap its
//     audio_system_destroy.
//   - start, stop and destroy each return within a second whatever the sound
//     server does (gone, frozen or slow): the device backend never waits on it
//     for longer than a bounded time.
//   - When the output is lost (the sound server goes away, the device is
//     unplugged) the system goes on at its normal pace in silence, and the
//     device backend reopens the default output by itself; the sound is back
//     within a second of the server's return. One line on standard error
//     says the output was lost and one that it is back; nothing else is
//     printed or logged, and nothing throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "audio_device.h"
#include "engine_banks.h"
#include "vehicle_sound_state.h"

// The live output record. Its fields are private to the module; tests and
// the benchmark see them through audio_backend_private.h.
struct AudioSystem;

// One zero-filled record with its lock set up, the state from
// vehicle_sound_state_init (engine off) and the engine initialised, playing
// through the platform's backend (audio_device_default); nothing is opened.
// Returns null when memory cannot be had.
AudioSystem* audio_system_create(void);

// The same on another device backend (audio_device.h), for instance
// AUDIO_DEVICE_NULL; the system makes every device call through it. Returns
// null for a null backend. The table must outlive the system.
AudioSystem* audio_system_create_on(const AudioDeviceBackend* backend);

// Opens the backend's default output, renders the first four buffers from the state
// held now and queues them on the calling thread, then starts the audio
// thread. Returns 1 when playing. Returns 0, with nothing opened or queued,
// when the device cannot be opened; returns 0 with the four buffers queued
// and no audio thread when it cannot be started (the device plays them once
// and falls silent; stop and destroy still close it). Returns 0 and changes
// nothing on a system that already holds a device (started and not stopped).
// A server that does not answer within half a second counts as a lost output,
// not as a failure: start returns 1 and the sound comes once it answers.
int audio_system_start(AudioSystem* system);

// Copies the whole state into the system under its lock; the next refill
// uses it. Any thread; never blocks for longer than that copy.
void audio_system_set_state(AudioSystem* system, const VehicleSoundState* state);

// Stops the audio thread and waits for it to end (its last pass is at most
// four refills and a pause of a few milliseconds), then resets and closes the
// device, all within a second whatever the sound server does. On a system
// never started it only clears the running flag; a second call changes
// nothing.
void audio_system_stop(AudioSystem* system);

// Plays the engine from other grain banks, laid out as engine_set_banks takes
// them (null: the compiled-in ones), and sets the engine back to the state
// engine_init gives, so that a profile starts as a new engine would. Only
// while the system is not playing (before audio_system_start or after
// audio_system_stop): the audio thread is the engine's only other user. The
// caller keeps the table and its grains alive until the system is destroyed
// or given other banks.
void audio_system_set_banks(AudioSystem* system, const GrainRef* const banks[3][3]);

// A recording played in place of the engine, to compare the two: from the
// next refill on, each buffer carries the next 512 of the `count` samples
// (the last one filled up with silence), scaled by the state's volume (as
// the engine, silent with the sound off) and limited to the 16-bit range;
// the engine renders on unheard meanwhile, so it keeps its own time. The
// clip ends after its last sample, or when this is called with null or 0.
// Any thread. The audio thread copies the samples under the lock, so the
// caller may free them as soon as the clip has ended or a call ending it
// returned.
void audio_system_play_clip(AudioSystem* system, const int16_t* samples, size_t count);

// Samples of the clip handed to the device so far, or -1 when no clip plays.
// Any thread.
long audio_system_clip_position(AudioSystem* system);

// audio_system_stop, then releases the record; the pointer is dead afterwards.
void audio_system_destroy(AudioSystem* system);
