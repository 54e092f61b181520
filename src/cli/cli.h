// The headless subcommands: probe, info, meta and resolve.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessivo::cli {

// Runs the subcommand named by arguments[1]; returns the exit status (0 or 1).
int run(const std::vector<std::string>& arguments);

// What info, meta and resolve do with one camera; true on success.
using TargetHandler = std::function<bool(const std::string& host, std::uint16_t port,
                                         const std::string& username, const std::string& password)>;

// Reads "<host> [port] <user> <pass>" (the arguments after the subcommand) and
// calls the handler; any other count prints the usage line and gives false.
bool with_target(std::span<const std::string> arguments, const TargetHandler& handler);

// The port text: an optional "+" and decimal digits up to 65535; anything else is 80.
std::uint16_t read_port(std::string_view text);

bool info(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password);
bool meta(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password);
bool resolve(const std::string& host, std::uint16_t port, const std::string& username, const std::string& password);

// The mask printed in place of the password in a stream address.
inline constexpr std::string_view PASSWORD_MASK = "****";

// The stream address with the credentials inserted as the camera page would
// play it, with PASSWORD_MASK standing where the encoded password goes.
std::string masked_credentials_url(std::string_view rtsp_uri, std::string_view username);

} // namespace tessivo::cli
