// SPDX-License-Identifier: MIT
// profile_import: grain banks cut from recordings of a real engine.
//
// ABOUT
//   Turns one or more recordings of an engine (steady or with the speed
//   changing) into the nine grain banks the synthesiser plays, in the same
//   stored form as the compiled-in ones, so that they can be heard at once
//   (the synthesiser runs on banks given at run time, engine_set_banks) and
//   built in later (the text of an engine_grains.cpp).
//
//   1. Reading (import_read_recording): the one reader (profile_read.h) by
//      import_read_rules: any file it reads that is complete, at least 2 s
//      long, not silent (peak above -60 dBFS) and clipped on at most 1 % of
//      its samples, brought to 12000 Hz mono.
//   2. Speed. Given per file (FILE@RPM steady, FILE@RPM1-RPM2 a linear ramp
//      over the whole file), or tracked from the firing rate (four-stroke,
//      rpm = rate * 120 / cylinders). The synthesiser is a four-cylinder
//      engine: what it plays at R rpm is what fires at R / 30 per second,
//      so a recording of N cylinders at S rpm gives the grains it plays at
//      S * N / 4 (six cylinders at 1900 rpm fire as four at 2850 rpm).
//   3. Firing events (import_find_events): one per firing cycle, each at
//      the same point of its cycle. An onset score at every sample,
//      log((E_after + e) / (E_before + e)) with E the energy of the first
//      difference of the signal in the 2 ms after and before the sample (the
//      difference stresses the sharp start of the knock over the slow rise of
//      the exhaust pulse). From the strongest onset the cycles are followed
//      one firing period (the rate's) at a time both ways, each event the
//      best point within 20 % of a period of where the last one predicts it:
//      first the highest onset score; then, against the average cycle of
//      those (the compressed difference energy from 2 ms before to 8 ms
//      after, each cycle normalised to its level), the best
//      cross-correlation plus a fifth of the onset score. A stray onset
//      between firings cannot add an event, and a missed firing leaves no
//      gap. Each event is then put on the first sample of its rise (from
//      0.5 ms before the placed point, the first whose difference reaches 15 %
//      of the largest in the 2 ms after it and stands clear of the noise
//      before it). An
//      event's speed is the given one, or, tracked, the firings' own spacing
//      within 0.1 s of it (closer to a change of speed than the track's
//      0.4 s frames), the track's where that spacing is not one period
//      (intervals outside 0.8-1.25 periods, or a mean more than 10 % off).
//      A recording whose firing-rate component of the envelope
//      is too weak (median modulation depth of its 1 s windows below 0.05) or
//      that gives fewer than 8 events has no firing pattern.
//   4. Layers (import_split_layers), on the whole recording before cutting:
//        BODY  the low part of the spectrum, the exhaust pulse: a zero-phase
//              low-pass at 400 Hz, less the steady lines the track found
//              under the moving firing rate, below its slowest point (a
//              rumble that is not the engine's: replayed at every firing it
//              would sound as a firing rate of its own).
//        K     the knock: of the rest, the 400-4000 Hz band, weighted by a
//              transient gain 1 - e_slow / e_fast, where e_fast is the band's
//              envelope and e_slow the same envelope followed by a causal
//              8 ms one-pole smoother. At a sharp start e_slow lags and the
//              gain is near 1; on steady noise the two agree and it is near 0.
//        BARK  the noisy residual: everything above 4000 Hz, and the
//              400-4000 Hz band times sqrt(1 - gain^2), its steady part.
//      K and BARK share the band by power, not by amplitude: the
//      synthesiser plays each layer's grains from different firings, so
//      what it adds up is their powers. BODY, K and BARK together have the
//      recording's power spectrum in every band where the split is sharp.
//   5. Grains. An event's speed picks its band (below 950 rpm low, 950-1450
//      med, above 1450 high; events in the synthesiser's crossfades,
//      950-1050 and 1450-1550 rpm, serve both bands, as both sound there).
//      Every grain of a band has the band's length (import_grain_length:
//      750, 379 and 249 samples, the firing periods at 480, 950 and 1450 rpm,
//      plus 60): it starts 5 ms before its onset, fading in over them (sin^2),
//      and fades out over its last 5 ms (cos^2), so that at the band's
//      slowest speed one grain fades out exactly as the next fades in and the
//      two add up to one; at any faster speed they overlap longer. After its
//      own firing period the grain goes on with the second half of its cycle
//      played back and forth, quiet material without the next firing's
//      onset, so no layer falls silent between firings and no firing sounds
//      twice. DC is removed under the fade window, so the ends stay at zero,
//      and again exactly after rounding to 8 bits. These lengths are the one
//      way an imported profile differs from the default profile's form
//      (ENGINE_DEFAULT_GRAIN_LENGTH): the synthesiser plays any grain length.
//   6. Choosing 64 per bank, each bank on its own: the band's events sorted
//      by speed fall into 64 equal runs and each run gives its strongest
//      onset whose grain correlates below 0.97 with every grain already in
//      the bank ("no two alike"; the grain checks allow up to 0.98). Where
//      the sharpest firings are also the hardest pulses, K's and BARK's
//      picks would pulse harder at the firing rate than the engine: where
//      the picks' line at the firing rate (of their power over a cycle, along
//      the band's average pulse) lies more than one standard error over the
//      mean of all the band's firings, the hardest give way to the strongest
//      of their run that pulse no harder than that mean, until it does not.
//      Then any event of the band left, strongest first. A bank short of 64 takes
//      grains from its neighbour bands, nearest speed first (cut to the
//      band's length, step 5); if the material is still short, blends of two chosen
//      firings (cos 30 deg a + sin 30 deg b, and the other way round) fill
//      it, and after them the firings passed over as alike, in the same
//      order (a steady engine's aligned exhaust pulses, or a loop, can hold
//      hundreds of firings and only a few distinct ones). Only half of a bank is heard at a steady speed: the grain index
//      is the low six bits of a generator stepped six times per firing with
//      all three layers on, so outside the crossfades a layer reaches 32 of
//      its 64 grains, the even ones or the odd ones (from a start: the even
//      grains of K and BARK, the odd ones of BODY; which half depends on the
//      firings before); in the crossfades the draw alternates between the
//      halves from one firing to the next. So the halves must be alike
//      (unlike halves sound as a firing rate of half the true one): a bank's
//      own firings alternate between them in the order they were chosen,
//      which runs up the band's speeds, and so do the lent grains and
//      blends after them.
//   7. Levels. Within a bank each grain keeps its own level, the engine's
//      firing-to-firing variation, brought only to within 6 dB of the
//      bank's median (a near-silent firing would round to nothing). Then
//      each bank's grains are reordered against the index draw: at a steady
//      speed a layer's index runs x -> 57x + 6 (mod 64, six steps), two
//      cycles of 32 with index(n + 4) = index(n) - 8, and in a crossfade
//      x -> 45x + 39 (nine steps), one cycle of 64; a bank in choice order
//      (strongest first) would fall in level along them, a pattern every
//      fourth firing (a line at a quarter of the firing rate, easily taken
//      for the rate itself). Pairs of grains are swapped while that
//      lowers the level sequences' power from 5/32 of the firing rate up to
//      a half along all three cycles; the own firings keep their half, the
//      others may change halves. Every
//      band is scaled to the same energy per firing as the low band, less
//      half the growth of loudness with the firing rate (by the rate at the
//      band's middle, 750, 1200 and 1800 rpm: 1 and 1.9 dB for med and
//      high), so the loudness neither jumps at a crossfade nor climbs far
//      with the speed. Then the tone, band by band: the synthesiser sums
//      grains of different firings, so a notch of one moment is filled by
//      another, the knock's transient gain spreads its band upwards, and an
//      engine's quiet top came out several dB over. The banks are played at
//      the speeds of up to 12 of the band's 1 s stretches of the recordings
//      (a band with none takes its nearest neighbour's), their
//      level-normalised third-octave levels from 100 Hz to 5 kHz compared
//      with those stretches', and the band's K and BARK grains cut again
//      from their recording through one smooth zero-phase filter that takes
//      away what they have too much of (a cut of at most 12 dB, fading to
//      nought from 100 to 50 Hz; never a lift, which lifted the noise
//      between the firing harmonics too; BODY, which carries the harmonics,
//      stays). Rounding to 8 bits feeds each error back so that what it
//      adds has the band's spectrum without its DC ((1 - z^-1) / A(z), A of
//      order 12 from the band's grains), not a white floor over the quiet
//      treble. Then one gain for all nine
//      banks, found by rendering through the synthesiser: the renderer's
//      idle file peaks at -3 dBFS and no steady speed from 480 to 2200 rpm
//      goes above -1 dBFS (the renderer's rules: idle peak within -6 to
//      -1 dBFS, never full scale).
//   8. Output: the text of engine_grains.cpp in its committed form, keyed
//      with GRAIN_KEY; a preview through the synthesiser; a report picture.
//
// USAGE
//   ImportInput in;
//   if (!import_parse_input("truck.wav@800-2400", &in, &error)) ...
//   ImportRecording rec;
//   if (!import_read_recording(in, ImportOptions{}, &rec, &error)) ...
//   ImportProfile profile;
//   if (!import_build_profile({rec}, &profile, &error)) ...
//   std::string text = import_profile_source(profile);
//   ImportBanks banks; import_make_banks(profile, &banks);
//   engine_set_banks(&engine, banks.table);
//
// RULES
//   - Functions that can fail return int 1 on success and 0 on failure, with
//     one line in *error (when not null) that names the file and says what
//     is wrong; their outputs are then unspecified and nothing is written.
//   - Deterministic: the same inputs give the same bytes.
//   - Not real-time code; single-threaded use per call.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine_bank_file.h"
#include "engine_profile.h"
#include "profile_analysis.h"

// One recording as given on the command line: FILE, FILE@RPM or
// FILE@RPM1-RPM2. An argument that names an existing file as a whole is a
// file; otherwise the text after its last '@' is the speed.
struct ImportInput {
  std::string arg;         // as given
  std::string path;        // the file
  double rpm_from = 0.0;   // given speed at the start (0: tracked)
  double rpm_to = 0.0;     // given speed at the end (equal to rpm_from when steady)
};

// Fills *out from `arg`. Fails for a speed that is not a number from 100 to
// 10000 rpm (or a ramp whose ends are not).
int import_parse_input(const std::string& arg, ImportInput* out, std::string* error);

struct ImportOptions {
  int cylinders = 4;       // four-stroke
  double min_rpm = 300.0;  // range the firing-rate track searches
  double max_rpm = 7200.0;
};

// Layer signals of a recording (step 4), at PROFILE_RATE.
struct ImportLayers {
  std::vector<float> knock;
  std::vector<float> body;
  std::vector<float> rasp;
};

struct ImportRecording {
  ImportInput input;
  int cylinders = 4;
  std::vector<float> x;                // 12000 Hz mono
  ProfileTrack track;                  // tracked, or made from the given speed
  std::vector<size_t> events;          // onset samples, ascending
  std::vector<double> event_rpm;       // the synthesiser's speed for each event: the
                                       // four-cylinder speed firing at its rate
  std::vector<double> event_strength;  // onset score of each event
  double firing_depth = 0.0;           // median modulation depth of the 1 s windows at the firing rate
  ImportLayers layers;
};

// Step 1's rules: what a recording must be, beyond what every one is held to.
extern const ProfileReadRules import_read_rules;

// The firing rate in Hz at time t of `rec` (given or tracked).
double import_rate_at(const ImportRecording& rec, double t_s);

// Steps 1-4 for one input: reads, tracks (or takes the given speed), finds the
// events and splits the layers. Fails when the file is bad, has no firing
// pattern or is not an engine (a voice, birdsong, music, noise, wind,
// impacts: import_loudness_swing_db, import_beat, import_harmonic_lines_db,
// import_firing_likeness, import_treble_repeat, import_median_rpm,
// import_treble_tone).
int import_read_recording(const ImportInput& input, const ImportOptions& options, ImportRecording* out,
                          std::string* error);

// What tells an engine from what is not one (import_read_recording refuses
// the rest). The median over the recording of how far the level of each
// 100 ms lies from the mean level of the second around it, in dB (levels
// more than 40 dB under the loudest counted as that): at most 1.5 dB for an
// engine, which holds or glides; 4 and more for speech and birdsong, 3.4 and
// more for music.
double import_loudness_swing_db(const std::vector<float>& x);
constexpr double IMPORT_MAX_SWING_DB = 2.5;
// How far the firing harmonics stand above the gaps between them
// (profile_harmonic_gap_db of 1 s windows every 0.5 s at the recording's
// rate divided by `fraction`, windows below -60 dBFS left out): the value a
// quarter of the windows reach. NaN when no window sounds.
double import_harmonic_lines_db(const ImportRecording& rec, int fraction = 1);
constexpr double IMPORT_MIN_LINES_DB = 3.0;
// An engine whose cylinders sound unlike (one bank of a V6 louder than the
// other, one cylinder of a four weaker) puts as much into the lines of its
// crank rate as into its firing harmonics, which then stand no higher than
// the gaps between them, where the crank rate's lines are. For an even
// number of cylinders (four-stroke) the crank rate is the firing rate over
// import_firings_per_revolution (2 for a four, 3 for a six; 0 where there is
// no whole number); where the lines stand clear there
// (IMPORT_CLEAR_LINES_DB) and the firings resemble each other, they count.
int import_firings_per_revolution(int cylinders);
// Harmonics under IMPORT_CLEAR_LINES_DB are faint enough for noise to reach
// by chance in a few seconds (brown noise and gravel up to about 3.4 dB);
// there the firings must also resemble each other. How much each firing
// resembles the next: the median, over the events (rec.events, found), of
// the correlation of one event's cycle with the next one's (the compressed
// difference energy from each event over the shorter of the two periods).
// Neighbouring stretches of noise or of random impacts are unrelated (0.07
// at most); an engine's firings with faint harmonics 0.11 or more. NaN
// with fewer than three events.
double import_firing_likeness(const ImportRecording& rec);
constexpr double IMPORT_CLEAR_LINES_DB = 6.0;
constexpr double IMPORT_MIN_LIKENESS = 0.09;
// How alike the treble (above IMPORT_TREBLE_HZ) is from one firing to the
// next: the correlation of each half second with itself one firing period
// later (the best within 3 % of the period the rate gives), its median over
// the recording's half seconds every quarter second. An engine's treble is
// the noise of its combustion and valves, new in every firing: 0.35 at
// most (the project's own renders 0.06); a held note's repeats (a ship's
// horn 0.58-0.95). NaN where no half second has a rate and treble.
double import_treble_repeat(const ImportRecording& rec);
constexpr double IMPORT_TREBLE_HZ = 2000.0;
constexpr double IMPORT_MAX_TREBLE_REPEAT = 0.5;
// The engine's median speed over its firings (rec.events, found), in rpm
// for rec.cylinders. No engine runs steadily under IMPORT_MIN_RUNNING_RPM
// (a car's, a truck's or an aircraft's idles at 550-900 rpm, the
// synthesiser's at 576); a wheel rattling over joints or a rotor's beat
// comes at 320-440 rpm for a four. NaN without events.
double import_median_rpm(const ImportRecording& rec);
constexpr double IMPORT_MIN_RUNNING_RPM = 450.0;
// How tonal the treble (above IMPORT_TONE_HZ) is, whatever the tracked
// rate: the correlation of each 0.2 s with itself one period later, at the
// period of 1 to 20 ms that gives the most, its median over the
// recording's 0.2 s (those under -90 dB left out). A played or sung note,
// a bell's, a siren's or a call's, repeats at its own period however the
// tune moves, and 0.2 s mostly lies within one note: music and tonal calls
// 0.40-0.86. An engine's treble is the noise of its combustion, new in
// every firing, with no period of its own: 0.34 at most (engines' and steam
// trains' loops from games; the recordings used in development 0.30 at
// most). NaN where no 0.2 s sounds.
double import_treble_tone(const ImportRecording& rec);
constexpr double IMPORT_TONE_HZ = 3000.0;
constexpr double IMPORT_MAX_TREBLE_TONE = 0.4;
// Music keeps a steady beat: its notes and drums start every so many
// tenths of a second, whatever plays them. What starts is measured as the
// spectral flux (the rise of the log spectrum from one 21 ms frame to the
// next, 2 ms apart), averaged over each firing (rec.events, found), so
// that the firings themselves make no pattern. `time` is the correlation
// of that flux, less its mean over the second around, with the flux one
// beat and two beats later (the lesser of the two), at the beat of 0.25 to
// 1.5 s that gives the most (at most a quarter of the recording). An
// engine's flux wanders: 0.15 at most; music's beat 0.25 to 0.89.
// `firings` is the same over a whole number of firings instead of a time:
// a synthesiser, or a loop, repeats its firings every so many of them (the
// project's own renders their grains every 32 or 64 firings: 0.98 of
// `time` or more), which is no beat; music's beat is not tied to its
// firings (0.57 of `time` at most). A beat is music where `time` reaches
// IMPORT_MAX_BEAT and `firings` stays under IMPORT_BEAT_IN_FIRINGS of it.
// NaN with too few events or too short a recording for two beats.
struct ImportBeat {
  double time = NAN;
  double firings = NAN;
  double period_s = NAN;  // the beat
};
ImportBeat import_beat(const ImportRecording& rec);
constexpr double IMPORT_MAX_BEAT = 0.25;
constexpr double IMPORT_BEAT_IN_FIRINGS = 0.75;

// What to doubt in a recording that was read, as one line naming the file
// (no newline), or "" when nothing: the tracked firing rate's doubts
// (profile_track_doubt); never for a given speed.
std::string import_recording_warning(const ImportRecording& rec);

// Step 3 on a signal already read: fills rec->events, event_rpm,
// event_strength and firing_depth from rec->x and the rate (import_rate_at).
void import_find_events(ImportRecording* rec);

// Step 4.
ImportLayers import_split_layers(const std::vector<float>& x, const std::vector<ProfileBand>& steady = {});

// The nine banks: 64 grains of signed 8-bit values each, and for each bank
// the line that says where its grains came from.
struct ImportProfile {
  EngineBankGrains grains;
  std::string source[3][3];
  std::vector<std::string> recordings;  // the inputs as given, for the file's header
  double idle_peak_dbfs = 0.0;          // the renderer's idle file with these banks
  double loudest_peak_dbfs = 0.0;       // the loudest steady speed
  int loudest_rpm = 0;
};

// The length of every grain of an imported profile's banks in `band` (all
// three layers): the band's longest firing period, at the slowest speed it
// sounds at (480, 950 and 1450 rpm), plus the fade that it shares with the
// next grain there, IMPORT_GRAIN_FADE samples. So at every speed of its band
// each grain sounds until the next firing's has faded in, and no layer falls
// silent between firings.
constexpr int IMPORT_GRAIN_FADE = 60;  // 5 ms
int import_grain_length(int band);

// Steps 5-7. Fails when the material cannot give a bank 64 grains (fewer
// firings for it in all recordings than the blends can make up).
int import_build_profile(const std::vector<ImportRecording>& recordings, ImportProfile* out, std::string* error);

// The banks in the synthesiser's stored form (bytes XORed with GRAIN_KEY)
// with the table engine_set_banks takes. Not copyable: the table points
// into the record.
struct ImportBanks {
  std::vector<uint8_t> stored[3][3][GRAINS_PER_BANK];
  GrainRef refs[3][3][GRAINS_PER_BANK];
  const GrainRef* table[3][3];
  ImportBanks() = default;
  ImportBanks(const ImportBanks&) = delete;
  ImportBanks& operator=(const ImportBanks&) = delete;
};
void import_make_banks(const ImportProfile& profile, ImportBanks* out);

// The complete text of an engine_grains.cpp holding the profile, in the
// committed file's form (its header comment names the recordings).
std::string import_profile_source(const ImportProfile& profile);

// Writes `text` to `path` through a temporary file next to it, renamed over
// `path` only when complete.
int import_write_text(const std::string& path, const std::string& text, std::string* error);

// The preview through the synthesiser with the given banks, as 16-bit
// samples by the renderer's conversion: the renderer's 8 s idle file (start
// and 576 rpm), a 1 s glide down to 480 rpm, then 480 -> 2200 rpm in 8 s and
// back in 8 s, the speed pushed every 512 samples as the live audio does.
constexpr int IMPORT_PREVIEW_IDLE = 96000;
constexpr double IMPORT_PREVIEW_GLIDE_S = 1.0;
constexpr double IMPORT_PREVIEW_RAMP_S = 8.0;
constexpr size_t IMPORT_PREVIEW_SAMPLES = 96000 + 17 * 12000;
std::vector<int16_t> import_render_preview(const ImportBanks& banks);
// The speed of the preview at sample n.
double import_preview_rpm(size_t n);

// The report picture: the spectrograms of the recordings and of the preview
// side by side, and under them the analysis table of both (1 s windows of
// each recording, about 60 spread over one longer than a minute; the
// preview's idle and its sweep at 800, 1200, 1600 and 2000 rpm). Written
// through a temporary file next to `path`.
int import_write_report(const std::string& path, const std::vector<ImportRecording>& recordings,
                        const std::vector<int16_t>& preview, std::string* error);

// The same picture as a new cairo image surface the caller destroys, for a
// caller that writes it with other outputs (profile_png_write_to in
// profile_picture.h) or shows it; null with *error set when it cannot be
// drawn.
typedef struct _cairo_surface cairo_surface_t;
cairo_surface_t* import_draw_report(const std::vector<ImportRecording>& recordings,
                                    const std::vector<int16_t>& preview, std::string* error);
