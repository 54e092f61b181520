// Reading WS-Discovery answers: the Probe text, addresses, ports and names.
#include <gtest/gtest.h>

#include "onvif/discovery/discovery.h"
#include "responder.h"

using namespace tessivo::onvif;
using namespace tessivo::onvif::discovery;
using tessivo::test::AnswerShape;
using tessivo::test::probe_match;

// The length is fixed because the ID has a fixed width: a UUID in text form is 36 characters. The
// network test expects the same 648 bytes from a real probe, so a change to the text has to be
// made in both places.
TEST(Discovery, ProbeMessage)
{
    auto text = probe_message("0a1b2c3d-0000-4000-8000-123456789abc");
    EXPECT_EQ(text.size(), 648u);
    EXPECT_TRUE(text.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?><e:Envelope xmlns:e="));
    EXPECT_NE(text.find("<e:Header><w:MessageID>urn:uuid:0a1b2c3d-0000-4000-8000-123456789abc</w:MessageID>"
                        "<w:To>urn:schemas-xmlsoap-org:ws:2005:04:discovery</w:To>"),
        std::string::npos);
    EXPECT_TRUE(text.ends_with("<e:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types>"
                               "</d:Probe></e:Body></e:Envelope>"));
    // Together with the length, this catches line layout or stray spaces slipping in between the
    // elements.
    EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 8);
}

// A port that cannot be used does not reject the address; the default of the scheme takes its
// place. That covers 65536, one more than a port can hold, "80a" with its trailing letter, and an
// empty port, which gives 443 under https. A leading plus is accepted, so "+8080" is 8080.
TEST(Discovery, HostAndPort)
{
    struct Case {
        const char* xaddr;
        // User information before the @ is dropped from the host. When the host is missing, the
        // text ":8080" is kept whole as the host and the port falls back to 80. Brackets stay part
        // of an IPv6 host, so its inner colons are not taken for a port.
        HostPort want;
    } cases[] = {
        {"http://192.0.2.10/onvif/device_service", {"192.0.2.10", 80}},
        {"https://192.0.2.10/onvif/device_service", {"192.0.2.10", 443}},
        {"http://admin@192.0.2.10:8080/onvif/device_service", {"192.0.2.10", 8080}},
        {"http://192.0.2.10:+8080/x", {"192.0.2.10", 8080}},
        {"http://192.0.2.10:65536/x", {"192.0.2.10", 80}},
        {"http://192.0.2.10:80a/x", {"192.0.2.10", 80}},
        {"https://192.0.2.10:/x", {"192.0.2.10", 443}},
        {"http://:8080/x", {":8080", 80}},
        {"http://192.0.2.10", {"192.0.2.10", 80}},
        // The host a client contacts: the authority ends at "?" and "#" too.
        {"http://203.0.113.9?@192.168.1.64/onvif/device_service", {"203.0.113.9", 80}},
        {"http://203.0.113.9#@192.168.1.64:81/", {"203.0.113.9", 80}},
        {"http://user:pw@198.51.100.7:8899?x", {"198.51.100.7", 8899}},
        // Bracketed IPv6: the port comes only after the bracket.
        {"http://[fe80::1]:8080/onvif/device_service", {"[fe80::1]", 8080}},
        {"http://[fe80::1]/onvif/device_service", {"[fe80::1]", 80}},
        {"https://[2001:db8::5]/onvif", {"[2001:db8::5]", 443}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(host_and_port(c.xaddr), c.want) << c.xaddr;
}

// The first scope containing the key decides: if its value is empty there is no result, even when
// a later scope has one. Within a scope the last occurrence of the key counts, so "x/name/second"
// gives "second".
TEST(Discovery, ScopeValues)
{
    struct Case {
        const char* scopes;
        const char* key;
        // The value is percent-decoded, and an escape without two hex digits stays as written. A
        // plus is not a space. Bytes that are not UTF-8, and a decoded zero byte, become the
        // replacement character. The literal before "b" is split because b is a hex digit and
        // would be read into the escape.
        std::optional<std::string> want;
    } cases[] = {
        {"onvif://www.onvif.org/name/Front%20Door onvif://www.onvif.org/hardware/X1", "/name/", "Front Door"},
        {"onvif://www.onvif.org/name/Caf%C3%A9", "/name/", "Café"},
        {"onvif://www.onvif.org/name/%ZZ%", "/name/", "%ZZ%"},
        {"onvif://www.onvif.org/name/a%\xC3\xA9", "/name/", "a%\xC3\xA9"},
        {"onvif://www.onvif.org/name/a+b_c", "/name/", "a+b_c"},
        {"onvif://www.onvif.org/name/x/name/second", "/name/", "second"},
        {"onvif://www.onvif.org/name/ onvif://www.onvif.org/name/Later", "/name/", std::nullopt},
        {"onvif://www.onvif.org/hardware/IPC", "/name/", std::nullopt},
        {"onvif://www.onvif.org/name/%FF", "/name/", "\xEF\xBF\xBD"},
        {"onvif://www.onvif.org/name/a%00b", "/name/", "a\xEF\xBF\xBD" "b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(probe_scope_value(c.scopes, c.key), c.want) << c.scopes;
}

TEST(Discovery, ReadingAnswers)
{
    // Both a name and a hardware scope are present, and the name wins.
    auto one = read_answer(probe_match("http://192.0.2.10/onvif/device_service",
        "onvif://www.onvif.org/name/Garage onvif://www.onvif.org/hardware/IPC-1"));
    ASSERT_TRUE(one);
    EXPECT_EQ(*one, (DiscoveredDevice{"http://192.0.2.10/onvif/device_service", "192.0.2.10", "Garage", 80}));

    // The first usable address is taken. The urn is passed over, and so is the one with an
    // upper-case scheme, which leaves the https address and its port 443. With no name scope, the
    // hardware scope supplies the name.
    auto urn_first = read_answer(probe_match("urn:uuid:1234 HTTP://192.0.2.9/x https://192.0.2.11/onvif/device_service",
        "onvif://www.onvif.org/hardware/IPC-2", AnswerShape::MultiLine));
    ASSERT_TRUE(urn_first);
    EXPECT_EQ(*urn_first, (DiscoveredDevice{"https://192.0.2.11/onvif/device_service", "192.0.2.11", "IPC-2", 443}));

    // With no scopes at all, the host serves as the name, brackets included.
    auto no_scopes = read_answer(probe_match("http://[fe80::2]:8000/onvif", "", AnswerShape::DefaultNamespace));
    ASSERT_TRUE(no_scopes);
    EXPECT_EQ(no_scopes->name, "[fe80::2]");
    EXPECT_EQ(no_scopes->port, 8000);

    // Three texts that give no device: a message that is not a probe answer, an answer with no
    // http or https address, and a match without any address element.
    EXPECT_FALSE(read_answer(tessivo::test::hello("http://192.0.2.10/onvif/device_service")));
    EXPECT_FALSE(read_answer(probe_match("urn:uuid:1234 ftp://192.0.2.10/", "")));
    EXPECT_FALSE(read_answer("<d:ProbeMatch>no addresses</d:ProbeMatch>"));
}
