// SPDX-License-Identifier: MIT
// The import's report picture: the analysis library's spectrograms of the
// recordings and the preview, with the table of their measures drawn below
// and what each of its columns measures, with the range real engines give.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "file_replace.h"
#include "profile_import.h"
#include "profile_picture.h"

namespace {

// Adapts the PNG writer to the callback file_replace expects, which passes its subject as a const
// void pointer. The pointer must be a cairo surface, and const is cast away only because
// profile_png_write_to takes a non-const one.
bool write_png(std::FILE* file, const void* surface) {
  return profile_png_write_to(file, static_cast<cairo_surface_t*>(const_cast<void*>(surface)));
}

// A path without a slash comes back whole. Given an input argument it keeps the speed suffix:
// "dir/run.flac@800-2400" becomes "run.flac@800-2400".
std::string base_name(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// One table line. The cylinder count turns the firing rate into engine speed: 60 Hz is 1800 rpm
// with four cylinders. A silent window has an RMS of 0 and shows -inf dB.
std::string row(const std::string& label, const ProfileMeasures& m, int cylinders) {
  char buf[256];
  std::snprintf(buf, sizeof buf, "%-34s %-11s %6.0f %7.1f %8.0f %8.3f %6.1f %6.1f %8.1f %6.2f %9.2f %9.2f",
                label.substr(0, 34).c_str(), "", profile_rpm_from_rate(m.rate_hz, cylinders), 20.0 * std::log10(m.rms),
                m.centroid_hz, m.flatness, m.crest_db, m.h1_share_db, m.harmonic_gap_db, m.depth, m.depth_hp300,
                m.pulse_cov);
  // The label fills exactly 34 characters, cut or padded, and a space follows, so the empty window
  // column starts at offset 35. Overwriting as many characters as the window text has leaves the
  // later columns in place.
  std::string s = buf;
  char window[32];
  std::snprintf(window, sizeof window, "%.2f-%.2f", m.t0_s, m.t0_s + m.len_s);
  s.replace(35, std::string(window).size(), window);
  return s;
}

// The table's columns in words. The ranges are those of real engines'
// recordings measured the same way (1 s windows at 870-2500 rpm).
constexpr const char* COLUMNS_IN_WORDS[] = {
    "window s   the 1 s measured, from-to in seconds into the recording",
    "rpm        engine speed, from the firing rate found there",
    "RMS dB     loudness, dB relative to full scale (depends on the recording's level)",
    "centr Hz   spectral centroid, the spectrum's centre of mass: real engines 106 to 430 Hz",
    "flatness   spectral flatness over 50-5500 Hz, 0 a pure tone, 1 white noise: real engines 0.002 to 0.11",
    "crest      crest factor, the highest peak over the RMS, in dB",
    "H1 dB      the firing rate's own band in all the power: real engines -9 to -1 dB",
    "H/gap dB   the first nine harmonics against the gaps between them: real engines -3 to 13 dB",
    "depth      the loudness pulsing at the firing rate (0 steady, about 1 fully on and off)",
    "depth>300  the same above 300 Hz: real engines 0.07 to 0.30",
    "pulse CoV  how much one firing's energy varies from the next: real engines 0.34 to 0.77 live, "
    "about 0.13 for a steady loop",
};

}  // namespace

// Draws the spectrograms first, then collects the table as text lines, because their number
// decides the height of the final surface. Returns null on failure; otherwise the caller owns the
// surface.
cairo_surface_t* import_draw_report(const std::vector<ImportRecording>& recordings,
                                    const std::vector<int16_t>& preview, std::string* error) {
  // The preview at 12000 Hz, full scale 1.0, with its known speed as a track.
  std::vector<float> p(preview.size());
  for (size_t i = 0; i < preview.size(); ++i) p[i] = static_cast<float>(preview[i]) / 32767.0f;
  ProfileTrack preview_track;
  // One track point every 600 samples. The track's hop_s is left at its default, and
  // profile_track_rate_at divides by it, so the 0.05 here must equal that default.
  for (size_t n = 0; n < p.size(); n += static_cast<size_t>(0.05 * PROFILE_RATE)) {
    preview_track.rate_hz.push_back(profile_rate_from_rpm(import_preview_rpm(n), 4));
    preview_track.strength.push_back(1.0);
  }

  // The inputs point at the recordings, p and preview_track rather than holding them, so all of
  // these must outlive the drawing call.
  std::vector<ProfileSpectrogramInput> inputs;
  for (const ImportRecording& rec : recordings) inputs.push_back({base_name(rec.input.arg), &rec.x, &rec.track});
  inputs.push_back({"preview (idle, 480-2200-480 rpm)", &p, &preview_track});
  std::unique_ptr<cairo_surface_t, SurfaceCloser> picture(profile_draw_spectrogram(inputs, error));
  if (picture == nullptr) return nullptr;

  std::vector<std::string> lines;
  char head[256];
  // These widths repeat those in row(); change both together or the headings drift off their
  // columns.
  std::snprintf(head, sizeof head, "%-34s %-11s %6s %7s %8s %8s %6s %6s %8s %6s %9s %9s", "recording", "window s",
                "rpm", "RMS dB", "centr Hz", "flatness", "crest", "H1 dB", "H/gap dB", "depth", "depth>300",
                "pulse CoV");
  lines.push_back(head);
  for (const ImportRecording& rec : recordings) {
    const double duration = profile_duration(rec.x);
    // Every window up to a minute; of a longer recording about 60 spread
    // over it, so that the table stays a page.
    const double step = std::max(1.0, std::ceil(duration / 60.0));
    // The 1e-9 keeps rounding from dropping a window that ends exactly with the recording. A 600 s
    // recording steps by 10 s and gives 60 rows; one shorter than 1.5 s gives none.
    for (double t = 0.5; t + 1.0 <= duration + 1e-9; t += step) {
      lines.push_back(row(base_name(rec.input.arg), profile_measure_window(rec.x, t, 1.0, rec.track), rec.cylinders));
    }
  }
  // Measures seconds 7 to 8, so the row is true to its label only while the preview idles for at
  // least 8 s.
  lines.push_back(row("preview idle", profile_measure_window(p, 7.0, 1.0, preview_track), 4));
  // The speed rises linearly by 1720 rpm, from 480 to 2200, so 1200 rpm comes 720/1720, about 42
  // %, into the ramp. Half a second less centres the window there.
  for (double rpm : {800.0, 1200.0, 1600.0, 2000.0}) {
    // The 1 s of the run up centred where it passes the speed.
    const double t = IMPORT_PREVIEW_IDLE / static_cast<double>(PROFILE_RATE) + IMPORT_PREVIEW_GLIDE_S +
                     (rpm - 480.0) / 1720.0 * IMPORT_PREVIEW_RAMP_S - 0.5;
    char label[64];
    std::snprintf(label, sizeof label, "preview run up at %.0f rpm", rpm);
    lines.push_back(row(label, profile_measure_window(p, t, 1.0, preview_track), 4));
  }
  lines.emplace_back();
  lines.insert(lines.end(), std::begin(COLUMNS_IN_WORDS), std::end(COLUMNS_IN_WORDS));

  const int line_h = 16;
  const int pic_w = cairo_image_surface_get_width(picture.get());
  const int pic_h = cairo_image_surface_get_height(picture.get());
  // A fixed width, not measured from the text: a row is 129 characters, so wider columns may need
  // more room here.
  const int table_w = 1180;
  const int width = std::max(pic_w, table_w);
  const int height = pic_h + 16 + line_h * static_cast<int>(lines.size()) + 12;
  // Cairo reports a failed creation through the surface's status, not a null pointer, and drawing
  // on it does nothing. One check after all the drawing therefore covers this call too.
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, CairoCloser> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_set_source_surface(cr.get(), picture.get(), 0, 0);
  cairo_paint(cr.get());
  // The columns are aligned with spaces, which only holds in a fixed-width font.
  cairo_select_font_face(cr.get(), "monospace", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr.get(), 12.0);
  cairo_set_source_rgb(cr.get(), 0, 0, 0);
  for (size_t i = 0; i < lines.size(); ++i) {
    cairo_move_to(cr.get(), 8, pic_h + 16 + line_h * static_cast<double>(i) + 12);
    cairo_show_text(cr.get(), lines[i].c_str());
  }
  cairo_surface_flush(surface.get());
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    if (error != nullptr) *error = std::string("the report cannot be drawn (") +
                                   cairo_status_to_string(cairo_surface_status(surface.get())) + ")";
    return nullptr;
  }
  // Ownership passes to the caller; on the earlier returns the smart pointers free the surfaces.
  return surface.release();
}

// Draws and writes the report in one call, returning 1 on success and 0 on failure, with the path
// put before the message.
int import_write_report(const std::string& path, const std::vector<ImportRecording>& recordings,
                        const std::vector<int16_t>& preview, std::string* error) {
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(import_draw_report(recordings, preview, error));
  if (surface == nullptr) {
    if (error != nullptr) *error = path + ": " + *error;
    return 0;
  }
  if (!file_replace(path.c_str(), write_png, surface.get())) {
    if (error != nullptr) *error = path + ": cannot be written";
    return 0;
  }
  return 1;
}
