// The warn lines the protocol client logs while a test looks.
#pragma once

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include <memory>
#include <string>
#include <vector>

#include "common/logging.h"

namespace tessivo::test {

// Collects the warn lines (their messages alone) of the "tessivo" target from
// its making to its end.
class CapturedWarnings {
public:
    CapturedWarnings() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16))
    {
        sink_->set_level(spdlog::level::warn);
        sink_->set_formatter(std::make_unique<spdlog::pattern_formatter>("%v", spdlog::pattern_time_type::local, ""));
        log::core().sinks().push_back(sink_);
    }
    ~CapturedWarnings() { std::erase(log::core().sinks(), sink_); }
    CapturedWarnings(const CapturedWarnings&) = delete;
    CapturedWarnings& operator=(const CapturedWarnings&) = delete;

    std::vector<std::string> lines() const { return sink_->last_formatted(); }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

} // namespace tessivo::test
