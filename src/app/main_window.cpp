// The main window: built once per application, with the state every handler shares.
#include "app/main_window.h"

#include <glib/gi18n.h>

#include <charconv>
#include <string>

#include "app/about.h"
#include "app/add_camera_dialog.h"
#include "app/camera_list.h"
#include "app/camera_page.h"
#include "app/discovery_dialog.h"
#include "app/names.h"
#include "app/playback.h"
#include "app/settings_page.h"
#include "app/wall.h"
#include "app/widgets.h"
#include "common/logging.h"
#include "settings/settings.h"

namespace tessivo::app {

namespace {

// The widgets build_ui makes before the state exists, in the order it makes them.
struct Frame {
    // The parts that outlive construction are copied into AppState. The settings bin, the header
    // bar and the add and refresh buttons are needed only while build_main_window fills and
    // connects them.
    CameraListSide list_side;
    Ref<AdwBin> detail_bin;
    Ref<GtkGrid> wall_grid;
    Ref<GtkButton> prev_page_button;
    Ref<GtkButton> next_page_button;
    Ref<GtkLabel> pager_label;
    Ref<GtkBox> wall_pager;
    Ref<AdwBin> settings_bin;
    Ref<AdwViewStack> view_stack;
    Ref<GtkButton> add_button;
    Ref<GtkButton> refresh_button;
    Ref<AdwHeaderBar> header_bar;
    Ref<AdwToastOverlay> toast_overlay;
    Ref<AdwApplicationWindow> window;
};

// The cast is unchecked, unlike GTK_BUTTON and its kind, so T must be the type the constructor
// really makes.
template <typename T>
Ref<T> named(GtkWidget* widget, const char* name)
{
    return Ref<T>::take(reinterpret_cast<T*>(app::named(widget, name)));
}

// Needs list_side and detail_bin already filled in, as both are wrapped into navigation pages
// here.
GtkWidget* build_devices_page(Frame& frame)
{
    AdwNavigationPage* sidebar = adw_navigation_page_new(GTK_WIDGET(frame.list_side.list_stack.get()), _("Camere"));
    AdwNavigationPage* content = adw_navigation_page_new(GTK_WIDGET(frame.detail_bin.get()), _("Dettaglio"));
    GtkWidget* split = adw_navigation_split_view_new();
    adw_navigation_split_view_set_sidebar(ADW_NAVIGATION_SPLIT_VIEW(split), sidebar);
    adw_navigation_split_view_set_content(ADW_NAVIGATION_SPLIT_VIEW(split), content);
    // The sidebar asks for a quarter of the view by default, held between these limits: a view
    // 1000 wide gives 280 instead of 250, one 1600 wide gives 360 instead of 400.
    adw_navigation_split_view_set_min_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(split), 280);
    adw_navigation_split_view_set_max_sidebar_width(ADW_NAVIGATION_SPLIT_VIEW(split), 360);
    return split;
}

// Builds the empty grid above its pager and leaves the parts in the frame; the tiles are not made
// here.
GtkWidget* build_wall_page(Frame& frame)
{
    frame.wall_grid = named<GtkGrid>(gtk_grid_new(), widget::wall_grid);
    GtkWidget* grid = GTK_WIDGET(frame.wall_grid.get());
    gtk_grid_set_row_spacing(frame.wall_grid.get(), 8);
    gtk_grid_set_column_spacing(frame.wall_grid.get(), 8);
    // Equal rows and columns keep the tiles the same size whatever the size of the pictures in
    // them.
    gtk_grid_set_row_homogeneous(frame.wall_grid.get(), TRUE);
    gtk_grid_set_column_homogeneous(frame.wall_grid.get(), TRUE);
    gtk_widget_set_hexpand(grid, TRUE);
    // The grid takes the spare height of the vertical box, which leaves the pager its natural
    // height at the bottom.
    gtk_widget_set_vexpand(grid, TRUE);
    gtk_widget_set_margin_top(grid, 12);
    gtk_widget_set_margin_bottom(grid, 12);
    gtk_widget_set_margin_start(grid, 12);
    gtk_widget_set_margin_end(grid, 12);

    frame.prev_page_button = named<GtkButton>(gtk_button_new_from_icon_name("go-previous-symbolic"), widget::prev_page_button);
    gtk_widget_add_css_class(GTK_WIDGET(frame.prev_page_button.get()), "flat");
    frame.pager_label = named<GtkLabel>(gtk_label_new("1 / 1"), widget::pager_label);
    gtk_widget_add_css_class(GTK_WIDGET(frame.pager_label.get()), "dimmed");
    frame.next_page_button = named<GtkButton>(gtk_button_new_from_icon_name("go-next-symbolic"), widget::next_page_button);
    gtk_widget_add_css_class(GTK_WIDGET(frame.next_page_button.get()), "flat");

    frame.wall_pager = named<GtkBox>(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6), widget::wall_pager);
    GtkWidget* pager = GTK_WIDGET(frame.wall_pager.get());
    gtk_widget_set_halign(pager, GTK_ALIGN_CENTER);
    gtk_widget_set_margin_bottom(pager, 8);
    // The pager starts hidden, with "1 / 1" as its first text; the state hands both widgets to the
    // code that pages the wall.
    gtk_widget_set_visible(pager, FALSE);
    gtk_box_append(frame.wall_pager.get(), GTK_WIDGET(frame.prev_page_button.get()));
    gtk_box_append(frame.wall_pager.get(), GTK_WIDGET(frame.pager_label.get()));
    gtk_box_append(frame.wall_pager.get(), GTK_WIDGET(frame.next_page_button.get()));

    GtkWidget* page = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_append(GTK_BOX(page), grid);
    gtk_box_append(GTK_BOX(page), pager);
    return page;
}

// The name is the key by which pages are selected, also from the environment in apply_start_tab;
// the title and the icon are what the view switcher shows.
void add_page(AdwViewStack* stack, GtkWidget* child, const char* name, const char* title, const char* icon)
{
    AdwViewStackPage* page = adw_view_stack_add_titled(stack, child, name, title);
    adw_view_stack_page_set_icon_name(page, icon);
}

// Builds from the inside out: the list side and the detail bin come before the devices page that
// wraps them, the pages before the stack, and the window last around the toast overlay.
Frame build_frame(AdwApplication* application)
{
    Frame frame;
    frame.list_side = build_camera_list_side();
    frame.detail_bin = named<AdwBin>(adw_bin_new(), widget::detail_bin);
    adw_bin_set_child(frame.detail_bin.get(), build_empty_detail_page());
    GtkWidget* devices = build_devices_page(frame);
    GtkWidget* wall = build_wall_page(frame);
    // Stays empty for now: the settings page needs the state, which is made only after the frame.
    frame.settings_bin = Ref<AdwBin>::take(ADW_BIN(adw_bin_new()));

    frame.view_stack = named<AdwViewStack>(adw_view_stack_new(), widget::view_stack);
    add_page(frame.view_stack.get(), wall, page::wall, _("Wall view"), "view-grid-symbolic");
    add_page(frame.view_stack.get(), devices, page::devices, _("Dispositivi"), "camera-web-symbolic");
    add_page(frame.view_stack.get(), GTK_WIDGET(frame.settings_bin.get()), page::settings, _("Impostazioni"),
        "emblem-system-symbolic");
    // A view stack shows the first page added to it, which would be the wall, so the devices page
    // is chosen explicitly.
    adw_view_stack_set_visible_child_name(frame.view_stack.get(), page::devices);

    GtkWidget* switcher = adw_view_switcher_new();
    adw_view_switcher_set_stack(ADW_VIEW_SWITCHER(switcher), frame.view_stack.get());
    adw_view_switcher_set_policy(ADW_VIEW_SWITCHER(switcher), ADW_VIEW_SWITCHER_POLICY_WIDE);
    frame.add_button = Ref<GtkButton>::take(
        GTK_BUTTON(icon_button(widget::add_button, "list-add-symbolic", _("Aggiungi camera"))));
    frame.refresh_button = Ref<GtkButton>::take(GTK_BUTTON(
        icon_button(widget::refresh_button, "view-refresh-symbolic", _("Aggiorna: cerca camere sulla rete"))));
    frame.header_bar = Ref<AdwHeaderBar>::take(ADW_HEADER_BAR(adw_header_bar_new()));
    adw_header_bar_set_title_widget(frame.header_bar.get(), switcher);
    adw_header_bar_pack_start(frame.header_bar.get(), GTK_WIDGET(frame.add_button.get()));
    adw_header_bar_pack_start(frame.header_bar.get(), GTK_WIDGET(frame.refresh_button.get()));

    GtkWidget* toolbar = adw_toolbar_view_new();
    adw_toolbar_view_add_top_bar(ADW_TOOLBAR_VIEW(toolbar), GTK_WIDGET(frame.header_bar.get()));
    adw_toolbar_view_set_content(ADW_TOOLBAR_VIEW(toolbar), GTK_WIDGET(frame.view_stack.get()));
    frame.toast_overlay = named<AdwToastOverlay>(adw_toast_overlay_new(), widget::toast_overlay);
    // The overlay wraps the header bar and the whole stack, so a toast shows whichever page is
    // visible.
    adw_toast_overlay_set_child(frame.toast_overlay.get(), toolbar);

    frame.window = named<AdwApplicationWindow>(adw_application_window_new(GTK_APPLICATION(application)),
        widget::main_window);
    gtk_window_set_title(GTK_WINDOW(frame.window.get()), "Tessivo");
    // A first size only: the bindings in build_main_window put the stored width and height in its
    // place.
    gtk_window_set_default_size(GTK_WINDOW(frame.window.get()), 1150, 760);
    adw_application_window_set_content(frame.window.get(), GTK_WIDGET(frame.toast_overlay.get()));
    return frame;
}

void apply_start_tab(const AppStateRef& state)
{
    const char* value = g_getenv(env::tab);
    // An unset variable and one that is not valid UTF-8 both leave the start page as build_frame
    // chose it.
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return;
    log::app().info("TESSIVO_TAB override -> {}", value);
    // Only a page that exists is asked for: the stack warns about any other name.
    if (adw_view_stack_get_child_by_name(state->view_stack.get(), value))
        adw_view_stack_set_visible_child_name(state->view_stack.get(), value);
    // The page is asked of the stack rather than taken from the variable: after an unknown name
    // the devices page is still visible, and the wall must not start.
    const char* visible = adw_view_stack_get_visible_child_name(state->view_stack.get());
    if (visible && std::string_view(visible) == page::wall)
        wall_play_all(state);
}

void apply_autoplay(const AppStateRef& state)
{
    const char* value = g_getenv(env::autoplay);
    if (!value || !g_utf8_validate(value, -1, nullptr))
        return;
    // The index counts from 0 in the order of the store: with two cameras "1" opens the second,
    // and "2" opens nothing.
    auto index = parse_start_index(value);
    if (!index)
        return;
    // The id is copied out so that the reading access has ended before show_camera runs; a change
    // to the store made under it would stop the program.
    std::optional<std::string> id = state->store.with_read([&](const CameraStore& store) -> std::optional<std::string> {
        // Compared at full 64-bit width before the cast, so a huge index cannot be narrowed into a
        // valid one.
        if (*index >= store.cameras.size())
            return std::nullopt;
        return store.cameras[static_cast<std::size_t>(*index)].id;
    });
    if (id)
        show_camera(state, *id, true);
}

// Closing the main window: the wall and the camera page let their players go
// (a running recording is finished by the stream engine, which keeps the
// application alive until the file is complete), and the handlers that hold
// the state are released, so that the state and the widgets go with the window.
void on_main_window_close(const AppStateRef& state, GApplication* application, GAction* about)
{
    // The players are stopped while the state and its widgets are still whole; the detail page and
    // the handlers go afterwards.
    wall_stop_all(state);
    stop_camera_player(*state);
    adw_bin_set_child(state->detail_bin.get(), nullptr);
    state->current_id.set(std::nullopt);
    // The action is removed only if it is still this window's own. A later main window registers
    // its action under the same name, and that one has to stay. The pointer is only compared here.
    if (g_action_map_lookup_action(G_ACTION_MAP(application), action::about) == about)
        g_action_map_remove_action(G_ACTION_MAP(application), action::about);
    // The handlers hold the state and the state holds the handlers, a cycle that would keep both
    // alive. Moving them to a local empties the state's list first, so whatever their release sets
    // off at the end of this function finds no half-destroyed list.
    auto handlers = std::move(state->window_handlers);
    state->window_handlers.clear();
}

} // namespace

std::optional<std::uint64_t> parse_start_index(std::string_view text)
{
    // from_chars accepts no plus sign, so a single one is dropped here: "+2" gives 2, while "++2"
    // fails at the digit check.
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // Catches a lone "+" as well as an empty text.
    if (text.empty())
        return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
    }
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // With nothing but digits left, overflow is the failure to expect: 18446744073709551615 is the
    // largest value accepted, and one more gives nullopt. Leading zeros do no harm, "007" is 7.
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

GtkWindow* find_main_window(GApplication* application)
{
    // The list belongs to GTK and is not freed, and the window returned is borrowed. Both type and
    // name must match, so dialogs and the full-screen window are passed over.
    for (GList* item = gtk_application_get_windows(GTK_APPLICATION(application)); item; item = item->next) {
        GtkWidget* window = GTK_WIDGET(item->data);
        if (ADW_IS_APPLICATION_WINDOW(window) && std::string_view(gtk_widget_get_name(window)) == widget::main_window)
            return GTK_WINDOW(window);
    }
    return nullptr;
}

AppStateRef build_main_window(AdwApplication* application)
{
    // The order matters: widgets first, then the state that refers to them, then the settings page
    // and the handlers that need the state, and the window is presented at the end.
    Frame frame = build_frame(application);

    auto state = std::make_shared<AppState>();
    state->window = frame.window;
    state->toast_overlay = frame.toast_overlay;
    state->view_stack = frame.view_stack;
    state->camera_list = frame.list_side.camera_list;
    state->list_stack = frame.list_side.list_stack;
    state->detail_bin = frame.detail_bin;
    state->wall_grid = frame.wall_grid;
    state->wall_pager = frame.wall_pager;
    state->pager_label = frame.pager_label;
    state->prev_page_button = frame.prev_page_button;
    state->next_page_button = frame.next_page_button;
    // Loaded before anything reads them: the settings page and the bindings use the settings, the
    // list and the autoplay use the store.
    state->store.set(CameraStore::load());
    state->settings = settings::load();

    // Without NO_SENSITIVITY one locked key would make the whole window insensitive.
    constexpr auto window_binding = GSettingsBindFlags(G_SETTINGS_BIND_DEFAULT | G_SETTINGS_BIND_NO_SENSITIVITY);
    GSettings* stored = state->settings.get();
    // GTK keeps default-width and default-height up to date as the user resizes the window, so a
    // two-way binding both restores the size and stores it. It is made before presenting, so that
    // the window opens at the stored size.
    settings::bind(stored, settings::key::window_width, frame.window.get(), "default-width", window_binding);
    settings::bind(stored, settings::key::window_height, frame.window.get(), "default-height", window_binding);
    settings::bind(stored, settings::key::window_maximized, frame.window.get(), "maximized", window_binding);

    adw_bin_set_child(frame.settings_bin.get(), build_settings_page(state));

    // Each handler holds a share of the state. Connecting through the state's own list lets
    // on_main_window_close drop them together; a handler connected elsewhere with such a share
    // would keep the state alive after the window.
    connect_window_handler<void(GtkButton*)>(*state, frame.prev_page_button.get(), "clicked",
        [state](GtkButton*) { on_wall_prev_clicked(state); });
    connect_window_handler<void(GtkButton*)>(*state, frame.next_page_button.get(), "clicked",
        [state](GtkButton*) { on_wall_next_clicked(state); });
    connect_window_handler<void(GtkListBox*, GtkListBoxRow*)>(*state, frame.list_side.camera_list.get(),
        "row-activated", [state](GtkListBox*, GtkListBoxRow* row) { on_camera_row_activated(state, row); });
    connect_window_handler<void(GtkButton*)>(*state, frame.add_button.get(), "clicked",
        [state](GtkButton*) { on_add_camera_clicked(state); });
    connect_window_handler<void(GtkButton*)>(*state, frame.list_side.empty_add_button.get(), "clicked",
        [state](GtkButton*) { on_add_camera_clicked(state); });
    connect_window_handler<void(GtkButton*)>(*state, frame.refresh_button.get(), "clicked",
        [state](GtkButton*) { on_refresh_clicked(state); });

    // Adopted rather than taken: a new GSimpleAction comes with a full reference, not a floating
    // one as widgets do.
    auto about = Ref<GSimpleAction>::adopt(g_simple_action_new(action::about, nullptr));
    connect_window_handler<void(GSimpleAction*, GVariant*)>(*state, about.get(), "activate",
        [state](GSimpleAction*, GVariant*) { on_about_activated(state); });
    // Adding an action replaces one of the same name in the application, which is why closing
    // compares the pointer before removing it.
    g_action_map_add_action(G_ACTION_MAP(application), G_ACTION(about.get()));

    auto menu = Ref<GMenu>::adopt(g_menu_new());
    // Widgets reach an application's actions under the prefix "app.", while the action map stores
    // the bare name; hence two constants for one action.
    g_menu_append(menu.get(), _("Informazioni su Tessivo"), action::app_about);
    GtkWidget* menu_button = gtk_menu_button_new();
    gtk_widget_set_name(menu_button, widget::menu_button);
    gtk_menu_button_set_icon_name(GTK_MENU_BUTTON(menu_button), "open-menu-symbolic");
    gtk_menu_button_set_menu_model(GTK_MENU_BUTTON(menu_button), G_MENU_MODEL(menu.get()));
    gtk_widget_set_tooltip_text(menu_button, _("Menu principale"));
    adw_header_bar_pack_end(frame.header_bar.get(), menu_button);

    // Connected after build_frame has chosen the devices page, so that choice does not run the
    // handler, but before apply_start_tab, whose switch does.
    connect_window_handler<void(GObject*, GParamSpec*)>(*state, frame.view_stack.get(), "notify::visible-child-name",
        [state](GObject*, GParamSpec*) { on_visible_page_changed(state); });

    // The application and the action are captured as plain pointers, without a reference of their
    // own.
    connect_window_handler<gboolean(GtkWindow*)>(*state, frame.window.get(), "close-request",
        [state, application = G_APPLICATION(application), about = G_ACTION(about.get())](GtkWindow*) -> gboolean {
            on_main_window_close(state, application, about);
            // FALSE lets GTK go on and destroy the window; TRUE would keep it open with its
            // handlers already released.
            return FALSE;
        });

    // The rows must exist before the window is presented, as the focus then goes to one of them.
    refresh_camera_list(*state);
    apply_start_tab(state);
    apply_autoplay(state);
    gtk_window_present(GTK_WINDOW(frame.window.get()));
    // Presenting hands the keyboard focus to a row of the list, and the list
    // selects the row that takes the focus: it marks the shown camera again, or none.
    select_camera_row(*state, state->current_id.get());
    return state;
}

} // namespace tessivo::app
