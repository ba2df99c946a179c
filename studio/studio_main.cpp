// SPDX-License-Identifier: MIT
// engine_sound_studio: make a sound profile from a recording of your own
// engine and hear it at once.
//
// How it works
//   The window is the simulator's player (the same controls, texts, tick and
//   audio system) with a profile loaded into it. Everything that touches a
//   widget runs on the GUI thread. Opening files (the file chooser, a drop
//   onto the window, or the command line) and exporting a WAV file start a
//   job: a thread of its own that does the slow part (the import, the preview,
//   the report picture, the rendering and resampling) and reports into the
//   job's record under its lock. The 20 ms tick, which also drives the
//   player as the simulator's does, polls that record: it moves the progress
//   bar, and once the job has finished it joins it and takes the result.
//   The main loop never waits on a job. A loaded profile reaches the audio
//   system between a stop and a start (audio_system_set_banks), so it always
//   plays from a fresh engine; the profile it replaces is released after.
//   The source recording is played through the same output in place of the
//   engine (audio_system_play_clip), so the two can be compared by ear.
//
//   Errors go into the window as one line that names the file and says what
//   is wrong; the profile playing stays as it was. A file is replaced only
//   after the user has said so.
#include <glib/gstdio.h>
#include <gtk/gtk.h>

#include <algorithm>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_backend.h"
#include "i18n.h"
#include "label_text.h"
#include "profile_file.h"
#include "studio_session.h"
#include "studio_texts.h"
#include "vehicle_sound_state.h"
#include "window_tick.h"
#include "window_widgets.h"

namespace {

using window_widgets::pack;
using window_widgets::PlayerPanel;

enum JobKind { JOB_LOAD, JOB_EXPORT };

// What a job reports. Its thread writes it under `lock` only; the GUI
// thread reads it under `lock` and owns it again once `finished` is set and
// the thread joined.
struct StudioJob {
  JobKind kind = JOB_LOAD;
  std::string name;  // the file, for the progress text
  ImportOptions options;  // a load's, set before its thread starts
  std::mutex lock;
  int step = -1;
  bool finished = false;
  int ok = 0;
  std::string error;
  std::unique_ptr<StudioProfile> profile;  // a load's result
  const StudioProfile* source = nullptr;   // an export's profile (null: the built-in banks); the
                                           // window opens nothing while a job runs, so it stays
  GdkPixbuf* report = nullptr;             // its report picture, owned here until taken
  std::string written;                     // an export's file
  std::thread thread;
};

struct StudioApp {
  VehicleSoundState state;
  AudioSystem* audio;
  int language;
  std::unique_ptr<StudioProfile> profile;  // null: the built-in banks
  std::unique_ptr<StudioJob> job;          // null while no job runs
  int shown_step;                          // the step the progress bar shows
  std::string message;                     // the last message, in the language it came in
  unsigned message_id;                     // its text id (STUDIO_TEXT_COUNT: an error line as it is)
  std::string message_arg;
  GtkWidget* window;
  GtkWidget* language_label;
  GtkWidget* language_combo;
  GtkWidget* open_button;
  GtkWidget* cylinders_label;
  GtkWidget* cylinders;
  GtkWidget* save_button;
  GtkWidget* preview_button;
  GtkWidget* profile_label;
  GtkWidget* message_label;
  GtkWidget* progress;
  PlayerPanel player;
  GtkWidget* recording_button;
  GtkWidget* run_speed_label;
  GtkWidget* run_speed;
  GtkWidget* run_length_label;
  GtkWidget* run_length;
  GtkWidget* rate_label;
  GtkWidget* rate_combo;
  GtkWidget* run_button;
  GtkWidget* report_title;
  GtkWidget* messages_title;
  GtkWidget* report_image;
  GtkWidget* messages_view;
};

std::string base_name(const std::string& path) {
  gchar* b = g_path_get_basename(path.c_str());
  std::string s = b;
  g_free(b);
  return s;
}

std::string format(const char* fmt, const std::string& arg) {
  char line[1024];
  std::snprintf(line, sizeof line, fmt, arg.c_str());
  return line;
}

// A message in the window: a text of the table with one file name, or (id
// STUDIO_TEXT_COUNT) an error line as the reader or importer gave it, which
// names the file itself.
void show_message(StudioApp* app, unsigned id, const std::string& arg) {
  app->message_id = id;
  app->message_arg = arg;
  const std::string text = id < STUDIO_TEXT_COUNT ? format(studio_tr(app->language, id), arg) : arg;
  label_set_text_if_changed(app->message_label, text.c_str());
}

void update_sensitivity(StudioApp* app) {
  const bool idle = app->job == nullptr;
  const bool imported = app->profile != nullptr;
  gtk_widget_set_sensitive(app->open_button, idle);
  gtk_widget_set_sensitive(app->cylinders, idle);
  gtk_widget_set_sensitive(app->save_button, idle);
  gtk_widget_set_sensitive(app->preview_button, idle && imported);
  gtk_widget_set_sensitive(app->run_button, idle);
  gtk_widget_set_sensitive(app->recording_button, imported && !app->profile->source.empty());
}

void set_recording_label(StudioApp* app, bool playing) {
  gtk_button_set_label(GTK_BUTTON(app->recording_button),
                       studio_tr(app->language, playing ? STUDIO_TEXT_STOP_RECORDING : STUDIO_TEXT_PLAY_RECORDING));
}

void show_profile_name(StudioApp* app) {
  const std::string name =
      app->profile ? base_name(app->profile->path) : std::string(studio_tr(app->language, STUDIO_TEXT_BUILT_IN));
  label_set_text_if_changed(app->profile_label,
                            format(studio_tr(app->language, STUDIO_TEXT_PROFILE_FORMAT), name).c_str());
}

void apply_language(StudioApp* app) {
  const int lang = app->language;
  gtk_window_set_title(GTK_WINDOW(app->window), studio_tr(lang, STUDIO_TEXT_TITLE));
  gtk_label_set_text(GTK_LABEL(app->language_label), tr(lang, TEXT_LANGUAGE));
  gtk_button_set_label(GTK_BUTTON(app->open_button), studio_tr(lang, STUDIO_TEXT_OPEN));
  gtk_button_set_label(GTK_BUTTON(app->save_button), studio_tr(lang, STUDIO_TEXT_SAVE));
  gtk_button_set_label(GTK_BUTTON(app->preview_button), studio_tr(lang, STUDIO_TEXT_EXPORT_PREVIEW));
  player_panel_set_texts(&app->player, lang, app->state.engine_running);
  set_recording_label(app, audio_system_clip_position(app->audio) >= 0);
  gtk_label_set_text(GTK_LABEL(app->run_speed_label), studio_tr(lang, STUDIO_TEXT_RUN_SPEED));
  gtk_label_set_text(GTK_LABEL(app->run_length_label), studio_tr(lang, STUDIO_TEXT_RUN_LENGTH));
  gtk_label_set_text(GTK_LABEL(app->cylinders_label), studio_tr(lang, STUDIO_TEXT_CYLINDERS));
  gtk_label_set_text(GTK_LABEL(app->rate_label), studio_tr(lang, STUDIO_TEXT_RATE));
  gtk_button_set_label(GTK_BUTTON(app->run_button), studio_tr(lang, STUDIO_TEXT_EXPORT_RUN));
  gtk_label_set_text(GTK_LABEL(app->report_title), studio_tr(lang, STUDIO_TEXT_REPORT));
  gtk_label_set_text(GTK_LABEL(app->messages_title), studio_tr(lang, STUDIO_TEXT_MESSAGES));
  show_profile_name(app);
  show_message(app, app->message_id, app->message_arg);
  // The scales and fields go by the labels above or beside them.
  atk_object_set_name(gtk_widget_get_accessible(app->language_combo), tr(lang, TEXT_LANGUAGE));
  atk_object_set_name(gtk_widget_get_accessible(app->run_speed), studio_tr(lang, STUDIO_TEXT_RUN_SPEED));
  atk_object_set_name(gtk_widget_get_accessible(app->run_length), studio_tr(lang, STUDIO_TEXT_RUN_LENGTH));
  atk_object_set_name(gtk_widget_get_accessible(app->cylinders), studio_tr(lang, STUDIO_TEXT_CYLINDERS));
  atk_object_set_name(gtk_widget_get_accessible(app->rate_combo), studio_tr(lang, STUDIO_TEXT_RATE));
}

// --- jobs -------------------------------------------------------------------

void start_job(StudioApp* app, std::unique_ptr<StudioJob> job, void (*work)(StudioJob*, std::vector<std::string>),
               std::vector<std::string> args) {
  StudioJob* j = job.get();
  app->job = std::move(job);
  app->shown_step = -2;
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(app->progress), 0.0);
  gtk_widget_show(app->progress);
  update_sensitivity(app);
  j->thread = std::thread(work, j, std::move(args));
}

void finish(StudioJob* job, int ok, const std::string& error) {
  std::lock_guard<std::mutex> guard(job->lock);
  job->ok = ok;
  job->error = error;
  job->finished = true;
}

void load_work(StudioJob* job, std::vector<std::string> args) {
  auto profile = std::make_unique<StudioProfile>();
  std::string error;
  // The report picture goes through a temporary file, read back here.
  gchar* png = nullptr;
  const int fd = g_file_open_tmp("engine-sound-report-XXXXXX.png", &png, nullptr);
  if (fd >= 0) g_close(fd, nullptr);
  const std::string report = png != nullptr ? png : "";
  g_free(png);
  const int ok = studio_load(args, job->options, report,
                             [job](StudioStep step) {
                               std::lock_guard<std::mutex> guard(job->lock);
                               job->step = step;
                             },
                             profile.get(), &error);
  GdkPixbuf* picture = ok && !report.empty() ? gdk_pixbuf_new_from_file(report.c_str(), nullptr) : nullptr;
  if (!report.empty()) g_unlink(report.c_str());
  {
    std::lock_guard<std::mutex> guard(job->lock);
    if (ok) job->profile = std::move(profile);
    job->report = picture;
  }
  finish(job, ok, error);
}

// args: path, rate, and for a steady run its speed and seconds.
void export_work(StudioJob* job, std::vector<std::string> args) {
  const std::string& path = args[0];
  const int rate = std::stoi(args[1]);
  std::vector<int16_t> samples;
  if (args.size() == 2) {
    samples = job->source->preview;
  } else {
    const GrainRef* const(*banks)[3] = job->source != nullptr ? job->source->banks->table : nullptr;
    samples = studio_render_steady(banks, std::stof(args[2]), std::stod(args[3]));
  }
  std::string error;
  const int ok = studio_write_wav(path, studio_resample(samples, rate), rate, &error);
  {
    std::lock_guard<std::mutex> guard(job->lock);
    job->written = path;
  }
  finish(job, ok, error);
}

// The profile now playing; the one it replaces is released once the audio
// system no longer reads its banks.
void take_profile(StudioApp* app, std::unique_ptr<StudioProfile> profile, GdkPixbuf* report) {
  audio_system_play_clip(app->audio, nullptr, 0);
  audio_system_stop(app->audio);
  audio_system_set_banks(app->audio, profile->banks->table);
  if (app->audio != nullptr) audio_system_start(app->audio);
  app->profile = std::move(profile);
  // The next recordings opened are taken as the same engine's.
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(app->cylinders), app->profile->options.cylinders);
  gtk_image_set_from_pixbuf(GTK_IMAGE(app->report_image), report);
  std::string lines;
  for (const std::string& line : app->profile->lines) lines += line + "\n";
  gtk_text_buffer_set_text(gtk_text_view_get_buffer(GTK_TEXT_VIEW(app->messages_view)), lines.c_str(), -1);
  show_profile_name(app);
  show_message(app, STUDIO_TEXT_LOADED_FORMAT, base_name(app->profile->path));
}

void poll_job(StudioApp* app) {
  StudioJob* job = app->job.get();
  if (job == nullptr) return;
  int step;
  bool finished;
  {
    std::lock_guard<std::mutex> guard(job->lock);
    step = job->step;
    finished = job->finished;
  }
  if (step != app->shown_step && !finished) {
    app->shown_step = step;
    const unsigned id = job->kind == JOB_EXPORT ? STUDIO_TEXT_RUN_WRITING : STUDIO_TEXT_STEP_READ + std::max(step, 0);
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(app->progress),
                                  job->kind == JOB_EXPORT ? 0.5 : std::max(step, 0) / double(STUDIO_STEPS));
    show_message(app, id, base_name(job->name));
  }
  if (!finished) return;
  job->thread.join();
  std::unique_ptr<StudioJob> done = std::move(app->job);
  gtk_widget_hide(app->progress);
  if (!done->ok) {
    show_message(app, STUDIO_TEXT_COUNT, done->error);
  } else if (done->kind == JOB_LOAD) {
    take_profile(app, std::move(done->profile), done->report);
  } else {
    show_message(app, STUDIO_TEXT_WRITTEN_FORMAT, done->written);
  }
  if (done->report != nullptr) g_object_unref(done->report);
  update_sensitivity(app);
}

void open_files(StudioApp* app, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  if (app->job != nullptr) {
    show_message(app, STUDIO_TEXT_BUSY, "");
    return;
  }
  auto job = std::make_unique<StudioJob>();
  job->kind = JOB_LOAD;
  job->name = paths[0];
  job->options.cylinders = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(app->cylinders));
  start_job(app, std::move(job), load_work, paths);
}

// --- dialogs ----------------------------------------------------------------
//
// Dialogs are shown modal and answer through their "response" signal, so
// the main loop (the player's tick, a job's progress, the accessibility bus)
// goes on as usual while one is open.

// What to do with an output file once the user has named it and, for a file
// that is there already, agreed to replace it. Owned by the dialog open now.
struct OutputRequest {
  StudioApp* app;
  std::string extension;
  std::string path;
  std::function<void(StudioApp*, const std::string&)> act;
};

void hand_request(GtkWidget* dialog, OutputRequest* request) {
  g_object_set_data_full(G_OBJECT(dialog), "request", request,
                         [](gpointer r) { delete static_cast<OutputRequest*>(r); });
}

OutputRequest* take_request(GtkWidget* dialog) {
  return static_cast<OutputRequest*>(g_object_steal_data(G_OBJECT(dialog), "request"));
}

void carry_out(std::unique_ptr<OutputRequest> request) {
  if (request->app->job != nullptr) {
    show_message(request->app, STUDIO_TEXT_BUSY, "");
    return;
  }
  request->act(request->app, request->path);
}

void on_replace_response(GtkDialog* dialog, gint response, gpointer) {
  std::unique_ptr<OutputRequest> request(take_request(GTK_WIDGET(dialog)));
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (response == GTK_RESPONSE_OK) carry_out(std::move(request));
}

void on_output_response(GtkDialog* dialog, gint response, gpointer) {
  std::unique_ptr<OutputRequest> request(take_request(GTK_WIDGET(dialog)));
  gchar* name = response == GTK_RESPONSE_ACCEPT ? gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog)) : nullptr;
  const std::string chosen = name != nullptr ? name : "";
  g_free(name);
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (chosen.empty()) return;
  StudioApp* app = request->app;
  std::string error;
  if (!studio_output_path(chosen, request->extension, &request->path, &error)) {
    show_message(app, STUDIO_TEXT_COUNT, error);
    return;
  }
  if (!g_file_test(request->path.c_str(), G_FILE_TEST_EXISTS)) {
    carry_out(std::move(request));
    return;
  }
  GtkWidget* ask = gtk_message_dialog_new(GTK_WINDOW(app->window), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
                                          GTK_BUTTONS_NONE, "%s",
                                          format(studio_tr(app->language, STUDIO_TEXT_REPLACE_FORMAT),
                                                 base_name(request->path)).c_str());
  gtk_dialog_add_buttons(GTK_DIALOG(ask), studio_tr(app->language, STUDIO_TEXT_CANCEL), GTK_RESPONSE_CANCEL, "OK",
                         GTK_RESPONSE_OK, nullptr);
  hand_request(ask, request.release());
  g_signal_connect(ask, "response", G_CALLBACK(on_replace_response), nullptr);
  gtk_widget_show(ask);
}

// Asks for a file to write, then acts on it: not when the user gives none,
// declines to replace one, or gives a name whose extension is another (said
// in the window).
void ask_output(StudioApp* app, unsigned title_id, const std::string& suggested, const char* extension,
                std::function<void(StudioApp*, const std::string&)> act) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(studio_tr(app->language, title_id), GTK_WINDOW(app->window),
                                                  GTK_FILE_CHOOSER_ACTION_SAVE,
                                                  studio_tr(app->language, STUDIO_TEXT_CANCEL), GTK_RESPONSE_CANCEL,
                                                  "OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(dialog), suggested.c_str());
  hand_request(dialog, new OutputRequest{app, extension, "", std::move(act)});
  g_signal_connect(dialog, "response", G_CALLBACK(on_output_response), nullptr);
  gtk_widget_show(dialog);
}

std::string stem(const StudioApp* app) {
  if (app->profile == nullptr) return "halvik_9273";
  std::string name = base_name(app->profile->path);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

int chosen_rate(const StudioApp* app) {
  const int i = gtk_combo_box_get_active(GTK_COMBO_BOX(app->rate_combo));
  return STUDIO_RATES[i < 0 ? 0 : i];
}

void start_export(StudioApp* app, std::vector<std::string> args) {
  auto job = std::make_unique<StudioJob>();
  job->kind = JOB_EXPORT;
  job->name = args[0];
  job->source = app->profile.get();
  start_job(app, std::move(job), export_work, std::move(args));
}

// --- handlers ---------------------------------------------------------------

void on_open_response(GtkDialog* dialog, gint response, gpointer data) {
  std::vector<std::string> paths;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
    for (GSList* n = names; n != nullptr; n = n->next) paths.push_back(static_cast<const char*>(n->data));
    g_slist_free_full(names, g_free);
  }
  gtk_widget_destroy(GTK_WIDGET(dialog));
  open_files(static_cast<StudioApp*>(data), paths);
}

void on_open_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  GtkWidget* dialog = gtk_file_chooser_dialog_new(studio_tr(app->language, STUDIO_TEXT_OPEN), GTK_WINDOW(app->window),
                                                  GTK_FILE_CHOOSER_ACTION_OPEN,
                                                  studio_tr(app->language, STUDIO_TEXT_CANCEL), GTK_RESPONSE_CANCEL,
                                                  "OK", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  // Several recordings chosen together make one profile.
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), TRUE);
  // Sound and video files (phones record into both) and profiles first;
  // everything else a choice away, since the importer decides what it reads.
  GtkFileFilter* usable = gtk_file_filter_new();
  gtk_file_filter_set_name(usable, studio_tr(app->language, STUDIO_TEXT_FILES));
  gtk_file_filter_add_mime_type(usable, "audio/*");
  gtk_file_filter_add_mime_type(usable, "video/*");
  gtk_file_filter_add_pattern(usable, "*.esprofile");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), usable);
  GtkFileFilter* all = gtk_file_filter_new();
  gtk_file_filter_set_name(all, studio_tr(app->language, STUDIO_TEXT_ALL_FILES));
  gtk_file_filter_add_pattern(all, "*");
  gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), all);
  g_signal_connect(dialog, "response", G_CALLBACK(on_open_response), app);
  gtk_widget_show(dialog);
}

// The profile file is small: written at once, on this thread.
void on_save_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  if (app->job != nullptr) return;
  ask_output(app, STUDIO_TEXT_SAVE, stem(app) + PROFILE_FILE_EXTENSION, PROFILE_FILE_EXTENSION,
             [](StudioApp* a, const std::string& path) {
               std::string error;
               if (studio_save_profile(path, a->profile.get(), &error)) {
                 show_message(a, STUDIO_TEXT_WRITTEN_FORMAT, path);
               } else {
                 show_message(a, STUDIO_TEXT_COUNT, error);
               }
             });
}

void on_preview_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  if (app->profile == nullptr || app->job != nullptr) return;
  const std::string rate = std::to_string(chosen_rate(app));
  ask_output(app, STUDIO_TEXT_EXPORT_PREVIEW, stem(app) + "_preview.wav", ".wav",
             [rate](StudioApp* a, const std::string& path) { start_export(a, {path, rate}); });
}

void on_run_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  if (app->job != nullptr) return;
  const int rpm = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(app->run_speed));
  const int seconds = gtk_spin_button_get_value_as_int(GTK_SPIN_BUTTON(app->run_length));
  const std::vector<std::string> args = {std::to_string(chosen_rate(app)), std::to_string(rpm),
                                         std::to_string(seconds)};
  ask_output(app, STUDIO_TEXT_EXPORT_RUN, stem(app) + "_" + std::to_string(rpm) + "rpm.wav", ".wav",
             [args](StudioApp* a, const std::string& path) {
               std::vector<std::string> all = {path};
               all.insert(all.end(), args.begin(), args.end());
               start_export(a, all);
             });
}

void on_recording_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  if (app->profile == nullptr) return;
  const bool playing = audio_system_clip_position(app->audio) >= 0;
  if (playing) {
    audio_system_play_clip(app->audio, nullptr, 0);
  } else {
    audio_system_play_clip(app->audio, app->profile->source.data(), app->profile->source.size());
  }
  set_recording_label(app, !playing);
}

void on_language_changed(GtkComboBox* combo, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  app->language = gtk_combo_box_get_active(combo) == 1 ? LANGUAGE_ENGLISH : LANGUAGE_CZECH;
  apply_language(app);
}

void on_engine_button_clicked(GtkButton*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  player_panel_toggle_engine(&app->player, app->language, &app->state);
}

void on_drag_data_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint time, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(selection);
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* path = g_filename_from_uri(*u, nullptr, nullptr);
    if (path != nullptr) paths.push_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  open_files(app, paths);
}

void on_window_destroy(GtkWidget*, gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  g_source_remove_by_user_data(app);
  // A job under way is waited for: it writes into records of this program.
  if (app->job != nullptr) app->job->thread.join();
  audio_system_destroy(app->audio);
  app->audio = nullptr;
  gtk_main_quit();
}

gboolean tick_cb(gpointer data) {
  StudioApp* app = static_cast<StudioApp*>(data);
  SoundPacket packet;
  WorkerCommand command;
  player_panel_tick(&app->player, app->language, &app->state, app->audio, &packet, &command);

  // The recording ends by itself; its button follows.
  if (app->profile != nullptr && audio_system_clip_position(app->audio) < 0) {
    const char* play = studio_tr(app->language, STUDIO_TEXT_PLAY_RECORDING);
    if (std::strcmp(gtk_button_get_label(GTK_BUTTON(app->recording_button)), play) != 0) {
      gtk_button_set_label(GTK_BUTTON(app->recording_button), play);
    }
  }
  poll_job(app);
  return TRUE;
}

GtkWidget* labelled(GtkWidget** label_out, GtkWidget* field) {
  GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  *label_out = gtk_label_new("");
  gtk_label_set_xalign(GTK_LABEL(*label_out), 0.0f);
  gtk_label_set_mnemonic_widget(GTK_LABEL(*label_out), field);
  pack(box, *label_out);
  pack(box, field);
  return box;
}

void connect(gpointer widget, const char* signal, GCallback handler, StudioApp* app) {
  g_signal_connect_data(widget, signal, handler, app, nullptr, static_cast<GConnectFlags>(0));
}

void build_window(StudioApp* app) {
  app->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(app->window), 820, 740);
  gtk_container_set_border_width(GTK_CONTAINER(app->window), 14);
  connect(app->window, "destroy", G_CALLBACK(on_window_destroy), app);
  // Files dropped onto the window are opened as if chosen.
  gtk_drag_dest_set(app->window, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_add_uri_targets(app->window);
  connect(app->window, "drag-data-received", G_CALLBACK(on_drag_data_received), app);

  GtkWidget* main_box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
  gtk_container_add(GTK_CONTAINER(app->window), main_box);

  GtkWidget* top_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  app->language_label = gtk_label_new("");
  app->language_combo = gtk_combo_box_text_new();
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app->language_combo), "Cestina");
  gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app->language_combo), "English");
  gtk_combo_box_set_active(GTK_COMBO_BOX(app->language_combo), 0);
  gtk_label_set_mnemonic_widget(GTK_LABEL(app->language_label), app->language_combo);
  connect(app->language_combo, "changed", G_CALLBACK(on_language_changed), app);
  app->open_button = gtk_button_new();
  app->save_button = gtk_button_new();
  app->preview_button = gtk_button_new();
  connect(app->open_button, "clicked", G_CALLBACK(on_open_clicked), app);
  connect(app->save_button, "clicked", G_CALLBACK(on_save_clicked), app);
  connect(app->preview_button, "clicked", G_CALLBACK(on_preview_clicked), app);
  pack(top_row, app->language_label);
  pack(top_row, app->language_combo);
  pack(top_row, app->open_button);
  // The engine's cylinders, for the recordings opened next: the firing rate
  // the importer tracks is that many firings per two turns.
  app->cylinders = gtk_spin_button_new_with_range(1.0, 16.0, 1.0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(app->cylinders), ImportOptions{}.cylinders);
  app->cylinders_label = gtk_label_new("");
  gtk_label_set_mnemonic_widget(GTK_LABEL(app->cylinders_label), app->cylinders);
  pack(top_row, app->cylinders_label);
  pack(top_row, app->cylinders);
  pack(top_row, app->save_button);
  pack(top_row, app->preview_button);
  pack(main_box, top_row);

  app->profile_label = gtk_label_new("");
  app->message_label = gtk_label_new("");
  for (GtkWidget* l : {app->profile_label, app->message_label}) {
    gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
    gtk_label_set_line_wrap(GTK_LABEL(l), TRUE);
    gtk_label_set_selectable(GTK_LABEL(l), TRUE);
    pack(main_box, l);
  }
  app->progress = gtk_progress_bar_new();
  pack(main_box, app->progress);

  PlayerPanel* player = &app->player;
  player_panel_build(player);
  connect(player->engine_button, "clicked", G_CALLBACK(on_engine_button_clicked), app);
  pack(main_box, player->speed_block);
  pack(main_box, player->volume_block);

  // The sound switch and the engine button share a row with the recording's
  // button.
  GtkWidget* play_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  app->recording_button = gtk_button_new();
  connect(app->recording_button, "clicked", G_CALLBACK(on_recording_clicked), app);
  pack(play_row, player->sound_check);
  pack(play_row, player->engine_button);
  pack(play_row, app->recording_button);
  pack(main_box, play_row);

  pack(main_box, player->layers_label);
  pack(main_box, player->layer_row);
  pack(main_box, player->status_label);

  GtkWidget* export_row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 14);
  app->run_speed = gtk_spin_button_new_with_range(480.0, 2200.0, 10.0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(app->run_speed), 1200.0);
  app->run_length = gtk_spin_button_new_with_range(1.0, 600.0, 1.0);
  gtk_spin_button_set_value(GTK_SPIN_BUTTON(app->run_length), 10.0);
  app->rate_combo = gtk_combo_box_text_new();
  for (int rate : STUDIO_RATES) {
    gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(app->rate_combo), (std::to_string(rate) + " Hz").c_str());
  }
  gtk_combo_box_set_active(GTK_COMBO_BOX(app->rate_combo), 0);
  app->run_button = gtk_button_new();
  gtk_widget_set_valign(app->run_button, GTK_ALIGN_END);
  connect(app->run_button, "clicked", G_CALLBACK(on_run_clicked), app);
  pack(export_row, labelled(&app->run_speed_label, app->run_speed));
  pack(export_row, labelled(&app->run_length_label, app->run_length));
  pack(export_row, labelled(&app->rate_label, app->rate_combo));
  pack(export_row, app->run_button);
  pack(main_box, export_row);

  // The importer's messages over the report picture, the border between
  // them movable. (A notebook's tabs made GTK's accessibility bridge ask for
  // tab labels of pages it did not know.)
  GtkWidget* paned = gtk_paned_new(GTK_ORIENTATION_VERTICAL);
  app->messages_view = gtk_text_view_new();
  gtk_text_view_set_editable(GTK_TEXT_VIEW(app->messages_view), FALSE);
  gtk_text_view_set_monospace(GTK_TEXT_VIEW(app->messages_view), TRUE);
  gtk_text_view_set_wrap_mode(GTK_TEXT_VIEW(app->messages_view), GTK_WRAP_WORD_CHAR);
  app->messages_title = gtk_label_new("");
  app->report_image = gtk_image_new();
  gtk_widget_set_halign(app->report_image, GTK_ALIGN_START);
  gtk_widget_set_valign(app->report_image, GTK_ALIGN_START);
  app->report_title = gtk_label_new("");
  GtkWidget* panes[2][2] = {{app->messages_title, app->messages_view},
                            {app->report_title, app->report_image}};
  for (int i = 0; i < 2; ++i) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* scrolled = gtk_scrolled_window_new(nullptr, nullptr);
    gtk_label_set_xalign(GTK_LABEL(panes[i][0]), 0.0f);
    gtk_container_add(GTK_CONTAINER(scrolled), panes[i][1]);
    pack(box, panes[i][0]);
    gtk_box_pack_start(GTK_BOX(box), scrolled, TRUE, TRUE, 0);
    if (i == 0) {
      gtk_widget_set_size_request(scrolled, -1, 90);
      gtk_paned_pack1(GTK_PANED(paned), box, FALSE, FALSE);
    } else {
      gtk_paned_pack2(GTK_PANED(paned), box, TRUE, FALSE);
    }
  }
  gtk_box_pack_start(GTK_BOX(main_box), paned, TRUE, TRUE, 0);
}

int usage() {
  std::printf(
      "usage: engine_sound_studio [FILE...]\n"
      "Opens recordings of an engine (WAV, FLAC, Ogg, MP3, M4A/AAC, MP4, 3GP, WebM) or a saved\n"
      "profile (.esprofile), imports them into grain banks and plays them live.\n"
      "  --help      this text\n"
      "  --version   the program's version\n"
      "example: engine_sound_studio truck.wav\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The application id is the program name: WM_CLASS and the Wayland app id
  // come from it, and they tie the window to its launcher and icon.
  g_set_prgname(ES_STUDIO_APP_ID);
  // GTK's own options (--display and the like) are taken out first, without
  // a display, so that --help, --version and a bad option work anywhere.
  if (!gtk_parse_args(&argc, &argv)) {
    std::fprintf(stderr, "engine_sound_studio: bad toolkit option (see engine_sound_studio --help)\n");
    return 2;
  }
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") return usage();
    if (a == "--version") {
      std::printf("engine_sound_studio %s\n", ES_VERSION);
      return 0;
    }
    if (a == "--") {
      for (++i; i < argc; ++i) files.push_back(argv[i]);
      break;
    }
    if (a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "engine_sound_studio: unknown option %s (see engine_sound_studio --help)\n", a.c_str());
      return 2;
    }
    files.push_back(a);
  }

  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "engine_sound_studio: no display to open the window on (DISPLAY or WAYLAND_DISPLAY)\n");
    return 1;
  }
  StudioApp app = {};
  vehicle_sound_state_init(&app.state);
  app.audio = audio_system_create();
  if (app.audio != nullptr) audio_system_start(app.audio);  // without a device the window runs silent
  app.language = LANGUAGE_CZECH;
  app.message_id = STUDIO_TEXT_HINT;
  build_window(&app);
  apply_language(&app);
  update_sensitivity(&app);
  g_timeout_add(20, tick_cb, &app);
  gtk_widget_show_all(app.window);
  gtk_widget_hide(app.progress);
  open_files(&app, files);
  gtk_main();
  return 0;
}
