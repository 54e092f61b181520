// Background jobs: a blocking call on a worker thread, its one value handed to the main loop.
//
// run_in_background(work, continuation) runs `work` once on a new detached
// thread and hands what it returns to `continuation` on the thread that
// started the job, from a task on that thread's thread-default GLib main
// context. The handler that starts a job returns at once: the continuation
// runs in a later iteration of the main loop, never inside that handler.
//
// The work owns copies of its inputs (take them out of the cells before the
// call); the worker touches nothing else. A work that throws ends the job
// without a value: the continuation does not run and nothing is reported.
// What the continuation captures is released on the main thread when the
// task ends, whether or not it ran. Nothing cancels a job, and jobs are not
// ordered among themselves: continuations run in the order their values
// arrive.
#pragma once

#include <glib.h>

#include <concepts>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace tessivo::app {

namespace detail {

// What a job's worker and its task share besides the value: whether the
// sending end is closed, whether the receiving end is gone, and the task's
// source to wake. Lock order: this mutex, then the main context's own lock
// (taken inside g_source_set_ready_time); the main thread never holds the
// context lock when it takes this mutex.
class ChannelState {
public:
    ChannelState() = default;
    ChannelState(const ChannelState&) = delete;
    ChannelState& operator=(const ChannelState&) = delete;

    // Main thread: the task's source, attached to its context, to wake from
    // now on; woken at once when the worker has already finished.
    void attach_receiver(GSource* source);

    // Worker: the sending end is released; the task ends, with or without a value.
    void close_sender();

protected:
    // With the mutex held, after a value arrived or the sending end closed.
    void wake_locked();

    std::mutex mutex_;
    GSource* receiver_ = nullptr;
    bool receiver_gone_ = false;
    bool closed_ = false;
    bool has_value_ = false;
};

// The channel of one job, with room for exactly one message.
template <typename T>
class Channel : public ChannelState {
public:
    // Worker: stores the value, or drops it here when the receiving end is gone.
    void send(T value)
    {
        std::optional<T> unread;
        {
            std::lock_guard lock(mutex_);
            if (receiver_gone_) {
                unread.emplace(std::move(value));
            } else {
                slot_.emplace(std::move(value));
                has_value_ = true;
                wake_locked();
            }
        }
    }

    enum class Received { value, closed, nothing_yet };

    // Main thread: takes the value when it has arrived.
    Received try_receive(std::optional<T>& out)
    {
        std::lock_guard lock(mutex_);
        if (slot_) {
            out = std::move(slot_);
            slot_.reset();
            has_value_ = false;
            return Received::value;
        }
        return closed_ ? Received::closed : Received::nothing_yet;
    }

    // Main thread: the receiving end is released; a value that arrives later
    // is dropped by the worker, one that arrived unread is dropped here.
    void release_receiver()
    {
        std::optional<T> unread;
        {
            std::lock_guard lock(mutex_);
            receiver_ = nullptr;
            receiver_gone_ = true;
            unread = std::move(slot_);
            slot_.reset();
            has_value_ = false;
        }
    }

private:
    std::optional<T> slot_;
};

// The sending end, owned by the worker; releasing it closes the channel.
template <typename T>
class Sender {
public:
    explicit Sender(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&&) = delete;
    ~Sender() { release(); }

    void send(T value) { channel_->send(std::move(value)); }

    void release()
    {
        if (auto channel = std::exchange(channel_, nullptr))
            channel->close_sender();
    }

private:
    std::shared_ptr<Channel<T>> channel_;
};

// The receiving end, owned by the task.
template <typename T>
class Receiver {
public:
    explicit Receiver(std::shared_ptr<Channel<T>> channel) : channel_(std::move(channel)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) = delete;
    ~Receiver()
    {
        if (channel_)
            channel_->release_receiver();
    }

    typename Channel<T>::Received try_receive(std::optional<T>& out) { return channel_->try_receive(out); }

private:
    std::shared_ptr<Channel<T>> channel_;
};

// Starts `body` on a new detached thread; stops the program when the system
// refuses to create one.
void spawn_detached(std::move_only_function<void()> body);

// Spawns the task on the calling thread's thread-default main context at
// G_PRIORITY_DEFAULT. `step` runs on that thread each time the channel wakes
// the task and answers whether the task has ended; the task's source owns
// `step` and releases it, with all it holds, when the task ends (or when the
// context goes away first).
void spawn_local(ChannelState& channel, std::move_only_function<bool()> step);

} // namespace detail

template <typename Work, typename Continuation>
    requires std::invocable<Work>
    && std::invocable<Continuation, std::decay_t<std::invoke_result_t<Work>>>
void run_in_background(Work work, Continuation continuation)
{
    using Value = std::decay_t<std::invoke_result_t<Work>>;
    static_assert(!std::is_void_v<Value>, "a background job hands one value to its continuation");

    auto channel = std::make_shared<detail::Channel<Value>>();

    detail::spawn_detached(
        [work = std::optional<Work>(std::move(work)), sender = detail::Sender<Value>(channel)]() mutable {
            std::optional<Value> value;
            try {
                value.emplace(std::invoke(std::move(*work)));
            } catch (...) {
                // A work that stops abnormally ends the job without a value.
            }
            work.reset();
            if (value)
                sender.send(std::move(*value));
            sender.release();
        });

    detail::spawn_local(*channel,
        [receiver = detail::Receiver<Value>(channel),
            continuation = std::optional<Continuation>(std::move(continuation))]() mutable {
            std::optional<Value> value;
            switch (receiver.try_receive(value)) {
            case detail::Channel<Value>::Received::nothing_yet:
                return false;
            case detail::Channel<Value>::Received::value:
                std::invoke(std::move(*continuation), std::move(*value));
                break;
            case detail::Channel<Value>::Received::closed:
                break;
            }
            continuation.reset();
            return true;
        });
}

} // namespace tessivo::app
