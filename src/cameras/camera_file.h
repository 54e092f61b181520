// The text form of the camera list: strict reading and the pretty writer of cameras.json.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "cameras/camera.h"
#include "common/error.h"

namespace tessivo {

// Reads the whole text of a camera file: one strict JSON array whose elements
// are camera objects or positional arrays. Any fault anywhere is an error for
// the whole text; the message says where, for tests and debugging.
Result<std::vector<Camera>> parse_camera_file(std::string_view text);

// The pretty text of a camera list: "[]" when empty, else one object per camera
// with all nine keys, two-space indents, no final line feed.
std::string write_camera_file(std::span<const Camera> cameras);

} // namespace tessivo
