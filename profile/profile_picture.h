// SPDX-License-Identifier: MIT
// The spectrogram picture as a cairo surface, for a program of the profile
// library that draws more around it (the import's report). Private to
// profile/; programs use profile_write_spectrogram_png.
#pragma once

#include <cairo.h>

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

// The picture profile_write_spectrogram_png writes, as a new image surface
// the caller destroys; null (with *error set) when there is nothing to draw.
cairo_surface_t* profile_draw_spectrogram(const std::vector<ProfileSpectrogramInput>& inputs, std::string* error);
