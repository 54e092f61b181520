// Pan/tilt/zoom on a camera's ONVIF PTZ service: presets, continuous movement and stop.
//
// Preset tokens are decoded of their XML escapes right after scraping: they
// are sent back to the camera, which knows them as the texts it meant. Preset
// names are shown as the camera wrote them.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "onvif/client/lists.h"

namespace tessivo::onvif {

inline constexpr std::string_view PTZ_NS = "http://www.onvif.org/ver20/ptz/wsdl";

struct Preset {
    std::string token; // decoded; never empty
    std::string name;  // verbatim; the token when the preset has no name

    bool operator==(const Preset&) const = default;
};

// Speeds in the camera's normalised range; the pad uses 0.5, -0.5 and 0.
struct PtzVelocity {
    float pan = 0;
    float tilt = 0;
    float zoom = 0;
};

// What every PTZ call needs, built by the interface from the camera's metadata.
struct PtzContext {
    std::string ptz_url;
    std::string profile_token;
    std::string username;
    std::string password;
};

// A speed as the request writes it: two decimals, "-" only for a value that
// stays negative after rounding (0.5 is "0.50", -0.0 is "0.00").
std::string velocity_text(float value);

// The request bodies, for an already escaped profile token (and preset name or token).
std::string set_preset_body(std::string_view escaped_profile, std::string_view escaped_name);
std::string get_presets_body(std::string_view escaped_profile);
std::string goto_preset_body(std::string_view escaped_profile, std::string_view escaped_preset);
std::string continuous_move_body(std::string_view escaped_profile, const PtzVelocity& velocity);
std::string ptz_stop_body(std::string_view escaped_profile);

// A camera stores a few hundred presets at most; a GetPresets reply is read
// for this many, the first in document order, and the others are counted for
// the log and left out.
inline constexpr std::size_t MAX_PRESETS = 1024;

// The presets of a GetPresets reply, in document order, at most MAX_PRESETS.
BoundedList<Preset> read_presets(std::string_view reply);

// The new preset's token; absent when the reply names none.
Result<std::optional<std::string>> set_preset(const std::string& ptz_url, const std::string& profile_token,
                                              const std::string& preset_name, const std::string& username,
                                              const std::string& password);

// At most MAX_PRESETS presets, with one warn line when the camera listed more.
Result<std::vector<Preset>> get_presets(const std::string& ptz_url, const std::string& profile_token,
                                        const std::string& username, const std::string& password);

Result<void> goto_preset(const std::string& ptz_url, const std::string& profile_token,
                         const std::string& preset_token, const std::string& username, const std::string& password);

// Moves until ptz_stop: no time limit is sent.
Result<void> continuous_move(const std::string& ptz_url, const std::string& profile_token,
                             const std::string& username, const std::string& password, const PtzVelocity& velocity);

// Stops pan, tilt and zoom together.
Result<void> ptz_stop(const std::string& ptz_url, const std::string& profile_token, const std::string& username,
                      const std::string& password);

} // namespace tessivo::onvif
