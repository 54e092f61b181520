// Finishing the recording of a released Player: the pipeline lives on until its file is complete.
#pragma once

#include "player/player.h"
#include "player/recording.h"

namespace tessivo::player_detail {

// How long a drain waits for the end of stream to reach the file.
inline constexpr guint drain_timeout_ms = 5000;

// Takes over the pipeline of a released Player whose recording runs or stops,
// finishes the file (see player.h), and calls `on_drained` with its path when
// it is complete. Returns at once.
void drain(Ref<GstPipeline> pipeline, Ref<GstElement> sink, Ref<GstElement> tee, Recording recording, DrainedCallback on_drained);

} // namespace tessivo::player_detail
