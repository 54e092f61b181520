// Recording files that hold nothing yet, for a process that has to end at once.
#include "player/unwritten_files.h"

#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <utility>

namespace tessivo {

namespace {

// Free, being written by the main thread, listed, or taken by the signal
// handler, which keeps it for itself from then on.
enum Slot : int { free_slot, filling, listed, taken };

struct Entry {
    std::atomic<int> state{free_slot};
    char path[PATH_MAX] = {};
};

// A handful is plenty: one camera page records at a time, and a few drains
// may still be finishing the recordings of released players.
std::array<Entry, 16> entries;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the list without a lock");

} // namespace

UnwrittenFile::UnwrittenFile(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        int expected = free_slot;
        if (!entries[i].state.compare_exchange_strong(expected, filling))
            continue;
        std::memcpy(entries[i].path, path.c_str(), path.size() + 1);
        entries[i].state.store(listed);
        slot_ = static_cast<int>(i);
        return;
    }
}

UnwrittenFile::UnwrittenFile(UnwrittenFile&& other) noexcept : slot_(std::exchange(other.slot_, -1)) {}

UnwrittenFile& UnwrittenFile::operator=(UnwrittenFile&& other) noexcept
{
    if (this != &other) {
        reset();
        slot_ = std::exchange(other.slot_, -1);
    }
    return *this;
}

UnwrittenFile::~UnwrittenFile()
{
    reset();
}

void UnwrittenFile::reset() noexcept
{
    if (slot_ < 0)
        return;
    // A slot the signal handler has taken stays its own.
    int expected = listed;
    entries[static_cast<std::size_t>(slot_)].state.compare_exchange_strong(expected, free_slot);
    slot_ = -1;
}

void remove_unwritten_files() noexcept
{
    for (Entry& entry : entries) {
        int expected = listed;
        if (!entry.state.compare_exchange_strong(expected, taken))
            continue;
        // stat and unlink are async-signal-safe; a file that got its first
        // bytes meanwhile holds a picture and stays.
        struct stat status = {};
        if (lstat(entry.path, &status) == 0 && S_ISREG(status.st_mode) && status.st_size == 0)
            unlink(entry.path);
    }
}

} // namespace tessivo
