#include "gateway/server/start.hpp"

#include <cstdio>
#include <memory>
#include <thread>
#include <utility>

#include "core/log.hpp"
#include "gateway/server/server.hpp"
#include "gateway/status.hpp"

namespace velqo::gateway {

std::optional<std::uint16_t> start_gateway(platform::Scopes& shell,
                                           server::GatewaySettings settings) {
  core::log::Logger& log = core::log::logger("app");
  log.info("正在启动API服务器...");
  auto listener = server::listen_on_loopback();
  if (!listener) {
    log.error("API服务器初始化失败: {}", listener.error().message);
    return std::nullopt;
  }
  const std::uint16_t port = listener->port();
  api_server_status().set_port(port);

  auto app = std::make_shared<const server::AppHandle>(shell, std::move(settings));
  // The one detached thread of the gateway: it serves for as long as the process runs and
  // nothing stops it, so the process's end is its end (joining it at exit would wait on the
  // connections that pages keep open).
  std::thread(server::run_api_server_thread, std::move(*listener), std::move(app)).detach();

  std::printf("API server thread started on port %u\n", static_cast<unsigned>(port));
  std::fflush(stdout);
  log.info("API服务器已成功启动，运行在端口 {}", port);
  return port;
}

}  // namespace velqo::gateway
