// SPDX-License-Identifier: MIT
// window_widgets: what both windows build and read alike. A box packed top
// to bottom, a labelled scale from 0 to a maximum in steps of 1 (its box
// carries the scale as its "scale" data), the six controls the 20 ms tick
// reads, as window_tick_step takes them, and the player panel made of them:
// the speed and volume scales, the sound switch, the engine button, the
// three layers and the status line, built, named and ticked alike. Each
// window packs the panel's pieces in its own layout and connects the engine
// button to a handler that calls player_panel_toggle_engine.
//
// GUI thread only, like every toolkit call.
#pragma once

#include <gtk/gtk.h>

#include <initializer_list>

#include "audio_backend.h"
#include "i18n.h"
#include "label_text.h"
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

// The player's widgets. speed_block and volume_block hold each scale under
// its label; layer_row holds the three layer switches side by side.
struct PlayerPanel {
  GtkWidget* speed_block;
  GtkWidget* speed_label;
  GtkWidget* speed_scale;
  GtkWidget* volume_block;
  GtkWidget* volume_label;
  GtkWidget* volume_scale;
  GtkWidget* sound_check;
  GtkWidget* engine_button;
  GtkWidget* layers_label;
  GtkWidget* layer_row;
  GtkWidget* layer_k_check;
  GtkWidget* layer_body_check;
  GtkWidget* layer_bark_check;
  GtkWidget* status_label;
};

// Makes the panel's widgets as a fresh window shows them: speed 0, volume
// 100 %, the sound and every layer on. Texts come from player_panel_set_texts.
inline void player_panel_build(PlayerPanel* p) {
  p->speed_block = make_scale(&p->speed_label, 100.0);
  p->volume_block = make_scale(&p->volume_label, 300.0);
  p->speed_scale = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(p->speed_block), "scale"));
  p->volume_scale = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(p->volume_block), "scale"));
  gtk_range_set_value(GTK_RANGE(p->speed_scale), 0.0);
  gtk_range_set_value(GTK_RANGE(p->volume_scale), 100.0);
  p->sound_check = gtk_check_button_new();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(p->sound_check), TRUE);
  p->engine_button = gtk_button_new();
  p->layers_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(p->layers_label), 0.0f);
  p->layer_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  p->layer_k_check = gtk_check_button_new_with_label("K");
  p->layer_body_check = gtk_check_button_new_with_label("BODY");
  p->layer_bark_check = gtk_check_button_new_with_label("BARK");
  for (GtkWidget* c : {p->layer_k_check, p->layer_body_check, p->layer_bark_check}) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(c), TRUE);
    pack(p->layer_row, c);
  }
  p->status_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(p->status_label), 0.0f);
}

// The panel's texts in `language`, the engine button's after whether the
// engine runs. A scale has no text of its own; a screen reader names it after
// the label above it, which it otherwise cannot tie to the slider.
inline void player_panel_set_texts(const PlayerPanel* p, int language, int engine_running) {
  gtk_label_set_text(GTK_LABEL(p->speed_label), tr(language, TEXT_ENGINE_SPEED));
  gtk_label_set_text(GTK_LABEL(p->volume_label), tr(language, TEXT_VOLUME));
  gtk_button_set_label(GTK_BUTTON(p->sound_check), tr(language, TEXT_SOUND));
  gtk_button_set_label(GTK_BUTTON(p->engine_button), tr(language, engine_running ? TEXT_STOP_ENGINE : TEXT_START_ENGINE));
  gtk_label_set_text(GTK_LABEL(p->layers_label), tr(language, TEXT_SOUND_LAYERS));
  atk_object_set_name(gtk_widget_get_accessible(p->speed_scale), tr(language, TEXT_ENGINE_SPEED));
  atk_object_set_name(gtk_widget_get_accessible(p->volume_scale), tr(language, TEXT_VOLUME));
}

// The engine button pressed: the engine starts or stops. The audio system
// learns of it from the next tick's copy of the state.
inline void player_panel_toggle_engine(const PlayerPanel* p, int language, VehicleSoundState* state) {
  state->engine_running = state->engine_running == 0 ? 1 : 0;
  gtk_button_set_label(GTK_BUTTON(p->engine_button), tr(language, state->engine_running ? TEXT_STOP_ENGINE : TEXT_START_ENGINE));
}

// One 20 ms tick: the controls read, the state advanced and handed to the
// audio system (null does nothing), and the status line rewritten where its
// text changed. `packet` and
// `command` receive what the tick built from the state.
inline void player_panel_tick(const PlayerPanel* p, int language, VehicleSoundState* state, AudioSystem* audio,
                              SoundPacket* packet, WorkerCommand* command) {
  const ControlValues controls = read_controls(p->speed_scale, p->volume_scale, p->sound_check, p->layer_k_check,
                                               p->layer_body_check, p->layer_bark_check);
  window_tick_step(state, &controls, packet, command);
  audio_system_set_state(audio, state);
  char line[160];
  window_tick_format_status(line, sizeof line, language, state);
  label_set_text_if_changed(p->status_label, line);
}

}  // namespace window_widgets
