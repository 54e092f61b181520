// Owning and weak holders for GObject instances, and signal connections that own their lambda.
#pragma once

#include <glib-object.h>

#include <functional>
#include <memory>
#include <utility>

namespace tessivo {

// One strong reference to a GObject (or GstObject) of type T.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(const Ref& other) : ptr_(other.ptr_) { if (ptr_) g_object_ref(ptr_); }
    Ref(Ref&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    ~Ref() { reset(); }

    Ref& operator=(Ref other) noexcept
    {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already owns (a full, non-floating one).
    static Ref adopt(T* ptr)
    {
        Ref ref;
        ref.ptr_ = ptr;
        return ref;
    }

    // Takes a new reference; a floating reference is sunk, so the holder owns it.
    static Ref take(T* ptr)
    {
        Ref ref;
        ref.ptr_ = ptr ? static_cast<T*>(g_object_ref_sink(ptr)) : nullptr;
        return ref;
    }

    void reset()
    {
        if (auto* old = std::exchange(ptr_, nullptr))
            g_object_unref(old);
    }

    // Hands the reference to the caller.
    [[nodiscard]] T* release() { return std::exchange(ptr_, nullptr); }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    template <typename U>
    U* as() const { return reinterpret_cast<U*>(ptr_); }

private:
    T* ptr_ = nullptr;
};

// A weak reference: check it with lock() before every use.
template <typename T>
class WeakRef {
public:
    WeakRef() { g_weak_ref_init(&ref_, nullptr); }
    explicit WeakRef(T* ptr) { g_weak_ref_init(&ref_, ptr); }
    WeakRef(const WeakRef& other) { g_weak_ref_init(&ref_, other.lock().get()); }
    WeakRef& operator=(const WeakRef& other)
    {
        g_weak_ref_set(&ref_, other.lock().get());
        return *this;
    }
    ~WeakRef() { g_weak_ref_clear(&ref_); }

    // A strong reference while the object lives, else an empty holder.
    Ref<T> lock() const
    {
        return Ref<T>::adopt(static_cast<T*>(g_weak_ref_get(const_cast<GWeakRef*>(&ref_))));
    }

private:
    GWeakRef ref_;
};

// A signal handler whose lambda lives as long as the connection: released
// with the connection (which disconnects it) or with the instance.
class SignalConnection {
public:
    SignalConnection() = default;
    SignalConnection(const SignalConnection&) = delete;
    SignalConnection& operator=(const SignalConnection&) = delete;
    SignalConnection(SignalConnection&& other) noexcept { *this = std::move(other); }
    SignalConnection& operator=(SignalConnection&& other) noexcept
    {
        disconnect();
        g_weak_ref_set(&instance_, other.instance_object().get());
        handler_ = std::exchange(other.handler_, 0);
        other.disconnect();
        return *this;
    }
    ~SignalConnection()
    {
        disconnect();
        g_weak_ref_clear(&instance_);
    }

    SignalConnection(gpointer instance, gulong handler)
        : handler_(handler) { g_weak_ref_init(&instance_, instance); }

    void disconnect()
    {
        if (auto object = instance_object(); object && handler_)
            g_signal_handler_disconnect(object.get(), handler_);
        handler_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

    // Leaves the handler connected for the life of the instance.
    void forget()
    {
        handler_ = 0;
        g_weak_ref_set(&instance_, nullptr);
    }

private:
    Ref<GObject> instance_object() const
    {
        return Ref<GObject>::adopt(static_cast<GObject*>(g_weak_ref_get(const_cast<GWeakRef*>(&instance_))));
    }

    GWeakRef instance_ = {};
    gulong handler_ = 0;
};

namespace detail {

template <typename Fn>
struct Trampoline;

template <typename R, typename... Args>
struct Trampoline<R(Args...)> {
    template <typename F>
    static R call(Args... args, gpointer data)
    {
        return (*static_cast<F*>(data))(args...);
    }
    template <typename F>
    static void destroy(gpointer data, GClosure*)
    {
        delete static_cast<F*>(data);
    }
};

} // namespace detail

// Connects a lambda to a signal. Signature is the C handler's signature
// without its trailing user-data pointer, e.g. void(GtkButton*).
template <typename Signature, typename F>
SignalConnection connect(gpointer instance, const char* signal, F&& handler)
{
    using Fn = std::decay_t<F>;
    using T = detail::Trampoline<Signature>;
    auto* data = new Fn(std::forward<F>(handler));
    gulong id = g_signal_connect_data(instance, signal,
        G_CALLBACK(&T::template call<Fn>), data, &T::template destroy<Fn>, GConnectFlags{});
    return SignalConnection(instance, id);
}

} // namespace tessivo
