// SPDX-License-Identifier: MIT
// engine_sound_gui: the simulator window.
//
// How it works
//   Everything here runs on the GUI thread. main creates and starts the audio
//   system before the window exists, so the device plays (silence, engine
//   off) from the first moment. The scales and check buttons have no handlers:
//   a 20 ms timer polls them, advances the window's VehicleSoundState, hands a
//   whole copy of it to the audio system and rewrites the two status lines
//   (a line whose text has not changed is left alone: setting it would lay
//   the window out again for nothing).
//   Only three signals are handled: the language selector's "changed", the
//   engine button's "clicked" (the one control the tick does not read) and
//   the window's "destroy", which releases the audio system and ends the loop.
//   The audio thread never sees this file's record or any widget; it sees only
//   the copies that audio_system_set_state makes under its lock.
#include <gtk/gtk.h>

#include "audio_backend.h"
#include "i18n.h"
#include "label_text.h"
#include "vehicle_sound_state.h"
#include "window_tick.h"
#include "window_widgets.h"

namespace {

using window_widgets::make_scale;
using window_widgets::pack;
using window_widgets::read_controls;

struct SimulatorApp {
  VehicleSoundState state;
  AudioSystem* audio;
  int language;
  GtkWidget* window;
  GtkWidget* language_label;
  GtkWidget* language_combo;
  GtkWidget* speed_label;
  GtkWidget* speed_scale;
  GtkWidget* volume_label;
  GtkWidget* volume_scale;
  GtkWidget* sound_check;
  GtkWidget* engine_button;
  GtkWidget* layers_label;
  GtkWidget* layer_k_check;
  GtkWidget* layer_body_check;
  GtkWidget* layer_bark_check;
  GtkWidget* status_label;
  GtkWidget* packet_label;
};

void apply_language(SimulatorApp* app) {
  const int lang = app->language;
  gtk_window_set_title(GTK_WINDOW(app->window), tr(lang, TEXT_TITLE));
  gtk_label_set_text(GTK_LABEL(app->language_label), tr(lang, TEXT_LANGUAGE));
  gtk_label_set_text(GTK_LABEL(app->speed_label), tr(lang, TEXT_ENGINE_SPEED));
  gtk_label_set_text(GTK_LABEL(app->volume_label), tr(lang, TEXT_VOLUME));
  gtk_button_set_label(GTK_BUTTON(app->sound_check), tr(lang, TEXT_SOUND));
  gtk_button_set_label(GTK_BUTTON(app->engine_button),
                       tr(lang, app->state.engine_running ? TEXT_STOP_ENGINE : TEXT_START_ENGINE));
  gtk_label_set_text(GTK_LABEL(app->layers_label), tr(lang, TEXT_SOUND_LAYERS));
  // A scale has no text of its own; a screen reader names it after the label
  // above it, which it otherwise cannot tie to the slider.
  atk_object_set_name(gtk_widget_get_accessible(app->speed_scale), tr(lang, TEXT_ENGINE_SPEED));
  atk_object_set_name(gtk_widget_get_accessible(app->volume_scale), tr(lang, TEXT_VOLUME));
  // The selector would otherwise go by the entry it shows ("Cestina"); its
  // name is its label's, the label it is tied to as mnemonic widget.
  atk_object_set_name(gtk_widget_get_accessible(app->language_combo),
                      gtk_label_get_text(GTK_LABEL(app->language_label)));
}

void on_language_changed(GtkComboBox* combo, gpointer data) {
  SimulatorApp* app = static_cast<SimulatorApp*>(data);
  // No active entry (-1) counts as Czech, like every index but 1.
  app->language = gtk_combo_box_get_active(combo) == 1 ? LANGUAGE_ENGLISH : LANGUAGE_CZECH;
  apply_language(app);
}

void on_engine_button_clicked(GtkButton*, gpointer data) {
  SimulatorApp* app = static_cast<SimulatorApp*>(data);
  app->state.engine_running = app->state.engine_running == 0 ? 1 : 0;
  // The audio system learns of the change from the next tick's copy.
  gtk_button_set_label(GTK_BUTTON(app->engine_button),
                       tr(app->language, TEXT_START_ENGINE + static_cast<unsigned>(app->state.engine_running)));
}

void on_window_destroy(GtkWidget*, gpointer data) {
  SimulatorApp* app = static_cast<SimulatorApp*>(data);
  audio_system_destroy(app->audio);
  app->audio = nullptr;
  // A tick may already be due; without its source it cannot run against the
  // widgets of the window being destroyed. The timer is the only source whose
  // data is the record, so it is found by that.
  g_source_remove_by_user_data(app);
  gtk_main_quit();
}

gboolean tick_cb(gpointer data) {
  SimulatorApp* app = static_cast<SimulatorApp*>(data);
  const ControlValues controls =
      read_controls(app->speed_scale, app->volume_scale, app->sound_check, app->layer_k_check, app->layer_body_check,
                    app->layer_bark_check);

  SoundPacket packet;
  WorkerCommand command;
  window_tick_step(&app->state, &controls, &packet, &command);
  audio_system_set_state(app->audio, &app->state);

  char line[160];
  window_tick_format_status(line, sizeof line, app->language, &app->state);
  label_set_text_if_changed(app->status_label, line);
  window_tick_format_packet(line, sizeof line, app->language, &packet, &command);
  label_set_text_if_changed(app->packet_label, line);
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  SimulatorApp app = {};
  // The program name is the application id, set before the toolkit starts:
  // the window's WM_CLASS and Wayland app id come from it, and they are what
  // ties the window to its launcher and icon.
  g_set_prgname(ES_APP_ID);
  gtk_init(&argc, &argv);
  vehicle_sound_state_init(&app.state);
  app.audio = audio_system_create();
  if (app.audio != nullptr) audio_system_start(app.audio);  // without a device the window runs silent
  app.language = LANGUAGE_CZECH;

  app.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(app.window), 520, 420);
  gtk_container_set_border_width(GTK_CONTAINER(app.window), 14);
  g_signal_connect_data(app.window, "destroy", G_CALLBACK(on_window_destroy), &app, nullptr,
                        static_cast<GConnectFlags>(0));

  GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
  gtk_container_add(GTK_CONTAINER(app.window), main_box);

  GtkWidget* language_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  app.language_label = gtk_label_new("");
  app.language_combo = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app.language_combo), "Cestina");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app.language_combo), "English");
  gtk_combo_box_set_active(GTK_COMBO_BOX(app.language_combo), 0);
  // Ties the label to the selector: a screen reader finds it as the
  // selector's label (labelled-by), and apply_language names the selector
  // after it.
  gtk_label_set_mnemonic_widget(GTK_LABEL(app.language_label), app.language_combo);
  pack(language_row, app.language_label);
  pack(language_row, app.language_combo);
  // Connected after the entry is set, so building the row runs no handler.
  g_signal_connect_data(app.language_combo, "changed", G_CALLBACK(on_language_changed), &app, nullptr,
                        static_cast<GConnectFlags>(0));
  pack(main_box, language_row);

  GtkWidget* speed_block = make_scale(&app.speed_label, 100.0);
  GtkWidget* volume_block = make_scale(&app.volume_label, 300.0);
  app.speed_scale = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(speed_block), "scale"));
  app.volume_scale = static_cast<GtkWidget*>(g_object_get_data(G_OBJECT(volume_block), "scale"));
  gtk_range_set_value(GTK_RANGE(app.speed_scale), 0.0);
  gtk_range_set_value(GTK_RANGE(app.volume_scale), 100.0);
  pack(main_box, speed_block);
  pack(main_box, volume_block);

  app.sound_check = gtk_check_button_new();
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app.sound_check), TRUE);
  pack(main_box, app.sound_check);

  app.engine_button = gtk_button_new();
  g_signal_connect_data(app.engine_button, "clicked", G_CALLBACK(on_engine_button_clicked), &app, nullptr,
                        static_cast<GConnectFlags>(0));
  pack(main_box, app.engine_button);

  app.layers_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(app.layers_label), 0.0f);
  pack(main_box, app.layers_label);

  GtkWidget* layer_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  app.layer_k_check = gtk_check_button_new_with_label("K");
  app.layer_body_check = gtk_check_button_new_with_label("BODY");
  app.layer_bark_check = gtk_check_button_new_with_label("BARK");
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app.layer_k_check), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app.layer_body_check), TRUE);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(app.layer_bark_check), TRUE);
  pack(layer_row, app.layer_k_check);
  pack(layer_row, app.layer_body_check);
  pack(layer_row, app.layer_bark_check);
  pack(main_box, layer_row);

  app.status_label = gtk_label_new("");
  app.packet_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(app.status_label), 0.0f);
  gtk_label_set_xalign(GTK_LABEL(app.packet_label), 0.0f);
  pack(main_box, app.status_label);
  pack(main_box, app.packet_label);

  apply_language(&app);
  g_timeout_add(20, tick_cb, &app);
  gtk_widget_show_all(app.window);
  gtk_main();
  // The destroy handler has already released the audio system; the widgets
  // went with the window.
  return 0;
}
