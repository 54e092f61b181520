// Names of the files a camera page saves: recordings and snapshots in the recordings folder.
//
// A name is the slug of the camera name and the local time of the click,
// "{slug}-{%Y%m%d-%H%M%S}.mkv" or ".jpg". Two files of the same camera in the
// same second never share a path: the later one gets "-2", "-3", … before
// the extension, so that no recording or snapshot is ever overwritten.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessivo::app {

// The last "-N" that create_new_file tries before it gives up.
inline constexpr unsigned LAST_NUMBERED_TRY = 10000;

namespace file_name_detail {
constexpr std::size_t decimal_digits(unsigned number)
{
    return number < 10 ? 1 : 1 + decimal_digits(number / 10);
}
} // namespace file_name_detail

// The longest slug, in bytes: with "-", the timestamp ("%Y%m%d-%H%M%S"), the
// "-N" of the last try and the extension (".mkv", ".jpg"), every file name
// stays within the 255 bytes a name may have on Linux file systems.
inline constexpr std::size_t MAX_SLUG_BYTES = 255 - std::string_view("-").size()
    - std::string_view("20260101-120000").size() - (1 + file_name_detail::decimal_digits(LAST_NUMBERED_TRY))
    - std::string_view(".mkv").size();

// The camera name as a file-name stem: every character that is neither a
// letter nor a number becomes "-", leading and trailing "-" are trimmed, and
// "camera" stands for a name with nothing left. A longer stem than
// MAX_SLUG_BYTES is cut at a character boundary before it (then trimmed
// again); shorter ones stay as they are.
std::string file_name_slug(std::string_view name);

// Makes the folder with its missing parents. The error carries the system's
// description of why it cannot be made ("Read-only file system",
// "Permission denied"), which the file's own creation would hide behind
// "No such file or directory".
Result<void> make_recordings_folder(const std::filesystem::path& folder);

// Creates a file that did not exist (O_EXCL), owner and group writable
// before the umask, trying "-2", "-3", … while the name is taken. Returns
// the open descriptor with the path it got.
struct CreatedFile {
    int fd = -1;
    std::filesystem::path path;
};
Result<CreatedFile> create_new_file(const std::filesystem::path& folder, std::string_view slug,
    std::string_view timestamp, std::string_view extension);

// Writes all of `bytes` to a file made by create_new_file and closes it; a
// file that could not be written whole is removed again. The error carries
// the system's description.
Result<void> write_and_close(const CreatedFile& file, std::string_view bytes);

} // namespace tessivo::app
