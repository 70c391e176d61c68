#include "app/state_commands.hpp"

#include "app/arguments.hpp"
#include "core/log.hpp"
#include "gateway/status.hpp"

namespace velqo::app {

Answer get_device_id(Context& ctx) {
  const std::string& id = ctx.app.state.device_id();
  core::log::logger("app").info("请求设备ID: {}", id);
  return json_answer(id);
}

Answer set_i18n_data(Context& ctx, I18nData translations) {
  ctx.app.state.set_i18n(std::move(translations));
  return json_answer(true);
}

Answer get_server_port(Context&) {
  return json_answer(gateway::api_server_status().port());
}

}  // namespace velqo::app
