// The RE2 reply patterns against their original texts run by PCRE2: same matches, same groups.
//
// PCRE2 is a backtracking Perl-like engine, the kind the original patterns were
// written for; it runs them here on small replies only. Its Unicode \w (and
// the \b built on it) does not quite follow the definition the patterns rely
// on: it takes every number (superscripts, Roman numerals) and, depending on
// its version, only some marks. So before PCRE2 sees an original text, \w,
// \s and \b are spelled out with that definition: \w as letters, marks,
// decimal digits and connector punctuation, \s as Unicode White_Space, \b as
// the look-around boundary between the two. Everything else of the text, the
// look-around-free rewrites of RE2 included, is left to the comparison.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include "onvif/client/patterns.h"

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tessivo::onvif {
namespace {

// The inside of a character class, without its brackets, so that it can be wrapped in brackets or
// placed in a class that is already open.
constexpr std::string_view WORD_CLASS = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
// Also without brackets. Zero-width characters such as U+200B are not in the list;
// EveryWhiteSpaceAroundAddresses feeds them in as near misses.
constexpr std::string_view WHITE_SPACE_CLASS =
    R"(\x{9}-\x{D}\x{20}\x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000})";

// The original text with \w, \s and \b spelled out as the patterns define them.
std::string with_defined_classes(std::string_view original)
{
    // Matches exactly one character, which lets it stand in a look-behind when \b is spelled out.
    const std::string word = "[" + std::string(WORD_CLASS) + "]";
    std::string out;
    // Whether the position is between "[" and its closing "]". It decides whether a replacement
    // brings its own brackets: \w+ becomes [\p{L}\p{M}\p{Nd}\p{Pc}]+, while [\w.-] becomes
    // [\p{L}\p{M}\p{Nd}\p{Pc}.-].
    bool in_class = false;
    for (std::size_t i = 0; i < original.size(); ++i) {
        const char c = original[i];
        // A backslash is consumed together with the character after it. An escaped bracket
        // therefore does not open or close a class, and in an escaped backslash followed by "w"
        // the "w" stays a plain letter.
        if (c == '\\' && i + 1 < original.size()) {
            const char e = original[++i];
            // Outside a class \b becomes two alternatives: a word character before and none after,
            // or none before and one after. Being look-arounds they consume nothing, as \b does.
            // Inside a class \b means a backspace, so it is not replaced there.
            if (e == 'w')
                out += in_class ? std::string(WORD_CLASS) : word;
            else if (e == 's')
                out += in_class ? std::string(WHITE_SPACE_CLASS) : "[" + std::string(WHITE_SPACE_CLASS) + "]";
            else if (e == 'b' && !in_class)
                out += "(?:(?<=" + word + ")(?!" + word + ")|(?<!" + word + ")(?=" + word + "))";
            else {
                // Other escapes pass through unchanged.
                out += '\\';
                out += e;
            }
            continue;
        }
        // A "[" inside an open class is an ordinary character and must not start another one,
        // hence the in_class test.
        if (c == '[' && !in_class) {
            in_class = true;
            out += c;
            // A "]" or "^]" right after the opening bracket is a literal.
            if (i + 1 < original.size() && original[i + 1] == '^')
                out += original[++i];
            if (i + 1 < original.size() && original[i + 1] == ']')
                out += original[++i];
            continue;
        }
        // Outside a class a "]" is a literal, so it is copied without a change of state.
        if (c == ']' && in_class)
            in_class = false;
        out += c;
    }
    return out;
}

// Byte offsets into the reply, with the end not included. Both engines are reduced to this form so
// that their results can be compared.
struct Span {
    std::size_t start;
    std::size_t end;
    bool operator==(const Span&) const = default;
};

// One match with its capture groups; groups[0] is group 1. A group that took no part is an empty
// optional, which is not the same as a group that matched an empty string.
struct Found {
    Span whole;
    std::vector<std::optional<Span>> groups;
    bool operator==(const Found&) const = default;
};

// Writes offsets as text so that a failed comparison is readable. A match of bytes 0 to 11 whose
// first group covers bytes 3 and 4 and whose second took no part gives "[0,12) (3,5) -". No offset
// is left out, so equal texts mean equal results.
std::string describe(const std::optional<Found>& found)
{
    if (!found)
        return "no match";
    std::string text = "[" + std::to_string(found->whole.start) + "," + std::to_string(found->whole.end) + ")";
    for (const auto& group : found->groups)
        text += group ? " (" + std::to_string(group->start) + "," + std::to_string(group->end) + ")" : " -";
    return text;
}

// Owns a compiled PCRE2 pattern and one block of match data that its searches reuse. The
// unique_ptr members make it movable but not copyable, which is enough for building a Pair.
class Pcre2Pattern {
public:
    // A text that PCRE2 refuses is reported as a test failure and leaves the object without code.
    // Callers must ask ok() before searching.
    explicit Pcre2Pattern(const std::string& text)
    {
        int error = 0;
        PCRE2_SIZE offset = 0;
        // PCRE2_UTF has pattern and subject read as UTF-8 characters, though the offsets reported
        // are still bytes. The length is passed, so the text need not end at a zero byte.
        code_.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                                  PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr));
        if (!code_) {
            PCRE2_UCHAR message[256];
            pcre2_get_error_message(error, message, sizeof message);
            ADD_FAILURE() << "PCRE2 refuses " << text << ": " << reinterpret_cast<char*>(message);
            return;
        }
        // Sized from the pattern, so there is room for the offsets of each of its groups and a
        // successful match cannot return 0 for lack of space.
        data_.reset(pcre2_match_data_create_from_pattern(code_.get(), nullptr));
        pcre2_pattern_info(code_.get(), PCRE2_INFO_CAPTURECOUNT, &groups_);
    }

    bool ok() const { return code_ != nullptr; }
    uint32_t group_count() const { return groups_; }

    // Takes the whole text and a start offset, not a shortened view. Look-behinds can then see the
    // character before the start, and the offsets found count from the beginning of the reply. The
    // object must be ok().
    std::optional<Found> search(std::string_view text, std::size_t from) const
    {
        const int rc = pcre2_match(code_.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), from, 0,
                                   data_.get(), nullptr);
        if (rc == PCRE2_ERROR_NOMATCH)
            return std::nullopt;
        // A match limit or a UTF error would make a value look absent: never accept that silently.
        EXPECT_GT(rc, 0) << "PCRE2 error " << rc;
        // After an error the offsets hold no match, so they must not be read. The failure has been
        // recorded by then, and the absent result merely ends the search.
        if (rc <= 0)
            return std::nullopt;
        // This array belongs to data_ and is overwritten by the next search, so the offsets are
        // copied into Found before returning.
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data_.get());
        Found found{{ovector[0], ovector[1]}, {}};
        for (uint32_t i = 1; i <= groups_; ++i) {
            // The return code is one more than the highest group that was set. If just group 1 of
            // three took part, rc is 2: group 1 is read, and groups 2 and 3 are past the range. A
            // skipped group below rc is marked PCRE2_UNSET. The list gets groups_ entries in
            // either case.
            if (i < static_cast<uint32_t>(rc) && ovector[2 * i] != PCRE2_UNSET)
                found.groups.emplace_back(Span{ovector[2 * i], ovector[2 * i + 1]});
            else
                found.groups.emplace_back(std::nullopt);
        }
        return found;
    }

    // Collects matches from left to right without overlap by starting each search at the end of
    // the match before.
    std::vector<Found> every(std::string_view text) const
    {
        std::vector<Found> all;
        std::size_t from = 0;
        while (auto found = search(text, from)) {
            // The loop has no rule for stepping over an empty match, so one counts as a failure of
            // the test.
            EXPECT_LT(found->whole.start, found->whole.end) << "an empty match";
            // Without progress the next search would start at the same place and the loop would
            // not end.
            if (found->whole.end <= from)
                break;
            from = found->whole.end;
            all.push_back(std::move(*found));
        }
        return all;
    }

private:
    // PCRE2 objects have their own release functions, so the unique_ptr members need these
    // deleters in place of delete.
    struct CodeFree {
        void operator()(pcre2_code* code) const { pcre2_code_free(code); }
    };
    struct DataFree {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    std::unique_ptr<pcre2_code, CodeFree> code_;
    std::unique_ptr<pcre2_match_data, DataFree> data_;
    // Stays 0 when the pattern did not compile.
    uint32_t groups_ = 0;
};

// Group views point into the searched text, so their offsets come from subtracting pointers. The
// text passed here must be the same buffer that the match was made on, not an equal copy.
Found from_re2(std::string_view text, const Match& match)
{
    Found found{{match.start, match.end}, {}};
    for (const auto& group : match.groups) {
        // Keeps a group that took no part apart from one that matched nothing, as search does on
        // the PCRE2 side.
        if (group)
            found.groups.emplace_back(Span{static_cast<std::size_t>(group->data() - text.data()),
                                           static_cast<std::size_t>(group->data() - text.data()) + group->size()});
        else
            found.groups.emplace_back(std::nullopt);
    }
    return found;
}

// One pattern under test, in both engines.
struct Pair {
    // Shown in failure messages to tell which pattern disagreed.
    std::string name;
    // The text before its classes were spelled out. The compile test converts it again to look for
    // leftovers.
    std::string original;
    Pcre2Pattern pcre2;
    Pattern re2;
};

// Compiles each pattern once for each engine. The PCRE2 side comes from the original text and the
// RE2 side from the same compile functions the client code offers, so the tests compare those and
// not copies of them.
std::vector<std::unique_ptr<Pair>> every_pattern()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    // The converted text is made first, because the original is moved into the Pair in the
    // statement after it.
    auto add = [&](std::string name, std::string original, Pattern re2) {
        auto defined = with_defined_classes(original);
        pairs.push_back(std::make_unique<Pair>(
            Pair{std::move(name), std::move(original), Pcre2Pattern(defined), std::move(re2)}));
    };
    // The patterns come in three kinds: those with a fixed text, one for each fallback service
    // name, and one for each tag name.
    for (const auto* fixed : FIXED_PATTERNS)
        add(std::string(fixed->name), std::string(fixed->original), compile(*fixed));
    for (auto name : FALLBACK_SERVICE_NAMES)
        add("SERVICE_FALLBACK_RE " + std::string(name), service_fallback_pattern(name).original,
            compile_service_fallback(name));
    // Every tag the Device, Media and metadata operations read.
    for (auto tag : {"Name", "Manufacturer", "Model", "SerialNumber", "FirmwareVersion", "HardwareId", "HwAddress",
                     "MTU", "Width", "Height", "Encoding", "FrameRateLimit", "BitrateLimit"}) {
        // The pattern exactly as tag_value compiles it.
        add(std::string("tag_value ") + tag, tag_pattern(tag).original, *compile_tag_pattern(tag));
    }
    return pairs;
}

// Replies in the shapes cameras send: several envelopes, prefixes and layouts.
const std::vector<std::string>& vendor_replies()
{
    static const std::vector<std::string> replies{
        // GetServices, SOAP-ENV envelope, pretty-printed, a media service of a later version first.
        R"(<?xml version="1.0" encoding="UTF-8"?>
<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:tds="http://www.onvif.org/ver10/device/wsdl">
  <SOAP-ENV:Body>
    <tds:GetServicesResponse>
      <tds:Service>
        <tds:Namespace>http://www.onvif.org/ver20/media/wsdl</tds:Namespace>
        <tds:XAddr>http://192.168.1.64/onvif/Media2</tds:XAddr>
        <tds:Version><tt:Major>2</tt:Major><tt:Minor>60</tt:Minor></tds:Version>
      </tds:Service>
      <tds:Service>
        <tds:Namespace> http://www.onvif.org/ver10/media/wsdl </tds:Namespace>
        <tds:XAddr>
          http://192.168.1.64/onvif/Media
        </tds:XAddr>
      </tds:Service>
      <tds:Service><tds:Namespace>http://www.onvif.org/ver20/ptz/wsdl</tds:Namespace><tds:XAddr>http://192.168.1.64/onvif/PTZ</tds:XAddr></tds:Service>
    </tds:GetServicesResponse>
  </SOAP-ENV:Body>
</SOAP-ENV:Envelope>)",
        // GetServices answered with capabilities-like elements only (the fallback names).
        R"(<env:Envelope xmlns:env="http://www.w3.org/2003/05/soap-envelope"><env:Body><tds:GetServicesResponse><tds:Device><tds:XAddr>http://10.0.0.9/onvif/device_service</tds:XAddr></tds:Device><tds:Media><tds:XAddr>http://10.0.0.9/onvif/media</tds:XAddr></tds:Media><tds:PTZ><tds:XAddr>http://10.0.0.9/onvif/ptz</tds:XAddr></tds:PTZ><tds:Imaging><tds:XAddr>http://10.0.0.9/onvif/imaging</tds:XAddr></tds:Imaging><tds:DeviceIO><tds:XAddr>http://10.0.0.9/onvif/io</tds:XAddr></tds:DeviceIO></tds:GetServicesResponse></env:Body></env:Envelope>)",
        // GetCapabilities, s: envelope.
        R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><tds:GetCapabilitiesResponse><tds:Capabilities><tt:Analytics><tt:XAddr>http://cam/onvif/analytics</tt:XAddr></tt:Analytics><tt:Device><tt:XAddr>http://cam/onvif/device</tt:XAddr></tt:Device><tt:Events><tt:XAddr>http://cam/onvif/events</tt:XAddr><tt:WSPullPointSupport>true</tt:WSPullPointSupport></tt:Events><tt:Media><tt:XAddr>http://cam/onvif/media</tt:XAddr><tt:StreamingCapabilities><tt:RTPMulticast>false</tt:RTPMulticast></tt:StreamingCapabilities></tt:Media><tt:PTZ><tt:XAddr>http://cam/onvif/ptz</tt:XAddr></tt:PTZ></tds:Capabilities></tds:GetCapabilitiesResponse></s:Body></s:Envelope>)",
        // GetProfiles, default-namespace envelope, ns0 prefixes.
        R"(<Envelope xmlns="http://www.w3.org/2003/05/soap-envelope"><Body><ns0:GetProfilesResponse xmlns:ns0="http://www.onvif.org/ver10/media/wsdl">
<ns0:Profiles fixed="true" token="MainStream"><ns1:Name>mainStream</ns1:Name><ns1:VideoEncoderConfiguration token="V1"><ns1:Name>VideoEncoder_1</ns1:Name><ns1:Encoding>H264</ns1:Encoding><ns1:Resolution><ns1:Width>1920</ns1:Width><ns1:Height>1080</ns1:Height></ns1:Resolution><ns1:RateControl><ns1:FrameRateLimit>25</ns1:FrameRateLimit><ns1:BitrateLimit>4096</ns1:BitrateLimit></ns1:RateControl></ns1:VideoEncoderConfiguration></ns0:Profiles>
<ns0:Profiles token="Sub&amp;Stream" fixed="true"><ns1:Name> </ns1:Name></ns0:Profiles>
<ns0:Profiles token='quoted'><ns1:Name>x</ns1:Name></ns0:Profiles>
</ns0:GetProfilesResponse></Body></Envelope>)",
        // GetStreamUri and GetSnapshotUri.
        R"(<SOAP-ENV:Envelope><SOAP-ENV:Body><trt:GetStreamUriResponse><trt:MediaUri><tt:Uri>rtsp://192.168.1.64:554/Streaming/Channels/101?transportmode=unicast&amp;profile=Profile_1</tt:Uri><tt:InvalidAfterConnect>false</tt:InvalidAfterConnect></trt:MediaUri></trt:GetStreamUriResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
        "<s:Body><trt:GetSnapshotUriResponse><trt:MediaUri><tt:Uri>\n\t http://192.168.1.64/onvif-http/snapshot?Profile_1 \n</tt:Uri></trt:MediaUri></trt:GetSnapshotUriResponse></s:Body>",
        // GetScopes and GetNetworkInterfaces.
        R"(<tds:GetScopesResponse><tds:Scopes><tt:ScopeDef>Fixed</tt:ScopeDef><tt:ScopeItem>onvif://www.onvif.org/type/video_encoder</tt:ScopeItem></tds:Scopes><tds:Scopes><tt:ScopeDef>Configurable</tt:ScopeDef><tt:ScopeItem>onvif://www.onvif.org/name/Ingresso%20Nord</tt:ScopeItem></tds:Scopes><tds:Scopes><tt:ScopeItem>onvif://www.onvif.org/location/country/italy</tt:ScopeItem></tds:Scopes></tds:GetScopesResponse>)",
        R"(<tds:GetNetworkInterfacesResponse><tds:NetworkInterfaces token="eth0"><tt:Enabled>true</tt:Enabled><tt:Info><tt:Name>eth0</tt:Name><tt:HwAddress>44:19:b6:01:02:03</tt:HwAddress><tt:MTU>1500</tt:MTU></tt:Info><tt:IPv4><tt:Config><tt:Manual><tt:Address>192.168.1.64</tt:Address><tt:PrefixLength>24</tt:PrefixLength></tt:Manual></tt:Config></tt:IPv4></tds:NetworkInterfaces></tds:GetNetworkInterfacesResponse>)",
        // WS-Discovery ProbeMatch.
        R"(<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://www.w3.org/2003/05/soap-envelope" xmlns:wsa="http://schemas.xmlsoap.org/ws/2004/08/addressing" xmlns:d="http://schemas.xmlsoap.org/ws/2005/04/discovery"><SOAP-ENV:Body><d:ProbeMatches><d:ProbeMatch><wsa:EndpointReference><wsa:Address>urn:uuid:4d454930-0000-1000-8000-4419b6010203</wsa:Address></wsa:EndpointReference><d:Types>dn:NetworkVideoTransmitter tds:Device</d:Types><d:Scopes>onvif://www.onvif.org/type/video_encoder onvif://www.onvif.org/name/IPC%20Cam onvif://www.onvif.org/hardware/DS-2CD</d:Scopes><d:XAddrs>urn:uuid:x http://192.168.1.64/onvif/device_service http://[fe80::1]/onvif/device_service</d:XAddrs><d:MetadataVersion>1</d:MetadataVersion></d:ProbeMatch></d:ProbeMatches></SOAP-ENV:Body></SOAP-ENV:Envelope>)",
        // GetPresets and SetPreset.
        R"(<tptz:GetPresetsResponse><tptz:Preset token="1"><tt:Name>  Porta  </tt:Name><tt:PTZPosition><tt:PanTilt x="0.1" y="0.2"/></tt:PTZPosition></tptz:Preset><tptz:Preset token="  "><tt:Name>blank</tt:Name></tptz:Preset><tptz:Preset token="2"/><tptz:Preset token="3"><tt:Name></tt:Name></tptz:Preset><tptz:Preset token="1"><tt:Name>Porta &amp; cortile</tt:Name></tptz:Preset></tptz:GetPresetsResponse>)",
        "<tptz:SetPresetResponse><tptz:PresetToken>\n 7 \n</tptz:PresetToken></tptz:SetPresetResponse>",
        // A Fault, status 400 style.
        R"(<env:Envelope><env:Body><env:Fault><env:Code><env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized</env:Value></env:Subcode></env:Code><env:Reason><env:Text xml:lang="en">Sender not Authorized</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>)",
        // Device information with Unicode names.
        "<tds:GetDeviceInformationResponse><tds:Manufacturer>\u00C9lan\u3000</tds:Manufacturer><tds:Model>\u0915\u0948\u092E\u0930\u093E</tds:Model><\u65E5\u672C:Name>\u30AB\u30E1\u30E9</\u65E5\u672C:Name><tds:HardwareId>\u0661\u0662</tds:HardwareId></tds:GetDeviceInformationResponse>",
    };
    return replies;
}

// Pieces that generated replies are made of: prefixes with word characters of
// every kind, names that end in or extend the tag names, boundaries of every
// kind after a name, attributes, white space and addresses.
struct Pieces {
    // Repeated empty strings raise the chance of no prefix. The combining characters cover the
    // three kinds of mark, and U+203F is connector punctuation, all word characters by WORD_CLASS.
    // The superscript two and the Roman numeral are numbers but not decimal digits, so they are
    // not.
    std::vector<std::string> prefixes{
        "", "", "tt:", "ns0:", "tds:", "a:b:", "_x:", "SOAP-ENV:", "\u00E9:", "\u65E5\u672C:", "\u0661\u0662:",
        "x\u0301:", "x\u0903:", "x\u20DD:", "x\u203F:", "x\u00B2:", "\u216B:", "1:", ":",
    };
    // Besides the names that are read there are longer and shorter relatives, such as "XAddrs",
    // "HostName" and "MediaX", where a pattern without a proper name boundary would match too
    // much.
    std::vector<std::string> names{
        "Service", "Services", "GetService", "Namespace", "NameSpace", "XAddr", "XAddrs", "Profiles",
        "GetProfilesResponse", "Name", "HostName", "Media", "MediaX", "Media2", "Uri", "MediaUri", "Address",
        "HwAddress", "ScopeItem", "Scopes", "Preset", "Presets", "PresetToken", "Device", "DeviceIO", "PTZ",
        "Imaging", "Events", "Analytics", "Model", "MTU", "Width", "Encoding", "FrameRateLimit", "Manufacturer",
        "Height", "BitrateLimit", "SerialNumber", "FirmwareVersion", "HardwareId",
    };
    // Decides whether the name ends here: "a" or a combining mark extends it, while a blank, a
    // slash or U+00B2 puts a boundary after it.
    std::vector<std::string> after_name{
        "", "", "", " ", "\t", "\n", "/", "\u00A0", "\u3000", "\u0301", "\u0903", "\u20DD", "\u00B2", "\u216B",
        "\u0661", "a", "_", "\u203F", ":", "-", ".", "\u00E9",
    };
    // Includes forms that strain a reader of attributes: a ">" inside quotes, an unclosed quote,
    // single quotes, two tokens in one tag and no blank before the attribute.
    std::vector<std::string> attributes{
        "", "", "", " token=\"a\"", " token=\"P 1\"", " fixed=\"true\" token=\"M\"", " token=\"\"", " token=\"a>b\"",
        " token='q'", " token=\"", " x=\"1\"", " xmlns:tt=\"http://www.onvif.org/ver10/schema\"", "token=\"t\"",
        " token=\"x\" token=\"y\"",
    };
    // Addresses in several schemes, with and without white space around them, beside lone markup
    // characters that break the structure of the reply.
    std::vector<std::string> texts{
        "", "x", "  ", " \n\t", "\u3000\u0085\u00A0\u2028", "rtsp://10.0.0.2/s1", " rtsp://a/b?c=1&amp;d=2 ",
        "RTSP://up", "http://cam/snap.jpg", "https://cam/s", "\nhttp://h/x\n ", "http://", "rtsp://",
        "\u30AB\u30E1\u30E9", "Porta", "\"", "<", ">", "/", "&amp;", "</", "\u0661\u0662",
        "http://www.onvif.org/ver10/media/wsdl", "onvif://www.onvif.org/name/a%20b",
    };
};

// Builds text that resembles markup but is seldom well formed. That is enough, since the question
// is whether the engines agree and not whether the reply makes sense. The generator is passed by
// reference so that each call moves on from the last.
std::string generated_reply(std::mt19937& random, const Pieces& pieces)
{
    // The list must not be empty, or size() - 1 would wrap. The result is a reference into the
    // pieces, so no string is copied.
    auto pick = [&random](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    // One draw of ten selects the kind of piece: opening tag 3 in 10, closing tag 2, text 3, whole
    // element 1, and a lone boundary piece 1.
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<int> length(1, 24);
    std::string reply;
    for (int n = length(random); n > 0; --n) {
        switch (kind(random)) {
        case 0:
        case 1:
        case 2: // an opening tag, sometimes left unclosed or self-closed
            reply += "<" + pick(pieces.prefixes) + pick(pieces.names) + pick(pieces.after_name) +
                     pick(pieces.attributes);
            // The two tests are separate draws. "/>" comes up 1 time in 10, and the unclosed form
            // in 1 of 10 of the remaining nine tenths, or 9 in 100. The other 81 in 100 end in
            // ">".
            reply += kind(random) == 0 ? "/>" : kind(random) == 1 ? "" : ">";
            break;
        case 3:
        case 4: // a closing tag, sometimes with white space before ">"
            reply += "</" + pick(pieces.prefixes) + pick(pieces.names) + (kind(random) == 0 ? " >" : ">");
            break;
        case 5:
        case 6:
        case 7:
            reply += pick(pieces.texts);
            break;
        case 8: // a whole element
        {
            // The name is kept so that both tags agree on it. The two prefixes are drawn
            // separately and may differ.
            const auto& name = pick(pieces.names);
            reply += "<" + pick(pieces.prefixes) + name + pick(pieces.attributes) + ">" + pick(pieces.texts) +
                     pick(pieces.texts) + pick(pieces.texts) + "</" + pick(pieces.prefixes) + name + ">";
            break;
        }
        default:
            reply += pick(pieces.after_name);
            break;
        }
    }
    return reply;
}

// Generated variants of the vendor replies: a piece cut out, doubled or swapped.
std::string mutated_reply(std::mt19937& random, const std::string& reply, const Pieces& pieces)
{
    std::string out = reply;
    std::uniform_int_distribution<int> kind(0, 3);
    // Three edits in a row, each made on the result of the one before.
    for (int n = 0; n < 3; ++n) {
        // Cut only at character starts so that the text stays UTF-8.
        auto boundary = [&](std::size_t pos) {
            // A byte of the form 10xxxxxx continues a UTF-8 character. A position on the second
            // byte of a two-byte letter moves one further, past the letter. Text cut inside a
            // character would make PCRE2 return a UTF error, which search reports as a failure.
            while (pos < out.size() && (static_cast<unsigned char>(out[pos]) & 0xC0) == 0x80)
                ++pos;
            return pos;
        };
        // The range includes the size itself, so a piece can also be added at the very end.
        auto position = [&] { return boundary(std::uniform_int_distribution<std::size_t>(0, out.size())(random)); };
        const std::size_t a = position();
        const std::size_t b = position();
        // std::minmax returns references to its arguments, so a and b have to be named variables
        // that outlive it.
        const auto [from, to] = std::minmax(a, b);
        switch (kind(random)) {
        case 0:
            // Cuts at most 40 bytes, rounded up to the next character start. With from 10 and to
            // 100 in plain ASCII, bytes 10 to 49 go. Equal positions cut nothing.
            out.erase(from, boundary(std::min(to, from + 40)) - from);
            break;
        case 1:
            // Doubles a stretch in place, up to about 200 bytes. The substr call makes a copy, so
            // inserting into the same string is not a problem.
            out.insert(from, out.substr(from, boundary(std::min(to, from + 200)) - from));
            break;
        case 2:
            out.insert(from, generated_reply(random, pieces));
            break;
        default:
            // Chosen by position, without another draw from the generator.
            out.insert(from, pieces.after_name[from % pieces.after_name.size()]);
            break;
        }
    }
    return out;
}

// Compares the first match and the full list separately, because the client code has a function
// for each and either could go wrong alone. The pair's PCRE2 pattern must be ok().
void expect_same(const Pair& pair, std::string_view reply)
{
    const auto pcre2_first = pair.pcre2.search(reply, 0);
    std::optional<Found> re2_first;
    if (auto match = first_match(reply, pair.re2))
        re2_first = from_re2(reply, *match);
    EXPECT_EQ(describe(re2_first), describe(pcre2_first)) << pair.name << " first match in:\n" << reply;

    const auto pcre2_all = pair.pcre2.every(reply);
    const auto re2_matches = every_match(reply, pair.re2);
    // One line per match, in order, so a lost, added or shifted match shows up as a difference
    // between the two texts.
    std::string pcre2_text, re2_text;
    for (const auto& found : pcre2_all)
        pcre2_text += describe(found) + "\n";
    for (const auto& match : re2_matches)
        re2_text += describe(from_re2(reply, match)) + "\n";
    EXPECT_EQ(re2_text, pcre2_text) << pair.name << " every match in:\n" << reply;

}

// Compiling the patterns is shared by the tests of this suite: they are built once before the
// first test and freed after the last. The tests only read them, so they do not depend on each
// other's order.
class Differential : public testing::Test {
protected:
    static void SetUpTestSuite() { pairs_ = new auto(every_pattern()); }
    static void TearDownTestSuite()
    {
        delete pairs_;
        pairs_ = nullptr;
    }
    static std::vector<std::unique_ptr<Pair>>* pairs_;

    // Runs one reply through each pattern pair. A pair that PCRE2 refused is skipped, since
    // searching would use a null pattern; its failure was recorded when it was built.
    static void check(std::string_view reply)
    {
        for (const auto& pair : *pairs_)
            if (pair->pcre2.ok())
                expect_same(*pair, reply);
    }
};

// Null until SetUpTestSuite fills it, so check may be called from tests of this suite but not
// earlier.
std::vector<std::unique_ptr<Pair>>* Differential::pairs_ = nullptr;

TEST_F(Differential, EveryOriginalCompilesInPcre2WithTheSameGroups)
{
    for (const auto& pair : *pairs_) {
        // Fatal, because without compiled code the group count would be a meaningless 0.
        ASSERT_TRUE(pair->pcre2.ok()) << pair->name;
        // Found compares group lists entry by entry, so differing group counts would make each
        // match look different.
        EXPECT_EQ(pair->pcre2.group_count(), static_cast<uint32_t>(pair->re2.group_count())) << pair->name;
        const auto converted = with_defined_classes(pair->original);
        // A \b inside a class is left alone by the conversion, so this check also demands that no
        // original contains one.
        for (auto unicode_dependent : {R"(\w)", R"(\s)", R"(\b)"})
            EXPECT_EQ(converted.find(unicode_dependent), std::string::npos) << pair->name;
    }
}

TEST_F(Differential, VendorReplies)
{
    for (const auto& reply : vendor_replies())
        check(reply);
}

TEST_F(Differential, GeneratedReplies)
{
    // A fixed seed, so that a failing run can be repeated with the same replies.
    std::mt19937 random(20260901);
    const Pieces pieces;
    // Stops after the first reply on which the engines differ, since further ones would bury it in
    // output.
    for (int n = 0; n < 1500 && !HasFailure(); ++n)
        check(generated_reply(random, pieces));
}

TEST_F(Differential, MutatedVendorReplies)
{
    std::mt19937 random(7);
    const Pieces pieces;
    const auto& replies = vendor_replies();
    // Goes round the vendor replies in turn, giving each one 40 mutated variants unless a failure
    // ends the loop.
    for (std::size_t n = 0; n < 40 * replies.size() && !HasFailure(); ++n)
        check(mutated_reply(random, replies[n % replies.size()], pieces));
}

TEST_F(Differential, EveryBoundaryAfterEveryName)
{
    const Pieces pieces;
    std::size_t n = 0;
    for (const auto& name : pieces.names) {
        for (const auto& after : pieces.after_name) {
            // Names and boundary pieces are combined fully, while prefixes and attributes just
            // rotate along to keep the number of replies down. The counter moves on between the
            // two lines: the first round takes prefix 0 and attribute 1.
            const auto& prefix = pieces.prefixes[n++ % pieces.prefixes.size()];
            const auto& attributes = pieces.attributes[n % pieces.attributes.size()];
            // The closing tag has the plain name. With "Name" and the piece "a" the reply starts
            // with "<Namea" and ends in "</Name>", so a match depends on where the pattern sees
            // the name end.
            check("<" + prefix + name + after + attributes + "> v </" + prefix + name + ">");
            // The name right before a tag, then two candidate elements: which one is first matters.
            check("<" + prefix + name + after + "<tt:XAddr>a</tt:XAddr><XAddr>b</XAddr></" + name + ">");
        }
        // Checked once per name, so the failures of one name are shown for all its boundary pieces
        // before the test gives up.
        if (HasFailure())
            return;
    }
}

TEST_F(Differential, EveryWhiteSpaceAroundAddresses)
{
    // The last five are not in WHITE_SPACE_CLASS: zero-width or formerly blank characters, and
    // U+0084, the neighbour of U+0085. Both engines have to treat them as ordinary text.
    for (std::string_view ws : {"\t", "\n", "\v", "\f", "\r", " ", "\u0085", "\u00A0", "\u1680", "\u2000",
                                "\u2005", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
                                "\u200B", "\u180E", "\uFEFF", "\u0084", "\u2060"}) {
        const std::string w(ws);
        for (const char* address : {"rtsp://a/1", "http://b/2", "https://c/3"}) {
            check("<tt:Uri>" + w + address + w + "</tt:Uri>");
            // The first element has more text after its address and the second is plain, so the
            // engines must agree on which of the two is taken, or whether both are.
            check("<Uri>" + w + w + address + " x" + w + "</Uri><Uri>" + address + "</Uri>");
            check("<Name>" + w + "n" + w + "</Name>");
        }
    }
}

TEST_F(Differential, HostileShapesInSmall)
{
    // Shapes that make a backtracking engine try many starting points. The sizes are kept small
    // because PCRE2 has to finish them too: reaching its match limit counts as a failure in
    // search.
    std::string repeated;
    for (int n = 0; n < 200; ++n)
        repeated += "<Profiles token=\"a\">";
    // 200 opening tags with no closing one, so each of them is a start that finds no end. The next
    // call adds a single closing tag for them to compete for.
    check(repeated);
    check(repeated + "</Profiles>");
    // An element that is not closed before the text ends.
    check("<Name>" + std::string(3000, 'x'));
    // One very long attribute name in a tag whose element is not closed.
    check("<tt:Service " + std::string(2000, 'a') + "=\"1\">");
    // The Media tags have no ">" of their own before the next "<", and the one closing XAddr comes
    // after a hundred repetitions.
    std::string media;
    for (int n = 0; n < 100; ++n)
        media += "<tt:Media <tt:XAddr>";
    check(media + "</tt:XAddr>");
}

} // namespace
} // namespace tessivo::onvif
