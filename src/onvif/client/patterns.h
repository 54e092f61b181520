// Reading camera replies: the prefix-tolerant reply patterns and how their matches are read.
//
// Tessivo never parses a camera reply as XML: every value is cut out of the
// reply text by a pattern that accepts any namespace prefix. The patterns were
// designed for a Perl-like engine with Unicode-aware \w, \s and \b; Tessivo
// runs them with RE2, whose running time is linear in the reply, so that no
// reply can pin a worker thread. Each pattern is therefore kept in two texts:
// the original, and the RE2 translation that the program runs. The
// translation spells out the word class (Unicode letters, marks, decimal
// digits and connector punctuation), Unicode White_Space, and rewrites every
// word boundary without look-around while keeping the same matches, groups
// and leftmost-first order.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace tessivo::onvif {

// One fixed reply pattern in its two texts.
struct PatternText {
    std::string_view name;
    std::string_view original; // as designed, for a Perl-like Unicode engine
    std::string_view re2;      // what Tessivo runs
    // Group 1 is the element's inner text and the only group: the opening tag
    // holds exactly one ">", at its end, and the closing tag one "<", at its
    // start. Its bounds are then read off the match instead of from RE2's
    // submatch pass, which on a reply of many elements costs far more than
    // the search itself.
    bool inner_text_group = false;
};

// A pattern built at run time from a template, in the same two texts.
struct PatternSource {
    std::string original;
    std::string re2;
};

// Device and Media replies (compiled at each use unless noted).
extern const PatternText SERVICE_RE;
extern const PatternText NAMESPACE_RE;
extern const PatternText XADDR_RE;
extern const PatternText PROFILES_RE;
extern const PatternText PROFILE_NAME_RE;
extern const PatternText MEDIA_XADDR_RE;  // once per process: media_xaddr_re()
extern const PatternText STREAM_URI_RE;   // once per process: stream_uri_re()
extern const PatternText SNAPSHOT_URI_RE; // once per process: snapshot_uri_re()

// Metadata collection.
extern const PatternText SCOPE_ITEM_RE;
extern const PatternText ADDRESS_RE;

// WS-Discovery answers.
extern const PatternText XADDRS_RE;
extern const PatternText SCOPES_RE;

// PTZ replies (all three once per process).
extern const PatternText PRESET_RE;
extern const PatternText PRESET_NAME_RE;
extern const PatternText PRESET_TOKEN_RE;

// Every fixed pattern above, for tests and benchmarks.
extern const std::array<const PatternText*, 15> FIXED_PATTERNS;

// Service names tried, in this order, when GetServices lists no usable Service element.
inline constexpr std::array<std::string_view, 7> FALLBACK_SERVICE_NAMES{
    "Device", "Media", "PTZ", "Imaging", "Events", "Analytics", "DeviceIO",
};

// A compiled pattern. Read-only once made, so one may be shared by threads.
//
// Most replies are plain ASCII, and on ASCII text the Unicode word class is
// exactly [A-Za-z0-9_]; RE2 builds Unicode classes slowly (milliseconds per
// pattern), so each pattern is compiled first with that ASCII class and gets
// its Unicode form only when a text that is not ASCII is searched.
class Pattern {
public:
    Pattern(Pattern&&) noexcept;
    Pattern& operator=(Pattern&&) noexcept;
    ~Pattern();

    // The compiled form that reads `text` as the design says: the ASCII one
    // for an ASCII text, else the Unicode one (made on first need).
    const re2::RE2& re_for(bool ascii_text) const;
    int group_count() const;
    bool inner_text_group() const { return inner_text_group_; }

private:
    friend struct PatternAccess;
    struct UnicodeForm;
    Pattern(std::unique_ptr<re2::RE2> ascii, std::string unicode_text, bool inner_text_group);

    std::unique_ptr<re2::RE2> ascii_;
    std::unique_ptr<UnicodeForm> unicode_;
    bool inner_text_group_ = false;
};

// Compiles a fixed pattern. A fixed text that does not compile is a defect of
// the program: it stops with "valid regex".
Pattern compile(const PatternText& pattern);

// Compiles an RE2 text built at run time; absent when it does not compile.
std::optional<Pattern> try_compile(const std::string& re2_text);

// The patterns compiled once per process, on first use (safe when threads race).
const Pattern& media_xaddr_re();
const Pattern& stream_uri_re();
const Pattern& snapshot_uri_re();
const Pattern& preset_re();
const Pattern& preset_name_re();
const Pattern& preset_token_re();

// The run-time pattern of tag_value for one tag, inserted as passed in (not escaped).
PatternSource tag_pattern(std::string_view tag);

// Compiles the run-time pattern of tag_value; absent when the tag does not make a valid pattern.
std::optional<Pattern> compile_tag_pattern(std::string_view tag);

// The fallback pattern for one of FALLBACK_SERVICE_NAMES: the first XAddr
// after the first opening tag whose name ends in that service name.
PatternSource service_fallback_pattern(std::string_view name);

// Compiles service_fallback_pattern(name); stops with "valid regex" when it does not compile.
Pattern compile_service_fallback(std::string_view name);

// One match: byte offsets into the searched text and its capture groups.
struct Match {
    std::size_t start = 0;
    std::size_t end = 0;
    // groups[0] is capture group 1; absent when that group took no part.
    std::vector<std::optional<std::string_view>> groups;

    // Group n (1-based); absent when it took no part or does not exist.
    std::optional<std::string_view> group(std::size_t n) const;
};

// The leftmost match, alternatives and lazy repetitions tried in Perl order.
std::optional<Match> first_match(std::string_view text, const Pattern& pattern);

// Every non-overlapping match in document order, each search starting where
// the previous match ended. The views point into text.
std::vector<Match> every_match(std::string_view text, const Pattern& pattern);

// The matches of every_match one at a time, without holding them all: each
// is handed to `visit` as it is found, until `visit` returns false or the
// text ends. For a caller that stops early or keeps only a few.
void visit_matches(std::string_view text, const Pattern& pattern,
                   const std::function<bool(Match&&)>& visit);

// Text without leading and trailing Unicode White_Space; inner white space stays.
std::string_view trim(std::string_view text);

// The byte length of the White_Space character that text starts with; 0 when none.
std::size_t leading_white_space(std::string_view text);

// Group 1 of the first match, trimmed; absent when there is no match, the
// group took no part, or nothing is left after trimming.
std::optional<std::string> first_capture(std::string_view text, const Pattern& pattern);

// first_capture with the run-time pattern of tag; absent when the tag does
// not make a valid pattern.
std::optional<std::string> tag_value(std::string_view text, std::string_view tag);

// Decodes the five predefined XML entities and numeric character references
// (&#NNN; and &#xHHH;) in one pass. A reference that is malformed, unknown, or
// names something that is not an XML character (NUL and the other controls
// but tab, line feed and carriage return, surrogates, U+FFFE, U+FFFF, beyond
// U+10FFFF) stays as written, so decoding never yields a NUL or a control.
std::string decode_xml_entities(std::string_view text);

} // namespace tessivo::onvif
