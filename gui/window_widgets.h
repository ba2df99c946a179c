// SPDX-License-Identifier: MIT
// window_widgets: what both windows build and read alike. A box packed top
// to bottom, a labelled scale from 0 to a maximum in steps of 1 (its box
// carries the scale as its "scale" data), and the six controls the 20 ms
// tick reads, as window_tick_step takes them.
//
// GUI thread only, like every toolkit call.
#pragma once

#include <gtk/gtk.h>

#include "window_tick.h"

namespace window_widgets {

inline void pack(GtkWidget* box, GtkWidget* child) { gtk_box_pack_start(GTK_BOX(box), child, FALSE, FALSE, 0); }

inline GtkWidget* make_scale(GtkWidget** label_out, double max) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* label = gtk_label_new("");
  GtkWidget* scale = gtk_scale_new_with_range(GTK_ORIENTATION_HORIZONTAL, 0.0, max, 1.0);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_widget_set_hexpand(scale, TRUE);
  gtk_scale_set_draw_value(GTK_SCALE(scale), TRUE);
  pack(box, label);
  pack(box, scale);
  g_object_set_data(G_OBJECT(box), "scale", scale);
  *label_out = label;
  return box;
}

// The scales' values and the check buttons as 0 or 1.
inline ControlValues read_controls(GtkWidget* speed_scale, GtkWidget* volume_scale, GtkWidget* sound_check,
                                   GtkWidget* layer_k_check, GtkWidget* layer_body_check, GtkWidget* layer_bark_check) {
  auto active = [](GtkWidget* check) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(check)) ? 1 : 0; };
  ControlValues controls;
  controls.speed_value = gtk_range_get_value(GTK_RANGE(speed_scale));
  controls.volume_value = gtk_range_get_value(GTK_RANGE(volume_scale));
  controls.sound_active = active(sound_check);
  controls.layer_k_active = active(layer_k_check);
  controls.layer_body_active = active(layer_body_check);
  controls.layer_bark_active = active(layer_bark_check);
  return controls;
}

}  // namespace window_widgets
