// SPDX-License-Identifier: MIT
/* A minimal ATK for the Windows build of GTK 3, compiled against Debian's ATK
 * headers (libatk1.0-dev).
 *
 * ATK's own sources are not on the package mirror, and on Windows GTK 3 has
 * no accessibility bridge: nothing reads what its accessible objects say. GTK
 * still derives its accessible classes from ATK's types, creates some of them
 * (for instance when a window gains focus), and emits ATK's signals and
 * property notifications on them. This library gives it exactly that: every
 * ATK type GTK uses, with the class and interface structures of the headers,
 * the properties and signals GTK notifies and emits, the state and relation
 * sets, and the thin functions that forward to an object's own
 * implementation. It is not a full ATK: there is no registry of toolkits, no
 * key event snooping and no events for an assistive technology.
 *
 * The enum types (atk-enum-types.h) are generated from the same headers by
 * glib-mkenums when the library is built. */
#include <atk/atk.h>
#include <locale.h>
#include <string.h>

/* --- the interfaces --------------------------------------------------------- */

#define ES_INTERFACE(TypeName, type_name, init)                                            \
  GType type_name##_get_type(void)                                                         \
  {                                                                                        \
    static gsize id = 0;                                                                   \
    if (g_once_init_enter(&id)) {                                                          \
      GTypeInfo info = {sizeof(TypeName##Iface), NULL, NULL, (GClassInitFunc)(init), NULL, \
                        NULL, 0, 0, NULL, NULL};                                           \
      GType t = g_type_register_static(G_TYPE_INTERFACE, #TypeName, &info, 0);             \
      g_once_init_leave(&id, t);                                                           \
    }                                                                                      \
    return id;                                                                             \
  }

/* A signal of an interface, with no class handler. */
static void iface_signal(GType type, const char *name, GSignalFlags flags, guint n, ...)
{
  // Room for four parameter types, so n must not exceed 4; the widest signal registered in this
  // file is "text-insert" and its twin "text-remove", with three.
  GType params[4];
  va_list args;
  va_start(args, n);
  // The variable arguments are read back as GType, which is pointer-sized. The G_TYPE_* macros
  // already have that type, but a bare integer literal in a new call would be read at the wrong
  // width on 64-bit Windows.
  for (guint i = 0; i < n && i < 4; i++) params[i] = va_arg(args, GType);
  va_end(args);
  // The NULLs stand for no class closure, no accumulator and its data, and GLib's own marshaller.
  // An interface has no class structure slot to run, so handlers are reached purely by being
  // connected.
  g_signal_newv(name, type, G_SIGNAL_RUN_LAST | flags, NULL, NULL, NULL, NULL, G_TYPE_NONE, n,
                params);
}

// Passed to ES_INTERFACE as the interface's class_init, which GLib runs once when the interface's
// default vtable is set up, not once per implementing class. That is what makes it the right place
// to register signals: a second registration under the same name would be refused. By then the
// type's id is stored, so ATK_TYPE_COMPONENT inside it simply returns that id.
static void component_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  iface_signal(ATK_TYPE_COMPONENT, "bounds-changed", 0, 1, ATK_TYPE_RECTANGLE);
}

static void document_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  iface_signal(ATK_TYPE_DOCUMENT, "load-complete", 0, 0);
  iface_signal(ATK_TYPE_DOCUMENT, "reload", 0, 0);
  iface_signal(ATK_TYPE_DOCUMENT, "load-stopped", 0, 0);
  iface_signal(ATK_TYPE_DOCUMENT, "page-changed", 0, 1, G_TYPE_INT);
}

static void hypertext_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  iface_signal(ATK_TYPE_HYPERTEXT, "link-selected", 0, 1, G_TYPE_INT);
}

static void selection_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  iface_signal(ATK_TYPE_SELECTION, "selection-changed", 0, 0);
}

static void table_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  // These four share one signature, two ints, so they are registered in a loop; the three signals
  // below it carry no arguments.
  static const char *const two_ints[] = {"row-inserted", "column-inserted", "row-deleted",
                                         "column-deleted"};
  for (unsigned i = 0; i < G_N_ELEMENTS(two_ints); i++)
    iface_signal(ATK_TYPE_TABLE, two_ints[i], 0, 2, G_TYPE_INT, G_TYPE_INT);
  iface_signal(ATK_TYPE_TABLE, "row-reordered", 0, 0);
  iface_signal(ATK_TYPE_TABLE, "column-reordered", 0, 0);
  iface_signal(ATK_TYPE_TABLE, "model-changed", 0, 0);
}

static void text_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  // G_SIGNAL_DETAILED allows connections and emissions of the form "text-changed::detail". Without
  // the flag GLib rejects a signal name that carries a detail. The caret and selection signals
  // below are registered without it and so accept no detail.
  iface_signal(ATK_TYPE_TEXT, "text-changed", G_SIGNAL_DETAILED, 2, G_TYPE_INT, G_TYPE_INT);
  iface_signal(ATK_TYPE_TEXT, "text-insert", G_SIGNAL_DETAILED, 3, G_TYPE_INT, G_TYPE_INT,
               G_TYPE_STRING);
  iface_signal(ATK_TYPE_TEXT, "text-remove", G_SIGNAL_DETAILED, 3, G_TYPE_INT, G_TYPE_INT,
               G_TYPE_STRING);
  iface_signal(ATK_TYPE_TEXT, "text-caret-moved", 0, 1, G_TYPE_INT);
  iface_signal(ATK_TYPE_TEXT, "text-selection-changed", 0, 0);
  iface_signal(ATK_TYPE_TEXT, "text-attributes-changed", 0, 0);
}

static void value_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  // The double and the string are the same pair that atk_value_get_value_and_text reads.
  iface_signal(ATK_TYPE_VALUE, "value-changed", 0, 2, G_TYPE_DOUBLE, G_TYPE_STRING);
}

static void window_init(gpointer iface, gpointer data)
{
  (void)iface; (void)data;
  // None of the window signals takes an argument; a new one needs no more than its name in this
  // list.
  static const char *const names[] = {"activate", "create", "deactivate", "destroy", "maximize",
                                      "minimize", "move", "resize", "restore"};
  for (unsigned i = 0; i < G_N_ELEMENTS(names); i++)
    iface_signal(ATK_TYPE_WINDOW, names[i], 0, 0);
}

// Each use defines a public *_get_type function. An id of 0 means not yet registered, and
// g_once_init_enter lets one thread register while others wait. NULL in the last place marks an
// interface without signals of its own. The type name is taken from the first argument and must
// match the Iface structure in the headers, whose size is registered with it.
ES_INTERFACE(AtkAction, atk_action, NULL)
ES_INTERFACE(AtkComponent, atk_component, component_init)
ES_INTERFACE(AtkDocument, atk_document, document_init)
ES_INTERFACE(AtkEditableText, atk_editable_text, NULL)
ES_INTERFACE(AtkHyperlinkImpl, atk_hyperlink_impl, NULL)
ES_INTERFACE(AtkHypertext, atk_hypertext, hypertext_init)
ES_INTERFACE(AtkImage, atk_image, NULL)
ES_INTERFACE(AtkImplementor, atk_implementor, NULL)
ES_INTERFACE(AtkSelection, atk_selection, selection_init)
ES_INTERFACE(AtkStreamableContent, atk_streamable_content, NULL)
ES_INTERFACE(AtkTable, atk_table, table_init)
ES_INTERFACE(AtkTableCell, atk_table_cell, NULL)
ES_INTERFACE(AtkText, atk_text, text_init)
ES_INTERFACE(AtkValue, atk_value, value_init)
ES_INTERFACE(AtkWindow, atk_window, window_init)

/* Calls an interface's function when the object implements it, else gives
 * the fallback. */
#define FORWARD(IFACE_MACRO, obj, member, fallback, ...)            \
  do {                                                              \
    __typeof__(IFACE_MACRO(obj)) iface_ = IFACE_MACRO(obj);         \
    if (iface_ != NULL && iface_->member != NULL)                   \
      return iface_->member(__VA_ARGS__);                           \
    return fallback;                                                \
  } while (0)
#define FORWARD_VOID(IFACE_MACRO, obj, member, ...)                 \
  do {                                                              \
    __typeof__(IFACE_MACRO(obj)) iface_ = IFACE_MACRO(obj);         \
    if (iface_ != NULL && iface_->member != NULL)                   \
      iface_->member(__VA_ARGS__);                                  \
  } while (0)

gboolean atk_action_do_action(AtkAction *obj, gint i)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, do_action, FALSE, obj, i); }
// The fallback of 0 keeps a caller that loops over i below the count from asking about actions an
// object does not have.
gint atk_action_get_n_actions(AtkAction *obj)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, get_n_actions, 0, obj); }
const gchar *atk_action_get_description(AtkAction *obj, gint i)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, get_description, NULL, obj, i); }
const gchar *atk_action_get_name(AtkAction *obj, gint i)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, get_name, NULL, obj, i); }
const gchar *atk_action_get_localized_name(AtkAction *obj, gint i)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, get_localized_name, NULL, obj, i); }
const gchar *atk_action_get_keybinding(AtkAction *obj, gint i)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, get_keybinding, NULL, obj, i); }
gboolean atk_action_set_description(AtkAction *obj, gint i, const gchar *desc)
{ FORWARD(ATK_ACTION_GET_IFACE, obj, set_description, FALSE, obj, i, desc); }

// Lets callers leave out results they don't want: a NULL pointer is swapped for a local, so an
// implementation can write through all four without checks. If the interface has no get_extents,
// the caller's variables keep whatever they held, so a caller that depends on them should set them
// first. obj must implement AtkComponent, as the interface pointer is used unchecked.
void atk_component_get_extents(AtkComponent *obj, gint *x, gint *y, gint *width, gint *height,
                               AtkCoordType coord_type)
{
  gint dummy;
  AtkComponentIface *iface = ATK_COMPONENT_GET_IFACE(obj);
  if (iface->get_extents != NULL) {
    iface->get_extents(obj, x ? x : &dummy, y ? y : &dummy, width ? width : &dummy,
                       height ? height : &dummy, coord_type);
  }
}
// The position and the size below are both cut out of get_extents, so an implementation that
// supplies that one function serves all three calls.
void atk_component_get_position(AtkComponent *obj, gint *x, gint *y, AtkCoordType coord_type)
{
  atk_component_get_extents(obj, x, y, NULL, NULL, coord_type);
}
// The coordinate type matters to the x and y that are dropped here; one still has to be passed.
void atk_component_get_size(AtkComponent *obj, gint *width, gint *height)
{
  atk_component_get_extents(obj, NULL, NULL, width, height, ATK_XY_WINDOW);
}
gboolean atk_component_contains(AtkComponent *obj, gint x, gint y, AtkCoordType coord_type)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, contains, FALSE, obj, x, y, coord_type); }
AtkObject *atk_component_ref_accessible_at_point(AtkComponent *obj, gint x, gint y,
                                                 AtkCoordType coord_type)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, ref_accessible_at_point, NULL, obj, x, y, coord_type); }
gboolean atk_component_grab_focus(AtkComponent *obj)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, grab_focus, FALSE, obj); }
// An object without its own get_layer counts as an ordinary widget. This differs from
// atk_object_get_layer, which starts from the object's layer field, ATK_LAYER_INVALID at creation.
AtkLayer atk_component_get_layer(AtkComponent *obj)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, get_layer, ATK_LAYER_WIDGET, obj); }
// The fallback here is -1, while atk_object_get_mdi_zorder gives 0 when its class has no such
// function.
gint atk_component_get_mdi_zorder(AtkComponent *obj)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, get_mdi_zorder, -1, obj); }
// 1.0 is fully opaque, the sensible answer for a component that says nothing about transparency.
gdouble atk_component_get_alpha(AtkComponent *obj)
{ FORWARD(ATK_COMPONENT_GET_IFACE, obj, get_alpha, 1.0, obj); }

// Width and height start at -1, so a caller can tell "no size known" from an empty image of 0 by
// 0. The implementation writes into locals, which lets either result pointer be NULL.
void atk_image_get_image_size(AtkImage *obj, gint *width, gint *height)
{
  gint w = -1, h = -1;
  AtkImageIface *iface = ATK_IMAGE_GET_IFACE(obj);
  if (iface->get_image_size != NULL) iface->get_image_size(obj, &w, &h);
  if (width) *width = w;
  if (height) *height = h;
}
const gchar *atk_image_get_image_description(AtkImage *obj)
{ FORWARD(ATK_IMAGE_GET_IFACE, obj, get_image_description, NULL, obj); }
gboolean atk_image_set_image_description(AtkImage *obj, const gchar *description)
{ FORWARD(ATK_IMAGE_GET_IFACE, obj, set_image_description, FALSE, obj, description); }
// As with the size, -1 in both coordinates is what comes back when the interface has no
// get_image_position.
void atk_image_get_image_position(AtkImage *obj, gint *x, gint *y, AtkCoordType coord_type)
{
  gint px = -1, py = -1;
  AtkImageIface *iface = ATK_IMAGE_GET_IFACE(obj);
  if (iface->get_image_position != NULL) iface->get_image_position(obj, &px, &py, coord_type);
  if (x) *x = px;
  if (y) *y = py;
}

// The implementation's result is handed on as it is: no reference is added or dropped here, so the
// one it took belongs to the caller.
AtkObject *atk_selection_ref_selection(AtkSelection *obj, gint i)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, ref_selection, NULL, obj, i); }
gboolean atk_selection_is_child_selected(AtkSelection *obj, gint i)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, is_child_selected, FALSE, obj, i); }
gboolean atk_selection_clear_selection(AtkSelection *obj)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, clear_selection, FALSE, obj); }
gboolean atk_selection_add_selection(AtkSelection *obj, gint i)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, add_selection, FALSE, obj, i); }
gboolean atk_selection_remove_selection(AtkSelection *obj, gint i)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, remove_selection, FALSE, obj, i); }
// A count of 0 is also what an object without this function reports, which matches
// atk_selection_ref_selection giving NULL for it.
gint atk_selection_get_selection_count(AtkSelection *obj)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, get_selection_count, 0, obj); }
gboolean atk_selection_select_all_selection(AtkSelection *obj)
{ FORWARD(ATK_SELECTION_GET_IFACE, obj, select_all_selection, FALSE, obj); }

gint atk_table_get_n_rows(AtkTable *obj)
{ FORWARD(ATK_TABLE_GET_IFACE, obj, get_n_rows, 0, obj); }
gint atk_table_get_n_columns(AtkTable *obj)
{ FORWARD(ATK_TABLE_GET_IFACE, obj, get_n_columns, 0, obj); }
AtkObject *atk_table_ref_at(AtkTable *obj, gint row, gint column)
{ FORWARD(ATK_TABLE_GET_IFACE, obj, ref_at, NULL, obj, row, column); }

// The string goes to the caller unchanged and NULL means the interface has no get_text, which is
// distinct from an empty string.
gchar *atk_text_get_text(AtkText *obj, gint start, gint end)
{ FORWARD(ATK_TEXT_GET_IFACE, obj, get_text, NULL, obj, start, end); }
gunichar atk_text_get_character_at_offset(AtkText *obj, gint offset)
{ FORWARD(ATK_TEXT_GET_IFACE, obj, get_character_at_offset, 0, obj, offset); }
// -1 means that no caret offset is available; 0 would be a real position, before the first
// character.
gint atk_text_get_caret_offset(AtkText *obj)
{ FORWARD(ATK_TEXT_GET_IFACE, obj, get_caret_offset, -1, obj); }
// -1 sets an object without this function apart from one whose text is empty, which reports 0.
gint atk_text_get_character_count(AtkText *obj)
{ FORWARD(ATK_TEXT_GET_IFACE, obj, get_character_count, -1, obj); }
// This and the two functions after it share one pattern: the implementation fills local offsets,
// which are then copied to whichever result pointers the caller gave. Without an implementation
// the caller gets NULL text and offsets of -1, so the results are set in either case.
gchar *atk_text_get_text_after_offset(AtkText *obj, gint offset, AtkTextBoundary boundary,
                                      gint *start, gint *end)
{
  gint s = -1, e = -1;
  gchar *text = NULL;
  AtkTextIface *iface = ATK_TEXT_GET_IFACE(obj);
  if (iface->get_text_after_offset != NULL)
    text = iface->get_text_after_offset(obj, offset, boundary, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return text;
}
gchar *atk_text_get_text_before_offset(AtkText *obj, gint offset, AtkTextBoundary boundary,
                                       gint *start, gint *end)
{
  gint s = -1, e = -1;
  gchar *text = NULL;
  AtkTextIface *iface = ATK_TEXT_GET_IFACE(obj);
  if (iface->get_text_before_offset != NULL)
    text = iface->get_text_before_offset(obj, offset, boundary, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return text;
}
gchar *atk_text_get_text_at_offset(AtkText *obj, gint offset, AtkTextBoundary boundary,
                                   gint *start, gint *end)
{
  gint s = -1, e = -1;
  gchar *text = NULL;
  AtkTextIface *iface = ATK_TEXT_GET_IFACE(obj);
  if (iface->get_text_at_offset != NULL)
    text = iface->get_text_at_offset(obj, offset, boundary, &s, &e);
  if (start) *start = s;
  if (end) *end = e;
  return text;
}
// Takes an array of pointers ended by NULL. A range's content goes first, then the range, then the
// array itself, since each is reached through the next. An array that lacks the NULL end would be
// read past its last entry.
void atk_text_free_ranges(AtkTextRange **ranges)
{
  if (ranges == NULL) return;
  for (AtkTextRange **r = ranges; *r != NULL; r++) {
    g_free((*r)->content);
    g_free(*r);
  }
  g_free(ranges);
}
// The list must own its attributes and their strings, all allocated with GLib's allocator. The
// loop frees what the nodes point to and leaves the nodes alone, so l->next stays readable;
// g_slist_free then releases the nodes together. A NULL set is an empty list and passes through
// harmlessly.
void atk_attribute_set_free(AtkAttributeSet *set)
{
  for (GSList *l = set; l != NULL; l = l->next) {
    AtkAttribute *a = l->data;
    g_free(a->name);
    g_free(a->value);
    g_free(a);
  }
  g_slist_free(set);
}

// With no implementation the GValue is left as the caller passed it, so a caller must not assume
// that it has been initialised.
void atk_value_get_current_value(AtkValue *obj, GValue *value)
{ FORWARD_VOID(ATK_VALUE_GET_IFACE, obj, get_current_value, obj, value); }
void atk_value_get_maximum_value(AtkValue *obj, GValue *value)
{ FORWARD_VOID(ATK_VALUE_GET_IFACE, obj, get_maximum_value, obj, value); }
void atk_value_get_minimum_value(AtkValue *obj, GValue *value)
{ FORWARD_VOID(ATK_VALUE_GET_IFACE, obj, get_minimum_value, obj, value); }
gboolean atk_value_set_current_value(AtkValue *obj, const GValue *value)
{ FORWARD(ATK_VALUE_GET_IFACE, obj, set_current_value, FALSE, obj, value); }
// The text is allocated by the implementation and becomes the caller's. If the caller passes NULL
// for it, nobody else could free the string, so it is freed here; g_free accepts the NULL left
// when there is no text. The value is 0.0 when the interface has no such function.
void atk_value_get_value_and_text(AtkValue *obj, gdouble *value, gchar **text)
{
  gdouble v = 0.0;
  gchar *t = NULL;
  AtkValueIface *iface = ATK_VALUE_GET_IFACE(obj);
  if (iface->get_value_and_text != NULL) iface->get_value_and_text(obj, &v, &t);
  if (value) *value = v;
  if (text) *text = t; else g_free(t);
}
void atk_value_set_value(AtkValue *obj, const gdouble value)
{ FORWARD_VOID(ATK_VALUE_GET_IFACE, obj, set_value, obj, value); }

// The reference taken by the implementation passes to the caller; NULL when there is none.
AtkObject *atk_implementor_ref_accessible(AtkImplementor *implementor)
{ FORWARD(ATK_IMPLEMENTOR_GET_IFACE, implementor, ref_accessible, NULL, implementor); }

/* --- boxed records ---------------------------------------------------------- */

/* Opaque in the header; the same fields as ATK's own. */
struct _AtkRange {
  // The limits are stored as given, with no check that lower is below upper.
  gdouble lower;
  gdouble upper;
  // Owned by the range: copied in atk_range_new and freed in atk_range_free. It may be NULL.
  gchar *description;
};

// The rectangle is four plain integers with nothing behind them, so a flat copy is complete and
// g_free is enough to release it. GLib calls this when a rectangle is copied into a GValue, as for
// the argument of "bounds-changed".
static gpointer rectangle_copy(gpointer r) { return g_memdup2(r, sizeof(AtkRectangle)); }
G_DEFINE_BOXED_TYPE(AtkRectangle, atk_rectangle, rectangle_copy, g_free)

AtkRange *atk_range_new(gdouble lower, gdouble upper, const gchar *description)
{
  // The description is duplicated, so the caller keeps its own string; g_strdup turns NULL into
  // NULL.
  AtkRange *r = g_new0(AtkRange, 1);
  r->lower = lower;
  r->upper = upper;
  r->description = g_strdup(description);
  return r;
}
// Goes through atk_range_new to get a separate description. Sharing the pointer would make two
// ranges free the same string. src must not be NULL.
AtkRange *atk_range_copy(AtkRange *src) { return atk_range_new(src->lower, src->upper, src->description); }
void atk_range_free(AtkRange *range)
{
  if (range == NULL) return;
  g_free(range->description);
  g_free(range);
}
gdouble atk_range_get_lower_limit(AtkRange *range) { return range->lower; }
gdouble atk_range_get_upper_limit(AtkRange *range) { return range->upper; }
// The string is still the range's; it is valid until the range is freed.
const gchar *atk_range_get_description(AtkRange *range) { return range->description; }
G_DEFINE_BOXED_TYPE(AtkRange, atk_range, atk_range_copy, atk_range_free)

/* --- names of enum values --------------------------------------------------- */

static const gchar *enum_nick(GType type, gint value)
{
  // An enum's values are reachable through its class, which has to be referenced while looking.
  // The nick itself lies in the static table that glib-mkenums generates, so it stays valid after
  // the class is released. A number that is not in the enum gives NULL.
  GEnumClass *klass = g_type_class_ref(type);
  GEnumValue *v = g_enum_get_value(klass, value);
  g_type_class_unref(klass);
  return v != NULL ? v->value_nick : NULL;
}

// The way back from enum_nick. The value to return for an unknown or NULL nick is chosen by the
// caller, because the enums served here have different "invalid" members.
static gint enum_by_nick(GType type, const gchar *nick, gint missing)
{
  GEnumClass *klass = g_type_class_ref(type);
  GEnumValue *v = nick != NULL ? g_enum_get_value_by_nick(klass, nick) : NULL;
  g_type_class_unref(klass);
  return v != NULL ? v->value : missing;
}

// States, relations and text attributes use the enum nick unchanged in both directions, so a name
// obtained here leads back to the same value. Unknown names give the enum's invalid or null
// member.
const gchar *atk_state_type_get_name(AtkStateType type) { return enum_nick(ATK_TYPE_STATE_TYPE, type); }
AtkStateType atk_state_type_for_name(const gchar *name)
{ return enum_by_nick(ATK_TYPE_STATE_TYPE, name, ATK_STATE_INVALID); }
const gchar *atk_relation_type_get_name(AtkRelationType type)
{ return enum_nick(ATK_TYPE_RELATION_TYPE, type); }
AtkRelationType atk_relation_type_for_name(const gchar *name)
{ return enum_by_nick(ATK_TYPE_RELATION_TYPE, name, ATK_RELATION_NULL); }
const gchar *atk_text_attribute_get_name(AtkTextAttribute attr)
{ return enum_nick(ATK_TYPE_TEXT_ATTRIBUTE, attr); }
AtkTextAttribute atk_text_attribute_for_name(const gchar *name)
{ return enum_by_nick(ATK_TYPE_TEXT_ATTRIBUTE, name, ATK_TEXT_ATTR_INVALID); }

/* A role's name is its enum nick with spaces for dashes ("push button"). */
const gchar *atk_role_get_name(AtkRole role)
{
  // Converted names are kept for the life of the process, because callers get a const pointer and
  // don't free it. Asking twice for one role gives the same pointer. The table has no lock, so
  // calls must not run at the same time on several threads.
  static GHashTable *names;
  const gchar *nick = enum_nick(ATK_TYPE_ROLE, role);
  if (nick == NULL) return NULL;
  if (names == NULL) names = g_hash_table_new(g_str_hash, g_str_equal);
  gchar *name = g_hash_table_lookup(names, nick);
  if (name == NULL) {
    // g_strdelimit changes its argument in place, hence the copy: the nick belongs to the enum's
    // static table. For example the nick "push-button" is stored under that key with the value
    // "push button".
    name = g_strdelimit(g_strdup(nick), "-", ' ');
    // The nick serves as the key without being copied, which is possible because it outlives the
    // table.
    g_hash_table_insert(names, (gpointer)nick, name);
  }
  return name;
}
// No translation is done; the localized name is the plain one.
const gchar *atk_role_get_localized_name(AtkRole role) { return atk_role_get_name(role); }
AtkRole atk_role_for_name(const gchar *name)
{
  // Reverses the change made by atk_role_get_name on a private copy: "push button" becomes
  // "push-button" and is then looked up as a nick. A name already written with dashes is found
  // too.
  gchar *nick = g_strdelimit(g_strdup(name), " ", '-');
  AtkRole role = enum_by_nick(ATK_TYPE_ROLE, nick, ATK_ROLE_INVALID);
  g_free(nick);
  return role;
}

/* The values an enumerated text attribute can take, in the order of their
 * numbers. */
const gchar *atk_text_attribute_get_value(AtkTextAttribute attr, gint index)
{
  // Each list ends with NULL, which the search at the bottom depends on. A value's place in its
  // list is its number, so inserting in the middle would renumber those after it.
  static const char *const booleans[] = {"false", "true", NULL};
  static const char *const underline[] = {"none", "single", "double", "low", "error", NULL};
  static const char *const direction[] = {"none", "ltr", "rtl", NULL};
  static const char *const justification[] = {"left", "right", "center", "fill", NULL};
  static const char *const stretch[] = {"ultra_condensed", "extra_condensed", "condensed",
                                        "semi_condensed", "normal", "semi_expanded", "expanded",
                                        "extra_expanded", "ultra_expanded", NULL};
  static const char *const variant[] = {"normal", "small_caps", NULL};
  static const char *const style[] = {"normal", "oblique", "italic", NULL};
  static const char *const wrap[] = {"none", "char", "word", "word_char", NULL};
  static const char *const position[] = {"baseline", "super", "sub", NULL};
  const char *const *values = NULL;
  switch (attr) {
    case ATK_TEXT_ATTR_INVISIBLE: case ATK_TEXT_ATTR_EDITABLE: case ATK_TEXT_ATTR_BG_FULL_HEIGHT:
    case ATK_TEXT_ATTR_STRIKETHROUGH: case ATK_TEXT_ATTR_BG_STIPPLE: case ATK_TEXT_ATTR_FG_STIPPLE:
      values = booleans; break;
    case ATK_TEXT_ATTR_UNDERLINE: values = underline; break;
    case ATK_TEXT_ATTR_DIRECTION: values = direction; break;
    case ATK_TEXT_ATTR_JUSTIFICATION: values = justification; break;
    case ATK_TEXT_ATTR_STRETCH: values = stretch; break;
    case ATK_TEXT_ATTR_VARIANT: values = variant; break;
    case ATK_TEXT_ATTR_STYLE: values = style; break;
    case ATK_TEXT_ATTR_WRAP_MODE: values = wrap; break;
    case ATK_TEXT_ATTR_TEXT_POSITION: values = position; break;
    // Attributes outside the lists above have no fixed set of names, so there is nothing to look
    // up.
    default: return NULL;
  }
  // Walks up to the index rather than reading it directly, so an index that is negative or past
  // the end yields NULL without touching memory outside the list. For underline, index 2 gives
  // "double" and index 5 meets the NULL end.
  for (gint i = 0; values[i] != NULL; i++)
    if (i == index) return values[i];
  return NULL;
}

/* --- AtkStateSet ------------------------------------------------------------ */

/* The set's states are bits of a mask in the instance's private data (the
 * header's instance structure has no room for it). */
typedef struct {
  // Bit n stands for the state numbered n, which limits states to the numbers 0 to 63; shifting by
  // more would be undefined.
  guint64 states;
} AtkStateSetPrivate;

G_DEFINE_TYPE_WITH_PRIVATE(AtkStateSet, atk_state_set, G_TYPE_OBJECT)
static void atk_state_set_class_init(AtkStateSetClass *klass) { (void)klass; }
// Nothing to do: GObject hands out zeroed private data, and a mask of 0 is the empty set.
static void atk_state_set_init(AtkStateSet *set) { (void)set; }

// Returns the address of the mask so that the functions below can both read and change it in
// place. The pointer is good for as long as the set lives.
static guint64 *state_bits(AtkStateSet *set)
{
  AtkStateSetPrivate *priv = atk_state_set_get_instance_private(set);
  return &priv->states;
}

AtkStateSet *atk_state_set_new(void) { return g_object_new(ATK_TYPE_STATE_SET, NULL); }
gboolean atk_state_set_is_empty(AtkStateSet *set) { return *state_bits(set) == 0; }
// Returns TRUE if the state was new to the set. The test has to come before the bit is set: for
// state 3 the bit is 8, so a mask of 2 gives TRUE and becomes 10, and a second call finds 10 & 8
// set and gives FALSE.
gboolean atk_state_set_add_state(AtkStateSet *set, AtkStateType type)
{
  guint64 bit = G_GUINT64_CONSTANT(1) << type;
  gboolean added = (*state_bits(set) & bit) == 0;
  *state_bits(set) |= bit;
  return added;
}
// States already present, or repeated in the array, change nothing; n of zero or less adds none.
void atk_state_set_add_states(AtkStateSet *set, AtkStateType *types, gint n)
{
  for (gint i = 0; i < n; i++) atk_state_set_add_state(set, types[i]);
}
void atk_state_set_clear_states(AtkStateSet *set) { *state_bits(set) = 0; }
gboolean atk_state_set_contains_state(AtkStateSet *set, AtkStateType type)
{
  return (*state_bits(set) & (G_GUINT64_CONSTANT(1) << type)) != 0;
}
// Stops at the first state that is missing. With n of 0 there is nothing to miss, so the answer is
// TRUE.
gboolean atk_state_set_contains_states(AtkStateSet *set, AtkStateType *types, gint n)
{
  for (gint i = 0; i < n; i++)
    if (!atk_state_set_contains_state(set, types[i])) return FALSE;
  return TRUE;
}
// Returns whether the state was there, which must be read before the bit is cleared.
gboolean atk_state_set_remove_state(AtkStateSet *set, AtkStateType type)
{
  gboolean had = atk_state_set_contains_state(set, type);
  *state_bits(set) &= ~(G_GUINT64_CONSTANT(1) << type);
  return had;
}
// Builds the result of the three set operations below. An empty result is NULL rather than an
// empty set, so callers must check before using it. Otherwise they get a new set and own its
// reference.
static AtkStateSet *state_set_of(guint64 bits)
{
  if (bits == 0) return NULL;
  AtkStateSet *set = atk_state_set_new();
  *state_bits(set) = bits;
  return set;
}
// The operands are left unchanged. With states 1 and 3 in a (mask 10) and 3 and 4 in b (mask 24),
// "and" gives 8, which is state 3; "or" gives 26, states 1, 3 and 4; "xor" gives 18, states 1 and
// 4.
AtkStateSet *atk_state_set_and_sets(AtkStateSet *a, AtkStateSet *b)
{ return state_set_of(*state_bits(a) & *state_bits(b)); }
AtkStateSet *atk_state_set_or_sets(AtkStateSet *a, AtkStateSet *b)
{ return state_set_of(*state_bits(a) | *state_bits(b)); }
AtkStateSet *atk_state_set_xor_sets(AtkStateSet *a, AtkStateSet *b)
{ return state_set_of(*state_bits(a) ^ *state_bits(b)); }

/* --- AtkRelation and AtkRelationSet ---------------------------------------- */

G_DEFINE_TYPE(AtkRelation, atk_relation, G_TYPE_OBJECT)

static void relation_target_gone(gpointer data, GObject *where)
{
  // Weak-reference callback, run while a target is being disposed. It takes the dying object out
  // of the list so that no stale pointer stays behind. There is no weak_unref here, because
  // GObject has already let go of this weak reference when it calls back. The object may serve as
  // an address to compare and no more.
  AtkRelation *relation = data;
  g_ptr_array_remove(relation->target, where);
}

static void atk_relation_finalize(GObject *object)
{
  AtkRelation *relation = ATK_RELATION(object);
  // Targets can outlive the relation. Their weak references are withdrawn first, or a target
  // disposed later would call relation_target_gone with a relation that has been freed.
  for (guint i = 0; i < relation->target->len; i++)
    g_object_weak_unref(g_ptr_array_index(relation->target, i), relation_target_gone, relation);
  // TRUE frees the pointer storage as well; the targets are not unreferenced, as the relation
  // holds no strong reference to them.
  g_ptr_array_free(relation->target, TRUE);
  G_OBJECT_CLASS(atk_relation_parent_class)->finalize(object);
}
static void atk_relation_class_init(AtkRelationClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = atk_relation_finalize;
}
// The array is made without a free function because the targets are held weakly. Holding them
// strongly could tie objects that name each other in relations into a cycle that is never
// released.
static void atk_relation_init(AtkRelation *relation) { relation->target = g_ptr_array_new(); }

// A target is listed at most once. That keeps one weak reference per entry, which the single
// weak_unref in atk_relation_remove_target and in finalize relies on.
void atk_relation_add_target(AtkRelation *relation, AtkObject *target)
{
  for (guint i = 0; i < relation->target->len; i++)
    if (g_ptr_array_index(relation->target, i) == target) return;
  g_ptr_array_add(relation->target, target);
  g_object_weak_ref(G_OBJECT(target), relation_target_gone, relation);
}
gboolean atk_relation_remove_target(AtkRelation *relation, AtkObject *target)
{
  // The removal doubles as the membership test: if the target was not listed, there is no weak
  // reference to withdraw either, and g_object_weak_unref would complain about one it cannot find.
  if (!g_ptr_array_remove(relation->target, target)) return FALSE;
  g_object_weak_unref(G_OBJECT(target), relation_target_gone, relation);
  return TRUE;
}
// The caller owns the returned relation. Repeated targets are folded into one by
// atk_relation_add_target, and n_targets of 0 gives a relation without targets.
AtkRelation *atk_relation_new(AtkObject **targets, gint n_targets, AtkRelationType relationship)
{
  AtkRelation *relation = g_object_new(ATK_TYPE_RELATION, NULL);
  relation->relationship = relationship;
  for (gint i = 0; i < n_targets; i++) atk_relation_add_target(relation, targets[i]);
  return relation;
}
AtkRelationType atk_relation_get_relation_type(AtkRelation *relation) { return relation->relationship; }
// The array still belongs to the relation. Callers should read it and make changes through the add
// and remove functions, so that entries and weak references stay in step.
GPtrArray *atk_relation_get_target(AtkRelation *relation) { return relation->target; }

G_DEFINE_TYPE(AtkRelationSet, atk_relation_set, G_TYPE_OBJECT)

static void atk_relation_set_finalize(GObject *object)
{
  AtkRelationSet *set = ATK_RELATION_SET(object);
  g_ptr_array_free(set->relations, TRUE);
  G_OBJECT_CLASS(atk_relation_set_parent_class)->finalize(object);
}
static void atk_relation_set_class_init(AtkRelationSetClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = atk_relation_set_finalize;
}
static void atk_relation_set_init(AtkRelationSet *set)
{
  // The set owns a reference to each relation; the free function drops it when a relation is
  // removed or the set is finalized.
  set->relations = g_ptr_array_new_with_free_func(g_object_unref);
}

AtkRelationSet *atk_relation_set_new(void) { return g_object_new(ATK_TYPE_RELATION_SET, NULL); }
// Accepts NULL as an empty set, unlike the lookups below, which need a real one.
gint atk_relation_set_get_n_relations(AtkRelationSet *set) { return set ? (gint)set->relations->len : 0; }
// The sign is tested before the cast, as a negative i would become a huge unsigned number. Out of
// range gives NULL. The relation is borrowed from the set, with no reference added.
AtkRelation *atk_relation_set_get_relation(AtkRelationSet *set, gint i)
{
  return i >= 0 && (guint)i < set->relations->len ? g_ptr_array_index(set->relations, i) : NULL;
}
// Linear search in order of adding, so if two relations of one type were added, the earlier one is
// found. The result is borrowed.
AtkRelation *atk_relation_set_get_relation_by_type(AtkRelationSet *set, AtkRelationType type)
{
  for (guint i = 0; i < set->relations->len; i++) {
    AtkRelation *r = g_ptr_array_index(set->relations, i);
    if (r->relationship == type) return r;
  }
  return NULL;
}
gboolean atk_relation_set_contains(AtkRelationSet *set, AtkRelationType type)
{
  return atk_relation_set_get_relation_by_type(set, type) != NULL;
}
// Looks at the first relation of the type and compares targets by address.
gboolean atk_relation_set_contains_target(AtkRelationSet *set, AtkRelationType type, AtkObject *target)
{
  AtkRelation *r = atk_relation_set_get_relation_by_type(set, type);
  if (r == NULL) return FALSE;
  for (guint i = 0; i < r->target->len; i++)
    if (g_ptr_array_index(r->target, i) == target) return TRUE;
  return FALSE;
}
// Takes a reference of its own, so the caller keeps the one it had. Relations of the same type are
// not merged here; atk_relation_set_add_relation_by_type does that.
void atk_relation_set_add(AtkRelationSet *set, AtkRelation *relation)
{
  g_ptr_array_add(set->relations, g_object_ref(relation));
}
void atk_relation_set_remove(AtkRelationSet *set, AtkRelation *relation)
{
  // The array's free function drops the set's reference, which may be the last one, so the caller
  // must not use the relation afterwards unless it holds its own.
  g_ptr_array_remove(set->relations, relation);
}
// Extends the existing relation of this type if there is one and otherwise creates it, so that
// adding through this function keeps one relation per type.
void atk_relation_set_add_relation_by_type(AtkRelationSet *set, AtkRelationType type, AtkObject *target)
{
  AtkRelation *r = atk_relation_set_get_relation_by_type(set, type);
  if (r != NULL) {
    atk_relation_add_target(r, target);
    return;
  }
  r = atk_relation_new(&target, 1, type);
  atk_relation_set_add(set, r);
  // Drops the reference from atk_relation_new: the count went from 1 to 2 when the set took its
  // own, and now back to 1, leaving the set as sole owner.
  g_object_unref(r);
}

/* --- AtkObject -------------------------------------------------------------- */

enum {
  // GObject reserves property id 0, so the real ids start at 1.
  PROP_0,
  PROP_NAME,
  PROP_DESCRIPTION,
  PROP_PARENT,
  PROP_VALUE,
  PROP_ROLE,
  PROP_LAYER,
  PROP_MDI_ZORDER,
  PROP_TABLE_CAPTION,
  PROP_TABLE_COLUMN_DESCRIPTION,
  PROP_TABLE_COLUMN_HEADER,
  PROP_TABLE_ROW_DESCRIPTION,
  PROP_TABLE_ROW_HEADER,
  PROP_TABLE_SUMMARY,
  PROP_TABLE_CAPTION_OBJECT,
  PROP_HYPERTEXT_NUM_LINKS,
  PROP_ID,
};

enum { CHILDREN_CHANGED, FOCUS_EVENT, PROPERTY_CHANGE, STATE_CHANGE, VISIBLE_DATA_CHANGED,
       // N_OBJECT_SIGNALS must stay last, as it gives the size of object_signals, which
       // atk_object_class_init fills with the ids that GLib returns.
       ACTIVE_DESCENDANT_CHANGED, ANNOUNCEMENT, N_OBJECT_SIGNALS };
static guint object_signals[N_OBJECT_SIGNALS];

G_DEFINE_TYPE(AtkObject, atk_object, G_TYPE_OBJECT)

static const gchar *object_real_get_name(AtkObject *o) { return o->name; }
static const gchar *object_real_get_description(AtkObject *o) { return o->description; }
// Borrowed: callers who keep the parent must take a reference.
static AtkObject *object_real_get_parent(AtkObject *o) { return o->accessible_parent; }
static AtkRole object_real_get_role(AtkObject *o) { return o->role; }
static AtkLayer object_real_get_layer(AtkObject *o) { return o->layer; }
// Creates a new empty set for each call, which the caller owns. A subclass can chain up and add
// its states to the result without affecting other callers.
static AtkStateSet *object_real_ref_state_set(AtkObject *o) { (void)o; return atk_state_set_new(); }
// Unlike the state set, this is the object's own live set with a reference added, so changes to it
// show up in the object.
static AtkRelationSet *object_real_ref_relation_set(AtkObject *o)
{
  return g_object_ref(o->relation_set);
}

/* Subclasses chain up to these, so they must exist even where they do
 * nothing. */
static void object_real_initialize(AtkObject *o, gpointer data) { (void)o; (void)data; }
// Passing NULL asks for the current locale without changing it. The string belongs to the C
// library, and a later setlocale call may overwrite it.
static const gchar *object_real_get_object_locale(AtkObject *o)
{
  (void)o;
  return setlocale(LC_ALL, NULL);
}

// Stores a copy, and NULL clears the name. The notification goes out even when the text is the
// same as before; atk_object_notify then turns it into "property-change". The description works
// alike.
static void object_real_set_name(AtkObject *o, const gchar *name)
{
  g_free(o->name);
  o->name = g_strdup(name);
  g_object_notify(G_OBJECT(o), "accessible-name");
}
static void object_real_set_description(AtkObject *o, const gchar *description)
{
  g_free(o->description);
  o->description = g_strdup(description);
  g_object_notify(G_OBJECT(o), "accessible-description");
}
// The object holds a strong reference to its parent, which atk_object_dispose gives up. NULL
// detaches it.
static void object_real_set_parent(AtkObject *o, AtkObject *parent)
{
  if (o->accessible_parent != NULL) g_object_unref(o->accessible_parent);
  o->accessible_parent = parent != NULL ? g_object_ref(parent) : NULL;
  g_object_notify(G_OBJECT(o), "accessible-parent");
}
static void object_real_set_role(AtkObject *o, AtkRole role)
{
  // Setting the same role again is silent, in contrast to the name and description setters.
  if (o->role == role) return;
  o->role = role;
  g_object_notify(G_OBJECT(o), "accessible-role");
}

// Writes go through the public setters, so a subclass that overrides set_name, for instance, sees
// property writes too. The setters notify as well, but GObject holds notifications back during a
// property write and merges repeats, so one is delivered.
static void atk_object_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec)
{
  AtkObject *o = ATK_OBJECT(object);
  switch (id) {
    case PROP_NAME: atk_object_set_name(o, g_value_get_string(value)); break;
    case PROP_DESCRIPTION: atk_object_set_description(o, g_value_get_string(value)); break;
    case PROP_PARENT: atk_object_set_parent(o, g_value_get_object(value)); break;
    case PROP_ROLE: atk_object_set_role(o, g_value_get_enum(value)); break;
    case PROP_ID: atk_object_set_accessible_id(o, g_value_get_string(value)); break;
    case PROP_VALUE: case PROP_TABLE_CAPTION: case PROP_TABLE_COLUMN_DESCRIPTION:
    case PROP_TABLE_COLUMN_HEADER: case PROP_TABLE_ROW_DESCRIPTION: case PROP_TABLE_ROW_HEADER:
    case PROP_TABLE_SUMMARY: case PROP_TABLE_CAPTION_OBJECT:
      break; /* notified by implementations; nothing stored here */
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

// Reads go through the public getters, so overrides in subclasses decide the value that is
// reported and also the one that "property-change" carries.
static void atk_object_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  AtkObject *o = ATK_OBJECT(object);
  switch (id) {
    case PROP_NAME: g_value_set_string(value, atk_object_get_name(o)); break;
    case PROP_DESCRIPTION: g_value_set_string(value, atk_object_get_description(o)); break;
    case PROP_PARENT: g_value_set_object(value, atk_object_get_parent(o)); break;
    case PROP_ROLE: g_value_set_enum(value, atk_object_get_role(o)); break;
    case PROP_LAYER: g_value_set_int(value, atk_object_get_layer(o)); break;
    case PROP_MDI_ZORDER: g_value_set_int(value, atk_object_get_mdi_zorder(o)); break;
    case PROP_ID: g_value_set_string(value, atk_object_get_accessible_id(o)); break;
    // There is no stored value, so a fixed 0.0 is given. The read still has to succeed, because
    // atk_object_notify reads a property back when GTK notifies it.
    case PROP_VALUE: g_value_set_double(value, 0.0); break;
    case PROP_HYPERTEXT_NUM_LINKS:
      // The object is asked for its links if it implements AtkHypertext; otherwise there are 0.
      g_value_set_int(value, ATK_IS_HYPERTEXT(o) ? atk_hypertext_get_n_links(ATK_HYPERTEXT(o)) : 0);
      break;
    // Nothing is stored for the table properties, so they read as NULL. They are split by type,
    // since setting a string on a GValue made for objects, or the reverse, would raise a GLib
    // warning.
    case PROP_TABLE_CAPTION: case PROP_TABLE_COLUMN_DESCRIPTION: case PROP_TABLE_ROW_DESCRIPTION:
      g_value_set_string(value, NULL); break;
    case PROP_TABLE_COLUMN_HEADER: case PROP_TABLE_ROW_HEADER: case PROP_TABLE_SUMMARY:
    case PROP_TABLE_CAPTION_OBJECT:
      g_value_set_object(value, NULL); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

/* Every property change is also announced as "property-change", detailed by
 * the property's name, as assistive technologies expect. */
static void atk_object_notify(GObject *object, GParamSpec *pspec)
{
  // Zeroed, so old_value stays an unset GValue: the previous value is not known at this point.
  AtkPropertyValues values = {0};
  // Initialised with the property's own type, so that the read below needs no conversion.
  g_value_init(&values.new_value, pspec->value_type);
  g_object_get_property(object, pspec->name, &values.new_value);
  values.property_name = pspec->name;
  // The detail lets a handler connect to "property-change::accessible-name" alone. The structure
  // is on this function's stack and its value is released right after, so a handler that wants to
  // keep either must copy it.
  g_signal_emit(object, object_signals[PROPERTY_CHANGE], g_quark_from_string(pspec->name), &values);
  g_value_unset(&values.new_value);
}

// The parent is let go in dispose rather than finalize, so a reference cycle through it can be
// broken. Dispose may run more than once; g_clear_object sets the field to NULL, which makes a
// second run harmless.
static void atk_object_dispose(GObject *object)
{
  AtkObject *o = ATK_OBJECT(object);
  g_clear_object(&o->accessible_parent);
  G_OBJECT_CLASS(atk_object_parent_class)->dispose(object);
}

// Releases the rest once nothing refers to the object any more. The parent class must be called
// last, because it frees the instance.
static void atk_object_finalize(GObject *object)
{
  AtkObject *o = ATK_OBJECT(object);
  g_free(o->name);
  g_free(o->description);
  g_clear_object(&o->relation_set);
  G_OBJECT_CLASS(atk_object_parent_class)->finalize(object);
}

// Fills the class that other accessible types inherit from. Slots not set here, such as
// get_n_children, ref_child and get_index_in_parent, stay NULL; the public functions test for that
// and return a fallback.
static void atk_object_class_init(AtkObjectClass *klass)
{
  GObjectClass *gobject = G_OBJECT_CLASS(klass);
  gobject->set_property = atk_object_set_property;
  gobject->get_property = atk_object_get_property;
  gobject->dispose = atk_object_dispose;
  gobject->finalize = atk_object_finalize;
  gobject->dispatch_properties_changed = G_OBJECT_CLASS(atk_object_parent_class)->dispatch_properties_changed;
  // Being the class handler of "notify", this covers subclasses too. One that replaces notify
  // without chaining up loses "property-change".
  gobject->notify = atk_object_notify;

  // Subclasses start with a copy of these pointers and may replace any of them, chaining up where
  // they want the stored field.
  klass->get_name = object_real_get_name;
  klass->get_description = object_real_get_description;
  klass->get_parent = object_real_get_parent;
  klass->get_role = object_real_get_role;
  klass->get_layer = object_real_get_layer;
  klass->ref_state_set = object_real_ref_state_set;
  klass->ref_relation_set = object_real_ref_relation_set;
  klass->set_name = object_real_set_name;
  klass->set_description = object_real_set_description;
  klass->set_parent = object_real_set_parent;
  klass->set_role = object_real_set_role;
  klass->initialize = object_real_initialize;
  klass->get_object_locale = object_real_get_object_locale;

  // STATIC_STRINGS lets GLib keep the pointers to the literal names below instead of copying them.
  GParamFlags rw = G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS;
  GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS;
  g_object_class_install_property(gobject, PROP_NAME,
      g_param_spec_string("accessible-name", NULL, NULL, NULL, rw));
  g_object_class_install_property(gobject, PROP_DESCRIPTION,
      g_param_spec_string("accessible-description", NULL, NULL, NULL, rw));
  g_object_class_install_property(gobject, PROP_PARENT,
      g_param_spec_object("accessible-parent", NULL, NULL, ATK_TYPE_OBJECT, rw));
  g_object_class_install_property(gobject, PROP_VALUE,
      g_param_spec_double("accessible-value", NULL, NULL, 0.0, G_MAXDOUBLE, 0.0, rw));
  g_object_class_install_property(gobject, PROP_ROLE,
      g_param_spec_enum("accessible-role", NULL, NULL, ATK_TYPE_ROLE, ATK_ROLE_UNKNOWN, rw));
  g_object_class_install_property(gobject, PROP_LAYER,
      g_param_spec_int("accessible-component-layer", NULL, NULL, 0, G_MAXINT, 0, ro));
  g_object_class_install_property(gobject, PROP_MDI_ZORDER,
      g_param_spec_int("accessible-component-mdi-zorder", NULL, NULL, G_MININT, G_MAXINT, 0, ro));
  g_object_class_install_property(gobject, PROP_TABLE_CAPTION,
      g_param_spec_string("accessible-table-caption", NULL, NULL, NULL, rw));
  g_object_class_install_property(gobject, PROP_TABLE_COLUMN_DESCRIPTION,
      g_param_spec_string("accessible-table-column-description", NULL, NULL, NULL, rw));
  g_object_class_install_property(gobject, PROP_TABLE_COLUMN_HEADER,
      g_param_spec_object("accessible-table-column-header", NULL, NULL, ATK_TYPE_OBJECT, rw));
  g_object_class_install_property(gobject, PROP_TABLE_ROW_DESCRIPTION,
      g_param_spec_string("accessible-table-row-description", NULL, NULL, NULL, rw));
  g_object_class_install_property(gobject, PROP_TABLE_ROW_HEADER,
      g_param_spec_object("accessible-table-row-header", NULL, NULL, ATK_TYPE_OBJECT, rw));
  g_object_class_install_property(gobject, PROP_TABLE_SUMMARY,
      g_param_spec_object("accessible-table-summary", NULL, NULL, ATK_TYPE_OBJECT, rw));
  g_object_class_install_property(gobject, PROP_TABLE_CAPTION_OBJECT,
      g_param_spec_object("accessible-table-caption-object", NULL, NULL, ATK_TYPE_OBJECT, rw));
  g_object_class_install_property(gobject, PROP_HYPERTEXT_NUM_LINKS,
      g_param_spec_int("accessible-hypertext-nlinks", NULL, NULL, 0, G_MAXINT, 0, ro));
  g_object_class_install_property(gobject, PROP_ID,
      g_param_spec_string("accessible-id", NULL, NULL, NULL, rw));

  // The offsets name the class slot run as default handler, after connected handlers because of
  // RUN_LAST. The ids are stored under the enum's index for later emission.
  GType type = G_TYPE_FROM_CLASS(klass);
  object_signals[CHILDREN_CHANGED] = g_signal_new("children-changed", type,
      G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED, G_STRUCT_OFFSET(AtkObjectClass, children_changed),
      NULL, NULL, NULL, G_TYPE_NONE, 2, G_TYPE_UINT, G_TYPE_POINTER);
  object_signals[FOCUS_EVENT] = g_signal_new("focus-event", type, G_SIGNAL_RUN_LAST,
      G_STRUCT_OFFSET(AtkObjectClass, focus_event), NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_BOOLEAN);
  // The pointer argument is the AtkPropertyValues built in atk_object_notify.
  object_signals[PROPERTY_CHANGE] = g_signal_new("property-change", type,
      G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED, G_STRUCT_OFFSET(AtkObjectClass, property_change),
      NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_POINTER);
  // The string is the state's name and the boolean its new value, as sent by
  // atk_object_notify_state_change, which also uses the name as the detail.
  object_signals[STATE_CHANGE] = g_signal_new("state-change", type,
      G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED, G_STRUCT_OFFSET(AtkObjectClass, state_change),
      NULL, NULL, NULL, G_TYPE_NONE, 2, G_TYPE_STRING, G_TYPE_BOOLEAN);
  object_signals[VISIBLE_DATA_CHANGED] = g_signal_new("visible-data-changed", type,
      G_SIGNAL_RUN_LAST, G_STRUCT_OFFSET(AtkObjectClass, visible_data_changed),
      NULL, NULL, NULL, G_TYPE_NONE, 0);
  object_signals[ACTIVE_DESCENDANT_CHANGED] = g_signal_new("active-descendant-changed", type,
      G_SIGNAL_RUN_LAST | G_SIGNAL_DETAILED, G_STRUCT_OFFSET(AtkObjectClass, active_descendant_changed),
      NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_POINTER);
  // The offset 0 means that there is no class slot, so this signal reaches connected handlers
  // alone.
  object_signals[ANNOUNCEMENT] = g_signal_new("announcement", type, G_SIGNAL_RUN_LAST, 0,
      NULL, NULL, NULL, G_TYPE_NONE, 1, G_TYPE_STRING);
}

// Writes the fields directly, so no notification is sent while the object is being built. The
// relation set must exist from here on, because the relationship functions use it without a check.
static void atk_object_init(AtkObject *o)
{
  o->role = ATK_ROLE_UNKNOWN;
  o->layer = ATK_LAYER_INVALID;
  o->relation_set = atk_relation_set_new();
}

// The functions below look up the object's real class on each call, so overrides win, and give a
// fallback where the slot is empty. o must be a valid object; none of them checks it for NULL.
#define OBJECT_CLASS(o) ATK_OBJECT_GET_CLASS(o)

const gchar *atk_object_get_name(AtkObject *o)
{ return OBJECT_CLASS(o)->get_name ? OBJECT_CLASS(o)->get_name(o) : NULL; }
const gchar *atk_object_get_description(AtkObject *o)
{ return OBJECT_CLASS(o)->get_description ? OBJECT_CLASS(o)->get_description(o) : NULL; }
AtkObject *atk_object_get_parent(AtkObject *o)
{ return OBJECT_CLASS(o)->get_parent ? OBJECT_CLASS(o)->get_parent(o) : NULL; }
// Reads the stored field and so bypasses a get_parent override. An accessible that computes its
// parent may therefore give NULL here and an object from atk_object_get_parent. No reference is
// added.
AtkObject *atk_object_peek_parent(AtkObject *o) { return o->accessible_parent; }
// Children are entirely the subclass's business: the base class has no list of them, so without an
// override there are 0 children and ref_child gives NULL.
gint atk_object_get_n_accessible_children(AtkObject *o)
{ return OBJECT_CLASS(o)->get_n_children ? OBJECT_CLASS(o)->get_n_children(o) : 0; }
AtkObject *atk_object_ref_accessible_child(AtkObject *o, gint i)
{ return OBJECT_CLASS(o)->ref_child ? OBJECT_CLASS(o)->ref_child(o, i) : NULL; }
AtkRelationSet *atk_object_ref_relation_set(AtkObject *o)
{ return OBJECT_CLASS(o)->ref_relation_set ? OBJECT_CLASS(o)->ref_relation_set(o) : NULL; }
AtkRole atk_object_get_role(AtkObject *o)
{ return OBJECT_CLASS(o)->get_role ? OBJECT_CLASS(o)->get_role(o) : ATK_ROLE_UNKNOWN; }
AtkLayer atk_object_get_layer(AtkObject *o)
{ return OBJECT_CLASS(o)->get_layer ? OBJECT_CLASS(o)->get_layer(o) : ATK_LAYER_INVALID; }
gint atk_object_get_mdi_zorder(AtkObject *o)
{ return OBJECT_CLASS(o)->get_mdi_zorder ? OBJECT_CLASS(o)->get_mdi_zorder(o) : 0; }
AtkAttributeSet *atk_object_get_attributes(AtkObject *o)
{ return OBJECT_CLASS(o)->get_attributes ? OBJECT_CLASS(o)->get_attributes(o) : NULL; }
// The caller gets a reference and must release it. NULL is possible if a subclass clears the slot.
AtkStateSet *atk_object_ref_state_set(AtkObject *o)
{ return OBJECT_CLASS(o)->ref_state_set ? OBJECT_CLASS(o)->ref_state_set(o) : NULL; }
const gchar *atk_object_get_object_locale(AtkObject *o)
{ return OBJECT_CLASS(o)->get_object_locale ? OBJECT_CLASS(o)->get_object_locale(o) : NULL; }

gint atk_object_get_index_in_parent(AtkObject *o)
{
  // -1 stands for "not known", since 0 is a valid index, that of the first child.
  if (OBJECT_CLASS(o)->get_index_in_parent) return OBJECT_CLASS(o)->get_index_in_parent(o);
  return -1;
}

void atk_object_set_name(AtkObject *o, const gchar *name)
{ if (OBJECT_CLASS(o)->set_name) OBJECT_CLASS(o)->set_name(o, name); }
void atk_object_set_description(AtkObject *o, const gchar *description)
{ if (OBJECT_CLASS(o)->set_description) OBJECT_CLASS(o)->set_description(o, description); }
// Changes the child's parent pointer and nothing else; the parent is not told and has no child
// list here to update.
void atk_object_set_parent(AtkObject *o, AtkObject *parent)
{ if (OBJECT_CLASS(o)->set_parent) OBJECT_CLASS(o)->set_parent(o, parent); }
void atk_object_set_role(AtkObject *o, AtkRole role)
{ if (OBJECT_CLASS(o)->set_role) OBJECT_CLASS(o)->set_role(o, role); }
void atk_object_initialize(AtkObject *o, gpointer data)
{ if (OBJECT_CLASS(o)->initialize) OBJECT_CLASS(o)->initialize(o, data); }

// The id is kept as data attached to the object, not in a field. The string is borrowed, and NULL
// means that none was set.
const gchar *atk_object_get_accessible_id(AtkObject *o)
{ return g_object_get_data(G_OBJECT(o), "atk-accessible-id"); }
// Stores a copy; GObject frees the earlier one through g_free, and the last one along with the
// object. A NULL id removes it. This call sends no notification by itself, while a write through
// the "accessible-id" property does.
void atk_object_set_accessible_id(AtkObject *o, const gchar *id)
{ g_object_set_data_full(G_OBJECT(o), "atk-accessible-id", g_strdup(id), g_free); }

// state is a state's number, as in AtkStateType, and not a bit mask. This announces a change and
// stores nothing: the state set returned by atk_object_ref_state_set must be kept up to date by
// the implementation.
void atk_object_notify_state_change(AtkObject *o, AtkState state, gboolean value)
{
  const gchar *name = atk_state_type_get_name(state);
  // A number without a name is still announced, with detail 0, which means no detail, and a NULL
  // name.
  g_signal_emit(o, object_signals[STATE_CHANGE], name ? g_quark_from_string(name) : 0, name, value);
}

// TRUE if the target was added, FALSE if this relation to it already existed. The link is one-way:
// nothing is recorded on the target's side.
gboolean atk_object_add_relationship(AtkObject *o, AtkRelationType type, AtkObject *target)
{
  if (atk_relation_set_contains_target(o->relation_set, type, target)) return FALSE;
  atk_relation_set_add_relation_by_type(o->relation_set, type, target);
  return TRUE;
}

gboolean atk_object_remove_relationship(AtkObject *o, AtkRelationType type, AtkObject *target)
{
  AtkRelation *r = atk_relation_set_get_relation_by_type(o->relation_set, type);
  if (r == NULL || !atk_relation_remove_target(r, target)) return FALSE;
  // A relation left without targets is dropped, so atk_relation_set_contains doesn't report an
  // empty one. This may free r, which is why its length is read first and r is not used
  // afterwards.
  if (r->target->len == 0) atk_relation_set_remove(o->relation_set, r);
  return TRUE;
}

/* --- AtkGObjectAccessible, AtkNoOpObject and their factories ---------------- */

G_DEFINE_TYPE(AtkGObjectAccessible, atk_gobject_accessible, ATK_TYPE_OBJECT)
static void atk_gobject_accessible_class_init(AtkGObjectAccessibleClass *klass) { (void)klass; }
static void atk_gobject_accessible_init(AtkGObjectAccessible *o) { (void)o; }

// Borrowed pointer to the object that this accessible was made for; NULL if it was created some
// other way than by atk_gobject_accessible_for_object.
GObject *atk_gobject_accessible_get_object(AtkGObjectAccessible *o)
{
  return g_object_get_data(G_OBJECT(o), "atk-gobject");
}
// One accessible per object, created at the first request and then returned again. It is owned by
// obj, so the caller gets no reference to release.
AtkObject *atk_gobject_accessible_for_object(GObject *obj)
{
  AtkObject *accessible = g_object_get_data(obj, "atk-accessible");
  if (accessible == NULL) {
    accessible = g_object_new(ATK_TYPE_GOBJECT_ACCESSIBLE, NULL);
    // Stored without a reference. Since obj owns the accessible, a strong reference back would
    // form a cycle and neither would ever be freed.
    g_object_set_data(G_OBJECT(accessible), "atk-gobject", obj);
    // Hands the reference from g_object_new to obj, which drops it when obj goes away or the entry
    // is replaced.
    g_object_set_data_full(obj, "atk-accessible", accessible, g_object_unref);
    // Runs after both links are in place, so an initialize override can already ask for the
    // object, and a nested request for the same obj finds this accessible instead of making
    // another.
    atk_object_initialize(accessible, obj);
  }
  return accessible;
}

G_DEFINE_TYPE(AtkNoOpObject, atk_no_op_object, ATK_TYPE_OBJECT)
static void atk_no_op_object_class_init(AtkNoOpObjectClass *klass) { (void)klass; }
static void atk_no_op_object_init(AtkNoOpObject *o) { (void)o; }
AtkObject *atk_no_op_object_new(GObject *obj)
{
  AtkObject *o = g_object_new(ATK_TYPE_NO_OP_OBJECT, NULL);
  atk_object_initialize(o, obj);
  // Set after initialize, and directly in the field, so no role notification is sent.
  // ATK_ROLE_INVALID marks an accessible with nothing to say.
  o->role = ATK_ROLE_INVALID;
  return o;
}

G_DEFINE_TYPE(AtkObjectFactory, atk_object_factory, G_TYPE_OBJECT)
static void atk_object_factory_class_init(AtkObjectFactoryClass *klass) { (void)klass; }
static void atk_object_factory_init(AtkObjectFactory *f) { (void)f; }

// The class function takes the object alone, without the factory, which is why
// atk_no_op_object_new fits the slot directly. The result is NULL if a factory class doesn't fill
// it.
AtkObject *atk_object_factory_create_accessible(AtkObjectFactory *factory, GObject *obj)
{
  AtkObjectFactoryClass *klass = ATK_OBJECT_FACTORY_GET_CLASS(factory);
  return klass->create_accessible ? klass->create_accessible(obj) : NULL;
}
void atk_object_factory_invalidate(AtkObjectFactory *factory)
{
  AtkObjectFactoryClass *klass = ATK_OBJECT_FACTORY_GET_CLASS(factory);
  if (klass->invalidate) klass->invalidate(factory);
}
// G_TYPE_INVALID when the class doesn't say what it creates.
GType atk_object_factory_get_accessible_type(AtkObjectFactory *factory)
{
  AtkObjectFactoryClass *klass = ATK_OBJECT_FACTORY_GET_CLASS(factory);
  return klass->get_accessible_type ? klass->get_accessible_type() : G_TYPE_INVALID;
}

static GType no_op_factory_accessible_type(void) { return ATK_TYPE_NO_OP_OBJECT; }
G_DEFINE_TYPE(AtkNoOpObjectFactory, atk_no_op_object_factory, ATK_TYPE_OBJECT_FACTORY)
static void atk_no_op_object_factory_class_init(AtkNoOpObjectFactoryClass *klass)
{
  ATK_OBJECT_FACTORY_CLASS(klass)->create_accessible = atk_no_op_object_new;
  ATK_OBJECT_FACTORY_CLASS(klass)->get_accessible_type = no_op_factory_accessible_type;
}
static void atk_no_op_object_factory_init(AtkNoOpObjectFactory *f) { (void)f; }
AtkObjectFactory *atk_no_op_object_factory_new(void)
{
  return g_object_new(ATK_TYPE_NO_OP_OBJECT_FACTORY, NULL);
}

/* --- AtkRegistry: one factory per object type, the no-op one by default ----- */

G_DEFINE_TYPE(AtkRegistry, atk_registry, G_TYPE_OBJECT)
static void atk_registry_class_init(AtkRegistryClass *klass) { (void)klass; }
static void atk_registry_init(AtkRegistry *r)
{
  // NULL hash and equality functions mean comparison by pointer value, which suits GType numbers
  // stored as pointers. This table maps object types to factory types and owns nothing.
  r->factory_type_registry = g_hash_table_new(NULL, NULL);
  // Maps a factory type to its one instance and holds the reference to it.
  r->factory_singleton_cache = g_hash_table_new_full(NULL, NULL, NULL, g_object_unref);
}

// Creates the shared registry on first use. The static pointer keeps the original reference and
// each caller gets another, so the registry survives callers releasing theirs. Creation has no
// lock, so the first call should not race with another.
AtkRegistry *atk_get_default_registry(void)
{
  static AtkRegistry *registry;
  if (registry == NULL) registry = g_object_new(ATK_TYPE_REGISTRY, NULL);
  return g_object_ref(registry);
}
// A later call for the same type replaces the earlier entry. Factories already created stay
// cached, as the cache goes by factory type.
void atk_registry_set_factory_type(AtkRegistry *r, GType type, GType factory_type)
{
  g_hash_table_insert(r->factory_type_registry, GSIZE_TO_POINTER(type), GSIZE_TO_POINTER(factory_type));
}
GType atk_registry_get_factory_type(AtkRegistry *r, GType type)
{
  // Goes from the type towards its root and takes the first entry found, so a subclass without a
  // factory of its own uses that of its nearest registered ancestor. Parents are classes, so an
  // entry for an interface is not found through a class that implements it. A type registered with
  // G_TYPE_INVALID looks the same as one that is not registered.
  for (GType t = type; t != G_TYPE_INVALID; t = g_type_parent(t)) {
    gpointer f = g_hash_table_lookup(r->factory_type_registry, GSIZE_TO_POINTER(t));
    if (f != NULL) return GPOINTER_TO_SIZE(f);
  }
  return ATK_TYPE_NO_OP_OBJECT_FACTORY;
}
AtkObjectFactory *atk_registry_get_factory(AtkRegistry *r, GType type)
{
  GType factory_type = atk_registry_get_factory_type(r, type);
  AtkObjectFactory *f = g_hash_table_lookup(r->factory_singleton_cache, GSIZE_TO_POINTER(factory_type));
  if (f == NULL) {
    f = g_object_new(factory_type, NULL);
    // The table takes over the reference from g_object_new. The factory returned is therefore
    // borrowed, and object types that resolve to the same factory type share one instance.
    g_hash_table_insert(r->factory_singleton_cache, GSIZE_TO_POINTER(factory_type), f);
  }
  return f;
}

/* --- AtkHyperlink ----------------------------------------------------------- */

static void atk_hyperlink_action_init(AtkActionIface *iface) { (void)iface; }
G_DEFINE_TYPE_WITH_CODE(AtkHyperlink, atk_hyperlink, G_TYPE_OBJECT,
                        G_IMPLEMENT_INTERFACE(ATK_TYPE_ACTION, atk_hyperlink_action_init))
enum { LINK_PROP_0, LINK_PROP_SELECTED, LINK_PROP_ANCHORS, LINK_PROP_END, LINK_PROP_START };

static void atk_hyperlink_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec)
{
  AtkHyperlink *link = ATK_HYPERLINK(object);
  AtkHyperlinkClass *klass = ATK_HYPERLINK_GET_CLASS(link);
  switch (id) {
    case LINK_PROP_SELECTED:
      g_value_set_boolean(value, klass->link_state ? (klass->link_state(link) & ATK_HYPERLINK_IS_INLINE) != 0 : FALSE);
      break;
    // Where a link class leaves a function out, the numeric properties read as 0. Nothing is
    // stored in the base class; the values are computed on each read.
    case LINK_PROP_ANCHORS: g_value_set_int(value, klass->get_n_anchors ? klass->get_n_anchors(link) : 0); break;
    case LINK_PROP_END: g_value_set_int(value, klass->get_end_index ? klass->get_end_index(link) : 0); break;
    case LINK_PROP_START: g_value_set_int(value, klass->get_start_index ? klass->get_start_index(link) : 0); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
  }
}

static void atk_hyperlink_class_init(AtkHyperlinkClass *klass)
{
  GObjectClass *gobject = G_OBJECT_CLASS(klass);
  gobject->get_property = atk_hyperlink_get_property;
  GParamFlags ro = G_PARAM_READABLE | G_PARAM_STATIC_STRINGS;
  g_object_class_install_property(gobject, LINK_PROP_SELECTED,
      g_param_spec_boolean("selected-link", NULL, NULL, FALSE, ro));
  g_object_class_install_property(gobject, LINK_PROP_ANCHORS,
      g_param_spec_int("number-of-anchors", NULL, NULL, 0, G_MAXINT, 0, ro));
  g_object_class_install_property(gobject, LINK_PROP_END,
      g_param_spec_int("end-index", NULL, NULL, 0, G_MAXINT, 0, ro));
  g_object_class_install_property(gobject, LINK_PROP_START,
      g_param_spec_int("start-index", NULL, NULL, 0, G_MAXINT, 0, ro));
  // The id is not kept, so the signal has to be emitted by name.
  g_signal_new("link-activated", G_TYPE_FROM_CLASS(klass), G_SIGNAL_RUN_LAST,
               G_STRUCT_OFFSET(AtkHyperlinkClass, link_activated), NULL, NULL, NULL, G_TYPE_NONE, 0);
}
static void atk_hyperlink_init(AtkHyperlink *link) { (void)link; }

AtkHyperlink *atk_hyperlink_impl_get_hyperlink(AtkHyperlinkImpl *impl)
{ FORWARD(ATK_HYPERLINK_IMPL_GET_IFACE, impl, get_hyperlink, NULL, impl); }
// Also supplies the "accessible-hypertext-nlinks" property in atk_object_get_property.
gint atk_hypertext_get_n_links(AtkHypertext *obj)
{ FORWARD(ATK_HYPERTEXT_GET_IFACE, obj, get_n_links, 0, obj); }
AtkHyperlink *atk_hypertext_get_link(AtkHypertext *obj, gint i)
{ FORWARD(ATK_HYPERTEXT_GET_IFACE, obj, get_link, NULL, obj, i); }

/* --- AtkPlug and AtkSocket: the two ends of an embedded window --------------- */

G_DEFINE_TYPE(AtkPlug, atk_plug, ATK_TYPE_OBJECT)
static void atk_plug_class_init(AtkPlugClass *klass) { (void)klass; }
// Plugs and sockets are containers without content of their own, hence the filler role. It is set
// in the field directly, so no notification goes out during construction.
static void atk_plug_init(AtkPlug *plug) { ATK_OBJECT(plug)->role = ATK_ROLE_FILLER; }

AtkObject *atk_plug_new(void) { return g_object_new(ATK_TYPE_PLUG, NULL); }
void atk_plug_set_child(AtkPlug *plug, AtkObject *child)
{
  // The plug holds a reference to its child and drops it when another child is set or the plug is
  // destroyed. child must not be NULL. The child's own parent is not changed here.
  g_object_set_data_full(G_OBJECT(plug), "atk-plug-child", g_object_ref(child), g_object_unref);
}
/* The identifier is the bridge's to give; without a bridge there is none. */
gchar *atk_plug_get_id(AtkPlug *plug)
{
  AtkPlugClass *klass = ATK_PLUG_GET_CLASS(plug);
  return klass->get_object_id ? klass->get_object_id(plug) : NULL;
}

G_DEFINE_TYPE(AtkSocket, atk_socket, ATK_TYPE_OBJECT)
static void atk_socket_finalize(GObject *object)
{
  g_free(ATK_SOCKET(object)->embedded_plug_id);
  G_OBJECT_CLASS(atk_socket_parent_class)->finalize(object);
}
static void atk_socket_class_init(AtkSocketClass *klass)
{
  G_OBJECT_CLASS(klass)->finalize = atk_socket_finalize;
}
static void atk_socket_init(AtkSocket *socket) { ATK_OBJECT(socket)->role = ATK_ROLE_FILLER; }

AtkObject *atk_socket_new(void) { return g_object_new(ATK_TYPE_SOCKET, NULL); }
// Remembers a copy of the id and then tells the subclass. The field is set first, so an embed
// override already sees the socket as occupied.
void atk_socket_embed(AtkSocket *socket, const gchar *plug_id)
{
  AtkSocketClass *klass = ATK_SOCKET_GET_CLASS(socket);
  g_free(socket->embedded_plug_id);
  socket->embedded_plug_id = g_strdup(plug_id);
  if (klass->embed) klass->embed(socket, plug_id);
}
// Occupied means that an id was given, whether or not the class has an embed function to act on
// it.
gboolean atk_socket_is_occupied(AtkSocket *socket) { return socket->embedded_plug_id != NULL; }

/* --- AtkUtil, focus tracking and AtkMisc ------------------------------------ */

G_DEFINE_TYPE(AtkUtil, atk_util, G_TYPE_OBJECT)
static void atk_util_class_init(AtkUtilClass *klass) { (void)klass; }
static void atk_util_init(AtkUtil *util) { (void)util; }

// Holds a strong reference, so the object that had focus last stays alive until the focus moves
// on.
static AtkObject *focus_object;
// Created when the first tracker is added and kept from then on.
static GArray *focus_trackers;

// Gets the class of AtkUtil itself, creating it if need be, so the toolkit's functions must be
// placed in that very class; overrides in a subclass are not seen. The class comes with a
// reference that each caller below gives back.
static AtkUtilClass *util_class(void) { return g_type_class_ref(ATK_TYPE_UTIL); }

AtkObject *atk_get_root(void)
{
  AtkUtilClass *klass = util_class();
  // NULL when no toolkit has filled the slot. The root is passed on without adding a reference.
  AtkObject *root = klass->get_root ? klass->get_root() : NULL;
  g_type_class_unref(klass);
  return root;
}
// Borrowed, and NULL when nothing has focus; it is the object last given to
// atk_focus_tracker_notify.
AtkObject *atk_get_focus_object(void) { return focus_object; }
const gchar *atk_get_toolkit_name(void)
{
  AtkUtilClass *klass = util_class();
  const gchar *name = klass->get_toolkit_name ? klass->get_toolkit_name() : NULL;
  g_type_class_unref(klass);
  return name;
}
const gchar *atk_get_toolkit_version(void)
{
  AtkUtilClass *klass = util_class();
  const gchar *version = klass->get_toolkit_version ? klass->get_toolkit_version() : NULL;
  g_type_class_unref(klass);
  return version;
}
const gchar *atk_get_version(void) { return ES_ATK_VERSION; }

guint atk_add_global_event_listener(GSignalEmissionHook listener, const gchar *event_type)
{
  AtkUtilClass *klass = util_class();
  // An id of 0 means that nothing was registered, which is what callers get while the slot is
  // empty.
  guint id = klass->add_global_event_listener ? klass->add_global_event_listener(listener, event_type) : 0;
  g_type_class_unref(klass);
  return id;
}
void atk_remove_global_event_listener(guint id)
{
  AtkUtilClass *klass = util_class();
  if (klass->remove_global_event_listener) klass->remove_global_event_listener(id);
  g_type_class_unref(klass);
}
guint atk_add_key_event_listener(AtkKeySnoopFunc listener, gpointer data)
{
  AtkUtilClass *klass = util_class();
  guint id = klass->add_key_event_listener ? klass->add_key_event_listener(listener, data) : 0;
  g_type_class_unref(klass);
  return id;
}
void atk_remove_key_event_listener(guint id)
{
  AtkUtilClass *klass = util_class();
  if (klass->remove_key_event_listener) klass->remove_key_event_listener(id);
  g_type_class_unref(klass);
}

guint atk_add_focus_tracker(AtkEventListener listener)
{
  if (focus_trackers == NULL) focus_trackers = g_array_new(FALSE, TRUE, sizeof(AtkEventListener));
  g_array_append_val(focus_trackers, listener);
  // The id is the position plus one: the first tracker gets 1, so 0 is free to mean none.
  return focus_trackers->len;
}
// Empties the slot but keeps it, so later trackers don't move and their ids stay right. With ids 1
// to 3, removing 2 clears index 1 and the next tracker added gets 4. An unknown id or a second
// removal does nothing.
void atk_remove_focus_tracker(guint id)
{
  if (focus_trackers != NULL && id > 0 && id <= focus_trackers->len)
    g_array_index(focus_trackers, AtkEventListener, id - 1) = NULL;
}
void atk_focus_tracker_init(AtkEventListenerInit init)
{
  static gboolean done;
  if (!done && init != NULL) {
    // Marked as done before the call, so an init that leads back here does not run twice. A NULL
    // init is ignored and doesn't use up the one chance.
    done = TRUE;
    init();
  }
}
void atk_focus_tracker_notify(AtkObject *object)
{
  // Repeated reports of the same object stop here, so trackers hear of real changes and not of
  // repeats.
  if (object == focus_object) return;
  if (focus_object != NULL) g_object_unref(focus_object);
  // Stored before the trackers run, so atk_get_focus_object already gives the new object inside
  // them. The reference is kept until the next change.
  focus_object = object != NULL ? g_object_ref(object) : NULL;
  if (focus_trackers == NULL) return;
  // The length is read again on each round, so a tracker added by a listener is called in the same
  // pass. Removed ones are NULL and skipped. Listeners get NULL when focus has gone to nothing, so
  // they must be able to handle it.
  for (guint i = 0; i < focus_trackers->len; i++) {
    AtkEventListener listener = g_array_index(focus_trackers, AtkEventListener, i);
    if (listener != NULL) listener(object);
  }
}

// Stays NULL until a toolkit sets it, and atk_misc_get_instance returns that NULL as it is.
AtkMisc *atk_misc_instance = NULL;

G_DEFINE_TYPE(AtkMisc, atk_misc, G_TYPE_OBJECT)
static void atk_misc_class_init(AtkMiscClass *klass) { (void)klass; }
static void atk_misc_init(AtkMisc *misc) { (void)misc; }
const AtkMisc *atk_misc_get_instance(void) { return atk_misc_instance; }
// A class without this function takes no lock, and atk_misc_threads_leave then does nothing
// either. A toolkit should fill both slots or neither, to keep the calls paired. misc must be a
// real object, as its class is read unchecked.
void atk_misc_threads_enter(AtkMisc *misc)
{
  AtkMiscClass *klass = ATK_MISC_GET_CLASS(misc);
  if (klass->threads_enter) klass->threads_enter(misc);
}
void atk_misc_threads_leave(AtkMisc *misc)
{
  AtkMiscClass *klass = ATK_MISC_GET_CLASS(misc);
  if (klass->threads_leave) klass->threads_leave(misc);
}

// These numbers are fixed when the library is compiled and come from the ATK headers it was built
// against.
guint atk_get_major_version(void) { return ATK_MAJOR_VERSION; }
guint atk_get_minor_version(void) { return ATK_MINOR_VERSION; }
guint atk_get_micro_version(void) { return ATK_MICRO_VERSION; }
guint atk_get_binary_age(void) { return ATK_BINARY_AGE; }
guint atk_get_interface_age(void) { return ATK_INTERFACE_AGE; }
