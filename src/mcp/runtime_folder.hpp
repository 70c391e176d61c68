// The folder of the runtime programs (uv, uvx, bun) and their file names.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velqo::mcp {

// <data home>/Velqo/bin, or ./Velqo/bin when the data home is unknown. Creates nothing.
[[nodiscard]] std::filesystem::path mcp_bin_dir();

// The file name of a program called `name` (programs here carry no suffix).
[[nodiscard]] std::string bin_file_name(std::string_view name);

}  // namespace velqo::mcp
