// SPDX-License-Identifier: MIT
// The spectrogram picture: per input a 0-6 kHz panel over a 0-500 Hz panel,
// one fixed dB scale, the firing rate and its harmonics drawn over both;
// axis titles with their units, and on the right the colour bar of the dB
// scale and the legend of the firing-rate lines.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "file_replace.h"
#include "profile_analysis.h"
#include "profile_fft.h"
#include "profile_picture.h"

namespace {

// 100 pixels a second, or fewer so that the whole picture stays within
// MAX_WIDTH (cairo's image surfaces end at 32767 pixels, and a picture much
// wider than a screen is not read anyway).
constexpr double PX_PER_S = 100.0;
constexpr int MAX_WIDTH = 2000;
constexpr int TOP_H = 300;     // 0-6 kHz panel, 20 Hz a pixel
constexpr int LOW_H = 250;     // 0-500 Hz panel, 2 Hz a pixel
constexpr int LABEL_H = 22;    // the inputs' names above, the seconds below
constexpr int TITLE_H = 18;    // the time axis's title below the seconds
constexpr int GAP = 6;
constexpr int AXIS_W = 58;     // the frequency axis's title and its labels
constexpr int KEY_W = 140;     // colour bar and legend, right of the columns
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

// Columns of a signal drawn at `per_px` samples a pixel.
int columns_of(const std::vector<float>& x, double per_px) {
  return static_cast<int>(static_cast<double>(x.size()) / per_px);
}

// Draws one panel of `x` with its top-left corner at (x0, y0), `per_px`
// samples a column.
void draw_panel(cairo_surface_t* surface, int x0, int y0, const std::vector<float>& x, const Panel& panel,
                double per_px) {
  const int columns = columns_of(x, per_px);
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
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const double bin_hz = static_cast<double>(PROFILE_RATE) / panel.fft;
  for (int col = 0; col < columns; ++col) {
    const long centre = std::lround((col + 0.5) * per_px);
    for (int i = 0; i < panel.fft; ++i) {
      const long j = centre - panel.frame / 2 + i;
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
      const int b = std::max(a, static_cast<int>(std::floor(f_hi / bin_hz)));
      double p = 0.0;
      for (int k = a; k <= b && k <= panel.fft / 2; ++k) p = std::max(p, fft.norm(static_cast<size_t>(k)));
      const double db = 10.0 * std::log10(p / ref + 1e-30);
      uint8_t rgb[3];
      colour(db, rgb);
      unsigned char* px = data + (y0 + row) * stride + (x0 + col) * 4;
      px[0] = rgb[2];
      px[1] = rgb[1];
      px[2] = rgb[0];
      px[3] = 255;
    }
  }
  cairo_surface_mark_dirty(surface);
}

void draw_track(cairo_t* cr, int x0, int y0, const ProfileTrack& track, const Panel& panel, int columns,
                double per_px, int harmonics) {
  for (int k = 1; k <= harmonics; ++k) {
    cairo_set_source_rgba(cr, 0.2, 1.0, 0.3, k == 1 ? 0.95 : 0.45);
    cairo_set_line_width(cr, k == 1 ? 1.6 : 0.8);
    bool drawing = false;
    for (int col = 0; col < columns; ++col) {
      const double r = profile_track_rate_at(track, (col + 0.5) * per_px / PROFILE_RATE);
      const double f = k * r;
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

// `text` drawn upwards, centred on (x, y_mid); x is its baseline.
void show_text_upwards(cairo_t* cr, double x, double y_mid, const char* text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_save(cr);
  cairo_move_to(cr, x, y_mid + e.x_advance / 2.0);
  cairo_rotate(cr, -std::numbers::pi / 2.0);
  cairo_show_text(cr, text);
  cairo_restore(cr);
}

void show_text_centred(cairo_t* cr, double x_mid, double y, const char* text) {
  cairo_text_extents_t e;
  cairo_text_extents(cr, text, &e);
  cairo_move_to(cr, x_mid - e.x_advance / 2.0, y);
  cairo_show_text(cr, text);
}

// Labels every step_hz left of the panel, in kHz when the panel reaches
// into them, and the axis's title with its unit.
void draw_axis(cairo_t* cr, int x0, int y0, const Panel& panel, double step_hz) {
  const bool khz = panel.top_hz >= 1000.0;
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_font_size(cr, 10.0);
  for (double f = 0.0; f <= panel.top_hz + 1e-9; f += step_hz) {
    const double y = y0 + panel.height * (1.0 - f / panel.top_hz);
    char text[32];
    std::snprintf(text, sizeof text, "%g", khz ? f / 1000.0 : f);
    cairo_text_extents_t e;
    cairo_text_extents(cr, text, &e);
    cairo_move_to(cr, x0 - 9 - e.x_advance, std::clamp(y + 4.0, y0 + 9.0, y0 + panel.height - 1.0));
    cairo_show_text(cr, text);
    cairo_move_to(cr, x0 - 6, y);
    cairo_line_to(cr, x0, y);
  }
  cairo_set_line_width(cr, 1.0);
  cairo_stroke(cr);
  cairo_set_font_size(cr, 11.0);
  show_text_upwards(cr, x0 - AXIS_W + 12, y0 + panel.height / 2.0, khz ? "frequency (kHz)" : "frequency (Hz)");
}

// The dB scale as a bar beside the top panel, and under it, when a track is
// drawn, what its lines are.
void draw_key(cairo_t* cr, int x0, const Panel& top, int low_y0, bool track) {
  const int bar_x = x0 + 10, bar_w = 14;
  for (int row = 0; row < top.height; ++row) {
    uint8_t rgb[3];
    colour(DB_HI - (DB_HI - DB_LO) * (row + 0.5) / top.height, rgb);
    cairo_set_source_rgb(cr, rgb[0] / 255.0, rgb[1] / 255.0, rgb[2] / 255.0);
    cairo_rectangle(cr, bar_x, LABEL_H + row, bar_w, 1);
    cairo_fill(cr);
  }
  cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
  cairo_set_line_width(cr, 1.0);
  cairo_rectangle(cr, bar_x - 0.5, LABEL_H - 0.5, bar_w + 1, top.height + 1);
  cairo_set_font_size(cr, 10.0);
  for (double db = DB_LO; db <= DB_HI + 1e-9; db += 10.0) {
    const double y = LABEL_H + top.height * (DB_HI - db) / (DB_HI - DB_LO);
    char text[16];
    std::snprintf(text, sizeof text, "%g", db);
    cairo_move_to(cr, bar_x + bar_w, y);
    cairo_line_to(cr, bar_x + bar_w + 4, y);
    cairo_move_to(cr, bar_x + bar_w + 7, std::clamp(y + 4.0, LABEL_H + 9.0, LABEL_H + top.height - 1.0));
    cairo_show_text(cr, text);
  }
  cairo_stroke(cr);
  cairo_set_font_size(cr, 11.0);
  show_text_upwards(cr, bar_x + bar_w + 40, LABEL_H + top.height / 2.0, "level (dB re full scale)");
  if (!track) return;
  // The lines as draw_track draws them.
  const char* names[2][2] = {{"firing rate", "(from the track)"}, {"its harmonics", "(2nd to 6th, below)"}};
  for (int k = 0; k < 2; ++k) {
    const double y = low_y0 + 14 + 44 * k;
    // On black, as over the spectrogram's quiet parts.
    cairo_rectangle(cr, bar_x - 4, y - 9, 26, 14);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_fill(cr);
    cairo_set_source_rgba(cr, 0.2, 1.0, 0.3, k == 0 ? 0.95 : 0.45);
    cairo_set_line_width(cr, k == 0 ? 1.6 : 0.8);
    cairo_move_to(cr, bar_x - 1, y - 2);
    cairo_line_to(cr, bar_x + 19, y - 2);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    cairo_set_font_size(cr, 10.0);
    cairo_move_to(cr, bar_x + 28, y + 2);
    cairo_show_text(cr, names[k][0]);
    cairo_move_to(cr, bar_x + 28, y + 15);
    cairo_show_text(cr, names[k][1]);
  }
}

}  // namespace

std::string profile_fit_text(cairo_t* cr, const std::string& text, double width) {
  auto fits = [&](const std::string& t) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, t.c_str(), &e);
    return e.x_advance <= width;
  };
  if (fits(text)) return text;
  // Where each character starts (UTF-8: every byte but a continuation byte).
  std::vector<size_t> starts;
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  const size_t characters = starts.size() - 1;
  for (size_t keep = characters; keep-- > 0;) {
    const size_t head = (keep + 1) / 2, tail = keep / 2;
    const std::string t = text.substr(0, starts[head]) + "\u2026" + text.substr(starts[characters - tail]);
    if (fits(t)) return t;
  }
  return "";
}

cairo_surface_t* profile_draw_spectrogram(const std::vector<ProfileSpectrogramInput>& inputs, std::string* error) {
  if (inputs.empty()) {
    if (error != nullptr) *error = "no signal to draw";
    return nullptr;
  }
  const Panel top{512, 1024, 6000.0, TOP_H};
  const Panel low{4096, 16384, 500.0, LOW_H};
  double seconds = 0.0;
  for (const ProfileSpectrogramInput& in : inputs) seconds += profile_duration(*in.signal);
  const int frame_w = static_cast<int>(inputs.size()) * (AXIS_W + GAP) + KEY_W;
  const double px_per_s = std::min(PX_PER_S, std::max(MAX_WIDTH - frame_w, 1) / std::max(seconds, 1e-9));
  const double per_px = PROFILE_RATE / px_per_s;
  // Seconds between time labels: at least 50 pixels apart.
  int label_s = 1;
  for (int step : {1, 2, 5, 10, 20, 30, 60, 120, 300, 600}) {
    label_s = step;
    if (step * px_per_s >= 50.0) break;
  }
  int width = KEY_W;
  for (const ProfileSpectrogramInput& in : inputs) width += AXIS_W + columns_of(*in.signal, per_px) + GAP;
  const int low_y0 = LABEL_H + TOP_H + GAP;
  const int height = low_y0 + LOW_H + LABEL_H + TITLE_H;
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    if (error != nullptr) *error = std::string("the picture cannot be made (") +
                                   cairo_status_to_string(cairo_surface_status(surface.get())) + ")";
    return nullptr;
  }
  std::unique_ptr<cairo_t, CairoCloser> cr(cairo_create(surface.get()));
  cairo_set_source_rgb(cr.get(), 1, 1, 1);
  cairo_paint(cr.get());
  cairo_surface_flush(surface.get());
  int x0 = 0;
  bool any_track = false;
  for (const ProfileSpectrogramInput& in : inputs) {
    const int columns = columns_of(*in.signal, per_px);
    const int px = x0 + AXIS_W;
    draw_panel(surface.get(), px, LABEL_H, *in.signal, top, per_px);
    draw_panel(surface.get(), px, low_y0, *in.signal, low, per_px);
    if (in.track != nullptr) {
      draw_track(cr.get(), px, LABEL_H, *in.track, top, columns, per_px, 1);
      draw_track(cr.get(), px, low_y0, *in.track, low, columns, per_px, 6);
      any_track = true;
    }
    draw_axis(cr.get(), px, LABEL_H, top, 1000.0);
    draw_axis(cr.get(), px, low_y0, low, 100.0);
    // The input's name, shortened to its column's width.
    cairo_save(cr.get());
    cairo_set_source_rgb(cr.get(), 0, 0, 0);
    cairo_set_font_size(cr.get(), 13.0);
    cairo_move_to(cr.get(), px, 16);
    cairo_show_text(cr.get(), profile_fit_text(cr.get(), in.label, columns + GAP - 2).c_str());
    cairo_restore(cr.get());
    // Seconds along the bottom, and the axis's title where it fits.
    cairo_set_font_size(cr.get(), 10.0);
    const double seconds_y = low_y0 + LOW_H + 14;
    for (int s = 0; s * px_per_s <= columns; s += label_s) {
      char text[16];
      std::snprintf(text, sizeof text, "%d", s);
      cairo_move_to(cr.get(), px + s * px_per_s, seconds_y - 9);
      cairo_line_to(cr.get(), px + s * px_per_s, seconds_y - 14);
      cairo_move_to(cr.get(), px + s * px_per_s - (s == 0 ? 0 : 3), seconds_y);
      cairo_show_text(cr.get(), text);
    }
    cairo_set_line_width(cr.get(), 1.0);
    cairo_stroke(cr.get());
    if (columns >= 60) {
      cairo_set_font_size(cr.get(), 11.0);
      show_text_centred(cr.get(), px + columns / 2.0, height - 6, "time (s)");
    }
    x0 += AXIS_W + columns + GAP;
  }
  draw_key(cr.get(), x0, top, low_y0, any_track);
  cairo_surface_flush(surface.get());
  return surface.release();
}

namespace {

cairo_status_t write_to_file(void* closure, const unsigned char* data, unsigned int length) {
  return std::fwrite(data, 1, length, static_cast<std::FILE*>(closure)) == length ? CAIRO_STATUS_SUCCESS
                                                                                    : CAIRO_STATUS_WRITE_ERROR;
}

bool write_png(std::FILE* file, const void* surface) {
  return profile_png_write_to(file, static_cast<cairo_surface_t*>(const_cast<void*>(surface)));
}

}  // namespace

bool profile_png_write_to(std::FILE* file, cairo_surface_t* surface) {
  return cairo_surface_write_to_png_stream(surface, write_to_file, file) == CAIRO_STATUS_SUCCESS;
}

int profile_write_spectrogram_png(const char* path, const std::vector<ProfileSpectrogramInput>& inputs,
                                  std::string* error) {
  std::unique_ptr<cairo_surface_t, SurfaceCloser> surface(profile_draw_spectrogram(inputs, error));
  if (surface == nullptr) return 0;
  if (!file_replace(path, write_png, surface.get())) {
    if (error != nullptr) *error = std::string(path) + ": cannot write the picture";
    return 0;
  }
  return 1;
}
