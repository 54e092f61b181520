// One configured camera, and the ids and addresses derived from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tessivo {

struct Camera {
    std::string id;
    std::string name;
    std::string host;
    std::uint16_t onvif_port = 80;
    std::string username;
    std::string password;
    // Device service address announced by WS-Discovery.
    std::optional<std::string> xaddr;
    // Last resolved stream address, as the camera gave it (no credentials).
    std::optional<std::string> rtsp_uri;
    bool discovered = false;

    // A new camera with a fresh id, no xaddr, no stream address, not discovered.
    static Camera create(std::string name, std::string host, std::uint16_t onvif_port,
        std::string username, std::string password);

    bool operator==(const Camera&) const = default;
};

// A random UUID version 4, lower-case 8-4-4-4-12.
std::string new_camera_id();

// The camera's xaddr when it has a non-empty one, else
// "http://{host}:{port}/onvif/device_service".
std::string device_service_url(const Camera& camera);

} // namespace tessivo
