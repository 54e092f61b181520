// The five PTZ operations on soap_call, their request bodies and the reading of their replies.
#include "onvif/ptz/ptz.h"

#include <format>

#include "onvif/client/namespaces.h"
#include "onvif/client/patterns.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {

namespace {

// The namespace, a slash and the operation's name: "Stop" gives PTZ_NS followed by "/Stop".
std::string action(std::string_view operation)
{
    return std::string(PTZ_NS) + "/" + std::string(operation);
}

// "<tptz:{op} xmlns:tptz=…><tptz:ProfileToken>{profile}</tptz:ProfileToken>{rest}</tptz:{op}>"
std::string body(std::string_view operation, std::string_view escaped_profile, std::string_view rest = {})
{
    // Nothing is escaped here, so the profile and rest must arrive ready for XML. The operation
    // names both the opening and the closing tag, and rest follows the profile token, which is
    // where each operation puts its own elements.
    return std::format("<tptz:{0} xmlns:tptz=\"{1}\"><tptz:ProfileToken>{2}</tptz:ProfileToken>{3}</tptz:{0}>",
                       operation, PTZ_NS, escaped_profile, rest);
}

// Shared by goto_preset, continuous_move and ptz_stop. The operation only forms the action, so it
// must be the one the request body was built for. Success means that a reply came, not that the
// camera moved.
Result<void> send_unread(const std::string& ptz_url, std::string_view operation, const std::string& request,
                         const std::string& username, const std::string& password)
{
    // Any reply is success: cameras answer a Fault for moves they cannot make.
    auto reply = soap_call(ptz_url, action(operation), request, username, password);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    return {};
}

} // namespace

std::string velocity_text(float value)
{
    // Rounding comes first and the sign is judged on the text: -0.004 becomes "-0.00" and then
    // "0.00", while -0.006 stays "-0.01". std::format ignores the locale here, so the separator is
    // a point. The value is not clamped; its range is the caller's to keep.
    std::string text = std::format("{:.2f}", value);
    // -0.0, or a speed too small to show, is no direction at all.
    if (text == "-0.00")
        text = "0.00";
    return text;
}

std::string set_preset_body(std::string_view escaped_profile, std::string_view escaped_name)
{
    // The name is placed between tags as it stands, so a raw "&" or "<" in it would break the
    // request.
    return body("SetPreset", escaped_profile,
                std::format("<tptz:PresetName>{}</tptz:PresetName>", escaped_name));
}

std::string get_presets_body(std::string_view escaped_profile)
{
    return body("GetPresets", escaped_profile);
}

std::string goto_preset_body(std::string_view escaped_profile, std::string_view escaped_preset)
{
    // read_presets hands tokens out decoded, so a token must be escaped again before it comes
    // here.
    return body("GotoPreset", escaped_profile,
                std::format("<tptz:PresetToken>{}</tptz:PresetToken>", escaped_preset));
}

std::string continuous_move_body(std::string_view escaped_profile, const PtzVelocity& velocity)
{
    // Both elements are written even at zero speed: pan 0.5 alone gives x="0.50" y="0.00" and a
    // zoom of "0.00". Each declares the tt prefix itself, because body() declares only tptz.
    return body("ContinuousMove", escaped_profile,
                std::format("<tptz:Velocity><tt:PanTilt xmlns:tt=\"{0}\" x=\"{1}\" y=\"{2}\"/>"
                            "<tt:Zoom xmlns:tt=\"{0}\" x=\"{3}\"/></tptz:Velocity>",
                            SCHEMA_NS, velocity_text(velocity.pan), velocity_text(velocity.tilt),
                            velocity_text(velocity.zoom)));
}

std::string ptz_stop_body(std::string_view escaped_profile)
{
    return body("Stop", escaped_profile, "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom>");
}

BoundedList<Preset> read_presets(std::string_view reply)
{
    // Group 1 is the token and group 2 the text searched for a name. Without a name the token
    // stands in still escaped: "A&amp;B" gives that same text as the name but "A&B" as the token.
    return read_bounded<Preset>(reply, preset_re(), MAX_PRESETS, has_token, [](const Match& match) {
        const std::string_view token = trim(match.group(1).value_or(""));
        Preset preset;
        preset.name = first_capture(match.group(2).value_or(""), preset_name_re()).value_or(std::string(token));
        // The token goes back to the camera in GotoPreset: the text it meant.
        preset.token = decode_xml_entities(token);
        return preset;
    });
}

Result<std::optional<std::string>> set_preset(const std::string& ptz_url, const std::string& profile_token,
                                              const std::string& preset_name, const std::string& username,
                                              const std::string& password)
{
    // Token and name are taken as plain text and escaped only here; escaping them in the caller
    // too would send the camera doubled escapes.
    auto reply = soap_call(ptz_url, action("SetPreset"),
                           set_preset_body(xml_escape(profile_token), xml_escape(preset_name)), username, password);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // There are three outcomes: an error when the call fails, an absent value when the reply has
    // no token element, and otherwise the token, trimmed before it is decoded.
    const auto match = first_match(*reply, preset_token_re());
    if (!match)
        return std::optional<std::string>();
    // An empty PresetToken element is an empty token, not the absence of one.
    return std::optional<std::string>(decode_xml_entities(trim(match->group(1).value_or(""))));
}

Result<std::vector<Preset>> get_presets(const std::string& ptz_url, const std::string& profile_token,
                                        const std::string& username, const std::string& password)
{
    auto reply = soap_call(ptz_url, action("GetPresets"), get_presets_body(xml_escape(profile_token)), username,
                           password);
    if (!reply)
        return std::unexpected(std::move(reply.error()));
    // The limit is applied while reading, in read_presets; the address and "presets" are handed on
    // for the log line about entries left out.
    return kept_entries(read_presets(*reply), ptz_url, "presets");
}

Result<void> goto_preset(const std::string& ptz_url, const std::string& profile_token,
                         const std::string& preset_token, const std::string& username, const std::string& password)
{
    // The preset token is expected as get_presets or set_preset returned it, decoded, and is
    // escaped again for the request.
    return send_unread(ptz_url, "GotoPreset", goto_preset_body(xml_escape(profile_token), xml_escape(preset_token)),
                       username, password);
}

Result<void> continuous_move(const std::string& ptz_url, const std::string& profile_token,
                             const std::string& username, const std::string& password, const PtzVelocity& velocity)
{
    return send_unread(ptz_url, "ContinuousMove", continuous_move_body(xml_escape(profile_token), velocity),
                       username, password);
}

Result<void> ptz_stop(const std::string& ptz_url, const std::string& profile_token, const std::string& username,
                      const std::string& password)
{
    return send_unread(ptz_url, "Stop", ptz_stop_body(xml_escape(profile_token)), username, password);
}

} // namespace tessivo::onvif
