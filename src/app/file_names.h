// Names of the files a camera page saves: recordings and snapshots in the recordings folder.
//
// A name is the slug of the camera name and the local time of the click,
// "{slug}-{%Y%m%d-%H%M%S}.mkv" or ".jpg". Two files of the same camera in the
// same second never share a path: the later one gets "-2", "-3", … before
// the extension, so that no recording or snapshot is ever overwritten.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace tessivo::app {

// The camera name as a file-name stem: every character that is neither a
// letter nor a number becomes "-", leading and trailing "-" are trimmed, and
// "camera" stands for a name with nothing left.
std::string file_name_slug(std::string_view name);

// Makes the folder with its missing parents; a failure is left for the
// writer of the file to meet.
void make_recordings_folder(const std::filesystem::path& folder);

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
