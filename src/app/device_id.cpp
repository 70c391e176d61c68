#include "app/device_id.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"
#include "core/random.hpp"

namespace velqo::app {
namespace {

using core::random::Uuid;
using core::random::uuid_text;

constexpr const char* kFileName = "device.id";

std::optional<Uuid> read_stored(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || bytes.size() != 16) return std::nullopt;
  Uuid id{};
  for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(bytes[i]);
  return id;
}

bool store(const std::filesystem::path& file, const Uuid& id) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(id.data()), static_cast<std::streamsize>(id.size()));
  out.close();
  return static_cast<bool>(out);
}

}  // namespace

std::string load_or_create_device_id(const std::optional<std::filesystem::path>& folder) {
  auto& log = core::log::logger("app");
  if (folder) {
    if (auto stored = read_stored(*folder / kFileName)) return uuid_text(*stored);
    log.warn("stored device identifier missing or unusable; making a new one");
  }
  Uuid id = core::random::uuid_v4();
  if (folder && !store(*folder / kFileName, id))
    log.warn("could not save the new device identifier; it lasts for this run only");
  return uuid_text(id);
}

const std::string& device_id() {
  static const std::string id = [] {
    std::optional<std::filesystem::path> folder;
    if (auto dir = core::paths::device_id_dir(); !dir.empty()) {
      std::error_code ec;
      std::filesystem::create_directories(dir, ec);
      if (std::filesystem::is_directory(dir, ec)) folder = dir;
    }
    return load_or_create_device_id(folder);
  }();
  return id;
}

}  // namespace velqo::app
