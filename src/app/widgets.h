// Small helpers every window, page and dialog of the interface shares: toasts, plain-text rows, closing.
//
// Text that comes from outside (camera names, addresses, error messages,
// paths) is never read as Pango markup here: a name with "&" would otherwise
// show an empty row or toast. It is also shown cut (shown_text): a camera or
// a host on the network that sends megabytes of name must not keep the window
// busy laying them out.
#pragma once

#include <adwaita.h>
#include <gtk/gtk.h>

#include <string>
#include <string_view>
#include <vector>

#include "app/app_state.h"
#include "common/error.h"

namespace tessivo::app {

// `widget` with the name the tests and the inspector find it by.
GtkWidget* named(GtkWidget* widget, const char* name);

// A button showing the icon `icon`, named `name`, with a plain-text tooltip.
GtkWidget* icon_button(const char* name, const char* icon, const char* tooltip);

// Shows a plain-text toast in the window's toast overlay, cut, at once: it
// takes the place of the toast shown until then.
void show_toast(AppState& state, std::string_view text);

// After a save of the camera file: nothing when it worked; otherwise a warn
// line and the toast "Impossibile salvare l'elenco camere: {}" with the
// error's outermost message. Call it after the handler's own toast: what was
// not kept is the news that stays on screen.
void report_store_save(AppState& state, const Result<void>& saved);

// A row whose text is cut keeps its title and subtitle to this many lines.
inline constexpr int cut_row_lines = 3;

// An action row whose title and subtitle are shown as written, cut.
GtkWidget* make_plain_row(std::string_view title, std::string_view subtitle = {});

// Sets a row's subtitle as plain text, cut.
void set_row_subtitle(AdwActionRow* row, std::string_view subtitle);

// Sets a label's text as plain text, cut.
void set_label_text(GtkLabel* label, std::string_view text);

// Appends the texts, cut, to a drop-down's string list in one change of the
// model. When one of them was cut, the drop-down (if given) shows its items
// on one line each, ellipsized: their whole width would widen the window.
void append_shown_items(GtkStringList* list, GtkDropDown* dropdown, const std::vector<std::string>& texts);

// "clicked" of `button` closes `window`.
void close_on_click(GtkButton* button, GtkWindow* window);

// Escape in `window` closes it, as its close button would.
void close_on_escape(GtkWindow* window);

// Connects a handler of the main window that holds the state, and keeps the
// connection with the state so that closing the window can release it.
template <typename Signature, typename F>
void connect_window_handler(AppState& state, gpointer instance, const char* signal, F&& handler)
{
    state.window_handlers.push_back(connect<Signature>(instance, signal, std::forward<F>(handler)));
}

} // namespace tessivo::app
