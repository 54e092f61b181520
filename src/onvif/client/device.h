// Device and Media service operations: device information, the media address, profiles and stream addresses.
//
// Every operation is one or a few blocking SOAP exchanges read with the reply
// patterns. The stream address and the profile token are the only scraped
// values decoded of their XML escapes: they are sent back to the camera or
// played, so they must be the texts the camera meant, not their XML form.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "onvif/client/namespaces.h"
#include "onvif/soap/http.h"

namespace tessivo::onvif {

struct DeviceInformation {
    std::string manufacturer;
    std::string model;
    std::string serial_number;
    std::string firmware_version;
    std::string hardware_id;

    bool operator==(const DeviceInformation&) const = default;
};

struct MediaProfile {
    std::string token; // decoded; never empty
    std::string name;  // verbatim; the token when the profile has no name
};

struct ResolvedStream {
    std::string rtsp_uri; // decoded, without credentials
    std::string profile_name;
};

// A GetProfiles reply is read for at most this many profiles, the first in
// document order; the others are counted for the log and left out. Metadata
// collection asks each of them for its stream address.
inline constexpr std::size_t MAX_STREAM_PROFILES = 64;
// An address longer than this is no camera's, a stream's or a service's: it
// counts as none. Kept, it would only weigh on the camera file, on every page
// that shows it and on every log line of a request sent to it.
inline constexpr std::size_t MAX_STREAM_URI_BYTES = 4096;

inline bool is_overlong_address(std::string_view address)
{
    return address.size() > MAX_STREAM_URI_BYTES;
}

// What resolving one camera's stream can cost, whatever the camera does: it
// is over within 30 s. Every request is over by this deadline from the start
// (each also keeps its own 10 s limit), which leaves reading the last reply
// room.
inline constexpr std::chrono::seconds RESOLVE_DEADLINE{28};

// The request bodies, also sent by metadata collection.
std::string get_services_body();
std::string get_profiles_body();

// The SOAP action of an operation of a service: "{ns}/{operation}".
std::string soap_action(std::string_view service_ns, std::string_view operation);

// The operations that metadata collection chains take its deadline (see soap_call).
Result<DeviceInformation> get_device_information(const std::string& device_url, const std::string& username,
                                                 const std::string& password,
                                                 std::optional<Deadline> deadline = std::nullopt);

// GetServices, else GetCapabilities, else the device address rewritten; never
// fails. An overlong address in a reply counts as none.
std::string media_service_url(const std::string& device_url, const std::string& username,
                              const std::string& password, std::optional<Deadline> deadline = std::nullopt);

// At most MAX_STREAM_PROFILES profiles, with one warn line when the camera listed more.
Result<std::vector<MediaProfile>> get_profiles(const std::string& media_url, const std::string& username,
                                               const std::string& password,
                                               std::optional<Deadline> deadline = std::nullopt);

// The profile's rtsp address, absent when the reply holds none or only one
// longer than MAX_STREAM_URI_BYTES.
Result<std::optional<std::string>> get_stream_uri(const std::string& media_url, const std::string& profile_token,
                                                  const std::string& username, const std::string& password,
                                                  std::optional<Deadline> deadline = std::nullopt);

// The first profile's stream address, from the camera's device address.
// Requests not started by the deadline, RESOLVE_DEADLINE from now, fail as
// an unreachable camera's do ("SOAP POST to {} failed").
Result<ResolvedStream> resolve_stream(const std::string& device_url, const std::string& username,
                                      const std::string& password);
Result<ResolvedStream> resolve_stream(const std::string& device_url, const std::string& username,
                                      const std::string& password, Deadline deadline);

} // namespace tessivo::onvif
