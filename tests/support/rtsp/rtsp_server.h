// A real RTSP server for the tests: gst-rtsp-server on 127.0.0.1 serving live test streams.
//
// The server listens on an ephemeral port of 127.0.0.1 and runs its own
// GMainContext on a thread of its own, so a test's main context stays free for
// the players under test. Every mount is live (videotestsrc is-live=true),
// 320×240 at 25 frames per second with a key frame every second (unless said
// otherwise), and shared by all clients of the mount:
//   h264        H.264 (x264enc ! rtph264pay)
//   h265        H.265 (x265enc ! rtph265pay)
//   h264_long_gop, h265_long_gop
//               the same with a key frame every 3 seconds, as many cameras
//               send: what starts between two key frames waits seconds for
//               the next
//   h264_short_gop
//               H.264 with a key frame five times a second, for many short
//               recordings in a row
//   h264_first_key_frame_only
//               H.264 whose only key frame is its first: what joins later
//               waits in vain for one
//   h264_audio  H.264 video and an Opus audio track beside it
//   audio_only  an Opus audio track and no video
//   two_videos  two video streams: H.264 first, then H.265
//   tcp_only    H.264 that refuses UDP transport (a client asking for UDP
//               must fall back to TCP)
//   protected   H.264 that only `user`:`password` may see (Basic
//               authentication, no anonymous access: anyone else gets
//               "Unauthorized (401)")
// The protected mount is served by a second listening socket of its own, as
// an RTSP authenticator without an anonymous token guards every mount of its
// server; url() hides that.
//
// stop() ends the server mid-stream: it closes every client connection and
// the listening sockets; clients see their connection end. A server made
// with the port of a stopped one is that camera back after its reboot.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tessivo::test {

class RtspServer {
public:
    static constexpr std::string_view h264 = "/h264";
    static constexpr std::string_view h265 = "/h265";
    static constexpr std::string_view h264_long_gop = "/h264-long-gop";
    static constexpr std::string_view h265_long_gop = "/h265-long-gop";
    static constexpr int long_gop_frames = 75;
    static constexpr std::string_view h264_short_gop = "/h264-short-gop";
    static constexpr int short_gop_frames = 5;
    static constexpr std::string_view h264_first_key_frame_only = "/h264-first-key-frame-only";
    static constexpr std::string_view h264_audio = "/h264-audio";
    static constexpr std::string_view audio_only = "/audio-only";
    static constexpr std::string_view two_videos = "/two-videos";
    static constexpr std::string_view tcp_only = "/tcp-only";
    static constexpr std::string_view protected_mount = "/protected";
    static constexpr std::string_view user = "viewer";
    static constexpr std::string_view password = "s3cret";

    // Starts serving, the open mounts on `port` (0: a free one); throws
    // std::runtime_error when the server cannot listen. GStreamer must be
    // initialised.
    explicit RtspServer(int port = 0);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    // "rtsp://127.0.0.1:{port}{mount}" for one of the mounts above.
    std::string url(std::string_view mount) const;

    // The same with "user:password@" after the scheme.
    std::string url_with_credentials(std::string_view mount, std::string_view user, std::string_view password) const;

    // The port of the open mounts and the one of the protected mount.
    int port() const;
    int protected_port() const;

    // How many clients are connected now: a client counts until the server
    // has seen its connection close.
    int client_count() const;

    // Closes every connection and stops listening; idempotent.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

} // namespace tessivo::test
