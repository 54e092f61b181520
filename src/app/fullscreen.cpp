// The full-screen view: a plain window over the main window with the picture, an exit button and Escape.
#include "app/fullscreen.h"

#include <glib/gi18n.h>

#include "app/names.h"
#include "app/widgets.h"

namespace tessivo::app {

namespace {

// "key-pressed" of the full-screen window: Escape closes `window` and is
// handled; every other key is passed on.
gboolean on_fullscreen_key_pressed(GtkWindow* window, guint keyval)
{
    if (keyval != GDK_KEY_Escape)
        return FALSE;
    gtk_window_close(window);
    return TRUE;
}

} // namespace

GtkWidget* make_picture_button(const char* icon_name, int margin)
{
    GtkWidget* button = gtk_button_new_from_icon_name(icon_name);
    gtk_widget_add_css_class(button, "osd");
    gtk_widget_add_css_class(button, "circular");
    // An overlay places its children by their alignment; left at the default fill, the button
    // would cover the whole picture.
    gtk_widget_set_halign(button, GTK_ALIGN_END);
    gtk_widget_set_valign(button, GTK_ALIGN_START);
    gtk_widget_set_margin_top(button, margin);
    gtk_widget_set_margin_end(button, margin);
    return button;
}

void show_fullscreen(const AppStateRef& state, GdkPaintable* paintable)
{
    // The new picture takes its own reference to the paintable, so the picture it came from and
    // this one draw the same frames.
    GtkWidget* picture = gtk_picture_new_for_paintable(paintable);
    gtk_widget_set_name(picture, widget::fullscreen_picture);
    // Contain shows the whole frame in its proportions, leaving bands at the sides or above and
    // below where the shapes differ.
    gtk_picture_set_content_fit(GTK_PICTURE(picture), GTK_CONTENT_FIT_CONTAIN);

    GtkWidget* overlay = gtk_overlay_new();
    gtk_overlay_set_child(GTK_OVERLAY(overlay), picture);

    GtkWidget* exit = make_picture_button("view-restore-symbolic", 12);
    gtk_widget_set_name(exit, widget::fullscreen_exit_button);
    gtk_widget_set_tooltip_text(exit, _("Esci da schermo intero"));
    gtk_overlay_add_overlay(GTK_OVERLAY(overlay), exit);

    GtkWidget* window = gtk_window_new();
    gtk_widget_set_name(window, widget::fullscreen_window);
    gtk_widget_add_css_class(window, style::video_area);
    gtk_window_set_transient_for(GTK_WINDOW(window), GTK_WINDOW(state->window.get()));
    gtk_window_set_modal(GTK_WINDOW(window), TRUE);
    // Used when the window is not full screen, for example if the window manager does not honour
    // the request below.
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 720);
    gtk_window_set_child(GTK_WINDOW(window), overlay);
    // Asked before presenting, so that the window need not appear at its default size first.
    gtk_window_fullscreen(GTK_WINDOW(window));

    close_on_click(GTK_BUTTON(exit), GTK_WINDOW(window));

    GtkEventController* keys = gtk_event_controller_key_new();
    // Weak: the controller belongs to the window it closes.
    connect<gboolean(GtkEventControllerKey*, guint, guint, GdkModifierType)>(keys, "key-pressed",
        [window = WeakRef<GtkWindow>(GTK_WINDOW(window))](GtkEventControllerKey*, guint keyval, guint,
            GdkModifierType) -> gboolean {
            // The lock holds a strong reference for the length of the call, so the window cannot
            // vanish while it is being closed.
            auto open = window.lock();
            return open ? on_fullscreen_key_pressed(open.get(), keyval) : FALSE;
        }).forget();
    // The window takes over the controller, so it is not released here and goes with the window.
    gtk_widget_add_controller(window, keys);

    gtk_window_present(GTK_WINDOW(window));
}

void on_page_fullscreen_clicked(const AppStateRef& state, const WeakRef<GtkPicture>& picture)
{
    // Kept until the function ends: the paintable is borrowed from this picture and must last
    // until the new window's picture references it. A picture already gone and one without a
    // paintable both end in the toast.
    auto shown = picture.lock();
    GdkPaintable* paintable = shown ? gtk_picture_get_paintable(shown.get()) : nullptr;
    if (paintable)
        show_fullscreen(state, paintable);
    else
        show_toast(*state, "Avvia prima la riproduzione (Play)");
}

} // namespace tessivo::app
