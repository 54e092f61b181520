// Leveled log lines on standard error, one logger per target ("tessivo", "tessivo::app", ...).
//
// TESSIVO_LOG filters them: a level ("debug"), or "target=level" pairs with an
// optional default level ("info,tessivo::app=debug"); a directive for a target
// also covers the targets below it ("tessivo=debug" covers "tessivo::app").
// Unset, every target logs info and above. TESSIVO_LOG_STYLE chooses colour:
// "auto" (the default), "always" or "never".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

namespace tessivo::log {

struct Filter {
    spdlog::level::level_enum fallback = spdlog::level::info;
    std::vector<std::pair<std::string, spdlog::level::level_enum>> targets;

    // The level that applies to a target: its most specific directive, else the fallback.
    spdlog::level::level_enum level_for(std::string_view target) const;
};

// Reads a TESSIVO_LOG value; parts that are not understood are left out.
Filter parse_filter(std::string_view text);

// Installs the filter and style from the environment. Loggers made before
// are reconfigured; later ones follow the same filter.
void init_from_environment();

// The logger of one target, made on first use.
spdlog::logger& target(std::string_view name);

// The form of every line: "[time LEVEL target] message"; for sinks added later.
std::unique_ptr<spdlog::formatter> line_format();

inline spdlog::logger& core() { return target("tessivo"); }
inline spdlog::logger& app() { return target("tessivo::app"); }
inline spdlog::logger& settings() { return target("tessivo::settings"); }
inline spdlog::logger& player() { return target("tessivo::player"); }

} // namespace tessivo::log
