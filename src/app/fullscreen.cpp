// The full-screen view.
#include "app/fullscreen.h"

namespace tessivo::app {

void show_fullscreen(const AppStateRef& /*state*/, GdkPaintable* /*paintable*/)
{
}

void on_page_fullscreen_clicked(const AppStateRef& state, const WeakRef<GtkPicture>& picture)
{
    if (auto shown = picture.lock(); shown && gtk_picture_get_paintable(shown.get()))
        show_fullscreen(state, gtk_picture_get_paintable(shown.get()));
}

} // namespace tessivo::app
