// Finishing the recording of a released Player: the pipeline lives on until its file is complete.
#pragma once

#include "player/player.h"
#include "player/recording.h"

namespace tessivo::player_detail {

// Takes over the pipeline of a released Player whose recording runs or stops,
// finishes the file (see player.h), and calls `on_drained` with its path when
// it is complete, or `on_failed` when it is not: the file held no picture and
// was removed, or its end did not come within finish_timeout_ms and what it
// holds is kept. Exactly one of them is called. Returns at once.
void drain(Ref<GstPipeline> pipeline, Ref<GstElement> sink, Recording recording,
    DrainedCallback on_drained, DrainFailedCallback on_failed);

} // namespace tessivo::player_detail
