// Everything the camera page and the meta command show about one camera, gathered in one blocking call.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "onvif/client/device.h"

namespace tessivo::onvif {

struct ServiceEntry {
    std::string name;  // "Device", "Media", "Ptz"…; possibly empty
    std::string xaddr; // never empty, never overlong (is_overlong_address)
};

struct ProfileMetadata {
    std::string name;  // never empty
    std::string token; // decoded; never empty
    std::string encoding;
    std::string resolution; // "{width}×{height}" or empty
    std::string frame_rate_limit;
    std::string bitrate_limit;
    std::optional<std::string> rtsp_uri; // decoded, without credentials
};

struct NetworkInfo {
    std::string name;
    std::string hw_address;
    std::string mtu;
    std::string address;
};

struct DeviceMetadata {
    DeviceInformation device;
    std::vector<ServiceEntry> services;
    std::vector<ProfileMetadata> profiles;
    std::optional<std::string> name;
    std::optional<std::string> hardware;
    std::optional<std::string> location;
    std::optional<NetworkInfo> network;
    bool has_ptz = false;
};

// The request bodies of the scopes and the network interfaces.
std::string get_scopes_body();
std::string get_network_interfaces_body();

// What one camera can cost the page and the meta command, whatever it answers:
// the whole collection is over within 30 s. Every request is over by this
// deadline from the start (each also keeps its own 10 s limit), which leaves
// reading the last reply, at most 10 MiB and well under a second, room.
inline constexpr std::chrono::seconds METADATA_DEADLINE{28};
// The record keeps at most this many services, the first in document order,
// and at most MAX_STREAM_PROFILES profiles; each list that was cut gets one
// warn line saying how many the camera listed.
inline constexpr std::size_t MAX_SERVICES = 64;

// 6 + N or 7 + N requests one after the other (N at most MAX_STREAM_PROFILES);
// a failed one leaves its part empty or absent and the next one is sent all
// the same. Requests not started by the deadline, METADATA_DEADLINE from
// now, leave their parts as a failed one does. Never fails.
DeviceMetadata collect_metadata(const std::string& device_url, const std::string& username,
                                const std::string& password);
DeviceMetadata collect_metadata(const std::string& device_url, const std::string& username,
                                const std::string& password, Deadline deadline);

// The text after the last `key` in the first scope that holds it, "%20" and
// "_" read as spaces; absent when no scope holds it or nothing follows it.
std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view key);

// A service's short name from its namespace ("…/ver20/ptz/wsdl" gives "Ptz").
std::string service_name(std::string_view ns);

} // namespace tessivo::onvif
