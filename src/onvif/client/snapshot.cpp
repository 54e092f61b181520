// The snapshot download: GetSnapshotUri on the media address, then the GET with the shared client settings.
#include "onvif/client/snapshot.h"

#include "onvif/client/device.h"
#include "onvif/client/patterns.h"
#include "onvif/soap/http.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {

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
    if (same_host(request.url, device_url)) {
        request.username = username;
        request.password = password;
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
