// Outside text made safe to keep and to log.
#include <gtest/gtest.h>

#include "common/text.h"

using namespace tessivo;

TEST(Text, Utf8ValidityCountsNulAsACharacter)
{
    EXPECT_TRUE(is_valid_utf8(""));
    EXPECT_TRUE(is_valid_utf8(std::string_view("a\0b\0", 4)));
    EXPECT_TRUE(is_valid_utf8("caf\xC3\xA9"));
    EXPECT_FALSE(is_valid_utf8(std::string_view("a\0\xff", 3)));
    EXPECT_FALSE(is_valid_utf8("\xC3"));
    EXPECT_EQ(valid_utf8(std::string_view("a\0\xff", 3)), std::string_view("a\0\xEF\xBF\xBD", 5));
}

TEST(Text, AddressesInLogLinesLeaveOutUserInformation)
{
    struct Case {
        const char* url;
        const char* shown;
    } cases[] = {
        {"http://admin:secret@192.0.2.1:8080/onvif/device_service", "http://192.0.2.1:8080/onvif/device_service"},
        {"http://192.0.2.1/onvif?x=a@b", "http://192.0.2.1/onvif?x=a@b"},
        {"https://u@h", "https://h"},
        {"no scheme", "no scheme"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(address_for_log(c.url), c.shown) << c.url;
}

TEST(Text, TerminalTextEscapesWhatSteersATerminal)
{
    const std::pair<std::string, std::string> cases[] = {
        {"Caf\u00e9 \u6771\u4eac \"q\" \\ e\u0301 \u200f", "Caf\u00e9 \u6771\u4eac \"q\" \\ e\u0301 \u200f"},
        {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
        {std::string("nul\0", 4), "nul\\u{0}"},
        {"\x7f\u0080\u009f\u00a0", "\\u{7f}\\u{80}\\u{9f}\u00a0"},
        {"\u2029\u202a\u202b\u202c\u202d\u202e\u202f", "\u2029\\u{202a}\\u{202b}\\u{202c}\\u{202d}\\u{202e}\u202f"},
        {"\u2065\u2066\u2067\u2068\u2069\u206a", "\u2065\\u{2066}\\u{2067}\\u{2068}\\u{2069}\u206a"},
        {"bad\xff\xe2\x80", "bad\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(terminal_text(text), safe);
    EXPECT_EQ(address_for_log("http://u:p@192.0.2.1/onvif/media\x1b[2J\u202e"),
              "http://192.0.2.1/onvif/media\\u{1b}[2J\\u{202e}");
}
