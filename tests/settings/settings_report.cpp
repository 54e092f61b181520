// Prints what the settings readers give in this process's environment, for the settings tests.
#include <cstdio>

#include "common/logging.h"
#include "settings/settings.h"

// Loads the settings once and prints each reader's result as a "name: value" line on standard
// output, which the settings tests split at the first ": ". A null handle is passed on as it is,
// so the built-in values appear.
int main()
{
    tessivo::log::init_from_environment();
    auto settings = tessivo::settings::load();
    GSettings* handle = settings.get();
    std::printf("handle: %s\n", handle ? "yes" : "no");
    std::printf("recordings_dir: %s\n", tessivo::settings::recordings_dir(handle).c_str());
    std::printf("rtsp_udp: %s\n", tessivo::settings::rtsp_udp(handle) ? "true" : "false");
    std::printf("discovery_timeout: %d\n", tessivo::settings::discovery_timeout(handle));
    std::printf("wall_columns: %d\n", tessivo::settings::wall_columns(handle));
    std::printf("wall_rows: %d\n", tessivo::settings::wall_rows(handle));
    return 0;
}
