// What the stream engine's tests share: spinning the main context, collecting reports, reading recordings back.
#include "support.h"

#include <gst/pbutils/pbutils.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <cstdlib>
#include <filesystem>
#include <format>

namespace tessivo::test {

// `done` is asked before the first wait, so a condition that already holds returns at once without
// running the main context.
bool spin_until(const std::function<bool()>& done, std::chrono::milliseconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        // Past the deadline `done` is asked a last time, so something the final iteration brought
        // about still counts.
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        // Wakes at least every 20 ms so that the deadline is kept.
        GSource* tick = g_timeout_source_new(20);
        g_source_set_callback(tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        // Another source may have ended the iteration; the tick is then still attached and would
        // pile up with each round. Unref gives back the reference from its creation.
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}

void spin_for(std::chrono::milliseconds time)
{
    auto deadline = std::chrono::steady_clock::now() + time;
    // The limit lies a second beyond the deadline, so the condition ends the wait rather than the
    // limit.
    spin_until([&] { return std::chrono::steady_clock::now() >= deadline; }, time + 1s);
}

Player::StatusCallback StatusLog::callback()
{
    // The callback keeps a pointer to this log, so the log must stay in place for as long as the
    // player may report.
    return [this](PlayerStatus status) {
        if (on_report)
            on_report(status);
        reports.push_back(std::move(status));
    };
}

std::string StatusLog::first_error() const
{
    for (const auto& report : reports) {
        if (auto* error = std::get_if<player_status::Error>(&report))
            return error->message;
    }
    return "";
}

bool shows_frames(const Player& player)
{
    return player.paintable() && gdk_paintable_get_intrinsic_width(player.paintable()) > 0;
}

std::string temporary_directory()
{
    static int serial = 0;
    const char* base = std::getenv("TMPDIR");
    auto dir = std::filesystem::path(base ? base : "/tmp") /
        std::format("tessivo-player-{}-{}", static_cast<long>(getpid()), ++serial);
    // An earlier process with the same id may have left a directory of this name behind.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir.string();
}

int element_count(const Player& player)
{
    // Counts direct children; elements inside a nested bin count as that one bin.
    return static_cast<int>(GST_BIN(player.pipeline())->numchildren);
}

GstElement* find_element(const Player& player, std::string_view prefix)
{
    GstElement* found = nullptr;
    GstIterator* it = gst_bin_iterate_elements(GST_BIN(player.pipeline()));
    GValue item = G_VALUE_INIT;
    while (!found && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        auto* element = GST_ELEMENT(g_value_get_object(&item));
        if (std::string_view(GST_OBJECT_NAME(element)).starts_with(prefix))
            found = element;
        // Drops the reference the iterator put into `item`; `found` stays valid through the
        // pipeline's own reference.
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

double seconds_since(std::chrono::steady_clock::time_point begin)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

RtspServer* ServerTest::server = nullptr;

void ServerTest::TearDown()
{
    std::filesystem::remove_all(dir);
}

} // namespace tessivo::test

namespace tessivo::test {

// GStreamer and GTK first: the paintable sink needs a display.
int run_player_tests(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gst_init(&argc, &argv);
    // Unlike gtk_init, this returns false without a display instead of ending the program.
    if (!gtk_init_check()) {
        fprintf(stderr, "no display: run this test under with-display\n");
        // 77 is the exit status that reports the test as skipped.
        return 77;
    }
    return RUN_ALL_TESTS();
}

} // namespace tessivo::test
