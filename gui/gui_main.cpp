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

#include <initializer_list>

#include "audio_backend.h"
#include "i18n.h"
#include "label_text.h"
#include "vehicle_sound_state.h"
#include "window_tick.h"
#include "window_widgets.h"

namespace {

using window_widgets::pack;
using window_widgets::PlayerPanel;

struct SimulatorApp {
  VehicleSoundState state;
  AudioSystem* audio;
  int language;
  GtkWidget* window;
  GtkWidget* language_label;
  GtkWidget* language_combo;
  PlayerPanel player;
  GtkWidget* packet_label;
};

void apply_language(SimulatorApp* app) {
  const int lang = app->language;
  gtk_window_set_title(GTK_WINDOW(app->window), tr(lang, TEXT_TITLE));
  gtk_label_set_text(GTK_LABEL(app->language_label), tr(lang, TEXT_LANGUAGE));
  player_panel_set_texts(&app->player, lang, app->state.engine_running);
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
  player_panel_toggle_engine(&app->player, app->language, &app->state);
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
  SoundPacket packet;
  WorkerCommand command;
  player_panel_tick(&app->player, app->language, &app->state, app->audio, &packet, &command);

  char line[160];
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

  player_panel_build(&app.player);
  g_signal_connect_data(app.player.engine_button, "clicked", G_CALLBACK(on_engine_button_clicked), &app, nullptr,
                        static_cast<GConnectFlags>(0));
  for (GtkWidget* w : {app.player.speed_block, app.player.volume_block, app.player.sound_check,
                       app.player.engine_button, app.player.layers_label, app.player.layer_row,
                       app.player.status_label}) {
    pack(main_box, w);
  }
  app.packet_label = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(app.packet_label), 0.0f);
  pack(main_box, app.packet_label);

  apply_language(&app);
  g_timeout_add(20, tick_cb, &app);
  gtk_widget_show_all(app.window);
  gtk_main();
  // The destroy handler has already released the audio system; the widgets
  // went with the window.
  return 0;
}
