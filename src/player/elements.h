// Making, adding and linking GStreamer elements, with the error texts the user sees when that fails.
#pragma once

#include "common/error.h"
#include "player/gst_ptr.h"

#include <gst/gst.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace tessivo::elements {

// A construction property: its name and its value.
struct Property {
    const char* name;
    GValue value;
};

Property string_property(const char* name, const std::string& value);
Property uint_property(const char* name, guint value);
Property bool_property(const char* name, bool value);

// Makes an element of the factory without a name, with the construction
// properties given. The errors tell whether the factory is unknown, its plugin
// cannot be loaded or it made no element.
Result<Ref<GstElement>> make(const char* factory, std::initializer_list<Property> properties = {});

// Adds each element to the bin in order, stopping at the first that fails
// ("Failed to add elements"). `added` counts those that went in.
Result<> add_all(GstBin* bin, std::initializer_list<GstElement*> list, std::size_t* added = nullptr);

// Links two elements ("Failed to link elements '{}' and '{}'").
Result<> link(GstElement* upstream, GstElement* downstream);

// The text of a failed pad link, by its GstPadLinkReturn.
std::string pad_link_text(GstPadLinkReturn result);

// Links two pads; a negative result is the text of pad_link_text.
Result<> link_pads(GstPad* source, GstPad* sink);

// The always pad of that name, or an empty holder.
Ref<GstPad> static_pad(GstElement* element, const char* name);

// Holds the state lock of an element while it lives: no state change of the
// element, and so none that would run through the children of a bin, is under
// way meanwhile or can begin. GStreamer finishes a pipeline's way to PLAYING
// on a thread of its own; elements that join or leave a running pipeline do
// so under this lock, so that such a change never finds them halfway.
class StateLock {
public:
    explicit StateLock(GstElement* element) : mutex_(GST_STATE_GET_LOCK(element)) { g_rec_mutex_lock(mutex_); }
    ~StateLock() { g_rec_mutex_unlock(mutex_); }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

private:
    GRecMutex* mutex_;
};

// Stops a player's pipeline and releases it together with its paintable sink.
// The sink is taken out of the pipeline first, so that it ends here, on the
// main thread, even when GStreamer's own threads still hold the pipeline for
// a moment (the sink must not end on any other thread).
void end_pipeline(Ref<GstPipeline> pipeline, Ref<GstElement> sink);

} // namespace tessivo::elements
