#include "config/security_policy.hpp"

#include "config/origins.hpp"

namespace velqo::config {

ContentSecurityPolicy content_security_policy(std::string_view hosted) {
  const std::string h(hosted);
  const std::string asset(asset_origin);
  const std::string ipc(ipc_origin);
  const std::string pages = std::string(page_scheme) + ":";
  return ContentSecurityPolicy({
      {"img-src", {"'self'", h, "data:", "asset:", "asset://*", "blob:", asset, "https://*"}},
      {"style-src", {"'self'", h, "'unsafe-inline'", "blob:", "asset:", asset}},
      {"script-src", {"'self'", h, "'unsafe-eval'", "'unsafe-inline'", "blob:", "asset:", asset}},
      {"connect-src",
       {"'self'", h, "http://127.0.0.1:3000", "blob:", "data:", "asset:", "asset://*", asset,
        "ipc:", ipc, "velqo:"}},
      {"default-src",
       {"'self'", h, "http://127.0.0.1:3000", "'unsafe-inline'",
        "blob:", "data:", "customprotocol:", "asset:", asset, "ipc:", ipc, "velqo:"}},
      {"child-src", {"'self'", h, "blob:", "data:", "about:"}},
      {"object-src", {"'self'", h, "asset:", "asset://*"}},
      {"font-src", {"'self'", h, "blob:", "data:", "asset:", asset, pages}},
      {"frame-src", {"'self'", h, "blob:", "data:", "about:", "asset:", asset}},
  });
}

SecurityPolicy security_policy(std::string_view hosted) {
  return SecurityPolicy{
      .csp = content_security_policy(hosted),
      .dev_csp = std::nullopt,
      .freeze_prototype = false,
      .csp_modification = CspModification::add_hashes_and_nonces,
      .asset_protocol_scope =
          AssetScope{
              .allow = {"$RESOURCE/**", "$APPDATA/**/*", "$TEMP/**/*"},
              .deny = {},
              .require_literal_leading_dot = std::nullopt,
          },
  };
}

}  // namespace velqo::config
