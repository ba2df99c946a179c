// SPDX-License-Identifier: MIT
// label_text: a label's text set only when it changes.
//
// gtk_label_set_text lays the label out again and queues a resize of the
// window even when the new text equals the old: the simulator spent most of
// its 5.5 % of a core while playing on status lines that a 20 ms tick set to
// the same text 50 times a second. Comparing first costs a strcmp.
//
// GUI thread only, like every toolkit call. `label` is a GtkLabel.
#pragma once

#include <gtk/gtk.h>

#include <cstring>

inline void label_set_text_if_changed(GtkWidget* label, const char* text) {
  if (std::strcmp(gtk_label_get_text(GTK_LABEL(label)), text) != 0) {
    gtk_label_set_text(GTK_LABEL(label), text);
  }
}
