// The headless subcommands: each one a pass of blocking calls from the first line to the exit status.
#include "cli/cli.h"

#include <chrono>
#include <format>

#include "cameras/camera.h"
#include "cameras/rtsp_credentials.h"
#include "cli/output.h"
#include "onvif/client/device.h"
#include "onvif/client/metadata.h"
#include "onvif/discovery/discovery.h"

namespace tessivo::cli {

namespace {

constexpr std::uint16_t DEFAULT_PORT = 80;
constexpr auto PROBE_TIMEOUT = std::chrono::seconds(4);

// Every value that came from a camera, the network or the person typing goes
// through here before it reaches the terminal.
std::string safe(std::string_view text)
{
    return terminal_text(text);
}

std::string device_url(const std::string& host, std::uint16_t port)
{
    Camera camera;
    camera.host = host;
    camera.onvif_port = port;
    return device_service_url(camera);
}

int probe()
{
    out("\u2192 WS-Discovery probe (4s)\u2026");
    auto devices = onvif::discover(PROBE_TIMEOUT);
    if (!devices) {
        err("  discovery error: " + safe(devices.error().message()));
        return 1;
    }
    if (devices->empty()) {
        out("  no cameras found");
        return 0;
    }
    for (const onvif::DiscoveredDevice& device : *devices)
        out(std::format("  \u2022 {}  {}:{}  {}", safe(device.name), safe(device.host), device.port,
                        safe(device.xaddr)));
    out(std::format("{} camera(s) found", devices->size()));
    return 0;
}

} // namespace

std::uint16_t read_port(std::string_view text)
{
    if (text.starts_with('+'))
        text.remove_prefix(1);
    if (text.empty())
        return DEFAULT_PORT;
    unsigned long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return DEFAULT_PORT;
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 65535)
            return DEFAULT_PORT;
    }
    return static_cast<std::uint16_t>(value);
}

bool with_target(std::span<const std::string> arguments, const TargetHandler& handler)
{
    switch (arguments.size()) {
    case 4:
        return handler(arguments[0], read_port(arguments[1]), arguments[2], arguments[3]);
    case 3:
        return handler(arguments[0], DEFAULT_PORT, arguments[1], arguments[2]);
    default:
        err("usage: <host> [port] <user> <pass>");
        return false;
    }
}

bool info(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password)
{
    const std::string url = device_url(host, port);
    out("\u2192 GetDeviceInformation " + safe(url));
    auto device = onvif::get_device_information(url, username, password);
    if (!device) {
        err("  error: " + safe(device.error().message()));
        return false;
    }
    out("  manufacturer : " + safe(device->manufacturer));
    out("  model        : " + safe(device->model));
    out("  serial       : " + safe(device->serial_number));
    out("  firmware     : " + safe(device->firmware_version));
    out("  hardware id  : " + safe(device->hardware_id));
    return true;
}

bool meta(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password)
{
    const std::string url = device_url(host, port);
    out("\u2192 collect_metadata " + safe(url));
    const onvif::DeviceMetadata metadata = onvif::collect_metadata(url, username, password);

    const onvif::DeviceInformation& device = metadata.device;
    out(std::format("  device   : {} {} (fw {})", safe(device.manufacturer), safe(device.model),
                    safe(device.firmware_version)));
    out(std::format("  scopes   : name={} hardware={} location={}", debug_form(metadata.name),
                    debug_form(metadata.hardware), debug_form(metadata.location)));
    if (const auto& network = metadata.network)
        out(std::format("  network  : {} mac={} mtu={} ip={}", safe(network->name), safe(network->hw_address),
                        safe(network->mtu), safe(network->address)));
    out(std::format("  has_ptz  : {}", metadata.has_ptz));
    for (const onvif::ServiceEntry& service : metadata.services)
        out(std::format("  service  : {} {}", pad_right(safe(service.name), 10), safe(service.xaddr)));
    for (const onvif::ProfileMetadata& profile : metadata.profiles)
        out(std::format("  stream   : {} [{}] {} {}fps {}kbps rtsp={}", safe(profile.name), safe(profile.encoding),
                        safe(profile.resolution), safe(profile.frame_rate_limit), safe(profile.bitrate_limit),
                        debug_form(profile.rtsp_uri)));
    return true;
}

std::string masked_credentials_url(std::string_view rtsp_uri, std::string_view username)
{
    // Whether credentials go in depends only on the address and the user name:
    // ask with an empty password and put the mask where its encoding would stand.
    std::string masked = rtsp_url_with_credentials(rtsp_uri, username, "");
    if (masked == rtsp_uri)
        return masked;
    const std::size_t password_at = std::string_view("rtsp://").size() + percent_encode_userinfo(username).size() + 1;
    masked.insert(password_at, PASSWORD_MASK);
    return masked;
}

bool resolve(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password)
{
    const std::string url = device_url(host, port);
    out("\u2192 resolve stream via " + safe(url));
    // One deadline for the whole command, as for meta: whatever the camera
    // does, resolve is over within 30 s.
    const onvif::Deadline deadline = std::chrono::steady_clock::now() + onvif::RESOLVE_DEADLINE;

    const std::string media = onvif::media_service_url(url, username, password, deadline);
    out("  media service: " + safe(media));

    if (auto profiles = onvif::get_profiles(media, username, password, deadline)) {
        for (const onvif::MediaProfile& profile : *profiles)
            out(std::format("  profile: token={} name={}", safe(profile.token), safe(profile.name)));
    } else {
        err("  get_profiles error: " + safe(profiles.error().message()));
    }

    auto stream = onvif::resolve_stream(url, username, password, deadline);
    if (!stream) {
        err("  resolve error: " + safe(stream.error().message()));
        return false;
    }
    out("  profile used : " + safe(stream->profile_name));
    out("  rtsp (raw)   : " + safe(stream->rtsp_uri));
    out("  rtsp (creds) : " + safe(masked_credentials_url(stream->rtsp_uri, username)));
    return true;
}

int run(const std::vector<std::string>& arguments)
{
    const std::string_view command = arguments.at(1);
    if (command == "probe")
        return probe();

    TargetHandler handler;
    if (command == "info")
        handler = info;
    else if (command == "meta")
        handler = meta;
    else if (command == "resolve")
        handler = resolve;
    else
        return 1;
    const std::span<const std::string> target(arguments.begin() + 2, arguments.end());
    return with_target(target, handler) ? 0 : 1;
}

} // namespace tessivo::cli
