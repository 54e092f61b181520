// TESSIVO_LOG filters by target, most specific directive first.
#include <gtest/gtest.h>

#include "common/logging.h"

using namespace tessivo::log;
namespace level = spdlog::level;

TEST(LogFilter, LevelsAndTargets)
{
    struct Case {
        const char* text;
        const char* target;
        level::level_enum want;
    } cases[] = {
        {"", "tessivo", level::info},
        {"debug", "tessivo::app", level::debug},
        {"WARN", "tessivo", level::warn},
        {"info,tessivo::app=debug", "tessivo::app", level::debug},
        {"info,tessivo::app=debug", "tessivo", level::info},
        {"info,tessivo::app=debug", "tessivo::application", level::info},
        {"tessivo=trace,tessivo::settings=error", "tessivo::settings", level::err},
        {"tessivo=trace,tessivo::settings=error", "tessivo::app", level::trace},
        {"error,nonsense=loud", "tessivo", level::err},
        {" tessivo::app = off , warn", "tessivo::app", level::off},
    };
    for (const auto& c : cases)
        EXPECT_EQ(parse_filter(c.text).level_for(c.target), c.want) << c.text << " / " << c.target;
}
