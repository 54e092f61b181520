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
