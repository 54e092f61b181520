// A real RTSP server for the tests: gst-rtsp-server on 127.0.0.1 serving live test streams.
#include "rtsp_server.h"

#include <gst/gst.h>
#include <gst/rtsp-server/rtsp-server.h>

#include <format>
#include <string>
#include <stdexcept>
#include <thread>

namespace tessivo::test {

namespace {

// A key frame every `key_interval` frames (25 frames are a second).
std::string video(const char* encoder, const char* payloader, int payload, int key_interval = 25)
{
    // The payloader's name and its payload type both come from the index: 0 gives pay0 with type
    // 96, 1 gives pay1 with type 97. The server finds the streams of a mount by these names,
    // counting up from pay0, so the indexes of one launch line must start at 0 without gaps.
    return std::format("videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=25/1 ! "
                       "{} tune=zerolatency speed-preset=ultrafast key-int-max={} ! {} name=pay{} pt={}",
        encoder, key_interval, payloader, payload, 96 + payload);
}

// An Opus audio track, as cameras with a microphone send beside the picture.
std::string audio(int payload)
{
    // The type is fixed at 97 whatever the index, which fits beside a video at index 0 (type 96)
    // but would clash with a video at index 1.
    return std::format(
        "audiotestsrc is-live=true ! audioconvert ! audioresample ! opusenc ! rtpopuspay name=pay{} pt=97", payload);
}

// The parentheses make the elements one bin, as the factory expects. Sharing lets all clients of a
// mount watch one pipeline instead of starting an encoder each. The caller owns the result until
// it passes it to mount().
GstRTSPMediaFactory* factory(const std::string& launch)
{
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, ("( " + launch + " )").c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    return factory;
}

void mount(GstRTSPServer* server, std::string_view path, GstRTSPMediaFactory* factory)
{
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server);
    // The mount points take over the factory, so it must be fully configured before this and not
    // unreferenced afterwards. Only the reference to the mount points is released here.
    gst_rtsp_mount_points_add_factory(mounts, std::string(path).c_str(), factory);
    g_object_unref(mounts);
}

GstRTSPFilterResult remove_client(GstRTSPServer*, GstRTSPClient*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

GstRTSPFilterResult remove_session(GstRTSPSessionPool*, GstRTSPSession*, gpointer)
{
    return GST_RTSP_FILTER_REMOVE;
}

} // namespace

struct RtspServer::State {
    GMainContext* context = g_main_context_new();
    // Needs the context, so it must stay declared after it.
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GstRTSPServer* open = gst_rtsp_server_new();
    GstRTSPServer* guarded = gst_rtsp_server_new();
    // Source ids from attaching; 0 means not attached.
    guint open_source = 0;
    guint guarded_source = 0;
    int open_port = 0;
    int guarded_port = 0;
    std::thread thread;
    // Makes a second stop(), such as the destructor's after an explicit one, return at once.
    bool stopped = false;

    // The thread must be joined before this runs, since it uses the loop and context released
    // here.
    ~State()
    {
        g_object_unref(open);
        g_object_unref(guarded);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // On the server's thread: drop every client and session, stop listening.
    void close_all()
    {
        for (GstRTSPServer* server : {open, guarded}) {
            // The filter function removes each entry; freeing the returned list with its
            // references is the usual pattern for these filters.
            g_list_free_full(gst_rtsp_server_client_filter(server, remove_client, nullptr), g_object_unref);
            GstRTSPSessionPool* pool = gst_rtsp_server_get_session_pool(server);
            g_list_free_full(gst_rtsp_session_pool_filter(pool, remove_session, nullptr), g_object_unref);
            g_object_unref(pool);
        }
        for (guint* id : {&open_source, &guarded_source}) {
            // The ids belong to this private context, so they are looked up in it; g_source_remove
            // would search the default context.
            if (GSource* source = *id ? g_main_context_find_source_by_id(context, *id) : nullptr)
                g_source_destroy(source);
            *id = 0;
        }
    }
};

// Two servers are needed because authentication is set on a whole server: one is open, one demands
// credentials. The port applies to the open one, with 0 for a free port; the guarded one takes a
// free port.
RtspServer::RtspServer(int port) : state_(std::make_unique<State>())
{
    auto& s = *state_;
    for (GstRTSPServer* server : {s.open, s.guarded})
        gst_rtsp_server_set_address(server, "127.0.0.1");
    gst_rtsp_server_set_service(s.open, std::to_string(port).c_str());
    gst_rtsp_server_set_service(s.guarded, "0");

    mount(s.open, h264, factory(video("x264enc", "rtph264pay", 0)));
    mount(s.open, h265, factory(video("x265enc", "rtph265pay", 0)));
    mount(s.open, h264_long_gop, factory(video("x264enc", "rtph264pay", 0, long_gop_frames)));
    mount(s.open, h265_long_gop, factory(video("x265enc", "rtph265pay", 0, long_gop_frames)));
    mount(s.open, h264_short_gop, factory(video("x264enc", "rtph264pay", 0, short_gop_frames)));
    // A key frame every 1000 s: none after the first while a test runs.
    mount(s.open, h264_first_key_frame_only, factory(video("x264enc", "rtph264pay", 0, 25000)));
    mount(s.open, h264_audio, factory(video("x264enc", "rtph264pay", 0) + " " + audio(1)));
    mount(s.open, audio_only, factory(audio(0)));
    mount(s.open, two_videos, factory(video("x264enc", "rtph264pay", 0) + " " + video("x265enc", "rtph265pay", 1)));

    GstRTSPMediaFactory* tcp = factory(video("x264enc", "rtph264pay", 0));
    // Set before mounting, because mount() gives the factory away.
    gst_rtsp_media_factory_set_protocols(tcp, GST_RTSP_LOWER_TRANS_TCP);
    mount(s.open, tcp_only, tcp);

    GstRTSPMediaFactory* guarded = factory(video("x264enc", "rtph264pay", 0));
    // The role needs both permissions: access to see the mount, construct to build its media. Its
    // name must equal the one in the token below, which ties the login to these rights.
    gst_rtsp_media_factory_add_role(guarded, "viewer", GST_RTSP_PERM_MEDIA_FACTORY_ACCESS, G_TYPE_BOOLEAN, TRUE,
        GST_RTSP_PERM_MEDIA_FACTORY_CONSTRUCT, G_TYPE_BOOLEAN, TRUE, nullptr);
    mount(s.guarded, protected_mount, guarded);

    GstRTSPAuth* auth = gst_rtsp_auth_new();
    GstRTSPToken* token = gst_rtsp_token_new(GST_RTSP_TOKEN_MEDIA_FACTORY_ROLE, G_TYPE_STRING, "viewer", nullptr);
    gchar* basic = gst_rtsp_auth_make_basic(std::string(user).c_str(), std::string(password).c_str());
    gst_rtsp_auth_add_basic(auth, basic, token);
    g_free(basic);
    // The auth object keeps its own reference to the token, so ours is dropped.
    gst_rtsp_token_unref(token);
    gst_rtsp_server_set_auth(s.guarded, auth);
    g_object_unref(auth);

    s.open_source = gst_rtsp_server_attach(s.open, s.context);
    s.guarded_source = gst_rtsp_server_attach(s.guarded, s.context);
    // Attaching returns 0 on failure, for example when the requested port is taken. The thread has
    // not started yet, so throwing leaves nothing to join.
    if (!s.open_source || !s.guarded_source)
        throw std::runtime_error("the RTSP server cannot listen on 127.0.0.1");
    // With port 0 the real number is known only after attaching. Both are stored before the thread
    // starts and not changed later, so the accessors need no lock.
    s.open_port = gst_rtsp_server_get_bound_port(s.open);
    s.guarded_port = gst_rtsp_server_get_bound_port(s.guarded);

    // The captured reference stays valid because the state lives on the heap and stop() joins the
    // thread before it is destroyed.
    s.thread = std::thread([&s] {
        g_main_context_push_thread_default(s.context);
        g_main_loop_run(s.loop);
        g_main_context_pop_thread_default(s.context);
    });
}

RtspServer::~RtspServer()
{
    stop();
}

// Must not be called from the server's own thread, which would then join itself.
void RtspServer::stop()
{
    auto& s = *state_;
    if (s.stopped)
        return;
    s.stopped = true;
    // Runs on the server's thread; the loop ends after it, and join waits for that.
    g_main_context_invoke(s.context,
        [](gpointer data) -> gboolean {
            auto* state = static_cast<State*>(data);
            state->close_all();
            g_main_loop_quit(state->loop);
            return G_SOURCE_REMOVE;
        },
        &s);
    s.thread.join();
}

int RtspServer::client_count() const
{
    int count = 0;
    for (GstRTSPServer* server : {state_->open, state_->guarded}) {
        // Without a filter function the call returns every client with a reference of its own,
        // hence the unref for each when the list is freed.
        GList* clients = gst_rtsp_server_client_filter(server, nullptr, nullptr);
        count += static_cast<int>(g_list_length(clients));
        g_list_free_full(clients, g_object_unref);
    }
    return count;
}

int RtspServer::port() const
{
    return state_->open_port;
}

int RtspServer::protected_port() const
{
    return state_->guarded_port;
}

// The mount follows the port directly, so it must bring its leading slash. Only an exact match
// with the protected mount selects the guarded port.
std::string RtspServer::url(std::string_view mount) const
{
    int p = mount == protected_mount ? protected_port() : port();
    return std::format("rtsp://127.0.0.1:{}{}", p, mount);
}

std::string RtspServer::url_with_credentials(std::string_view mount, std::string_view name, std::string_view pass) const
{
    int p = mount == protected_mount ? protected_port() : port();
    // Name and password go in as given; characters such as "@" or "/" must already be
    // percent-encoded.
    return std::format("rtsp://{}:{}@127.0.0.1:{}{}", name, pass, p, mount);
}

} // namespace tessivo::test
