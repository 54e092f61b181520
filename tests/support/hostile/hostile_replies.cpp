// Replies of a hostile camera, in the shapes real cameras send.
#include "hostile_replies.h"

#include <format>
#include <string_view>

namespace tessivo::test::hostile {

namespace {

// Wraps a fragment in a SOAP envelope and leaves status and content type at the defaults of Reply.
// The env and tt prefixes are declared here, so a caller passes only the prefix of its own
// service. Both arguments go in unescaped, so the text of the public builders must already be
// valid inside XML.
Reply envelope(const char* namespaces, const std::string& body)
{
    return Reply{.body = std::string(R"(<?xml version="1.0" encoding="UTF-8"?>)")
            + R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:tt="http://www.onvif.org/ver10/schema" )"
            + namespaces + "><env:Body>" + body + "</env:Body></env:Envelope>"};
}

constexpr const char* device_ns = R"(xmlns:tds="http://www.onvif.org/ver10/device/wsdl")";
constexpr const char* media_ns = R"(xmlns:trt="http://www.onvif.org/ver10/media/wsdl")";
constexpr const char* ptz_ns = R"(xmlns:tptz="http://www.onvif.org/ver20/ptz/wsdl")";

std::string service(const char* ns, const std::string& xaddr)
{
    // The address is an argument, not part of the format string, so a "{{base}}" in it keeps both
    // pairs of braces and the camera can still replace it.
    return std::format("<tds:Service><tds:Namespace>{}</tds:Namespace><tds:XAddr>{}</tds:XAddr></tds:Service>", ns,
        xaddr);
}

} // namespace

// The letter follows from the index modulo 26: a count of 28 gives "a" to "z" and then "ab", a
// count of 0 an empty string.
std::string letters(std::size_t count)
{
    std::string text;
    text.reserve(count);
    for (std::size_t i = 0; i < count; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

Reply device_information(const std::string& text)
{
    std::string fields;
    // Index 0 is used twice so that the opening and closing tags match; the text is repeated five
    // times in the reply.
    for (const char* field : {"Manufacturer", "Model", "FirmwareVersion", "SerialNumber", "HardwareId"})
        fields += std::format("<tds:{0}>{1}</tds:{0}>", field, text);
    return envelope(device_ns, "<tds:GetDeviceInformationResponse>" + fields + "</tds:GetDeviceInformationResponse>");
}

Reply scopes(const std::string& text)
{
    std::string items;
    for (const char* key : {"name", "hardware", "location"})
        items += std::format("<tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef>"
                             "<tt:ScopeItem>onvif://www.onvif.org/{}/{}</tt:ScopeItem></tds:Scopes>",
            key, text);
    return envelope(device_ns, "<tds:GetScopesResponse>" + items + "</tds:GetScopesResponse>");
}

Reply network_interfaces(const std::string& text)
{
    // The text appears four times, so the reply grows by four bytes for each byte of it. The token
    // and Enabled stay fixed.
    return envelope(device_ns,
        std::format("<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token=\"eth0\"><tt:Enabled>true</tt:Enabled>"
                    "<tt:Info><tt:Name>{0}</tt:Name><tt:HwAddress>{0}</tt:HwAddress><tt:MTU>{0}</tt:MTU></tt:Info>"
                    "<tt:IPv4><tt:Config><tt:Manual><tt:Address>{0}</tt:Address></tt:Manual></tt:Config></tt:IPv4>"
                    "</tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>",
            text));
}

Reply services(const std::string& long_xaddr, std::size_t filler)
{
    std::string list = service("http://www.onvif.org/ver10/device/wsdl", "{{base}}/onvif/device_service")
        + service("http://www.onvif.org/ver10/media/wsdl", "{{base}}/onvif/media_service")
        + service("http://www.onvif.org/ver20/ptz/wsdl", "{{base}}/onvif/ptz_service");
    if (!long_xaddr.empty())
        list += service("http://www.onvif.org/ver10/events/wsdl", long_xaddr);
    // The shortest shape a service can take: 36 bytes, so 250,000 fit in a reply.
    list.reserve(list.size() + filler * 36);
    // These entries carry no prefix and no Namespace element, and the envelope declares no default
    // namespace, so they differ from the tds:Service entries before them.
    for (std::size_t i = 0; i < filler; ++i)
        list += "<Service><XAddr>x</XAddr></Service>";
    return envelope(device_ns, "<tds:GetServicesResponse>" + list + "</tds:GetServicesResponse>");
}

// Unlike the extra address of services(), an empty address here still yields a PTZ service, with
// an empty XAddr.
Reply services_with_ptz(const std::string& ptz_xaddr)
{
    return envelope(device_ns,
        "<tds:GetServicesResponse>" + service("http://www.onvif.org/ver10/device/wsdl", "{{base}}/onvif/device_service")
            + service("http://www.onvif.org/ver10/media/wsdl", "{{base}}/onvif/media_service")
            + service("http://www.onvif.org/ver20/ptz/wsdl", ptz_xaddr) + "</tds:GetServicesResponse>");
}

Reply profiles(std::size_t count, const std::string& name)
{
    std::string list;
    const std::string inner = name.empty() ? "" : "<tt:Name>" + name + "</tt:Name>";
    // 40 bytes cover the tags and a one-digit index. Longer indexes need more, and the string then
    // grows by itself.
    list.reserve(count * (40 + inner.size()));
    for (std::size_t i = 0; i < count; ++i)
        list += std::format("<trt:Profiles token=\"P{}\">{}</trt:Profiles>", i, inner);
    return envelope(media_ns, "<trt:GetProfilesResponse>" + list + "</trt:GetProfilesResponse>");
}

// The URI is inserted as it stands, so an ampersand in it must already be escaped for the reply to
// stay well-formed.
Reply stream_uri(const std::string& uri)
{
    return envelope(media_ns, "<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + uri
            + "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
}

// An empty name still writes an empty Name element here, where profiles() leaves the element out.
Reply presets(std::size_t count, const std::string& name)
{
    std::string list;
    list.reserve(count * (50 + name.size()));
    for (std::size_t i = 0; i < count; ++i)
        list += std::format("<tptz:Preset token=\"{}\"><tt:Name>{}</tt:Name></tptz:Preset>", i, name);
    return envelope(ptz_ns, "<tptz:GetPresetsResponse>" + list + "</tptz:GetPresetsResponse>");
}

void serve_long_text(FakeCamera& camera, const std::string& text, std::size_t address_bytes)
{
    // Fills an address up to the wanted size. Both starts are 17 bytes, so 100 address bytes take
    // 83 from the rest. The comparison keeps the unsigned subtraction from wrapping: at 17 or
    // fewer the start is returned whole. A rest that is too short gives a shorter address.
    const auto address = [address_bytes](std::string start, std::string_view rest) {
        return start + std::string(rest.substr(0, address_bytes > start.size() ? address_bytes - start.size() : 0));
    };
    camera.set_reply("GetDeviceInformation", device_information(text));
    camera.set_reply("GetScopes", scopes(text));
    camera.set_reply("GetNetworkInterfaces", network_interfaces(text));
    camera.set_reply("GetServices", services(address("http://127.0.0.1/", text)));
    camera.set_reply("GetProfiles", profiles(2, text));
    // Uses fresh letters instead of the text, so the stream address reaches its full size even
    // when the text is short.
    camera.set_reply("GetStreamUri", stream_uri(address("rtsp://127.0.0.1/", letters(address_bytes))));
    camera.set_reply("GetPresets", presets(3, text));
}

} // namespace tessivo::test::hostile
