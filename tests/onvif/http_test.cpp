// The shared HTTP exchange: proxies from the environment, credentials, status-only answers, deadlines, failure stages.
#include "onvif/soap/http.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <cstdlib>
#include <initializer_list>

#include "fake_camera.h"
#include "onvif/soap/soap.h"

namespace tessivo::onvif {
namespace {

using test::FakeCamera;

// Both spellings of each variable are listed, because one left over from the surrounding
// environment could send the requests of these tests elsewhere.
const char* const PROXY_VARIABLES[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                       "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Sets exactly the given proxy variables for the life of the holder, then clears them all again.
class ProxyEnvironment {
public:
    // Clears before setting, so that a variable not named here is certain to be unset. setenv
    // copies the value, so the strings need not outlive the constructor.
    ProxyEnvironment(std::initializer_list<std::pair<const char*, std::string>> values)
    {
        clear();
        for (const auto& [name, value] : values)
            setenv(name, value.c_str(), 1);
    }
    // Leaves the variables unset; values the process had before the first holder are not put back.
    // Only one holder should live at a time, since the end of one clears what another has set.
    ~ProxyEnvironment() { clear(); }
    // A copy would clear the variables when destroyed, while the original was still relying on
    // them.
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    static void clear()
    {
        for (const char* name : PROXY_VARIABLES)
            unsetenv(name);
    }
};

// Builds the header value a client sends for "user:password". The length is passed along, so the
// bytes are encoded as they are, non-ASCII ones included: "admin:" becomes "Basic YWRtaW46". The
// encoded text belongs to the caller and has to be released with g_free.
std::string basic(const std::string& credentials)
{
    gchar* text = g_base64_encode(reinterpret_cast<const guchar*>(credentials.data()), credentials.size());
    std::string header = std::string("Basic ") + text;
    g_free(text);
    return header;
}

// The variable of the address's own scheme comes first, lower case before upper case, and the one
// for all schemes is used only when that gives nothing.
TEST(Proxy, ChosenByTheAddressSchemeLowerCaseFirstThenAll)
{
    struct Case {
        std::initializer_list<std::pair<const char*, std::string>> environment;
        const char* url;
        const char* proxy;
    };
    const Case cases[] = {
        {{}, "http://cam/", ""},
        {{{"HTTP_PROXY", "http://upper:1"}}, "http://cam/", "http://upper:1"},
        {{{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://cam/", "http://lower:1"},
        {{{"HTTPS_PROXY", "http://tls:1"}}, "http://cam/", ""},
        {{{"HTTPS_PROXY", "http://tls:1"}}, "HTTPS://cam/", "http://tls:1"},
        {{{"https_proxy", "http://tls:1"}, {"HTTP_PROXY", "http://plain:1"}}, "https://cam/", "http://tls:1"},
        {{{"ALL_PROXY", "socks5://all:1"}}, "https://cam/", "socks5://all:1"},
        {{{"all_proxy", "socks5://all:1"}, {"HTTP_PROXY", "http://plain:1"}}, "http://cam/", "http://plain:1"},
        {{{"HTTP_PROXY", ""}, {"ALL_PROXY", "http://all:1"}}, "http://cam/", "http://all:1"},
    };
    for (const Case& c : cases) {
        // Made anew in each round, so that its destructor clears the variables before the next
        // case sets its own.
        ProxyEnvironment environment(c.environment);
        EXPECT_EQ(proxy_for(c.url), c.proxy) << c.url;
    }
    ProxyEnvironment environment({{"NO_PROXY", "127.0.0.1,.lan"}});
    EXPECT_EQ(no_proxy_list(), "127.0.0.1,.lan");
}

// A fake camera plays the proxy. It answers the request itself, and its log shows that the request
// came its way.
TEST(Proxy, RequestsGoThroughTheProxyTheEnvironmentNames)
{
    for (const char* variable : {"HTTP_PROXY", "http_proxy", "ALL_PROXY", "all_proxy"}) {
        SCOPED_TRACE(variable);
        FakeCamera proxy;
        // The login is not under test here, and without a challenge exactly one request is
        // expected.
        proxy.set_auth(test::Auth::none);
        ProxyEnvironment environment({{variable, proxy.base_url()}});
        // The name does not resolve: only the proxy can answer for it.
        const std::string url = "http://camera.invalid/onvif/device_service";
        const auto reply = soap_call(url, "http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation",
                                     "<GetDeviceInformation/>", "admin", "secret");
        ASSERT_TRUE(reply) << reply.error().full();
        ASSERT_EQ(proxy.requests().size(), 1u);
        // A client talking to a proxy puts the whole address in the request line instead of the
        // path alone, so the two must be equal.
        EXPECT_EQ(proxy.requests()[0].path, url);
    }
}

// Three reasons to go direct: the host is on the exception list, the list is "*", or the only
// proxy set is for https while the address is http.
TEST(Proxy, NoProxyAndOtherSchemesVariablesGoDirect)
{
    for (const auto& [variable, value] : {std::pair{"NO_PROXY", "127.0.0.1"}, std::pair{"no_proxy", "*"},
                                          std::pair{"HTTPS_PROXY", ""}}) {
        SCOPED_TRACE(variable);
        FakeCamera proxy;
        proxy.set_auth(test::Auth::none);
        // Two servers, so that the logs tell which way the request went: the proxy's must be empty
        // and the camera's must hold one request.
        FakeCamera camera;
        // In this case the variable under test holds the proxy itself, and the exception list is
        // set to an empty text. In the other two, HTTP_PROXY holds the proxy and the variable
        // under test holds the exception.
        const bool https_only = std::string_view(variable) == "HTTPS_PROXY";
        ProxyEnvironment environment({{https_only ? "HTTPS_PROXY" : "HTTP_PROXY", proxy.base_url()},
                                      {https_only ? "no_proxy" : variable, https_only ? "" : value}});
        const auto reply = soap_call(camera.device_url(), "http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation",
                                     "<GetDeviceInformation/>", "admin", "secret");
        ASSERT_TRUE(reply) << reply.error().full();
        EXPECT_TRUE(proxy.requests().empty());
        EXPECT_EQ(camera.requests().size(), 1u);
    }
}

// The first request goes out without credentials, and a second one with them follows only if the
// server asks. The list of headers seen by the server shows both the number of requests and what
// each carried.
TEST(HttpExchange, CredentialsOnlyInAnswerToAChallenge)
{
    struct Case {
        std::string username;
        std::string password;
        bool challenged;
        // The Authorization header of each request the server saw.
        std::vector<std::optional<std::string>> headers;
    };
    // An unchallenged exchange takes one request and reveals nothing. An empty user name means
    // there are no credentials, so the challenge is not answered. An empty password is still a
    // password and is sent as "admin:". A colon or a non-ASCII letter in the password goes through
    // unchanged.
    const Case cases[] = {
        {"admin", "secret", false, {std::nullopt}},
        {"", "secret", true, {std::nullopt}},
        {"admin", "", true, {std::nullopt, basic("admin:")}},
        {"admin", "pa:ss wörd", true, {std::nullopt, basic("admin:pa:ss wörd")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.username + "/" + c.password + (c.challenged ? " challenged" : ""));
        FakeCamera camera;
        camera.set_auth(test::Auth::none);
        test::Route route{.reply = {.body = "JFIF"}};
        // The server needs some user name to ask for even when the client has none, so "admin"
        // stands in. The client offers nothing and the 401 is the final answer.
        if (c.challenged)
            route.basic = std::pair(c.username.empty() ? "admin" : c.username, c.password);
        camera.set_route("/snap", route);
        const auto response = http_exchange({.url = camera.base_url() + "/snap", .username = c.username,
                                             .password = c.password, .accept_only_200 = true});
        std::vector<std::optional<std::string>> headers;
        for (const auto& request : camera.requests())
            headers.push_back(request.header("Authorization"));
        EXPECT_EQ(headers, c.headers);
        if (c.challenged && c.username.empty()) {
            ASSERT_FALSE(response);
            EXPECT_EQ(response.error().status, 401);
        } else {
            ASSERT_TRUE(response) << response.error().message;
            EXPECT_EQ(response->body, "JFIF");
        }
    }
}

// The second password differs from the first only in the case of one letter and must be refused.
TEST(HttpExchange, TheCameraChecksBasicCredentialsByteForByte)
{
    FakeCamera camera;
    const auto good = http_exchange({.url = camera.snapshot_url(), .username = "admin",
                                     .password = "secret", .accept_only_200 = true});
    ASSERT_TRUE(good) << good.error().message;
    // A JPEG begins with these three bytes, so the body is the picture and not some page sent in
    // its place.
    EXPECT_EQ(good->body.substr(0, 3), "\xFF\xD8\xFF");

    const auto bad = http_exchange({.url = camera.snapshot_url(), .username = "admin",
                                    .password = "Secret", .accept_only_200 = true});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().stage, HttpFailure::Stage::status_refused);
    EXPECT_EQ(bad.error().status, 401);
}

// Scheme, port, user information and path are ignored, and letter case does not count. The whole
// host must match, so one that merely begins with the other is different. The host ends at "?",
// which means an @ after it does not start a new one. Text without a scheme has no host and does
// not match even itself.
TEST(HttpExchange, SameHostComparesOnlyTheHost)
{
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    const Case cases[] = {
        {"http://Cam.local/onvif/device_service", "https://cam.LOCAL:8443/snap.jpg", true},
        {"http://user:pw@192.0.2.1/onvif/device_service", "http://192.0.2.1:81/", true},
        {"http://[fe80::1]:8080/onvif", "http://[fe80::1]/snap", true},
        {"http://192.0.2.1/", "http://192.0.2.10/", false},
        {"http://192.0.2.1/onvif", "http://192.0.2.1.evil.example/", false},
        {"http://192.0.2.2/", "http://192.0.2.1?@192.0.2.2/", false},
        {"snap.jpg", "snap.jpg", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(same_host(c.a, c.b), c.same) << c.a << " / " << c.b;
}

// The deadline is the current moment, so it has passed by the time the exchange looks at it. The
// failure is reported as coming before any response, and the camera's empty log shows that no
// request was made.
TEST(HttpExchange, NothingIsSentOnceTheDeadlineHasPassed)
{
    FakeCamera camera;
    const auto response =
        http_exchange({.url = camera.device_url(), .post_body = "<x/>", .deadline = std::chrono::steady_clock::now()});
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().stage, HttpFailure::Stage::before_response);
    EXPECT_TRUE(camera.requests().empty());
}

TEST(HttpExchange, OnlyStatus200IsReadWhenAsked)
{
    FakeCamera camera;
    camera.set_auth(test::Auth::none);
    // Over the limit: reading it would fail differently.
    camera.set_route("/big", {.reply = {.status = 404, .body = std::string(MAX_BODY_BYTES + 10, 'x')}});
    // Has no Location header, so there is nowhere to follow it to and the 302 itself is the final
    // status.
    camera.set_route("/found", {.reply = {.status = 302, .body = "moved"}});
    // An empty body under status 200 is a success with an empty text, not a failure.
    camera.set_route("/empty", {.reply = {.status = 200, .body = ""}});

    // No route is set for "/nothing", so its 404 is the server's own answer.
    for (const auto& [path, status] : {std::pair{"/big", 404L}, std::pair{"/found", 302L}, std::pair{"/nothing", 404L}}) {
        SCOPED_TRACE(path);
        const auto response = http_exchange({.url = camera.base_url() + path, .accept_only_200 = true});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().stage, HttpFailure::Stage::status_refused);
        EXPECT_EQ(response.error().status, status);
    }
    const auto empty = http_exchange({.url = camera.base_url() + "/empty", .accept_only_200 = true});
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->body, "");
    // Without the option every status is a response.
    const auto missing = http_exchange({.url = camera.base_url() + "/nothing"});
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
}

// The stage tells a caller how far the exchange got: no usable response at all, or a response
// whose body could not be read to the end.
TEST(HttpExchange, TellsTheStageOfAFailure)
{
    FakeCamera camera;
    camera.set_auth(test::Auth::none);
    // Announces 1000 bytes and sends 4, so the body ends early after the status has already been
    // accepted.
    camera.set_route("/cut", {.reply = {.body = "JFIF", .announced_length = 1000}});
    // One byte over the limit, the smallest body that must be refused.
    camera.set_route("/huge", {.reply = {.body = std::string(MAX_BODY_BYTES + 1, 'x')}});
    // The server does answer with a 301, but the redirect leads to a scheme that is not followed.
    // This counts as before_response, because no final response was received.
    camera.set_route("/elsewhere", {.reply = {.status = 301, .headers = {{"Location", "file:///etc/passwd"}}}});

    struct Case {
        std::string url;
        HttpFailure::Stage stage;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(test::closed_port()) + "/", HttpFailure::Stage::before_response},
        {camera.base_url() + "/elsewhere", HttpFailure::Stage::before_response},
        {"file:///etc/passwd", HttpFailure::Stage::before_response},
        {camera.base_url() + "/cut", HttpFailure::Stage::reading_body},
        {camera.base_url() + "/huge", HttpFailure::Stage::reading_body},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const auto response = http_exchange({.url = c.url, .accept_only_200 = true});
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().stage, c.stage);
        // The wording is left open; a caller may only count on there being a message.
        EXPECT_FALSE(response.error().message.empty());
    }
}

} // namespace
} // namespace tessivo::onvif
