// Throw-away folders and files for the interface's tests, without a display.
#pragma once

#include <filesystem>
#include <string>

namespace tessivo::test {

// A fresh directory under the test's temporary directory.
std::filesystem::path fresh_directory(const std::string& stem);

// Writes `text` to the file, making its directory.
void write_file(const std::filesystem::path& path, const std::string& text);

// The file's whole content; empty when it cannot be read.
std::string read_bytes(const std::filesystem::path& path);

} // namespace tessivo::test
