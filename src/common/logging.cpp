// Loggers per target with a filter and a colour style taken from the environment.
#include "common/logging.h"

#include <cstdlib>
#include <mutex>

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace tessivo::log {
namespace {

// Turns a filter text and a colour style from the environment into one spdlog logger per target,
// writing to standard error. init_from_environment stores what parse_filter reads in the Registry;
// target finds a logger there by name or has make_logger build one at the level Filter::level_for
// gives. Both hold the registry's lock throughout, because they share the filter, the colour mode
// and the logger list. They may run in either order: existing loggers are reconfigured, and new
// ones read the stored settings.
std::optional<spdlog::level::level_enum> parse_level(std::string_view text)
{
    static constexpr std::pair<std::string_view, spdlog::level::level_enum> names[] = {
        {"trace", spdlog::level::trace}, {"debug", spdlog::level::debug},
        {"info", spdlog::level::info},   {"warn", spdlog::level::warn},
        {"error", spdlog::level::err},   {"off", spdlog::level::off},
    };
    for (auto [name, level] : names) {
        if (text.size() == name.size()) {
            bool same = true;
            // Setting bit 0x20 turns an ASCII capital into its small letter: 'W' is 0x57 and
            // becomes 0x77, so "WARN" matches "warn". The names in the table must stay lower-case
            // for this.
            for (size_t i = 0; i < text.size(); ++i)
                same = same && (text[i] | 0x20) == name[i];
            if (same)
                return level;
        }
    }
    return std::nullopt;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return text;
}

bool covers(std::string_view directive, std::string_view target)
{
    if (!target.starts_with(directive))
        return false;
    // A prefix counts only if it ends at a "::" boundary: "tessivo" covers itself and
    // "tessivo::app", but not "tessivox".
    return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// The level as a short upper-case word: INFO, WARN, ERROR, DEBUG, TRACE.
class LevelWord : public spdlog::custom_flag_formatter {
public:
    void format(const spdlog::details::log_msg& message, const std::tm&, spdlog::memory_buf_t& out) override
    {
        // Indexed by spdlog's level numbers, from trace 0 to off 6, so the order must follow that
        // enum. Critical, number 5, also prints as ERROR.
        static constexpr std::string_view words[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
        auto word = words[static_cast<size_t>(message.level)];
        out.append(word.data(), word.data() + word.size());
        // Pads to five columns, so that "INFO" gets one space and the target names line up.
        for (size_t i = word.size(); i < 5; ++i)
            out.push_back(' ');
    }
    std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelWord>(); }
};

// The loggers live for the whole process: the leveled logger of the design.
struct Registry {
    // Held while the other three fields are read or changed.
    std::mutex lock;
    Filter filter;
    spdlog::color_mode colours = spdlog::color_mode::automatic;
    std::vector<std::shared_ptr<spdlog::logger>> loggers;
};

// Never destroyed: a background job's worker may still log while the process exits.
Registry& registry()
{
    static Registry* instance = new Registry;
    return *instance;
}

// Call with the registry's lock held, since the filter and colour mode are read from it here.
std::shared_ptr<spdlog::logger> make_logger(const Registry& reg, std::string name)
{
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(reg.colours);
    auto logger = std::make_shared<spdlog::logger>(name, std::move(sink));
    logger->set_formatter(line_format());
    logger->set_level(reg.filter.level_for(name));
    logger->flush_on(spdlog::level::trace);
    return logger;
}

} // namespace

std::unique_ptr<spdlog::formatter> line_format()
{
    auto formatter = std::make_unique<spdlog::pattern_formatter>();
    // The flag has to be added before set_pattern, which compiles the pattern with the flags known
    // by then. "%^" and "%$" limit the colour to the level word.
    formatter->add_flag<LevelWord>('*').set_pattern("[%Y-%m-%dT%H:%M:%S.%e %^%*%$ %n] %v");
    return formatter;
}

spdlog::level::level_enum Filter::level_for(std::string_view target) const
{
    size_t best_length = 0;
    std::optional<spdlog::level::level_enum> best;
    for (const auto& [name, level] : targets) {
        // The longest covering name wins, whatever the order. With >=, the later of two directives
        // for the same name replaces the earlier one.
        if (covers(name, target) && (!best || name.size() >= best_length)) {
            best = level;
            best_length = name.size();
        }
    }
    return best.value_or(fallback);
}

Filter parse_filter(std::string_view text)
{
    Filter filter;
    while (!text.empty()) {
        auto comma = text.find(',');
        auto part = trim(text.substr(0, comma));
        // Moves past the comma before the part is examined, so each continue below still advances.
        // "info,tessivo::app=debug" first yields "info", which sets the fallback, then a pair for
        // "tessivo::app".
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        if (part.empty())
            continue;
        auto equals = part.find('=');
        if (equals == std::string_view::npos) {
            if (auto level = parse_level(part))
                filter.fallback = *level;
            else // a bare target name turns everything on for it
                filter.targets.emplace_back(std::string(part), spdlog::level::trace);
            continue;
        }
        auto name = trim(part.substr(0, equals));
        // A pair with an unknown level or an empty name, such as "app=loud" or "=debug", is
        // dropped without touching the rest.
        if (auto level = parse_level(trim(part.substr(equals + 1))); level && !name.empty())
            filter.targets.emplace_back(std::string(name), *level);
    }
    return filter;
}

void init_from_environment()
{
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    const char* filter = std::getenv("TESSIVO_LOG");
    reg.filter = filter ? parse_filter(filter) : Filter{};
    std::string_view style = std::getenv("TESSIVO_LOG_STYLE") ? std::getenv("TESSIVO_LOG_STYLE") : "auto";
    reg.colours = style == "always" ? spdlog::color_mode::always
        : style == "never"          ? spdlog::color_mode::never
                                    : spdlog::color_mode::automatic;
    // Runs after the new filter and colour mode are stored, as both are applied here to loggers
    // that callers may already hold.
    for (auto& logger : reg.loggers) {
        logger->set_level(reg.filter.level_for(logger->name()));
        for (auto& sink : logger->sinks()) {
            if (auto* coloured = dynamic_cast<spdlog::sinks::stderr_color_sink_mt*>(sink.get()))
                coloured->set_color_mode(reg.colours);
        }
    }
}

spdlog::logger& target(std::string_view name)
{
    auto& reg = registry();
    std::lock_guard guard(reg.lock);
    for (auto& logger : reg.loggers) {
        if (logger->name() == name)
            return *logger;
    }
    // Growing the vector moves only the shared pointers, so references returned earlier stay
    // valid. The lock, held since the search, keeps two threads from adding the same name twice.
    reg.loggers.push_back(make_logger(reg, std::string(name)));
    return *reg.loggers.back();
}

} // namespace tessivo::log
