// SPDX-License-Identifier: MIT
// The spectrogram picture as a cairo surface, for a program of the profile
// library that draws more around it (the import's report) or writes it
// with its other outputs. Private to profile/.
#pragma once

#include <cairo.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "profile_analysis.h"

struct SurfaceCloser {
  void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoCloser {
  void operator()(cairo_t* c) const { cairo_destroy(c); }
};

// The picture's PNG bytes into an open file; whether every write succeeded.
bool profile_png_write_to(std::FILE* file, cairo_surface_t* surface);

// `text` as it fits in `width` pixels in cr's current font: whole where it
// fits, else its beginning and its end either side of an ellipsis, cut
// between characters, the beginning one character longer where they differ
// (a recording's name tells itself apart at both ends: its number, its take);
// empty where not even the ellipsis fits.
std::string profile_fit_text(cairo_t* cr, const std::string& text, double width);

// The picture profile_write_spectrogram_png writes, as a new image surface
// the caller destroys; null (with *error set) when there is nothing to draw.
cairo_surface_t* profile_draw_spectrogram(const std::vector<ProfileSpectrogramInput>& inputs, std::string* error);

