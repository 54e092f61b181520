// Loading, saving and changing the camera list; saves replace cameras.json atomically.
#include "cameras/camera_store.h"

#include "common/timestamp.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <format>
#include <memory>
#include <optional>
#include <system_error>
#include <utility>

#include <glib.h>

#include "cameras/camera_file.h"
#include "common/logging.h"

namespace tessivo {
namespace {

spdlog::logger& logger() { return log::target("tessivo::cameras"); }

Error system_error(int code) { return Error(std::generic_category().message(code)); }

// Paths are bytes; messages are text.
std::string display(const std::filesystem::path& path)
{
    const std::string& bytes = path.native();
    g_autofree char* valid = g_utf8_make_valid(bytes.data(), static_cast<gssize>(bytes.size()));
    return valid;
}

bool valid_utf8(const char* text) { return g_utf8_validate(text, -1, nullptr); }

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { if (fd_ >= 0) ::close(fd_); }
    int get() const { return fd_; }
    // Closes now, so that a failing close is seen.
    int close() { return ::close(std::exchange(fd_, -1)); }

private:
    int fd_;
};

enum class ReadOutcome { missing, unreadable, read };

ReadOutcome read_file(const std::filesystem::path& path, std::string& text)
{
    // O_NONBLOCK: a FIFO planted at the path must not hang the window.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadOutcome::missing : ReadOutcome::unreadable;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ReadOutcome::unreadable;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return ReadOutcome::unreadable;
        if (got == 0)
            return ReadOutcome::read;
        text.append(buffer, static_cast<size_t>(got));
    }
}

// Moves `from` to `to` unless `to` exists; errno EEXIST when it does.
bool move_without_replacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without RENAME_NOREPLACE: a hard link fails on an existing
    // name too, and without AT_SYMLINK_FOLLOW it links a link as a link.
    if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0)
        return false;
    ::unlink(from.c_str());
    return true;
}

bool is_link(const std::filesystem::path& path)
{
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

// The regular file a link finally points at, as an absolute path; nothing
// when the link ends anywhere else (a directory, a device, nowhere, a loop).
std::optional<std::filesystem::path> file_behind_link(const std::filesystem::path& link)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(link.c_str(), nullptr), &std::free);
    struct stat info {};
    if (!resolved || ::stat(resolved.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    return std::filesystem::path(resolved.get());
}

// Keeps the content of a file the load could not read under a name of its own.
Result<void> keep_aside(const std::filesystem::path& path)
{
    const std::string base = path.native() + ".unreadable-" + local_time_stamp();
    for (int n = 1; n <= 1000; ++n) {
        std::filesystem::path kept = n == 1 ? base : std::format("{}-{}", base, n);
        if (move_without_replacing(path, kept)) {
            // The kept copy may still hold passwords: it is the owner's alone.
            // Only a plain file: a link was moved as a link, and what it points
            // at, or a directory, is not ours to change.
            struct stat info {};
            if (::lstat(kept.c_str(), &info) == 0 && S_ISREG(info.st_mode))
                ::fchmodat(AT_FDCWD, kept.c_str(), S_IRUSR | S_IWUSR, AT_SYMLINK_NOFOLLOW);
            logger().warn("camera file {} could not be read; kept it as {} before saving the camera list",
                display(path), display(kept));
            return {};
        }
        if (errno == ENOENT)
            return {}; // gone meanwhile: nothing left to keep
        if (errno != EEXIST)
            return fail(std::format("keeping the unreadable camera file as {}", display(kept)),
                system_error(errno));
    }
    return fail(std::format("keeping the unreadable camera file as {}", display(base)),
        Error("too many earlier copies"));
}

Result<void> write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t wrote = ::write(fd, text.data(), text.size());
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote < 0)
            return std::unexpected(system_error(errno));
        text.remove_prefix(static_cast<size_t>(wrote));
    }
    return {};
}

// Writes a temporary sibling readable by the owner alone, syncs it and renames
// it over `path`: at every moment the file holds the old list or the new one.
Result<void> replace_file(const std::filesystem::path& path, std::string_view text)
{
    std::filesystem::path dir = path.parent_path();
    std::string temporary = (dir / ("." + path.filename().native() + ".XXXXXX")).native();
    Fd fd(::mkostemp(temporary.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return std::unexpected(system_error(errno));

    auto failed = [&](int code) -> Result<void> {
        ::unlink(temporary.c_str());
        return std::unexpected(system_error(code));
    };
    // mkostemp creates 0600 already; a umask must not take the owner's rights away.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return failed(errno);
    if (auto written = write_all(fd.get(), text); !written) {
        ::unlink(temporary.c_str());
        return written;
    }
    if (::fsync(fd.get()) != 0)
        return failed(errno);
    if (fd.close() != 0)
        return failed(errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return failed(errno);

    // The rename itself reaches the disk with the directory.
    Fd directory(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory.get() >= 0)
        ::fsync(directory.get());
    return {};
}

} // namespace

std::filesystem::path camera_file_path()
{
    std::filesystem::path dir;
    const char* data_home = g_getenv("XDG_DATA_HOME");
    if (data_home && *data_home && valid_utf8(data_home)) {
        dir = std::filesystem::path(data_home) / "tessivo";
    } else {
        const char* home = g_getenv("HOME");
        dir = std::filesystem::path(home && valid_utf8(home) ? home : ".") / ".local/share/tessivo";
    }
    return dir / "cameras.json";
}

CameraStore CameraStore::load()
{
    return load_from(camera_file_path());
}

CameraStore CameraStore::load_from(std::filesystem::path path)
{
    CameraStore store;
    store.path = std::move(path);
    std::string text;
    switch (read_file(store.path, text)) {
    case ReadOutcome::missing:
        break;
    case ReadOutcome::unreadable:
        store.keep_unreadable_file_ = true;
        break;
    case ReadOutcome::read:
        if (auto cameras = parse_camera_file(text))
            store.cameras = std::move(*cameras);
        else
            store.keep_unreadable_file_ = true;
        break;
    }
    return store;
}

Result<void> CameraStore::save()
{
    std::filesystem::path dir = path.parent_path();
    if (!dir.empty()) {
        std::error_code error;
        std::filesystem::create_directories(dir, error);
        if (error)
            return fail(std::format("creating data dir {}", display(dir)), Error(error.message()));
    }
    // A camera file kept elsewhere behind a link (a dotfile manager's) is
    // saved where the link leads, and the link stays. A link that leads to no
    // camera list is moved aside as it stands, whatever it points at.
    std::filesystem::path target = path;
    bool keep_aside_first = keep_unreadable_file_;
    if (is_link(path)) {
        auto file = file_behind_link(path);
        if (file && !keep_unreadable_file_)
            target = std::move(*file);
        else
            keep_aside_first = true;
    }
    if (keep_aside_first) {
        if (auto kept = keep_aside(path); !kept)
            return fail(std::format("writing {}", display(path)), kept.error());
        keep_unreadable_file_ = false;
    }
    if (auto replaced = replace_file(target, write_camera_file(cameras)); !replaced)
        return fail(std::format("writing {}", display(path)), replaced.error());
    return {};
}

void CameraStore::upsert(Camera camera)
{
    if (Camera* existing = find(camera.id))
        *existing = std::move(camera);
    else
        cameras.push_back(std::move(camera));
}

void CameraStore::remove(std::string_view id)
{
    std::erase_if(cameras, [&](const Camera& camera) { return camera.id == id; });
}

Camera* CameraStore::find(std::string_view id)
{
    for (Camera& camera : cameras) {
        if (camera.id == id)
            return &camera;
    }
    return nullptr;
}

const Camera* CameraStore::find(std::string_view id) const
{
    return const_cast<CameraStore*>(this)->find(id);
}

} // namespace tessivo
