// Toasts, plain-text rows and the closing of secondary windows, shared by the interface.
#include "app/widgets.h"

#include <string>

#include "common/logging.h"
#include "common/text.h"

namespace tessivo::app {

namespace {

// A toast that shows `text` exactly as written.
Ref<AdwToast> make_toast(std::string_view text)
{
    std::string title = shown_text(text);
    auto toast = Ref<AdwToast>::adopt(adw_toast_new(""));
    adw_toast_set_use_markup(toast.get(), FALSE);
    adw_toast_set_title(toast.get(), title.c_str());
    return toast;
}

// Items on one line each, ellipsized.
void ellipsize_items(GtkDropDown* dropdown)
{
    GtkListItemFactory* factory = gtk_signal_list_item_factory_new();
    connect<void(GtkSignalListItemFactory*, GtkListItem*)>(factory, "setup",
        [](GtkSignalListItemFactory*, GtkListItem* item) {
            GtkWidget* label = gtk_label_new(nullptr);
            gtk_label_set_xalign(GTK_LABEL(label), 0);
            gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
            gtk_list_item_set_child(item, label);
        }).forget();
    connect<void(GtkSignalListItemFactory*, GtkListItem*)>(factory, "bind",
        [](GtkSignalListItemFactory*, GtkListItem* item) {
            auto* text = GTK_STRING_OBJECT(gtk_list_item_get_item(item));
            gtk_label_set_text(GTK_LABEL(gtk_list_item_get_child(item)), gtk_string_object_get_string(text));
        }).forget();
    gtk_drop_down_set_factory(dropdown, factory);
    g_object_unref(factory);
}

} // namespace

GtkWidget* named(GtkWidget* widget, const char* name)
{
    gtk_widget_set_name(widget, name);
    return widget;
}

GtkWidget* icon_button(const char* name, const char* icon, const char* tooltip)
{
    GtkWidget* button = named(gtk_button_new_from_icon_name(icon), name);
    gtk_widget_set_tooltip_text(button, tooltip);
    return button;
}

void show_toast(AppState& state, std::string_view text)
{
    // A toast stays for seconds, and one added while another shows would wait
    // behind it, saying what is no longer true ("Registrazione avviata" while
    // the recording is being stopped). The one on screen goes first, so the
    // new one shows at once.
    Ref<AdwToast> toast = make_toast(text);
    if (Ref<AdwToast> shown = state.shown_toast.replace(toast))
        adw_toast_dismiss(shown.get());
    // The overlay takes over a reference of its own.
    adw_toast_overlay_add_toast(state.toast_overlay.get(), Ref<AdwToast>(toast).release());
}

void report_store_save(AppState& state, const Result<void>& saved)
{
    if (saved)
        return;
    log::app().warn("saving the camera list failed: {}", saved.error().full());
    show_toast(state, std::string("Impossibile salvare l'elenco camere: ") + saved.error().message());
}

GtkWidget* make_plain_row(std::string_view title, std::string_view subtitle)
{
    GtkWidget* row = adw_action_row_new();
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), shown_text(title).c_str());
    if (is_cut_when_shown(title))
        adw_action_row_set_title_lines(ADW_ACTION_ROW(row), cut_row_lines);
    if (!subtitle.empty())
        set_row_subtitle(ADW_ACTION_ROW(row), subtitle);
    return row;
}

void set_row_subtitle(AdwActionRow* row, std::string_view subtitle)
{
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_action_row_set_subtitle(row, shown_text(subtitle).c_str());
    // A later, shorter text is shown whole again.
    adw_action_row_set_subtitle_lines(row, is_cut_when_shown(subtitle) ? cut_row_lines : 0);
}

void set_label_text(GtkLabel* label, std::string_view text)
{
    gtk_label_set_use_markup(label, FALSE);
    gtk_label_set_text(label, shown_text(text).c_str());
}

void append_shown_items(GtkStringList* list, GtkDropDown* dropdown, const std::vector<std::string>& texts)
{
    std::vector<std::string> shown;
    shown.reserve(texts.size());
    bool cut = false;
    for (const std::string& text : texts) {
        shown.push_back(shown_text(text));
        cut = cut || is_cut_when_shown(text);
    }
    std::vector<const char*> items;
    items.reserve(shown.size() + 1);
    for (const std::string& text : shown)
        items.push_back(text.c_str());
    items.push_back(nullptr);
    if (dropdown && cut)
        ellipsize_items(dropdown);
    gtk_string_list_splice(list, g_list_model_get_n_items(G_LIST_MODEL(list)), 0, items.data());
}

void close_on_click(GtkButton* button, GtkWindow* window)
{
    // Weak: the button lives inside the window, so a strong hold would keep
    // a closed window alive for ever.
    connect<void(GtkButton*)>(button, "clicked", [window = WeakRef<GtkWindow>(window)](GtkButton*) {
        if (auto open = window.lock())
            gtk_window_close(open.get());
    }).forget();
}

void close_on_escape(GtkWindow* window)
{
    // "window.close" is what a window's own close button activates.
    GtkEventController* keys = gtk_shortcut_controller_new();
    gtk_shortcut_controller_add_shortcut(GTK_SHORTCUT_CONTROLLER(keys),
        gtk_shortcut_new(gtk_keyval_trigger_new(GDK_KEY_Escape, GdkModifierType(0)),
            gtk_named_action_new("window.close")));
    gtk_widget_add_controller(GTK_WIDGET(window), keys);
}

} // namespace tessivo::app
