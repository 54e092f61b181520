// Strict JSON reading of cameras.json through a SAX handler, and its hand-written pretty form.
#include "cameras/camera_file.h"

#include <glib.h>

#include <array>
#include <format>
#include <optional>
#include <unordered_set>
#include <utility>

#include <nlohmann/json.hpp>

namespace tessivo {
namespace {

using json = nlohmann::json;

// Turns the text of a camera list into Camera records and back. Reading checks the raw bytes, then
// lets the JSON parser push events into a state machine that moves from the top level into the
// list, into one element and back, with a single camera under construction. An element is an
// object with named keys or an array whose positions follow this enum, and both forms end in the
// same per-field checks. The first refused value stops the parse and its message becomes the
// result, so no partial list is returned. Writing uses the object form.
enum Field { id, name, host, onvif_port, username, password, xaddr, rtsp_uri, discovered, field_count };

// Indexed by Field, so both must keep the same order. That order is also the layout of the array
// form, where position 3 is onvif_port.
constexpr std::array<std::string_view, field_count> field_names = {
    "id", "name", "host", "onvif_port", "username", "password", "xaddr", "rtsp_uri", "discovered",
};

// Negative, so it cannot equal a Field; it must be sorted out before a value is used as an index.
constexpr int unknown_key = -1;

std::optional<int> field_of(std::string_view key)
{
    for (int f = 0; f < field_count; ++f) {
        if (field_names[f] == key)
            return f;
    }
    return std::nullopt;
}

// Builds the camera list while nlohmann's lexer reads the text; any value the
// file format does not accept stops the parse at once.
class CameraFileReader {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    bool null()
    {
        return value_at([&](int f) {
            if (f == xaddr || f == rtsp_uri)
                return true;
            return reject(f, "null");
        });
    }

    bool boolean(bool value)
    {
        return value_at([&](int f) {
            if (f != discovered)
                return reject(f, "a boolean");
            camera_.discovered = value;
            return true;
        });
    }

    bool number_integer(number_integer_t value) { return whole_number(value); }
    bool number_unsigned(number_unsigned_t value) { return whole_number(value); }

    bool number_float(number_float_t, const string_t& token)
    {
        // Integers too large for 64 bits arrive here too, as floats. For the port, 80.0 and a
        // 30-digit number both end in the port message, which quotes the token as the file has it.
        return value_at([&](int f) {
            if (f == onvif_port)
                return bad_port(token);
            return reject(f, "a number");
        });
    }

    bool string(string_t& value)
    {
        return value_at([&](int f) {
            switch (f) {
            case id: camera_.id = std::move(value); return true;
            case name: camera_.name = std::move(value); return true;
            case host: camera_.host = std::move(value); return true;
            case username: camera_.username = std::move(value); return true;
            case password: camera_.password = std::move(value); return true;
            case xaddr: camera_.xaddr = std::move(value); return true;
            case rtsp_uri: camera_.rtsp_uri = std::move(value); return true;
            // Reached for onvif_port and discovered: a quoted "80" is refused, not converted.
            default: return reject(f, "a string");
            }
        });
    }

    bool binary(binary_t&) { return fault("binary value"); }

    bool start_object(std::size_t)
    {
        // Has to come before the checks on where_, which still says object_element while a skipped
        // value is being read.
        if (enter_skipped_value())
            return true;
        if (where_ == Where::top)
            return fault("the camera file does not hold an array");
        if (where_ == Where::elements) {
            begin_element(Where::object_element);
            return true;
        }
        return value_at([&](int f) { return reject(f, "an object"); });
    }

    bool key(string_t& key)
    {
        if (skipping())
            return true;
        // A hand-made or hostile file may hold a great many keys in one object.
        if (!keys_seen_.insert(key).second)
            return fault(std::format("key \"{}\" occurs twice", key));
        // The duplicate check above covers unknown keys as well. An unknown key is remembered as
        // such, so that the value after it can be ignored.
        pending_ = field_of(key).value_or(unknown_key);
        return true;
    }

    bool end_object()
    {
        if (skip_depth_ > 0)
            return leave_skipped();
        // Presence counts, not content: an empty name passes. With both keys absent the message
        // names "name".
        if (!present_[name] || !present_[host])
            return fault(std::format("\"{}\" is missing", present_[name] ? "host" : "name"));
        return finish_element();
    }

    bool start_array(std::size_t)
    {
        if (enter_skipped_value())
            return true;
        if (where_ == Where::top) {
            where_ = Where::elements;
            return true;
        }
        if (where_ == Where::elements) {
            begin_element(Where::array_element);
            return true;
        }
        return value_at([&](int f) { return reject(f, "an array"); });
    }

    bool end_array()
    {
        if (skip_depth_ > 0)
            return leave_skipped();
        if (where_ == Where::elements) {
            where_ = Where::done;
            return true;
        }
        // Three values reach id, name and host. Fields after the last value keep the defaults of
        // Camera, so a three-value element gets port 80.
        if (position_ < 3)
            return fault(std::format("an array element needs at least 3 values, not {}", position_));
        return finish_element();
    }

    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& error)
    {
        // Keeps a message that is already set, so the first error wins.
        if (!error_)
            error_ = std::format("invalid JSON at byte {}: {}", position, error.what());
        return false;
    }

    Result<std::vector<Camera>> result() &&
    {
        if (error_)
            return fail(std::move(*error_));
        if (where_ != Where::done)
            return fail("the camera file does not hold an array");
        return std::move(cameras_);
    }

private:
    // The place in the document, skipped values aside: top, then elements, then one of the two
    // element states and back to elements for each camera, and done after the closing bracket.
    enum class Where { top, elements, object_element, array_element, done };
    using KeySet = std::unordered_set<std::string>;

    bool skipping() const { return skip_depth_ > 0; }

    template <typename Number>
    bool whole_number(Number value)
    {
        return value_at([&](int f) {
            if (f != onvif_port)
                return reject(f, "a number");
            // Compared by value, whatever the signedness of Number, and before the narrowing: cast
            // first, 65616 would wrap to 80 and be accepted.
            if (std::cmp_less(value, 0) || std::cmp_greater(value, 65535))
                return bad_port(std::to_string(value));
            camera_.onvif_port = static_cast<std::uint16_t>(value);
            return true;
        });
    }

    // A container as the value of a key the format does not know is skipped
    // whole, with everything nested in it.
    bool enter_skipped_value()
    {
        // The depth counts open containers. For an unknown key holding [{"y": 1}] it runs 1, 2, 1,
        // 0, and reading of the element resumes at 0.
        if (skip_depth_ > 0 || (where_ == Where::object_element && pending_ == unknown_key)) {
            ++skip_depth_;
            return true;
        }
        return false;
    }

    bool leave_skipped()
    {
        if (--skip_depth_ == 0)
            pending_.reset();
        return true;
    }

    void begin_element(Where form)
    {
        where_ = form;
        // finish_element moved the previous camera out, which leaves its strings unspecified. A
        // new one also restores the defaults that absent fields rely on.
        camera_ = Camera{};
        present_ = {};
        // A fresh set: clearing keeps the buckets of the largest object so far
        // and would pay for all of them again at every later element.
        keys_seen_ = KeySet();
        pending_.reset();
        position_ = 0;
    }

    bool finish_element()
    {
        // An id is made when the key is absent; an empty string counts as given. In the array form
        // position 0 fills it, so this concerns objects.
        if (!present_[id])
            camera_.id = new_camera_id();
        cameras_.push_back(std::move(camera_));
        where_ = Where::elements;
        return true;
    }

    // Finds the field a scalar or container value belongs to and hands it on;
    // values nested in a skipped one belong to none.
    template <typename Accept>
    bool value_at(Accept accept)
    {
        if (skipping())
            return true;
        int f;
        switch (where_) {
        case Where::top:
            return fault("the camera file does not hold an array");
        case Where::elements:
            return fault("neither an object nor an array");
        case Where::object_element:
            f = pending_.value_or(unknown_key);
            pending_.reset();
            // Returns before present_ is touched, since -1 would index outside it.
            if (f == unknown_key)
                return true;
            break;
        case Where::array_element:
            // Position 8, discovered, is still taken; a tenth value finds position_ at 9 and is
            // refused.
            if (position_ >= field_count)
                return fault("an array element holds more than 9 values");
            f = position_++;
            break;
        default:
            return fault("text after the camera list");
        }
        // Set before the value is judged. That is harmless, because a refusal ends the parse and
        // the mark is not read again.
        present_[f] = true;
        return accept(f);
    }

    bool reject(int f, std::string_view what)
    {
        return fault(std::format("\"{}\" cannot be {}", field_names[f], what));
    }

    bool bad_port(std::string_view token)
    {
        return fault(std::format("\"onvif_port\" {} is not an integer from 0 to 65535", token));
    }

    bool fault(std::string message)
    {
        // cameras_ holds the finished elements, so with two of them stored a fault in the next
        // reads "camera 3: ...".
        error_ = where_ == Where::top ? std::move(message)
                                      : std::format("camera {}: {}", cameras_.size() + 1, message);
        return false;
    }

    Where where_ = Where::top;
    std::vector<Camera> cameras_;
    Camera camera_;
    std::array<bool, field_count> present_{};
    KeySet keys_seen_;
    // Set between a key and the end of its value; unused in the array form.
    std::optional<int> pending_;
    // The Field the next array value goes to, and so also the number of values taken.
    int position_ = 0;
    int skip_depth_ = 0;
    std::optional<std::string> error_;
};

std::string json_string(std::string_view text)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "\"";
    for (size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\f': out += "\\f"; break;
            case '\r': out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += digits[c >> 4];
                    out += digits[c & 0x0f];
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        // A text that is not UTF-8 would make the whole file unreadable at the
        // next start: such bytes are written as U+FFFD instead.
        auto ch = g_utf8_get_char_validated(text.data() + i, static_cast<gssize>(text.size() - i));
        // -1 marks an invalid sequence, -2 one cut off by the end of the text. One byte is
        // replaced at a time, so two stray bytes give two U+FFFD.
        if (ch == static_cast<gunichar>(-1) || ch == static_cast<gunichar>(-2)) {
            out += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        // The length follows from the lead byte, 2 for 0xC3, and can be relied on because the
        // sequence was validated just above.
        auto length = static_cast<size_t>(g_utf8_skip[c]);
        out.append(text.substr(i, length));
        i += length;
    }
    out += '"';
    return out;
}

} // namespace

Result<std::vector<Camera>> parse_camera_file(std::string_view text)
{
    // nlohmann's lexer would skip a byte-order mark, which RFC 8259 text must not carry.
    if (text.starts_with("\xEF\xBB\xBF"))
        return fail("the camera file starts with a byte-order mark");
    // Covers text inside skipped values too, and refuses a NUL byte anywhere.
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr))
        return fail("the camera file is not valid UTF-8");

    CameraFileReader reader;
    // The returned bool can be dropped: wherever the reader returns false it has set error_, which
    // result() turns into the failure.
    json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json,
        /*strict=*/true, /*ignore_comments=*/false);
    return std::move(reader).result();
}

std::string write_camera_file(std::span<const Camera> cameras)
{
    if (cameras.empty())
        return "[]";
    std::string out = "[\n";
    for (size_t i = 0; i < cameras.size(); ++i) {
        const Camera& c = cameras[i];
        // These names repeat field_names by hand and must match them, because the reader passes
        // over an unknown key without an error. An absent optional is written as null and read
        // back as absent.
        const std::pair<std::string_view, std::string> lines[] = {
            {"id", json_string(c.id)},
            {"name", json_string(c.name)},
            {"host", json_string(c.host)},
            {"onvif_port", std::to_string(c.onvif_port)},
            {"username", json_string(c.username)},
            {"password", json_string(c.password)},
            {"xaddr", c.xaddr ? json_string(*c.xaddr) : "null"},
            {"rtsp_uri", c.rtsp_uri ? json_string(*c.rtsp_uri) : "null"},
            {"discovered", c.discovered ? "true" : "false"},
        };
        // Separators go before an item, not after it: the parser refuses a trailing comma.
        out += i > 0 ? ",\n  {" : "  {";
        for (size_t k = 0; k < std::size(lines); ++k) {
            out += k > 0 ? ",\n    \"" : "\n    \"";
            out += lines[k].first;
            out += "\": ";
            out += lines[k].second;
        }
        out += "\n  }";
    }
    out += "\n]";
    return out;
}

} // namespace tessivo
