// Random UUIDs (version 4) from the system's random source.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace tessivo {

using UuidBytes = std::array<uint8_t, 16>;

// 122 random bits from getrandom, with the version 4 and variant bits set.
UuidBytes random_uuid_bytes();

// Lower-case hexadecimal in groups 8-4-4-4-12.
std::string uuid_text(const UuidBytes& bytes);

inline std::string random_uuid() { return uuid_text(random_uuid_bytes()); }

} // namespace tessivo
