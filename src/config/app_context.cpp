#include "config/app_context.hpp"

#include <stdexcept>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/plugin_scripts.hpp"
#include "config/window_settings.hpp"

namespace velqo::config {

AppConfig app_config(std::string_view hosted) {
  return AppConfig{
      .schema = std::nullopt,
      .product_name = std::string(build::product_name),
      .main_binary_name = std::nullopt,
      .version = std::string(build::version),
      .identifier = std::string(build::identifier),
      .app =
          AppSection{
              .windows = window_definitions(),
              .security = security_policy(hosted),
              .tray_icon = std::nullopt,
              .macos_private_api = false,
              .global_script_interface = true,
              .gtk_application_id = std::nullopt,
          },
      .build =
          BuildSection{
              .dev_url = "http://localhost:1420/",
              .frontend_dist = "../dist",
          },
      .bundle =
          BundleSection{
              .icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                        "icons/icon.icns", "icons/icon.ico", "icons/icon.png"},
          },
      .plugins = plugin_settings(origin_host(hosted)),
  };
}

AppContext build_app_context() {
  const std::string hosted = hosted_origin();
  AppConfig config = app_config(hosted);
  // A version or a grant pattern that does not parse is a defect of the build: start-up stops
  // here.
  auto package = package_info();
  if (!package) throw std::runtime_error(package.error());
  EmbeddedAssetTable assets(config.app.security, hosted);
  auto capabilities = build_capability_table(this_build(), hosted);
  if (!capabilities) throw std::runtime_error(capabilities.error());
  return AppContext{
      .config = std::move(config),
      .assets = std::move(assets),
      .window_icon = window_icon(),
      .package = *std::move(package),
      .capabilities = *std::move(capabilities),
      .plugin_scripts = plugin_scripts(),
  };
}

}  // namespace velqo::config
