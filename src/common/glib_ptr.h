// Holders for what GLib hands over: its strings and errors, and timeout sources.
#pragma once

#include <glib.h>

#include <memory>
#include <type_traits>
#include <utility>

namespace tessivo {

struct GFree {
    void operator()(void* memory) const { g_free(memory); }
};
// A string GLib allocated (g_strdup, g_base64_encode, g_utf8_strup, ...).
using CharPtr = std::unique_ptr<char, GFree>;

struct GErrorFree {
    void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

// A timeout source on the thread-default main context running a lambda once;
// releasing the holder before it fired removes it, with the lambda and what
// it holds.
class TimeoutSource {
public:
    TimeoutSource() = default;
    TimeoutSource(const TimeoutSource&) = delete;
    TimeoutSource& operator=(const TimeoutSource&) = delete;
    ~TimeoutSource() { reset(); }

    template <typename F>
    void start(guint milliseconds, F&& fn, int priority = G_PRIORITY_DEFAULT)
    {
        reset();
        struct Data {
            TimeoutSource* owner;
            std::decay_t<F> fn;
        };
        auto* data = new Data{this, std::forward<F>(fn)};
        id_ = g_timeout_add_full(
            priority, milliseconds,
            [](gpointer user) -> gboolean {
                auto* d = static_cast<Data*>(user);
                // Fired: the source goes by itself, the owner must not remove it again.
                d->owner->id_ = 0;
                d->fn();
                return G_SOURCE_REMOVE;
            },
            data, [](gpointer user) { delete static_cast<Data*>(user); });
    }

    void reset()
    {
        if (auto id = std::exchange(id_, 0))
            g_source_remove(id);
    }

private:
    guint id_ = 0;
};

} // namespace tessivo
