// The local time as Tessivo writes it into file names.
#include "common/timestamp.h"

#include <ctime>

namespace tessivo {

std::string local_time_stamp()
{
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
    return stamp;
}

} // namespace tessivo
