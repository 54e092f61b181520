// Device and Media service operations: device information, the media address, profiles and stream addresses.
//
// Every operation is one or a few blocking SOAP exchanges read with the reply
// patterns. The stream address and the profile token are the only scraped
// values decoded of their XML escapes: they are sent back to the camera or
// played, so they must be the texts the camera meant, not their XML form.
#pragma once

#include <optional>
#include <string>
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

// The request bodies, also sent by metadata collection.
std::string get_services_body();
std::string get_profiles_body();

// The SOAP action of an operation of a service: "{ns}/{operation}".
std::string soap_action(std::string_view service_ns, std::string_view operation);

// The operations that metadata collection chains take its deadline (see soap_call).
Result<DeviceInformation> get_device_information(const std::string& device_url, const std::string& username,
                                                 const std::string& password,
                                                 std::optional<Deadline> deadline = std::nullopt);

// GetServices, else GetCapabilities, else the device address rewritten; never fails.
std::string media_service_url(const std::string& device_url, const std::string& username,
                              const std::string& password, std::optional<Deadline> deadline = std::nullopt);

Result<std::vector<MediaProfile>> get_profiles(const std::string& media_url, const std::string& username,
                                               const std::string& password);

// The profile's rtsp address, absent when the reply holds none.
Result<std::optional<std::string>> get_stream_uri(const std::string& media_url, const std::string& profile_token,
                                                  const std::string& username, const std::string& password,
                                                  std::optional<Deadline> deadline = std::nullopt);

// The first profile's stream address, from the camera's device address.
Result<ResolvedStream> resolve_stream(const std::string& device_url, const std::string& username,
                                      const std::string& password);

} // namespace tessivo::onvif
