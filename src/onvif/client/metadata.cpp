// Metadata collection: device information, scopes, network, services, PTZ flag, profiles and their streams.
#include "onvif/client/metadata.h"

#include <glib.h>

#include "common/glib_ptr.h"
#include "onvif/client/lists.h"
#include "onvif/client/patterns.h"
#include "onvif/client/text.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {

namespace {

// The first character in its full Unicode upper-case form ("ß" gives "SS"), the rest unchanged.
std::string upper_first(std::string_view text)
{
    // An empty text has no first character to convert, and service_name passes one when the
    // namespace is missing.
    if (text.empty())
        return {};
    const char* start = text.data();
    const char* next = g_utf8_find_next_char(start, start + text.size());
    // GLib returns null when no further character starts before the end, so a one-character text
    // counts whole. For "ptz" the first character is 1 byte long and "tz" is kept as it is.
    const std::size_t first = next ? static_cast<std::size_t>(next - start) : text.size();
    CharPtr upper(g_utf8_strup(start, static_cast<gssize>(first)));
    // The upper-case form may differ in length from its source, so the result is joined from two
    // pieces and not patched in place.
    return std::string(upper.get()) + std::string(text.substr(first));
}

// Only the text is folded, and only its ASCII letters: the needle must already be lower case or it
// never matches.
bool contains_nocase(std::string_view text, std::string_view needle)
{
    std::string lower(text);
    for (char& c : lower)
        c = g_ascii_tolower(c);
    return lower.find(needle) != std::string::npos;
}

// Scopes keep their document order, which scope_value relies on when it takes the first scope that
// holds a key. Their XML escapes are left as received.
std::vector<std::string> read_scopes(std::string_view reply)
{
    const Pattern item = compile(SCOPE_ITEM_RE);
    std::vector<std::string> scopes;
    for (const Match& match : every_match(reply, item)) {
        // The view points into the reply; emplace_back copies it, so the scopes outlive the reply.
        const std::string_view value = trim(match.group(1).value_or(""));
        if (!value.empty())
            scopes.emplace_back(value);
    }
    return scopes;
}

// Each field is looked up on its own over the whole reply and is the first element of that name. A
// missing or blank element gives an empty string.
NetworkInfo read_network(std::string_view reply)
{
    NetworkInfo network;
    network.address = first_capture(reply, compile(ADDRESS_RE)).value_or("");
    network.name = tag_value(reply, "Name").value_or("");
    network.hw_address = tag_value(reply, "HwAddress").value_or("");
    network.mtu = tag_value(reply, "MTU").value_or("");
    return network;
}

// The services of a GetServices reply, at most MAX_SERVICES of them.
BoundedList<ServiceEntry> read_services(std::string_view reply)
{
    const Pattern service = compile(SERVICE_RE);
    const Pattern ns = compile(NAMESPACE_RE);
    const Pattern xaddr = compile(XADDR_RE);
    // A service without an address, or with an overlong one, is passed over.
    const auto address_of = [&](const Match& match) -> std::optional<std::string_view> {
        const auto found = first_match(match.group(1).value_or(""), xaddr);
        const std::string_view address = found ? trim(found->group(1).value_or("")) : std::string_view();
        if (address.empty() || is_overlong_address(address))
            return std::nullopt;
        return address;
    };
    auto services = read_bounded<ServiceEntry>(
        reply, service, MAX_SERVICES, [&](const Match& match) { return address_of(match).has_value(); },
        [&](const Match& match) {
            const auto found_ns = first_match(match.group(1).value_or(""), ns);
            const std::string_view ns_text = found_ns ? trim(found_ns->group(1).value_or("")) : std::string_view();
            return ServiceEntry{service_name(ns_text), std::string(*address_of(match))};
        });
    if (!services.entries.empty())
        return services;

    // No usable Service element: look for the known services by element name.
    for (const std::string_view name : FALLBACK_SERVICE_NAMES) {
        if (auto address = first_capture(reply, compile_service_fallback(name));
            address && !is_overlong_address(*address))
            services.entries.push_back(ServiceEntry{std::string(name), std::move(*address)});
    }
    services.listed = services.entries.size();
    return services;
}

// The name must equal "ptz" in any case, while the address only has to contain it. An entry with
// an empty name therefore still counts through an address ending in "/PTZ_service".
bool has_ptz_service(const std::vector<ServiceEntry>& services)
{
    for (const ServiceEntry& entry : services) {
        if (g_ascii_strcasecmp(entry.name.c_str(), "ptz") == 0 || contains_nocase(entry.xaddr, "ptz"))
            return true;
    }
    return false;
}

// The tag pattern of tag_value for one of the fixed element names of a profile.
Pattern fixed_tag_pattern(std::string_view tag)
{
    auto pattern = compile_tag_pattern(tag);
    // g_error aborts the process, so the dereference below is reached only with a compiled
    // pattern.
    if (!pattern)
        g_error("valid regex (%.*s)", static_cast<int>(tag.size()), tag.data());
    return std::move(*pattern);
}

// The profiles of a GetProfiles reply, at most MAX_STREAM_PROFILES of them.
BoundedList<ProfileMetadata> read_profiles(std::string_view reply)
{
    const Pattern profiles = compile(PROFILES_RE);
    // What tag_value reads, with each element's pattern compiled once for the
    // whole reply rather than six times for each profile.
    const Pattern width_re = fixed_tag_pattern("Width");
    const Pattern height_re = fixed_tag_pattern("Height");
    const Pattern name_re = fixed_tag_pattern("Name");
    const Pattern encoding_re = fixed_tag_pattern("Encoding");
    const Pattern frame_rate_re = fixed_tag_pattern("FrameRateLimit");
    const Pattern bitrate_re = fixed_tag_pattern("BitrateLimit");
    return read_bounded<ProfileMetadata>(
        reply, profiles, MAX_STREAM_PROFILES, has_token,
        [&](const Match& match) {
            const std::string_view token = trim(match.group(1).value_or(""));
            const std::string_view inner = match.group(2).value_or("");
            ProfileMetadata profile;
            const auto width = first_capture(inner, width_re);
            const auto height = first_capture(inner, height_re);
            if (width && height)
                profile.resolution = *width + "\u00D7" + *height;
            profile.name = first_capture(inner, name_re).value_or(std::string(token));
            // The token goes back to the camera: the text it meant, not its XML form.
            profile.token = decode_xml_entities(token);
            profile.encoding = first_capture(inner, encoding_re).value_or("");
            profile.frame_rate_limit = first_capture(inner, frame_rate_re).value_or("");
            profile.bitrate_limit = first_capture(inner, bitrate_re).value_or("");
            return profile;
        });
}

} // namespace

std::string get_scopes_body()
{
    return "<tds:GetScopes xmlns:tds=\"" + std::string(DEVICE_NS) + "\"/>";
}

std::string get_network_interfaces_body()
{
    return "<tds:GetNetworkInterfaces xmlns:tds=\"" + std::string(DEVICE_NS) + "\"/>";
}

std::string service_name(std::string_view ns)
{
    // The loop drops repeated endings too; 5 is the length of "/wsdl".
    while (ns.ends_with("/wsdl"))
        ns.remove_suffix(5);
    // "…/ver10/media" leaves "media", a text without a slash stays whole, and one that ends in a
    // slash leaves an empty name.
    if (const std::size_t slash = ns.rfind('/'); slash != std::string_view::npos)
        ns.remove_prefix(slash + 1);
    return upper_first(ns);
}

std::optional<std::string> scope_value(const std::vector<std::string>& scopes, std::string_view key)
{
    for (const std::string& scope : scopes) {
        // The first scope holding the key decides: if nothing follows the key there, later scopes
        // are not tried.
        const std::size_t at = scope.rfind(key);
        if (at == std::string::npos)
            continue;
        // For the key "/name/", "…/name/Front%20Door_1" gives "Front Door 1". Other percent
        // escapes stay as they are.
        std::string value = replace_every(scope.substr(at + key.size()), "%20", " ");
        value = replace_every(std::move(value), "_", " ");
        if (value.empty())
            return std::nullopt;
        return value;
    }
    return std::nullopt;
}

DeviceMetadata collect_metadata(const std::string& device_url, const std::string& username,
                                const std::string& password)
{
    // The deadline is fixed once, before the first request, so all requests share one time limit.
    // The steady clock keeps it unaffected by changes of the system time.
    return collect_metadata(device_url, username, password, std::chrono::steady_clock::now() + METADATA_DEADLINE);
}

DeviceMetadata collect_metadata(const std::string& device_url, const std::string& username,
                                const std::string& password, Deadline deadline)
{
    DeviceMetadata metadata;

    if (auto device = get_device_information(device_url, username, password, deadline))
        metadata.device = std::move(*device);

    std::vector<std::string> scopes;
    if (auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetScopes"), get_scopes_body(), username,
                               password, deadline))
        scopes = read_scopes(*reply);
    metadata.name = scope_value(scopes, "/name/");
    metadata.hardware = scope_value(scopes, "/hardware/");
    metadata.location = scope_value(scopes, "/location/");

    if (auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetNetworkInterfaces"),
                               get_network_interfaces_body(), username, password, deadline))
        metadata.network = read_network(*reply);

    if (auto reply = soap_call(device_url, soap_action(DEVICE_NS, "GetServices"), get_services_body(), username,
                               password, deadline)) {
        metadata.services = kept_entries(read_services(*reply), device_url, "services");
    }
    metadata.has_ptz = has_ptz_service(metadata.services);

    const std::string media = media_service_url(device_url, username, password, deadline);
    if (auto reply = soap_call(media, soap_action(MEDIA_NS, "GetProfiles"), get_profiles_body(), username, password,
                               deadline)) {
        metadata.profiles = kept_entries(read_profiles(*reply), device_url, "media profiles");
    }

    for (ProfileMetadata& profile : metadata.profiles) {
        auto uri = get_stream_uri(media, profile.token, username, password, deadline);
        if (uri && *uri)
            profile.rtsp_uri = std::move(**uri);
    }
    return metadata;
}

} // namespace tessivo::onvif
