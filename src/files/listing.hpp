// Directory listing: its options record, read as the command's `options` argument.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json_read.hpp"

namespace velqo::files {

struct DirectoryListOptions {
  bool recursive = false;
  std::uint64_t max_depth = 10;
  bool include_files = true;
  bool include_dirs = true;
  std::vector<std::string> extensions;
  std::string sort_by = "name";
  std::string sort_order = "asc";
};

}  // namespace velqo::files

namespace velqo::core::json {

// Read by member name (others ignored, a key given twice keeps its last value) or as an array
// of the members in declared order that may end early; absent members take their defaults,
// and null is a wrong type for every member.
template <>
struct Decoder<files::DirectoryListOptions> {
  static std::string expecting() { return "struct DirectoryListOptions"; }
  static ReadResult<files::DirectoryListOptions> read(const Value& v);
};

}  // namespace velqo::core::json
