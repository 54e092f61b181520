// Finishing the recording of a released Player: the pipeline lives on until its file is complete.
#pragma once

#include "player/player.h"
#include "player/recording.h"

namespace tessivo::player_detail {

// Takes over the pipeline of a released Player whose recording runs or stops,
// finishes the file (see player.h), and calls `on_drained` with its path when
// it is complete, or `on_failed` when the file held no picture and was
// removed. Waits at most finish_timeout_ms. Returns at once.
void drain(Ref<GstPipeline> pipeline, Ref<GstElement> sink, Recording recording,
    DrainedCallback on_drained, DrainFailedCallback on_failed);

} // namespace tessivo::player_detail
