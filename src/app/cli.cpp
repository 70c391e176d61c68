#include "app/cli.hpp"

#include <algorithm>
#include <set>

#include "core/json_dump.hpp"
#include "core/json_write.hpp"

namespace velqo::app {
namespace {

std::unexpected<std::string> failure(std::string_view reason) {
  return std::unexpected("failed to initialize plugin `cli`: " + std::string(reason));
}

}  // namespace

std::expected<CliPlugin, std::string> CliPlugin::add(const nlohmann::json* settings) {
  if (settings == nullptr) return CliPlugin(CliSettings{});
  auto value = core::json::parse(core::json::dump(*settings));
  if (!value) return failure(value.error().describe());
  auto read = core::json::read<CliSettings>(*value);
  if (!read) return failure(read.error().message);

  std::set<std::string> names;
  std::vector<std::uint64_t> positions;
  for (const CliArgument& arg : read->args.value_or(std::vector<CliArgument>{})) {
    if (arg.name.empty()) return failure("an argument without a name");
    if (!names.insert(arg.name).second) return failure("argument `" + arg.name + "` given twice");
    if (arg.index) positions.push_back(*arg.index);
  }
  std::sort(positions.begin(), positions.end());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (positions[i] != i + 1) {
      return failure("positional arguments must be numbered 1 to " +
                     std::to_string(positions.size()) + " without gaps or repeats");
    }
  }
  return CliPlugin(std::move(*read));
}

}  // namespace velqo::app
