// Reading a recording back: what the discoverer finds and whether the Matroska file was finished.
#include "recording_check.h"

#include <gst/pbutils/pbutils.h>

#include <cstdint>
#include <cstring>
#include <format>
#include <fstream>
#include <iterator>
#include <vector>

namespace tessivo::test {

// Checks a recording from three sides: the discoverer lists its streams, a paused pipeline fetches
// the first frame, and a walk through the raw bytes shows whether the file was finished.
// recording_faults joins the first and the last into one text, while read_first_frame stands by
// itself. Failures come back as text in the result instead of being thrown, and an empty fault
// text means a complete file. GStreamer must be initialised before the two reading functions are
// called.
RecordingInfo read_recording(const std::string& path)
{
    RecordingInfo info;
    GError* error = nullptr;
    // The timeout bounds the blocking discovery below, so a damaged file cannot hang the test.
    GstDiscoverer* discoverer = gst_discoverer_new(10 * GST_SECOND, &error);
    if (!discoverer) {
        info.problem = error ? error->message : "no discoverer";
        g_clear_error(&error);
        return info;
    }
    gchar* uri = gst_filename_to_uri(path.c_str(), nullptr);
    GstDiscovererInfo* found = gst_discoverer_discover_uri(discoverer, uri, &error);
    g_free(uri);
    // An error and an info object can come back together. The error text is kept first, and the
    // bare result number is used further down only when there is no text.
    if (error) {
        info.problem = error->message;
        g_clear_error(&error);
    }
    if (found && gst_discoverer_info_get_result(found) == GST_DISCOVERER_OK) {
        info.readable = true;
        GstDiscovererStreamInfo* top = gst_discoverer_info_get_stream_info(found);
        if (top) {
            if (GstCaps* caps = gst_discoverer_stream_info_get_caps(top)) {
                // The name belongs to the caps, so it is copied into the string before they are
                // released.
                info.container = gst_structure_get_name(gst_caps_get_structure(caps, 0));
                gst_caps_unref(caps);
            }
            gst_discoverer_stream_info_unref(top);
        }
        GList* videos = gst_discoverer_info_get_video_streams(found);
        for (GList* item = videos; item; item = item->next) {
            GstCaps* caps = gst_discoverer_stream_info_get_caps(GST_DISCOVERER_STREAM_INFO(item->data));
            // A track without caps still gets an empty entry, because the size of the list is used
            // as the number of video tracks.
            info.video.emplace_back(caps ? gst_structure_get_name(gst_caps_get_structure(caps, 0)) : "");
            if (caps)
                gst_caps_unref(caps);
        }
        gst_discoverer_stream_info_list_free(videos);
        GList* audios = gst_discoverer_info_get_audio_streams(found);
        info.audio_tracks = static_cast<int>(g_list_length(audios));
        gst_discoverer_stream_info_list_free(audios);
        GstClockTime duration = gst_discoverer_info_get_duration(found);
        // An unknown duration is the largest 64-bit value and would read as some 18 billion
        // seconds, so it becomes 0.
        info.duration_s = GST_CLOCK_TIME_IS_VALID(duration) ? static_cast<double>(duration) / GST_SECOND : 0;
        info.seekable = gst_discoverer_info_get_seekable(found);
    } else if (found && info.problem.empty()) {
        info.problem = std::format("discoverer result {}", static_cast<int>(gst_discoverer_info_get_result(found)));
    }
    if (found)
        gst_discoverer_info_unref(found);
    g_object_unref(discoverer);
    return info;
}

FirstFrame read_first_frame(const std::string& path)
{
    FirstFrame first;
    GError* error = nullptr;
    // The sink prerolls on the first buffer and keeps it as its last sample.
    GstElement* pipeline = gst_parse_launch(
        "filesrc name=file ! matroskademux ! fakesink name=sink sync=false enable-last-sample=true", &error);
    if (!pipeline) {
        first.problem = error ? error->message : "no pipeline";
        g_clear_error(&error);
        return first;
    }
    GstElement* file = gst_bin_get_by_name(GST_BIN(pipeline), "file");
    GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
    // The path is set as a property and not written into the pipeline text, where spaces or quotes
    // would need escaping.
    g_object_set(file, "location", path.c_str(), nullptr);
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    // Going to PAUSED finishes only when the sink has data, so this waits for it, up to ten
    // seconds.
    if (gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) != GST_STATE_CHANGE_SUCCESS) {
        first.problem = "the file does not preroll";
    } else {
        // Stays null when the sink got the end of the stream without a buffer, which is then
        // reported as "no frame".
        GstSample* sample = nullptr;
        g_object_get(sink, "last-sample", &sample, nullptr);
        // The buffer is borrowed from the sample, so the sample is released only after the last
        // look at it.
        if (GstBuffer* buffer = sample ? gst_sample_get_buffer(sample) : nullptr) {
            first.found = true;
            first.key_frame = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            if (GST_BUFFER_PTS_IS_VALID(buffer))
                first.pts_s = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
        } else {
            first.problem = "no frame";
        }
        if (sample)
            gst_sample_unref(sample);
    }
    // An element must be back in NULL before its last reference goes.
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(file);
    gst_object_unref(sink);
    gst_object_unref(pipeline);
    return first;
}

namespace {

// Reads the Matroska structure that only a finished file has: a segment of
// known size that ends with the file, an index (Cues) and a duration in the
// segment information. The demuxer copes without them, which is why reading
// the file back alone does not show a cut-off recording.
std::string matroska_end_faults(const std::string& path)
{
    // A file that cannot be opened gives no bytes and ends as "no EBML header".
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t at = 0;
    // A size holds at most 56 value bits, so no real size can equal this mark.
    constexpr std::uint64_t unknown = ~std::uint64_t{0};

    // Reads one EBML number at the position and moves past it, or leaves the position alone on
    // failure. The zero bits before the first 1 give the length: 0x1A is 00011010, so four bytes.
    // IDs keep that marker bit and sizes drop it, so 0x40 0x02 as a size is 2.
    auto vint = [&](bool keep_marker, std::uint64_t& value) {
        // A zero byte has no marker bit. Refusing it keeps the length at eight or less and lets
        // the loop below end.
        if (at >= data.size() || data[at] == 0)
            return false;
        int length = 1;
        while (!(data[at] & (0x80 >> (length - 1))))
            ++length;
        if (at + length > data.size())
            return false;
        value = keep_marker ? data[at] : data[at] & (0xFF >> length);
        // A size whose value bits are all ones means "unknown" in EBML, such as 0xFF or 0x01
        // followed by seven 0xFF.
        bool all_ones = (data[at] & (0xFF >> length)) == (0xFF >> length);
        for (int i = 1; i < length; ++i) {
            value = value << 8 | data[at + i];
            all_ones = all_ones && data[at + i] == 0xFF;
        }
        at += length;
        if (!keep_marker && all_ones)
            value = unknown;
        return true;
    };
    // The ID must be read before the size; afterwards the position is at the first byte of the
    // content.
    auto element = [&](std::uint64_t& id, std::uint64_t& size) { return vint(true, id) && vint(false, size); };

    std::uint64_t id = 0, size = 0;
    if (!element(id, size) || id != 0x1A45DFA3 || size == unknown)
        return "no EBML header";
    // A header size beyond the file puts the position past the end, and the next read then fails.
    at += size;
    if (!element(id, size) || id != 0x18538067)
        return "no segment";
    // The size must match to the byte, so missing bytes and bytes added at the end are both found.
    if (size == unknown || at + size != data.size())
        return "segment size not written";
    bool cues = false;
    double duration = 0;
    while (at < data.size()) {
        if (!element(id, size) || size == unknown || at + size > data.size())
            return "broken segment element";
        // Kept because reading the children moves the position, and the walk must go on behind
        // this element in any case.
        std::size_t end = at + size;
        if (id == 0x1C53BB6B)
            cues = true;
        if (id == 0x1549A966) {
            while (at < end) {
                std::uint64_t child = 0, length = 0;
                if (!element(child, length) || at + length > end)
                    return "broken segment information";
                // Matroska stores the duration as a float of four or eight bytes. With another
                // length it stays 0 and counts as missing.
                if (child == 0x4489 && (length == 4 || length == 8)) {
                    // The bytes are stored high byte first, so they are gathered into an integer
                    // and its bits copied into the float: 40 00 00 00 becomes 0x40000000, which is
                    // 2.0.
                    std::uint64_t bits = 0;
                    for (std::uint64_t i = 0; i < length; ++i)
                        bits = bits << 8 | data[at + i];
                    if (length == 4) {
                        auto narrow = static_cast<std::uint32_t>(bits);
                        float value;
                        std::memcpy(&value, &narrow, 4);
                        duration = value;
                    } else {
                        std::memcpy(&duration, &bits, 8);
                    }
                }
                at += length;
            }
        }
        at = end;
    }
    std::string faults;
    if (!cues)
        faults = "no index";
    // Written as a negation so that a NaN is a fault too. The unit does not matter, as only the
    // sign is tested.
    if (!(duration > 0))
        faults += faults.empty() ? "no duration" : "; no duration";
    return faults;
}

} // namespace

// Gathers every fault instead of stopping at the first, except for an unreadable file, whose other
// fields are only defaults. For 2.5 seconds recorded, durations from 0.5 to 3.5 seconds pass.
std::string recording_faults(const std::string& path, double seconds)
{
    RecordingInfo info = read_recording(path);
    std::string faults;
    auto fault = [&](std::string text) { faults += (faults.empty() ? "" : "; ") + text; };
    if (!info.readable)
        return "unreadable: " + info.problem;
    if (info.container != "video/x-matroska")
        fault("container " + info.container);
    // The codec is looked at only when there is exactly one track, so the first entry exists.
    if (info.video.size() != 1)
        fault(std::format("{} video tracks", info.video.size()));
    else if (info.video[0] != "video/x-h264" && info.video[0] != "video/x-h265")
        fault("video " + info.video[0]);
    if (info.audio_tracks != 0)
        fault(std::format("{} audio tracks", info.audio_tracks));
    if (!info.seekable)
        fault("not seekable");
    // The file begins at the first key frame after the start, which comes up
    // to one key-frame interval later.
    if (info.duration_s < seconds - 1.0 - test_key_frame_interval_s || info.duration_s > seconds + 1.0)
        fault(std::format("duration {:.2f} s for {:.2f} s recorded", info.duration_s, seconds));
    // Runs even when all checks above passed, since the discoverer can accept a file that was cut
    // off.
    if (auto end = matroska_end_faults(path); !end.empty())
        fault(end);
    return faults;
}

} // namespace tessivo::test
