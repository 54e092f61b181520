// The four shared cells of one camera page, held by its handlers and by the continuations of its jobs.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/guarded.h"
#include "app/ptz_panel.h"

namespace tessivo::app {

// One entry of the profile drop-down: what Play plays and what a snapshot asks for.
struct ProfilePair {
    std::string stream_url; // with the credentials inside
    std::string token;
};

struct PageCells {
    // What Play plays, with the credentials inside.
    SharedCell<std::optional<std::string>> page_stream_url;
    // The media profile a snapshot is taken of.
    SharedCell<std::optional<std::string>> page_profile_token;
    // Entry i belongs to entry i of the profile drop-down.
    SharedCell<std::vector<ProfilePair>> page_profiles;
    // Read by the PTZ panel at each press.
    PtzCell page_ptz;
};

} // namespace tessivo::app
