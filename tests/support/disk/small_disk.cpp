// Small disks for the tests: a tmpfs of a chosen size in a mount namespace of the test's own, and filling it up.
#include "small_disk.h"

#include <sched.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <format>
#include <fstream>
#include <sstream>
#include <vector>

namespace tessivo::test {

namespace {

std::string problem = "enter_private_mounts() was not called";

bool write_file(const char* path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    return static_cast<bool>(out.flush());
}

std::string enter()
{
    if (unshare(CLONE_NEWNS) != 0) {
        // Not privileged: a user namespace of our own may still allow it.
        uid_t uid = getuid();
        gid_t gid = getgid();
        if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return std::string("cannot make a mount namespace: ") + std::strerror(errno);
        write_file("/proc/self/setgroups", "deny");
        if (!write_file("/proc/self/uid_map", std::format("{} {} 1", uid, uid))
            || !write_file("/proc/self/gid_map", std::format("{} {} 1", gid, gid)))
            return "cannot map the user namespace";
    }
    // Nothing mounted from here on propagates back to the system's mounts.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0)
        return {};
    // Inside a chroot "/" is no mount point of its own: each mount seen from
    // here is made private instead.
    std::ifstream mounts("/proc/self/mountinfo");
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point;
        if (fields >> id >> parent >> device >> root >> point)
            mount(nullptr, point.c_str(), nullptr, MS_REC | MS_PRIVATE, nullptr);
    }
    return {};
}

} // namespace

std::string enter_private_mounts()
{
    problem = enter();
    return problem;
}

bool have_private_mounts()
{
    return problem.empty();
}

std::string private_mounts_problem()
{
    return problem;
}

namespace {

std::string mount_tmpfs(const std::filesystem::path& where, unsigned long flags, const std::string& options)
{
    if (!have_private_mounts())
        return problem;
    std::error_code error;
    std::filesystem::create_directories(where, error);
    if (mount("tessivo-test", where.c_str(), "tmpfs", MS_NOSUID | MS_NODEV | flags, options.c_str()) != 0)
        return std::format("cannot mount a tmpfs on {}: {}", where.string(), std::strerror(errno));
    return {};
}

} // namespace

std::string mount_small_disk(const std::filesystem::path& where, std::size_t bytes)
{
    return mount_tmpfs(where, 0, std::format("size={},mode=0777", bytes));
}

std::string mount_read_only_disk(const std::filesystem::path& where)
{
    return mount_tmpfs(where, MS_RDONLY, "size=64k,mode=0755");
}

void unmount_small_disk(const std::filesystem::path& where)
{
    umount2(where.c_str(), MNT_DETACH);
}

std::size_t fill_disk(const std::filesystem::path& file)
{
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return 0;
    std::vector<char> block(64 * 1024, 'x');
    std::size_t written = 0;
    // Down to single bytes, so that not even a small write fits afterwards.
    for (std::size_t size = block.size(); size > 0;) {
        ssize_t n = ::write(fd, block.data(), size);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        size /= 2;
    }
    ::close(fd);
    return written;
}

} // namespace tessivo::test
