// Replies of a hostile camera, in the shapes real cameras send, for the fake camera.
//
// Each stays within the 10 MiB that a reply may hold, and costs what a
// careless window would pay for it: texts of tens of kilobytes where a camera
// has a few words, lists of hundreds of thousands where it has two entries.
#pragma once

#include <cstddef>
#include <string>

#include "fake_camera.h"

namespace tessivo::test::hostile {

// `count` letters, "a" to "z" over and over (no white space, so nothing wraps early).
std::string letters(std::size_t count);

// Every field of GetDeviceInformation holds `text`.
Reply device_information(const std::string& text);
// Name, hardware and location scopes that hold `text`.
Reply scopes(const std::string& text);
// One network interface whose name, hardware address, MTU and address hold `text`.
Reply network_interfaces(const std::string& text);
// The camera's own device, media and PTZ services, one more whose address is
// `long_xaddr` (none when empty), then `filler` services more.
Reply services(const std::string& long_xaddr, std::size_t filler = 0);
// The camera's own device and media services and a PTZ service at `ptz_xaddr`.
Reply services_with_ptz(const std::string& ptz_xaddr);
// `count` profiles with the tokens P0, P1…, each named `name` (none when empty).
Reply profiles(std::size_t count, const std::string& name = {});
// A GetStreamUri reply naming `uri`.
Reply stream_uri(const std::string& uri);
// `count` presets with the tokens 0, 1…, each named `name`.
Reply presets(std::size_t count, const std::string& name);

// The fake camera answers with `text` in every field, profile name and preset
// name, and with addresses of `address_bytes` bytes (one more service's and
// the stream's) that hold as much of it as fits.
void serve_long_text(FakeCamera& camera, const std::string& text, std::size_t address_bytes);

} // namespace tessivo::test::hostile
