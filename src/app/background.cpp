// Background jobs: the worker thread and the main-loop task that awaits its value.
#include "app/background.h"

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace tessivo::app::detail {

namespace {

// The task: a source that the worker wakes by setting its ready time, so the
// main loop costs nothing until the value (or the closed channel) is there.
struct TaskSource {
    GSource source;
    std::move_only_function<bool()>* step;
};

gboolean dispatch_task(GSource* source, GSourceFunc, gpointer)
{
    auto* task = reinterpret_cast<TaskSource*>(source);
    // Asleep again before looking, so a wake that comes after the look is kept.
    g_source_set_ready_time(source, -1);
    return (*task->step)() ? G_SOURCE_REMOVE : G_SOURCE_CONTINUE;
}

void finalize_task(GSource* source)
{
    auto* task = reinterpret_cast<TaskSource*>(source);
    delete std::exchange(task->step, nullptr);
}

GSourceFuncs task_funcs = {
    .prepare = nullptr,
    .check = nullptr,
    .dispatch = dispatch_task,
    .finalize = finalize_task,
    .closure_callback = nullptr,
    .closure_marshal = nullptr,
};

} // namespace

void ChannelState::attach_receiver(GSource* source)
{
    std::lock_guard lock(mutex_);
    receiver_ = source;
    if (has_value_ || closed_)
        wake_locked();
}

void ChannelState::close_sender()
{
    std::lock_guard lock(mutex_);
    closed_ = true;
    if (!has_value_)
        wake_locked();
}

void ChannelState::wake_locked()
{
    // The source stays alive while the mutex is held: its finalizer clears
    // receiver_ under the same mutex before the source is freed.
    if (receiver_)
        g_source_set_ready_time(receiver_, 0);
}

void spawn_detached(std::move_only_function<void()> body)
{
    try {
        std::thread(std::move(body)).detach();
    } catch (const std::system_error& error) {
        std::fprintf(stderr, "failed to spawn thread: %s\n", error.code().message().c_str());
        std::fflush(stderr);
        std::abort();
    }
}

void spawn_local(ChannelState& channel, std::move_only_function<bool()> step)
{
    GMainContext* context = g_main_context_ref_thread_default();
    GSource* source = g_source_new(&task_funcs, sizeof(TaskSource));
    reinterpret_cast<TaskSource*>(source)->step = new std::move_only_function<bool()>(std::move(step));
    g_source_set_static_name(source, "tessivo background job");
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_attach(source, context);
    // Only now may the worker touch the source: it is attached, and the
    // context owns it until the task ends.
    channel.attach_receiver(source);
    g_source_unref(source);
    g_main_context_unref(context);
}

} // namespace tessivo::app::detail
