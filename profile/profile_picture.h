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

// The picture profile_write_spectrogram_png writes, as a new image surface
// the caller destroys; null (with *error set) when there is nothing to draw.
cairo_surface_t* profile_draw_spectrogram(const std::vector<ProfileSpectrogramInput>& inputs, std::string* error);

