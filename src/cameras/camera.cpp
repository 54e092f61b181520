// Camera records: creation, UUID ids from the system's random source, the device service address.
#include "cameras/camera.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <format>

namespace tessivo {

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
    std::array<unsigned char, 16> bytes{};
    size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Without random bytes no id can be unique: a broken system, not a user error.
            std::fprintf(stderr, "tessivo: no random bytes for a camera id: %s\n", std::strerror(errno));
            std::abort();
        }
        filled += static_cast<size_t>(got);
    }
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);

    static constexpr char digits[] = "0123456789abcdef";
    std::string id;
    id.reserve(36);
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            id += '-';
        id += digits[bytes[i] >> 4];
        id += digits[bytes[i] & 0x0f];
    }
    return id;
}

std::string device_service_url(const Camera& camera)
{
    if (camera.xaddr && !camera.xaddr->empty())
        return *camera.xaddr;
    return std::format("http://{}:{}/onvif/device_service", camera.host, camera.onvif_port);
}

} // namespace tessivo
