// Commands on the shared state: the device identifier, the page's texts, the gateway's port.
#pragma once

#include "app/dispatcher.hpp"
#include "app/i18n.hpp"

namespace velqo::app {

Answer get_device_id(Context& ctx);
Answer set_i18n_data(Context& ctx, I18nData translations);
Answer get_server_port(Context& ctx);

}  // namespace velqo::app
