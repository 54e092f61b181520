// Toasts, plain-text rows and the closing of secondary windows, shared by the interface.
#include "app/widgets.h"

#include <string>

#include "common/logging.h"

namespace tessivo::app {

namespace {

// A toast that shows `text` exactly as written.
Ref<AdwToast> make_toast(std::string_view text)
{
    std::string title(text);
    auto toast = Ref<AdwToast>::adopt(adw_toast_new(""));
    adw_toast_set_use_markup(toast.get(), FALSE);
    adw_toast_set_title(toast.get(), title.c_str());
    return toast;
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

void show_toast(const AppState& state, std::string_view text)
{
    // The overlay takes over the toast's reference.
    adw_toast_overlay_add_toast(state.toast_overlay.get(), make_toast(text).release());
}

void report_store_save(const AppState& state, const Result<void>& saved)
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
    adw_preferences_row_set_title(ADW_PREFERENCES_ROW(row), std::string(title).c_str());
    if (!subtitle.empty())
        adw_action_row_set_subtitle(ADW_ACTION_ROW(row), std::string(subtitle).c_str());
    return row;
}

void set_row_subtitle(AdwActionRow* row, std::string_view subtitle)
{
    adw_preferences_row_set_use_markup(ADW_PREFERENCES_ROW(row), FALSE);
    adw_action_row_set_subtitle(row, std::string(subtitle).c_str());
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
