// The origins the program knows: its own schemes as the web view sees them, the hosted
// application and, in development builds, the development servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velqo::config {

// The shell serves the embedded pages under this scheme and origin.
inline constexpr std::string_view page_scheme = "velqo-app";
inline constexpr std::string_view local_asset_origin = "velqo-app://localhost";
// The asset protocol (local files within the asset scope) and the IPC channel.
inline constexpr std::string_view asset_scheme = "asset";
inline constexpr std::string_view asset_origin = "asset://localhost";
inline constexpr std::string_view ipc_origin = "ipc://localhost";
// The program's own URI scheme.
inline constexpr std::string_view own_scheme = "velqo";

// Development builds only: replaces the hosted origin at run time (tests point it at a server
// of their own on a loopback port).
inline constexpr std::string_view dev_hosted_origin_variable = "VELQO_DEV_HOSTED_ORIGIN";

[[nodiscard]] bool development_build();

// The hosted application's origin: the build setting or, in a development build, the value of
// VELQO_DEV_HOSTED_ORIGIN when it holds an http(s) origin. Read from the environment on every
// call; a value that is not an origin is ignored (and logged).
[[nodiscard]] std::string hosted_origin();

// The development origins of a development build; empty in a release build.
[[nodiscard]] std::vector<std::string> development_origins();

// `text` as an http or https origin (scheme and host lower-cased, a default port and one
// trailing "/" dropped), or nothing when it is anything else: a path, a query, user info, another
// scheme, or characters a host cannot hold.
[[nodiscard]] std::optional<std::string> web_origin(std::string_view text);

// The host of an origin: "https://app.example.com:8443" -> "app.example.com".
[[nodiscard]] std::string origin_host(std::string_view origin);

}  // namespace velqo::config
