// The guarded cell: one changing access or any number of reading accesses at a time.
//
// Every changeable field of the application state and every camera page cell
// lives in one. A conflicting access is a programming error (a handler that
// comes back into a cell it still holds), so it stops the program with a
// message naming the cell instead of letting the change corrupt what the
// other access sees. Cells belong to the main thread and take no locks.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <type_traits>
#include <utility>

namespace tessivo::app {

namespace detail {

enum class Access : std::uint8_t { read, write };

// Stops the program: `wanted` was asked of the cell `name` while it was held.
[[noreturn]] void guarded_conflict(const char* name, Access wanted, Access held);

// Stops the program: the cell `name` was used off the thread that made it.
[[noreturn]] void guarded_wrong_thread(const char* name);

} // namespace detail

template <typename T>
class Guarded {
public:
    // A reading access; the cell is free again when it is released.
    class ReadAccess {
    public:
        ReadAccess(const ReadAccess&) = delete;
        ReadAccess& operator=(const ReadAccess&) = delete;
        ReadAccess(ReadAccess&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        ReadAccess& operator=(ReadAccess&&) = delete;
        ~ReadAccess()
        {
            if (cell_)
                --cell_->readers_;
        }

        const T& operator*() const { return cell_->value_; }
        const T* operator->() const { return &cell_->value_; }

    private:
        friend class Guarded;
        explicit ReadAccess(const Guarded* cell) : cell_(cell) { ++cell_->readers_; }
        const Guarded* cell_;
    };

    // The changing access; no other access is granted until it is released.
    class WriteAccess {
    public:
        WriteAccess(const WriteAccess&) = delete;
        WriteAccess& operator=(const WriteAccess&) = delete;
        WriteAccess(WriteAccess&& other) noexcept : cell_(std::exchange(other.cell_, nullptr)) {}
        WriteAccess& operator=(WriteAccess&&) = delete;
        ~WriteAccess()
        {
            if (cell_)
                cell_->writing_ = false;
        }

        T& operator*() const { return cell_->value_; }
        T* operator->() const { return &cell_->value_; }

    private:
        friend class Guarded;
        explicit WriteAccess(Guarded* cell) : cell_(cell) { cell_->writing_ = true; }
        Guarded* cell_;
    };

    // `name` appears in the message of a conflicting access; it must outlive the cell.
    explicit Guarded(const char* name) : name_(name) {}
    Guarded(const char* name, T value) : name_(name), value_(std::move(value)) {}

    Guarded(const Guarded&) = delete;
    Guarded& operator=(const Guarded&) = delete;

    [[nodiscard]] ReadAccess read() const
    {
        check_thread();
        if (writing_)
            detail::guarded_conflict(name_, detail::Access::read, detail::Access::write);
        return ReadAccess(this);
    }

    [[nodiscard]] WriteAccess write()
    {
        check_thread();
        if (writing_)
            detail::guarded_conflict(name_, detail::Access::write, detail::Access::write);
        if (readers_ > 0)
            detail::guarded_conflict(name_, detail::Access::write, detail::Access::read);
        return WriteAccess(this);
    }

    // Runs fn on the value under a reading access held only for that call.
    // What fn returns is kept by value, so nothing points into the cell afterwards.
    template <typename F>
    auto with_read(F&& fn) const -> std::decay_t<std::invoke_result_t<F, const T&>>
    {
        auto access = read();
        return std::invoke(std::forward<F>(fn), *access);
    }

    // Runs fn on the value under a changing access held only for that call.
    template <typename F>
    auto with_write(F&& fn) -> std::decay_t<std::invoke_result_t<F, T&>>
    {
        auto access = write();
        return std::invoke(std::forward<F>(fn), *access);
    }

    // A copy of the value.
    [[nodiscard]] T get() const { return with_read([](const T& value) { return value; }); }

    // Stores a new value and hands back the old one, after the access has
    // ended: releasing it may run code (a Player's teardown, a widget's
    // dispose) that reads this very cell.
    [[nodiscard]] T replace(T value)
    {
        auto access = write();
        std::swap(*access, value);
        return value;
    }

    // Stores a new value; the old one is released once the cell is free again.
    void set(T value)
    {
        T old = replace(std::move(value));
        (void)old;
    }

    const char* name() const { return name_; }

private:
    void check_thread() const
    {
#ifndef NDEBUG
        if (std::this_thread::get_id() != owner_)
            detail::guarded_wrong_thread(name_);
#endif
    }

    const char* name_;
    T value_{};
    mutable unsigned readers_ = 0;
    bool writing_ = false;
    std::thread::id owner_ = std::this_thread::get_id();
};

// A cell shared by reference counting on the main thread: the camera page's
// cells, held by the page's handlers and by the continuations of its jobs.
template <typename T>
using SharedCell = std::shared_ptr<Guarded<T>>;

template <typename T>
SharedCell<T> make_shared_cell(const char* name, T value = T{})
{
    return std::make_shared<Guarded<T>>(name, std::move(value));
}

} // namespace tessivo::app
