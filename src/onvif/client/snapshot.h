// One still image of a camera: its snapshot address from the Media service, then a plain GET.
#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace tessivo::onvif {

// The GetSnapshotUri request body for an already escaped profile token.
std::string get_snapshot_uri_body(std::string_view escaped_token);

// The image bytes as the camera sent them (never empty), or an error.
// The camera's credentials go only to the camera's own host (on any port):
// the host of device_url, or a host that resolves to one of the addresses
// that one resolves to, then reached at those shared addresses only. They go
// only when that host asks for them with a Basic or Digest challenge, never
// with an empty user name, and never to another host a redirect leads to. A
// snapshot address on another host is fetched without them. Blocks, name
// lookups included.
Result<std::string> fetch_snapshot(const std::string& device_url, const std::string& username,
                                   const std::string& password, const std::string& profile_token);

} // namespace tessivo::onvif
