// What the settings tests' main prepared: a private home and the helper programs.
#pragma once

#include <filesystem>
#include <string>

namespace settings_test {

struct Env {
    std::filesystem::path home;
    std::string schema_dir;
    std::string report;
    std::string compile_schemas;
};

extern Env env;

} // namespace settings_test
