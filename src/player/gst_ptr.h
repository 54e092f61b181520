// Holders for GStreamer's reference-counted values: mini objects, bus watches and pad probes.
//
// Elements, pads and buses are GstObjects and use Ref<T> / WeakRef<T> of
// common/gobject_ptr.h; caps, messages and events are mini objects and use
// MiniRef<T> below.
#pragma once

#include "common/glib_ptr.h"
#include "common/gobject_ptr.h"

#include <gst/gst.h>

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace tessivo {

// One strong reference to a GstMiniObject (GstCaps, GstMessage, GstEvent, ...).
template <typename T>
class MiniRef {
public:
    MiniRef() = default;
    MiniRef(std::nullptr_t) {}
    MiniRef(const MiniRef& other) : ptr_(other.ptr_)
    {
        if (ptr_)
            gst_mini_object_ref(GST_MINI_OBJECT_CAST(ptr_));
    }
    MiniRef(MiniRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~MiniRef() { reset(); }

    MiniRef& operator=(MiniRef other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already owns.
    static MiniRef adopt(T* ptr)
    {
        MiniRef ref;
        ref.ptr_ = ptr;
        return ref;
    }

    // Takes a new reference.
    static MiniRef take(T* ptr)
    {
        MiniRef ref;
        ref.ptr_ = ptr ? reinterpret_cast<T*>(gst_mini_object_ref(GST_MINI_OBJECT_CAST(ptr))) : nullptr;
        return ref;
    }

    void reset()
    {
        if (auto* old = std::exchange(ptr_, nullptr))
            gst_mini_object_unref(GST_MINI_OBJECT_CAST(old));
    }

    // Hands the reference to the caller (e.g. to a function that takes ownership).
    [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

    T* get() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

private:
    T* ptr_ = nullptr;
};

// The watch of a pipeline's bus on the calling thread's default main context.
// Releasing the holder removes the watch (with the handler and what it holds)
// and then releases the bus.
class BusWatch {
public:
    using Handler = std::function<void(GstMessage*)>;

    BusWatch() = default;
    BusWatch(const BusWatch&) = delete;
    BusWatch& operator=(const BusWatch&) = delete;
    BusWatch(BusWatch&& other) noexcept : bus_(std::move(other.bus_)), source_(std::exchange(other.source_, 0)) {}
    BusWatch& operator=(BusWatch&& other) noexcept
    {
        reset();
        bus_ = std::move(other.bus_);
        source_ = std::exchange(other.source_, 0);
        return *this;
    }
    ~BusWatch() { reset(); }

    // Installs the watch with G_PRIORITY_DEFAULT; false when the bus already has one.
    static bool add(Ref<GstBus> bus, Handler handler, BusWatch& out)
    {
        auto* data = new Handler(std::move(handler));
        guint id = gst_bus_add_watch_full(bus.get(), G_PRIORITY_DEFAULT, &BusWatch::dispatch, data, &BusWatch::destroy);
        if (id == 0) {
            delete data;
            return false;
        }
        out.reset();
        out.bus_ = std::move(bus);
        out.source_ = id;
        return true;
    }

    void reset()
    {
        if (bus_ && source_)
            gst_bus_remove_watch(bus_.get());
        source_ = 0;
        bus_.reset();
    }

    explicit operator bool() const { return source_ != 0; }

private:
    static gboolean dispatch(GstBus*, GstMessage* message, gpointer data)
    {
        (*static_cast<Handler*>(data))(message);
        return G_SOURCE_CONTINUE;
    }
    static void destroy(gpointer data) { delete static_cast<Handler*>(data); }

    Ref<GstBus> bus_;
    guint source_ = 0;
};

// Adds a pad probe running a lambda that lives as long as the probe; the
// lambda's return value decides whether the probe stays (GST_PAD_PROBE_OK,
// or GST_PAD_PROBE_DROP to drop the data) or goes (GST_PAD_PROBE_REMOVE),
// which also releases what it holds.
template <typename F>
gulong add_pad_probe(GstPad* pad, GstPadProbeType type, F&& probe)
{
    using Fn = std::decay_t<F>;
    auto* data = new Fn(std::forward<F>(probe));
    return gst_pad_add_probe(
        pad, type,
        [](GstPad* p, GstPadProbeInfo* info, gpointer user) -> GstPadProbeReturn {
            return (*static_cast<Fn*>(user))(p, info);
        },
        data, [](gpointer user) { delete static_cast<Fn*>(user); });
}

} // namespace tessivo
