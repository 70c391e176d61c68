#include "config/package_info.hpp"

#include "build_settings.hpp"

namespace velqo::config {

std::expected<PackageInfo, std::string> package_info() {
  auto version = parse_semantic_version(build::version);
  if (!version) return std::unexpected(version.error());
  return PackageInfo{
      .name = std::string(build::product_name),
      .version = *std::move(version),
      .authors = build::maker_name,
      .description = build::product_name,
      .build_name = "velqo",
  };
}

}  // namespace velqo::config
