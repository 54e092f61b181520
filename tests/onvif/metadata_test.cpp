// Metadata collection against the fake camera: the sequence of requests, what each failure leaves, and the reading rules.
#include "onvif/client/metadata.h"

#include <gtest/gtest.h>

#include <chrono>
#include <format>
#include <functional>

#include "captured_warnings.h"
#include "fake_camera.h"
#include "onvif/soap/http.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {
namespace {

using test::CapturedWarnings;
using test::FakeCamera;
using test::fixture_reply;
using test::Reply;

using Operations = std::vector<std::string>;

// The four device requests in the order they are expected on the wire. The sequences below are
// compared as whole lists, so an added, dropped or reordered request fails. The GetServices at the
// end of this list is separate from the one that opens the media part of each longer sequence.
const Operations DEVICE_STEPS{"GetDeviceInformation", "GetScopes", "GetNetworkInterfaces", "GetServices"};

// Takes its first list by value, so appending to it leaves the shared DEVICE_STEPS as it was.
Operations concat(Operations a, const Operations& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The body is pasted in as it stands, with no escaping. Callers have to write XML text themselves,
// for instance "&amp;" for an ampersand inside a stream address.
Reply soap_reply(std::string body)
{
    return Reply{.body = "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\">"
                         "<env:Body>" + body + "</env:Body></env:Envelope>"};
}

// Takes ready-made service elements. The envelope declares the env prefix alone, so the tds, trt
// and tt prefixes used by these helpers have to be accepted without a declaration.
Reply services_reply(std::string services)
{
    return soap_reply("<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>");
}

Reply stream_reply(std::string uri)
{
    return soap_reply("<trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>" + uri +
                      "</tt:Uri></trt:MediaUri></trt:GetStreamUriResponse>");
}

// A refusal with a plain-text body, so there is no SOAP content to read from it. The parts it hits
// come out absent, in contrast to a SOAP fault, which leaves an empty but present network in
// FaultRepliesYieldTheNotFoundValues.
const Reply REFUSED{.status = 401, .body = "Unauthorized", .content_type = "text/plain"};

// A GetProfiles reply listing profiles P0, P1, … named "Stream 0", "Stream 1", ….
Reply numbered_profiles(std::size_t count)
{
    std::string profiles;
    for (std::size_t i = 0; i < count; ++i)
        profiles += std::format("<trt:Profiles token=\"P{}\"><tt:Name>Stream {}</tt:Name>"
                                "<tt:Encoding>H264</tt:Encoding></trt:Profiles>",
                                i, i);
    return soap_reply("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>");
}

TEST(Metadata, EverythingFromADefaultCameraInSixPlusNRequests)
{
    FakeCamera camera;
    // No deadline is given here; the deadline test near the end passes one as a fourth argument.
    const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");

    // Four device steps, the second GetServices, GetProfiles and one GetStreamUri for each of the
    // two profiles: 4 + 2 + 2 = 8 requests.
    EXPECT_EQ(camera.operations(),
              concat(DEVICE_STEPS, {"GetServices", "GetProfiles", "GetStreamUri", "GetStreamUri"}));
    // Indexes into this list follow the sequence just compared: 0 to 3 are DEVICE_STEPS, 4 is the
    // second GetServices, 5 is GetProfiles, and 6 and 7 are the stream requests.
    const auto requests = camera.requests();
    for (const auto& request : requests) {
        SCOPED_TRACE(request.operation);
        EXPECT_TRUE(request.authenticated);
        // Both GetServices requests have to go to the device service. The media operations have to
        // go to the media service instead, so this also checks that the media address was found
        // and used.
        const bool media = request.operation == "GetProfiles" || request.operation == "GetStreamUri";
        EXPECT_EQ(request.path, media ? "/onvif/media_service" : "/onvif/device_service");
    }
    // The namespace serves twice: as the xmlns of the request body and, followed by a slash and
    // the operation name, as the action.
    const std::string device_ns = "http://www.onvif.org/ver10/device/wsdl";
    EXPECT_EQ(requests[1].action, device_ns + "/GetScopes");
    EXPECT_EQ(requests[1].soap_body(), "<tds:GetScopes xmlns:tds=\"" + device_ns + "\"/>");
    EXPECT_EQ(requests[2].action, device_ns + "/GetNetworkInterfaces");
    EXPECT_EQ(requests[2].soap_body(), "<tds:GetNetworkInterfaces xmlns:tds=\"" + device_ns + "\"/>");
    EXPECT_EQ(requests[3].soap_body(), "<tds:GetServices xmlns:tds=\"" + device_ns +
                                           "\"><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>");
    EXPECT_EQ(requests[5].soap_body(), "<trt:GetProfiles xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\"/>");
    // The stream requests have to follow the order of the profiles in the reply.
    EXPECT_EQ(requests[6].profile_token, "Profile_1");
    EXPECT_EQ(requests[7].profile_token, "Profile_2");

    EXPECT_EQ(meta.device.manufacturer, "Orvalen");
    EXPECT_EQ(meta.device.hardware_id, "88");
    EXPECT_EQ(meta.name, "Front Door Cam");
    EXPECT_EQ(meta.hardware, "IPC 2000");
    // The escaped slash stays escaped, the same rule as "a%2Fb" in the scope_value table below,
    // while the name and hardware values come out with plain spaces.
    EXPECT_EQ(meta.location, "country/italy%2Froma");
    // A fatal check, because the lines after it dereference the optional.
    ASSERT_TRUE(meta.network);
    EXPECT_EQ(meta.network->name, "eth0");
    EXPECT_EQ(meta.network->hw_address, "00:12:41:5c:a1:a5");
    EXPECT_EQ(meta.network->mtu, "1500");
    EXPECT_EQ(meta.network->address, "192.168.1.64");

    // Reduced to name and address pairs so that one comparison covers the number of services,
    // their order and both values.
    std::vector<std::pair<std::string, std::string>> services;
    for (const auto& entry : meta.services)
        services.emplace_back(entry.name, entry.xaddr);
    const std::string base = camera.base_url();
    EXPECT_EQ(services, (std::vector<std::pair<std::string, std::string>>{
                            {"Device", base + "/onvif/device_service"},
                            {"Media", base + "/onvif/media_service"},
                            {"Ptz", base + "/onvif/ptz_service"},
                            {"Events", base + "/onvif/event_service"},
                        }));
    EXPECT_TRUE(meta.has_ptz);

    ASSERT_EQ(meta.profiles.size(), 2u);
    const ProfileMetadata& main = meta.profiles[0];
    EXPECT_EQ(main.name, "mainStream");
    EXPECT_EQ(main.token, "Profile_1");
    EXPECT_EQ(main.encoding, "H264");
    // The separator is the multiplication sign U+00D7, not the letter x.
    EXPECT_EQ(main.resolution, "2560\u00D71440");
    EXPECT_EQ(main.frame_rate_limit, "25");
    EXPECT_EQ(main.bitrate_limit, "4096");
    EXPECT_EQ(main.rtsp_uri, "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0");
    EXPECT_EQ(meta.profiles[1].resolution, "640\u00D7360");
}

TEST(Metadata, EachFailedRequestLeavesOnlyItsOwnPartEmpty)
{
    // One row: setup spoils a single reply on a fresh camera, sequence is what must still be sent,
    // and check looks at the spoiled part and at a part that has to survive.
    struct Case {
        const char* name;
        std::function<void(FakeCamera&)> setup;
        Operations sequence;
        std::function<void(const DeviceMetadata&)> check;
    };
    // The sequence when the failed request has no influence on which later ones are sent. Rows
    // that use it prove that collection carries on after the failure.
    const Operations usual = concat(DEVICE_STEPS, {"GetServices", "GetProfiles", "GetStreamUri", "GetStreamUri"});
    const std::vector<Case> cases{
        {"GetDeviceInformation", [](FakeCamera& c) { c.set_reply("GetDeviceInformation", REFUSED); }, usual,
         [](const DeviceMetadata& m) {
             // A failed request leaves the default-constructed value, so the whole struct can be
             // compared at once.
             EXPECT_EQ(m.device, DeviceInformation{});
             EXPECT_EQ(m.name, "Front Door Cam");
         }},
        {"GetScopes", [](FakeCamera& c) { c.set_reply("GetScopes", REFUSED); }, usual,
         [](const DeviceMetadata& m) {
             // The three values come from the one GetScopes reply and so are lost together.
             EXPECT_FALSE(m.name || m.hardware || m.location);
             EXPECT_EQ(m.device.model, "OV-2231 Dome");
         }},
        {"GetNetworkInterfaces", [](FakeCamera& c) { c.set_reply("GetNetworkInterfaces", REFUSED); }, usual,
         [](const DeviceMetadata& m) {
             EXPECT_FALSE(m.network);
             EXPECT_EQ(m.services.size(), 4u);
         }},
        {"GetServices (both times): no services, media from the capabilities",
         [](FakeCamera& c) { c.set_reply("GetServices", REFUSED); },
         concat(DEVICE_STEPS, {"GetServices", "GetCapabilities", "GetProfiles", "GetStreamUri", "GetStreamUri"}),
         [](const DeviceMetadata& m) {
             // The services list is empty because GetServices failed, and has_ptz goes with it.
             // The profiles are still there because the media address could be taken from the
             // GetCapabilities reply.
             EXPECT_TRUE(m.services.empty());
             EXPECT_FALSE(m.has_ptz);
             EXPECT_EQ(m.profiles.size(), 2u);
         }},
        {"GetProfiles: no stream requests", [](FakeCamera& c) { c.set_reply("GetProfiles", REFUSED); },
         concat(DEVICE_STEPS, {"GetServices", "GetProfiles"}),
         [](const DeviceMetadata& m) {
             // Without profiles there is no token to ask a stream for, so the sequence ends at
             // GetProfiles. The PTZ flag comes from the earlier services reply and is unaffected.
             EXPECT_TRUE(m.profiles.empty());
             EXPECT_TRUE(m.has_ptz);
         }},
        {"GetStreamUri of the first profile",
         [](FakeCamera& c) { c.set_reply_for_token("GetStreamUri", "Profile_1", REFUSED); }, usual,
         [](const DeviceMetadata& m) {
             // Fatal, because both profiles are indexed next. The first keeps its entry without an
             // address, and the second is still asked for its stream.
             ASSERT_EQ(m.profiles.size(), 2u);
             EXPECT_FALSE(m.profiles[0].rtsp_uri);
             EXPECT_TRUE(m.profiles[1].rtsp_uri);
         }},
        {"a body that is not UTF-8 is a failed request too",
         [](FakeCamera& c) { c.set_reply("GetNetworkInterfaces", Reply{.body = "<tt:Name>\xFF\xFE</tt:Name>"}); },
         usual, [](const DeviceMetadata& m) { EXPECT_FALSE(m.network); }},
    };
    // Each row gets its own camera, so replaced replies and recorded requests do not carry over to
    // the next row.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        c.setup(camera);
        const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");
        EXPECT_EQ(camera.operations(), c.sequence);
        c.check(meta);
    }
}

TEST(Metadata, ARefusedLoginLeavesEverythingEmpty)
{
    // Both ways a camera can refuse a login must give the same sequence and the same empty result.
    for (auto failure : {test::AuthFailure::fault_400, test::AuthFailure::status_401}) {
        FakeCamera camera;
        camera.set_auth_failure(failure);
        const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "wrong");
        // The second GetServices fails, so GetCapabilities is tried, and GetProfiles is sent even
        // after that fails too. No profile is known, so there are no stream requests: 4 + 3 = 7.
        EXPECT_EQ(camera.operations(), concat(DEVICE_STEPS, {"GetServices", "GetCapabilities", "GetProfiles"}));
        EXPECT_EQ(meta.device, DeviceInformation{});
        // Network is absent here, not present with empty fields as it is after a SOAP fault.
        EXPECT_FALSE(meta.name || meta.hardware || meta.location || meta.network);
        EXPECT_TRUE(meta.services.empty());
        EXPECT_FALSE(meta.has_ptz);
        EXPECT_TRUE(meta.profiles.empty());
    }
}

TEST(Metadata, FaultRepliesYieldTheNotFoundValues)
{
    FakeCamera camera;
    // GetStreamUri keeps its usual reply, since no profile is found and it is not requested.
    for (const char* operation : {"GetDeviceInformation", "GetScopes", "GetNetworkInterfaces", "GetServices",
                                  "GetCapabilities", "GetProfiles"})
        camera.set_reply(operation, fixture_reply("fault_action_not_supported.xml", 500));
    const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");
    EXPECT_EQ(camera.operations(), concat(DEVICE_STEPS, {"GetServices", "GetCapabilities", "GetProfiles"}));
    // The media address was the rewrite of the device address.
    EXPECT_EQ(camera.requests().back().path, "/onvif/media_service");
    // The fault is a reply that can be read but holds no interface, so the network exists with
    // empty strings. Code that uses the metadata has to expect both this form and an absent
    // network.
    ASSERT_TRUE(meta.network);
    EXPECT_EQ(meta.network->name, "");
    EXPECT_EQ(meta.network->address, "");
    EXPECT_TRUE(meta.services.empty());
    EXPECT_FALSE(meta.name);
}

TEST(Metadata, ServicesFromServiceElementsOrTheFixedNames)
{
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::pair<std::string, std::string>> expected; // "{base}" is the camera's base URL
        // Set by a service address as well as by a service name. The second row has the name
        // "Imaging" and an address ending in "/PTZ" and still expects true, which also means that
        // case does not matter.
        bool has_ptz;
    };
    // The first row sends three services and expects two. The one without a Namespace is kept with
    // an empty name, the one whose XAddr is blank is dropped, and the namespace ending in a slash
    // has an empty last segment, hence an empty name. Addresses are trimmed.
    const std::vector<Case> cases{
        {"no Namespace, empty XAddr, namespace ending in /",
         services_reply("<tds:Service><tds:XAddr> http://cam/a </tds:XAddr></tds:Service>"
                        "<tds:Service><tds:Namespace>http://www.onvif.org/ver10/imaging/wsdl</tds:Namespace>"
                        "<tds:XAddr> </tds:XAddr></tds:Service>"
                        "<tds:Service><tds:Namespace>http://vendor/x/</tds:Namespace>"
                        "<tds:XAddr>http://cam/b</tds:XAddr></tds:Service>"),
         {{"", "http://cam/a"}, {"", "http://cam/b"}}, false},
        {"only an upper-case PTZ address",
         services_reply("<Service><Namespace>http://www.onvif.org/ver10/imaging/wsdl/wsdl</Namespace>"
                        "<XAddr>http://cam/onvif/PTZ</XAddr></Service>"),
         {{"Imaging", "http://cam/onvif/PTZ"}}, true},
        {"fixed names in their order, DeviceIO not taken for Device",
         fixture_reply("services_capabilities_shape.xml"),
         {{"Media", "{base}/onvif/media_service"},
          {"PTZ", "{base}/onvif/ptz_service"},
          {"Imaging", "{base}/onvif/imaging_service"},
          {"DeviceIO", "{base}/onvif/deviceio_service"}},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.set_reply("GetServices", c.reply);
        const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");
        std::vector<std::pair<std::string, std::string>> expected = c.expected;
        // The base address is known once the camera exists, so the table holds a placeholder. The
        // 6 is the length of "{base}": "{base}/onvif/ptz_service" becomes the camera's base URL
        // followed by "/onvif/ptz_service".
        for (auto& [name, xaddr] : expected)
            if (xaddr.starts_with("{base}"))
                xaddr.replace(0, 6, camera.base_url());
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& entry : meta.services)
            got.emplace_back(entry.name, entry.xaddr);
        EXPECT_EQ(got, expected);
        EXPECT_EQ(meta.has_ptz, c.has_ptz);
    }
}

TEST(Metadata, ProfilesWithTheirEncoderSettingsAndStreams)
{
    FakeCamera camera;
    // Four profiles, each for one rule: an escaped token with no name and no height, a token of
    // blanks, a stream request that is refused, and a stream address that is not RTSP.
    camera.set_reply(
        "GetProfiles",
        soap_reply("<trt:GetProfilesResponse>"
                   "<trt:Profiles token=\"A&amp;B\"><tt:Encoding>H265</tt:Encoding><tt:Width>1920</tt:Width>"
                   "<tt:FrameRateLimit> 12.5 </tt:FrameRateLimit></trt:Profiles>"
                   "<trt:Profiles token=\"   \"><tt:Name>blank</tt:Name></trt:Profiles>"
                   "<trt:Profiles token=\"two\"><tt:Name>Sub</tt:Name></trt:Profiles>"
                   "<trt:Profiles token=\"three\"><tt:Name>Third &amp; last</tt:Name></trt:Profiles>"
                   "</trt:GetProfilesResponse>"));
    // The camera is told the decoded token, while the profile list above carries it as "A&amp;B".
    camera.set_reply_for_token("GetStreamUri", "A&B", stream_reply("rtsp://cam/a?x=1&amp;y=2"));
    camera.set_reply_for_token("GetStreamUri", "two", REFUSED);
    camera.set_reply_for_token("GetStreamUri", "three", stream_reply("http://cam/not-rtsp"));
    const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");

    // The profile with the blank token is left out, so four elements give three entries and "two"
    // moves up to index 1.
    ASSERT_EQ(meta.profiles.size(), 3u);
    // With no Name element the token stands in for the name, in its escaped form. Names keep their
    // entities while tokens and stream addresses are decoded; the last profile's name shows the
    // same.
    EXPECT_EQ(meta.profiles[0].name, "A&amp;B");
    EXPECT_EQ(meta.profiles[0].token, "A&B");
    EXPECT_EQ(meta.profiles[0].encoding, "H265");
    // A width without a height gives no resolution at all, not half of one.
    EXPECT_EQ(meta.profiles[0].resolution, "");
    EXPECT_EQ(meta.profiles[0].frame_rate_limit, "12.5");
    EXPECT_EQ(meta.profiles[0].bitrate_limit, "");
    EXPECT_EQ(meta.profiles[0].rtsp_uri, "rtsp://cam/a?x=1&y=2");
    EXPECT_EQ(meta.profiles[1].name, "Sub");
    EXPECT_FALSE(meta.profiles[1].rtsp_uri);
    EXPECT_EQ(meta.profiles[2].name, "Third &amp; last");
    EXPECT_FALSE(meta.profiles[2].rtsp_uri);

    // The refused profile was asked too, and the refusal did not stop the request for "three"
    // after it.
    const auto asked = camera.requests_for("GetStreamUri");
    ASSERT_EQ(asked.size(), 3u);
    // The decoded token has to be escaped again on its way into the request, or the body would not
    // be valid XML.
    EXPECT_NE(asked[0].body.find("<trt:ProfileToken>A&amp;B</trt:ProfileToken>"), std::string::npos);
    EXPECT_EQ(asked[2].profile_token, "three");
}

TEST(Metadata, AtMostAFewDozenProfilesAreAskedForTheirStream)
{
    FakeCamera camera;
    camera.set_reply("GetProfiles", numbered_profiles(100));
    const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");

    // The record keeps the profiles it asks about, and no others.
    ASSERT_EQ(meta.profiles.size(), MAX_STREAM_PROFILES);
    const auto asked = camera.requests_for("GetStreamUri");
    ASSERT_EQ(asked.size(), MAX_STREAM_PROFILES);
    for (std::size_t i = 0; i < asked.size(); ++i)
        EXPECT_EQ(asked[i].profile_token, "P" + std::to_string(i));
    EXPECT_TRUE(meta.profiles.back().rtsp_uri);
    EXPECT_EQ(meta.profiles.back().name, "Stream 63");
}

TEST(Metadata, HugeListsKeepTheirFirstEntriesWithOneWarning)
{
    struct Case {
        const char* name;
        const char* operation;
        Reply reply;
        std::function<void(const DeviceMetadata&)> check;
        std::string warning; // after the device address
    };
    // Tiny elements, as many as fit well within the 10 MiB a reply may hold.
    std::string profiles;
    for (std::size_t i = 0; i < 200'000; ++i)
        profiles += std::format("<trt:Profiles token=\"P{}\"></trt:Profiles>", i);
    std::string services;
    for (std::size_t i = 0; i < 250'001; ++i)
        services += "<Service><XAddr>a</XAddr></Service>";
    const std::vector<Case> cases{
        {"200,000 profiles", "GetProfiles",
         soap_reply("<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>"),
         [](const DeviceMetadata& m) {
             ASSERT_EQ(m.profiles.size(), MAX_STREAM_PROFILES);
             EXPECT_EQ(m.profiles.front().token, "P0");
             EXPECT_EQ(m.profiles.back().token, "P63");
             EXPECT_TRUE(m.profiles.back().rtsp_uri);
             EXPECT_EQ(m.services.size(), 4u);
         },
         " lists 200000 media profiles; only the first 64 are kept"},
        {"250,001 services", "GetServices", services_reply(services),
         [](const DeviceMetadata& m) {
             ASSERT_EQ(m.services.size(), MAX_SERVICES);
             EXPECT_EQ(m.services.back().xaddr, "a");
             EXPECT_EQ(m.profiles.size(), 2u);
         },
         " lists 250001 services; only the first 64 are kept"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.set_reply(c.operation, c.reply);
        const CapturedWarnings log;
        const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");
        c.check(meta);
        EXPECT_EQ(log.lines(), std::vector<std::string>{camera.device_url() + c.warning});
    }
}

TEST(Metadata, AnOverlongStreamAddressCountsAsNone)
{
    const auto address = [](std::size_t length) { return "rtsp://cam/" + std::string(length - 11, 'a'); };
    // The limit itself is still accepted and one byte more is not. The 4 MiB address checks that a
    // very large one is also treated as absent.
    const std::pair<std::size_t, bool> cases[] = {
        {MAX_STREAM_URI_BYTES, true},
        {MAX_STREAM_URI_BYTES + 1, false},
        {4 * 1024 * 1024, false},
    };
    FakeCamera camera;
    // One profile per row, so row i is tied to token "P" plus i in the loop below and to
    // meta.profiles[i] in the checks.
    camera.set_reply("GetProfiles", numbered_profiles(std::size(cases)));
    for (std::size_t i = 0; i < std::size(cases); ++i)
        camera.set_reply_for_token("GetStreamUri", "P" + std::to_string(i), stream_reply(address(cases[i].first)));
    const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");

    ASSERT_EQ(meta.profiles.size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first);
        if (cases[i].second)
            EXPECT_EQ(meta.profiles[i].rtsp_uri, address(cases[i].first));
        else
            EXPECT_FALSE(meta.profiles[i].rtsp_uri);
    }
}

TEST(Metadata, AnOverlongServiceAddressCountsAsNone)
{
    // "http://cam/" and U+0001 up to `length` bytes, as a hostile camera names its PTZ service.
    const auto address = [](std::size_t length) { return "http://cam/" + std::string(length - 11, '\x01'); };
    const auto service = [](const char* ns, const std::string& xaddr) {
        return std::format("<tds:Service><tds:Namespace>http://www.onvif.org/{}/wsdl</tds:Namespace>"
                           "<tds:XAddr>{}</tds:XAddr></tds:Service>",
            ns, xaddr);
    };
    const std::string device = "http://cam/device";
    struct Case {
        const char* name;
        Reply reply;
        std::vector<std::pair<std::string, std::size_t>> expected; // name and address length
        bool has_ptz;
    };
    const std::vector<Case> cases{
        {"a PTZ service of almost 10 MiB",
         services_reply(service("ver10/device", device) + service("ver20/ptz", address(MAX_BODY_BYTES - 1024))),
         {{"Device", device.size()}}, false},
        {"at the bound and one byte over",
         services_reply(service("ver20/ptz", address(MAX_STREAM_URI_BYTES)) +
                        service("ver10/events", address(MAX_STREAM_URI_BYTES + 1))),
         {{"Ptz", MAX_STREAM_URI_BYTES}}, true},
        {"the fixed names skip it too",
         services_reply("<tds:Device><tds:XAddr>" + device + "</tds:XAddr></tds:Device><tt:PTZ><tt:XAddr>" +
                        address(MAX_STREAM_URI_BYTES + 1) + "</tt:XAddr></tt:PTZ>"),
         {{"Device", device.size()}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.set_reply("GetServices", c.reply);
        const DeviceMetadata meta = collect_metadata(camera.device_url(), "admin", "secret");
        std::vector<std::pair<std::string, std::size_t>> got;
        for (const auto& entry : meta.services)
            got.emplace_back(entry.name, entry.xaddr.size());
        EXPECT_EQ(got, c.expected);
        EXPECT_EQ(meta.has_ptz, c.has_ptz);
        // The rest of the camera is read as ever.
        EXPECT_EQ(meta.profiles.size(), 2u);
    }
}

TEST(Metadata, RequestsNotStartedByTheDeadlineLeaveTheirPartsAbsent)
{
    using namespace std::chrono_literals;
    struct Case {
        const char* name;
        // How far ahead of the call the deadline lies; zero means that it has been reached when
        // collection starts.
        std::chrono::milliseconds left;
        const char* stalls; // an operation the camera never answers
        // Compared with arrivals, where a request counts even though the camera holds back its
        // reply.
        Operations arrivals;
        std::function<void(const DeviceMetadata&)> check;
    };
    // Shared by the two rows in which no reply comes back in time. It expects what a collection
    // that got no data returns.
    const auto nothing = [](const DeviceMetadata& m) {
        EXPECT_EQ(m.device, DeviceInformation{});
        EXPECT_FALSE(m.name || m.hardware || m.location || m.network);
        EXPECT_TRUE(m.services.empty());
        EXPECT_TRUE(m.profiles.empty());
    };
    // In the second row the first request uses up the whole time, so the other operations are not
    // sent. In the third, the first of twelve stream requests does so: 4 + 2 + 1 = 7 arrivals, and
    // the profiles already read are kept without addresses.
    const std::vector<Case> cases{
        {"the deadline has passed", 0ms, nullptr, {}, nothing},
        {"the camera stops answering", 2000ms, "GetDeviceInformation", {"GetDeviceInformation"}, nothing},
        {"stream requests never end", 4000ms, "GetStreamUri",
         concat(DEVICE_STEPS, {"GetServices", "GetProfiles", "GetStreamUri"}),
         [](const DeviceMetadata& m) {
             EXPECT_EQ(m.device.manufacturer, "Orvalen");
             EXPECT_TRUE(m.network);
             EXPECT_TRUE(m.has_ptz);
             ASSERT_EQ(m.profiles.size(), 12u);
             for (const auto& profile : m.profiles)
                 EXPECT_FALSE(profile.rtsp_uri);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.set_reply("GetProfiles", numbered_profiles(12));
        // Ten minutes is far beyond the longest deadline of four seconds, so a stalled request has
        // to be ended by the deadline and not by a late reply.
        if (c.stalls)
            camera.set_delay_for(c.stalls, std::chrono::minutes(10));
        // The deadline is computed in the call itself, so the time spent starting the camera is
        // not taken from it.
        const DeviceMetadata meta =
            collect_metadata(camera.device_url(), "admin", "secret", std::chrono::steady_clock::now() + c.left);
        EXPECT_EQ(camera.arrivals(), c.arrivals);
        c.check(meta);
    }
}

TEST(Metadata, ScopeValueTakesTheTextAfterTheLastKeyOfTheFirstScopeHoldingIt)
{
    struct Case {
        std::vector<std::string> scopes;
        const char* key;
        std::optional<std::string> expected;
    };
    // Underscores and "%20" become spaces while "%2F" stays. The first scope holding the key
    // decides even when nothing follows the key, so the later "Other" is not used and the result
    // is absent. Within one scope the last key counts, giving "second". Blanks around a value are
    // kept.
    const std::vector<Case> cases{
        {{"onvif://www.onvif.org/name/Front_Door%20Cam"}, "/name/", "Front Door Cam"},
        {{"onvif://www.onvif.org/hardware/IPC_2000"}, "/hardware/", "IPC 2000"},
        {{"onvif://www.onvif.org/location/a%2Fb"}, "/location/", "a%2Fb"},
        {{"onvif://www.onvif.org/name/", "onvif://www.onvif.org/name/Other"}, "/name/", std::nullopt},
        {{"onvif://x/name/first/name/second"}, "/name/", "second"},
        {{"onvif://x/type/video", "onvif://x/name/ padded "}, "/name/", " padded "},
        {{"onvif://x/type/video"}, "/name/", std::nullopt},
        {{}, "/name/", std::nullopt},
    };
    for (const Case& c : cases) {
        // The row with no scopes has no last element, so it needs the empty label.
        SCOPED_TRACE(c.scopes.empty() ? "" : c.scopes.back());
        EXPECT_EQ(scope_value(c.scopes, c.key), c.expected);
    }
}

TEST(Metadata, ServiceNameFromTheNamespace)
{
    // The name is the last path segment once trailing "wsdl" segments are removed, with its first
    // letter in upper case, so "deviceIO/wsdl/wsdl" gives "DeviceIO". The sharp s grows from one
    // letter to two. Its literal is split in two because the "e" of "eta" would otherwise be read
    // as another hex digit of the escape.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"http://www.onvif.org/ver20/ptz/wsdl", "Ptz"},
        {"http://www.onvif.org/ver10/device/wsdl", "Device"},
        {"http://www.onvif.org/ver10/deviceIO/wsdl/wsdl", "DeviceIO"},
        {"http://vendor/x/", ""},
        {"", ""},
        {"media", "Media"},
        {"http://vendor/\xC3\x9F" "eta/wsdl", "SSeta"},   // ß: two capitals
        {"http://vendor/\xC3\xA9vents", "\xC3\x89vents"}, // é
    };
    for (const auto& [ns, name] : cases)
        EXPECT_EQ(service_name(ns), name) << ns;
}

} // namespace
} // namespace tessivo::onvif
