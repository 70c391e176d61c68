// The MCP installer family's rows: installing, cancelling and removing servers, their progress
// numbering, the runtime folder and the uv and Bun runtime packages. All run on the task pool
// (the installer waits for npm there, as its steps are one task).
#pragma once

#include <array>
#include <optional>
#include <string>

#include "app/arguments.hpp"
#include "core/utf8.hpp"
#include "mcp/install_progress.hpp"
#include "mcp/installer.hpp"
#include "mcp/runtime_folder.hpp"
#include "mcp/runtimes.hpp"
#include "mcp/state.hpp"

namespace velqo::app::rows {

template <auto Fn, class... Args>
constexpr Command installs_row(std::string_view name) {
  return slot_row<&AppState::installs, Fn, Args...>(name, Runs::task);
}
template <auto Fn, class... Args>
constexpr Command task_row(std::string_view name) {
  return Command{name, Runs::task, Needs::nothing, &bind<Fn, Args...>};
}

// The installer as the page's calls see it: the program's windows, runtime and registries, the
// real Node.js detection, and the mcp-servers folder of the user's data.
inline mcp::Installer installer_of(Context& ctx) {
  AppState& state = ctx.app.state;
  return mcp::Installer{ctx.app.shell, ctx.app.runtime, state.installs(),
                        [&state]() -> core::Result<mcp::NodeEnvironment> {
                          return mcp::detect_node_environment(state.mcp().options().node_search);
                        },
                        mcp::mcp_servers_dir()};
}
inline Answer install_mcp_server(Context& ctx, std::string id, core::json::Bytes data,
                                 std::optional<std::string> dir,
                                 std::optional<std::string> registry) {
  return mcp::install_mcp_server(installer_of(ctx), std::move(id), std::move(data), std::move(dir),
                                 std::move(registry));
}
inline Answer cancel_mcp_installation(Context& ctx, std::string server_id) {
  return mcp::cancel_mcp_installation(installer_of(ctx), std::move(server_id));
}
inline Answer uninstall_mcp_server(Context& ctx, std::string server_id) {
  return mcp::uninstall_mcp_server(installer_of(ctx), std::move(server_id));
}

inline Answer get_bin_dir(Context&) {
  const std::string dir = mcp::mcp_bin_dir().string();
  if (!core::utf8::is_valid(dir)) return std::unexpected(std::string("Unable to convert path"));
  return json_answer(dir);
}
inline Answer get_bin_name(Context&, std::string name) {
  return json_answer(mcp::bin_file_name(name));
}

inline constexpr std::array kMcpInstallRows{
    task_row<install_mcp_server, Arg<"id", std::string>, Arg<"data", core::json::Bytes>,
             Arg<"dir", std::optional<std::string>>, Arg<"registry", std::optional<std::string>>>(
        "install_mcp_server"),
    task_row<cancel_mcp_installation, Arg<"serverId", std::string>>("cancel_mcp_installation"),
    task_row<uninstall_mcp_server, Arg<"serverId", std::string>>("uninstall_mcp_server"),
    installs_row<mcp::get_installation_progress, Arg<"id", std::string>>(
        "get_installation_progress"),
    installs_row<mcp::cleanup_installation_progress, Arg<"id", std::string>>(
        "cleanup_installation_progress"),
    task_row<get_bin_dir>("get_bin_dir"),
    task_row<get_bin_name, Arg<"name", std::string>>("get_bin_name"),
    plain_row<mcp::get_uv_package_name>("get_uv_package_name", Runs::task),
    plain_row<mcp::get_bun_package_name>("get_bun_package_name", Runs::task),
    plain_row<mcp::install_uv_binary, Arg<"packagePath", std::string>, Arg<"binDir", std::string>>(
        "install_uv_binary", Runs::task),
    plain_row<mcp::install_bun_binary, Arg<"packagePath", std::string>, Arg<"binDir", std::string>>(
        "install_bun_binary", Runs::task),
};

}  // namespace velqo::app::rows
