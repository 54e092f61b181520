// The player pipeline against a real RTSP server: picture, transports, reports and failures.
#include "support.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tessivo::test {
namespace {

// The tests start a real player through play(), wait with spin_until until frames show or the
// StatusLog holds the wanted report, and then check the log, the elements or the pads. Nearly all
// of them need the server of ServerTest; others use a closed port, an address that nobody answers
// or a server of their own. Each log is declared before its player and so is destroyed after it,
// which keeps it there for the callback handed to Player::create.
class Playback : public ServerTest {
protected:

    // A failed create is recorded with EXPECT, because the fatal ASSERT macros work only in
    // functions that return void. The test goes on with a null pointer, so every caller must
    // assert the result before using it.
    std::unique_ptr<Player> play(const std::string& uri, bool udp, StatusLog& log)
    {
        auto player = Player::create(uri, udp, log.callback());
        EXPECT_TRUE(player.has_value()) << (player ? "" : player.error().message());
        return player ? std::move(*player) : nullptr;
    }

    // Takes only the first element that the bin marks as a source, and null when there is none.
    // The GValue holds its own reference, which the unset drops, so the result may be used only
    // while the player lives.
    static GstElement* rtspsrc_of(const Player& player)
    {
        GstIterator* it = gst_bin_iterate_sources(GST_BIN(player.pipeline()));
        GValue item = G_VALUE_INIT;
        GstElement* found = nullptr;
        if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
            found = GST_ELEMENT(g_value_get_object(&item));
            g_value_unset(&item);
        }
        gst_iterator_free(it);
        return found; // still owned by the pipeline
    }
};

struct StreamCase {
    const char* name;
    std::string_view mount;
    bool udp;
    const char* protocols;
};

class Streams : public Playback, public testing::WithParamInterface<StreamCase> {};

TEST_P(Streams, FramesReachThePaintable)
{
    const auto& param = GetParam();
    StatusLog log;
    auto player = play(server->url(param.mount), param.udp, log);
    ASSERT_TRUE(player);

    // rtspsrc has the transport of the request and the shorter jitter buffer.
    GstElement* source = rtspsrc_of(*player);
    // Fatal, because the property calls below need a real object.
    ASSERT_NE(source, nullptr);
    guint latency = 0;
    g_object_get(source, "latency", &latency, nullptr);
    EXPECT_EQ(latency, 200u);
    // The expected text is parsed into the property's own flags type. "udp+tcp" thus becomes both
    // bits joined, and the test compares numbers without naming the RTSP flag constants.
    GParamSpec* spec = g_object_class_find_property(G_OBJECT_GET_CLASS(source), "protocols");
    GValue expected = G_VALUE_INIT;
    g_value_init(&expected, G_PARAM_SPEC_VALUE_TYPE(spec));
    // Deserializing needs a value already initialised with the target type, and fails on a flag
    // name that type does not know.
    ASSERT_TRUE(gst_value_deserialize(&expected, param.protocols));
    guint protocols = 0;
    g_object_get(source, "protocols", &protocols, nullptr);
    EXPECT_EQ(protocols, g_value_get_flags(&expected));
    g_value_unset(&expected);

    ASSERT_TRUE(spin_until([&] { return shows_frames(*player); })) << log.first_error();
    // Playing follows once the pipeline has completed its way to PLAYING.
    EXPECT_TRUE(spin_until([&] { return log.count<player_status::Playing>() > 0; }));
    EXPECT_EQ(log.count<player_status::Error>(), 0) << log.first_error();
}

// In the fallback case the source still allows "udp+tcp" although the mount is TCP only, so the
// frames that must arrive prove the switch. The case names become part of the test names, where
// GoogleTest accepts only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Player, Streams,
    testing::Values(StreamCase{"h264_tcp", RtspServer::h264, false, "tcp"},
        StreamCase{"h264_udp", RtspServer::h264, true, "udp+tcp"},
        StreamCase{"udp_falls_back_to_tcp", RtspServer::tcp_only, true, "udp+tcp"},
        StreamCase{"h265_tcp", RtspServer::h265, false, "tcp"},
        StreamCase{"audio_beside_video", RtspServer::h264_audio, false, "tcp"},
        StreamCase{"two_videos", RtspServer::two_videos, false, "tcp"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Playback, OnlyVideoFeedsTheTee)
{
    StatusLog log;
    auto player = play(server->url(RtspServer::h264_audio), false, log);
    ASSERT_TRUE(player);
    ASSERT_TRUE(spin_until([&] { return shows_frames(*player); })) << log.first_error();

    GstElement* source = rtspsrc_of(*player);
    int linked = 0, unlinked_audio = 0;
    // rtspsrc adds its source pads as the streams are set up, so the frames have to be awaited
    // before this walk. With one video and one audio stream it must end with one linked and one
    // unlinked audio pad.
    for (GList* item = GST_ELEMENT(source)->srcpads; item; item = item->next) {
        GstPad* pad = GST_PAD(item->data);
        GstCaps* caps = gst_pad_get_current_caps(pad);
        const char* media = caps ? gst_structure_get_string(gst_caps_get_structure(caps, 0), "media") : nullptr;
        // A linked pad without caps fails too, as media is then null and not equal to "video".
        if (gst_pad_is_linked(pad)) {
            ++linked;
            EXPECT_STREQ(media, "video");
        } else if (media && std::strcmp(media, "audio") == 0) {
            ++unlinked_audio;
        }
        // The media string belongs to the caps, so they are released only after its last use.
        if (caps)
            gst_caps_unref(caps);
    }
    EXPECT_EQ(linked, 1);
    EXPECT_EQ(unlinked_audio, 1);
}

TEST_F(Playback, CredentialsInTheAddressReachTheCamera)
{
    // Three players run side by side, each with its own log, so a report can be traced to the
    // credentials that caused it.
    StatusLog right;
    auto allowed = play(server->url_with_credentials(RtspServer::protected_mount, RtspServer::user, RtspServer::password), false, right);
    StatusLog wrong;
    auto refused = play(server->url_with_credentials(RtspServer::protected_mount, RtspServer::user, "guess"), false, wrong);
    StatusLog none;
    auto anonymous = play(server->url(RtspServer::protected_mount), false, none);
    ASSERT_TRUE(allowed && refused && anonymous);

    EXPECT_TRUE(spin_until([&] { return shows_frames(*allowed); })) << right.first_error();
    // Both refusals must be in before their texts are read below.
    ASSERT_TRUE(spin_until([&] { return wrong.count<player_status::Error>() > 0 && none.count<player_status::Error>() > 0; }));
    EXPECT_NE(wrong.first_error().find("Unauthorized"), std::string::npos) << wrong.first_error();
    EXPECT_NE(none.first_error().find("Unauthorized"), std::string::npos) << none.first_error();
    // Checked after the error has come, when the refused player has had its chance to show a
    // picture.
    EXPECT_FALSE(shows_frames(*refused));
}

TEST_F(Playback, UnreachableAddressIsReportedAsError)
{
    // A port of our own that nobody listens on: bound, then closed.
    GSocket* socket = g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, nullptr);
    GInetAddress* loopback = g_inet_address_new_from_string("127.0.0.1");
    // Port 0 lets the system pick a free port, which avoids a fixed number that something else may
    // be using.
    GSocketAddress* any = g_inet_socket_address_new(loopback, 0);
    ASSERT_TRUE(g_socket_bind(socket, any, FALSE, nullptr));
    // The chosen port can be read only while the socket is still open.
    auto* bound = G_INET_SOCKET_ADDRESS(g_socket_get_local_address(socket, nullptr));
    int port = g_inet_socket_address_get_port(bound);
    g_object_unref(bound);
    g_object_unref(any);
    g_object_unref(loopback);
    // Dropping the last reference closes the socket, so a connection to this port is refused.
    g_object_unref(socket);

    StatusLog log;
    auto player = play(std::format("rtsp://127.0.0.1:{}/h264", port), false, log);
    ASSERT_TRUE(player);
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::Error>() > 0; }));
    EXPECT_FALSE(log.first_error().empty());
    // The player stays whole after its error: its owner decides.
    EXPECT_EQ(element_count(*player), 6);
}

// Nothing to show: the stream that feeds no picture ends in an error rather
// than "connecting" for ever.
TEST_F(Playback, CameraWithoutVideoIsReportedAsError)
{
    StatusLog log;
    auto player = play(server->url(RtspServer::audio_only), false, log);
    ASSERT_TRUE(player);
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::Error>() > 0; }));
    // This is GStreamer's general text for a source whose data flow broke off, here because no pad
    // took the audio.
    EXPECT_EQ(log.first_error(), "Internal data stream error.");
    EXPECT_EQ(log.count<player_status::Playing>(), 0);
}

TEST_F(Playback, ServerGoneMidStreamIsReportedAsError)
{
    // A server of its own, since stopping the shared one would take it from the other tests.
    RtspServer own;
    StatusLog log;
    auto player = play(own.url(RtspServer::h264), false, log);
    ASSERT_TRUE(player);
    ASSERT_TRUE(spin_until([&] { return shows_frames(*player); })) << log.first_error();
    // Stopped only once frames have shown, so this is a loss in mid-stream and not a failed
    // connect. Either an error or a stop is accepted as the report.
    own.stop();
    // rtspsrc takes the end of the connection for the end of the stream.
    ASSERT_TRUE(spin_until([&] { return log.count<player_status::Error>() + log.count<player_status::Stopped>() > 0; }));
}

TEST_F(Playback, BusMessagesBecomeReports)
{
    StatusLog log;
    // Nobody answers here: the test posts the messages itself.
    auto player = play("rtsp://127.0.0.1:9/none", false, log);
    ASSERT_TRUE(player);
    auto* element = GST_ELEMENT(player->pipeline());
    // What the stream itself reports (its error) is not part of this table.
    spin_until([&] { return log.count<player_status::Error>() > 0; });
    // Empties the log so that the indexes below count only the messages posted by hand.
    log.reports.clear();

    // Four messages give three reports: 99 percent is still buffering, 100 percent counts as
    // playing, the foreign application message is ignored and the end of the stream is a stop. The
    // bus keeps the posting order, so the reports can be compared by index.
    gst_element_post_message(element, gst_message_new_buffering(GST_OBJECT(element), 99));
    gst_element_post_message(element, gst_message_new_buffering(GST_OBJECT(element), 100));
    gst_element_post_message(element, gst_message_new_application(GST_OBJECT(element), gst_structure_new_empty("someone-else")));
    gst_element_post_message(element, gst_message_new_eos(GST_OBJECT(element)));
    ASSERT_TRUE(spin_until([&] { return log.reports.size() >= 3; }));
    // Leaves time for a surplus report, which the exact count below would then catch.
    spin_for(100ms);
    ASSERT_EQ(log.reports.size(), 3u);
    EXPECT_EQ(log.reports[0], PlayerStatus(player_status::Buffering{99}));
    EXPECT_EQ(log.reports[1], PlayerStatus(player_status::Playing{}));
    EXPECT_EQ(log.reports[2], PlayerStatus(player_status::Stopped{}));
}

TEST_F(Playback, ReleaseReportsNothingMore)
{
    // One player is released while it has no stream and the other while it plays, as both stages
    // may have messages under way.
    StatusLog connecting;
    auto never = play("rtsp://127.0.0.1:9/none", false, connecting);
    StatusLog playing;
    auto live = play(server->url(RtspServer::h264), false, playing);
    ASSERT_TRUE(never && live);
    ASSERT_TRUE(spin_until([&] { return shows_frames(*live); }));
    never.reset();
    live.reset();
    // Counted after both releases, so a report made during a release is allowed and only a later
    // one fails the test.
    std::size_t before = connecting.reports.size() + playing.reports.size();
    spin_for(300ms);
    EXPECT_EQ(connecting.reports.size() + playing.reports.size(), before);
}

} // namespace
} // namespace tessivo::test
