// The local time as Tessivo writes it into file names.
#pragma once

#include <string>

namespace tessivo {

// Now, in local time, as "%Y%m%d-%H%M%S" (for example 20261222-093015).
std::string local_time_stamp();

} // namespace tessivo
