// The SOAP envelope, the WS-Security UsernameToken, XML escaping and soap_call against the fake camera.
#include "onvif/soap/soap.h"

#include <gtest/gtest.h>
#include <glib.h>

#include <regex>
#include <set>

#include "fake_camera.h"
#include "onvif/soap/http.h"

namespace tessivo::onvif {
namespace {

using test::FakeCamera;
using test::fixture;
using test::fixture_reply;

// The SoapCall tests send this action and body. The action's last segment, GetDeviceInformation,
// is also the operation name under which the fake camera looks up a reply set with set_reply.
const std::string DEVICE_ACTION = "http://www.onvif.org/ver10/device/wsdl/GetDeviceInformation";
// The fragment goes into s:Body unchanged, so it must declare the tds prefix itself: the envelope
// around it declares only s.
const std::string DEVICE_BODY = R"(<tds:GetDeviceInformation xmlns:tds="http://www.onvif.org/ver10/device/wsdl"/>)";

// Turns base64 text back into the raw nonce, 24 characters giving 16 bytes. The length check is an
// EXPECT because ASSERT macros cannot be used in a function that returns a value, so the code
// after it must cope with a wrong length.
Nonce decode_nonce(const std::string& text)
{
    gsize length = 0;
    guchar* bytes = g_base64_decode(text.c_str(), &length);
    Nonce nonce{};
    EXPECT_EQ(length, nonce.size());
    // The smaller of the two lengths is copied, so a long input cannot overrun the array, and a
    // short one leaves the remaining bytes at the zeros set by the initialiser.
    std::copy_n(bytes, std::min<std::size_t>(length, nonce.size()), nonce.begin());
    g_free(bytes);
    return nonce;
}

TEST(WsSecurity, DigestMatchesThePublishedVector)
{
    const Nonce nonce = decode_nonce("LKqI6G/AikKCQrN0zqZFlg==");
    // The digest is taken over the decoded bytes, not over their base64 text. The view carries an
    // explicit size because a nonce may contain a zero byte.
    const std::string_view bytes(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    EXPECT_EQ(password_digest(bytes, "2010-09-16T07:50:45Z", "userpassword"), "tuPHnTkVsKCkmge1NLPppEcEAAD=");
}

// With the nonce and the time passed in, the header is fully predictable and can be compared as
// one string. The digest equals the one in the vector test although the user name differs, because
// only nonce, Created and password enter it.
TEST(WsSecurity, HeaderIsTheFixedTextAroundTheToken)
{
    const Nonce nonce = decode_nonce("LKqI6G/AikKCQrN0zqZFlg==");
    EXPECT_EQ(ws_security_header_at("us&<>\"'er", "userpassword", nonce, "2010-09-16T07:50:45Z"),
              "<wsse:Security s:mustUnderstand=\"1\" "
              "xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd\" "
              "xmlns:wsu=\"http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">"
              "<wsse:UsernameToken><wsse:Username>us&amp;&lt;&gt;&quot;'er</wsse:Username>"
              "<wsse:Password Type=\"http://docs.oasis-open.org/wss/2004/01/"
              "oasis-200401-wss-username-token-profile-1.0#PasswordDigest\">tuPHnTkVsKCkmge1NLPppEcEAAD=</wsse:Password>"
              "<wsse:Nonce EncodingType=\"http://docs.oasis-open.org/wss/2004/01/"
              "oasis-200401-wss-soap-message-security-1.0#Base64Binary\">LKqI6G/AikKCQrN0zqZFlg==</wsse:Nonce>"
              "<wsu:Created>2010-09-16T07:50:45Z</wsu:Created></wsse:UsernameToken></wsse:Security>");
}

// Only a truly empty user name suppresses the header, whatever the password is. A single space
// counts as a name and arrives untrimmed.
TEST(WsSecurity, EmptyUserNameSendsNothingButOneSpaceDoes)
{
    EXPECT_EQ(ws_security_header("", "secret"), "");
    const auto token = test::read_username_token(ws_security_header(" ", "secret"));
    ASSERT_TRUE(token);
    EXPECT_EQ(token->username, " ");
}

// Builds eight headers in a row and checks each nonce for its length and marker bits, the form of
// Created, and the digest recomputed from the values in the header itself.
TEST(WsSecurity, EachHeaderHasAFreshVersion4NonceAndTheCurrentSecond)
{
    std::set<std::string> nonces;
    const std::regex created_form(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z)");
    for (int i = 0; i < 8; ++i) {
        const auto token = test::read_username_token(ws_security_header("admin", ""));
        ASSERT_TRUE(token);
        EXPECT_EQ(token->nonce.size(), 24u);
        const Nonce nonce = decode_nonce(token->nonce);
        // Version 4 UUID layout: the high half of byte 6 is 4, and the top two bits of byte 8 are
        // binary 10. For example 0x4A >> 4 is 4, and 0xB7 >> 6 is 2.
        EXPECT_EQ(nonce[6] >> 4, 0x4);
        EXPECT_EQ(nonce[8] >> 6, 0x2);
        EXPECT_TRUE(std::regex_match(token->created, created_form)) << token->created;
        // An empty password: the digest covers the nonce and Created alone.
        EXPECT_EQ(token->digest, test::camera_digest(token->nonce, token->created, ""));
        nonces.insert(token->nonce);
    }
    // The set drops duplicates, so a size of eight means that no nonce came twice.
    EXPECT_EQ(nonces.size(), 8u);
}

TEST(XmlEscape, EscapesFourCharactersInOrderAndLeavesTheApostrophe)
{
    EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
    // Text that already looks escaped is escaped again, since the input is taken as plain text.
    // Conversely, the ampersand of an entity the function has just written must not be escaped: in
    // the first check < gives &lt; and not &amp;lt;.
    EXPECT_EQ(xml_escape("&amp;"), "&amp;amp;");
    EXPECT_EQ(xml_escape("ünï ☃"), "ünï ☃");
    EXPECT_EQ(xml_escape(""), "");
}

// Checks a whole exchange from both ends: the reply handed to the caller, and the request as the
// camera recorded it, down to the set of header names.
TEST(SoapCall, SendsTheEnvelopeByteForByteWithTheActionInTheContentType)
{
    FakeCamera camera;
    const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_EQ(*reply, fixture("device_information.xml"));

    const auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& request = requests[0];
    EXPECT_TRUE(request.authenticated);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/onvif/device_service");
    EXPECT_EQ(request.operation, "GetDeviceInformation");
    EXPECT_EQ(request.header("Content-Type"),
              "application/soap+xml; charset=utf-8; action=\"" + DEVICE_ACTION + "\"");
    ASSERT_TRUE(request.token);
    // The nonce and the time differ on every run, so the expected header is rebuilt from the token
    // the camera received. This holds only while soap_call and ws_security_header_at produce the
    // same text for the same inputs.
    const std::string security =
        ws_security_header_at("admin", "secret", decode_nonce(request.token->nonce), request.token->created);
    EXPECT_EQ(request.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                            "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                            "<s:Header>" + security + "</s:Header>"
                            "<s:Body>" + DEVICE_BODY + "</s:Body></s:Envelope>");

    // Nothing but what the client sends of its own and our Content-Type.
    std::set<std::string> names;
    for (const auto& [name, value] : request.headers)
        names.insert(name);
    // The sets must be equal, so an additional header such as User-Agent or SOAPAction fails the
    // test just as a missing one does.
    EXPECT_EQ(names, (std::set<std::string>{"Accept", "Content-Length", "Content-Type", "Host"}));
}

TEST(SoapCall, EmptyUserNameSendsNoHeaderEvenWithAPassword)
{
    FakeCamera camera;
    // By default the camera refuses a request without a token, as the missing header case of the
    // refused logins shows, so its check has to be switched off here.
    camera.set_auth(test::Auth::none);
    ASSERT_TRUE(soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "", "secret"));
    const auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 1u);
    // The s:Header element is left out altogether rather than sent empty.
    EXPECT_EQ(requests[0].body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\">"
                                "<s:Body>" + DEVICE_BODY + "</s:Body></s:Envelope>");
}

// The two credentials travel differently. The user name is XML text and is escaped, while the
// password only feeds the digest and must go in raw: escaping its quote or trimming its outer
// spaces would change the digest and the camera would refuse the login.
TEST(SoapCall, EscapedUserNameAndRawPasswordPassTheCamerasCheck)
{
    FakeCamera camera({.username = "o'ne & <two>", .password = " p\"ä ss "});
    const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "o'ne & <two>", " p\"ä ss ");
    ASSERT_TRUE(reply) << reply.error().full();
    const auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_TRUE(requests[0].authenticated);
    EXPECT_NE(requests[0].body.find("<wsse:Username>o'ne &amp; &lt;two&gt;</wsse:Username>"), std::string::npos);
}

TEST(SoapCall, RefusedLoginsAreTheUnauthorizedError)
{
    struct Case {
        const char* name;
        test::AuthFailure failure;
        // Null stands for sending no credentials: the call then gets an empty user name, which
        // produces no security header.
        const char* password;
    };
    for (const Case& c : {Case{"fault 400", test::AuthFailure::fault_400, "wrong"},
                          Case{"status 401", test::AuthFailure::status_401, "wrong"},
                          Case{"missing header", test::AuthFailure::fault_400, nullptr}}) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.set_auth_failure(c.failure);
        const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY,
                                     c.password ? "admin" : "", c.password ? c.password : "");
        ASSERT_FALSE(reply);
        // The text is the same for all three cases, so it says 401 even where the camera answered
        // with a fault of status 400. The chain has one entry because no lower-level cause is
        // wrapped.
        EXPECT_EQ(reply.error().message(), "unauthorized (401) \u2014 check the camera username/password");
        EXPECT_EQ(reply.error().chain().size(), 1u);
    }
}

// An HTTP error status alone does not make soap_call fail. Faults and even an HTML page come back
// as the body, so the caller has to inspect what it receives. Status 401 is the exception, covered
// by the refused logins above.
TEST(SoapCall, RepliesOfEveryOtherStatusAreReturnedAsTheyAre)
{
    struct Case {
        const char* fixture;
        int status;
    };
    FakeCamera camera;
    for (const Case& c : {Case{"fault_action_not_supported.xml", 400}, Case{"fault_invalid_arg.xml", 500},
                          Case{"device_information_env.xml", 200}, Case{"unauthorized.html", 403},
                          Case{"device_information_default_ns.xml", 404}}) {
        SCOPED_TRACE(c.fixture);
        camera.set_reply("GetDeviceInformation", fixture_reply(c.fixture, c.status));
        const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
        ASSERT_TRUE(reply) << reply.error().full();
        EXPECT_EQ(*reply, fixture(c.fixture));
    }
    // An empty body with status 200 is a successful, empty reply and not an error.
    camera.set_reply("GetDeviceInformation", test::Reply{.status = 200, .body = ""});
    EXPECT_EQ(soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret"), "");
}

// The login here is correct and the fault is a canned reply, so the error can come only from the
// body. Status 200 is included because a fault sent as a success must be caught too.
TEST(SoapCall, ANotAuthorizedFaultIsTheUnauthorizedErrorWhateverItsStatus)
{
    FakeCamera camera;
    for (const char* name : {"fault_not_authorized.xml", "fault_not_authorized_nested.xml",
                             "fault_not_authorized_default_ns.xml"}) {
        for (int status : {200, 400, 500}) {
            SCOPED_TRACE(std::string(name) + " " + std::to_string(status));
            camera.set_reply("GetDeviceInformation", fixture_reply(name, status));
            const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error().message(), UNAUTHORIZED_MESSAGE);
        }
    }
}

// The accepted form is a Value directly inside a Subcode somewhere inside a Fault, with any prefix
// or none on the elements and on the value. Attributes and whitespace around the value, including
// the non-breaking and ideographic spaces, are allowed. The rejected texts each break one part of
// that form, for instance NotAuthorizedYet, which only begins with the right word.
TEST(NotAuthorizedFault, RecognisesOnlyTheSubcodeValue)
{
    struct Case {
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"<s:Fault><s:Code><s:Value>s:Sender</s:Value><s:Subcode><s:Value>ter:NotAuthorized</s:Value>"
         "</s:Subcode></s:Code></s:Fault>", true},
        {"<Fault><Code><Subcode><Value>NotAuthorized</Value></Subcode></Code></Fault>", true},
        {"<env:Fault\n xmlns:env=\"x\">\n<env:Code><env:Subcode id=\"1\">\n\t<env:Value a=\"b\">"
         "\u00a0vendor-ns.x:NotAuthorized\u3000</env:Value></env:Subcode></env:Code></env:Fault>", true},
        {"<ß:Fault><ß:Subcode><ß:Value>tér:NotAuthorized</ß:Value></ß:Subcode></ß:Fault>", true},
        // Not the Subcode's Value, or not that value.
        {"<s:Fault><s:Code><s:Value>ter:NotAuthorized</s:Value></s:Code></s:Fault>", false},
        {"<s:Fault><s:Subcode><s:Value>ter:ActionNotSupported</s:Value></s:Subcode>"
         "<s:Reason><s:Text>NotAuthorized</s:Text></s:Reason></s:Fault>", false},
        {"<s:Fault><s:Subcode><s:Value>ter:NotAuthorizedYet</s:Value></s:Subcode></s:Fault>", false},
        {"<s:Fault><s:Subcode><s:Value>ter:Not Authorized</s:Value></s:Subcode></s:Fault>", false},
        {"<s:Fault><s:Subcode><s:Value>ter:NotAuthorized</s:Value ></s:Subcode></s:Fault>", false},
        // The element names end where the pattern says.
        {"<s:FaultX><s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode></s:FaultX>", false},
        {"<s:Fault><s:Subcodes><s:Value>ter:NotAuthorized</s:Value></s:Subcodes></s:Fault>", false},
        {"<s:Fault><s:Subcode><s:Values>ter:NotAuthorized</s:Values></s:Subcode></s:Fault>", false},
        {"<s:Subcode><s:Value>ter:NotAuthorized</s:Value></s:Subcode>", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(is_not_authorized_fault(c.text), c.matches) << c.text;
    EXPECT_TRUE(is_not_authorized_fault(fixture("fault_not_authorized.xml")));
    EXPECT_FALSE(is_not_authorized_fault(fixture("fault_invalid_arg.xml")));
}

// Besides foreign schemes the list holds an address without a scheme and an empty one: neither is
// completed to http. The chain has two entries, the message naming the address and the cause below
// it.
TEST(SoapCall, RefusesEveryAddressThatIsNotHttpOrHttps)
{
    for (const char* const address : {"ftp://127.0.0.1/onvif", "file:///etc/passwd", "rtsp://127.0.0.1/x",
                                  "127.0.0.1:80/onvif/device_service", "", "gopher://127.0.0.1:70/"}) {
        const std::string url = address;
        SCOPED_TRACE(url);
        const auto reply = soap_call(url, DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message(), "SOAP POST to " + url + " failed");
        EXPECT_EQ(reply.error().chain().size(), 2u);
    }
}

// Five ways to fail before a usable response exists: a closed port, a TLS camera, a redirect to
// ftp, a redirect loop and a malformed IPv6 address. All share one message, which names the
// address the caller gave and not the redirect target.
TEST(SoapCall, FailuresBeforeTheResponseNameTheAddress)
{
    const std::string closed = "http://127.0.0.1:" + std::to_string(test::closed_port()) + "/onvif/device_service";
    FakeCamera tls_camera({.tls = true});
    FakeCamera camera;
    camera.set_reply("GetDeviceInformation",
                     test::Reply{.status = 302, .headers = {{"Location", "ftp://127.0.0.1/device_service"}}});
    FakeCamera looping;
    // The relative Location leads back to the same path, so each request earns the same redirect
    // until the client gives up.
    looping.set_reply("GetDeviceInformation",
                      test::Reply{.status = 307, .headers = {{"Location", "/onvif/device_service"}}});

    for (const std::string& url : {closed, tls_camera.device_url(), camera.device_url(), looping.device_url(),
                                  std::string("http://[::1")}) {
        SCOPED_TRACE(url);
        const auto reply = soap_call(url, DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().message(), "SOAP POST to " + url + " failed");
        ASSERT_EQ(reply.error().chain().size(), 2u);
        EXPECT_FALSE(reply.error().chain()[1].empty());
    }
    // The TLS connection fails before a request gets through, so the credentials never reach this
    // camera.
    EXPECT_TRUE(tls_camera.requests().empty());
    EXPECT_EQ(looping.requests().size(), 11u); // the first request and ten redirects
}

TEST(SoapCall, FollowsARedirectToAnotherHttpAddress)
{
    FakeCamera target;
    FakeCamera camera;
    // Status 307 requires the client to repeat the method and body unchanged. The target therefore
    // receives the same POST with its token and can authenticate it.
    camera.set_reply("GetDeviceInformation", test::Reply{.status = 307, .headers = {{"Location", target.device_url()}}});
    const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_EQ(*reply, fixture("device_information.xml"));
    ASSERT_EQ(target.requests().size(), 1u);
    EXPECT_TRUE(target.requests()[0].authenticated);
}

TEST(SoapCall, BodiesThatCannotBeReadWholeAreReadingErrors)
{
    struct Case {
        const char* name;
        test::Reply reply;
        // Searched for as part of the second chain entry, so the surrounding wording may vary.
        const char* cause;
    };
    // One byte more than the limit is the smallest body that must be refused; the exact limit is
    // tested as accepted after the loop.
    std::string over(MAX_BODY_BYTES + 1, 'x');
    const Case cases[] = {
        {"not UTF-8", test::Reply{.body = "<Envelope>\xff\xfe caf\xe9</Envelope>"}, "not valid UTF-8"},
        {"over 10 MiB", test::Reply{.body = over}, "over the limit"},
        // Refused from its Content-Length, before a byte of it is read.
        {"announced over 10 MiB", test::Reply{.body = "<Envelope>", .announced_length = 20 * 1024 * 1024},
         "response body of 20971520 bytes is over the limit"},
        {"cut short", test::Reply{.body = "<Envelope><Body>", .announced_length = 4096}, "bytes missing"},
    };
    FakeCamera camera;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.set_reply("GetDeviceInformation", c.reply);
        const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
        ASSERT_FALSE(reply);
        // This message differs from the one for a failed POST: the response had begun, and only
        // its body could not be taken. In the last case 16 bytes arrive out of 4096 announced.
        EXPECT_EQ(reply.error().message(), "reading SOAP response body from " + camera.device_url());
        ASSERT_EQ(reply.error().chain().size(), 2u);
        EXPECT_NE(reply.error().chain()[1].find(c.cause), std::string::npos) << reply.error().chain()[1];
    }
    // A reply of exactly the limit is read.
    std::string limit(MAX_BODY_BYTES, ' ');
    camera.set_reply("GetDeviceInformation", test::Reply{.body = limit});
    const auto reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
    ASSERT_TRUE(reply) << reply.error().full();
    EXPECT_EQ(reply->size(), MAX_BODY_BYTES);

    // A NUL is a character of UTF-8 text: some camera servers end their replies with one.
    const std::string with_nul("<Envelope><Model>M</Model></Envelope>\0", 38);
    camera.set_reply("GetDeviceInformation", test::Reply{.body = with_nul});
    const auto nul_reply = soap_call(camera.device_url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
    ASSERT_TRUE(nul_reply) << nul_reply.error().full();
    // Compares all 38 bytes, 37 of markup and the NUL. The expected string was built with an
    // explicit length because a plain literal would end at the NUL.
    EXPECT_EQ(*nul_reply, with_nul);
}

// The server accepts no conversation, so this test lasts as long as the client's time limit. The
// cause is sought in full() because message() holds only the line with the address.
TEST(SoapCall, APeerThatNeverAnswersFailsAtTheTimeLimit)
{
    test::SilentServer silent;
    const auto reply = soap_call(silent.url(), DEVICE_ACTION, DEVICE_BODY, "admin", "secret");
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error().message(), "SOAP POST to " + silent.url() + " failed");
    EXPECT_NE(reply.error().full().find("timed out"), std::string::npos) << reply.error().full();
}

} // namespace
} // namespace tessivo::onvif
