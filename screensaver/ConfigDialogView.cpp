/*
 * Builds and runs the modal GTK dialogs for the settings, the script selection and the display
 * settings, each over a model that holds the state and the rules. Open has to succeed before a
 * dialog is run, since it initialises GTK. Signal handlers pass what the user did to the model and
 * then redraw the affected widgets from it, so the model decides what is shown. Each dialog
 * function blocks until its dialog ends and returns true only for OK; saving the model is left to
 * the caller. While the settings dialog runs, g_owner makes it the parent of the other two.
 */
#include "screensaver/ConfigDialogView.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>

#include <optional>
#include <vector>

#include "platform/screen/DisplayList.h"

namespace config_view {

namespace {

// The settings dialog while it is open: the owner of the dialogs it opens.
GtkWindow* g_owner = nullptr;

// The dialogs' texts mark their access key with "&"; GTK marks it with "_"
// (and needs a literal "_" doubled).
std::string Mnemonic(const std::string& text) {
  // "Play s&election" becomes "Play s_election", and a name such as "a_b" becomes "a__b", which
  // GTK shows with a single underscore.
  std::string out;
  for (char c : text) {
    if (c == '&') {
      out += '_';
    } else if (c == '_') {
      out += "__";
    } else {
      out += c;
    }
  }
  return out;
}

// The inner box exists to give the child a 6 pixel margin inside the border. A null title gives a
// frame without a heading.
GtkWidget* Frame(const char* title, GtkWidget* child) {
  GtkWidget* frame = gtk_frame_new(title);
  GtkWidget* padding = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_set_border_width(GTK_CONTAINER(padding), 6);
  gtk_box_pack_start(GTK_BOX(padding), child, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(frame), padding);
  return frame;
}

// The widgets are packed without expanding, so they keep their natural width and gather at the
// left. The row takes over their floating references.
GtkWidget* Row(std::initializer_list<GtkWidget*> widgets) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  for (GtkWidget* widget : widgets) gtk_box_pack_start(GTK_BOX(row), widget, FALSE, FALSE, 0);
  return row;
}

GtkWidget* WrappedLabel(const char* text) {
  GtkWidget* label = gtk_label_new(text);
  // Wrapping needs the width limit below it: without one, the label's natural width is that of the
  // whole text on a single line.
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  return label;
}

// The pointer itself becomes the signal's user data and nothing is copied, so the std::function
// must outlive the connected object. The callback takes just the instance and the data, which fits
// signals without further arguments, such as "clicked", "toggled" and "changed".
void Connect(gpointer instance, const char* signal, std::function<void()>* action) {
  g_signal_connect(instance, signal, G_CALLBACK(+[](gpointer, gpointer data) {
                     (*static_cast<std::function<void()>*>(data))();
                   }),
                   action);
}

// The picture beside the about text, as large as the dialog has always had
// it (95 by 38 dialog units): the name in white on black, and four colour
// bands across the bottom right-hand corner.
GtkWidget* AboutPicture() {
  constexpr int kWidth = 144, kHeight = 62;
  constexpr double kBand = 8;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 0);
  cairo_paint(cr);
  const double bands[4][3] = {{0.85, 0, 0}, {0.85, 0.85, 0}, {0, 0.85, 0}, {0, 0.85, 0.85}};
  for (int i = 0; i < 4; ++i) {
    // The first band starts at 144 - 32 - 10 = 102 on the bottom edge and each next one 8 further
    // right. A band moves right by the full height on its way up, so the first would reach the top
    // at 164, beyond the 144 wide picture; cairo clips it, which leaves only the corner coloured.
    const double x = kWidth - 4 * kBand - 10 + i * kBand;
    cairo_move_to(cr, x, kHeight);
    cairo_line_to(cr, x + kBand, kHeight);
    cairo_line_to(cr, x + kBand + kHeight, 0);
    cairo_line_to(cr, x + kHeight, 0);
    cairo_close_path(cr);
    cairo_set_source_rgb(cr, bands[i][0], bands[i][1], bands[i][2]);
    cairo_fill(cr);
  }
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 17);
  cairo_set_source_rgb(cr, 1, 1, 1);
  // The point is the left end of the text's baseline, not its top corner, so 25 leaves room above
  // for the letters.
  cairo_move_to(cr, 6, 25);
  cairo_show_text(cr, "Glimmerbox");
  cairo_select_font_face(cr, "Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 11);
  cairo_set_source_rgb(cr, 0.75, 0.75, 0.75);
  cairo_move_to(cr, 7, 43);
  cairo_show_text(cr, "2 screensaver");
  cairo_destroy(cr);
  // The image keeps the surface while it lives.
  GtkWidget* picture = gtk_image_new_from_surface(surface);
  cairo_surface_destroy(surface);
  gtk_widget_set_valign(picture, GTK_ALIGN_CENTER);
  return picture;
}

// Lets the helpers below reach the controls by name. The model is borrowed, and the widget
// pointers are good only until the dialog that contains them is destroyed.
struct SettingsWidgets {
  SettingsDialogModel* model;
  GtkWidget* dialog;
  GtkWidget *playAll, *playSelection, *select, *sequential, *random, *playTime, *hotKey;
  GtkWidget *includeDefault, *folder, *beeper, *ay, *vsync, *log;
};

// Shows the model's selection state (after Init and after the selection dialog).
void ShowSelection(SettingsWidgets& w) {
  // The buttons were created with mnemonics enabled, and setting a new label keeps that, so the
  // text has to go through Mnemonic again.
  gtk_button_set_label(GTK_BUTTON(w.playAll), Mnemonic(w.model->playAllLabel).c_str());
  gtk_button_set_label(GTK_BUTTON(w.playSelection), Mnemonic(w.model->selectionLabel).c_str());
  gtk_widget_set_sensitive(w.playSelection, w.model->selectionEnabled);
  gtk_widget_set_sensitive(w.select, w.model->selectEnabled);
  // Only the button to be checked is set: in a radio group, activating one releases the other,
  // while switching the active one off would not choose its partner.
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.model->playSelection != 0 ? w.playSelection : w.playAll), TRUE);
}

// Copies the controls' state into the model. The hot key and the archive folder are left out
// because OnHotKey and onBrowse write them to the model at once. The widgets must still exist, so
// this has to run before the dialog is destroyed.
void ReadControls(SettingsWidgets& w) {
  SettingsDialogModel& m = *w.model;
  const auto active = [](GtkWidget* button) { return gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(button)) != 0; };
  m.includeDefaultArchive = active(w.includeDefault);
  m.emulateBeeper = active(w.beeper);
  m.emulateAY = active(w.ay);
  m.log = active(w.log);
  m.verticalSync = active(w.vsync);
  m.playSelection = active(w.playSelection) ? 1 : 0;
  m.playMode = active(w.random) ? 1 : 0;
  // The model filters the text again, so its digit and length rules hold whatever the entry
  // contains. An empty entry gives an empty text, which Store turns into 0.
  m.SetPlayTimeText(gtk_entry_get_text(GTK_ENTRY(w.playTime)));
}

// Turns a key press into a hot key instead of typed text. Returning FALSE hands the key on to
// GTK's normal handling; TRUE ends it here, so Enter pressed in this field becomes the hot key and
// does not trigger the default OK button.
gboolean OnHotKey(GtkWidget* entry, GdkEventKey* event, gpointer data) {
  auto* model = static_cast<SettingsDialogModel*>(data);
  // Tab and Escape keep their meaning in the dialog.
  if (event->keyval == GDK_KEY_Tab || event->keyval == GDK_KEY_ISO_Left_Tab || event->keyval == GDK_KEY_Escape)
    return FALSE;
  std::uint32_t modifiers = 0;
  if (event->state & GDK_SHIFT_MASK) modifiers |= hotkey::kShift;
  if (event->state & GDK_CONTROL_MASK) modifiers |= hotkey::kControl;
  if (event->state & GDK_MOD1_MASK) modifiers |= hotkey::kAlt;
  // The key as unshifted, so Shift+A is "Shift + A" rather than a capital.
  guint keyval = gdk_keyval_to_lower(event->keyval);
  // The model may ignore the key, for instance a lone Shift. The field is rewritten from the model
  // either way, so it then keeps showing the previous hot key.
  model->HotKeyPressed(keyval, modifiers);
  gtk_entry_set_text(GTK_ENTRY(entry), hotkey::Text(model->hotKey).c_str());
  return TRUE;
}

// Runs before the entry's own insertion, so stopping the signal prevents it. The chunk is accepted
// or refused as a whole: pasting "12a" inserts nothing, not "12". The length counts bytes, and the
// bytes of a non-ASCII character fail the ASCII digit test.
void OnPlayTimeInsert(GtkEditable* editable, const gchar* text, gint length, gint*, gpointer) {
  // Digits only, as the original edit control's number style.
  for (gint i = 0; i < length; ++i) {
    if (!g_ascii_isdigit(text[i])) {
      g_signal_stop_emission_by_name(editable, "insert-text");
      return;
    }
  }
}

}  // namespace

// Uses gtk_init_check because plain gtk_init would end the process when no display can be opened.
// The reason is written only on failure.
bool Open(std::string& reason) {
  if (gtk_init_check(nullptr, nullptr)) return true;
  reason = platform::NoDisplayReason("the settings");
  return false;
}

// The model can change even when this returns false: the hot key, the folder and the script
// selection are written while the dialog is open, and only the remaining controls wait for OK. A
// caller that wants Cancel to discard everything must therefore not store the model after false.
bool RunSettingsDialog(SettingsDialogModel& model, const SettingsActions& actions) {
  SettingsWidgets w{};
  w.model = &model;
  w.dialog = gtk_dialog_new_with_buttons("Glimmerbox 2 Settings", nullptr, GTK_DIALOG_MODAL, "Cancel",
                                         GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
  // Together with activates-default on the play-time entry, this makes Enter in that entry work
  // like OK.
  gtk_dialog_set_default_response(GTK_DIALOG(w.dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(w.dialog), FALSE);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(w.dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_box_set_spacing(GTK_BOX(content), 6);

  // The picture and the about text in a frame without a title.
  GtkWidget* about = gtk_label_new(model.aboutText.c_str());
  gtk_label_set_justify(GTK_LABEL(about), GTK_JUSTIFY_CENTER);
  GtkWidget* aboutRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(aboutRow), AboutPicture(), FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(aboutRow), about, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), Frame(nullptr, aboutRow), FALSE, FALSE, 0);

  // Scripts.
  GtkWidget* scripts = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  w.playAll = gtk_radio_button_new_with_mnemonic(nullptr, Mnemonic(model.playAllLabel).c_str());
  // Joins the group of the first radio button. The empty text is a placeholder until ShowSelection
  // sets the label from the model.
  w.playSelection = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(w.playAll), "");
  w.select = gtk_button_new_with_mnemonic(Mnemonic("&Select").c_str());
  gtk_box_pack_start(GTK_BOX(scripts), w.playAll, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(scripts), Row({w.playSelection, w.select}), FALSE, FALSE, 0);
  // The null group starts a second, independent radio group, so the play order does not affect the
  // choice between all scripts and the selection.
  w.sequential = gtk_radio_button_new_with_mnemonic(nullptr, Mnemonic("Play Scripts Se&quentially").c_str());
  w.random = gtk_radio_button_new_with_mnemonic_from_widget(GTK_RADIO_BUTTON(w.sequential),
                                                            Mnemonic("Play Scripts In &Random Order").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(model.playMode != 0 ? w.random : w.sequential), TRUE);
  gtk_box_pack_start(GTK_BOX(scripts), w.sequential, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(scripts), w.random, FALSE, FALSE, 0);
  w.playTime = gtk_entry_new();
  // The limit is set before the text, so a longer play time from the model is cut to four
  // characters when it is put in.
  gtk_entry_set_max_length(GTK_ENTRY(w.playTime), static_cast<gint>(SettingsDialogModel::kPlayTimeDigits));
  gtk_entry_set_width_chars(GTK_ENTRY(w.playTime), 5);
  gtk_entry_set_text(GTK_ENTRY(w.playTime), model.playTimeText.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(w.playTime), TRUE);
  // Connected after the initial text is in place, so the filter sees only later insertions.
  g_signal_connect(w.playTime, "insert-text", G_CALLBACK(OnPlayTimeInsert), nullptr);
  gtk_box_pack_start(GTK_BOX(scripts), Row({gtk_label_new("Change script after"), w.playTime, gtk_label_new("seconds")}),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(
      GTK_BOX(scripts),
      WrappedLabel("Select a hotkey to allow games to be played when the screensaver is active (press backspace for "
                   "none)"),
      FALSE, FALSE, 0);
  w.hotKey = gtk_entry_new();
  // A read-only entry can still take the focus and receive key presses, which is what OnHotKey
  // needs; its text is changed from code alone.
  gtk_editable_set_editable(GTK_EDITABLE(w.hotKey), FALSE);
  gtk_entry_set_text(GTK_ENTRY(w.hotKey), hotkey::Text(model.hotKey).c_str());
  g_signal_connect(w.hotKey, "key-press-event", G_CALLBACK(OnHotKey), &model);
  gtk_box_pack_start(GTK_BOX(scripts), w.hotKey, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), Frame("Scripts", scripts), FALSE, FALSE, 0);

  // Snapshot Archive.
  GtkWidget* archive = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  w.includeDefault = gtk_check_button_new_with_mnemonic(
      Mnemonic("&Include Glimmerbox's own snapshots in addition to your own specified below.").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.includeDefault), model.includeDefaultArchive);
  gtk_box_pack_start(GTK_BOX(archive), w.includeDefault, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(archive),
                     WrappedLabel("If you would like Glimmerbox to use your own snapshot folder, click Browse."), FALSE,
                     FALSE, 0);
  // A plain label, without mnemonic handling, so underscores in a path appear as they are.
  w.folder = gtk_label_new(model.archiveFolderText.c_str());
  // The ellipsis in the middle keeps both ends of a long path readable. It affects drawing only:
  // gtk_label_get_text still returns the full path, which onBrowse relies on.
  gtk_label_set_ellipsize(GTK_LABEL(w.folder), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_xalign(GTK_LABEL(w.folder), 0);
  GtkWidget* browse = gtk_button_new_with_mnemonic(Mnemonic("&Browse").c_str());
  GtkWidget* folderRow = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(folderRow), w.folder, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(folderRow), browse, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(archive), folderRow, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), Frame("Snapshot Archive", archive), FALSE, FALSE, 0);

  // Emulator.
  GtkWidget* emulator = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(emulator), 12);
  w.beeper = gtk_check_button_new_with_mnemonic(Mnemonic("E&mulate Beeper").c_str());
  w.ay = gtk_check_button_new_with_mnemonic(Mnemonic("Emulate A&Y-3-8912 (128K Sound Chip)").c_str());
  w.vsync = gtk_check_button_new_with_mnemonic(Mnemonic("Vertical Sync.").c_str());
  w.log = gtk_check_button_new_with_mnemonic(Mnemonic("Enable &Log").c_str());
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.beeper), model.emulateBeeper);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.ay), model.emulateAY);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.vsync), model.verticalSync);
  gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(w.log), model.log);
  // These two buttons only start actions and have no state to read back, so they are not kept in
  // SettingsWidgets.
  GtkWidget* viewLog = gtk_button_new_with_mnemonic(Mnemonic("&View Log").c_str());
  GtkWidget* display = gtk_button_new_with_mnemonic(Mnemonic("&Display Settings...").c_str());
  gtk_grid_attach(GTK_GRID(emulator), w.beeper, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(emulator), w.ay, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(emulator), w.vsync, 0, 2, 1, 1);
  gtk_grid_attach(GTK_GRID(emulator), w.log, 1, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(emulator), viewLog, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(emulator), display, 1, 2, 1, 1);
  gtk_box_pack_start(GTK_BOX(content), Frame("Emulator", emulator), FALSE, FALSE, 0);

  // Completes the first radio group: it fills in the empty label, checks the right button and
  // disables what cannot be used with the current package counts.
  ShowSelection(w);

  std::function<void()> onSelect = [&] {
    if (!actions.selectScripts) return;
    // The controls are read first because ShowSelection afterwards sets the radio buttons from the
    // model. Without this, a choice the user had just made would jump back to the older one if the
    // selection dialog were cancelled.
    ReadControls(w);
    actions.selectScripts(model);
    ShowSelection(w);
  };
  std::function<void()> onBrowse = [&] {
    GtkWidget* chooser = gtk_file_chooser_dialog_new("Select your snapshot archive location", GTK_WINDOW(w.dialog),
                                                     GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "Cancel",
                                                     GTK_RESPONSE_CANCEL, "Select", GTK_RESPONSE_ACCEPT, nullptr);
    // Copied into a string, since the returned text belongs to the label.
    const std::string start = gtk_label_get_text(GTK_LABEL(w.folder));
    if (!start.empty()) gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(chooser), start.c_str());
    std::optional<std::string> chosen;
    if (gtk_dialog_run(GTK_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      // GTK returns a newly allocated name that the caller must free, or null when the choice has
      // no local path. In that case chosen stays empty and the model keeps the old folder, just as
      // after Cancel.
      if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        chosen = name;
        g_free(name);
      }
    }
    gtk_widget_destroy(chooser);
    model.BrowseResult(chosen);
    // Shown from the model and not from the chooser's result, so a cancelled choice leaves the
    // visible path as it was.
    gtk_label_set_text(GTK_LABEL(w.folder), model.archiveFolderText.c_str());
  };
  std::function<void()> onViewLog = [&] {
    // The action reports a problem as text, and an empty text means there is nothing to show. An
    // action that was not supplied counts as no problem.
    const std::string problem = actions.viewLog ? actions.viewLog() : std::string();
    if (problem.empty()) return;
    // The text is passed through "%s" so that a percent sign in it is not taken as a format
    // directive.
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(w.dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                            GTK_BUTTONS_OK, "%s", problem.c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  };
  std::function<void()> onDisplay = [&] {
    if (actions.displaySettings) actions.displaySettings();
  };
  // GTK holds the addresses of these local functions, which in turn capture locals by reference.
  // That works because the dialog is destroyed before this function returns.
  Connect(w.select, "clicked", &onSelect);
  Connect(browse, "clicked", &onBrowse);
  Connect(viewLog, "clicked", &onViewLog);
  Connect(display, "clicked", &onDisplay);

  gtk_widget_show_all(w.dialog);
  // Set only while the dialog runs. Dialogs opened from the button actions then get it as parent
  // and stay above it; otherwise they are opened with a null parent.
  g_owner = GTK_WINDOW(w.dialog);
  const bool ok = gtk_dialog_run(GTK_DIALOG(w.dialog)) == GTK_RESPONSE_OK;
  g_owner = nullptr;
  if (ok) ReadControls(w);
  // Once the widgets are gone, the pending events are worked off so that the window really
  // disappears from the screen before the caller goes on, even if no main loop runs afterwards.
  gtk_widget_destroy(w.dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return ok;
}

namespace {

// Besides the controls this holds the two list stores, which have references of their own and are
// released separately from the dialog.
struct SelectionWidgets {
  ScriptSelectionModel* model;
  GtkListStore *availableStore, *selectedStore;
  GtkWidget *availableView, *selectedView;
  GtkWidget* detailsFrame;
  GtkWidget *name, *description, *email, *web;
};

// Rebuilds the rows in the order of the vector. The code depends on this: row n of a store has to
// be entry n of the model's list, because Marked returns row numbers that the model uses as
// indices. The store copies the strings.
void Fill(GtkListStore* store, const std::vector<std::string>& entries) {
  gtk_list_store_clear(store);
  for (const std::string& entry : entries) {
    GtkTreeIter iter;
    gtk_list_store_append(store, &iter);
    gtk_list_store_set(store, &iter, 0, entry.c_str(), -1);
  }
}

// Returns the view although the scroller around it is what must be packed. The caller gets the
// scroller as the view's parent, which works because a tree view scrolls natively and needs no
// viewport in between.
GtkWidget* ListView(GtkListStore* store) {
  GtkWidget* view = gtk_tree_view_new_with_model(GTK_TREE_MODEL(store));
  gtk_tree_view_set_headers_visible(GTK_TREE_VIEW(view), FALSE);
  gtk_tree_view_append_column(GTK_TREE_VIEW(view), gtk_tree_view_column_new_with_attributes(
                                                       "", gtk_cell_renderer_text_new(), "text", 0, nullptr));
  // Several rows can be marked, so one click on Add or Remove can move them together.
  gtk_tree_selection_set_mode(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), GTK_SELECTION_MULTIPLE);
  GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
  gtk_widget_set_size_request(scroller, 200, 220);
  gtk_container_add(GTK_CONTAINER(scroller), view);
  return view;
}

// The list is flat, so the first index of a path is the row number. Plain numbers are returned,
// which stay usable after the paths are freed and the store is refilled.
std::vector<std::size_t> Marked(GtkWidget* view) {
  std::vector<std::size_t> marked;
  GList* rows = gtk_tree_selection_get_selected_rows(gtk_tree_view_get_selection(GTK_TREE_VIEW(view)), nullptr);
  for (GList* row = rows; row != nullptr; row = row->next) {
    const gint* indices = gtk_tree_path_get_indices(static_cast<GtkTreePath*>(row->data));
    if (indices != nullptr && indices[0] >= 0) marked.push_back(static_cast<std::size_t>(indices[0]));
  }
  g_list_free_full(rows, reinterpret_cast<GDestroyNotify>(gtk_tree_path_free));
  return marked;
}

// Finds the row through the view's cursor and asks the model for the package by file name. Without
// a cursor, or when the model does not know the name, the labels keep the previous details. The
// path and the entry text are copies owned by this function and are freed on the way out.
void ShowDetails(SelectionWidgets& w, GtkWidget* view) {
  GtkTreePath* path = nullptr;
  gtk_tree_view_get_cursor(GTK_TREE_VIEW(view), &path, nullptr);
  if (path == nullptr) return;
  GtkTreeIter iter;
  GtkTreeModel* store = gtk_tree_view_get_model(GTK_TREE_VIEW(view));
  if (gtk_tree_model_get_iter(store, &iter, path)) {
    gchar* entry = nullptr;
    gtk_tree_model_get(store, &iter, 0, &entry, -1);
    // The labels are touched only after the model has found the package, since its detail fields
    // are unchanged otherwise.
    if (entry != nullptr && w.model->ShowDetails(entry)) {
      gtk_frame_set_label(GTK_FRAME(w.detailsFrame), w.model->detailsTitle.c_str());
      gtk_label_set_text(GTK_LABEL(w.name), w.model->detailsLine.c_str());
      gtk_label_set_text(GTK_LABEL(w.description), w.model->detailsDescription.c_str());
      gtk_label_set_text(GTK_LABEL(w.email), w.model->detailsEmail.c_str());
      gtk_label_set_text(GTK_LABEL(w.web), w.model->detailsWeb.c_str());
    }
    g_free(entry);
  }
  gtk_tree_path_free(path);
}

}  // namespace

// Add and Remove edit the model's lists straight away, even if the user then cancels. The
// packages' selected flags stay as they were, because Ok on the model is not called here; that
// step belongs to the caller once this returns true.
bool RunScriptSelectionDialog(ScriptSelectionModel& model) {
  SelectionWidgets w{};
  w.model = &model;
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Script Selection", g_owner, GTK_DIALOG_MODAL, "Cancel",
                                                  GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  GtkWidget* content = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(content), 8);
  gtk_box_set_spacing(GTK_BOX(content), 6);

  // Each store has a single text column, the file name. The views take their own references, so
  // the ones created here remain to be released at the end.
  w.availableStore = gtk_list_store_new(1, G_TYPE_STRING);
  w.selectedStore = gtk_list_store_new(1, G_TYPE_STRING);
  w.availableView = ListView(w.availableStore);
  w.selectedView = ListView(w.selectedStore);
  Fill(w.availableStore, model.available);
  Fill(w.selectedStore, model.selected);
  GtkWidget* add = gtk_button_new_with_label("Add >>");
  GtkWidget* remove = gtk_button_new_with_label("<< Remove");
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_valign(buttons, GTK_ALIGN_CENTER);
  gtk_box_pack_start(GTK_BOX(buttons), add, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(buttons), remove, FALSE, FALSE, 0);
  const auto column = [](const char* title, GtkWidget* view) {
    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
    GtkWidget* label = gtk_label_new(title);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_box_pack_start(GTK_BOX(box), label, FALSE, FALSE, 0);
    // This is the scroller that ListView put around the view; packing the view itself would fail,
    // as it already has a parent.
    gtk_box_pack_start(GTK_BOX(box), gtk_widget_get_parent(view), TRUE, TRUE, 0);
    return box;
  };
  GtkWidget* lists = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_box_pack_start(GTK_BOX(lists), column("Scripts Available", w.availableView), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(lists), buttons, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(lists), column("Scripts Selected", w.selectedView), TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(content), lists, TRUE, TRUE, 0);

  GtkWidget* details = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(details), 8);
  const char* captions[] = {"Name:", "Description:", "E-mail:", "Web:"};
  // Pointers to the struct's fields let one loop create the four labels and store them where
  // ShowDetails finds them. The order must match the captions.
  GtkWidget** values[] = {&w.name, &w.description, &w.email, &w.web};
  for (int i = 0; i < 4; ++i) {
    GtkWidget* caption = gtk_label_new(captions[i]);
    gtk_label_set_xalign(GTK_LABEL(caption), 1);
    *values[i] = gtk_label_new("");
    gtk_label_set_xalign(GTK_LABEL(*values[i]), 0);
    // Selectable, so that an address can be copied out of the dialog.
    gtk_label_set_selectable(GTK_LABEL(*values[i]), TRUE);
    gtk_grid_attach(GTK_GRID(details), caption, 0, i, 1, 1);
    gtk_grid_attach(GTK_GRID(details), *values[i], 1, i, 1, 1);
  }
  w.detailsFrame = Frame("Script Details", details);
  gtk_box_pack_start(GTK_BOX(content), w.detailsFrame, FALSE, FALSE, 0);

  // The marked rows are collected before the model changes, while the row numbers still match its
  // list. Both stores are refilled because an entry leaves one list and joins the other.
  std::function<void()> onAdd = [&] {
    model.Add(Marked(w.availableView));
    Fill(w.availableStore, model.available);
    Fill(w.selectedStore, model.selected);
  };
  std::function<void()> onRemove = [&] {
    model.Remove(Marked(w.selectedView));
    Fill(w.availableStore, model.available);
    Fill(w.selectedStore, model.selected);
  };
  // The details follow the marking, not the cursor alone: the list that
  // gets the focus puts its cursor on its first entry without marking it.
  std::function<void()> onAvailableMarked = [&] { ShowDetails(w, w.availableView); };
  std::function<void()> onSelectedMarked = [&] { ShowDetails(w, w.selectedView); };
  Connect(add, "clicked", &onAdd);
  Connect(remove, "clicked", &onRemove);
  // The signal comes from the view's selection object, not from the view. GTK may also emit it
  // when the marking is unchanged, which does no harm here: ShowDetails just writes the same
  // details again.
  Connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w.availableView)), "changed", &onAvailableMarked);
  Connect(gtk_tree_view_get_selection(GTK_TREE_VIEW(w.selectedView)), "changed", &onSelectedMarked);

  gtk_widget_show_all(dialog);
  const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  gtk_widget_destroy(dialog);
  // Released after the dialog, whose views held references too, so the stores last as long as they
  // are on show.
  g_object_unref(w.availableStore);
  g_object_unref(w.selectedStore);
  while (gtk_events_pending()) gtk_main_iteration();
  return ok;
}

// Each change goes to the model at once through its setters, and show then redraws the controls
// from it. Cancel undoes nothing in the model; the return value alone tells the caller whether to
// keep the changes.
bool RunDisplaySettingsDialog(DisplaySettingsModel& model) {
  GtkWidget* dialog = gtk_dialog_new_with_buttons("Display Settings", g_owner, GTK_DIALOG_MODAL, "Cancel",
                                                  GTK_RESPONSE_CANCEL, "OK", GTK_RESPONSE_OK, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
  GtkWidget* dialogArea = gtk_dialog_get_content_area(GTK_DIALOG(dialog));
  gtk_container_set_border_width(GTK_CONTAINER(dialogArea), 8);
  gtk_box_set_spacing(GTK_BOX(dialogArea), 6);
  // Several monitors: the monitor's controls sit on the selected tab, and
  // move to the tab chosen next.
  const bool several = model.SeveralMonitors();
  // With one monitor the controls go directly into the dialog. With several, content becomes a box
  // of its own, so that one set of controls can be moved between the tabs as a unit.
  GtkWidget* content = dialogArea;
  GtkWidget* tabs = nullptr;
  std::vector<GtkWidget*> pages;
  if (several) {
    tabs = gtk_notebook_new();
    // Page n belongs to tab name n; onTab relies on this when it uses one index for both the page
    // and the model.
    for (const std::string& tab : model.tabNames) {
      pages.push_back(gtk_box_new(GTK_ORIENTATION_VERTICAL, 0));
      gtk_container_set_border_width(GTK_CONTAINER(pages.back()), 6);
      gtk_notebook_append_page(GTK_NOTEBOOK(tabs), pages.back(), gtk_label_new(tab.c_str()));
    }
    gtk_box_pack_start(GTK_BOX(dialogArea), tabs, FALSE, FALSE, 0);
    content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    // The notebook opens on its first page, so the controls start there. Without any tab names
    // there is no page to hold them, and they go into the dialog below the notebook.
    if (!pages.empty())
      gtk_box_pack_start(GTK_BOX(pages.front()), content, FALSE, FALSE, 0);
    else
      gtk_box_pack_start(GTK_BOX(dialogArea), content, FALSE, FALSE, 0);
  }

  GtkWidget* adapter = gtk_grid_new();
  gtk_grid_set_column_spacing(GTK_GRID(adapter), 8);
  gtk_grid_set_row_spacing(GTK_GRID(adapter), 4);
  GtkWidget* name = gtk_label_new(model.adapterName.c_str());
  GtkWidget* rendering = WrappedLabel(model.renderingText.c_str());
  // Narrower than the helper's 60 characters, because this label shares its row with a caption and
  // the Help button.
  gtk_label_set_max_width_chars(GTK_LABEL(rendering), 40);
  gtk_label_set_xalign(GTK_LABEL(name), 0);
  GtkWidget* help = gtk_button_new_with_mnemonic(Mnemonic("&Help").c_str());
  GtkWidget* disable = gtk_check_button_new_with_mnemonic(
      Mnemonic(several ? "&Disable hardware 3D rendering on this monitor" : "&Disable hardware 3D rendering").c_str());
  GtkWidget* nameCaption = gtk_label_new("Name:");
  GtkWidget* renderingCaption = gtk_label_new("Rendering:");
  gtk_label_set_xalign(GTK_LABEL(nameCaption), 0);
  gtk_label_set_xalign(GTK_LABEL(renderingCaption), 0);
  gtk_grid_attach(GTK_GRID(adapter), nameCaption, 0, 0, 1, 1);
  gtk_grid_attach(GTK_GRID(adapter), name, 1, 0, 2, 1);
  gtk_grid_attach(GTK_GRID(adapter), renderingCaption, 0, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(adapter), rendering, 1, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(adapter), help, 2, 1, 1, 1);
  gtk_grid_attach(GTK_GRID(adapter), disable, 0, 2, 3, 1);
  gtk_box_pack_start(GTK_BOX(content), Frame("Video adapter", adapter), FALSE, FALSE, 0);

  GtkWidget* showSaver =
      gtk_radio_button_new_with_mnemonic(nullptr, Mnemonic("Display &screen saver on this monitor").c_str());
  GtkWidget* showNothing = gtk_radio_button_new_with_mnemonic_from_widget(
      GTK_RADIO_BUTTON(showSaver), Mnemonic("Display &nothing on this monitor").c_str());
  GtkWidget* usage = gtk_box_new(GTK_ORIENTATION_VERTICAL, 2);
  gtk_box_pack_start(GTK_BOX(usage), showSaver, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(usage), showNothing, FALSE, FALSE, 0);
  GtkWidget* usageFrame = Frame("Monitor usage", usage);
  // Shown only when there is a choice between monitors. The widgets are created in either case
  // because show sets their state without asking how many monitors there are.
  if (several) gtk_box_pack_start(GTK_BOX(content), usageFrame, FALSE, FALSE, 0);

  GtkWidget* modeBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  GtkWidget* modes = gtk_combo_box_text_new();
  GtkWidget* modeLabel = gtk_label_new_with_mnemonic(Mnemonic("Display &mode for this video adapter:").c_str());
  // Ties the label's access key to the list, so Alt+M moves the focus to the modes and not to the
  // label.
  gtk_label_set_mnemonic_widget(GTK_LABEL(modeLabel), modes);
  gtk_box_pack_start(GTK_BOX(modeBox), Row({modeLabel, modes}), FALSE, FALSE, 0);
  GtkWidget* note = WrappedLabel(
      "Note: The Automatic display mode finds a mode that works well with your current screen saver settings and "
      "video adapter.");
  gtk_box_pack_start(GTK_BOX(modeBox), note, FALSE, FALSE, 0);
  GtkWidget* modeFrame = Frame("Display mode", modeBox);
  gtk_box_pack_start(GTK_BOX(content), modeFrame, FALSE, FALSE, 0);
  GtkWidget* same = gtk_check_button_new_with_mnemonic(Mnemonic("Render same &image on all monitors").c_str());
  // This option concerns the monitors together, so it sits in the dialog below the tabs and does
  // not move with content. Its state is set here once, before its handler is connected, and show
  // leaves it alone.
  if (several) {
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(same), model.allScreensSameChecked);
    gtk_box_pack_start(GTK_BOX(dialogArea), Frame("General Monitor Settings", same), FALSE, FALSE, 0);
  }

  // True while show sets the widgets. Those calls emit the same "toggled" and "changed" signals as
  // a click, and without the flag the handlers would pass them to the model as user choices and
  // call show again from within itself.
  bool filling = false;
  const auto show = [&] {
    filling = true;
    gtk_label_set_text(GTK_LABEL(name), model.adapterName.c_str());
    gtk_label_set_text(GTK_LABEL(rendering), model.renderingText.c_str());
    gtk_widget_set_sensitive(disable, model.disableHardwareEnabled);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(disable), model.disableHardwareChecked);
    // Emptying the list also drops its active entry, so the selected one has to be set again after
    // the refill. selectedEntry must be an index into modeEntries.
    gtk_combo_box_text_remove_all(GTK_COMBO_BOX_TEXT(modes));
    for (const std::string& entry : model.modeEntries)
      gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(modes), entry.c_str());
    gtk_combo_box_set_active(GTK_COMBO_BOX(modes), static_cast<gint>(model.selectedEntry));
    gtk_widget_set_sensitive(modeFrame, model.modeControlsEnabled);
    gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(model.leaveBlackChecked ? showNothing : showSaver), TRUE);
    gtk_widget_set_sensitive(usageFrame, model.usageEnabled);
    filling = false;
  };
  // Fills the controls for the first time, before any handler is connected.
  show();

  std::function<void()> onHelp = [&] {
    GtkWidget* box = gtk_message_dialog_new(GTK_WINDOW(dialog), GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK,
                                            "%s", model.HelpText().c_str());
    gtk_window_set_title(GTK_WINDOW(box), model.HelpCaption().c_str());
    gtk_dialog_run(GTK_DIALOG(box));
    gtk_widget_destroy(box);
  };
  std::function<void()> onDisable = [&] {
    if (filling) return;
    model.SetDisableHardware(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(disable)) != 0);
    // The setter may change more than this one box, so the whole set of controls is read back from
    // the model.
    show();
  };
  std::function<void()> onMode = [&] {
    if (filling) return;
    const gint active = gtk_combo_box_get_active(GTK_COMBO_BOX(modes));
    // GTK reports -1 when no entry is active, which must not be cast to an index. There is no show
    // here: the list already displays the choice, and a refill would empty it in the middle of its
    // own signal.
    if (active >= 0) model.SelectMode(static_cast<std::size_t>(active));
  };
  // Connected to the "nothing" button alone. Choosing either radio button toggles it, so its state
  // covers both choices and the model is called once per click.
  std::function<void()> onUsage = [&] {
    if (filling) return;
    model.SetLeaveBlack(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(showNothing)) != 0);
    show();
  };
  // Needs no check of filling, because show never sets this box.
  std::function<void()> onSame = [&] {
    model.SetAllScreensSame(gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(same)) != 0);
  };
  // The tab chosen: the monitor's controls move onto its page.
  std::function<void(guint)> onTab = [&](guint tab) {
    // The page number is checked first, as it indexes pages directly.
    if (tab >= pages.size()) return;
    // The page holds the only reference to content, and removing it from there would destroy the
    // controls. The extra reference keeps them alive until the new page has taken them over.
    g_object_ref(content);
    gtk_container_remove(GTK_CONTAINER(gtk_widget_get_parent(content)), content);
    gtk_box_pack_start(GTK_BOX(pages[tab]), content, FALSE, FALSE, 0);
    g_object_unref(content);
    // The model has to switch monitors before show runs, or the new page would display the values
    // of the previous one.
    model.SelectTab(tab);
    show();
  };
  Connect(help, "clicked", &onHelp);
  Connect(disable, "toggled", &onDisable);
  Connect(modes, "changed", &onMode);
  Connect(showNothing, "toggled", &onUsage);
  Connect(same, "toggled", &onSame);
  if (tabs) {
    // This signal also passes the page widget and its number, so the two-argument callback in
    // Connect does not fit. It is connected after the pages were added, so adding them does not
    // run onTab.
    g_signal_connect(tabs, "switch-page", G_CALLBACK(+[](GtkNotebook*, GtkWidget*, guint tab, gpointer data) {
                       (*static_cast<std::function<void(guint)>*>(data))(tab);
                     }),
                     &onTab);
  }

  gtk_widget_show_all(dialog);
  const bool ok = gtk_dialog_run(GTK_DIALOG(dialog)) == GTK_RESPONSE_OK;
  // The handlers' functions and the variables they capture are still alive here, so signals sent
  // while the widgets are torn down find them valid.
  gtk_widget_destroy(dialog);
  while (gtk_events_pending()) gtk_main_iteration();
  return ok;
}

}  // namespace config_view
