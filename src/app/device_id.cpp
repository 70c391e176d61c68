#include "app/device_id.hpp"

#include <sys/random.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/log.hpp"
#include "core/paths.hpp"

namespace velqo::app {
namespace {

constexpr const char* kFileName = "device.id";

void fill_random(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw std::system_error(errno, std::generic_category(), "getrandom");
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
}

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

Uuid random_uuid_v4() {
  Uuid id{};
  fill_random(id.data(), id.size());
  id[6] = static_cast<std::uint8_t>((id[6] & 0x0F) | 0x40);  // version 4
  id[8] = static_cast<std::uint8_t>((id[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return id;
}

std::string uuid_text(const Uuid& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[id[i] >> 4]);
    text.push_back(kHex[id[i] & 0x0F]);
  }
  return text;
}

std::string load_or_create_device_id(const std::optional<std::filesystem::path>& folder) {
  auto& log = core::log::logger("app");
  if (folder) {
    if (auto stored = read_stored(*folder / kFileName)) return uuid_text(*stored);
    log.warn("stored device identifier missing or unusable; making a new one");
  }
  Uuid id = random_uuid_v4();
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
