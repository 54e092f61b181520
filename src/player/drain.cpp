// Finishing the recording of a released Player: the pipeline lives on until its file is complete.
#include "player/drain.h"

#include "common/glib_ptr.h"
#include "common/logging.h"
#include "common/text.h"
#include "player/elements.h"

#include <gio/gio.h>

namespace tessivo::player_detail {

namespace {

static_assert(finish_timeout_ms == 5000, "unfinished_message names the drain's time");

// Owned by its own two sources (the bus watch and the time-out): whichever
// ends the drain removes both, and the last one releases it.
class Drain : public std::enable_shared_from_this<Drain> {
public:
    Drain(Ref<GstPipeline> pipeline, Ref<GstElement> sink, Recording recording, DrainedCallback on_drained,
        DrainFailedCallback on_failed)
        : pipeline_(std::move(pipeline)), sink_(std::move(sink)), recording_(std::move(recording)),
          on_drained_(std::move(on_drained)), on_failed_(std::move(on_failed))
    {
        if (GApplication* application = g_application_get_default()) {
            application_ = Ref<GApplication>::take(application);
            g_application_hold(application_.get());
        }
    }

    Drain(const Drain&) = delete;
    Drain& operator=(const Drain&) = delete;

    ~Drain()
    {
        if (application_)
            g_application_release(application_.get());
    }

    bool start()
    {
        std::weak_ptr<Drain> weak = weak_from_this();
        auto bus = Ref<GstBus>::adopt(gst_element_get_bus(GST_ELEMENT(pipeline_.get())));
        if (!bus)
            return false;
        bool watched = BusWatch::add(std::move(bus),
            [weak](GstMessage* message) {
                if (auto self = weak.lock())
                    self->on_message(message);
            },
            bus_watch_);
        if (!watched)
            return false;
        timeout_.start(finish_timeout_ms, [self = shared_from_this()] { self->finish(false); });
        return true;
    }

    void on_message(GstMessage* message)
    {
        // The camera's own end of stream went through the branch as well and
        // finished the file: it reached every sink of the pipeline.
        if (is_record_eos(message) || GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS) {
            finish(true);
        } else if (auto failure = branch_failure(recording_, message)) {
            recording_.failure = std::move(failure);
            finish(true);
        } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR && !comes_from_ended_branch(message)) {
            // The stream failed: the key frame a stop may wait for will not come.
            recording_.key_frame->stop_waiting();
        }
    }

    // Ends the drain: the pipeline goes to NULL (filesink closes the file) and is released.
    void finish(bool complete)
    {
        if (finished_)
            return;
        finished_ = true;
        auto keep_alive = shared_from_this();
        bus_watch_.reset();
        timeout_.reset();
        elements::end_pipeline(std::move(pipeline_), std::move(sink_));
        // A file with a picture whose end did not come in time keeps what it
        // holds, without its end (no index, no duration): it is named, as
        // one whose writing failed is.
        if (!complete && recording_.key_frame->has_key_frame())
            recording_.failure = unfinished_message;
        auto kept = kept_file(recording_);
        if (!kept) {
            if (on_failed_)
                on_failed_(recording_.path, kept.error().message());
            return;
        }
        log::player().debug("recording {} finished after its player was released", terminal_text(recording_.path));
        if (on_drained_)
            on_drained_(recording_.path);
    }

private:
    Ref<GstPipeline> pipeline_;
    Ref<GstElement> sink_;
    Recording recording_;
    DrainedCallback on_drained_;
    DrainFailedCallback on_failed_;
    Ref<GApplication> application_;
    BusWatch bus_watch_;
    TimeoutSource timeout_;
    bool finished_ = false;
};

} // namespace

void drain(Ref<GstPipeline> pipeline, Ref<GstElement> sink, Recording recording,
    DrainedCallback on_drained, DrainFailedCallback on_failed)
{
    // A pipeline that no longer plays cannot carry the end of stream to the file.
    GstState state = GST_STATE_NULL;
    gst_element_get_state(GST_ELEMENT(pipeline.get()), &state, nullptr, 0);
    if (state < GST_STATE_PAUSED) {
        log::player().warn("recording {} was cut off: its pipeline had stopped before the player was released",
            terminal_text(recording.path));
        elements::end_pipeline(std::move(pipeline), std::move(sink));
        if (recording.key_frame->has_key_frame())
            recording.failure = "the recording was cut off: its stream had stopped";
        if (auto kept = kept_file(recording); !kept && on_failed)
            on_failed(recording.path, kept.error().message());
        return;
    }

    begin_stop(recording, pipeline.get());
    auto running = std::make_shared<Drain>(
        std::move(pipeline), std::move(sink), std::move(recording), std::move(on_drained), std::move(on_failed));
    if (!running->start()) {
        running->finish(false);
        return;
    }
    log::player().debug("draining the recording of a released player");
}

} // namespace tessivo::player_detail
