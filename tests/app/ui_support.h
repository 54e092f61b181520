// What the interface tests share: a real application with its main window, widget lookup, toasts, logs, screenshots.
#pragma once

#include <adwaita.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "app/app_state.h"
#include "temp_files.h"

namespace tessivo::test {

using namespace std::chrono_literals;

// Runs the default main context until `done` holds or `limit` has passed; the
// limit only ends a broken test instead of hanging it.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s);

// Dispatches what is ready without waiting.
void spin_idle();

// The first widget under `root` (itself included) with this widget name.
GtkWidget* find_named(GtkWidget* root, const char* name);

// The event controller of `widget` with this name, if it has one.
GtkEventController* find_controller(GtkWidget* widget, const char* name);

// Every descendant of `root` (itself included) whose type has this name.
std::vector<GtkWidget*> find_by_type(GtkWidget* root, const char* type_name);

// The texts of every label under `root`, as shown (markup already applied).
std::vector<std::string> label_texts(GtkWidget* root);

// Every text shown under `root`: labels, tooltips, the texts of entries and
// the items of drop-downs.
std::vector<std::string> shown_texts(GtkWidget* root);

// The number of characters of the longest of them.
std::size_t longest_shown_text(GtkWidget* root);

// An open top-level window with this widget name, or nullptr.
GtkWindow* find_toplevel(const char* name);
std::vector<GtkWindow*> toplevels(const char* name);

// The title of the toast the overlay shows now, "" when none is shown.
std::string shown_toast(AdwToastOverlay* overlay);
// Dismisses the shown toast with its close button, as a person would.
void dismiss_toast(AdwToastOverlay* overlay);

// Renders the widget to build/test/screenshots/<name>.png when
// TESSIVO_SCREENSHOT_DIR is set.
void screenshot(GtkWidget* widget, const std::string& name);

// The widget as it is drawn now, at its own size; waits a few seconds for
// its next drawing when it has none, and is empty if none comes.
Ref<GdkTexture> render(GtkWidget* widget);

// The lightest and the darkest pixel of a rendering within `area` (in the
// rendered widget's coordinates), as luma from 0 (black) to 255 (white).
struct LumaRange {
    int lightest = -1;
    int darkest = -1;
};
LumaRange luma_range(GdkTexture* texture, const graphene_rect_t& area);
std::ostream& operator<<(std::ostream& out, const LumaRange& range);

// Where `widget` lies inside `ancestor`; empty when it is not drawn there.
graphene_rect_t bounds_in(GtkWidget* widget, GtkWidget* ancestor);

// Log lines of one target, kept for the test.
class LogCapture : public spdlog::sinks::base_sink<std::mutex> {
public:
    std::vector<std::string> lines();
    void clear();

protected:
    void sink_it_(const spdlog::details::log_msg& msg) override;
    void flush_() override {}

private:
    std::vector<std::string> lines_;
};

// A registered AdwApplication that builds main windows for the tests.
class TestApplication {
public:
    // The one application of the test process.
    static TestApplication& shared();
    ~TestApplication();
    TestApplication(const TestApplication&) = delete;
    TestApplication& operator=(const TestApplication&) = delete;

    // Activates the application the way a launcher does (build_ui).
    void activate();
    // Builds a main window and keeps its state for the test.
    app::AppStateRef open_window();
    // Closes every main window and waits until it has gone.
    void close_windows();

    AdwApplication* get() const { return application_; }

private:
    TestApplication();
    AdwApplication* application_;
};

} // namespace tessivo::test
