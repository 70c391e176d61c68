// The program's package information: its name, its version (parsed once at start) and the
// maker. The app commands answer the page from it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "config/semantic_version.hpp"

namespace velqo::config {

struct PackageInfo {
  std::string name;  // "Velqo"
  SemanticVersion version;
  std::string_view authors;      // the maker's legal name (a build setting)
  std::string_view description;  // "Velqo"
  std::string_view build_name;   // "velqo"
};

// From the build settings. Fails only when the version setting is not a semantic version, a
// defect of the build.
[[nodiscard]] std::expected<PackageInfo, std::string> package_info();

}  // namespace velqo::config
