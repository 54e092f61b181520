// Reply patterns in their two texts, their compilation, and the reading of their matches.
#include "onvif/client/patterns.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include <glib.h>
#include <re2/re2.h>

#include "onvif/client/text.h"

namespace tessivo::onvif {

// How the RE2 texts spell what the original texts leave to a Unicode engine:
//   \w           [\p{L}\p{M}\p{Nd}\p{Pc}]  (letters, marks, decimal digits,
//                                           connector punctuation)
//   \s           the Unicode White_Space set, listed character by character
//   Name\b...    the boundary after a name that ends in a word character only
//                holds before a non-word character, so it becomes a class of
//                its own, placed so that the alternatives and lazy repetitions
//                are tried in the same order as before.
// RE2 treats \w, \s and \b as ASCII-only, so none of them appears in an RE2 text.

// Service\b[^>]*> : either ">" at once, or a non-word character that opens the attributes.
const PatternText SERVICE_RE{
    "SERVICE_RE",
    R"re((?s)<[\w:]*Service\b[^>]*>(.*?)</[\w:]*Service>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Service(?:>|[^\p{L}\p{M}\p{Nd}\p{Pc}>][^>]*>)(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Service>)re",
    true,
};

const PatternText NAMESPACE_RE{
    "NAMESPACE_RE",
    R"re((?s)<[\w:]*Namespace[^>]*>(.*?)</[\w:]*Namespace>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Namespace[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Namespace>)re",
    true,
};

const PatternText XADDR_RE{
    "XADDR_RE",
    R"re((?s)<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddr[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddr>)re",
    true,
};

// Profiles\b[^>]*token=" : the attributes cannot be empty before "token" (a word
// character), so their first character is the non-word one the boundary asks for.
const PatternText PROFILES_RE{
    "PROFILES_RE",
    R"re((?s)<[\w:]*Profiles\b[^>]*token="([^"]+)"[^>]*>(.*?)</[\w:]*Profiles>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Profiles[^\p{L}\p{M}\p{Nd}\p{Pc}>][^>]*token="([^"]+)"[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Profiles>)re",
};

const PatternText PROFILE_NAME_RE{
    "PROFILE_NAME_RE",
    R"re((?s)<[\w:]*Name[^>]*>(.*?)</[\w:]*Name>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Name[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Name>)re",
    true,
};

// Media\b.*?< : first the "<" right after the name, then ever longer runs that start
// with a non-word character (a lazy optional group keeps that order).
const PatternText MEDIA_XADDR_RE{
    "MEDIA_XADDR_RE",
    R"re((?s)<[\w:]*Media\b.*?<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Media(?:[^\p{L}\p{M}\p{Nd}\p{Pc}].*?)??<[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddr[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddr>)re",
};

// \s* around the address: White_Space spelled out.
const PatternText STREAM_URI_RE{
    "STREAM_URI_RE",
    R"re((?s)<[\w:]*Uri[^>]*>\s*(rtsp://[^<]+?)\s*</[\w:]*Uri>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Uri[^>]*>[\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*(rtsp://[^<]+?)[\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Uri>)re",
};

const PatternText SNAPSHOT_URI_RE{
    "SNAPSHOT_URI_RE",
    R"re((?s)<[\w:]*Uri[^>]*>\s*(https?://[^<]+?)\s*</[\w:]*Uri>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Uri[^>]*>[\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*(https?://[^<]+?)[\t\n\x0B\f\r \x{85}\x{A0}\x{1680}\x{2000}-\x{200A}\x{2028}\x{2029}\x{202F}\x{205F}\x{3000}]*</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Uri>)re",
};

const PatternText SCOPE_ITEM_RE{
    "SCOPE_ITEM_RE",
    R"re((?s)<[\w:]*ScopeItem[^>]*>(.*?)</[\w:]*ScopeItem>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*ScopeItem[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*ScopeItem>)re",
    true,
};

const PatternText ADDRESS_RE{
    "ADDRESS_RE",
    R"re((?s)<(?:[a-zA-Z]+:)?Address[^>]*>(.*?)</(?:[a-zA-Z]+:)?Address>)re",
    R"re((?s)<(?:[a-zA-Z]+:)?Address[^>]*>(.*?)</(?:[a-zA-Z]+:)?Address>)re",
    true,
};

const PatternText XADDRS_RE{
    "XADDRS_RE",
    R"re((?s)<[\w:]*XAddrs[^>]*>(.*?)</[\w:]*XAddrs>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddrs[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*XAddrs>)re",
    true,
};

const PatternText SCOPES_RE{
    "SCOPES_RE",
    R"re((?s)<[\w:]*Scopes[^>]*>(.*?)</[\w:]*Scopes>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Scopes[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Scopes>)re",
    true,
};

// The same rewrite as PROFILES_RE.
const PatternText PRESET_RE{
    "PRESET_RE",
    R"re((?s)<[\w:]*Preset\b[^>]*token="([^"]+)"[^>]*>(.*?)</[\w:]*Preset>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Preset[^\p{L}\p{M}\p{Nd}\p{Pc}>][^>]*token="([^"]+)"[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Preset>)re",
};

const PatternText PRESET_NAME_RE{
    "PRESET_NAME_RE",
    R"re((?s)<[\w:]*Name[^>]*>(.*?)</[\w:]*Name>)re",
    R"re((?s)<[\p{L}\p{M}\p{Nd}\p{Pc}:]*Name[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*Name>)re",
    true,
};

const PatternText PRESET_TOKEN_RE{
    "PRESET_TOKEN_RE",
    R"re((?s)PresetToken[^>]*>(.*?)</[\w:]*PresetToken>)re",
    R"re((?s)PresetToken[^>]*>(.*?)</[\p{L}\p{M}\p{Nd}\p{Pc}:]*PresetToken>)re",
    true,
};

const std::array<const PatternText*, 15> FIXED_PATTERNS{
    &SERVICE_RE,      &NAMESPACE_RE,  &XADDR_RE,        &PROFILES_RE,   &PROFILE_NAME_RE,
    &MEDIA_XADDR_RE,  &STREAM_URI_RE, &SNAPSHOT_URI_RE, &SCOPE_ITEM_RE, &ADDRESS_RE,
    &XADDRS_RE,       &SCOPES_RE,     &PRESET_RE,       &PRESET_NAME_RE, &PRESET_TOKEN_RE,
};

namespace {

// The word class inside brackets, as the RE2 texts above write it.
constexpr std::string_view WORD = R"(\p{L}\p{M}\p{Nd}\p{Pc})";

// Room for the compiled program and the DFA caches of the Unicode classes. When
// a DFA cache fills up RE2 flushes it, and past that falls back to its NFA:
// slower, but still linear and with the same result.
constexpr int64_t PATTERN_MEMORY = int64_t{64} << 20;

RE2::Options reply_options()
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingUTF8);
    options.set_case_sensitive(true);
    options.set_longest_match(false);
    options.set_log_errors(false);
    options.set_max_mem(PATTERN_MEMORY);
    return options;
}

std::unique_ptr<re2::RE2> build(std::string_view text)
{
    auto re = std::make_unique<re2::RE2>(absl::string_view(text.data(), text.size()), reply_options());
    if (!re->ok())
        return nullptr;
    return re;
}

[[noreturn]] void invalid_fixed_pattern(std::string_view name)
{
    // A fixed pattern is part of the program; one that does not compile is a defect.
    std::fprintf(stderr, "valid regex (%.*s)\n", static_cast<int>(name.size()), name.data());
    std::abort();
}

// Unicode White_Space in UTF-8.
constexpr std::array<std::string_view, 25> WHITE_SPACE{
    "\t", "\n", "\v", "\f", "\r", " ",
    "\u0085", "\u00A0", "\u1680",
    "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005",
    "\u2006", "\u2007", "\u2008", "\u2009", "\u200A",
    "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

} // namespace

std::size_t leading_white_space(std::string_view text)
{
    for (auto ws : WHITE_SPACE)
        if (text.starts_with(ws))
            return ws.size();
    return 0;
}

namespace {

std::size_t trailing_white_space(std::string_view text)
{
    for (auto ws : WHITE_SPACE)
        if (text.ends_with(ws))
            return ws.size();
    return 0;
}

bool is_ascii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::optional<Match> search(std::string_view text, std::size_t from, const Pattern& pattern, bool ascii_text)
{
    const absl::string_view whole(text.data(), text.size());
    const re2::RE2& re = pattern.re_for(ascii_text);
    if (pattern.inner_text_group()) {
        absl::string_view found;
        if (!re.Match(whole, from, whole.size(), RE2::UNANCHORED, &found, 1))
            return std::nullopt;
        const auto start = static_cast<std::size_t>(found.data() - text.data());
        const std::string_view matched = text.substr(start, found.size());
        const std::size_t open_end = matched.find('>');
        const std::size_t close_start = matched.rfind('<');
        if (open_end != std::string_view::npos && close_start != std::string_view::npos && open_end < close_start)
            return Match{start, start + matched.size(),
                         {matched.substr(open_end + 1, close_start - open_end - 1)}};
        // Not the shape the pattern promised: let the engine say where the group is.
    }

    const int groups = pattern.group_count();
    std::vector<absl::string_view> found(static_cast<std::size_t>(groups) + 1);
    if (!re.Match(whole, from, whole.size(), RE2::UNANCHORED, found.data(), groups + 1))
        return std::nullopt;

    Match match;
    match.start = static_cast<std::size_t>(found[0].data() - text.data());
    match.end = match.start + found[0].size();
    match.groups.reserve(static_cast<std::size_t>(groups));
    for (int i = 1; i <= groups; ++i) {
        const auto& group = found[static_cast<std::size_t>(i)];
        if (group.data() == nullptr)
            match.groups.emplace_back(std::nullopt);
        else
            match.groups.emplace_back(std::string_view(group.data(), group.size()));
    }
    return match;
}

// A tag of plain name characters keeps the run-time tag pattern in the shape of an inner-text group.
bool plain_tag(std::string_view tag)
{
    if (tag.empty())
        return false;
    for (char c : tag)
        if (!g_ascii_isalnum(c) && c != '_')
            return false;
    return true;
}

// Bytes of the UTF-8 character at pos (1 for a byte that starts none).
std::size_t character_length(std::string_view text, std::size_t pos)
{
    const auto lead = static_cast<unsigned char>(text[pos]);
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    return std::min(length, text.size() - pos);
}

bool is_xml_char(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
           (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// The character a reference names (text starts after "&#"), and the bytes up
// to and including its ";"; absent when it is not a reference to decode.
std::optional<std::pair<uint32_t, std::size_t>> numeric_reference(std::string_view text)
{
    const bool hex = text.starts_with('x');
    std::size_t pos = hex ? 1 : 0;
    const std::size_t digits_start = pos;
    uint32_t value = 0;
    bool too_large = false;
    for (; pos < text.size(); ++pos) {
        const char c = text[pos];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        if (!too_large) {
            value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
            too_large = value > 0x10FFFF;
        }
    }
    if (pos == digits_start || pos >= text.size() || text[pos] != ';' || too_large || !is_xml_char(value))
        return std::nullopt;
    return std::pair{value, pos + 1};
}

void append_utf8(std::string& out, uint32_t c)
{
    char buffer[6];
    const int length = g_unichar_to_utf8(static_cast<gunichar>(c), buffer);
    out.append(buffer, static_cast<std::size_t>(length));
}

} // namespace

// The ASCII form of an RE2 text: the word class spelled for ASCII only. Both
// forms are valid or invalid together, and have the same groups.
std::string ascii_form(std::string_view re2_text)
{
    return replace_every(std::string(re2_text), WORD, "A-Za-z0-9_");
}

struct Pattern::UnicodeForm {
    std::string text;
    std::once_flag once;
    std::unique_ptr<re2::RE2> re;
};

struct PatternAccess {
    static std::optional<Pattern> make(std::string_view re2_text, bool inner_text_group)
    {
        auto ascii = build(ascii_form(re2_text));
        if (!ascii)
            return std::nullopt;
        const bool one_group = ascii->NumberOfCapturingGroups() == 1;
        return Pattern(std::move(ascii), std::string(re2_text), inner_text_group && one_group);
    }
};

Pattern::Pattern(std::unique_ptr<re2::RE2> ascii, std::string unicode_text, bool inner_text_group)
    : ascii_(std::move(ascii))
    , unicode_(std::make_unique<UnicodeForm>())
    , inner_text_group_(inner_text_group)
{
    unicode_->text = std::move(unicode_text);
}

Pattern::Pattern(Pattern&&) noexcept = default;
Pattern& Pattern::operator=(Pattern&&) noexcept = default;
Pattern::~Pattern() = default;

const re2::RE2& Pattern::re_for(bool ascii_text) const
{
    if (ascii_text)
        return *ascii_;
    std::call_once(unicode_->once, [this] {
        unicode_->re = build(unicode_->text);
        if (!unicode_->re) // the ASCII form compiled, so this cannot happen
            invalid_fixed_pattern("unicode form");
    });
    return *unicode_->re;
}

int Pattern::group_count() const
{
    return ascii_->NumberOfCapturingGroups();
}

Pattern compile(const PatternText& pattern)
{
    auto compiled = PatternAccess::make(pattern.re2, pattern.inner_text_group);
    if (!compiled)
        invalid_fixed_pattern(pattern.name);
    return std::move(*compiled);
}

std::optional<Pattern> try_compile(const std::string& re2_text)
{
    return PatternAccess::make(re2_text, false);
}

// One Pattern per fixed text, made on first use; C++ makes that first use safe when threads race.
template <const PatternText& text>
const Pattern& compiled_once()
{
    // Never destroyed: a worker thread may still read a reply while the process exits.
    static const Pattern* pattern = new Pattern(compile(text));
    return *pattern;
}

const Pattern& media_xaddr_re() { return compiled_once<MEDIA_XADDR_RE>(); }
const Pattern& stream_uri_re() { return compiled_once<STREAM_URI_RE>(); }
const Pattern& snapshot_uri_re() { return compiled_once<SNAPSHOT_URI_RE>(); }
const Pattern& preset_re() { return compiled_once<PRESET_RE>(); }
const Pattern& preset_name_re() { return compiled_once<PRESET_NAME_RE>(); }
const Pattern& preset_token_re() { return compiled_once<PRESET_TOKEN_RE>(); }

PatternSource tag_pattern(std::string_view tag)
{
    constexpr std::string_view original = R"((?s)<[\w:]*{tag}[^>]*>(.*?)</[\w:]*{tag}>)";
    const std::string translated = replace_every(std::string(original), R"(\w)", WORD);
    return {replace_every(std::string(original), "{tag}", tag), replace_every(translated, "{tag}", tag)};
}

std::optional<Pattern> compile_tag_pattern(std::string_view tag)
{
    return PatternAccess::make(tag_pattern(tag).re2, plain_tag(tag));
}

PatternSource service_fallback_pattern(std::string_view name)
{
    // The names all end in a word character, so the boundary after them is the
    // same rewrite as MEDIA_XADDR_RE's (which this equals for "Media").
    constexpr std::string_view original =
        R"((?s)<[\w:]*{name}\b.*?<[\w:]*XAddr[^>]*>(.*?)</[\w:]*XAddr>)";
    constexpr std::string_view translated =
        R"((?s)<[{w}:]*{name}(?:[^{w}].*?)??<[{w}:]*XAddr[^>]*>(.*?)</[{w}:]*XAddr>)";
    return {replace_every(std::string(original), "{name}", name),
            replace_every(replace_every(std::string(translated), "{w}", WORD), "{name}", name)};
}

Pattern compile_service_fallback(std::string_view name)
{
    auto pattern = try_compile(service_fallback_pattern(name).re2);
    if (!pattern)
        invalid_fixed_pattern(name);
    return std::move(*pattern);
}

std::optional<std::string_view> Match::group(std::size_t n) const
{
    if (n == 0 || n > groups.size())
        return std::nullopt;
    return groups[n - 1];
}

std::optional<Match> first_match(std::string_view text, const Pattern& pattern)
{
    return search(text, 0, pattern, is_ascii(text));
}

void visit_matches(std::string_view text, const Pattern& pattern,
                   const std::function<bool(Match&&)>& visit)
{
    const bool ascii_text = is_ascii(text);
    std::size_t from = 0;
    while (from <= text.size()) {
        auto match = search(text, from, pattern, ascii_text);
        if (!match)
            break;
        from = match->end;
        // An empty match would be found again at the same place: step over one character.
        if (match->end == match->start) {
            if (from == text.size())
                from = text.size() + 1;
            else
                from += character_length(text, from);
        }
        if (!visit(std::move(*match)))
            break;
    }
}

std::vector<Match> every_match(std::string_view text, const Pattern& pattern)
{
    std::vector<Match> matches;
    visit_matches(text, pattern, [&](Match&& match) {
        matches.push_back(std::move(match));
        return true;
    });
    return matches;
}

std::string_view trim(std::string_view text)
{
    while (std::size_t n = leading_white_space(text))
        text.remove_prefix(n);
    while (std::size_t n = trailing_white_space(text))
        text.remove_suffix(n);
    return text;
}

std::optional<std::string> first_capture(std::string_view text, const Pattern& pattern)
{
    auto match = first_match(text, pattern);
    if (!match)
        return std::nullopt;
    auto group = match->group(1);
    if (!group)
        return std::nullopt;
    auto value = trim(*group);
    if (value.empty())
        return std::nullopt;
    return std::string(value);
}

std::optional<std::string> tag_value(std::string_view text, std::string_view tag)
{
    auto pattern = compile_tag_pattern(tag);
    if (!pattern)
        return std::nullopt;
    return first_capture(text, *pattern);
}

std::string decode_xml_entities(std::string_view text)
{
    static constexpr std::array<std::pair<std::string_view, char>, 5> NAMED{{
        {"amp;", '&'}, {"lt;", '<'}, {"gt;", '>'}, {"quot;", '"'}, {"apos;", '\''},
    }};

    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t amp = text.find('&', pos);
        if (amp == std::string_view::npos) {
            out.append(text, pos);
            break;
        }
        out.append(text, pos, amp - pos);
        const std::string_view rest = text.substr(amp + 1);
        pos = amp + 1;

        bool decoded = false;
        for (const auto& [name, value] : NAMED) {
            if (rest.starts_with(name)) {
                out += value;
                pos += name.size();
                decoded = true;
                break;
            }
        }
        if (!decoded && rest.starts_with('#')) {
            if (auto reference = numeric_reference(rest.substr(1))) {
                append_utf8(out, reference->first);
                pos += 1 + reference->second;
                decoded = true;
            }
        }
        if (!decoded)
            out += '&';
    }
    return out;
}

} // namespace tessivo::onvif
