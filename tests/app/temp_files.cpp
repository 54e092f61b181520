// Throw-away folders and files for the interface's tests.
#include "temp_files.h"

#include <glib.h>

#include <fstream>
#include <iterator>

namespace tessivo::test {

// Gives tests uniquely named folders under the system's temporary directory and plain helpers to
// fill and read files below them.
std::filesystem::path fresh_directory(const std::string& stem)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // g_mkdtemp writes over the six X characters in place, so it needs a writable buffer.
    char* made = g_mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
}

void write_file(const std::filesystem::path& path, const std::string& text)
{
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace tessivo::test
