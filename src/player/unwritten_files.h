// Recording files that hold nothing yet, for a process that has to end at once.
//
// A recording's file exists from its start, but its first bytes come only
// with the camera's first key frame. A Tessivo told to end at once (a second
// Ctrl-C while its recordings are being finished) does not live to remove
// such a file itself; the signal handler that ends it removes the ones that
// are still empty instead. That handler can reach nothing but what is kept
// here, so the list lives for the whole process and takes no lock.
#pragma once

#include <string>

namespace tessivo {

// Keeps a recording's path in the list while it lives; move-only. A path
// that does not fit, or a list that is full, is simply not kept.
class UnwrittenFile {
public:
    UnwrittenFile() = default;
    explicit UnwrittenFile(const std::string& path);
    UnwrittenFile(UnwrittenFile&& other) noexcept;
    UnwrittenFile& operator=(UnwrittenFile&& other) noexcept;
    UnwrittenFile(const UnwrittenFile&) = delete;
    UnwrittenFile& operator=(const UnwrittenFile&) = delete;
    ~UnwrittenFile();

private:
    void reset() noexcept;
    int slot_ = -1;
};

// Removes each listed file that is still an empty regular file. Safe to call
// from a signal handler, and only meant for one that ends the process: the
// list is not usable afterwards.
void remove_unwritten_files() noexcept;

} // namespace tessivo
