// The text of cameras.json: what is accepted, what empties the list, and the exact pretty form.
#include <gtest/gtest.h>

#include "cameras/camera_file.h"

using namespace tessivo;
using namespace std::string_literals;

namespace {

Camera full_camera()
{
    // Optional fields all differ from their defaults (port 8080 rather than 80, discovered true),
    // so a field lost in the round trip below would show.
    return Camera{
        .id = "0b7f2c1e-3d4a-4b5c-8d6e-7f8091a2b3c4",
        .name = "Ingresso",
        .host = "192.168.1.64",
        .onvif_port = 8080,
        .username = "admin",
        .password = "s3cret",
        .xaddr = "http://192.168.1.64:8080/onvif/device_service",
        .rtsp_uri = "rtsp://192.168.1.64:554/Streaming/Channels/101",
        .discovered = true,
    };
}

} // namespace

TEST(CameraFileRead, AcceptsBothElementForms)
{
    // The array form goes by position: id, name, host, onvif_port, username, password, xaddr,
    // rtsp_uri, discovered. The first three are required and the rest may be left off the end. The
    // second literal is joined on outside the raw string so that its escapes become a real tab,
    // carriage return and newline after the array.
    auto cameras = parse_camera_file(R"( [
      {"id": "a", "name": "N", "host": "h", "onvif_port": 8080, "username": "u", "password": "p",
       "xaddr": "http://h/onvif", "rtsp_uri": null, "discovered": true},
      ["b", "M", "h2"],
      ["c", "O", "h3", 0, "u3", "p3", null, "rtsp://h3/s", false],
      {"name": "", "host": "", "onvif_port": 65535, "id": ""}
    ] )" "\t\r\n");
    // ASSERT leaves the test here on failure, because the lines below dereference the result.
    ASSERT_TRUE(cameras) << cameras.error().full();
    ASSERT_EQ(cameras->size(), 4u);

    const Camera& a = (*cameras)[0];
    EXPECT_EQ(a.id, "a");
    EXPECT_EQ(a.onvif_port, 8080);
    EXPECT_EQ(a.username, "u");
    EXPECT_EQ(a.password, "p");
    EXPECT_EQ(a.xaddr, "http://h/onvif");
    EXPECT_FALSE(a.rtsp_uri);
    EXPECT_TRUE(a.discovered);

    Camera b = (*cameras)[1];
    // Comparing the whole struct also covers the fields the short array left out, which must hold
    // their defaults.
    EXPECT_EQ(b, (Camera{.id = "b", .name = "M", .host = "h2", .onvif_port = 80}));

    const Camera& c = (*cameras)[2];
    // A port of 0 that is written out stays 0; only a missing one becomes 80. With 65535 below,
    // both ends of the accepted range are covered.
    EXPECT_EQ(c.onvif_port, 0);
    EXPECT_EQ(c.password, "p3");
    EXPECT_FALSE(c.xaddr);
    EXPECT_EQ(c.rtsp_uri, "rtsp://h3/s");

    // An empty id that is present is kept, unlike a missing id, which gets a generated one.
    EXPECT_EQ((*cameras)[3].id, "");
    EXPECT_EQ((*cameras)[3].onvif_port, 65535);
}

TEST(CameraFileRead, DefaultsAndUnknownKeys)
{
    // Unknown keys are skipped whatever their value. The repeated "x" passes because it lies
    // inside a skipped value, while a key repeated in the camera object itself is an error. Keys
    // are case-sensitive: were "NAME" taken for "name", its 5 would be refused.
    auto cameras = parse_camera_file(R"([{"name": "N", "host": "h",
        "note": {"deep": [1, 2.5, {"x": null, "x": true}], "s": "t"}, "extra": 1e99, "NAME": 5}])");
    ASSERT_TRUE(cameras) << cameras.error().full();
    ASSERT_EQ(cameras->size(), 1u);
    const Camera& camera = cameras->front();
    EXPECT_EQ(camera.name, "N");
    EXPECT_EQ(camera.onvif_port, 80);
    EXPECT_EQ(camera.username, "");
    EXPECT_EQ(camera.password, "");
    EXPECT_FALSE(camera.xaddr);
    EXPECT_FALSE(camera.rtsp_uri);
    EXPECT_FALSE(camera.discovered);
    // 36 characters is the length of a UUID in text form: 32 hex digits and 4 hyphens.
    EXPECT_EQ(camera.id.size(), 36u);

    // Without an id every read makes up a new one.
    auto again = parse_camera_file(R"([{"name": "N", "host": "h"}])");
    ASSERT_TRUE(again);
    EXPECT_NE(again->front().id, camera.id);

    // An empty array is a success holding no cameras, not an error.
    auto empty = parse_camera_file("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

TEST(CameraFileRead, EscapesAndNonAscii)
{
    auto cameras = parse_camera_file(R"([["i", "a\"b\\c\/d\u00e9\ud83d\ude00\u0000\n", "h"]])");
    ASSERT_TRUE(cameras) << cameras.error().full();
    // The s suffix keeps the NUL and the newline after it; a plain C string would end at the NUL.
    EXPECT_EQ(cameras->front().name, "a\"b\\c/d\xC3\xA9\xF0\x9F\x98\x80\0\n"s);
}

TEST(CameraFileRead, RejectsTheWholeFile)
{
    // The port cases sit at the edges: 65536 is one above the highest port, and
    // 18446744073709551616 is 2^64, one more than 64 unsigned bits hold. 80.0 and 8e1 equal 80 but
    // aren't written as integers, so they fail too. Null is accepted for xaddr and rtsp_uri alone,
    // and an array may have at most nine elements.
    const char* cases[] = {
        // not strict JSON
        "",
        " ",
        "\xEF\xBB\xBF[]",
        "[] // cameras",
        "/* cameras */ []",
        R"([["a", "N", "h"],])",
        R"([{"name": "N", "host": "h",}])",
        "[] []",
        "[]x",
        "\f[]",
        "[\"\xff\"]",
        "[\"a\xC3\"]",
        "\xff[]",
        "[\"\x01\"]",
        R"([["i", "\ud800", "h"]])",
        "[{'name': 'N', 'host': 'h'}]",
        // not an array of cameras
        "{}",
        "null",
        "\"[]\"",
        "[1]",
        "[null]",
        "[\"i\"]",
        // object form
        R"([{"host": "h"}])",
        R"([{"name": "N"}])",
        R"([{"name": null, "host": "h"}])",
        R"([{"name": "N", "host": "h", "name": "M"}])",
        R"([{"name": "N", "host": "h", "note": 1, "note": 2}])",
        R"([{"name": "N", "host": "h", "id": 7}])",
        R"([{"name": "N", "host": "h", "id": null}])",
        R"([{"name": "N", "host": "h", "username": null}])",
        R"([{"name": "N", "host": "h", "password": ["p"]}])",
        R"([{"name": "N", "host": "h", "xaddr": 1}])",
        R"([{"name": "N", "host": "h", "rtsp_uri": {}}])",
        R"([{"name": "N", "host": "h", "discovered": 1}])",
        R"([{"name": "N", "host": "h", "discovered": "true"}])",
        R"([{"name": "N", "host": "h", "discovered": null}])",
        R"([{"name": "N", "host": "h", "onvif_port": "80"}])",
        R"([{"name": "N", "host": "h", "onvif_port": 80.0}])",
        R"([{"name": "N", "host": "h", "onvif_port": 8e1}])",
        R"([{"name": "N", "host": "h", "onvif_port": -1}])",
        R"([{"name": "N", "host": "h", "onvif_port": 65536}])",
        R"([{"name": "N", "host": "h", "onvif_port": 18446744073709551616}])",
        R"([{"name": "N", "host": "h", "onvif_port": null}])",
        R"([{"name": "N", "host": "h", "onvif_port": true}])",
        // array form
        R"([["i", "N"]])",
        R"([[]])",
        R"([["i", "N", "h", 80, "u", "p", null, null, false, "tenth"]])",
        R"([["i", "N", "h", "80"]])",
        R"([["i", "N", null]])",
        R"([["i", "N", "h", 80, "u", "p", null, null, null]])",
        R"([["i", "N", ["h"]]])",
        // one bad element empties everything
        R"([["a", "N", "h"], ["b", "M", "h", -80]])",
    };
    // EXPECT lets the loop go on after a failure, and the printed text tells which case it was.
    // The texts pass as C strings, so a case with a NUL byte in it would be cut short.
    for (const char* text : cases)
        EXPECT_FALSE(parse_camera_file(text)) << text;
}

TEST(CameraFileRead, RepeatedKeysAreLookedForInEachObjectAlone)
{
    // Builds one camera object with 5000 unknown keys, k0 to k4999, then the two required ones.
    // The text in `last` goes before the closing brace, so it must bring its own leading comma.
    auto object = [](std::string_view last) {
        std::string text = "{";
        for (int i = 0; i < 5000; ++i)
            text += "\"k" + std::to_string(i) + "\": 0, ";
        return text + "\"name\": \"N\", \"host\": \"h\"" + std::string(last) + "}";
    };
    // Both objects hold the same keys, so this passes only if the keys seen in the first are
    // forgotten before the second.
    auto both = parse_camera_file("[" + object("") + ", " + object("") + "]");
    ASSERT_TRUE(both) << both.error().full();
    EXPECT_EQ(both->size(), 2u);

    // Here k4999 comes once from the loop and again at the end of the second object. The message
    // counts cameras from 1, hence "camera 2".
    auto repeated = parse_camera_file("[" + object("") + ", " + object(", \"k4999\": 1") + "]");
    ASSERT_FALSE(repeated);
    EXPECT_EQ(repeated.error().message(), "camera 2: key \"k4999\" occurs twice");
}

TEST(CameraFileWrite, EmptyListIsTwoCharacters)
{
    EXPECT_EQ(write_camera_file({}), "[]");
}

TEST(CameraFileWrite, PrettyFormByteForByte)
{
    // The name gathers the cases the writer treats differently: quote, backslash, slash, control
    // characters with and without a short escape, 0x7f, UTF-8 sequences of two, three and four
    // bytes, and a NUL that the s suffix keeps.
    Camera second{
        .id = "b",
        .name = "q\"b\\s/\b\t\n\f\r\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\0z"s,
        .host = "h",
        .onvif_port = 0,
    };
    const Camera cameras[] = {full_camera(), second};
    const std::string want =
        "[\n"
        "  {\n"
        "    \"id\": \"0b7f2c1e-3d4a-4b5c-8d6e-7f8091a2b3c4\",\n"
        "    \"name\": \"Ingresso\",\n"
        "    \"host\": \"192.168.1.64\",\n"
        "    \"onvif_port\": 8080,\n"
        "    \"username\": \"admin\",\n"
        "    \"password\": \"s3cret\",\n"
        "    \"xaddr\": \"http://192.168.1.64:8080/onvif/device_service\",\n"
        "    \"rtsp_uri\": \"rtsp://192.168.1.64:554/Streaming/Channels/101\",\n"
        "    \"discovered\": true\n"
        "  },\n"
        "  {\n"
        "    \"id\": \"b\",\n"
        "    \"name\": \"q\\\"b\\\\s/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\\u0000z\",\n"
        "    \"host\": \"h\",\n"
        "    \"onvif_port\": 0,\n"
        "    \"username\": \"\",\n"
        "    \"password\": \"\",\n"
        "    \"xaddr\": null,\n"
        "    \"rtsp_uri\": null,\n"
        "    \"discovered\": false\n"
        "  }\n"
        "]";
    EXPECT_EQ(write_camera_file(cameras), want);

    // Reading the expected text back must give equal cameras, so the escaping loses nothing for
    // valid UTF-8.
    auto back = parse_camera_file(want);
    ASSERT_TRUE(back) << back.error().full();
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], full_camera());
    EXPECT_EQ((*back)[1], second);
}

TEST(CameraFileWrite, BytesThatAreNotUtf8StayReadable)
{
    // A name that is not UTF-8 must not make the next start lose the whole list.
    const Camera cameras[] = {{.id = "i", .name = "a\xff" "b\xC3", .host = "h"}};
    // 0xff can't occur in UTF-8, and 0xC3 opens a two-byte sequence that the end of the name cuts
    // off. Each is replaced by U+FFFD, bytes EF BF BD. The literals are split before "b" because
    // it is a hex digit and would otherwise join the escape.
    auto text = write_camera_file(cameras);
    EXPECT_NE(text.find("\"name\": \"a\xEF\xBF\xBD" "b\xEF\xBF\xBD\""), std::string::npos) << text;
    auto back = parse_camera_file(text);
    ASSERT_TRUE(back);
    // The replacement is permanent: the name read back holds U+FFFD, not the original bytes.
    EXPECT_EQ(back->front().name, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");
}
