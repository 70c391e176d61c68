// The updater against a real HTTP server (python3's http.server over a temporary folder), with
// packages signed by the real minisign program under a throwaway key: what check() offers, and
// that only a package whose signature verifies replaces the "executable" (a file in a temporary
// folder), keeping its mode, when it is signed for the version offered and within the size limit.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "build_settings.hpp"
#include "config/origins.hpp"
#include "config/plugin_settings.hpp"
#include "core/minisign.hpp"
#include "core/process.hpp"
#include "plugin_fixture.hpp"
#include "plugins/updater_http.hpp"
#include "plugins/updater_version.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& file, std::string_view data) {
  std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
}

fs::perms mode_of(const fs::path& file) {
  return fs::status(file).permissions();
}

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

// Runs a program to its end; its standard output, or a failure of the test.
std::string run(const std::vector<std::string>& argv) {
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  EXPECT_TRUE(child) << argv[0] << ": " << (child ? "" : child.error().text());
  if (!child) return {};
  auto output = child->wait_with_output();
  EXPECT_TRUE(output && output->status.success())
      << argv[0] << " " << argv[1] << ": " << (output ? output->err : "");
  return output ? output->out : std::string();
}

// A server that answers every GET with `size` bytes and no Content-Length (the body ends when
// the connection closes), as http.server announces itself.
constexpr std::string_view kUnannouncedServer = R"(
import http.server, sys
size = int(sys.argv[1])
class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.end_headers()
        try:
            self.wfile.write(b"x" * size)
        except OSError:
            pass
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print("Serving HTTP on 127.0.0.1 port %d" % server.server_address[1], flush=True)
server.serve_forever()
)";

// python3 -m http.server on 127.0.0.1 with a port of its own choosing, serving a folder; or
// another python3 server program that says its port the same way.
class FileServer {
 public:
  explicit FileServer(const fs::path& root)
      : FileServer(
            {"-m", "http.server", "0", "--bind", "127.0.0.1", "--directory", root.string()}) {}
  explicit FileServer(std::vector<std::string> args) : m_peer(python(std::move(args)), quiet) {}

  [[nodiscard]] std::string url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(m_port) + std::string(path);
  }

 private:
  static std::vector<std::string> python(std::vector<std::string> args) {
    args.insert(args.begin(), {fs::exists("/usr/bin/python3") ? std::string("/usr/bin/python3")
                                                              : std::string("python3"),
                               "-u"});
    return args;
  }
  static constexpr test::PeerOptions quiet{.stderr_mode = core::process::Stdio::null};

  test::Peer m_peer;
  // "Serving HTTP on 127.0.0.1 port 41234 (http://127.0.0.1:41234/) ..."
  std::uint16_t m_port = static_cast<std::uint16_t>(m_peer.number(" port "));
};

class UpdaterTest : public PluginFixture {
 protected:
  static constexpr fs::perms executable_mode =
      fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_exec;
  static constexpr std::string_view old_program = "#!/bin/sh\necho old program\n";

  void SetUp() override {
    if (!build::development)
      GTEST_SKIP() << "the updater's endpoint can be moved to a test server in development "
                      "builds only";
    ASSERT_FALSE(core::process::find_in_path("minisign").empty())
        << "the minisign program is missing (scripts/deps.sh installs it)";
    fs::create_directories(www());
    fs::create_directories(app());
    for (const char* name : {"signer", "stranger"}) {
      run({"minisign", "-G", "-W", "-p", key_file(name).string(), "-s",
           (dir.path() / (std::string(name) + ".key")).string()});
    }
    server.emplace(www());
    write_file(executable(), old_program);
    fs::permissions(executable(), executable_mode);
    services.executable = executable();
    trust("signer");
  }

  [[nodiscard]] fs::path www() const { return dir.path() / "www"; }
  [[nodiscard]] fs::path app() const { return dir.path() / "app"; }
  [[nodiscard]] fs::path executable() const { return app() / "velqo"; }
  [[nodiscard]] fs::path key_file(const std::string& name) const {
    return dir.path() / (name + ".pub");
  }
  [[nodiscard]] core::minisign::PublicKey key(const std::string& name) const {
    return core::minisign::parse_public_key(read_file(key_file(name))).value();
  }

  // The updater's settings as a development build makes them from the two overrides.
  void point_updater_at(const std::string& endpoint, const std::string& pubkey) {
    env.set(std::string(config::dev_update_endpoint_variable), endpoint);
    env.set(std::string(config::dev_update_pubkey_variable), pubkey);
    context.config.plugins = config::plugin_settings(config::origin_host(config::hosted_origin()));
  }

  void trust(const std::string& name) {
    point_updater_at(server->url("/linux-latest.json"),
                     run({"base64", "-w0", key_file(name).string()}));
  }

  // Serves a description of `version` whose package is `package`, signed by the signer with the
  // trusted comment `signed_as` (by default the release step's, "velqo <version without v>");
  // the file served holds `served` (the package itself unless given).
  json publish(const std::string& version, const std::string& package,
               std::optional<std::string> served = std::nullopt,
               std::optional<std::string> signed_as = std::nullopt) {
    const fs::path file = www() / "velqo-package";
    write_file(file, package);
    const std::string comment =
        signed_as.value_or("velqo " + (version.starts_with('v') ? version.substr(1) : version));
    run({"minisign", "-S", "-s", (dir.path() / "signer.key").string(), "-m", file.string(), "-t",
         comment});
    const std::string signature = read_file(www() / "velqo-package.minisig");
    if (served) write_file(file, *served);
    json entry = json::object();
    entry["url"] = server->url("/velqo-package");
    entry["signature"] = signature;
    json description = json::object();
    description["version"] = version;
    description["notes"] = "新版本 " + version;
    description["pub_date"] = "2025-01-02T03:04:05Z";
    description["platforms"]["linux-x86_64"] = entry;
    write_file(www() / "linux-latest.json", description.dump());
    return description;
  }

  // check(); the update's resource id, or nothing when the answer was not an update.
  std::optional<std::uint64_t> check_rid() {
    const platform::CallAnswer answer = call("plugin:updater|check", "{}");
    EXPECT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    const json value = json::parse(answer.json, nullptr, false);
    if (!value.is_object() || !value.contains("rid")) return std::nullopt;
    return value.at("rid").get<std::uint64_t>();
  }

  [[nodiscard]] std::vector<json> channel(std::uint64_t id) const {
    std::vector<json> messages;
    for (const auto& record : shell.channel_messages()) {
      if (record.channel != id) continue;
      messages.push_back(json::parse(std::get<std::string>(record.message)));
    }
    return messages;
  }

  void expect_untouched() const {
    EXPECT_EQ(read_file(executable()), old_program);
    EXPECT_EQ(mode_of(executable()), executable_mode);
    EXPECT_EQ(names_in(app()), (std::set<std::string>{"velqo"}));
  }

  TempDir dir;
  ScopedEnv env;
  std::optional<FileServer> server;
};

std::string package_bytes() {
  std::string package = "#!/bin/sh\necho new program\n";
  for (int i = 0; i < 200'000; ++i) package += static_cast<char>(i * 7 % 256);
  return package;
}

TEST_F(UpdaterTest, CheckOffersTheNewerVersion) {
  const json description = publish("v1.0.6", package_bytes());
  const platform::CallAnswer answer = call("plugin:updater|check", R"({"timeout": 30000})");
  ASSERT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
  json value = json::parse(answer.json);
  EXPECT_TRUE(value.at("rid").is_number_unsigned());
  value.erase("rid");
  EXPECT_EQ(value, (json{{"currentVersion", "1.0.5"},
                         {"version", "v1.0.6"},
                         {"date", "2025-01-02T03:04:05Z"},
                         {"body", "新版本 v1.0.6"},
                         {"rawJson", description}}));
}

TEST_F(UpdaterTest, SignedPackageReplacesTheExecutableKeepingItsMode) {
  const std::string package = package_bytes();
  enum class Way { download_then_install, download_and_install };
  for (const Way way : {Way::download_then_install, Way::download_and_install}) {
    SCOPED_TRACE(way == Way::download_then_install ? "download, install" : "download_and_install");
    write_file(executable(), old_program);
    fs::permissions(executable(), executable_mode);
    publish("1.0.6", package);
    const auto rid = check_rid();
    ASSERT_TRUE(rid);
    const std::uint64_t channel_id = 40 + static_cast<std::uint64_t>(way);
    const std::string args = R"({"rid": )" + std::to_string(*rid) +
                             R"(, "onEvent": "__CHANNEL__:)" + std::to_string(channel_id) + R"("})";
    if (way == Way::download_then_install) {
      ASSERT_EQ(call("plugin:updater|download", args), resolved("null"));
      // Downloaded and verified, but nothing is in place yet.
      EXPECT_EQ(read_file(executable()), old_program);
      EXPECT_EQ(names_in(app()).size(), 2u);
      EXPECT_EQ(call("plugin:updater|install", R"({"rid": )" + std::to_string(*rid) + "}"),
                resolved("null"));
    } else {
      EXPECT_EQ(call("plugin:updater|download_and_install", args), resolved("null"));
    }
    EXPECT_EQ(read_file(executable()), package);
    EXPECT_EQ(mode_of(executable()), executable_mode);
    EXPECT_EQ(names_in(app()), (std::set<std::string>{"velqo"}));

    const std::vector<json> messages = channel(channel_id);
    ASSERT_GE(messages.size(), 3u);
    EXPECT_EQ(messages.front(),
              (json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    EXPECT_EQ(messages.back(), (json{{"event", "Finished"}}));
    std::size_t received = 0;
    for (std::size_t i = 1; i + 1 < messages.size(); ++i) {
      EXPECT_EQ(messages[i].at("event"), "Progress");
      received += messages[i].at("data").at("chunkLength").get<std::size_t>();
    }
    EXPECT_EQ(received, package.size());
    // Installed once; the update cannot be installed again.
    EXPECT_EQ(call("plugin:updater|install", R"({"rid": )" + std::to_string(*rid) + "}"),
              rejected("the update is installed already"));
  }
}

TEST_F(UpdaterTest, PackageThatDoesNotVerifyIsRefusedAndRemoved) {
  const std::string package = package_bytes();
  std::string changed = package;
  changed[changed.size() / 2] ^= 0x01;
  struct Case {
    std::string name;
    std::optional<std::string> served;
    std::string trusted;
    std::string reason;
  };
  const std::vector<Case> cases = {
      {"one byte changed", changed, "signer", "the signature does not match the data"},
      {"signed with another key", std::nullopt, "stranger",
       "the signature was made with key " + core::minisign::key_id_text(key("signer").key_id) +
           ", not with the trusted key " + core::minisign::key_id_text(key("stranger").key_id)},
  };
  const std::string refused = "the update was refused, its signature does not verify: ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    trust(c.trusted);
    publish("1.0.6", package, c.served);
    auto rid = check_rid();
    ASSERT_TRUE(rid);
    const std::string of_rid = R"({"rid": )" + std::to_string(*rid) + "}";
    EXPECT_EQ(call("plugin:updater|download_and_install", of_rid),
              rejected(refused + c.reason + "; nothing was installed"));
    expect_untouched();

    rid = check_rid();
    ASSERT_TRUE(rid);
    EXPECT_EQ(call("plugin:updater|download", R"({"rid": )" + std::to_string(*rid) + "}"),
              rejected(refused + c.reason + "; nothing was installed"));
    EXPECT_EQ(call("plugin:updater|install", R"({"rid": )" + std::to_string(*rid) + "}"),
              rejected("the update has not been downloaded and verified"));
    expect_untouched();
  }
}

TEST_F(UpdaterTest, APackageSignedForAnotherVersionIsRefusedBeforeItIsFetched) {
  struct Case {
    std::string offered;
    std::string signed_as;
    bool installs;
  };
  const std::vector<Case> cases = {
      {"50.0.0", "velqo 9.9.9", false},
      {"1.0.7", "velqo 1.0.6", false},
      {"1.0.6", "velqo 1.0.6-rc.1", false},
      {"1.0.6", "velqo 1.0.6+build.2", false},
      {"v1.0.6", "velqo v1.0.6", false},  // the "v" belongs to the description only
      {"1.0.6", "Velqo 1.0.6", false},
      {"1.0.6", "velqo  1.0.6", false},
      {"1.0.6", "velqo 1.0.6 ", false},
      {"1.0.6", "1.0.6", false},
      {"1.0.6", "timestamp:1700000000\tfile:velqo-package\thashed", false},
      {"v1.0.6", "velqo 1.0.6", true},
      {"1.0.6-beta.2", "velqo 1.0.6-beta.2", true},
  };
  std::uint64_t channel_id = 70;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered + " signed as " + c.signed_as);
    write_file(executable(), old_program);
    fs::permissions(executable(), executable_mode);
    const std::string package = package_bytes() + c.offered;
    publish(c.offered, package, std::nullopt, c.signed_as);
    const auto rid = check_rid();
    ASSERT_TRUE(rid);
    ++channel_id;
    const std::string args = R"({"rid": )" + std::to_string(*rid) +
                             R"(, "onEvent": "__CHANNEL__:)" + std::to_string(channel_id) + R"("})";
    const platform::CallAnswer answer = call("plugin:updater|download_and_install", args);
    if (c.installs) {
      EXPECT_EQ(answer, resolved("null"));
      EXPECT_EQ(read_file(executable()), package);
      continue;
    }
    EXPECT_EQ(answer,
              rejected("the update was refused, its signature is for \"" + c.signed_as +
                       "\", not for version " +
                       config::to_string(*plugins::updater::parse_offered_version(c.offered)) +
                       "; nothing was installed"));
    expect_untouched();
    EXPECT_EQ(channel(channel_id), std::vector<json>{}) << "the package was fetched";
  }
}

TEST_F(UpdaterTest, APackageLargerThanTheLimitIsRefusedBeforeItIsWritten) {
  const std::string package = "#!/bin/sh\necho new program\n";
  publish("1.0.6", package);
  // Announced one byte over the limit (a sparse file: nothing is stored).
  fs::resize_file(www() / "velqo-package", build::update_max_bytes + 1);
  const auto rid = check_rid();
  ASSERT_TRUE(rid);
  const std::string args =
      R"({"rid": )" + std::to_string(*rid) + R"(, "onEvent": "__CHANNEL__:90"})";
  EXPECT_EQ(call("plugin:updater|download_and_install", args),
            rejected("cannot download the update: the package is larger than " +
                     std::to_string(build::update_max_bytes) + " bytes"));
  EXPECT_EQ(channel(90), std::vector<json>{});
  expect_untouched();
}

TEST(UpdaterDownload, ABodyPastTheLimitIsCutOff) {
  if (!build::development)
    GTEST_SKIP() << "plain-http test servers are reached by development builds only";
  TempDir dir;
  const std::string body(300'000, 'x');
  write_file(dir.path() / "package", body);
  FileServer announced(dir.path());
  FileServer unannounced({"-c", std::string(kUnannouncedServer), std::to_string(body.size())});
  struct Case {
    std::string name;
    std::string url;
    std::uint64_t limit;
    std::optional<std::string> error;
    std::uint64_t most_received;  // by the receiver
  };
  const std::string too_large = "the package is larger than 100000 bytes";
  const std::vector<Case> cases = {
      {"announced, over", announced.url("/package"), 100'000, too_large, 0},
      {"not announced, over", unannounced.url("/package"), 100'000, too_large, 100'000},
      {"announced, exactly the limit", announced.url("/package"), body.size(), std::nullopt,
       body.size()},
      {"not announced, exactly the limit", unannounced.url("/package"), body.size(), std::nullopt,
       body.size()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t received = 0;
    bool started = false;
    const plugins::updater::Receiver receiver{
        .started = [&](std::optional<std::uint64_t>) { started = true; },
        .chunk = [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
          received += chunk.size();
          return {};
        },
    };
    const auto done = plugins::updater::download({c.url, {}, std::nullopt}, receiver, c.limit);
    if (c.error) {
      EXPECT_EQ(done, std::unexpected(*c.error));
      EXPECT_LE(received, c.most_received);
      if (c.most_received == 0) {
        EXPECT_FALSE(started);
      }
    } else {
      EXPECT_TRUE(done) << done.error();
      EXPECT_EQ(received, c.most_received);
      EXPECT_TRUE(started);
    }
  }
}

TEST_F(UpdaterTest, ClosedUpdateLeavesNoFileBehind) {
  publish("1.0.6", package_bytes());
  const auto rid = check_rid();
  ASSERT_TRUE(rid);
  const std::string of_rid = R"({"rid": )" + std::to_string(*rid) + "}";
  ASSERT_EQ(call("plugin:updater|download", of_rid), resolved("null"));
  EXPECT_EQ(names_in(app()).size(), 2u);
  EXPECT_EQ(call("plugin:resources|close", of_rid), resolved("null"));
  expect_untouched();
  EXPECT_EQ(call("plugin:updater|install", of_rid),
            rejected("no update with resource id " + std::to_string(*rid)));
}

TEST_F(UpdaterTest, NoNewerVersionAnswersNull) {
  struct Case {
    std::string offered;
    bool newer;
  };
  const std::vector<Case> cases = {
      {"1.0.5", false},      {"v1.0.5", false},        {"1.0.4", false},     {"0.99.99", false},
      {"1.0.5-rc.1", false}, {"1.0.5+build.7", false}, {"1.0.6-beta", true}, {"v1.1.0", true},
      {"2.0.0", true},       {"1.0.10", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offered);
    publish(c.offered, "package");
    const platform::CallAnswer answer = call("plugin:updater|check", "{}");
    ASSERT_EQ(answer.outcome, platform::Outcome::resolve) << answer.json;
    if (c.newer)
      EXPECT_EQ(json::parse(answer.json).at("version"), c.offered);
    else
      EXPECT_EQ(answer.json, "null");
  }
  expect_untouched();
}

TEST_F(UpdaterTest, UnusableDescriptionsAndSettingsAreReported) {
  const json good = publish("1.0.6", "package");
  const std::string endpoint = server->url("/linux-latest.json");
  struct Case {
    std::string name;
    std::string description;  // empty: none is served
    std::string args;
    std::string error;
  };
  json no_platform = good;
  no_platform["platforms"] = json::object({{"windows-x86_64", good["platforms"]["linux-x86_64"]}});
  json bad_signature = good;
  bad_signature["platforms"]["linux-x86_64"]["signature"] = "not a signature";
  json no_version = good;
  no_version.erase("version");
  json short_version = good;
  short_version["version"] = "1.1";
  const std::vector<Case> cases = {
      {"not JSON", "{\"version\": ", "{}",
       "cannot check for updates: the update description at " + endpoint +
           " is not JSON: EOF while parsing a value at line 1 column 12"},
      {"no entry for this platform", no_platform.dump(), "{}",
       "the update description has no entry for linux-x86_64"},
      {"another target", good.dump(), R"({"target": "linux-riscv64"})",
       "the update description has no entry for linux-riscv64"},
      {"no version", no_version.dump(), "{}",
       "the update description is not valid: missing field `version`"},
      {"not a semantic version", short_version.dump(), "{}",
       "the update's version is not usable: " + config::parse_semantic_version("1.1").error()},
      {"unusable signature", bad_signature.dump(), "{}",
       "the update's signature is not usable: not a minisign signature: expected a comment "
       "line, a signature line, a trusted comment line and a global signature line"},
      {"no description", "", "{}", "cannot check for updates: " + endpoint + " answered 404"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.description.empty())
      fs::remove(www() / "linux-latest.json");
    else
      write_file(www() / "linux-latest.json", c.description);
    EXPECT_EQ(call("plugin:updater|check", c.args), rejected(c.error));
  }

  write_file(www() / "linux-latest.json", good.dump());
  point_updater_at(endpoint, "bm90IGEga2V5");  // "not a key"
  EXPECT_EQ(call("plugin:updater|check", "{}"),
            rejected("the updater's public key is not usable: not a minisign public key: "
                     "expected a comment line and a key line"));
  expect_untouched();
}

TEST(UpdaterSettings, EndpointAndKeyAreBuildSettings) {
  ScopedEnv env;
  env.unset(std::string(config::dev_update_endpoint_variable));
  env.unset(std::string(config::dev_update_pubkey_variable));
  const config::PluginSettings settings = config::plugin_settings("app.example.com");
  ASSERT_TRUE(settings.find("updater"));
  EXPECT_EQ(*settings.find("updater"), (json{{"endpoints", {std::string(build::update_endpoint)}},
                                             {"pubkey", std::string(build::update_pubkey)}}));
  EXPECT_TRUE(
      build::update_endpoint.starts_with("https://" + std::string(build::update_host) + "/"));
  // The project's own key: a minisign public key file as base64.
  EXPECT_EQ(build::update_pubkey.size(), 152u);
  EXPECT_TRUE(core::minisign::parse_public_key_base64(build::update_pubkey));

  // Development builds take the overrides; an endpoint that is not an http(s) URL is ignored.
  env.set(std::string(config::dev_update_endpoint_variable), "http://127.0.0.1:9/latest.json");
  env.set(std::string(config::dev_update_pubkey_variable), "a2V5");
  EXPECT_EQ(config::update_endpoint(),
            build::development ? "http://127.0.0.1:9/latest.json" : build::update_endpoint);
  EXPECT_EQ(config::update_pubkey(), build::development ? "a2V5" : build::update_pubkey);
  env.set(std::string(config::dev_update_endpoint_variable), "file:///etc/passwd");
  EXPECT_EQ(config::update_endpoint(), build::update_endpoint);
}

TEST(UpdaterVersion, PrecedenceOfSemanticVersions) {
  using plugins::updater::parse_offered_version;
  using plugins::updater::precedence;
  auto parsed = [](const std::string& text) {
    auto version = parse_offered_version(text);
    EXPECT_TRUE(version) << version.error();
    return version.value_or(config::SemanticVersion{});
  };
  // Each version sorts before the next one.
  const std::vector<std::string> ascending = {
      "0.9.9",         "1.0.0-alpha",
      "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",
      "1.0.0-beta.11", "1.0.0-rc.1",
      "1.0.0",         "1.0.5",
      "1.0.10",        "1.2.0",
      "10.0.0",        "18446744073709551615.0.0",
  };
  for (std::size_t i = 0; i + 1 < ascending.size(); ++i) {
    SCOPED_TRACE(ascending[i] + " < " + ascending[i + 1]);
    EXPECT_EQ(precedence(parsed(ascending[i]), parsed(ascending[i + 1])),
              std::strong_ordering::less);
    EXPECT_EQ(precedence(parsed(ascending[i + 1]), parsed(ascending[i])),
              std::strong_ordering::greater);
  }
  // Equal precedence: the "v" and build metadata make no difference.
  for (const auto& [a, b] : std::vector<std::pair<std::string, std::string>>{
           {"v1.0.5", "1.0.5"}, {"1.0.5+build.1", "1.0.5"}, {"1.0.0-rc.1+x", "v1.0.0-rc.1"}}) {
    SCOPED_TRACE(a + " == " + b);
    EXPECT_EQ(precedence(parsed(a), parsed(b)), std::strong_ordering::equal);
  }
  for (const char* text : {"", "v", "1.0", "01.0.0", "1.0.0-01", "1.0.0+", "V1.0.0", "vv1.0.0",
                           " 1.0.0", "18446744073709551616.0.0"}) {
    EXPECT_FALSE(parse_offered_version(text)) << text;
  }
}

}  // namespace
}  // namespace velqo::test
