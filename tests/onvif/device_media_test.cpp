// Device and Media operations against the fake camera: request bodies, reply shapes, fallbacks and errors.
#include "onvif/client/device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <format>

#include "captured_warnings.h"
#include "fake_camera.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {
namespace {

using test::CapturedWarnings;
using test::FakeCamera;
using test::fixture_reply;
using test::Reply;

// The operation name is appended to these namespaces to form the SOAP action, so DEVICE +
// "/GetServices" is both what a request must carry and proof of which service it was meant for.
const std::string DEVICE = "http://www.onvif.org/ver10/device/wsdl";
const std::string MEDIA = "http://www.onvif.org/ver10/media/wsdl";
const std::string SCHEMA = "http://www.onvif.org/ver10/schema";

// Wraps a body in an envelope that declares only the s prefix. The tds, trt, tt and ns0 prefixes
// used in the bodies below stay undeclared, so these replies also require the client to read
// elements without resolving their namespaces.
Reply soap_reply(std::string body, int status = 200)
{
    return Reply{.status = status,
                 .body = "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<s:Body>" + body + "</s:Body></s:Envelope>"};
}

// Takes ready-made Service elements joined into one string. Their order matters, because the
// address lookup walks them from the first.
Reply services_reply(std::string services)
{
    return soap_reply("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
}

// The second argument is the whole XAddr element and not just the address. A case can thus pass ""
// to leave the element out, which the client treats differently from an XAddr that is present but
// empty.
std::string service(std::string ns, std::string xaddr_element)
{
    return "<tds:Service><tds:Namespace>" + ns + "</tds:Namespace>" + xaddr_element + "</tds:Service>";
}

// The address is put in as it stands, with no escaping. A caller that wants an ampersand in it has
// to write the entity, as the reply for token A&B does further down.
Reply stream_reply(std::string uri)
{
    return soap_reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + uri +
                      "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
}

// Makes one call of each kind, then compares the camera's request log with the expected list,
// entry by entry. The order of the calls here must therefore match the order of that list.
TEST(DeviceMedia, RequestsAreTheFixedBodiesAndActions)
{
    FakeCamera camera;
    // The Fault pushes media_service_url on to GetCapabilities. With the default reply the lookup
    // would stop after GetServices and the log would hold four requests instead of five.
    camera.set_reply("GetServices", fixture_reply("fault_action_not_supported.xml", 400));
    ASSERT_TRUE(get_device_information(camera.device_url(), "admin", "secret"));
    EXPECT_EQ(media_service_url(camera.device_url(), "admin", "secret"), camera.media_url());
    ASSERT_TRUE(get_profiles(camera.media_url(), "admin", "secret"));
    // The token holds all five characters that XML has named entities for. The expected body below
    // escapes the ampersand, both angle brackets and the double quote, and leaves the apostrophe
    // alone.
    ASSERT_TRUE(get_stream_uri(camera.media_url(), "A&B<\"'>", "admin", "secret"));

    struct Expected {
        std::string path, action, body;
    };
    // Bodies are compared as whole strings, so a changed prefix, quote style or space fails the
    // test even where the XML would mean the same. The tt prefix is declared twice, on Stream and
    // on Transport, because neither element contains the other.
    const std::vector<Expected> expected{
        {"/onvif/device_service", DEVICE + "/GetDeviceInformation",
         "<tds:GetDeviceInformation xmlns:tds=\"" + DEVICE + "\"/>"},
        {"/onvif/device_service", DEVICE + "/GetServices",
         "<tds:GetServices xmlns:tds=\"" + DEVICE +
             "\"><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>"},
        {"/onvif/device_service", DEVICE + "/GetCapabilities",
         "<tds:GetCapabilities xmlns:tds=\"" + DEVICE + "\"><tds:Category>Media</tds:Category></tds:GetCapabilities>"},
        {"/onvif/media_service", MEDIA + "/GetProfiles", "<trt:GetProfiles xmlns:trt=\"" + MEDIA + "\"/>"},
        {"/onvif/media_service", MEDIA + "/GetStreamUri",
         "<trt:GetStreamUri xmlns:trt=\"" + MEDIA + "\"><trt:StreamSetup><tt:Stream xmlns:tt=\"" + SCHEMA +
             "\">RTP-Unicast</tt:Stream><tt:Transport xmlns:tt=\"" + SCHEMA +
             "\"><tt:Protocol>RTSP</tt:Protocol></tt:Transport></trt:StreamSetup>"
             "<trt:ProfileToken>A&amp;B&lt;&quot;'&gt;</trt:ProfileToken></trt:GetStreamUri>"},
    };
    const auto requests = camera.requests();
    // Has to stop the test on a mismatch: the loop indexes the log by the size of the expected
    // list and would read past the end of a shorter one.
    ASSERT_EQ(requests.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].action);
        EXPECT_TRUE(requests[i].authenticated);
        EXPECT_EQ(requests[i].path, expected[i].path);
        EXPECT_EQ(requests[i].action, expected[i].action);
        EXPECT_EQ(requests[i].soap_body(), expected[i].body);
    }
}

// Each case is a success, even the Fault with status 500: that one gives a DeviceInformation with
// empty fields, not an error. Only a refused login is shown as an error, in the next test.
TEST(DeviceMedia, DeviceInformationInEveryReplyShape)
{
    struct Case {
        const char* name;
        Reply reply;
        DeviceInformation expected;
    };
    // The fourth case has no response element around the fields and mixes two prefixes. Its first
    // Model is blank and trims to "", and the second Model, "later", is not used in its place. The
    // missing HardwareId also gives "". The manufacturer loses its outer spaces but keeps its
    // entity undecoded.
    const std::vector<Case> cases{
        {"SOAP-ENV pretty", fixture_reply("device_information.xml"),
         {"Orvalen", "OV-2231 Dome", "OV2231-20240118-CCWR0042", "V5.7.3 build 240118", "88"}},
        {"env one line", fixture_reply("device_information_env.xml"),
         {"Dahuo", "IPC-HDW1230S", "5J0A2B3PAZ12345", "2.800.0000000.16.R", "1.00"}},
        {"default namespace", fixture_reply("device_information_default_ns.xml"),
         {"Reolux", "RLC-510A", "00000000000000", "v3.0.0.2356_23062000", "IPC_523128M5MP"}},
        {"empty Model, no HardwareId, entity kept",
         soap_reply("<tds:Manufacturer> A &amp; B </tds:Manufacturer><tds:Model>  \n </tds:Model>"
                    "<tds:Model>later</tds:Model><ns0:SerialNumber>S1</ns0:SerialNumber>"),
         {"A &amp; B", "", "S1", "", ""}},
        {"Fault with status 500", fixture_reply("fault_action_not_supported.xml", 500), {}},
    };
    // One camera serves the whole table. Each set_reply replaces the reply of the case before, so
    // the order of the cases does not matter.
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_reply("GetDeviceInformation", c.reply);
        const auto info = get_device_information(camera.device_url(), "admin", "secret");
        // Stops before the result is dereferenced, which would be undefined behaviour if it held
        // an error.
        ASSERT_TRUE(info) << info.error().full();
        EXPECT_EQ(*info, c.expected);
    }
}

// A camera may refuse a login with a SOAP Fault under status 400 or with a plain 401. Both must
// end in the same message, so that a caller can recognise a bad password by comparing with
// UNAUTHORIZED_MESSAGE.
TEST(DeviceMedia, RefusedLoginsAreErrorsForEveryOperation)
{
    for (auto failure : {test::AuthFailure::fault_400, test::AuthFailure::status_401}) {
        // A new camera for each kind of refusal, so that nothing set for one carries over to the
        // other.
        FakeCamera camera;
        camera.set_auth_failure(failure);
        const auto info = get_device_information(camera.device_url(), "admin", "wrong");
        ASSERT_FALSE(info);
        EXPECT_EQ(info.error().message(), UNAUTHORIZED_MESSAGE);
        const auto profiles = get_profiles(camera.media_url(), "admin", "wrong");
        ASSERT_FALSE(profiles);
        EXPECT_EQ(profiles.error().message(), UNAUTHORIZED_MESSAGE);
        const auto uri = get_stream_uri(camera.media_url(), "Profile_1", "admin", "wrong");
        ASSERT_FALSE(uri);
        EXPECT_EQ(uri.error().message(), UNAUTHORIZED_MESSAGE);
        // The address lookup does not report a refusal, as the last check in this loop shows: it
        // falls back to a rewritten address. The error seen here therefore comes from a later step
        // of resolve_stream.
        const auto resolved = resolve_stream(camera.device_url(), "admin", "wrong");
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), UNAUTHORIZED_MESSAGE);
        // Both lookups refused: the device address rewritten.
        EXPECT_EQ(media_service_url(camera.device_url(), "admin", "wrong"), camera.media_url());
    }
}

TEST(DeviceMedia, MediaServiceAddressFromServicesCapabilitiesOrTheRewrite)
{
    struct Case {
        const char* name;
        std::optional<Reply> services;     // absent: the default reply
        std::optional<Reply> capabilities; // absent: the default reply
        std::string expected;              // "{base}" stands for the camera's base URL
        int requests;
    };
    const Reply fault = fixture_reply("fault_action_not_supported.xml", 400);
    const Reply refused{.status = 401, .body = "no"};
    const auto capabilities = [](const std::string& xaddr) {
        return soap_reply("<tds:GetCapabilitiesResponse><tds:Capabilities><tt:Media><tt:XAddr>" + xaddr +
                          "</tt:XAddr></tt:Media></tds:Capabilities></tds:GetCapabilitiesResponse>");
    };
    const std::string at_bound = "http://10.0.0.7/" + std::string(MAX_STREAM_URI_BYTES - 16, 'm');
    const std::string overlong = "http://10.0.0.8/" + std::string(MAX_STREAM_URI_BYTES - 15, '\x01');
    const std::vector<Case> cases{
        {"services", std::nullopt, std::nullopt, "{base}/onvif/media_service", 1},
        {"media 2.0 listed first", fixture_reply("services_media2_first.xml"), std::nullopt,
         "{base}/onvif/media2_service", 1},
        {"white space around the XAddr",
         services_reply(service(MEDIA, "<tds:XAddr>\n  http://10.0.0.2/media  \n</tds:XAddr>")), std::nullopt,
         "http://10.0.0.2/media", 1},
        {"empty XAddr is the result", services_reply(service(MEDIA, "<tds:XAddr></tds:XAddr>")), std::nullopt, "",
         1},
        {"first media service without XAddr: capabilities",
         services_reply(service(MEDIA, "") + service(MEDIA, "<tds:XAddr>http://10.0.0.3/m</tds:XAddr>")),
         std::nullopt, "{base}/onvif/media_service", 2},
        {"Service without Namespace passed over",
         services_reply("<tds:Service><tds:XAddr>http://10.0.0.4/x</tds:XAddr></tds:Service>" +
                        service(MEDIA, "<tds:XAddr>http://10.0.0.5/m</tds:XAddr>")),
         std::nullopt, "http://10.0.0.5/m", 1},
        {"Fault: capabilities", fault, std::nullopt, "{base}/onvif/media_service", 2},
        {"both fail: rewrite", refused, refused, "{base}/onvif/media_service", 2},
        {"capabilities without Media: rewrite", fault, fault, "{base}/onvif/media_service", 2},
        {"XAddr at the bound", services_reply(service(MEDIA, "<tds:XAddr>" + at_bound + "</tds:XAddr>")),
         std::nullopt, at_bound, 1},
        {"overlong XAddr counts as none: capabilities",
         services_reply(service(MEDIA, "<tds:XAddr>" + overlong + "</tds:XAddr>") +
                        service(MEDIA, "<tds:XAddr>http://10.0.0.3/m</tds:XAddr>")),
         capabilities("http://10.0.0.6/m"), "http://10.0.0.6/m", 2},
        {"overlong capabilities XAddr: rewrite", fault, capabilities(overlong), "{base}/onvif/media_service", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        if (c.services)
            camera.set_reply("GetServices", *c.services);
        if (c.capabilities)
            camera.set_reply("GetCapabilities", *c.capabilities);
        std::string expected = c.expected;
        if (expected.starts_with("{base}"))
            expected.replace(0, 6, camera.base_url());
        EXPECT_EQ(media_service_url(camera.device_url(), "admin", "secret"), expected);
        EXPECT_EQ(camera.requests().size(), static_cast<std::size_t>(c.requests));
    }
}

// No camera runs here. With nothing listening on the port both lookups fail, which leaves the text
// rewrite as the only source of the result.
TEST(DeviceMedia, TheRewriteReplacesEveryDeviceServiceOrNothing)
{
    const int port = test::closed_port();
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    EXPECT_EQ(media_service_url(base + "/onvif/device_service", "admin", "secret"), base + "/onvif/media_service");
    // Both occurrences are replaced, including the one that is only a directory in the path.
    EXPECT_EQ(media_service_url(base + "/device_service/device_service", "", ""),
              base + "/media_service/media_service");
    // Without "device_service" in the address there is nothing to replace, so the device address
    // itself comes back, with no error.
    EXPECT_EQ(media_service_url(base + "/onvif/other", "", ""), base + "/onvif/other");
}

// A Fault gives an empty list and not an error, so callers must handle a successful result with no
// profiles in it.
TEST(DeviceMedia, ProfilesInDocumentOrderWithDecodedTokens)
{
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::pair<std::string, std::string>> expected; // token, name
    };
    // In the blank-token case the first token trims to nothing and its profile is dropped. The
    // second, " p2 ", trims to "p2" though another attribute stands before it, and its blank name
    // is replaced by the token, giving p2 twice. A token in single quotes is not found, so that
    // profile is dropped as well.
    const std::vector<Case> cases{
        {"SOAP-ENV pretty", fixture_reply("profiles.xml"), {{"Profile_1", "mainStream"}, {"Profile_2", "subStream"}}},
        // The token is decoded (it goes back to the camera); the name stays as written.
        {"ns0 one line", fixture_reply("profiles_ns0.xml"), {{"A&B", "Main &amp; Sub"}, {"second", "second"}}},
        {"blank token skipped, empty name is the token",
         soap_reply("<trt:Profiles token=\"  \"><tt:Name>x</tt:Name></trt:Profiles>"
                    "<trt:Profiles fixed=\"true\" token=\" p2 \"><tt:Name> </tt:Name></trt:Profiles>"),
         {{"p2", "p2"}}},
        {"single-quoted token not recognised", soap_reply("<trt:Profiles token='p'><tt:Name>x</tt:Name></trt:Profiles>"),
         {}},
        {"Fault", fixture_reply("fault_invalid_arg.xml", 500), {}},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_reply("GetProfiles", c.reply);
        const auto profiles = get_profiles(camera.media_url(), "admin", "secret");
        ASSERT_TRUE(profiles) << profiles.error().full();
        // Only token and name are compared, as a sequence, so a change in the order of the
        // profiles fails too.
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& profile : *profiles)
            got.emplace_back(profile.token, profile.name);
        EXPECT_EQ(got, c.expected);
    }
}

// The result has two layers. An error means the exchange failed or the login was refused; a
// success holding no value means the camera answered without an rtsp address. A Fault belongs to
// the second kind.
TEST(DeviceMedia, StreamAddressIsTheFirstRtspUriDecoded)
{
    struct Case {
        const char* name;
        Reply reply;
        std::optional<std::string> expected;
    };
    // The scheme has to be lower case: "RTSP" finds nothing. An http address is skipped and the
    // search goes on to the next Uri element. Decoding covers numeric references as well as named
    // ones, so &#38; becomes a plain ampersand.
    const std::vector<Case> cases{
        {"white space and &amp;", fixture_reply("stream_uri.xml"),
         "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0"},
        {"http only", stream_reply("http://10.0.0.2/stream"), std::nullopt},
        {"upper-case scheme", stream_reply("RTSP://10.0.0.2/stream"), std::nullopt},
        {"http then rtsp", soap_reply("<tt:Uri>http://a/</tt:Uri><tt:Uri>rtsp://b/s?x=1&#38;y=2</tt:Uri>"),
         "rtsp://b/s?x=1&y=2"},
        {"Fault", fixture_reply("fault_invalid_arg.xml", 500), std::nullopt},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_reply("GetStreamUri", c.reply);
        const auto uri = get_stream_uri(camera.media_url(), "Profile_1", "admin", "secret");
        ASSERT_TRUE(uri) << uri.error().full();
        // Dereferencing the result once gives the inner optional, which is compared with the
        // expected one. No value on both sides counts as equal.
        EXPECT_EQ(*uri, c.expected);
    }
}

// Follows one token through the whole chain: read from the profile list, sent in the stream
// request, and answered with an address.
TEST(DeviceMedia, ResolveStreamAsksTheFirstProfileOnly)
{
    FakeCamera camera;
    camera.set_reply("GetProfiles", fixture_reply("profiles_ns0.xml"));
    // Replies are chosen by the decoded token. The two profiles get different addresses, so asking
    // for the wrong one would show in the result.
    camera.set_reply_for_token("GetStreamUri", "A&B", stream_reply("rtsp://cam/realmonitor?channel=1&amp;subtype=1"));
    camera.set_reply_for_token("GetStreamUri", "second", stream_reply("rtsp://cam/second"));
    const auto resolved = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(resolved) << resolved.error().full();
    EXPECT_EQ(resolved->rtsp_uri, "rtsp://cam/realmonitor?channel=1&subtype=1");
    // The name keeps its entity, while the address above has been decoded.
    EXPECT_EQ(resolved->profile_name, "Main &amp; Sub");
    const auto asked = camera.requests_for("GetStreamUri");
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].profile_token, "A&B");
    // The token is decoded when the profiles are read, so it must be escaped again exactly once in
    // the body. Sending the decoded form, or escaping twice, would not match this text.
    EXPECT_NE(asked[0].body.find("<trt:ProfileToken>A&amp;B</trt:ProfileToken>"), std::string::npos);

    // The first profile without an rtsp address fails, whatever the second would give.
    camera.set_reply_for_token("GetStreamUri", "A&B", stream_reply("http://cam/snap"));
    const auto none = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "camera returned no RTSP URI");

    // get_profiles turns this Fault into an empty list, so the message expected below is about
    // missing profiles and not about the Fault.
    camera.set_reply("GetProfiles", fixture_reply("fault_action_not_supported.xml", 400));
    const auto empty = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), "no media profiles returned by the camera");
}

TEST(DeviceMedia, AnOverlongStreamAddressIsNone)
{
    const auto address = [](std::size_t length) { return "rtsp://cam/" + std::string(length - 11, 'a'); };
    for (const std::size_t length : {MAX_STREAM_URI_BYTES, MAX_STREAM_URI_BYTES + 1, std::size_t{5} << 20}) {
        SCOPED_TRACE(length);
        FakeCamera camera;
        camera.set_reply("GetStreamUri", stream_reply(address(length)));
        const auto uri = get_stream_uri(camera.media_url(), "Profile_1", "admin", "secret");
        const auto resolved = resolve_stream(camera.device_url(), "admin", "secret");
        ASSERT_TRUE(uri) << uri.error().full();
        if (length <= MAX_STREAM_URI_BYTES) {
            EXPECT_EQ(*uri, address(length));
            ASSERT_TRUE(resolved) << resolved.error().full();
            EXPECT_EQ(resolved->rtsp_uri, address(length));
        } else {
            EXPECT_FALSE(*uri);
            ASSERT_FALSE(resolved);
            EXPECT_EQ(resolved.error().message(), "camera returned no RTSP URI");
        }
    }
}

TEST(DeviceMedia, ProfilesOfAHugeListAreTheFirstOnes)
{
    std::string profiles;
    for (std::size_t i = 0; i < 200'000; ++i)
        profiles += std::format("<trt:Profiles token=\"P{}\"></trt:Profiles>", i);
    FakeCamera camera;
    camera.set_reply("GetProfiles", soap_reply("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>"));

    const CapturedWarnings listing;
    const auto listed = get_profiles(camera.media_url(), "admin", "secret");
    ASSERT_TRUE(listed) << listed.error().full();
    ASSERT_EQ(listed->size(), MAX_STREAM_PROFILES);
    EXPECT_EQ(listed->back().token, "P63");
    EXPECT_EQ(listing.lines(), std::vector<std::string>{camera.media_url() +
                                                        " lists 200000 media profiles; only the first 64 are kept"});

    // The resolution reads the first profile alone: no list, nothing to say.
    const CapturedWarnings resolving;
    const auto resolved = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_TRUE(resolved) << resolved.error().full();
    EXPECT_EQ(resolved->profile_name, "P0");
    EXPECT_EQ(camera.requests_for("GetStreamUri").back().profile_token, "P0");
    EXPECT_TRUE(resolving.lines().empty());
}

TEST(DeviceMedia, ResolveStreamEndsByItsDeadline)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        std::chrono::milliseconds left;
        const char* stalls; // an operation the camera never answers
        std::vector<std::string> arrivals;
    };
    const Case cases[] = {
        {"the deadline has passed", 0ms, nullptr, {}},
        {"the camera stops answering", 2000ms, "GetServices", {"GetServices"}},
        {"the stream request never ends", 2000ms, "GetStreamUri", {"GetServices", "GetProfiles", "GetStreamUri"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        if (c.stalls)
            camera.set_delay_for(c.stalls, std::chrono::minutes(10));
        const auto start = std::chrono::steady_clock::now();
        const auto resolved = resolve_stream(camera.device_url(), "admin", "secret", start + c.left);
        ASSERT_FALSE(resolved);
        EXPECT_EQ(resolved.error().message(), "SOAP POST to " + camera.media_url() + " failed");
        EXPECT_EQ(camera.arrivals(), c.arrivals);
        // Well before the 10 s that one request may take on its own.
        EXPECT_LT(std::chrono::steady_clock::now() - start, c.left + 5s);
    }
}

// The address in the services reply comes from the camera and is taken over unchanged. It is the
// HTTP exchange that refuses a scheme other than http or https, and the message names the address
// it was given.
TEST(DeviceMedia, AMediaAddressThatIsNotHttpIsNeverRequested)
{
    FakeCamera camera;
    camera.set_reply("GetServices", services_reply(service(MEDIA, "<tds:XAddr>file:///etc/passwd</tds:XAddr>")));
    const auto resolved = resolve_stream(camera.device_url(), "admin", "secret");
    ASSERT_FALSE(resolved);
    EXPECT_EQ(resolved.error().message(), "SOAP POST to file:///etc/passwd failed");
    // The single request is GetServices. The call to the media address failed without reaching the
    // camera, and no other address was tried in its place.
    EXPECT_EQ(camera.requests().size(), 1u);
}

} // namespace
} // namespace tessivo::onvif
