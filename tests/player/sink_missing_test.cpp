// Without the GTK 4 paintable sink a Player cannot be made, and says which package brings it.
#include "player/player.h"

#include <gtest/gtest.h>

namespace tessivo {
namespace {

TEST(SinkMissing, CreateFailsWithTheInstallHint)
{
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* sink = gst_registry_lookup_feature(registry, "gtk4paintablesink");
    if (!sink)
        GTEST_SKIP() << "gtk4paintablesink is not installed here";
    // This process only: the element is no longer known to GStreamer.
    gst_registry_remove_feature(registry, sink);
    gst_object_unref(sink);

    int reports = 0;
    auto player = Player::create("rtsp://127.0.0.1:9/none", false, [&](PlayerStatus) { ++reports; });
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error().message(),
        "gtk4paintablesink missing — install the GStreamer GTK 4 plugin (Debian package gstreamer1.0-gtk4)");
    GMainContext* context = g_main_context_default();
    while (g_main_context_iteration(context, FALSE)) {
    }
    EXPECT_EQ(reports, 0);
}

TEST(SinkMissing, UnknownFactoriesNameThemselves)
{
    // The same texts serve every element of the pipeline.
    GstRegistry* registry = gst_registry_get();
    GstPluginFeature* convert = gst_registry_lookup_feature(registry, "videoconvert");
    ASSERT_NE(convert, nullptr);
    gst_registry_remove_feature(registry, convert);
    gst_object_unref(convert);
    auto player = Player::create("rtsp://127.0.0.1:9/none", false, [](PlayerStatus) {});
    ASSERT_FALSE(player);
    EXPECT_EQ(player.error().message(), "Failed to find element factory with name 'videoconvert' for creating element");
}

} // namespace
} // namespace tessivo

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    gst_init(&argc, &argv);
    return RUN_ALL_TESTS();
}
