// Runs the settings tests in a home of their own; options name the schema and the helpers.
//
//   --schema-dir=DIR          the compiled schema of the build tree (absent: no schema)
//   --report=PATH             the settings-report helper
//   --compile-schemas=PATH    glib-compile-schemas
#include "settings_test_env.h"

#include <cstdlib>
#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace settings_test {
Env env;
}

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    auto& env = settings_test::env;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        auto value = [&](std::string_view name) { return std::string(arg.substr(name.size())); };
        if (arg.starts_with("--schema-dir="))
            env.schema_dir = value("--schema-dir=");
        else if (arg.starts_with("--report="))
            env.report = value("--report=");
        else if (arg.starts_with("--compile-schemas="))
            env.compile_schemas = value("--compile-schemas=");
    }

    // Before GLib caches any of these: no test may see the real user's
    // directories, settings or installed schemas.
    char pattern[] = "/tmp/tessivo-settings-XXXXXX";
    if (!::mkdtemp(pattern))
        return 1;
    env.home = pattern;
    std::filesystem::create_directories(env.home / "config");
    std::filesystem::create_directories(env.home / "data");
    ::setenv("HOME", env.home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (env.home / "config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (env.home / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (env.home / "data").c_str(), 1);
    if (env.schema_dir.empty())
        ::unsetenv("GSETTINGS_SCHEMA_DIR");
    else
        ::setenv("GSETTINGS_SCHEMA_DIR", env.schema_dir.c_str(), 1);

    int status = RUN_ALL_TESTS();
    std::filesystem::remove_all(env.home);
    return status;
}
