// SPDX-License-Identifier: MIT
// The spectrogram picture: per input a 0-6 kHz panel over a 0-500 Hz panel,
// one fixed dB scale, the firing rate and its harmonics drawn over both.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>

#include "profile_analysis.h"
#include "profile_fft.h"
#include "profile_picture.h"

namespace {

constexpr int PX_PER_S = 100;
// Samples between columns: 12000 / 100 = 120, so one pixel column is 10 ms. The division has to
// come out even, or the columns would drift from the track and second marks, which are placed by
// PX_PER_S.
constexpr int HOP = PROFILE_RATE / PX_PER_S;
constexpr int TOP_H = 300;     // 0-6 kHz panel, 20 Hz a pixel
constexpr int LOW_H = 250;     // 0-500 Hz panel, 2 Hz a pixel
constexpr int LABEL_H = 22;
constexpr int GAP = 6;
constexpr int AXIS_W = 46;
constexpr double DB_LO = -90.0;
constexpr double DB_HI = -10.0;

// fft must not be smaller than frame, or draw_panel would cut off the end of the window. Padding
// adds closer-spaced bins, not finer resolution; that comes from frame alone.
struct Panel {
  int frame;      // samples of signal per column
  int fft;        // zero-padded transform size
  double top_hz;  // frequency at the panel's top edge
  int height;
};

// Black, blue, red, yellow, white along the scale.
void colour(double db, uint8_t rgb[3]) {
  const double t = std::clamp((db - DB_LO) / (DB_HI - DB_LO), 0.0, 1.0);
  static const double stops[5][3] = {{0, 0, 0}, {0.1, 0.1, 0.65}, {0.85, 0.1, 0.2}, {1.0, 0.85, 0.1}, {1, 1, 1}};
  const double pos = t * 4.0;
  // The cap at 3 keeps stops[i + 1] inside the table at full scale, where pos is 4: i = 3 and f =
  // 1 give pure white. At -50 dB, t = 0.5 and pos = 2, exactly the red stop.
  const int i = std::min(3, static_cast<int>(pos));
  const double f = pos - i;
  for (int c = 0; c < 3; ++c) {
    rgb[c] = static_cast<uint8_t>(std::lround(255.0 * (stops[i][c] + (stops[i + 1][c] - stops[i][c]) * f)));
  }
}

// Draws one panel of `x` with its top-left corner at (x0, y0).
void draw_panel(cairo_surface_t* surface, int x0, int y0, const std::vector<float>& x, const Panel& panel) {
  // A last part-hop is dropped. profile_draw_spectrogram sizes the surface with the same division,
  // and the pixel writes below have no bounds check of their own, so the two must stay equal.
  const int columns = static_cast<int>(x.size() / HOP);
  RealFft fft(static_cast<size_t>(panel.fft));
  double* in = fft.in();
  std::vector<double> w(static_cast<size_t>(panel.frame));
  double wsum = 0.0;
  for (size_t i = 0; i < w.size(); ++i) {
    w[i] = hann(i, w.size());
    wsum += w[i];
  }
  // A full-scale sine peaks at |X| = wsum / 2: that is 0 dB.
  const double ref = (wsum / 2.0) * (wsum / 2.0);
  // Pixels are written directly here while a cairo context draws on the same surface, so pending
  // drawing is flushed first and the surface marked dirty afterwards.
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const double bin_hz = static_cast<double>(PROFILE_RATE) / panel.fft;
  for (int col = 0; col < columns; ++col) {
    // The middle of the column, 60 samples in for column 0, is the same instant at which
    // draw_track reads the rate, (col + 0.5) / PX_PER_S.
    const long centre = static_cast<long>(col) * HOP + HOP / 2;
    for (int i = 0; i < panel.fft; ++i) {
      const long j = centre - panel.frame / 2 + i;
      // Samples outside the signal count as zero, so the picture fades near both ends: in the
      // 4096-sample panel, column 0 starts at sample -1988 and nearly half its window is empty.
      in[i] = i < panel.frame && j >= 0 && j < static_cast<long>(x.size())
                  ? x[static_cast<size_t>(j)] * w[static_cast<size_t>(i)]
                  : 0.0;
    }
    fft.run();
    for (int row = 0; row < panel.height; ++row) {
      // Each pixel shows the strongest bin it covers.
      const double f_hi = panel.top_hz * (panel.height - row) / panel.height;
      const double f_lo = panel.top_hz * (panel.height - row - 1) / panel.height;
      const int a = static_cast<int>(std::ceil(f_lo / bin_hz));
      // The max keeps one bin for a row that holds none. In the 6 kHz panel bins are 11.7 Hz
      // apart, so the top row, 5980-6000 Hz, takes bins 511 and 512, the last one there is.
      const int b = std::max(a, static_cast<int>(std::floor(f_hi / bin_hz)));
      double p = 0.0;
      for (int k = a; k <= b && k <= panel.fft / 2; ++k) p = std::max(p, fft.norm(static_cast<size_t>(k)));
      // The tiny term keeps the logarithm finite: digital silence becomes -300 dB, which colour
      // clamps to black.
      const double db = 10.0 * std::log10(p / ref + 1e-30);
      uint8_t rgb[3];
      colour(db, rgb);
      unsigned char* px = data + (y0 + row) * stride + (x0 + col) * 4;
      // RGB24 pixels are 32-bit words in native byte order; blue comes first in memory on a
      // little-endian machine.
      px[0] = rgb[2];
      px[1] = rgb[1];
      px[2] = rgb[0];
      px[3] = 255;
    }
  }
  cairo_surface_mark_dirty(surface);
}

void draw_track(cairo_t* cr, int x0, int y0, const ProfileTrack& track, const Panel& panel, int columns,
                int harmonics) {
  for (int k = 1; k <= harmonics; ++k) {
    cairo_set_source_rgba(cr, 0.2, 1.0, 0.3, k == 1 ? 0.95 : 0.45);
    cairo_set_line_width(cr, k == 1 ? 1.6 : 0.8);
    bool drawing = false;
    for (int col = 0; col < columns; ++col) {
      const double r = profile_track_rate_at(track, (col + 0.5) / PX_PER_S);
      const double f = k * r;
      // A NaN rate or a harmonic above the panel ends the line, and the next valid column starts a
      // new one, so gaps are not bridged by a false straight stroke. With a rate of 90 Hz the
      // sixth harmonic, 540 Hz, is left out of the 500 Hz panel.
      if (std::isnan(r) || f > panel.top_hz) {
        drawing = false;
        continue;
      }
      const double y = y0 + panel.height * (1.0 - f / panel.top_hz);
      if (drawing) {
        cairo_line_to(cr, x0 + col + 0.5, y);
      } else {
        cairo_move_to(cr, x0 + col + 0.5, y);
        drawing = true;
      }
    }
    cairo_stroke(cr);
  }
}

void draw_axis(cairo_t* cr, int x0, int y0, const Panel& panel, double step_hz) {
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 10.0);
  // The small tolerance keeps the label at the top edge if adding up the steps rounds slightly
  // high.
  for (double f = 0.0; f <= panel.top_hz + 1e-9; f += step_hz) {
    const double y = y0 + panel.height * (1.0 - f / panel.top_hz);
    char text[32];
    if (f >= 1000.0) {
      std::snprintf(text, sizeof text, "%gk", f / 1000.0);
    } else {
      std::snprintf(text, sizeof text, "%g", f);
    }
    // The clamp holds the end labels within the panel's height: the 0 label would otherwise sit 4
    // pixels below its bottom edge. The tick keeps the true y.
    cairo_move_to(cr, x0 - AXIS_W + 4, std::clamp(y + 4.0, y0 + 9.0, y0 + panel.height - 1.0));
    cairo_show_text(cr, text);
    cairo_move_to(cr, x0 - 6, y);
    cairo_line_to(cr, x0, y);
  }
  // The ticks gather in one path across the loop, so a single width and stroke serve them all.
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
}

}  // namespace

cairo_surface_t* profile_draw_spectrogram(const std::vector<ProfileSpectrogramInput>& inputs, std::string* error) {
  if (inputs.empty()) {
    if (error != nullptr) *error = "no signal to draw";
    return nullptr;
  }
  // The short frame (43 ms) follows changes in time, the long one (341 ms) separates closely
  // spaced firing harmonics; each blurs what the other shows.
  const Panel top{512, 1024, 6000.0, TOP_H};
  const Panel low{4096, 16384, 500.0, LOW_H};
  int width = 0;
  // Each signal pointer must be valid, while track may be null. A 10 s signal takes 46 + 1000 + 6
  // = 1052 pixels.
  for (const ProfileSpectrogramInput& in : inputs) width += AXIS_W + static_cast<int>(in.signal->size() / HOP) + GAP;
  const int height = LABEL_H + TOP_H + GAP + LOW_H + LABEL_H;
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  std::unique_ptr<cairo_t, CairoCloser> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_surface_flush(surface.get());
  int x0 = 0;
  for (const ProfileSpectrogramInput& in : inputs) {
    const int columns = static_cast<int>(in.signal->size() / HOP);
    const int px = x0 + AXIS_W;
    // The panels overwrite their pixels outright, so they must come before the track lines drawn
    // over them.
    draw_panel(surface.get(), px, LABEL_H, *in.signal, top);
    draw_panel(surface.get(), px, LABEL_H + TOP_H + GAP, *in.signal, low);
    if (in.track != nullptr) {
      draw_track(cr.get(), px, LABEL_H, *in.track, top, columns, 1);
      draw_track(cr.get(), px, LABEL_H + TOP_H + GAP, *in.track, low, columns, 6);
    }
    draw_axis(cr.get(), px, LABEL_H, top, 1000.0);
    draw_axis(cr.get(), px, LABEL_H + TOP_H + GAP, low, 100.0);
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_set_font_size(cr.get(), 13.0);
    cairo_move_to(cr.get(), px, 16);
    cairo_show_text(cr.get(), in.label.c_str());
    // Seconds along the bottom.
    cairo_set_font_size(cr.get(), 10.0);
    // A signal of exactly 10 s also gets its closing "10 s" mark, at the panel's right edge.
    for (int s = 0; s * PX_PER_S <= columns; ++s) {
      char text[16];
      std::snprintf(text, sizeof text, "%d s", s);
      cairo_move_to(cr.get(), px + s * PX_PER_S, height - 7);
      cairo_show_text(cr.get(), text);
    }
    x0 += AXIS_W + columns + GAP;
  }
  cairo_surface_flush(surface.get());
  // The context still holds its own reference to the surface and drops it on return, which leaves
  // the caller's as the only one.
  return surface.release();
}

int profile_write_spectrogram_png(const char* path, const std::vector<ProfileSpectrogramInput>& inputs,
                                  std::string* error) {
  // On null the reason is already in *error, and nothing has been written to path.
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(profile_draw_spectrogram(inputs, error));
  if (surface == nullptr) return 0;
  if (cairo_surface_write_to_png(surface.get(), path) != CAIRO_STATUS_SUCCESS) {
    if (error != nullptr) *error = std::string(path) + ": cannot write the picture";
    return 0;
  }
  return 1;
}
