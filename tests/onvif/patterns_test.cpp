// Reading replies with the reply patterns: the reading rules, the fixed patterns, entity decoding.
#include "onvif/client/patterns.h"

#include <thread>

#include <gtest/gtest.h>

namespace tessivo::onvif {
namespace {

using std::nullopt;
using std::optional;
using std::string;

// An expected value of nullopt means the reader finds nothing, which is a different result from an
// empty string. The blank-element rows expect nullopt, so a reader that returned "" for them would
// fail.
struct TagCase {
    const char* what;
    const char* tag;
    const char* reply;
    optional<string> expected;
};

// The fixture holds no state. It only ties the suite name to the parameter type, so each row runs
// as its own test.
class TagValue : public testing::TestWithParam<TagCase> {};

TEST_P(TagValue, ReadsTheFirstElement)
{
    // The reply goes first and the tag second. Both fields are C strings, so the compiler would
    // not notice a swap.
    const auto& c = GetParam();
    EXPECT_EQ(tag_value(c.reply, c.tag), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Reading, TagValue, testing::Values(
    TagCase{"no prefix", "Name", "<Name>Cam</Name>", "Cam"},
    TagCase{"tt prefix", "Name", "<tt:Name>Cam</tt:Name>", "Cam"},
    TagCase{"ns0 prefix", "Name", "<ns0:Name>Cam</ns0:Name>", "Cam"},
    TagCase{"attributes", "Name", "<tt:Name xml:lang=\"en\" a='1'>Cam</tt:Name>", "Cam"},
    TagCase{"closing prefix differs", "Name", "<tt:Name>Cam</ns1:Name>", "Cam"},
    TagCase{"longer name ending in the tag", "Name", "<tt:HostName>h1</tt:HostName><tt:Name>n</tt:Name>", "h1"},
    TagCase{"opening goes on after the tag", "Name", "<NameSpace>x</Name>", "x"},
    TagCase{"first in the text wins", "Name", "<a:Name>one</a:Name><b:Name>two</b:Name>", "one"},
    TagCase{"closing with a space does not close", "Name", "<Name>a</Name ><Name>b</Name>", "a</Name ><Name>b"},
    TagCase{"closing with a space and nothing later", "Name", "<Name>a</Name >", nullopt},
    TagCase{"empty element is absent", "Model", "<Model></Model><Model>M2</Model>", nullopt},
    TagCase{"white space only is absent", "Model", "<tt:Model>  \n\t \r\n</tt:Model><Model>M2</Model>", nullopt},
    TagCase{"outer white space trimmed, inner kept", "Model", "<Model>\n   IPC 3000 \n  </Model>", "IPC 3000"},
    TagCase{"Unicode white space trimmed", "Model", "<Model>\u3000\u00A0\u2028M\u0085</Model>", "M"},
    TagCase{"zero width space is not white space", "Model", "<Model>\u200BM\u200B</Model>", "\u200BM\u200B"},
    TagCase{"self-closing opens a match to the next closing tag", "Name", "<Name/><Other>x</Other></Name>", "<Other>x</Other>"},
    TagCase{"entities stay as written", "Uri", "<Uri>rtsp://c/a?x=1&amp;y=2</Uri>", "rtsp://c/a?x=1&amp;y=2"},
    TagCase{"markup inside stays", "Name", "<Name><![CDATA[x]]></Name>", "<![CDATA[x]]>"},
    TagCase{"line breaks inside a value", "Name", "<Name>a\nb</Name>", "a\nb"},
    TagCase{"case-sensitive", "Name", "<name>x</name>", nullopt},
    TagCase{"not XML at all", "Name", "HTTP/1.1 garbage", nullopt},
    TagCase{"SOAP Fault", "Model", "<s:Fault><s:Reason><s:Text>no</s:Text></s:Reason></s:Fault>", nullopt},
    TagCase{"unbalanced parenthesis in the tag", "Na(me", "<Na(me>x</Na(me>", nullopt},
    TagCase{"unbalanced bracket in the tag", "Na[me", "<Na[me>x</Na[me>", nullopt},
    TagCase{"tag used as a pattern, not escaped", "N.me", "<Nome>x</Nome>", "x"}));

// The pattern is a plain pointer to a constant that must outlive the test run, and the test
// dereferences it without a check, so a row must not leave it null.
struct FixedCase {
    const char* what;
    const PatternText* pattern;
    const char* reply;
    optional<string> expected;
};

class FixedPattern : public testing::TestWithParam<FixedCase> {};

TEST_P(FixedPattern, FirstCapture)
{
    // The pattern is compiled anew for each row, so a row depends on nothing that an earlier one
    // left behind.
    const auto& c = GetParam();
    EXPECT_EQ(first_capture(c.reply, compile(*c.pattern)), c.expected) << c.what;
}

INSTANTIATE_TEST_SUITE_P(Reading, FixedPattern, testing::Values(
    FixedCase{"stream: rtsp address", &STREAM_URI_RE, "<tt:Uri>\n  rtsp://10.0.0.2:554/s1 \n</tt:Uri>", "rtsp://10.0.0.2:554/s1"},
    FixedCase{"stream: upper-case scheme skipped", &STREAM_URI_RE, "<Uri>RTSP://a/1</Uri><Uri>rtsp://b/2</Uri>", "rtsp://b/2"},
    FixedCase{"stream: http skipped", &STREAM_URI_RE, "<Uri>http://a/1</Uri>", nullopt},
    FixedCase{"stream: &amp; kept", &STREAM_URI_RE, "<Uri>rtsp://c/m?channel=1&amp;subtype=1</Uri>", "rtsp://c/m?channel=1&amp;subtype=1"},
    FixedCase{"stream: Unicode white space around", &STREAM_URI_RE, "<Uri>\u3000rtsp://c/1\u00A0</Uri>", "rtsp://c/1"},
    FixedCase{"snapshot: rtsp skipped", &SNAPSHOT_URI_RE, "<Uri>rtsp://a/1</Uri><Uri>https://b/s.jpg</Uri>", "https://b/s.jpg"},
    FixedCase{"snapshot: http", &SNAPSHOT_URI_RE, "<trt:Uri>http://a/snap</trt:Uri>", "http://a/snap"},
    FixedCase{"service: no prefix", &SERVICE_RE, "<Service><X>1</X></Service>", "<X>1</X>"},
    FixedCase{"service: word boundary refuses Services", &SERVICE_RE, "<Services>a</Services>", nullopt},
    FixedCase{"service: attributes after a space", &SERVICE_RE, "<tds:Service a=\"1\">in</tds:Service>", "in"},
    FixedCase{"service: a mark ends no word", &SERVICE_RE, "<Service\u0301>in</Service>", nullopt},
    FixedCase{"service: a superscript digit is no word character", &SERVICE_RE, "<Service\u00B2>in</Service>", "in"},
    FixedCase{"profiles: token", &PROFILES_RE, "<trt:Profiles fixed=\"true\" token=\"P 1\"><tt:Name>M</tt:Name></trt:Profiles>", "P 1"},
    FixedCase{"profiles: not GetProfilesResponse", &PROFILES_RE, "<trt:GetProfilesResponse token=\"x\">a</trt:GetProfilesResponse>", nullopt},
    FixedCase{"profiles: single quotes not read", &PROFILES_RE, "<Profiles token='a'>x</Profiles>", nullopt},
    FixedCase{"media: first XAddr after Media", &MEDIA_XADDR_RE, "<tt:Device><tt:XAddr>d</tt:XAddr></tt:Device><tt:Media><tt:XAddr> http://m/media </tt:XAddr></tt:Media>", "http://m/media"},
    FixedCase{"media: MediaX is not Media", &MEDIA_XADDR_RE, "<MediaX><XAddr>a</XAddr></MediaX>", nullopt},
    FixedCase{"media: Media right before the XAddr", &MEDIA_XADDR_RE, "<Media<XAddr>a</XAddr>", "a"},
    FixedCase{"address: HwAddress never taken", &ADDRESS_RE, "<tt:HwAddress>aa:bb</tt:HwAddress><tt:Address>10.0.0.5</tt:Address>", "10.0.0.5"},
    FixedCase{"preset token: no prefix before the name", &PRESET_TOKEN_RE, "<tptz:PresetToken> 7 </tptz:PresetToken>", "7"},
    FixedCase{"preset: Presets is not Preset", &PRESET_RE, "<Presets token=\"a\">x</Presets>", nullopt}));

TEST(Patterns, EveryMatchWalksInDocumentOrderWithoutOverlap)
{
    const auto services = compile(SERVICE_RE);
    // The text begins with one accepted element and ends with another, so the offsets below can be
    // checked against 0 and the full length. The Services element between them has to be skipped
    // without ending the walk.
    const string reply = "<Service>a</Service><Services>b</Services><tds:Service x>c</tds:Service>";
    auto matches = every_match(reply, services);
    // This must be an ASSERT, because the lines below index both matches.
    ASSERT_EQ(matches.size(), 2u);
    EXPECT_EQ(matches[0].group(1), "a");
    EXPECT_EQ(matches[1].group(1), "c");
    EXPECT_EQ(matches[0].start, 0u);
    // The end offset is exclusive: the last match ends one past its final character, which is the
    // size of the text.
    EXPECT_EQ(matches[1].end, reply.size());

    // A nested opening belongs to the first match; the walk goes on after its end.
    auto nested = every_match("<Service><Service>x</Service>y</Service>", services);
    // The match closes at the first closing tag, and the rest, y followed by a closing tag, holds
    // no opening. A walk that restarted inside the first match would find the inner Service too
    // and count two.
    ASSERT_EQ(nested.size(), 1u);
    EXPECT_EQ(nested[0].group(1), "<Service>x");

    // Each search starts where the previous one ended, and an empty match steps on.
    auto empty = every_match("ab", *try_compile("x*"));
    // The pattern x* matches emptily before a, before b and at the end of the text, which makes
    // three. Without the step forward after an empty match the walk would stay at offset 0
    // forever.
    EXPECT_EQ(empty.size(), 3u);
    EXPECT_TRUE(every_match("", services).empty());
}

TEST(Patterns, GroupsThatTookNoPartAreAbsent)
{
    // Groups are numbered by their opening parenthesis, so c stays group 2 even when the optional
    // b is missing.
    auto pattern = *try_compile("a(b)?(c)");
    // The leading x shows that the search is not anchored to the start of the text.
    auto match = first_match("xac", pattern);
    ASSERT_TRUE(match);
    EXPECT_EQ(match->group(1), nullopt);
    EXPECT_EQ(match->group(2), "c");
    // A group number beyond those in the pattern also reads as absent and is not an error.
    EXPECT_EQ(match->group(3), nullopt);
    // The pattern does match here, but first_capture returns group 1, which took no part. A
    // nullopt from it therefore does not prove that nothing matched.
    EXPECT_EQ(first_capture("ac", pattern), nullopt);
}

TEST(Patterns, TranslationsUseNoAsciiOnlyClasses)
{
    // RE2 keeps these escapes to ASCII, so the Unicode rows above could not hold if a translation
    // used them. The discarded compile call is a check in itself, since a fixed pattern that fails
    // to compile ends the process.
    for (const auto* pattern : FIXED_PATTERNS) {
        // Raw strings keep the backslash as a character. A plain "\b" would be a backspace, and
        // the search would then never find the escape.
        for (auto ascii_only : {R"(\w)", R"(\s)", R"(\b)", R"(\d)", R"(\W)", R"(\S)", R"(\B)"})
            EXPECT_EQ(pattern->re2.find(ascii_only), std::string_view::npos) << pattern->name;
        (void)compile(*pattern);
    }
    // These patterns are built from a name at run time, so compiling each listed name is what
    // shows that the builder yields valid text for it.
    for (auto name : FALLBACK_SERVICE_NAMES)
        (void)compile_service_fallback(name);
    EXPECT_EQ(tag_pattern("Name").re2.find(R"(\w)"), string::npos);
}

TEST(Patterns, MediaFallbackEqualsTheMediaPattern)
{
    // The same pattern exists twice, as a constant and as the output of a builder. Both its
    // original text and its RE2 translation are compared, so a change to one side has to be made
    // on the other as well.
    auto media = service_fallback_pattern("Media");
    EXPECT_EQ(media.original, MEDIA_XADDR_RE.original);
    EXPECT_EQ(media.re2, MEDIA_XADDR_RE.re2);
    EXPECT_EQ(tag_pattern("Name").original, PROFILE_NAME_RE.original);
    EXPECT_EQ(tag_pattern("Name").re2, PROFILE_NAME_RE.re2);
}

TEST(Patterns, OncePatternsAreSharedByEveryThread)
{
    // Each thread writes only its own slot and the slots are read after the joins, so the array
    // needs no lock.
    const Pattern* seen[4] = {};
    std::vector<std::thread> threads;
    // The loop variable is itself a reference, so the lambda refers to the array element and stays
    // valid after the iteration ends.
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = &stream_uri_re(); });
    for (auto& thread : threads)
        thread.join();
    // Equal addresses show that all four threads received one object, not equal copies.
    for (auto* pattern : seen)
        EXPECT_EQ(pattern, &stream_uri_re());
    // Each accessor gets a text that its own pattern accepts, so a getter wired to the wrong
    // constant is likely to show here. The Media sample has no closing tag for Media, because the
    // match ends with the XAddr.
    EXPECT_EQ(first_capture("<Uri>rtsp://a</Uri>", stream_uri_re()), "rtsp://a");
    EXPECT_EQ(first_capture("<Uri>https://a</Uri>", snapshot_uri_re()), "https://a");
    EXPECT_EQ(first_capture("<Media> <XAddr>m</XAddr>", media_xaddr_re()), "m");
    EXPECT_EQ(first_capture("<Preset token=\"t\">x</Preset>", preset_re()), "t");
    EXPECT_EQ(first_capture("<Name>n</Name>", preset_name_re()), "n");
    EXPECT_EQ(first_capture("<PresetToken>p</PresetToken>", preset_token_re()), "p");
}

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the child
// process apart from tests that start threads.
TEST(PatternsDeathTest, FixedPatternThatDoesNotCompileStops)
{
    // Both pattern texts are a lone parenthesis, which cannot compile. The text given to
    // EXPECT_DEATH is looked for in what the dying process writes to standard error.
    const PatternText broken{"BROKEN_RE", "(", "("};
    EXPECT_DEATH((void)compile(broken), "valid regex");
}

TEST(Patterns, TrimRemovesOnlyWhiteSpace)
{
    // Beyond U+007F these characters take two or three bytes in UTF-8, so trimming has to go by
    // whole characters. The space between x and y stays.
    EXPECT_EQ(trim(" \t\n\v\f\r\u0085\u00A0\u1680\u2000\u200A\u2028\u2029\u202F\u205F\u3000x y\u3000 "), "x y");
    EXPECT_EQ(trim("\u180Ex\uFEFF"), "\u180Ex\uFEFF"); // not White_Space
    // Blank text trims to an empty string. Turning blank into absent is left to the readers, as
    // the Model rows of tag_value show.
    EXPECT_EQ(trim("   "), "");
    EXPECT_EQ(trim(""), "");
}

struct EntityCase {
    const char* text;
    const char* decoded;
};

class DecodeEntities : public testing::TestWithParam<EntityCase> {};

TEST_P(DecodeEntities, DecodesOnlyWhatIsSafe)
{
    EXPECT_EQ(decode_xml_entities(GetParam().text), GetParam().decoded) << GetParam().text;
}

// A reference is decoded only when it is complete and names an allowed character; otherwise its
// text is copied unchanged. Leading zeros are fine, so &#0067; gives C. Surrogates, U+FFFE, U+FFFF
// and values above U+10FFFF stay as written, and so does the twenty-digit number, which would
// overflow 64 bits. HTML names such as &nbsp; are not among XML's five. A lone ampersand does not
// swallow what follows: &&amp; becomes &&.
INSTANTIATE_TEST_SUITE_P(Entities, DecodeEntities, testing::Values(
    EntityCase{"rtsp://cam/realmonitor?channel=1&amp;subtype=1", "rtsp://cam/realmonitor?channel=1&subtype=1"},
    EntityCase{"A&amp;B &lt;&gt; &quot;&apos;", "A&B <> \"'"},
    EntityCase{"&amp;amp;", "&amp;"},                // one pass only
    EntityCase{"&#65;&#x42;&#X43;&#0067;", "AB&#X43;C"}, // the hex marker is a lower-case x
    EntityCase{"&#xE9;&#233;&#x1F600;", "\u00E9\u00E9\U0001F600"},
    EntityCase{"&#0;&#x0;&#1;&#x1F;&#x7F;", "&#0;&#x0;&#1;&#x1F;\x7F"}, // NUL and C0 controls stay
    EntityCase{"&#9;&#10;&#13;", "\t\n\r"},
    EntityCase{"&#xD800;&#xDFFF;&#xFFFE;&#xFFFF;", "&#xD800;&#xDFFF;&#xFFFE;&#xFFFF;"},
    EntityCase{"&#x110000;&#99999999999999999999;", "&#x110000;&#99999999999999999999;"},
    EntityCase{"&#;&#x;&#12&amp&nbsp;& &", "&#;&#x;&#12&amp&nbsp;& &"},
    EntityCase{"&#x41 ;&# 65;", "&#x41 ;&# 65;"},
    EntityCase{"plain", "plain"},
    EntityCase{"", ""},
    EntityCase{"&", "&"},
    EntityCase{"&&amp;", "&&"}));

} // namespace
} // namespace tessivo::onvif
