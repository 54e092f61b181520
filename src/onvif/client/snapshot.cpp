// The snapshot download: GetSnapshotUri on the media address, then the GET with the shared client settings.
#include "onvif/client/snapshot.h"

#include <algorithm>
#include <optional>
#include <vector>

#include "onvif/client/device.h"
#include "onvif/client/patterns.h"
#include "onvif/soap/http.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {

namespace {

// Whether the snapshot address names the camera's own host: the device
// address's host text (letters without case), or a host that resolves to one
// of the addresses the device address's host resolves to (a camera added by
// its name that gives its snapshot address by IP, or the other way round).
// For the second, the addresses both share, to which the request is held.
// Absent for any other host. The lookups block.
std::optional<std::vector<std::string>> own_host_addresses(const std::string& snapshot_url,
                                                           const std::string& device_url)
{
    if (same_host(snapshot_url, device_url))
        return std::vector<std::string>();
    const std::vector<std::string> camera = host_addresses(device_url);
    if (camera.empty())
        return std::nullopt;
    std::vector<std::string> shared;
    for (std::string& address : host_addresses(snapshot_url))
        if (std::find(camera.begin(), camera.end(), address) != camera.end())
            shared.push_back(std::move(address));
    if (shared.empty())
        return std::nullopt;
    return shared;
}

} // namespace

std::string get_snapshot_uri_body(std::string_view escaped_token)
{
    return "<trt:GetSnapshotUri xmlns:trt=\"" + std::string(MEDIA_NS) + "\"><trt:ProfileToken>" +
           std::string(escaped_token) + "</trt:ProfileToken></trt:GetSnapshotUri>";
}

Result<std::string> fetch_snapshot(const std::string& device_url, const std::string& username,
                                   const std::string& password, const std::string& profile_token)
{
    const std::string media = media_service_url(device_url, username, password);
    auto reply = soap_call(media, soap_action(MEDIA_NS, "GetSnapshotUri"),
                           get_snapshot_uri_body(xml_escape(profile_token)), username, password);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    auto scraped = first_capture(*reply, snapshot_uri_re());
    if (!scraped)
        return fail("the camera exposes no snapshot URI");

    HttpRequest request;
    // The address is requested as the camera meant it: "&amp;" in XML is "&".
    request.url = decode_xml_entities(*scraped);
    // The reply may name any server: the password is the camera's, for the camera alone.
    if (!username.empty()) {
        if (auto own = own_host_addresses(request.url, device_url)) {
            request.username = username;
            request.password = password;
            request.pinned_addresses = std::move(*own);
        }
    }
    request.accept_only_200 = true;

    auto response = http_exchange(request);
    if (!response) {
        const HttpFailure& problem = response.error();
        if (problem.stage == HttpFailure::Stage::before_response)
            return fail("GET " + request.url, Error(problem.message));
        if (problem.stage == HttpFailure::Stage::status_refused)
            return fail("snapshot returned HTTP " + std::to_string(problem.status));
        // A body that cannot be read is the client's own error.
        return fail(problem.message);
    }
    if (response->status != 200)
        return fail("snapshot returned HTTP " + std::to_string(response->status));
    if (response->body.empty())
        return fail("snapshot response was empty");
    return std::move(response->body);
}

} // namespace tessivo::onvif
