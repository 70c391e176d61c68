#include "mcp/runtime_folder.hpp"

#include "build_settings.hpp"
#include "core/paths.hpp"

namespace velqo::mcp {

std::filesystem::path mcp_bin_dir() {
  std::filesystem::path product = core::paths::product_data_dir();
  if (product.empty()) product = std::filesystem::path(".") / std::string(build::product_name);
  return product / "bin";
}

std::string bin_file_name(std::string_view name) {
  return std::string(name);
}

}  // namespace velqo::mcp
