// SPDX-License-Identifier: MIT
// profile_analysis: measuring an engine recording the way its realism is judged.
//
// ABOUT
//   The analysis side of making sound profiles. It reads any recording
//   through the one reader (profile_read.h: checked, 12000 Hz mono, full
//   scale 1.0, resampled by libsoxr), tracks the engine's firing rate over
//   time, finds the single firing pulses, and measures 1 s windows:
//
//     rms, crest          sqrt(mean(x^2)); 20 log10(max|x| / rms) dB
//     centroid            sum f P / sum P over 0-6 kHz, P the power spectrum
//                         (Hann over the window, zero-padded to 0.25 Hz bins)
//     flatness            geometric over arithmetic mean of P, 50-5500 Hz
//     h1_share_db         power within (1 +- 0.25) f0 over all power, dB
//     harmonic_gap_db     power within (k +- 0.25) f0, k = 1..9, against the
//                         gaps within (k +- 0.75) f0 outside them (the gaps'
//                         sum halved, so both sides span the same bandwidth)
//     depth, depth_hp300  AM index of the envelope at f0: |analytic signal|,
//                         low-passed at min(800, 6 f0) (4th-order Butterworth,
//                         run forwards and backwards), decimated to 2000 Hz,
//                         20 ms trimmed at each end; 2 max|E| within
//                         0.93-1.07 f0 over (sum of the Hann window * mean
//                         envelope), E the Hann-windowed spectrum of the
//                         envelope less its mean at 0.125 Hz bins. 0 for a
//                         steady sound, about 1 for full on/off pulsing, above 1
//                         for clicks between silent gaps. depth_hp300 is the
//                         same after a 300 Hz high-pass (same filter form).
//     pulse_cov           the signal split at minima of its envelope (low-passed
//                         at min(800, 8 f0)) at least 0.7 periods apart; pulses
//                         0.5-1.5 periods long kept; energy per pulse
//                         sum x^2 / length; std / mean (population std).
//
//   Every window's mean is removed before it is measured. f0 is the firing
//   rate: rpm = f0 * 120 / cylinders for a four-stroke engine. Within a window
//   whose firing rate changes (a run-up), the two depths and the pulse
//   variation are measured on the window resampled so that the firing rate is
//   constant at its mean (profile_warp_to_constant_rate); the spectral measures
//   are taken on the window as it is.
//
//   The firing-rate track scores every candidate rate f (a logarithmic grid,
//   347 steps to the octave) by a comb over the amplitude spectrum of 0.4 s
//   frames every 0.05 s: the sum over k = 1..10 of 0.8^(k-1) (A(k f) -
//   A((k - 1/2) f) / 2). The falling weights put half the rate below the rate
//   itself (it collects the same lines at weaker weights), the troughs put
//   double the rate below it (its troughs fall on the odd harmonics). The same
//   comb on the envelope of the signal above 300 Hz (where the firings are
//   pulses and a steady low rumble is not) counts 0.4 of the score. Then the
//   octave check: a rate whose double (or triple) also scores well and shows
//   its lines at least twice as clearly as the rate's own lines between
//   them (their median, so one loud line does not count) is taken for a
//   part of the true rate, its crank rate say, and loses a full score. The
//   track is the best path through the frames with a cost for every change
//   of rate (at most 12 % a frame) or a jump by an octave. Then the steady
//   lines: a rumble that stays at one frequency while the engine's rate
//   moves (in most frames whose tracked rate lies clear of it, at least half
//   as strong as the frame's strongest line below the top of the range) is
//   taken out of each candidate's first line, and the path is searched
//   again. A track that sits at an end of its range or jumps an octave is
//   doubted (profile_track_doubt).
//
// USAGE
//   std::vector<float> x;
//   std::string error;
//   if (!profile_read_audio("truck.wav", &x, &error)) { ... error says why ... }
//   ProfileTrack track = profile_track_firing(x, ProfileTrackOptions{});
//   for (double t = 0.5; t + 1.0 <= profile_duration(x); t += 1.0) {
//     ProfileMeasures m = profile_measure_window(x, t, 1.0, track);
//     ...
//   }
//   profile_write_spectrogram_png("out.png", {{"truck.wav", &x, &track}}, &error);
//
// RULES
//   - Signals are std::vector<float> at PROFILE_RATE (12000 Hz), full scale 1.0.
//   - Functions that can fail return int 1 on success and 0 on failure, and then
//     fill *error (when it is not null) with one line saying why; on failure
//     their outputs are left empty. The rest cannot fail: asked about a window
//     that lies partly outside the signal they measure the part inside, and a
//     window too short or too quiet to measure gives NaN for the measures it
//     cannot give (never a crash, never an exception).
//   - Not real-time code: everything allocates. The measuring functions may
//     be called from several threads at once (each call has its own FFT plans,
//     made under one internal lock, since FFTW's planner is not thread-safe).
//   - No device, no window toolkit: libsndfile, libsoxr, FFTW and cairo only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "profile_read.h"

// Samples per second of every signal the analysis works on.
constexpr int PROFILE_RATE = 12000;

// ---------------------------------------------------------------------------
// Reading (profile_read_audio, profile_read.h) and resampling

// The mean of each frame's channels: `frames` interleaved, `channels` each,
// as libsndfile reads them.
std::vector<float> profile_mix_to_mono(const std::vector<float>& frames, int channels);

// Resamples mono `in` from `from_rate` to `to_rate` samples per second
// (libsoxr, high quality, linear phase). Equal rates return a copy. Rates
// must be positive.
std::vector<float> profile_resample(const std::vector<float>& in, double from_rate, double to_rate);

// A recording's sample as 16 bits: clipped to +-1, times 32767, rounded to
// the nearest step (halves away from zero).
int16_t profile_pcm16(float x);

// Writes `x` (PROFILE_RATE, each sample as profile_pcm16 gives it) as a
// 16-bit mono WAV file through the renderer's writer: the whole file or, on
// failure, none.
int profile_write_wav16(const char* path, const std::vector<float>& x, std::string* error);

// Seconds of signal.
double profile_duration(const std::vector<float>& x);

// ---------------------------------------------------------------------------
// Firing-rate track

struct ProfileTrackOptions {
  double min_hz = 10.0;    // lowest firing rate looked for
  double max_hz = 240.0;   // highest firing rate looked for
  double frame_s = 0.4;    // analysis frame
  double hop_s = 0.05;     // one track point per hop
};

// A stretch of frequencies, lo_hz to hi_hz.
struct ProfileBand {
  double lo_hz;
  double hi_hz;
};

// The firing rate over time: point i describes the frame centred at
// i * hop_s. `strength` is the comb's score at the chosen rate relative to
// the frame's strongest candidate (1) and the frame's mean (0); frames too
// quiet to tell (more than 60 dB below the loudest frame) have rate_hz NaN.
struct ProfileTrack {
  double hop_s = 0.05;
  std::vector<double> rate_hz;
  std::vector<double> strength;
  double min_hz = 0.0;               // the range searched
  double max_hz = 0.0;
  std::vector<double> octave_jumps;  // times (s) where the track jumps by an octave
  // Steady lines under the moving rate (taken out of the comb) that lie
  // below its slowest point, ascending: a rumble that is not the engine's.
  std::vector<ProfileBand> steady;
};

ProfileTrack profile_track_firing(const std::vector<float>& x, const ProfileTrackOptions& options);

// What a reader of the track should doubt, as one line without a newline,
// or "" when nothing: the track sitting at an end of its range (a fifth or
// more of its sounding points within 2 % of min_hz or max_hz: the true rate
// may lie beyond), or jumping by an octave (where the speed may have
// jumped, or the track). Speeds in it are given for `cylinders`.
std::string profile_track_doubt(const ProfileTrack& track, int cylinders);

// The track's firing rate at time t (linear between points, held at the
// ends, quiet frames bridged); NaN only if the track has no rate at all.
double profile_track_rate_at(const ProfileTrack& track, double t_s);

// Mean firing rate over [t0, t0 + len] (the mean of the rate sampled every
// sample); NaN if the track has no rate.
double profile_track_mean_rate(const ProfileTrack& track, double t0_s, double len_s);

// Engine speed from firing rate and back, four-stroke: rpm = f0 * 120 / cylinders.
double profile_rpm_from_rate(double rate_hz, int cylinders);
double profile_rate_from_rpm(double rpm, int cylinders);

// ---------------------------------------------------------------------------
// Filters and envelopes (all zero-phase, all at PROFILE_RATE unless said)

// 4th-order Butterworth low- or high-pass run forwards and backwards.
std::vector<double> profile_lowpass(const std::vector<double>& x, double cutoff_hz, double rate);
std::vector<double> profile_highpass(const std::vector<double>& x, double cutoff_hz, double rate);

// x (at PROFILE_RATE) without lo_hz to hi_hz: its spectrum, over the whole
// signal at once, nought inside the band and rising to one over 1 Hz on
// each side (raised cosine). Zero-phase. Same length as x.
std::vector<double> profile_bandstop(const std::vector<double>& x, double lo_hz, double hi_hz);

// |analytic signal| (Hilbert transform by FFT), low-passed at cutoff_hz.
// Same length and rate as x.
std::vector<double> profile_envelope(const std::vector<double>& x, double cutoff_hz);

// `len` samples of x from `start`, resampled so that the firing rate the
// track gives is constant (its mean over the stretch): sample n of the
// result lies where the firing phase has advanced by n * mean_rate / rate.
// With a constant track it returns the stretch unchanged. Parts outside x
// read as 0.
std::vector<double> profile_warp_to_constant_rate(const std::vector<float>& x, size_t start, size_t len,
                                                  const ProfileTrack& track);

// ---------------------------------------------------------------------------
// Firing pulses

// One firing as the envelope shows it: samples [start, end) of the signal
// searched, its loudest envelope point `peak` (the firing's moment), and its
// energy sum x^2 / (end - start).
struct ProfilePulse {
  size_t start;
  size_t end;
  size_t peak;
  double energy;
};

// Splits x at minima of its envelope (low-passed at min(800, 8 rate_hz)) at
// least 0.7 periods apart and returns the pulses 0.5-1.5 periods long, in
// order. Indices are into x. Empty if rate_hz is not positive.
std::vector<ProfilePulse> profile_find_pulses(const std::vector<double>& x, double rate_hz);

// Firing moments over a whole signal whose rate varies: the peaks of the
// pulses found in 1 s stretches (stepping 0.5 s) at the track's rate there,
// each moment reported once, in seconds, ascending.
std::vector<double> profile_find_firings(const std::vector<float>& x, const ProfileTrack& track);

// ---------------------------------------------------------------------------
// Measures of one window

struct ProfileMeasures {
  double t0_s;             // window start
  double len_s;            // window length
  double rate_hz;          // mean firing rate in the window
  double rms;              // full scale 1.0
  double crest_db;
  double centroid_hz;
  double flatness;
  double h1_share_db;
  double harmonic_gap_db;
  double depth;            // full band
  double depth_hp300;      // above 300 Hz
  double pulse_cov;
  int pulses;              // pulses the variation was taken over
};

// Measures x[t0, t0 + len) (seconds) at the track's firing rate there.
ProfileMeasures profile_measure_window(const std::vector<float>& x, double t0_s, double len_s,
                                       const ProfileTrack& track);

// The same on a window already cut out, at a given constant firing rate
// (what a steady synthetic signal or a test needs): no warping.
ProfileMeasures profile_measure_steady(const std::vector<double>& window, double rate_hz);

// The single measures, on a window with its mean already removed (as
// profile_measure_steady does first). power_spectrum returns P at
// 0.25 Hz bins (Hann, zero-padded), bin i at i * 0.25 Hz, i up to 6000 Hz.
std::vector<double> profile_power_spectrum(const std::vector<double>& window);
// The tone of a window: its third-octave levels from 100 Hz to 5 kHz
// (centres 10^(k/10) Hz, k = 20..37), in dB about their mean, the window's
// mean removed first. Two tones compare as the RMS of their differences.
std::vector<double> profile_third_octave_levels(const std::vector<double>& window);
double profile_spectral_centroid(const std::vector<double>& power);
double profile_spectral_flatness(const std::vector<double>& power);
double profile_h1_share_db(const std::vector<double>& power, double rate_hz);
double profile_harmonic_gap_db(const std::vector<double>& power, double rate_hz);
double profile_modulation_depth(const std::vector<double>& window, double rate_hz);
double profile_pulse_cov(const std::vector<double>& window, double rate_hz, int* pulses);

// ---------------------------------------------------------------------------
// Spectrogram picture

// One column of the picture: a labelled signal and (optionally, may be null)
// its firing-rate track, drawn over both panels.
struct ProfileSpectrogramInput {
  std::string label;
  const std::vector<float>* signal;
  const ProfileTrack* track;
};

// Writes a PNG with one column per input, side by side: a 0-6 kHz
// spectrogram above a 0-500 Hz one (longer frames for finer frequency
// steps), both on the same fixed scale from -90 to -10 dB (power of a
// full-scale sine = 0 dB), the time axis 100 pixels per second (fewer when
// the inputs are longer than about 18 s in all, so that the picture stays
// within 2000 pixels), the firing rate and its first harmonics drawn over
// them. Written through a temporary file next to `path`. Returns 1, or 0
// when the file cannot be written or nothing was given.
int profile_write_spectrogram_png(const char* path, const std::vector<ProfileSpectrogramInput>& inputs,
                                  std::string* error);
