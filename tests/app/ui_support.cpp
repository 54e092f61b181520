// The interface tests' helpers: spinning, widget lookup, toasts, log capture and screenshots.
#include "ui_support.h"

#include <algorithm>
#include <string_view>

#include <glib/gstdio.h>

#include "app/main_window.h"
#include "app/names.h"
#include "app/ui.h"

namespace tessivo::test {

// Turns the default main context on the calling thread until `done` holds or `limit` has passed.
// `done` is asked once more at the end, so success in the last turn still counts; it can therefore
// run again after it was true and must bear repeating.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    const gint64 deadline = g_get_monotonic_time() + std::chrono::duration_cast<std::chrono::microseconds>(limit).count();
    while (!done() && g_get_monotonic_time() < deadline) {
        // A short wake-up so that the deadline is looked at even when nothing happens.
        guint wake = g_timeout_add(20, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
        // Blocks until some source is ready; the 20 ms timer bounds that sleep.
        g_main_context_iteration(nullptr, TRUE);
        // When another source ended the wait, the timer is still pending and would pile up turn
        // after turn. When the timer itself fired, its id is gone, and removing it by id would log
        // a critical, hence the lookup.
        if (GSource* source = g_main_context_find_source_by_id(nullptr, wake))
            g_source_destroy(source);
    }
    return done();
}

// Handles only what is ready now and never blocks: a reply or timeout still to come needs
// spin_until.
void spin_idle()
{
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
}

// Depth first, `root` included, and the first match wins. The pointer is borrowed from the widget
// tree.
GtkWidget* find_named(GtkWidget* root, const char* name)
{
    if (std::string_view(gtk_widget_get_name(root)) == name)
        return root;
    for (GtkWidget* child = gtk_widget_get_first_child(root); child; child = gtk_widget_get_next_sibling(child)) {
        if (GtkWidget* found = find_named(child, name))
            return found;
    }
    return nullptr;
}

GtkEventController* find_controller(GtkWidget* widget, const char* name)
{
    // This list model is a new reference for the caller to drop, unlike the list of toplevels
    // further down.
    GListModel* controllers = gtk_widget_observe_controllers(widget);
    GtkEventController* found = nullptr;
    for (guint i = 0; i < g_list_model_get_n_items(controllers) && !found; ++i) {
        auto* controller = static_cast<GtkEventController*>(g_list_model_get_item(controllers, i));
        if (g_strcmp0(gtk_event_controller_get_name(controller), name) == 0)
            found = controller;
        // The list handed out a reference of its own. The widget keeps the controller alive, so
        // the returned pointer holds as long as the controller stays attached.
        g_object_unref(controller);
    }
    g_object_unref(controllers);
    return found;
}

// Compares the exact type name, so subclasses do not match. A name also reaches types without a
// public macro, such as AdwToastWidget. Parents come before their children in the result.
std::vector<GtkWidget*> find_by_type(GtkWidget* root, const char* type_name)
{
    std::vector<GtkWidget*> found;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (std::string_view(G_OBJECT_TYPE_NAME(widget)) == type_name)
            found.push_back(widget);
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(root);
    return found;
}

std::vector<std::string> label_texts(GtkWidget* root)
{
    std::vector<std::string> texts;
    for (GtkWidget* label : find_by_type(root, "GtkLabel"))
        texts.emplace_back(gtk_label_get_text(GTK_LABEL(label)));
    return texts;
}

// Collects labels, typed text, tooltips and drop-down entries without asking whether a widget is
// visible. A text may occur twice, for instance as a drop-down's entry and as the label showing
// it.
std::vector<std::string> shown_texts(GtkWidget* root)
{
    std::vector<std::string> texts;
    std::function<void(GtkWidget*)> walk = [&](GtkWidget* widget) {
        if (GTK_IS_LABEL(widget))
            texts.emplace_back(gtk_label_get_text(GTK_LABEL(widget)));
        if (GTK_IS_TEXT(widget))
            texts.emplace_back(gtk_editable_get_text(GTK_EDITABLE(widget)));
        if (const char* tooltip = gtk_widget_get_tooltip_text(widget))
            texts.emplace_back(tooltip);
        if (GTK_IS_DROP_DOWN(widget)) {
            GListModel* model = gtk_drop_down_get_model(GTK_DROP_DOWN(widget));
            for (guint i = 0; model && GTK_IS_STRING_LIST(model) && i < g_list_model_get_n_items(model); ++i)
                texts.emplace_back(gtk_string_list_get_string(GTK_STRING_LIST(model), i));
        }
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child; child = gtk_widget_get_next_sibling(child))
            walk(child);
    };
    walk(root);
    return texts;
}

// Counts characters, not bytes: "è" is one, though UTF-8 stores it in two. Zero when there is no
// text.
std::size_t longest_shown_text(GtkWidget* root)
{
    std::size_t longest = 0;
    for (const std::string& text : shown_texts(root))
        longest = std::max(longest, static_cast<std::size_t>(g_utf8_strlen(text.c_str(), -1)));
    return longest;
}

std::vector<GtkWindow*> toplevels(const char* name)
{
    std::vector<GtkWindow*> found;
    GListModel* list = gtk_window_get_toplevels();
    for (guint i = 0; i < g_list_model_get_n_items(list); ++i) {
        auto* window = static_cast<GtkWindow*>(g_list_model_get_item(list, i));
        if (std::string_view(gtk_widget_get_name(GTK_WIDGET(window))) == name)
            found.push_back(window);
        // GTK holds its own reference to a toplevel until it is destroyed, so the collected
        // pointers outlive this one.
        g_object_unref(window);
    }
    return found;
}

GtkWindow* find_toplevel(const char* name)
{
    auto found = toplevels(name);
    return found.empty() ? nullptr : found.front();
}

std::string shown_toast(AdwToastOverlay* overlay)
{
    for (GtkWidget* toast : find_by_type(GTK_WIDGET(overlay), "AdwToastWidget")) {
        for (const auto& text : label_texts(toast)) {
            if (!text.empty())
                return text;
        }
    }
    return "";
}

// Clicks the last button in tree order, leaving an earlier one, such as an action, alone. The
// toast may take a while to go, so callers wait until shown_toast is empty.
void dismiss_toast(AdwToastOverlay* overlay)
{
    for (GtkWidget* toast : find_by_type(GTK_WIDGET(overlay), "AdwToastWidget")) {
        auto buttons = find_by_type(toast, "GtkButton");
        if (!buttons.empty())
            g_signal_emit_by_name(buttons.back(), "clicked");
    }
}

void screenshot(GtkWidget* widget, const std::string& name)
{
    const char* directory = g_getenv("TESSIVO_SCREENSHOT_DIR");
    if (!directory)
        return;
    // Let the widget lay itself out and draw once first.
    spin_until([] { return false; }, 300ms);
    if (Ref<GdkTexture> texture = render(widget)) {
        std::filesystem::create_directories(directory);
        gdk_texture_save_to_png(texture.get(), (std::filesystem::path(directory) / (name + ".png")).c_str());
    }
}

namespace {

// One attempt at drawing the widget; empty while it has no size or nothing to draw. The widget
// must sit in a realized window, whose renderer is used.
Ref<GdkTexture> render_now(GtkWidget* widget)
{
    int width = gtk_widget_get_width(widget);
    int height = gtk_widget_get_height(widget);
    if (width <= 0 || height <= 0)
        return {};
    auto paintable = Ref<GdkPaintable>::adopt(gtk_widget_paintable_new(widget));
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable.get(), snapshot, width, height);
    // Consumes the snapshot, and gives null when nothing was drawn.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (!node)
        return {};
    GskRenderer* renderer = gtk_native_get_renderer(gtk_widget_get_native(widget));
    // Fixes the texture to the widget's own box, so that pixel (0, 0) is its top left corner even
    // if the drawing spills over the edge.
    graphene_rect_t bounds = GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    auto texture = Ref<GdkTexture>::adopt(gsk_renderer_render_texture(renderer, node, &bounds));
    gsk_render_node_unref(node);
    return texture;
}

} // namespace

Ref<GdkTexture> render(GtkWidget* widget)
{
    // A widget showing video is invalidated by every new frame and has
    // nothing to draw from until the next paint; a busy machine can sit in
    // that gap whenever we look, so look again after each turn of the loop.
    Ref<GdkTexture> texture;
    spin_until([&] { return bool(texture = render_now(widget)); }, 5s);
    return texture;
}

// Finds the darkest and lightest pixel of `area`, given in texture pixels; alpha is ignored.
LumaRange luma_range(GdkTexture* texture, const graphene_rect_t& area)
{
    const int width = gdk_texture_get_width(texture);
    const int height = gdk_texture_get_height(texture);
    GdkTextureDownloader* downloader = gdk_texture_downloader_new(texture);
    gdk_texture_downloader_set_format(downloader, GDK_MEMORY_R8G8B8A8);
    // Rows may be padded, so a row's start is found by the stride and not by width * 4.
    gsize stride = 0;
    GBytes* bytes = gdk_texture_downloader_download_bytes(downloader, &stride);
    gdk_texture_downloader_free(downloader);
    const auto* pixels = static_cast<const guint8*>(g_bytes_get_data(bytes, nullptr));

    LumaRange range;
    // Trims the area to the texture, cutting fractions: x 10.6 with width 5 reads columns 10 to
    // 14. An area wholly outside leaves the loops without a turn and `range` as it was made.
    const int x0 = std::max(0, static_cast<int>(area.origin.x));
    const int y0 = std::max(0, static_cast<int>(area.origin.y));
    const int x1 = std::min(width, static_cast<int>(area.origin.x + area.size.width));
    const int y1 = std::min(height, static_cast<int>(area.origin.y + area.size.height));
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const guint8* p = pixels + static_cast<gsize>(y) * stride + static_cast<gsize>(x) * 4;
            // The weights add up to 1 and 0.5 rounds to nearest: white gives 255, pure green
            // 182.376, hence 182.
            const int luma = static_cast<int>(0.2126 * p[0] + 0.7152 * p[1] + 0.0722 * p[2] + 0.5);
            range.lightest = std::max(range.lightest, luma);
            // A negative `darkest` means that no pixel has been read yet.
            range.darkest = range.darkest < 0 ? luma : std::min(range.darkest, luma);
        }
    }
    g_bytes_unref(bytes);
    return range;
}

std::ostream& operator<<(std::ostream& out, const LumaRange& range)
{
    return out << "lightest " << range.lightest << ", darkest " << range.darkest;
}

// A zero rectangle stands for bounds that cannot be computed; luma_range reads no pixel from it.
graphene_rect_t bounds_in(GtkWidget* widget, GtkWidget* ancestor)
{
    graphene_rect_t bounds;
    if (!gtk_widget_compute_bounds(widget, ancestor, &bounds))
        return GRAPHENE_RECT_INIT(0, 0, 0, 0);
    return bounds;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on logging.
std::vector<std::string> LogCapture::lines()
{
    std::lock_guard lock(mutex_);
    return lines_;
}

void LogCapture::clear()
{
    std::lock_guard lock(mutex_);
    lines_.clear();
}

// spdlog's base sink calls this with `mutex_` already held; locking it here again would deadlock.
void LogCapture::sink_it_(const spdlog::details::log_msg& msg)
{
    // The payload is a borrowed view without a closing null, so it is copied by length. It is the
    // bare message, without time or level.
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
}

TestApplication::TestApplication()
    : application_(adw_application_new("ai.orvalen.Tessivo.Test", G_APPLICATION_NON_UNIQUE))
{
    // The program finds its style sheet and icon through its application
    // id's resource path; the tests' application has an id of its own, so
    // it is given the program's path before it starts up.
    g_application_set_resource_base_path(G_APPLICATION(application_), "/ai/orvalen/Tessivo");
    GError* error = nullptr;
    // Registering runs the application's startup without entering g_application_run; the tests
    // turn the loop themselves.
    if (!g_application_register(G_APPLICATION(application_), nullptr, &error)) {
        g_printerr("registering the test application failed: %s\n", error ? error->message : "?");
        g_clear_error(&error);
    }
}

TestApplication::~TestApplication()
{
    close_windows();
    // A registered application stays exported on the bus until it shuts
    // down, which only g_application_run does: the tests of one process
    // share one application, and it lives until the process ends.
}

TestApplication& TestApplication::shared()
{
    // Made at the first call and deliberately not deleted, so its destructor does not run during
    // process exit.
    static auto* application = new TestApplication();
    return *application;
}

void TestApplication::activate()
{
    app::build_ui(application_);
    spin_idle();
}

app::AppStateRef TestApplication::open_window()
{
    auto state = app::build_main_window(application_);
    spin_idle();
    return state;
}

void TestApplication::close_windows()
{
    // Looks the main window up afresh after each close; the loop ends only once closing has really
    // taken the last one away.
    while (GtkWindow* window = app::find_main_window(G_APPLICATION(application_)))
        gtk_window_close(window);
    // Dialogs left open by a test go too.
    for (const char* name : {app::widget::add_dialog, app::widget::about_window, app::widget::discovery_window}) {
        // `toplevels` returns a vector of its own, so destroying windows does not disturb the
        // walk. Destroying also skips the close request, which a dialog could refuse.
        for (GtkWindow* window : toplevels(name))
            gtk_window_destroy(window);
    }
    spin_idle();
}

} // namespace tessivo::test
