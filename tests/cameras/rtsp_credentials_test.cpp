// Credentials go into rtsp:// addresses exactly once, percent-encoded.
#include <gtest/gtest.h>

#include "cameras/rtsp_credentials.h"

using namespace tessivo;

TEST(PercentEncodeUserinfo, KeepsOnlyUnreservedBytes)
{
    struct Case {
        const char* text;
        const char* want;
    } cases[] = {
        {"", ""},
        {"AZaz09-._~", "AZaz09-._~"},
        {"a b", "a%20b"},
        {"p@ss:w/rd", "p%40ss%3Aw%2Frd"},
        {"\xC3\xA9", "%C3%A9"},
        {"%", "%25"},
        {"\x01\x7f\xff", "%01%7F%FF"},
        {"?#[]!$&'()*+,;=", "%3F%23%5B%5D%21%24%26%27%28%29%2A%2B%2C%3B%3D"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(percent_encode_userinfo(c.text), c.want) << c.text;
    EXPECT_EQ(percent_encode_userinfo(std::string_view("a\0b", 3)), "a%00b");
}

TEST(RtspUrlWithCredentials, InsertsOnlyWhereTheAddressHasNoUserinfo)
{
    struct Case {
        const char* address;
        const char* user;
        const char* password;
        const char* want;
    } cases[] = {
        {"rtsp://192.168.1.64:554/Streaming/101", "admin", "",
            "rtsp://admin:@192.168.1.64:554/Streaming/101"},
        {"rtsp://cam/live", "admin", "a@b:c/d", "rtsp://admin:a%40b%3Ac%2Fd@cam/live"},
        {"rtsp://owner@cam:554/live", "admin", "secret", "rtsp://owner@cam:554/live"},
        {"rtsp://owner:pw@cam", "admin", "secret", "rtsp://owner:pw@cam"},
        {"rtsp://cam/path@x", "admin", "pw", "rtsp://admin:pw@cam/path@x"},
        {"rtsp://cam?x@y", "admin", "pw", "rtsp://cam?x@y"},
        {"rtsp://cam/live", "", "secret", "rtsp://cam/live"},
        {"rtsp://", "us er", "p w", "rtsp://us%20er:p%20w@"},
        {"rtsp://cam", "admin", "pw", "rtsp://admin:pw@cam"},
        {"RTSP://cam/live", "admin", "pw", "RTSP://cam/live"},
        {"rtsps://cam/live", "admin", "pw", "rtsps://cam/live"},
        {"rtsp:/", "admin", "pw", "rtsp:/"},
        {"", "admin", "pw", ""},
        {"http://cam/live", "admin", "pw", "http://cam/live"},
        {"rtsp://[fe80::1]:554/s", "\xC3\xA9", "x", "rtsp://%C3%A9:x@[fe80::1]:554/s"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rtsp_url_with_credentials(c.address, c.user, c.password), c.want) << c.address;
}
