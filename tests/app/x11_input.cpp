// Pointer motion, button and key events sent to the test's X server through XTest.
#include "x11_input.h"

#include <dlfcn.h>
#include <gdk/x11/gdkx.h>

namespace tessivo::test {

X11Input::X11Input()
{
    // When the library can't be opened, the constructor returns with every pointer still null, so
    // usable() is false. Check usable() before the other methods, since they call through these
    // pointers untested.
    library_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (!library_)
        return;
    motion_ = reinterpret_cast<Motion>(dlsym(library_, "XTestFakeMotionEvent"));
    button_ = reinterpret_cast<Button>(dlsym(library_, "XTestFakeButtonEvent"));
    key_ = reinterpret_cast<Key>(dlsym(library_, "XTestFakeKeyEvent"));
    // The X11 calls of GDK are deprecated, and the one way to a window's X id.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    display_ = gdk_x11_display_get_xdisplay(gdk_display_get_default());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

X11Input::~X11Input()
{
    // Only the library handle is released; the display belongs to GDK and stays open.
    if (library_)
        dlclose(library_);
}

bool X11Input::usable() const
{
    return motion_ && button_ && key_ && display_;
}

bool X11Input::move_to(GtkWidget* widget)
{
    GtkNative* native = gtk_widget_get_native(widget);
    graphene_point_t middle = GRAPHENE_POINT_INIT(gtk_widget_get_width(widget) / 2.0f,
                                                  gtk_widget_get_height(widget) / 2.0f);
    graphene_point_t in_native;
    if (!native || !gtk_widget_compute_point(widget, GTK_WIDGET(native), &middle, &in_native))
        return false;
    // The surface can be larger than the native widget's own area, so its offset is added. A
    // middle at (250, 120) with offset (10, 10) becomes (260, 130), which the X server then turns
    // into root window coordinates.
    double offset_x = 0, offset_y = 0;
    gtk_native_get_surface_transform(native, &offset_x, &offset_y);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    Window surface = gdk_x11_surface_get_xid(gtk_native_get_surface(native));
    G_GNUC_END_IGNORE_DEPRECATIONS
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display_, surface, DefaultRootWindow(display_),
                          static_cast<int>(in_native.x + offset_x), static_cast<int>(in_native.y + offset_y),
                          &x, &y, &child);
    // Screen -1 means the one the pointer is on, and 0 means no delay.
    motion_(display_, -1, x, y, 0);
    // Xlib buffers requests, so without the flush the motion could wait unsent. It doesn't wait
    // for the server to handle them.
    XFlush(display_);
    return true;
}

void X11Input::press()
{
    button(true);
}

void X11Input::release()
{
    button(false);
}

void X11Input::button(bool down)
{
    button_(display_, 1, down, 0);
    XFlush(display_);
}

bool X11Input::tap_key(guint keyval)
{
    KeyCode code = XKeysymToKeycode(display_, keyval);
    if (code == 0)
        return false;
    // No modifier is held, so a capital letter taps the same key as its small one.
    key_(display_, code, True, 0);
    key_(display_, code, False, 0);
    XFlush(display_);
    return true;
}

} // namespace tessivo::test
