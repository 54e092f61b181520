// Camera records: creation, random ids, the device service address.
#include "cameras/camera.h"

#include <format>

#include "common/uuid.h"

namespace tessivo {

// Makes camera records and picks the address their device service is reached at: the announced one
// if there is one, else one built from host and port.
Camera Camera::create(std::string name, std::string host, std::uint16_t onvif_port,
    std::string username, std::string password)
{
    return Camera{
        .id = new_camera_id(),
        .name = std::move(name),
        .host = std::move(host),
        .onvif_port = onvif_port,
        .username = std::move(username),
        .password = std::move(password),
        .xaddr = std::nullopt,
        .rtsp_uri = std::nullopt,
        .discovered = false,
    };
}

std::string new_camera_id()
{
    return random_uuid();
}

std::string device_service_url(const Camera& camera)
{
    // An xaddr that is present but empty counts as absent; returning it would hand the caller an
    // empty address.
    if (camera.xaddr && !camera.xaddr->empty())
        return *camera.xaddr;
    return std::format("http://{}:{}/onvif/device_service", camera.host, camera.onvif_port);
}

} // namespace tessivo
