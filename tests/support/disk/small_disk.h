// Small disks for the tests: a tmpfs of a chosen size in a mount namespace of the test's own, and filling it up.
//
// enter_private_mounts() must run first thing in main, before any thread
// exists: a mount namespace belongs to the thread that made it and to the
// threads it starts afterwards.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessivo::test {

// Moves the process into a mount namespace of its own whose mounts reach
// nobody else. Empty on success, else why not (the tests that need it skip).
std::string enter_private_mounts();

// Whether enter_private_mounts() succeeded; the reason when it did not.
bool have_private_mounts();
std::string private_mounts_problem();

// A tmpfs of `bytes` mounted on the (made) directory `where`; empty on
// success, else why not.
std::string mount_small_disk(const std::filesystem::path& where, std::size_t bytes);

// An empty tmpfs mounted read-only on the (made) directory `where`, as a
// file system that went read-only; empty on success, else why not.
std::string mount_read_only_disk(const std::filesystem::path& where);

// Unmounts either again (lazily, so that open files do not keep it busy).
void unmount_small_disk(const std::filesystem::path& where);

// Writes `file` until the disk holding it has no room left; the bytes written.
std::size_t fill_disk(const std::filesystem::path& file);

} // namespace tessivo::test
