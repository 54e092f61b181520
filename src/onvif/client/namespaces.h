// The ONVIF namespaces of the Device and Media services and of the schema, as the requests name them.
#pragma once

#include <string_view>

namespace tessivo::onvif {

inline constexpr std::string_view DEVICE_NS = "http://www.onvif.org/ver10/device/wsdl";
inline constexpr std::string_view MEDIA_NS = "http://www.onvif.org/ver10/media/wsdl";
inline constexpr std::string_view SCHEMA_NS = "http://www.onvif.org/ver10/schema";

} // namespace tessivo::onvif
