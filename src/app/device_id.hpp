// The device identifier: a version-4 UUID kept as 16 raw bytes in "device.id".
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velqo::app {

// Reads the identifier from folder/"device.id" when it holds exactly 16 bytes; otherwise makes
// a new one and tries to store it there. Without a folder the identifier lives for this run only.
// Never fails.
[[nodiscard]] std::string load_or_create_device_id(
    const std::optional<std::filesystem::path>& folder);

// The program's identifier, computed once per process from the state folder.
[[nodiscard]] const std::string& device_id();

}  // namespace velqo::app
