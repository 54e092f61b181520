// Device and Media service operations on soap_call and the reply patterns.
#include "onvif/client/device.h"

#include "onvif/client/lists.h"
#include "onvif/client/patterns.h"
#include "onvif/client/text.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {

namespace {

// Asks a camera over SOAP for its device information, media profiles and stream address. Each
// operation builds a request body, sends it with soap_call and picks values out of the reply text
// with patterns. resolve_stream chains them: media_service_url finds the media address,
// get_profiles lists the profiles there, and get_stream_uri asks for the address of the first one.
// Failed calls are passed up as errors, except in media_service_url, which falls back to another
// way of finding the address.
std::string ns_attribute_body(std::string_view element, std::string_view prefix, std::string_view ns,
                              std::string_view content = {})
{
    std::string body = "<" + std::string(prefix) + ":" + std::string(element) + " xmlns:" + std::string(prefix) +
                       "=\"" + std::string(ns) + "\"";
    // Without content the element closes itself. Content is inserted as it stands, so callers must
    // pass well-formed XML.
    if (content.empty())
        return body + "/>";
    return body + ">" + std::string(content) + "</" + std::string(prefix) + ":" + std::string(element) + ">";
}

std::string get_device_information_body()
{
    return ns_attribute_body("GetDeviceInformation", "tds", DEVICE_NS);
}

std::string get_capabilities_body()
{
    return ns_attribute_body("GetCapabilities", "tds", DEVICE_NS, "<tds:Category>Media</tds:Category>");
}

// The token goes into the XML unchanged, so it must already be escaped; get_stream_uri does this
// with xml_escape.
std::string get_stream_uri_body(std::string_view escaped_token)
{
    const std::string schema(SCHEMA_NS);
    // Stream and Transport each declare the tt prefix themselves, because ns_attribute_body
    // declares only trt on the outer element.
    return ns_attribute_body("GetStreamUri", "trt", MEDIA_NS,
                             "<trt:StreamSetup><tt:Stream xmlns:tt=\"" + schema +
                                 "\">RTP-Unicast</tt:Stream><tt:Transport xmlns:tt=\"" + schema +
                                 "\"><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
                                 "<trt:ProfileToken>" +
                                 std::string(escaped_token) + "</trt:ProfileToken>");
}

// Step 1 of media_service_url: the XAddr of the first Service whose namespace is a media one.
std::optional<std::string> media_from_services(std::string_view reply)
{
    const Pattern service = compile(SERVICE_RE);
    const Pattern ns = compile(NAMESPACE_RE);
    const Pattern xaddr = compile(XADDR_RE);
    std::optional<std::string> found;
    visit_matches(reply, service, [&](Match&& match) {
        const std::string_view inner = match.group(1).value_or("");
        const auto found_ns = first_match(inner, ns);
        if (!found_ns)
            return true;
        if (trim(found_ns->group(1).value_or("")).find("/media/wsdl") == std::string_view::npos)
            return true;
        // The first media service decides, even when its address is empty;
        // an overlong one is none, and GetCapabilities is asked.
        if (const auto found_xaddr = first_match(inner, xaddr)) {
            const std::string_view address = trim(found_xaddr->group(1).value_or(""));
            if (!is_overlong_address(address))
                found = std::string(address);
        }
        return false;
    });
    return found;
}

Result<std::string> request_profiles(const std::string& media_url, const std::string& username,
                                     const std::string& password, std::optional<Deadline> deadline)
{
    return soap_call(media_url, soap_action(MEDIA_NS, "GetProfiles"), get_profiles_body(), username, password,
                     deadline);
}

// A profile of a match that has_token accepts.
MediaProfile read_media_profile(const Match& match, const Pattern& name)
{
    const std::string_view token = trim(match.group(1).value_or(""));
    MediaProfile profile;
    // The token goes back to the camera: the text it meant, not its XML form.
    profile.token = decode_xml_entities(token);
    profile.name = first_capture(match.group(2).value_or(""), name).value_or(std::string(token));
    return profile;
}

} // namespace

std::string get_services_body()
{
    return ns_attribute_body("GetServices", "tds", DEVICE_NS,
                             "<tds:IncludeCapability>false</tds:IncludeCapability>");
}

std::string get_profiles_body()
{
    return ns_attribute_body("GetProfiles", "trt", MEDIA_NS);
}

// Joins the two with one slash, so the namespace must not end in one.
std::string soap_action(std::string_view service_ns, std::string_view operation)
{
    return std::string(service_ns) + "/" + std::string(operation);
}

Result<DeviceInformation> get_device_information(const std::string& device_url, const std::string& username,
                                                 const std::string& password, std::optional<Deadline> deadline)
{
    auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetDeviceInformation"),
                           get_device_information_body(), username, password, deadline);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // A tag that is not found becomes an empty string, so a successful result may still have empty
    // fields.
    const auto field = [&](std::string_view tag) { return tag_value(*reply, tag).value_or(""); };
    DeviceInformation info;
    info.manufacturer = field("Manufacturer");
    info.model = field("Model");
    info.serial_number = field("SerialNumber");
    info.firmware_version = field("FirmwareVersion");
    info.hardware_id = field("HardwareId");
    return info;
}

std::string media_service_url(const std::string& device_url, const std::string& username,
                              const std::string& password, std::optional<Deadline> deadline)
{
    if (auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetServices"), get_services_body(), username,
                               password, deadline)) {
        if (auto found = media_from_services(*reply))
            return std::move(*found);
    }
    if (auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetCapabilities"), get_capabilities_body(),
                               username, password, deadline)) {
        if (auto found = first_capture(*reply, media_xaddr_re()); found && !is_overlong_address(*found))
            return std::move(*found);
    }
    return replace_every(device_url, "device_service", "media_service");
}

Result<std::vector<MediaProfile>> get_profiles(const std::string& media_url, const std::string& username,
                                               const std::string& password, std::optional<Deadline> deadline)
{
    auto reply = request_profiles(media_url, username, password, deadline);
    if (!reply)
        return std::unexpected(std::move(reply.error()));

    const Pattern profiles = compile(PROFILES_RE);
    const Pattern name = compile(PROFILE_NAME_RE);
    auto found = read_bounded<MediaProfile>(*reply, profiles, MAX_STREAM_PROFILES, has_token,
        [&](const Match& match) { return read_media_profile(match, name); });
    return kept_entries(std::move(found), media_url, "media profiles");
}

Result<std::optional<std::string>> get_stream_uri(const std::string& media_url, const std::string& profile_token,
                                                  const std::string& username, const std::string& password,
                                                  std::optional<Deadline> deadline)
{
    auto reply = soap_call(media_url, soap_action(MEDIA_NS, "GetStreamUri"),
                           get_stream_uri_body(xml_escape(profile_token)), username, password, deadline);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    auto uri = first_capture(*reply, stream_uri_re());
    if (!uri)
        return std::optional<std::string>();
    // "&amp;" in a query is the XML form of "&": the address played is the decoded one.
    std::string decoded = decode_xml_entities(*uri);
    if (is_overlong_address(decoded))
        return std::optional<std::string>();
    return std::optional<std::string>(std::move(decoded));
}

Result<ResolvedStream> resolve_stream(const std::string& device_url, const std::string& username,
                                      const std::string& password)
{
    return resolve_stream(device_url, username, password, std::chrono::steady_clock::now() + RESOLVE_DEADLINE);
}

Result<ResolvedStream> resolve_stream(const std::string& device_url, const std::string& username,
                                      const std::string& password, Deadline deadline)
{
    const std::string media = media_service_url(device_url, username, password, deadline);
    auto reply = request_profiles(media, username, password, deadline);
    if (!reply)
        return std::unexpected(std::move(reply.error()));

    // Only the first profile is used: the others are not even read.
    const Pattern name = compile(PROFILE_NAME_RE);
    std::optional<MediaProfile> first;
    visit_matches(*reply, compile(PROFILES_RE), [&](Match&& match) {
        if (!has_token(match))
            return true;
        first = read_media_profile(match, name);
        return false;
    });
    if (!first)
        return fail("no media profiles returned by the camera");

    auto uri = get_stream_uri(media, first->token, username, password, deadline);
    if (!uri)
        return std::unexpected(std::move(uri.error()));
    if (!*uri)
        return fail("camera returned no RTSP URI");
    return ResolvedStream{std::move(**uri), std::move(first->name)};
}

} // namespace tessivo::onvif
