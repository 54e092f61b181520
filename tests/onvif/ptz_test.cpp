// PTZ operations against the fake camera: the bodies on the wire, the reading of presets and the errors.
#include "onvif/ptz/ptz.h"

#include <gtest/gtest.h>

#include <format>
#include <functional>

#include "captured_warnings.h"
#include "fake_camera.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {
namespace {

using test::CapturedWarnings;
using test::FakeCamera;
using test::fixture_reply;
using test::Reply;

// This address serves twice: as the namespace declared in each request body and, with a slash and
// the operation name added, as the expected SOAP action.
const std::string PTZ = "http://www.onvif.org/ver20/ptz/wsdl";
const std::string SCHEMA = "http://www.onvif.org/ver10/schema";

// The body goes in unescaped, so callers pass finished markup with entities already written. The
// status is left at the default of Reply.
Reply soap_reply(std::string body)
{
    return Reply{.body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<s:Body>" + body + "</s:Body></s:Envelope>"};
}

// The profile token is fixed in its escaped form, so this prefix fits only calls made with the
// profile P&1.
std::string opening(const std::string& operation)
{
    return "<tptz:" + operation + " xmlns:tptz=\"" + PTZ + "\"><tptz:ProfileToken>P&amp;1</tptz:ProfileToken>";
}

TEST(Ptz, EveryOperationSendsItsBodyByteForByte)
{
    FakeCamera camera;
    const std::string url = camera.ptz_url();
    // The name carries all five characters that XML can escape. The expected body escapes four of
    // them and leaves the apostrophe as it is. These calls must stay in the order of the table
    // below, since requests are compared by position.
    ASSERT_TRUE(set_preset(url, "P&1", "a<b>c&d\"e'f", "admin", "secret"));
    ASSERT_TRUE(get_presets(url, "P&1", "admin", "secret"));
    ASSERT_TRUE(goto_preset(url, "P&1", "2&b", "admin", "secret"));
    ASSERT_TRUE(continuous_move(url, "P&1", "admin", "secret", PtzVelocity{0.0f, 0.5f, 0.0f}));
    // The negative zero in y checks that the sign is dropped in the body that is sent, not just in
    // velocity_text.
    ASSERT_TRUE(continuous_move(url, "P&1", "admin", "secret", PtzVelocity{-0.5f, -0.0f, 0.5f}));
    ASSERT_TRUE(ptz_stop(url, "P&1", "admin", "secret"));

    // The first member of a pair is both the failure label and the last part of the expected
    // action. ContinuousMove therefore appears twice, once for each move.
    const std::vector<std::pair<std::string, std::string>> expected{
        {"SetPreset",
         opening("SetPreset") + "<tptz:PresetName>a&lt;b&gt;c&amp;d&quot;e'f</tptz:PresetName></tptz:SetPreset>"},
        {"GetPresets", opening("GetPresets") + "</tptz:GetPresets>"},
        {"GotoPreset", opening("GotoPreset") + "<tptz:PresetToken>2&amp;b</tptz:PresetToken></tptz:GotoPreset>"},
        {"ContinuousMove", opening("ContinuousMove") + "<tptz:Velocity><tt:PanTilt xmlns:tt=\"" + SCHEMA +
                               "\" x=\"0.00\" y=\"0.50\"/><tt:Zoom xmlns:tt=\"" + SCHEMA +
                               "\" x=\"0.00\"/></tptz:Velocity></tptz:ContinuousMove>"},
        {"ContinuousMove", opening("ContinuousMove") + "<tptz:Velocity><tt:PanTilt xmlns:tt=\"" + SCHEMA +
                               "\" x=\"-0.50\" y=\"0.00\"/><tt:Zoom xmlns:tt=\"" + SCHEMA +
                               "\" x=\"0.50\"/></tptz:Velocity></tptz:ContinuousMove>"},
        {"Stop", opening("Stop") + "<tptz:PanTilt>true</tptz:PanTilt><tptz:Zoom>true</tptz:Zoom></tptz:Stop>"},
    };
    const auto requests = camera.requests();
    // Six calls must leave exactly six requests, so an operation that first asked the camera
    // something else would fail here. The check also keeps the indexing below in range.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_TRUE(requests[i].authenticated);
        EXPECT_EQ(requests[i].path, "/onvif/ptz_service");
        EXPECT_EQ(requests[i].action, PTZ + "/" + expected[i].first);
        EXPECT_EQ(requests[i].soap_body(), expected[i].second);
    }
}

TEST(Ptz, VelocitiesHaveTwoDecimalsAndNoNegativeZero)
{
    // Rounding comes before the sign is judged: -0.001 rounds to minus zero and must lose its
    // minus. 0.125 is exact in binary and lies halfway between two results, and the tie goes to
    // the even digit, giving 0.12.
    const std::vector<std::pair<float, std::string>> cases{
        {0.5f, "0.50"}, {-0.5f, "-0.50"}, {0.0f, "0.00"}, {-0.0f, "0.00"},
        {1.0f, "1.00"}, {-1.0f, "-1.00"}, {-0.001f, "0.00"}, {0.125f, "0.12"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(velocity_text(value), text) << value;
}

TEST(Ptz, PresetsInDocumentOrderWithDecodedTokensAndNamesAsWritten)
{
    struct Case {
        const char* name;
        Reply reply;
        std::vector<Preset> expected;
    };
    // Token and name are treated differently: the token is decoded to 2&b, while the name keeps
    // its &amp;. A preset without a usable double-quoted token is dropped, so only token 4
    // survives of four. An empty name falls back to the token, which gives 5 and 5, and a repeated
    // token is kept as a second entry. A Fault gives an empty list, not an error.
    const std::vector<Case> cases{
        {"pretty s: envelope", fixture_reply("presets.xml"),
         {{"1", "Ingresso"}, {"2&b", "Cortile &amp; Garage"}, {"3", "3"}}},
        {"blank, single-quoted and missing tokens",
         soap_reply("<tptz:Preset token=\"  \"><tt:Name>x</tt:Name></tptz:Preset>"
                    "<tptz:Preset token='q'><tt:Name>y</tt:Name></tptz:Preset>"
                    "<tptz:Preset><tt:Name>z</tt:Name></tptz:Preset>"
                    "<ns1:Preset token=\"4\"><ns2:Name>  Porta  </ns2:Name></ns1:Preset>"),
         {{"4", "Porta"}}},
        {"empty name, same token twice",
         soap_reply("<Preset token=\"5\"><Name></Name></Preset><Preset token=\"5\"><Name>again</Name></Preset>"),
         {{"5", "5"}, {"5", "again"}}},
        {"Fault", fixture_reply("fault_action_not_supported.xml", 500), {}},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One camera serves all rows, so the reply has to be replaced before each call.
        camera.set_reply("GetPresets", c.reply);
        const auto presets = get_presets(camera.ptz_url(), "Profile_1", "admin", "secret");
        // The result must be checked before it is dereferenced. On failure the full error text is
        // printed.
        ASSERT_TRUE(presets) << presets.error().full();
        EXPECT_EQ(*presets, c.expected);
    }
}

TEST(Ptz, AHugePresetListKeepsItsFirstPresetsWithOneWarning)
{
    // As many tiny presets as fit well within a 10 MiB reply, one with a blank token among them.
    std::string presets = "<tptz:Preset token=\" \"></tptz:Preset>";
    for (std::size_t i = 0; i < 250'000; ++i)
        presets += std::format("<tptz:Preset token=\"{}\"></tptz:Preset>", i);
    FakeCamera camera;
    camera.set_reply("GetPresets", soap_reply("<tptz:GetPresetsResponse>" + presets + "</tptz:GetPresetsResponse>"));
    const CapturedWarnings log;
    const auto got = get_presets(camera.ptz_url(), "Profile_1", "admin", "secret");
    ASSERT_TRUE(got) << got.error().full();
    ASSERT_EQ(got->size(), MAX_PRESETS);
    EXPECT_EQ(got->front(), (Preset{"0", "0"}));
    EXPECT_EQ(got->back(), (Preset{"1023", "1023"}));
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{camera.ptz_url() + " lists 250000 presets; only the first 1024 are kept"});
}

TEST(Ptz, SetPresetGivesTheNewTokenIfTheReplyNamesOne)
{
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> expected;
    };
    // The answer has three levels: an error, success without a token, and success with one. An
    // empty PresetToken gives an empty string, unlike tag_value, which calls an empty element
    // absent. A missing element and a Fault both give success with nullopt.
    const std::vector<Case> cases{
        {"token with white space", fixture_reply("set_preset.xml"), "7"},
        {"empty element", soap_reply("<tptz:SetPresetResponse><tptz:PresetToken></tptz:PresetToken>"
                                     "</tptz:SetPresetResponse>"),
         ""},
        {"escaped token", soap_reply("<PresetToken>a&amp;b</PresetToken>"), "a&b"},
        {"no element", soap_reply("<tptz:SetPresetResponse/>"), std::nullopt},
        {"Fault", fixture_reply("fault_invalid_arg.xml", 500), std::nullopt},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_reply("SetPreset", c.reply);
        const auto token = set_preset(camera.ptz_url(), "Profile_1", "Porta", "admin", "secret");
        ASSERT_TRUE(token) << token.error().full();
        // Dereferencing the result yields the inner optional, so this also tells an empty token
        // from none.
        EXPECT_EQ(*token, c.expected);
    }
}

TEST(Ptz, FaultsAreSuccessAndRefusedLoginsAreErrors)
{
    // The lambdas bring five signatures to one form, address and password in and a Result without
    // a value out, so that one loop can test all of them.
    const std::vector<std::pair<std::string, std::function<Result<void>(const std::string&, const std::string&)>>>
        operations{
            {"GotoPreset", [](const std::string& url, const std::string& password) {
                 return goto_preset(url, "Profile_1", "1", "admin", password);
             }},
            {"ContinuousMove", [](const std::string& url, const std::string& password) {
                 return continuous_move(url, "Profile_1", "admin", password, {0.5f, 0, 0});
             }},
            {"Stop", [](const std::string& url, const std::string& password) {
                 return ptz_stop(url, "Profile_1", "admin", password);
             }},
            {"GetPresets", [](const std::string& url, const std::string& password) -> Result<void> {
                 // The list is dropped and only success or the error is passed on, because the
                 // loop below looks at nothing else.
                 auto presets = get_presets(url, "Profile_1", "admin", password);
                 if (!presets)
                     return std::unexpected(presets.error());
                 return {};
             }},
            {"SetPreset", [](const std::string& url, const std::string& password) -> Result<void> {
                 // A Fault here is success with no token inside. Only the outer result is tested,
                 // so that case is not taken for an error.
                 auto token = set_preset(url, "Profile_1", "x", "admin", password);
                 if (!token)
                     return std::unexpected(token.error());
                 return {};
             }},
        };
    for (const auto& [operation, call] : operations) {
        SCOPED_TRACE(operation);
        // Each operation gets a new camera, because the authentication failure set at the end of
        // one round would still be in force in the next.
        FakeCamera camera;
        camera.set_reply(operation, fixture_reply("fault_action_not_supported.xml", 500));
        // The Fault arrives with HTTP 500 and the right password, and still counts as success.
        EXPECT_TRUE(call(camera.ptz_url(), "secret"));
        // The camera can refuse a login in two ways, and both must end in the same message, so
        // callers need not tell them apart.
        for (auto failure : {test::AuthFailure::status_401, test::AuthFailure::fault_400}) {
            camera.set_auth_failure(failure);
            const auto refused = call(camera.ptz_url(), "wrong");
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().message(), UNAUTHORIZED_MESSAGE);
        }
    }
    // Nothing is expected to listen on this port, so the call fails in the connection and not in a
    // reply. The address is kept in a variable because the error message has to repeat it in full.
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/onvif/ptz_service";
    const auto unreachable = ptz_stop(closed, "Profile_1", "admin", "secret");
    ASSERT_FALSE(unreachable);
    EXPECT_EQ(unreachable.error().message(), "SOAP POST to " + closed + " failed");
}

} // namespace
} // namespace tessivo::onvif
