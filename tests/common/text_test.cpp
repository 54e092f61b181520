// Outside text made safe to keep and to log.
#include <gtest/gtest.h>

#include <glib.h>

#include <string>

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

TEST(Text, ShownTextIsCutToItsBound)
{
    const std::string a256(256, 'a');
    const std::string a255(255, 'a');
    // Four-byte characters count as one each, so do bytes that are not UTF-8.
    std::string faces;
    for (int i = 0; i < 300; ++i)
        faces += "\U0001F600";
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"Hikvision \u00e8 & <b>", "Hikvision \u00e8 & <b>"},
        {a256, a256},
        {a256 + "b", a255 + "\u2026"},
        {std::string(5 << 20, 'x'), std::string(255, 'x') + "\u2026"},
        {faces.substr(0, 256 * 4), faces.substr(0, 256 * 4)},
        {faces, faces.substr(0, 255 * 4) + "\u2026"},
        {std::string(300, '\xff'), [] {
             std::string replaced;
             for (int i = 0; i < 255; ++i)
                 replaced += "\uFFFD";
             return replaced + "\u2026";
         }()},
        {"ok\xff", "ok\uFFFD"},
    };
    for (const auto& [text, shown] : cases) {
        EXPECT_EQ(shown_text(text), shown) << text.substr(0, 40);
        EXPECT_EQ(is_cut_when_shown(text), shown != valid_utf8(text)) << text.substr(0, 40);
        EXPECT_LE(g_utf8_strlen(shown_text(text).c_str(), -1), static_cast<glong>(SHOWN_TEXT_CHARS));
    }
}

TEST(Text, LogLinesCarryOutsideTextCutAndEscaped)
{
    const auto times = [](std::string_view piece, std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i)
            text += piece;
        return text;
    };
    // What a camera whose PTZ address is 10 MiB of U+0001 makes of an error message.
    const std::string controls(10 << 20, '\x01');
    const std::pair<std::string, std::string> texts[] = {
        {"SOAP POST to http://cam/\x1b[2J failed", "SOAP POST to http://cam/\\u{1b}[2J failed"},
        {std::string(300, 'a'), std::string(255, 'a') + "\u2026"},
        {"SOAP POST to " + controls, "SOAP POST to " + times("\\u{1}", 255 - 13) + "\u2026"},
    };
    // Compared in a bounded part, so that a failure does not print megabytes.
    for (const auto& [text, logged] : texts) {
        const std::string got = text_for_log(text);
        EXPECT_EQ(got.size(), logged.size()) << text.substr(0, 40);
        EXPECT_EQ(got.substr(0, 4096), logged) << text.substr(0, 40);
    }

    // The user information goes before the cut: a long password shows nowhere.
    const std::pair<std::string, std::string> addresses[] = {
        {"http://admin:" + std::string(2000, 'p') + "@192.0.2.1/onvif/ptz", "http://192.0.2.1/onvif/ptz"},
        {"http://u:p@" + controls, "http://" + times("\\u{1}", 255 - 7) + "\u2026"},
        {"http://" + controls, "http://" + times("\\u{1}", 255 - 7) + "\u2026"},
    };
    for (const auto& [url, logged] : addresses) {
        const std::string got = address_for_log(url);
        EXPECT_EQ(got.size(), logged.size()) << url.substr(0, 40);
        EXPECT_EQ(got.substr(0, 4096), logged) << url.substr(0, 40);
    }
}
