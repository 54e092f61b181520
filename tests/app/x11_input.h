// Real pointer and keyboard input on the test's X server, given through XTest as a person's mouse and keys would.
#pragma once

#include <gtk/gtk.h>

// Xlib's display, named without Xlib's header: its macros (Window, Status,
// None, …) would collide with the tests' own names.
struct _XDisplay;

namespace tessivo::test {

// XTest is loaded at run time: the build root has no XTest headers.
class X11Input {
public:
    X11Input();
    ~X11Input();
    X11Input(const X11Input&) = delete;
    X11Input& operator=(const X11Input&) = delete;

    // XTest and an X display are there.
    bool usable() const;

    // Moves the pointer over the middle of `widget`; false when the widget
    // has no place on the screen.
    bool move_to(GtkWidget* widget);
    // The first pointer button, down and up.
    void press();
    void release();

    // Presses and releases the key of `keyval` (GDK key values are X keysyms)
    // in the window that has the keyboard focus; false when the display has
    // no key for it.
    bool tap_key(guint keyval);

private:
    using Motion = int (*)(_XDisplay*, int, int, int, unsigned long);
    using Button = int (*)(_XDisplay*, unsigned, int, unsigned long);
    using Key = int (*)(_XDisplay*, unsigned, int, unsigned long);

    void button(bool down);

    void* library_ = nullptr;
    Motion motion_ = nullptr;
    Button button_ = nullptr;
    Key key_ = nullptr;
    _XDisplay* display_ = nullptr;
};

} // namespace tessivo::test
