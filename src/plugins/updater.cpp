// The updater plugin: checks the update description at the configured endpoint, downloads the
// package for this platform to a file beside the program, verifies its minisign signature
// against the configured key and only then renames it over the program's executable.
//
// The description is JSON: {"version", "notes"?, "pub_date"?, "platforms": {"linux-x86_64":
// {"url", "signature"}}}, where "signature" is the text of the package's minisign signature
// file. Its trusted comment, which the signature covers too, names the version it was made for
// ("velqo 1.0.6"): that must be the version offered, or an old signed package could be offered
// as any newer version. Packages larger than the build's limit are not downloaded.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "core/error.hpp"
#include "core/guarded.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/minisign.hpp"
#include "core/unique_fd.hpp"
#include "plugins/catalogue.hpp"
#include "plugins/updater_http.hpp"
#include "plugins/updater_version.hpp"

namespace velqo::plugins::updater {

// One request header as the page gives it: [name, value].
struct HeaderArg {
  std::string name;
  std::string value;
};

struct PlatformEntry {
  std::string url;
  std::string signature;
};

struct Description {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::map<std::string, PlatformEntry> platforms;
};

}  // namespace velqo::plugins::updater

namespace velqo::core::json {

template <>
struct Record<plugins::updater::HeaderArg> {
  using T = plugins::updater::HeaderArg;
  static constexpr std::string_view name = "Header";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("name", &T::name), field("value", &T::value));
};

template <>
struct Record<plugins::updater::PlatformEntry> {
  using T = plugins::updater::PlatformEntry;
  static constexpr std::string_view name = "PlatformEntry";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("url", &T::url), field("signature", &T::signature));
};

template <>
struct Record<plugins::updater::Description> {
  using T = plugins::updater::Description;
  static constexpr std::string_view name = "Description";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("version", &T::version), field("notes", &T::notes),
                      field("pub_date", &T::pub_date), field("platforms", &T::platforms));
};

}  // namespace velqo::core::json

namespace velqo::plugins::updater {
namespace {

namespace fs = std::filesystem;
namespace minisign = core::minisign;

// A description is a few hundred bytes; anything far larger is not one.
constexpr std::size_t description_limit = 1 << 20;

#if defined(__x86_64__)
constexpr std::string_view default_target = "linux-x86_64";
#elif defined(__aarch64__)
constexpr std::string_view default_target = "linux-aarch64";
#else
#error "no update target for this architecture"
#endif

// A downloaded package: the file beside the executable, removed with this object unless it has
// been installed.
class PackageFile {
 public:
  PackageFile(fs::path path, core::UniqueFd fd) : m_path(std::move(path)), m_fd(std::move(fd)) {}
  PackageFile(const PackageFile&) = delete;
  PackageFile& operator=(const PackageFile&) = delete;
  ~PackageFile() {
    if (!m_path.empty()) ::unlink(m_path.c_str());
  }

  [[nodiscard]] const fs::path& path() const { return m_path; }
  [[nodiscard]] int fd() const { return m_fd.get(); }
  // The file is gone from its path (renamed over the executable).
  void installed() { m_path.clear(); }

 private:
  fs::path m_path;
  core::UniqueFd m_fd;
};

// What download and install change of an update; they take turns.
struct UpdateStage {
  std::unique_ptr<PackageFile> package;  // downloaded and verified
  bool installed = false;
};

// An update that check() found; the page holds it by its resource id.
struct Update {
  config::SemanticVersion version;  // offered
  std::string url;
  minisign::Signature signature;
  minisign::PublicKey key;
  Headers headers;
  std::optional<std::chrono::milliseconds> timeout;

  core::Guarded<UpdateStage> stage;
};

struct Settings {
  std::vector<std::string> endpoints;
  std::string pubkey;
};

std::expected<Settings, std::string> read_settings(const Services& services) {
  const nlohmann::json* entry = services.context.config.plugins.find("updater");
  if (entry == nullptr || !entry->is_object())
    return std::unexpected("the updater is not configured");
  Settings settings;
  if (auto it = entry->find("endpoints"); it != entry->end() && it->is_array()) {
    for (const auto& url : *it)
      if (url.is_string()) settings.endpoints.push_back(url.get<std::string>());
  }
  if (auto it = entry->find("pubkey"); it != entry->end() && it->is_string())
    settings.pubkey = it->get<std::string>();
  if (settings.endpoints.empty()) return std::unexpected("the updater has no endpoint");
  return settings;
}

std::string os_error(std::string_view what, const fs::path& path, int error) {
  return std::string(what) + " " + path.string() + ": " + core::os_error_text(error);
}

// Writes the whole piece, through interruptions and short writes.
std::expected<void, std::string> write_all(int fd, std::span<const std::uint8_t> data,
                                           const fs::path& path) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error("cannot write the update to", path, errno));
    }
    data = data.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Where the progress messages go: the page's channel, or nowhere.
struct Progress {
  Services& services;
  std::string window;
  std::optional<std::uint64_t> channel;

  void send(std::string message) const {
    if (channel) (void)services.shell.channel_send(window, *channel, std::move(message));
  }
};

// The `onEvent` argument: the page's channel for progress, if it gave one.
Result<Progress> read_progress(Call& call) {
  const auto on_event = VELQO_TRY(call.arg<std::optional<std::string>>("onEvent"));
  Progress progress{call.services, call.window(), std::nullopt};
  if (on_event) {
    progress.channel = platform::channel_id(*on_event);
    if (!progress.channel)
      return std::unexpected(
          platform::argument_error(call.key(), "onEvent", "expected a channel, not " + *on_event));
  }
  return progress;
}

// The release step signs with the trusted comment "velqo <version>".
std::expected<void, std::string> signed_for(const minisign::Signature& signature,
                                            const config::SemanticVersion& offered) {
  constexpr std::string_view prefix = "velqo ";
  const std::string_view comment = signature.trusted_comment;
  if (comment.starts_with(prefix)) {
    const auto named = config::parse_semantic_version(comment.substr(prefix.size()));
    if (named && *named == offered) return {};
  }
  return std::unexpected("the update was refused, its signature is for \"" +
                         signature.trusted_comment + "\", not for version " +
                         config::to_string(offered) + "; nothing was installed");
}

// The `rid` argument: an update that check found.
Result<std::shared_ptr<Update>> find_update(Call& call) {
  const auto rid = VELQO_TRY(call.arg<ResourceTable::Id>("rid"));
  auto update = call.services.resources.get<Update>(rid);
  if (!update) return std::unexpected("no update with resource id " + std::to_string(rid));
  return update;
}

// Fetches the package into a new file beside the executable and keeps it only when its
// signature verifies.
std::expected<void, std::string> download_package(const Update& update, UpdateStage& stage,
                                                  const fs::path& executable,
                                                  const Progress& progress) {
  if (stage.installed) return std::unexpected("the update is installed already");
  stage.package.reset();
  // Before anything is fetched. The comment is the signed one: the verification below fails
  // for a comment changed after signing.
  if (auto bound = signed_for(update.signature, update.version); !bound) return bound;
  if (executable.empty()) return std::unexpected("the program's executable is not known");
  // Beside the executable, so that installing is a rename within one folder.
  std::string pattern =
      (executable.parent_path() / ("." + executable.filename().string() + ".update-XXXXXX"))
          .string();
  core::UniqueFd fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (!fd)
    return std::unexpected(
        os_error("cannot create the update file in", executable.parent_path(), errno));
  auto package = std::make_unique<PackageFile>(fs::path(pattern), std::move(fd));

  const Receiver receiver{
      .started =
          [&](std::optional<std::uint64_t> length) {
            core::json::Writer out;
            out.begin_object().member("event", "Started").key("data").begin_object();
            out.member("contentLength", length).end_object().end_object();
            progress.send(std::move(out).take());
          },
      .chunk = [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
        if (auto written = write_all(package->fd(), chunk, package->path()); !written)
          return written;
        core::json::Writer out;
        out.begin_object().member("event", "Progress").key("data").begin_object();
        out.member("chunkLength", chunk.size()).end_object().end_object();
        progress.send(std::move(out).take());
        return {};
      },
  };
  if (auto done = download(Request{update.url, update.headers, update.timeout}, receiver,
                           build::update_max_bytes);
      !done)
    return std::unexpected("cannot download the update: " + done.error());
  if (::fsync(package->fd()) != 0)
    return std::unexpected(os_error("cannot write the update to", package->path(), errno));
  progress.send(R"({"event":"Finished"})");

  auto verified = minisign::verify_file(update.key, update.signature, package->path());
  if (!verified) {
    return std::unexpected("the update was refused, its signature does not verify: " +
                           verified.error().message + "; nothing was installed");
  }
  stage.package = std::move(package);
  return {};
}

// Renames the verified package over the executable, with the executable's mode.
std::expected<void, std::string> install_package(UpdateStage& stage, const fs::path& executable) {
  if (stage.installed) return std::unexpected("the update is installed already");
  if (!stage.package) return std::unexpected("the update has not been downloaded and verified");
  PackageFile& package = *stage.package;
  struct stat target {};
  if (::stat(executable.c_str(), &target) != 0)
    return std::unexpected(os_error("cannot read", executable, errno));
  if (!S_ISREG(target.st_mode))
    return std::unexpected("the program's executable is not a file: " + executable.string());
  // The file verified is the one renamed: the path must still lead to what we wrote.
  struct stat held {};
  struct stat at_path {};
  if (::fstat(package.fd(), &held) != 0 || ::lstat(package.path().c_str(), &at_path) != 0 ||
      held.st_dev != at_path.st_dev || held.st_ino != at_path.st_ino) {
    stage.package.reset();
    return std::unexpected("the downloaded update was replaced on disk; nothing was installed");
  }
  if (::fchmod(package.fd(), target.st_mode & 07777) != 0 || ::fsync(package.fd()) != 0)
    return std::unexpected(os_error("cannot prepare", package.path(), errno));
  if (::rename(package.path().c_str(), executable.c_str()) != 0)
    return std::unexpected(os_error("cannot install the update over", executable, errno));
  package.installed();
  stage.package.reset();
  stage.installed = true;
  // The rename itself must reach the disk too.
  core::UniqueFd folder(
      ::open(executable.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) (void)::fsync(folder.get());
  return {};
}

Answer check(Call& call, std::optional<std::vector<HeaderArg>> header_args,
             std::optional<std::uint64_t> timeout, std::optional<std::string> target) {
  const auto settings = VELQO_TRY(read_settings(call.services));
  auto key = minisign::parse_public_key_base64(settings.pubkey);
  if (!key)
    return std::unexpected("the updater's public key is not usable: " + key.error().message);

  const config::SemanticVersion& current = call.services.context.package.version;

  Request request;
  for (auto& header : header_args.value_or(std::vector<HeaderArg>{}))
    request.headers.emplace_back(std::move(header.name), std::move(header.value));
  // Beyond a day it is as good as none (and stays within what libcurl takes).
  if (timeout)
    request.timeout = std::chrono::milliseconds(std::min<std::uint64_t>(*timeout, 86'400'000));

  // The first endpoint that answers with a description wins.
  std::string failure;
  std::optional<core::json::Value> document;
  for (const std::string& endpoint : settings.endpoints) {
    request.url = endpoint;
    auto response = get(request, description_limit);
    if (!response) {
      failure = response.error();
      continue;
    }
    if (response->status < 200 || response->status > 299) {
      failure = endpoint + " answered " + std::to_string(response->status);
      continue;
    }
    auto parsed = core::json::parse(response->body);
    if (!parsed) {
      failure =
          "the update description at " + endpoint + " is not JSON: " + parsed.error().describe();
      continue;
    }
    document = std::move(*parsed);
    break;
  }
  if (!document) return std::unexpected("cannot check for updates: " + failure);

  auto description = core::json::read<Description>(*document);
  if (!description)
    return std::unexpected("the update description is not valid: " + description.error().message);
  const auto offered = parse_offered_version(description->version);
  if (!offered) return std::unexpected("the update's version is not usable: " + offered.error());
  if (precedence(*offered, current) <= 0) return null_answer();

  const std::string platform = target.value_or(std::string(default_target));
  auto entry = description->platforms.find(platform);
  if (entry == description->platforms.end())
    return std::unexpected("the update description has no entry for " + platform);
  if (!allowed_url(entry->second.url))
    return std::unexpected("the update package URL must be https: " + entry->second.url);
  auto signature = minisign::parse_signature(entry->second.signature);
  if (!signature)
    return std::unexpected("the update's signature is not usable: " + signature.error().message);

  auto update = std::make_shared<Update>();
  update->version = *offered;
  update->url = entry->second.url;
  update->signature = std::move(*signature);
  update->key = *key;
  update->headers = std::move(request.headers);
  update->timeout = request.timeout;
  const ResourceTable::Id rid = call.services.resources.add(update);

  core::json::Writer out;
  out.begin_object();
  out.member("rid", rid);
  out.member("currentVersion", config::to_string(current));
  out.member("version", description->version);
  out.member_if("date", description->pub_date);
  out.member_if("body", description->notes);
  out.member("rawJson", *document);
  out.end_object();
  return std::move(out).take();
}

Answer download_command(Call& call, std::shared_ptr<Update> update, Progress progress) {
  const auto stage = update->stage.lock();
  VELQO_TRY(download_package(*update, *stage, call.services.executable, progress));
  return null_answer();
}

Answer install_command(Call& call, std::shared_ptr<Update> update) {
  const auto stage = update->stage.lock();
  VELQO_TRY(install_package(*stage, call.services.executable));
  return null_answer();
}

Answer download_and_install(Call& call, std::shared_ptr<Update> update, Progress progress) {
  const auto stage = update->stage.lock();
  VELQO_TRY(download_package(*update, *stage, call.services.executable, progress));
  VELQO_TRY(install_package(*stage, call.services.executable));
  return null_answer();
}

using Found = Read<find_update>;
using OnEvent = Read<read_progress>;

constexpr Command kCommands[] = {
    {"plugin:updater|check", Runs::blocking,
     &bind<check, Arg<"headers", std::optional<std::vector<HeaderArg>>>,
           Arg<"timeout", std::optional<std::uint64_t>>,
           Arg<"target", std::optional<std::string>>>},
    {"plugin:updater|download", Runs::blocking, &bind<download_command, Found, OnEvent>},
    {"plugin:updater|download_and_install", Runs::blocking,
     &bind<download_and_install, Found, OnEvent>},
    {"plugin:updater|install", Runs::blocking, &bind<install_command, Found>},
};

}  // namespace
}  // namespace velqo::plugins::updater

namespace velqo::plugins {

std::span<const Command> updater_commands() {
  return updater::kCommands;
}

}  // namespace velqo::plugins
