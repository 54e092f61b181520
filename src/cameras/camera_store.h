// The ordered camera list and its file, cameras.json in the user's data directory.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "cameras/camera.h"
#include "common/error.h"

namespace tessivo {

// $XDG_DATA_HOME/tessivo/cameras.json when XDG_DATA_HOME is set, valid UTF-8
// and not empty, else $HOME/.local/share/tessivo/cameras.json ("." for an
// unset or non-UTF-8 HOME).
std::filesystem::path camera_file_path();

struct CameraStore {
    std::vector<Camera> cameras;
    std::filesystem::path path;

    // Never fails: a missing, unreadable or malformed file gives an empty list.
    static CameraStore load();
    static CameraStore load_from(std::filesystem::path path);

    // Replaces the file with the whole list: a temporary file of the owner
    // alone, synced and renamed over the old one, so that a failed save leaves
    // the previous list in place. A file the load could not read is first kept
    // aside as "<file>.unreadable-<local time>". When the file is a link to a
    // camera list, that list is replaced and the link stays; any other link is
    // kept aside as a link, and nothing it points at changes.
    Result<void> save();

    // Replaces the first camera with the same id in place, else appends.
    void upsert(Camera camera);
    // Removes every camera with this id.
    void remove(std::string_view id);
    // The first camera with this id.
    Camera* find(std::string_view id);
    const Camera* find(std::string_view id) const;

private:
    // The load met a file it could not read or parse: it is not ours to overwrite.
    bool keep_unreadable_file_ = false;
};

} // namespace tessivo
