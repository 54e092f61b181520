// The headless subcommands, run as the real program against the fake camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <format>
#include <optional>
#include <string>
#include <vector>

#include "child.h"
#include "cli/cli.h"
#include "cli/output.h"
#include "fake_camera.h"

using namespace tessivo::test;
using tessivo::cli::debug_form;
using tessivo::cli::masked_credentials_url;
using tessivo::cli::pad_right;
using tessivo::cli::read_port;
using tessivo::cli::terminal_text;

namespace {

const std::string usage = "usage: <host> [port] <user> <pass>";

std::vector<Line> device_lines(const FakeCamera& camera)
{
    return {
        out("\u2192 GetDeviceInformation " + camera.device_url()),
        out("  manufacturer : Orvalen"),
        out("  model        : OV-2231 Dome"),
        out("  serial       : OV2231-20240118-CCWR0042"),
        out("  firmware     : V5.7.3 build 240118"),
        out("  hardware id  : 88"),
    };
}

Reply device_information(const std::string& manufacturer, const std::string& model)
{
    return Reply{.body = std::format(
                     R"(<?xml version="1.0" encoding="UTF-8"?><env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope" xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><env:Body><tds:GetDeviceInformationResponse><tds:Manufacturer>{}</tds:Manufacturer><tds:Model>{}</tds:Model><tds:FirmwareVersion>1.0</tds:FirmwareVersion><tds:SerialNumber>S1</tds:SerialNumber><tds:HardwareId>H1</tds:HardwareId></tds:GetDeviceInformationResponse></env:Body></env:Envelope>)",
                     manufacturer, model)};
}

// How many lines of a text start with a prefix.
std::size_t lines_starting(const std::string& text, const std::string& prefix)
{
    std::size_t count = 0;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        count += text.compare(at, prefix.size(), prefix) == 0;
        at = end + 1;
    }
    return count;
}

} // namespace

TEST(CliText, PortTexts)
{
    const std::vector<std::pair<std::string, std::uint16_t>> cases = {
        {"8080", 8080}, {"+8080", 8080}, {"008080", 8080}, {"0", 0}, {"65535", 65535},
        {"000000000000000000000065535", 65535}, {"65536", 80}, {"99999999999999999999", 80},
        {"8080x", 80}, {"+", 80}, {"", 80}, {"-1", 80}, {"++80", 80}, {" 80", 80}, {"80 ", 80}, {"8 0", 80},
        {"\u0668\u0660", 80}, // Arabic-Indic digits are not decimal digits here
    };
    for (const auto& [text, port] : cases)
        EXPECT_EQ(read_port(text), port) << '"' << text << '"';
}

TEST(CliText, DebugForm)
{
    const std::vector<std::pair<std::optional<std::string>, std::string>> cases = {
        {std::nullopt, "None"},
        {"", R"(Some(""))"},
        {"Front Door", R"(Some("Front Door"))"},
        {"say \"hi\" it's a\\b", R"(Some("say \"hi\" it's a\\b"))"},
        {std::string("a\0b\tc\rd\ne", 9), R"(Some("a\0b\tc\rd\ne"))"},
        {"\x1b[31mred\x7f", R"(Some("\u{1b}[31mred\u{7f}"))"},
        {"\u009b\u00a0caf\u00e9 \u6771\u4eac", "Some(\"\\u{9b}\u00a0caf\u00e9 \u6771\u4eac\")"},
        {"e\u0301", R"(Some("e\u{301}"))"},        // a combining mark is not printable
        {"zw\u200bsp", R"(Some("zw\u{200b}sp"))"}, // nor a format character
        {"\U0001F4F7", "Some(\"\U0001F4F7\")"},
    };
    for (const auto& [text, form] : cases)
        EXPECT_EQ(debug_form(text), form);
}

TEST(CliText, TerminalTextEscapesOnlyControls)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"OV-2231 Dome", "OV-2231 Dome"},
        {"Caf\u00e9 \u6771\u4eac \"q\" \\ e\u0301", "Caf\u00e9 \u6771\u4eac \"q\" \\ e\u0301"},
        {"\x1b]0;owned\x07", "\\u{1b}]0;owned\\u{7}"},
        {"a\nb\rc\td", "a\\u{a}b\\u{d}c\\u{9}d"},
        {std::string("nul\0", 4), "nul\\u{0}"},
        {"\x7f\u0080\u009f\u00a0", "\\u{7f}\\u{80}\\u{9f}\u00a0"},
        {"bad\xff", "bad\uFFFD"},
    };
    for (const auto& [text, safe] : cases)
        EXPECT_EQ(terminal_text(text), safe);
}

TEST(CliText, DebugFormEscapesBidirectionalControls)
{
    const std::pair<const char*, const char*> cases[] = {
        {"\u202a", "202a"}, {"\u202b", "202b"}, {"\u202c", "202c"}, {"\u202d", "202d"}, {"\u202e", "202e"},
        {"\u2066", "2066"}, {"\u2067", "2067"}, {"\u2068", "2068"}, {"\u2069", "2069"},
    };
    for (const auto& [control, hex] : cases)
        EXPECT_EQ(debug_form(std::string("a") + control + "b"), std::format("Some(\"a\\u{{{}}}b\")", hex));
}

TEST(CliText, PaddingCountsCharacters)
{
    EXPECT_EQ(pad_right("Ptz", 10), "Ptz       ");
    EXPECT_EQ(pad_right("Thermalcam", 10), "Thermalcam");
    EXPECT_EQ(pad_right("Accesscontrol", 10), "Accesscontrol");
    EXPECT_EQ(pad_right("M\u00e9dia", 10), "M\u00e9dia     ");
}

TEST(CliText, MaskedCredentials)
{
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"rtsp://10.0.0.5:554/live", "admin", "rtsp://admin:****@10.0.0.5:554/live"},
        {"rtsp://10.0.0.5/live", "ad min@x", "rtsp://ad%20min%40x:****@10.0.0.5/live"},
        {"rtsp://10.0.0.5/live", "", "rtsp://10.0.0.5/live"},
        {"rtsp://u:p@10.0.0.5/live", "admin", "rtsp://u:p@10.0.0.5/live"},
        {"http://10.0.0.5/live", "admin", "http://10.0.0.5/live"},
    };
    for (const auto& [address, user, masked] : cases)
        EXPECT_EQ(masked_credentials_url(address, user), masked);
}

TEST(CliArguments, WrongCountsPrintTheUsageLine)
{
    for (const std::string command : {"info", "meta", "resolve"}) {
        for (const std::vector<std::string>& rest : std::vector<std::vector<std::string>>{
                 {}, {"127.0.0.1"}, {"127.0.0.1", "admin"}, {"127.0.0.1", "80", "admin", "secret", "extra"}}) {
            std::vector<std::string> arguments{command};
            arguments.insert(arguments.end(), rest.begin(), rest.end());
            SCOPED_TRACE(command + " with " + std::to_string(rest.size()) + " arguments");
            EXPECT_TRANSCRIPT(run_tessivo(arguments), 1, {err(usage)});
        }
    }
}

TEST(CliArguments, PortTextsReachTheCamera)
{
    FakeCamera camera;
    const std::string port = std::to_string(camera.port());
    for (const std::string& text : {port, "+" + port, "000" + port}) {
        SCOPED_TRACE(text);
        EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", text, "admin", "secret"}), 0, device_lines(camera));
    }
}

TEST(CliArguments, PortZeroIsUsed)
{
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", "0", "admin", "secret"}), 1,
                      {out("\u2192 GetDeviceInformation http://127.0.0.1:0/onvif/device_service"),
                       err("  error: SOAP POST to http://127.0.0.1:0/onvif/device_service failed")});
}

TEST(CliArguments, ArgumentThatIsNotUtf8DoesNotAbort)
{
    FakeCamera camera;
    EXPECT_TRANSCRIPT(run_tessivo({"info", "\xff\xfe"}), 1, {err(usage)});
    // The user name reaches the camera as U+FFFD, which it does not know.
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "adm\xffin", "secret"}), 1,
                      {out("\u2192 GetDeviceInformation " + camera.device_url()),
                       err("  error: unauthorized (401) \u2014 check the camera username/password")});
    ASSERT_FALSE(camera.requests().empty());
    EXPECT_EQ(camera.requests().back().token->username, "adm\uFFFDin");
}

TEST(CliInfo, FailuresGoToStandardError)
{
    const int closed = closed_port();
    const std::string closed_url = std::format("http://127.0.0.1:{}/onvif/device_service", closed);
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(closed), "admin", "secret"}), 1,
                      {out("\u2192 GetDeviceInformation " + closed_url),
                       err("  error: SOAP POST to " + closed_url + " failed")});

    FakeCamera camera;
    const std::string port = std::to_string(camera.port());
    const std::vector<Line> refused = {
        out("\u2192 GetDeviceInformation " + camera.device_url()),
        err("  error: unauthorized (401) \u2014 check the camera username/password"),
    };
    // A conformant camera refuses a wrong password with a NotAuthorized Fault...
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", port, "admin", "wrong"}), 1, refused);
    // ...others with status 401.
    camera.set_auth_failure(AuthFailure::status_401);
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", port, "admin", "wrong"}), 1, refused);
}

TEST(CliInfo, EmptyModelPrintsNothingAfterTheColon)
{
    FakeCamera camera;
    camera.set_reply("GetDeviceInformation", device_information("Orvalen", ""));
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}), 0,
                      {out("\u2192 GetDeviceInformation " + camera.device_url()), out("  manufacturer : Orvalen"),
                       out("  model        : "), out("  serial       : S1"), out("  firmware     : 1.0"),
                       out("  hardware id  : H1")});
}

TEST(CliInfo, CameraTextCannotDriveTheTerminal)
{
    FakeCamera camera;
    camera.set_reply("GetDeviceInformation",
                     device_information("Caf\u00e9 \x1b[2J\x1b]0;owned\x07\u009b", "Dome\n  serial       : forged"));
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}), 0,
                      {out("\u2192 GetDeviceInformation " + camera.device_url()),
                       out("  manufacturer : Caf\u00e9 \\u{1b}[2J\\u{1b}]0;owned\\u{7}\\u{9b}"),
                       out("  model        : Dome\\u{a}  serial       : forged"), out("  serial       : S1"),
                       out("  firmware     : 1.0"), out("  hardware id  : H1")});
}

TEST(CliInfo, BidirectionalControlsCannotReorderTheLine)
{
    FakeCamera camera;
    camera.set_reply("GetDeviceInformation",
        Reply{.body = "<s:Envelope><s:Body><tds:GetDeviceInformationResponse>"
                      "<tds:Manufacturer>\u2066Orvalen\u2069</tds:Manufacturer><tds:Model>Dome\u202a\u202b\u202c\u202d</tds:Model>"
                      "<tds:SerialNumber>OV\u202e2231</tds:SerialNumber><tds:FirmwareVersion>\u2067\u2068</tds:FirmwareVersion>"
                      "<tds:HardwareId>88\u200f</tds:HardwareId></tds:GetDeviceInformationResponse></s:Body></s:Envelope>"});
    EXPECT_TRANSCRIPT(run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}), 0,
                      {out("\u2192 GetDeviceInformation " + camera.device_url()),
                       out("  manufacturer : \\u{2066}Orvalen\\u{2069}"),
                       out("  model        : Dome\\u{202a}\\u{202b}\\u{202c}\\u{202d}"),
                       out("  serial       : OV\\u{202e}2231"), out("  firmware     : \\u{2067}\\u{2068}"),
                       // A right-to-left mark only changes how neutral characters next to it lean.
                       out("  hardware id  : 88\u200f")});
}

TEST(CliInfo, WorksWithoutGStreamerPlugins)
{
    FakeCamera camera;
    const auto empty = std::filesystem::temp_directory_path() / std::format("tessivo-no-plugins-{}", getpid());
    std::filesystem::create_directories(empty);
    const std::map<std::string, std::string> environment = {
        {"GST_PLUGIN_SYSTEM_PATH_1_0", empty.string()},
        {"GST_PLUGIN_SYSTEM_PATH", empty.string()},
        {"GST_PLUGIN_PATH_1_0", empty.string()},
        {"GST_REGISTRY_1_0", (empty / "registry.bin").string()},
    };
    EXPECT_TRANSCRIPT(
        run_tessivo({"info", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}, environment), 0,
        device_lines(camera));
    std::filesystem::remove_all(empty);
}

TEST(CliMeta, EverythingTheCameraTells)
{
    FakeCamera camera;
    const std::string base = camera.base_url();
    camera.set_reply("GetServices", Reply{.body = R"(<?xml version="1.0"?><s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope" xmlns:tds="http://www.onvif.org/ver10/device/wsdl"><s:Body><tds:GetServicesResponse>)"
                                                  R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver10/device/wsdl</tds:Namespace><tds:XAddr>{{base}}/onvif/device_service</tds:XAddr></tds:Service>)"
                                                  R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace><tds:XAddr>{{base}}/onvif/media_service</tds:XAddr></tds:Service>)"
                                                  R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>{{base}}/onvif/ptz_service</tds:XAddr></tds:Service>)"
                                                  R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver10/thermalcam/wsdl</tds:Namespace><tds:XAddr>{{base}}/onvif/thermal</tds:XAddr></tds:Service>)"
                                                  R"(<tds:Service><tds:Namespace>http://example.com/accesscontrol/wsdl</tds:Namespace><tds:XAddr>{{base}}/onvif/access&#x1b;[1m</tds:XAddr></tds:Service>)"
                                                  R"(</tds:GetServicesResponse></s:Body></s:Envelope>)"});
    const std::string rtsp = R"(rtsp=Some("rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0"))";
    EXPECT_TRANSCRIPT(
        run_tessivo({"meta", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}), 0,
        {out("\u2192 collect_metadata " + camera.device_url()),
         out("  device   : Orvalen OV-2231 Dome (fw V5.7.3 build 240118)"),
         out(R"(  scopes   : name=Some("Front Door Cam") hardware=Some("IPC 2000") location=Some("country/italy%2Froma"))"),
         out("  network  : eth0 mac=00:12:41:5c:a1:a5 mtu=1500 ip=192.168.1.64"), out("  has_ptz  : true"),
         out("  service  : Device     " + base + "/onvif/device_service"),
         out("  service  : Media      " + base + "/onvif/media_service"),
         out("  service  : Ptz        " + base + "/onvif/ptz_service"),
         out("  service  : Thermalcam " + base + "/onvif/thermal"),
         // Entities are not decoded: what a camera writes as &#x1b; stays that text.
         out("  service  : Accesscontrol " + base + "/onvif/access&#x1b;[1m"),
         out("  stream   : mainStream [H264] 2560\u00D71440 25fps 4096kbps " + rtsp),
         out("  stream   : subStream [H264] 640\u00D7360 15fps 512kbps " + rtsp)});
}

TEST(CliMeta, UnreachableCameraStillSucceeds)
{
    const int closed = closed_port();
    const std::string url = std::format("http://127.0.0.1:{}/onvif/device_service", closed);
    EXPECT_TRANSCRIPT(run_tessivo({"meta", "127.0.0.1", std::to_string(closed), "admin", "secret"}), 0,
                      {out("\u2192 collect_metadata " + url), out("  device   :   (fw )"),
                       out("  scopes   : name=None hardware=None location=None"), out("  has_ptz  : false")});
}

TEST(CliMeta, ACameraOfHugeStreamAddressesPrintsLittle)
{
    FakeCamera camera;
    std::string profiles;
    for (int i = 0; i < 100; ++i)
        profiles += std::format(R"(<trt:Profiles token="P{}"><tt:Name>Stream {}</tt:Name></trt:Profiles>)", i, i);
    camera.set_reply("GetProfiles", Reply{.body = "<s:Envelope><s:Body><trt:GetProfilesResponse>" + profiles +
                                                  "</trt:GetProfilesResponse></s:Body></s:Envelope>"});
    camera.set_reply("GetStreamUri", Reply{.body = "<s:Envelope><s:Body><trt:GetStreamUriResponse><tt:Uri>rtsp://cam/" +
                                                   std::string(64 * 1024, 'a') +
                                                   "</tt:Uri></trt:GetStreamUriResponse></s:Body></s:Envelope>"});
    const auto run = run_tessivo({"meta", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
    EXPECT_EQ(run.status, 0);
    EXPECT_LT(run.out.size(), 1024u * 1024u);
    EXPECT_NE(run.out.find("  stream   : Stream 0 []  fps kbps rtsp=None\n"), std::string::npos);
    EXPECT_NE(run.out.find("  stream   : Stream 63 []  fps kbps rtsp=None\n"), std::string::npos);
    EXPECT_EQ(run.out.find("  stream   : Stream 64 "), std::string::npos);
    EXPECT_EQ(run.out.find("rtsp=Some"), std::string::npos);
}

TEST(CliMeta, AnOverlongPtzServiceAddressIsNeverPrinted)
{
    FakeCamera camera;
    const std::string ptz = "http://127.0.0.1/" + std::string((10 << 20) - 2048, '\x01');
    camera.set_reply("GetServices",
        Reply{.body = R"(<s:Envelope><s:Body><tds:GetServicesResponse>)"
                      R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>)"
                      R"(<tds:XAddr>{{base}}/onvif/media_service</tds:XAddr></tds:Service>)"
                      R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>)" +
                      ptz + "</tds:XAddr></tds:Service></tds:GetServicesResponse></s:Body></s:Envelope>"});
    const auto run = run_tessivo({"meta", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"},
                                 {{"TESSIVO_LOG", "debug"}});
    const std::string shown = run.out.substr(0, 4096);
    EXPECT_EQ(run.status, 0) << run.err.substr(0, 4096);
    EXPECT_EQ(lines_starting(run.out, "  service  : "), 1u) << shown;
    EXPECT_NE(run.out.find("  service  : Media      " + camera.media_url() + "\n"), std::string::npos) << shown;
    EXPECT_NE(run.out.find("  has_ptz  : false\n"), std::string::npos) << shown;
    EXPECT_NE(run.out.find("  stream   : mainStream "), std::string::npos) << shown;
    EXPECT_LT(run.out.size() + run.err.size(), 64u * 1024u);
}

TEST(CliMeta, HugeListsPrintTheirFirstEntriesAndOneWarning)
{
    // The protocol tests read lists of a quarter of a million; here what is printed counts.
    std::string profiles;
    for (int i = 0; i < 2'000; ++i)
        profiles += std::format(R"(<trt:Profiles token="P{}"></trt:Profiles>)", i);
    std::string services;
    for (int i = 0; i < 2'001; ++i)
        services += "<Service><XAddr>a</XAddr></Service>";
    struct Case {
        const char* command;
        const char* operation;
        std::string reply;
        const char* line; // the start of each printed entry
        std::size_t printed;
        std::string warning; // after the address
    };
    const Case cases[] = {
        {"meta", "GetProfiles", "<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>", "  stream   : P",
         64, "/onvif/device_service lists 2000 media profiles; only the first 64 are kept\n"},
        {"meta", "GetServices", "<tds:GetServicesResponse>" + services + "</tds:GetServicesResponse>",
         "  service  : ", 64, "/onvif/device_service lists 2001 services; only the first 64 are kept\n"},
        {"resolve", "GetProfiles", "<trt:GetProfilesResponse>" + profiles + "</trt:GetProfilesResponse>",
         "  profile: token=P", 64, "/onvif/media_service lists 2000 media profiles; only the first 64 are kept\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.operation);
        FakeCamera camera;
        camera.set_reply(c.operation, Reply{.body = "<s:Envelope><s:Body>" + c.reply + "</s:Body></s:Envelope>"});
        const auto run = run_tessivo({c.command, "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(lines_starting(run.out, c.line), c.printed);
        EXPECT_NE(run.err.find("] " + camera.base_url() + c.warning), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find(" lists "), run.err.rfind(" lists ")) << "one warning";
    }
}

TEST(CliMeta, ControlCharactersInScopesAndProfiles)
{
    FakeCamera camera;
    camera.set_reply("GetScopes", Reply{.body = "<s:Envelope><s:Body><tds:GetScopesResponse>"
                                                "<tds:Scopes><tt:ScopeItem>onvif://www.onvif.org/name/Evil\x1b[31m\"Cam\"</tt:ScopeItem></tds:Scopes>"
                                                "</tds:GetScopesResponse></s:Body></s:Envelope>"});
    camera.set_reply("GetProfiles", Reply{.body = "<s:Envelope><s:Body><trt:GetProfilesResponse>"
                                                  "<trt:Profiles token=\"P1\"><tt:Name>Main\x1b[2K</tt:Name>"
                                                  "<tt:Encoding>H2\r64</tt:Encoding></trt:Profiles>"
                                                  "</trt:GetProfilesResponse></s:Body></s:Envelope>"});
    camera.set_reply("GetStreamUri", Reply{.body = "<s:Envelope><s:Body><trt:GetStreamUriResponse><tt:Uri>rtsp://cam/a\x1b"
                                                   "b</tt:Uri></trt:GetStreamUriResponse></s:Body></s:Envelope>"});
    const auto run = run_tessivo({"meta", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.out.find("  scopes   : name=Some(\"Evil\\u{1b}[31m\\\"Cam\\\"\") hardware=None location=None\n"),
              std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("  stream   : Main\\u{1b}[2K [H2\\u{d}64]  fps kbps rtsp=Some(\"rtsp://cam/a\\u{1b}b\")\n"),
              std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
}

TEST(CliResolve, StreamAddressWithMaskedPassword)
{
    FakeCamera::Options options;
    options.password = "p@ss:w0rd/secret";
    FakeCamera camera(options);
    const std::string raw = "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0";
    const std::vector<Line> resolved = {
        out("\u2192 resolve stream via " + camera.device_url()),
        out("  media service: " + camera.media_url()),
        out("  profile: token=Profile_1 name=mainStream"),
        out("  profile: token=Profile_2 name=subStream"),
        out("  profile used : mainStream"),
        out("  rtsp (raw)   : " + raw),
        out("  rtsp (creds) : rtsp://admin:****@127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0"),
    };
    const auto run = run_tessivo({"resolve", "127.0.0.1", std::to_string(camera.port()), "admin", options.password});
    EXPECT_TRANSCRIPT(run, 0, resolved);

    // Not even a trace-level log line carries the password, in any encoding.
    const auto traced = run_tessivo({"resolve", "127.0.0.1", std::to_string(camera.port()), "admin", options.password},
                                    {{"TESSIVO_LOG", "trace"}});
    EXPECT_EQ(traced.status, 0);
    EXPECT_EQ(traced.out, text_of(resolved, Stream::out));
    for (const std::string& secret : {options.password, std::string("p%40ss%3Aw0rd%2Fsecret"), std::string("w0rd")}) {
        EXPECT_EQ(traced.out.find(secret), std::string::npos);
        EXPECT_EQ(traced.err.find(secret), std::string::npos);
    }
}

TEST(CliResolve, CameraAddressesInDebugLinesCannotDriveTheTerminal)
{
    FakeCamera camera;
    camera.set_reply("GetServices",
        Reply{.body = R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><tds:GetServicesResponse>)"
                      R"(<tds:Service><tds:Namespace>http://www.onvif.org/ver10/media/wsdl</tds:Namespace>)"
                      "<tds:XAddr>{{base}}/onvif/media\x1b]0;owned\x07\u202e</tds:XAddr></tds:Service>"
                      "</tds:GetServicesResponse></s:Body></s:Envelope>"});
    const auto run = run_tessivo({"resolve", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"},
                                 {{"TESSIVO_LOG", "debug"}});
    const std::string shown = camera.base_url() + "/onvif/media\\u{1b}]0;owned\\u{7}\\u{202e}";
    EXPECT_NE(run.err.find("] SOAP POST to " + shown + " ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("] SOAP POST to " + shown + " ended: "), std::string::npos) << run.err;
    EXPECT_NE(run.out.find("  media service: " + shown + "\n"), std::string::npos) << run.out;
    for (const std::string& stream : {run.out, run.err}) {
        EXPECT_EQ(stream.find('\x1b'), std::string::npos);
        EXPECT_EQ(stream.find('\x07'), std::string::npos);
        EXPECT_EQ(stream.find("\u202e"), std::string::npos);
    }
}

TEST(CliResolve, EmptyUserNameLeavesTheAddressAlone)
{
    FakeCamera camera;
    camera.set_auth(Auth::none);
    const auto run = run_tessivo({"resolve", "127.0.0.1", std::to_string(camera.port()), "", ""});
    EXPECT_EQ(run.status, 0);
    const std::string raw = "rtsp://127.0.0.1:8554/cam/realmonitor?channel=1&subtype=0";
    EXPECT_NE(run.out.find("  rtsp (raw)   : " + raw + "\n  rtsp (creds) : " + raw + "\n"), std::string::npos)
        << run.out;
}

TEST(CliResolve, FailuresOfProfilesAndStream)
{
    FakeCamera camera;
    const std::string port = std::to_string(camera.port());
    const std::vector<Line> start = {out("\u2192 resolve stream via " + camera.device_url()),
                                     out("  media service: " + camera.media_url())};
    auto with = [&](std::vector<Line> tail) {
        std::vector<Line> lines = start;
        lines.insert(lines.end(), tail.begin(), tail.end());
        return lines;
    };

    // A Fault on GetProfiles is an ordinary reply without profiles.
    camera.set_reply("GetProfiles", fixture_reply("fault_action_not_supported.xml", 400));
    EXPECT_TRANSCRIPT(run_tessivo({"resolve", "127.0.0.1", port, "admin", "secret"}), 1,
                      with({err("  resolve error: no media profiles returned by the camera")}));

    // A refused GetProfiles is reported by both steps.
    camera.set_reply("GetProfiles", fixture_reply("unauthorized.html", 401));
    const std::string refused = "unauthorized (401) \u2014 check the camera username/password";
    EXPECT_TRANSCRIPT(run_tessivo({"resolve", "127.0.0.1", port, "admin", "secret"}), 1,
                      with({err("  get_profiles error: " + refused), err("  resolve error: " + refused)}));

    // Profiles listed, but the camera gives no stream address.
    camera.set_reply("GetProfiles", fixture_reply("profiles.xml"));
    camera.set_reply("GetStreamUri", fixture_reply("fault_invalid_arg.xml", 400));
    EXPECT_TRANSCRIPT(run_tessivo({"resolve", "127.0.0.1", port, "admin", "secret"}), 1,
                      with({out("  profile: token=Profile_1 name=mainStream"),
                            out("  profile: token=Profile_2 name=subStream"),
                            err("  resolve error: camera returned no RTSP URI")}));
}

TEST(CliResolve, AnOverlongStreamAddressIsNeverPrinted)
{
    FakeCamera camera;
    camera.set_reply("GetStreamUri", Reply{.body = "<s:Envelope><s:Body><trt:GetStreamUriResponse><tt:Uri>rtsp://cam/" +
                                                   std::string(5 * 1024 * 1024, 'a') +
                                                   "</tt:Uri></trt:GetStreamUriResponse></s:Body></s:Envelope>"});
    EXPECT_TRANSCRIPT(run_tessivo({"resolve", "127.0.0.1", std::to_string(camera.port()), "admin", "secret"}), 1,
                      {out("\u2192 resolve stream via " + camera.device_url()),
                       out("  media service: " + camera.media_url()),
                       out("  profile: token=Profile_1 name=mainStream"),
                       out("  profile: token=Profile_2 name=subStream"),
                       err("  resolve error: camera returned no RTSP URI")});
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PATH-OF-TESSIVO\n", argv[0]);
        return 2;
    }
    set_program_path(argv[1]);
    return RUN_ALL_TESTS();
}
