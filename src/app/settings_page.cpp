// The settings page: each row writes its key at once; without the schema it shows built-in values.
#include "app/settings_page.h"

#include <glib/gi18n.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/changelog.h"
#include "app/names.h"
#include "app/wall.h"
#include "app/widgets.h"
#include "common/glib_ptr.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

// A spin row's value as the stored integer: truncated towards zero,
// saturated to 32 bits, not-a-number as 0.
int spin_value(AdwSpinRow* row)
{
    double value = adw_spin_row_get_value(row);
    // This test must come before the range tests: every comparison with not-a-number is false, so
    // it would pass both of them and reach the cast, which is undefined for it.
    if (std::isnan(value))
        return 0;
    value = std::trunc(value);
    // Both limits are compared as doubles, before the cast, because casting a double outside the
    // range of int is undefined. For example 3e9 gives 2147483647, while -0.7 was already
    // truncated to zero and passes through.
    if (value <= static_cast<double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    if (value >= static_cast<double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    return static_cast<int>(value);
}

// The display text of a path: its UTF-8 form, invalid bytes as U+FFFD.
std::string display_text(const std::string& path)
{
    // The returned std::string copies the converted text before g_autofree releases the GLib
    // buffer.
    g_autofree char* text = g_utf8_make_valid(path.c_str(), static_cast<gssize>(path.size()));
    return text;
}

// The row counts from 1 to `maximum` in steps of 1, and its adjustment clamps `value` into that
// range: with a maximum of 8, a stored 12 shows as 8. The clamping stores nothing, because callers
// connect the writer only after this returns.
GtkWidget* build_spin_row(const char* name, const char* title, double maximum, int value)
{
    GtkWidget* row = adw_spin_row_new_with_range(1, maximum, 1);
    gtk_widget_set_name(row, name);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), title);
    adw_spin_row_set_value(ADW_SPIN_ROW(row), value);
    return row;
}

// Writes the row's value to `key` on every change.
void connect_int_writer(const AppStateRef& state, GtkWidget* row, const char* key, bool resets_wall)
{
    // The handler keeps the pointer `key`, not a copy of its text, so the string must outlive the
    // row; the callers pass constants from settings::key.
    connect_window_handler<void(GObject*, GParamSpec*)>(*state, row, "notify::value",
        [state, key, resets_wall](GObject* object, GParamSpec*) {
            settings::write_int(state->settings.get(), key, spin_value(ADW_SPIN_ROW(object)));
            // The write comes first, so that whatever the reset reads from the settings is already
            // the new size.
            if (resets_wall)
                reset_wall_page(state);
        });
}

// Second half of the folder choice, run when the dialog closes. It turns the result into a local
// path and leaves the checks and the storing to apply_chosen_folder.
void on_folder_chosen(const AppStateRef& state, const WeakRef<AdwActionRow>& row, GtkFileDialog* dialog, GAsyncResult* result)
{
    GError* raw = nullptr;
    auto folder = Ref<GFile>::adopt(gtk_file_dialog_select_folder_finish(dialog, result, &raw));
    // Cancelling is an error too: either way nothing changes.
    ErrorPtr error(raw);
    if (!folder)
        return;
    // GIO gives null for a folder that has no local path, such as some network locations; the
    // choice is then dropped without a message.
    g_autofree char* path = g_file_get_path(folder.get());
    if (!path)
        return;
    // `alive` keeps the row in existence during the call. If the page is already gone it is null,
    // and the folder is still stored; only the subtitle update is skipped.
    auto alive = row.lock();
    apply_chosen_folder(*state, alive.get(), path);
}

void on_choose_folder_clicked(const AppStateRef& state, const WeakRef<AdwActionRow>& row)
{
    // This reference ends with the function while the dialog is still open; the pending GTK
    // operation holds its own reference to the dialog until the callback has run.
    auto dialog = Ref<GtkFileDialog>::adopt(gtk_file_dialog_new());
    gtk_file_dialog_set_title(dialog.get(), "Scegli la cartella registrazioni");

    // The C callback gets a single pointer, so this struct carries both values to it. The row is
    // held weakly, so an open dialog does not keep a closed page's row alive.
    struct Pending {
        AppStateRef state;
        WeakRef<AdwActionRow> row;
    };
    gtk_file_dialog_select_folder(dialog.get(), GTK_WINDOW(state->window.get()), nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            // Ownership is taken back before anything else, so every path frees the struct. GTK
            // calls the callback once per operation, also when the user cancels.
            std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
            on_folder_chosen(pending->state, pending->row, GTK_FILE_DIALOG(source), result);
        },
        new Pending{state, row});
}

GtkWidget* build_changelog_view()
{
    std::string text(changelog_text());
    GtkWidget* label = gtk_label_new(nullptr);
    gtk_widget_set_name(label, widget::changelog_label);
    // Without markup, a "<" or "&" in the text shows as written instead of being parsed.
    gtk_label_set_use_markup(GTK_LABEL(label), FALSE);
    gtk_label_set_text(GTK_LABEL(label), text.c_str());
    gtk_label_set_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_xalign(GTK_LABEL(label), 0);
    gtk_label_set_yalign(GTK_LABEL(label), 0);
    gtk_label_set_selectable(GTK_LABEL(label), TRUE);
    gtk_widget_set_margin_top(label, 12);
    gtk_widget_set_margin_bottom(label, 12);
    gtk_widget_set_margin_start(label, 12);
    gtk_widget_set_margin_end(label, 12);

    GtkWidget* scrolled = gtk_scrolled_window_new();
    // With the natural height propagated, the view follows its text between these two limits: 300
    // pixels of text get 300, and 900 get 360 and a scroll bar.
    gtk_scrolled_window_set_min_content_height(GTK_SCROLLED_WINDOW(scrolled), 220);
    gtk_scrolled_window_set_max_content_height(GTK_SCROLLED_WINDOW(scrolled), 360);
    gtk_scrolled_window_set_propagate_natural_height(GTK_SCROLLED_WINDOW(scrolled), TRUE);
    // No horizontal scrolling, so long lines wrap to the width of the page.
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scrolled), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
    gtk_scrolled_window_set_child(GTK_SCROLLED_WINDOW(scrolled), label);

    GtkWidget* frame = gtk_frame_new(nullptr);
    gtk_widget_add_css_class(frame, "card");
    gtk_frame_set_child(GTK_FRAME(frame), scrolled);
    return frame;
}

} // namespace

void apply_chosen_folder(AppState& state, AdwActionRow* row, const std::string& path)
{
    if (!g_utf8_validate(path.data(), static_cast<gssize>(path.size()), nullptr)) {
        // Stored mangled, the folder would be another one than the user chose.
        show_toast(state, "Cartella non usabile: il suo percorso non è testo UTF-8 (" + display_text(path) + ")");
        return;
    }
    if (!state.settings) {
        // Recordings keep going to the default folder, and the row says so.
        show_toast(state, "Impostazioni non installate: la cartella registrazioni resta quella predefinita");
        return;
    }
    settings::write_string(state.settings.get(), settings::key::recordings_dir, path);
    if (row)
        set_row_subtitle(row, path);
}

GtkWidget* build_settings_page(const AppStateRef& state)
{
    // Used only for the initial values; the handlers read the handle from `state` when they run.
    GSettings* stored = state->settings.get();
    GtkWidget* page = adw_preferences_page_new();
    gtk_widget_set_name(page, widget::settings_page);

    // Riproduzione
    GtkWidget* playback = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(playback), "Riproduzione");

    GtkWidget* transport = adw_combo_row_new();
    gtk_widget_set_name(transport, widget::transport_row);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(transport), "Trasporto RTSP predefinito");
    // The order is relied on twice below: index 0 is TCP and index 1 is UDP, both when the stored
    // value is selected and when a choice is written. The null ends the array for GTK.
    const char* transports[] = {"TCP", "UDP", nullptr};
    auto model = Ref<GtkStringList>::adopt(gtk_string_list_new(transports));
    adw_combo_row_set_model(ADW_COMBO_ROW(transport), G_LIST_MODEL(model.get()));
    // The selection is an index into the model, so the model has to be set first.
    adw_combo_row_set_selected(ADW_COMBO_ROW(transport), settings::rtsp_udp(stored) ? 1 : 0);
    connect_window_handler<void(GObject*, GParamSpec*)>(*state, transport, "notify::selected",
        [state](GObject* object, GParamSpec*) {
            // Any index other than 1, including GTK's "nothing selected" value, is written as
            // "tcp".
            guint selected = adw_combo_row_get_selected(ADW_COMBO_ROW(object));
            settings::write_string(state->settings.get(), settings::key::rtsp_transport, selected == 1 ? "udp" : "tcp");
        });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(playback), transport);

    GtkWidget* timeout = build_spin_row(widget::discovery_timeout_row, "Timeout discovery (secondi)", 30,
        settings::discovery_timeout(stored));
    connect_int_writer(state, timeout, settings::key::discovery_timeout, false);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(playback), timeout);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(playback));

    // Registrazione
    GtkWidget* recording = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(recording), "Registrazione");
    // A file system path may hold bytes that are not UTF-8, which GTK text cannot show, hence
    // display_text; the stored value is not touched.
    GtkWidget* folder_row = make_plain_row("Cartella registrazioni",
        display_text(settings::recordings_dir(stored).string()));
    gtk_widget_set_name(folder_row, widget::recordings_dir_row);
    gtk_widget_add_css_class(folder_row, "property");
    GtkWidget* choose = gtk_button_new_from_icon_name("folder-open-symbolic");
    gtk_widget_set_name(choose, widget::choose_folder_button);
    gtk_widget_set_valign(choose, GTK_ALIGN_CENTER);
    gtk_widget_add_css_class(choose, "flat");
    adw_action_row_add_suffix(ADW_ACTION_ROW(folder_row), choose);
    // The button sits inside the row, so a strong reference here would let the row be kept alive
    // by its own child's handler.
    connect_window_handler<void(GtkButton*)>(*state, choose, "clicked",
        [state, row = WeakRef<AdwActionRow>(ADW_ACTION_ROW(folder_row))](GtkButton*) {
            on_choose_folder_clicked(state, row);
        });
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(recording), folder_row);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(recording));

    // Wall view
    GtkWidget* wall = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(wall), _("Wall view"));
    adw_preferences_group_set_description(ADW_PREFERENCES_GROUP(wall), _("Dimensioni della griglia di stream."));
    // Both wall rows pass true, so each single step is written and resets the wall: clicking from
    // 2 to 4 columns does so twice.
    GtkWidget* columns = build_spin_row(widget::wall_columns_row, _("Colonne"), 8, settings::wall_columns(stored));
    connect_int_writer(state, columns, settings::key::wall_columns, true);
    GtkWidget* rows = build_spin_row(widget::wall_rows_row, _("Righe"), 8, settings::wall_rows(stored));
    connect_int_writer(state, rows, settings::key::wall_rows, true);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(wall), columns);
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(wall), rows);
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(wall));

    // Changelog
    GtkWidget* changelog = adw_preferences_group_new();
    adw_preferences_group_set_title(ADW_PREFERENCES_GROUP(changelog), _("Changelog"));
    adw_preferences_group_add(ADW_PREFERENCES_GROUP(changelog), build_changelog_view());
    adw_preferences_page_add(ADW_PREFERENCES_PAGE(page), ADW_PREFERENCES_GROUP(changelog));
    return page;
}

} // namespace tessivo::app
