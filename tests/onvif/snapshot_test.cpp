// The snapshot download against the fake camera: the requests on the wire, the image, and every failure.
#include "onvif/client/snapshot.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "fake_camera.h"
#include "onvif/soap/http.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {
namespace {

using test::FakeCamera;
using test::fixture_reply;
using test::Reply;
using test::Route;

// The uri goes into the XML as it stands, so a caller escapes it first, as the trimming test does
// with "&amp;". A "{{base}}" in it ends up as the fake camera's own address.
Reply snapshot_uri_reply(std::string uri)
{
    return Reply{.body = "<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/"
                         "soap-envelope\"><SOAP-ENV:Body><trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>" +
                         uri + "</tt:Uri></trt:MediaUri></trt:GetSnapshotUriResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>"};
}

// Counts the headers instead of looking one up, so that a request carrying Authorization twice
// gives 2 and fails a check for 1. HTTP header names ignore case, hence the ASCII comparison
// without case.
std::size_t authorization_headers(const test::RecordedRequest& request)
{
    std::size_t count = 0;
    for (const auto& [name, value] : request.headers)
        count += g_ascii_strcasecmp(name.c_str(), "Authorization") == 0;
    return count;
}

// Leaves out the SOAP calls, which are not GETs, and keeps the order of arrival. With a route that
// asks for credentials, the first entry is therefore the bare request and the second the answer to
// the challenge.
std::vector<test::RecordedRequest> image_requests(const FakeCamera& camera)
{
    std::vector<test::RecordedRequest> gets;
    for (auto& request : camera.requests())
        if (request.method == "GET")
            gets.push_back(std::move(request));
    return gets;
}

Route jpeg_route()
{
    Route route;
    // Only the first and last bytes are those of a JPEG; what lies between is plain text. The
    // space after \xE0 also ends the escape, which would otherwise take in any hex digit that
    // follows.
    route.reply.body = "\xFF\xD8\xFF\xE0 jpeg \xFF\xD9";
    route.reply.content_type = "image/jpeg";
    return route;
}

// The image behind the camera's own credentials (admin, secret).
Route asking_jpeg_route()
{
    // Built on jpeg_route() so that the body is the same with and without credentials; the test of
    // the challenge schemes compares what it fetched with jpeg_route().reply.body.
    Route route = jpeg_route();
    route.basic = std::pair<std::string, std::string>("admin", "secret");
    return route;
}

// Runs on the fake camera's default routes and replies and checks the whole exchange in order:
// GetServices, GetSnapshotUri, a GET without credentials, then the same GET with them.
TEST(Snapshot, AsksTheMediaServiceThenGetsTheImageWithOneBasicHeaderOnceAsked)
{
    FakeCamera camera;
    // The ampersand in the profile token is there for the escaping: "A&B" has to arrive as
    // "A&amp;B" in the SOAP body checked below.
    const auto image = fetch_snapshot(camera.device_url(), "admin", "secret", "A&B");
    ASSERT_TRUE(image) << image.error().full();
    EXPECT_TRUE(image->starts_with("\xFF\xD8\xFF"));
    EXPECT_TRUE(image->ends_with("\xFF\xD9"));

    const auto requests = camera.requests();
    // An ASSERT, because the checks below index up to requests[3] and must not run on a shorter
    // list.
    ASSERT_EQ(requests.size(), 4u);
    EXPECT_EQ(requests[0].operation, "GetServices");
    EXPECT_EQ(requests[1].path, "/onvif/media_service");
    EXPECT_EQ(requests[1].action, "http://www.onvif.org/ver10/media/wsdl/GetSnapshotUri");
    EXPECT_EQ(requests[1].soap_body(),
              "<trt:GetSnapshotUri xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\">"
              "<trt:ProfileToken>A&amp;B</trt:ProfileToken></trt:GetSnapshotUri>");
    // The password goes out only once the camera has asked for it.
    EXPECT_EQ(requests[2].method, "GET");
    EXPECT_EQ(requests[2].path, "/onvif/snapshot.jpg");
    EXPECT_EQ(authorization_headers(requests[2]), 0u);
    EXPECT_EQ(requests[3].method, "GET");
    EXPECT_EQ(requests[3].path, "/onvif/snapshot.jpg");
    EXPECT_EQ(authorization_headers(requests[3]), 1u);
    // Basic credentials are the Base64 of user, colon and password: "admin:secret" gives
    // YWRtaW46c2VjcmV0.
    EXPECT_EQ(requests[3].header("Authorization"), "Basic YWRtaW46c2VjcmV0");
    EXPECT_TRUE(requests[3].authenticated);
}

TEST(Snapshot, CredentialsOnlyForAUserName)
{
    struct Case {
        const char* user;
        const char* password;
        // nullopt means that the request must carry no Authorization header at all, which is
        // different from an empty one.
        std::optional<std::string> header;
    };
    // A password without a user name is not sent, while a user name without a password is, as
    // "admin:". In the last case the UTF-8 bytes of both strings are joined by a colon and encoded
    // unchanged.
    for (const Case& c : {Case{"", "secret", std::nullopt}, Case{"admin", "", "Basic YWRtaW46"},
                          Case{"\xC3\xBC:x", "p\xC3\xA4", "Basic w7w6eDpww6Q="}}) {
        SCOPED_TRACE(c.user);
        FakeCamera camera;
        camera.set_auth(test::Auth::none);
        Route image = jpeg_route();
        // Credentials are sent only after a challenge, so the route has to ask in the cases that
        // expect a header. With no user it must not ask, or the fetch would end in a 401 instead
        // of an image.
        if (*c.user)
            image.basic = std::pair<std::string, std::string>(c.user, c.password);
        camera.set_route(std::string(test::SNAPSHOT_PATH), image);
        ASSERT_TRUE(fetch_snapshot(camera.device_url(), c.user, c.password, "Profile_1"));
        // The last request is the one that decides: the answer to the challenge where the route
        // asks, and the single GET where it does not.
        const auto got = camera.requests().back();
        EXPECT_EQ(got.method, "GET");
        EXPECT_EQ(got.header("Authorization"), c.header);
    }
}

TEST(Snapshot, TheAddressIsTrimmedAndDecodedBeforeItIsRequested)
{
    FakeCamera camera;
    // Line breaks and spaces surround the address, and its query holds an XML entity. The request
    // must show neither: "chn=1&amp;res=hd" is asked for as "chn=1&res=hd".
    camera.set_reply("GetSnapshotUri", snapshot_uri_reply("\n  {{base}}/cgi-bin/snap?chn=1&amp;res=hd  \n"));
    Route route;
    // A text body under a text type still comes back as a success, so this also pins down that
    // fetch_snapshot does not judge whether it received a picture.
    route.reply.body = "not an image";
    route.reply.content_type = "text/plain";
    camera.set_route("/cgi-bin/snap", route);
    const auto body = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_TRUE(body) << body.error().full();
    EXPECT_EQ(*body, "not an image");
    EXPECT_EQ(camera.requests().back().path, "/cgi-bin/snap?chn=1&res=hd");
}

TEST(Snapshot, NoCredentialsWhenTheCameraDoesNotAskForThem)
{
    FakeCamera camera;
    // This route has no credentials of its own, unlike the one the camera starts with, so the
    // first GET already succeeds. A user name and password are at hand and still stay unsent.
    camera.set_route(std::string(test::SNAPSHOT_PATH), jpeg_route());
    ASSERT_TRUE(fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1"));
    const auto requests = image_requests(camera);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(authorization_headers(requests[0]), 0u);
}

// Two fake cameras take part: one answers the SOAP calls, and the other, at the address given by
// GetSnapshotUri, serves the image. What counts as the camera's own is the host, not the port.
TEST(Snapshot, CredentialsOnlyForTheCamerasOwnHost)
{
    struct Case {
        const char* name;
        const char* host;
        bool asks;
        std::optional<std::string> failure;
        std::size_t authorized; // requests that reached the snapshot server with an Authorization header
    };
    const Case cases[] = {
        {"another host that asks", "127.0.0.2", true, "snapshot returned HTTP 401", 0},
        {"another host that does not ask", "127.0.0.2", false, std::nullopt, 0},
        {"the camera's host on another port", "127.0.0.1", true, std::nullopt, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        FakeCamera::Options options;
        options.host = c.host;
        FakeCamera snapshots(options);
        snapshots.set_route(std::string(test::SNAPSHOT_PATH), c.asks ? asking_jpeg_route() : jpeg_route());
        camera.set_reply("GetSnapshotUri", snapshot_uri_reply(snapshots.snapshot_url()));

        const auto got = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
        if (c.failure) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), *c.failure);
        } else {
            ASSERT_TRUE(got) << got.error().full();
        }
        // Summed over all requests to the snapshot server. In the last case the bare GET adds 0
        // and the answered one 1, which gives the expected 1.
        std::size_t authorized = 0;
        for (const auto& request : snapshots.requests())
            authorized += authorization_headers(request);
        EXPECT_EQ(authorized, c.authorized);
        // Without this check, a snapshot server that was never contacted would also pass the cases
        // that expect 0 authorized requests.
        EXPECT_FALSE(snapshots.requests().empty());
    }
}

// The address with its host "127.0.0.1" written as another name for a host.
std::string with_host(std::string url, std::string_view host)
{
    const std::size_t at = url.find("127.0.0.1");
    return at == std::string::npos ? url : url.replace(at, 9, host);
}

TEST(Snapshot, TheCamerasOwnHostByItsNameOrItsAddress)
{
    // localhost resolves to 127.0.0.1 (and ::1), never to 127.0.0.2.
    struct Case {
        const char* name;
        const char* device_host; // of the address the camera was added by
        const char* server;      // where the snapshot server listens
        const char* named;       // the host the snapshot address names
        bool answered;           // with the camera's credentials after the challenge
    };
    // The first two cases name one host in two ways, so comparing the two addresses as text would
    // wrongly refuse the credentials. The last two lead to a different address and must end
    // without them.
    const Case cases[] = {
        {"added by its name, the snapshot by address", "localhost", "127.0.0.1", "127.0.0.1", true},
        {"added by address, the snapshot by a name", "127.0.0.1", "127.0.0.1", "localhost", true},
        {"a host the name does not resolve to", "localhost", "127.0.0.2", "127.0.0.2", false},
        {"a host that is not the address", "127.0.0.1", "127.0.0.2", "127.0.0.2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        FakeCamera::Options options;
        options.host = c.server;
        FakeCamera snapshots(options);
        snapshots.set_route(std::string(test::SNAPSHOT_PATH), asking_jpeg_route());
        // The name is changed only in the address the camera hands out; the server goes on
        // listening on c.server. The device address gets its own name in the fetch below.
        camera.set_reply("GetSnapshotUri", snapshot_uri_reply(with_host(snapshots.snapshot_url(), c.named)));

        const auto got = fetch_snapshot(with_host(camera.device_url(), c.device_host), "admin", "secret", "Profile_1");
        const auto gets = image_requests(snapshots);
        ASSERT_FALSE(gets.empty());
        // Holds for the camera's own host as well: the first GET is bare in every case, and only
        // the second may carry credentials.
        EXPECT_EQ(gets[0].header("Authorization"), std::nullopt);
        if (c.answered) {
            ASSERT_TRUE(got) << got.error().full();
            ASSERT_EQ(gets.size(), 2u);
            EXPECT_TRUE(gets[1].authenticated);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "snapshot returned HTTP 401");
            // A single GET shows that the challenge was not answered, not even with a second bare
            // attempt.
            EXPECT_EQ(gets.size(), 1u);
        }
    }
}

TEST(Snapshot, ANameOfSeveralAddressesIsReachedAtTheCamerasOnly)
{
    // localhost names both 127.0.0.1, the camera, and ::1, where another
    // server listens on the same port: the credentials go to the camera.
    FakeCamera camera;
    // The second server takes the camera's port, so the camera has to be running first. The two
    // then differ in their address alone.
    FakeCamera::Options options;
    options.host = "::1";
    options.port = camera.port();
    std::unique_ptr<FakeCamera> other;
    try {
        other = std::make_unique<FakeCamera>(options);
    } catch (const std::exception& problem) {
        GTEST_SKIP() << "no IPv6 loopback here: " << problem.what();
    }
    // Both servers offer the same image for the same credentials, so a successful fetch does not
    // tell which one answered. The request counts at the end do.
    const Route image = asking_jpeg_route();
    other->set_route(std::string(test::SNAPSHOT_PATH), image);
    camera.set_route(std::string(test::SNAPSHOT_PATH), image);
    camera.set_reply("GetSnapshotUri", snapshot_uri_reply(with_host(camera.snapshot_url(), "localhost")));

    const auto got = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_TRUE(got) << got.error().full();
    EXPECT_EQ(image_requests(camera).size(), 2u);
    EXPECT_TRUE(image_requests(*other).empty());
}

TEST(Snapshot, TheCameraGetsTheSchemeItsChallengeOffers)
{
    struct Case {
        test::Challenge challenge;
        const char* password;
        std::string scheme; // of the answered request; "" when the fetch must fail
    };
    // Where both schemes are offered, Digest must win. The wrong password shows that a refused
    // answer is final.
    const Case cases[] = {
        {test::Challenge::basic, "secret", "Basic "},
        {test::Challenge::digest, "secret", "Digest "},
        {test::Challenge::basic_and_digest, "secret", "Digest "},
        {test::Challenge::digest, "wrong", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.challenge));
        FakeCamera camera;
        camera.set_auth(test::Auth::none);
        Route image = asking_jpeg_route();
        image.challenge = c.challenge;
        camera.set_route(std::string(test::SNAPSHOT_PATH), image);

        const auto got = fetch_snapshot(camera.device_url(), "admin", c.password, "Profile_1");
        const auto gets = image_requests(camera);
        // Two GETs in every case, the wrong password included: one to receive the challenge and
        // one to answer it, with no further attempts after a second 401.
        ASSERT_EQ(gets.size(), 2u);
        EXPECT_EQ(gets[0].header("Authorization"), std::nullopt);
        EXPECT_EQ(authorization_headers(gets[1]), 1u);
        if (c.scheme.empty()) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "snapshot returned HTTP 401");
            EXPECT_FALSE(gets[1].authenticated);
        } else {
            ASSERT_TRUE(got) << got.error().full();
            EXPECT_EQ(*got, jpeg_route().reply.body);
            EXPECT_TRUE(gets[1].header("Authorization").value_or("").starts_with(c.scheme));
            EXPECT_TRUE(gets[1].authenticated);
        }
    }
}

TEST(Snapshot, CredentialsAreNotCarriedToAnotherServerByARedirect)
{
    FakeCamera camera;
    // Serves its image without asking, so a single request is expected there. Credentials on it
    // could only have been carried along by the redirect.
    FakeCamera elsewhere;
    elsewhere.set_auth(test::Auth::none);
    Route redirect;
    redirect.reply.status = 302;
    redirect.reply.headers.emplace_back("Location", elsewhere.snapshot_url());
    camera.set_route(std::string(test::SNAPSHOT_PATH), redirect);
    const auto image = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
    ASSERT_TRUE(image) << image.error().full();
    ASSERT_EQ(elsewhere.requests().size(), 1u);
    EXPECT_EQ(elsewhere.requests()[0].header("Authorization"), std::nullopt);
}

// Each case replaces the reply to GetSnapshotUri, the image route or neither; a field left at
// nullopt keeps what the fake camera does by default.
TEST(Snapshot, EveryFailureHasItsMessage)
{
    struct Case {
        const char* name;
        std::optional<Reply> snapshot_uri;
        std::optional<Route> image;
        std::string message;
        // Number of errors linked together: 1 when the message is the whole story, 2 when it wraps
        // a cause, as for the connection that fails.
        std::size_t chain = 1;
    };
    Route wrong_credentials;
    // The route expects "other" while the fetch sends "secret", so the answer to the challenge is
    // refused as well.
    wrong_credentials.basic = std::pair<std::string, std::string>("admin", "other");
    wrong_credentials.reply.body = "x";
    Route empty;
    empty.reply.body = "";
    Route too_big;
    // One byte over the limit, to test the boundary itself: 10485760 + 1 gives the 10485761 in the
    // expected message.
    too_big.reply.body.assign(MAX_BODY_BYTES + 1, 'j');
    Route server_error;
    server_error.reply = {.status = 500, .body = "oops"};
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/snap.jpg";

    // A refusal of GetSnapshotUri, be it a 401 or a NotAuthorized Fault sent with a 400, gives
    // UNAUTHORIZED_MESSAGE. A 401 for the image is reported by its status instead.
    const std::vector<Case> cases{
        {"rtsp address only", fixture_reply("snapshot_uri_rtsp.xml"), std::nullopt,
         "the camera exposes no snapshot URI"},
        {"Fault", fixture_reply("fault_action_not_supported.xml", 400), std::nullopt,
         "the camera exposes no snapshot URI"},
        {"GetSnapshotUri refused", Reply{.status = 401, .body = ""}, std::nullopt, std::string(UNAUTHORIZED_MESSAGE)},
        {"NotAuthorized Fault", fixture_reply("fault_not_authorized.xml", 400), std::nullopt,
         std::string(UNAUTHORIZED_MESSAGE)},
        {"image refused", std::nullopt, wrong_credentials, "snapshot returned HTTP 401"},
        {"image missing", snapshot_uri_reply("{{base}}/nothing-here.jpg"), std::nullopt, "snapshot returned HTTP 404"},
        {"image 500", std::nullopt, server_error, "snapshot returned HTTP 500"},
        {"empty image", std::nullopt, empty, "snapshot response was empty"},
        {"image over the limit", std::nullopt, too_big,
         "response body of 10485761 bytes is over the limit of 10485760 bytes"},
        {"no server", snapshot_uri_reply(closed), std::nullopt, "GET " + closed, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        if (c.snapshot_uri)
            camera.set_reply("GetSnapshotUri", *c.snapshot_uri);
        if (c.image)
            camera.set_route(std::string(test::SNAPSHOT_PATH), *c.image);
        const auto image = fetch_snapshot(camera.device_url(), "admin", "secret", "Profile_1");
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().message(), c.message);
        EXPECT_EQ(image.error().chain().size(), c.chain);
    }
}

} // namespace
} // namespace tessivo::onvif
