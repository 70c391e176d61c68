// The shell's file scopes: the asset scope's patterns over real folders, run-time grants, and
// the grants kept across restarts in the store file.
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "build_settings.hpp"
#include "core/json.hpp"
#include "core/unique_fd.hpp"
#include "platform/gtk/scope_store.hpp"
#include "support/scoped_env.hpp"

namespace velqo::platform::gtk {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << "x";
}

std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class ScopeStoreTest : public ::testing::Test {
 protected:
  ScopeStoreTest() {
    folders.app_data = root.path() / "data" / "app.id";
    folders.temp = root.path() / "tmp";
    folders.resource = root.path() / "bin" / ".." / "share" / "velqo";
    fs::create_directories(folders.app_data);
    fs::create_directories(folders.temp);
    fs::create_directories(root.path() / "share" / "velqo");
    fs::create_directories(root.path() / "bin");
  }

  [[nodiscard]] static config::AssetScope shipped_scope() {
    return {.allow = {"$RESOURCE/**", "$APPDATA/**/*", "$TEMP/**/*"}, .deny = {}};
  }

  test::TempDir root;
  config::PathFolders folders;
};

TEST_F(ScopeStoreTest, ShippedPatternsAdmitFilesBelowTheirFoldersOnly) {
  const ScopeStore store({}, shipped_scope(), folders);
  const fs::path base = root.path();
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {base / "data/app.id/notes.txt", true},        // directly inside
      {base / "data/app.id/a/b/c/notes.txt", true},  // any depth
      {base / "tmp/upload.bin", true},
      {base / "share/velqo/icons/app.png", true},   // through the resolved ".."
      {base / "data/app.id", false},                // the folder itself is no file
      {base / "data/other.id/notes.txt", false},    // a sibling folder
      {base / "data/app.id/../secret.txt", false},  // ".." leads out
      {base / "data/app.id/.hidden", false},        // a wildcard leaves hidden names alone
      {base / "data/app.id/.cache/x.txt", false},
      {base / "elsewhere.txt", false},
      {"relative/notes.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(store.asset_allows(c.path), c.allowed) << c.path;
  }
}

TEST_F(ScopeStoreTest, ASymbolicLinkIsJudgedByWhereItLeads) {
  const fs::path outside = root.path() / "outside" / "secret.txt";
  touch(outside);
  fs::create_symlink(outside, folders.app_data / "link.txt");
  const fs::path inside = folders.app_data / "real.txt";
  touch(inside);
  fs::create_symlink(inside, root.path() / "outside" / "to-inside.txt");

  const ScopeStore store({}, shipped_scope(), folders);
  EXPECT_FALSE(store.asset_allows(folders.app_data / "link.txt"));
  EXPECT_TRUE(store.asset_allows(root.path() / "outside" / "to-inside.txt"));
}

TEST_F(ScopeStoreTest, LeadingDotsMayBeMatchedByWildcardsWhenConfigured) {
  config::AssetScope scope = shipped_scope();
  scope.require_literal_leading_dot = false;
  const ScopeStore store({}, scope, folders);
  EXPECT_TRUE(store.asset_allows(folders.app_data / ".cache" / "x.txt"));

  scope.allow = {"$APPDATA/.cache/*"};
  scope.require_literal_leading_dot = true;
  const ScopeStore literal({}, scope, folders);
  EXPECT_TRUE(literal.asset_allows(folders.app_data / ".cache" / "x.txt"));
  EXPECT_FALSE(literal.asset_allows(folders.app_data / ".cache" / ".x"));
}

TEST_F(ScopeStoreTest, PatternsWithoutAKnownFolderAllowNothing) {
  const config::PathFolders unknown{.app_data = {}, .resource = folders.resource, .temp = "/"};
  const config::AssetScope scope{
      .allow = {"$APPDATA/**/*", "$TEMP/**/*", "$TEMPLATE/**", "/etc/**", "$HOME/**"}, .deny = {}};
  const ScopeStore store({}, scope, unknown);
  EXPECT_FALSE(store.asset_allows("/etc/passwd"));
  EXPECT_FALSE(store.asset_allows(folders.app_data / "notes.txt"));
}

TEST_F(ScopeStoreTest, DenyPatternsWin) {
  config::AssetScope scope = shipped_scope();
  scope.deny = {"$APPDATA/private/**"};
  ScopeStore store({}, scope, folders);
  EXPECT_TRUE(store.asset_allows(folders.app_data / "public.txt"));
  EXPECT_FALSE(store.asset_allows(folders.app_data / "private" / "key.pem"));
  ASSERT_TRUE(store.allow_file(Scope::asset, folders.app_data / "private" / "key.pem"));
  EXPECT_FALSE(store.asset_allows(folders.app_data / "private" / "key.pem"));
}

TEST_F(ScopeStoreTest, GrantsAddOneExactFileToOneScope) {
  const fs::path file = root.path() / "documents" / "report.pdf";
  touch(file);
  ScopeStore store({}, shipped_scope(), folders);
  EXPECT_FALSE(store.asset_allows(file));

  ASSERT_TRUE(store.allow_file(Scope::asset, file));
  EXPECT_TRUE(store.asset_allows(file));
  EXPECT_TRUE(store.asset_allows(root.path() / "documents" / "." / "report.pdf"));
  EXPECT_TRUE(store.is_granted(Scope::asset, file));
  EXPECT_FALSE(store.asset_allows(root.path() / "documents" / "other.pdf"));
  EXPECT_FALSE(store.is_granted(Scope::fs, file));

  ASSERT_TRUE(store.allow_file(Scope::fs, file));
  EXPECT_TRUE(store.is_granted(Scope::fs, file));
  // A file that does not exist yet can be granted too.
  ASSERT_TRUE(store.allow_file(Scope::fs, root.path() / "later.txt"));
  EXPECT_TRUE(store.is_granted(Scope::fs, root.path() / "later.txt"));
}

TEST_F(ScopeStoreTest, RelativeAndEmptyPathsAreRefused) {
  ScopeStore store({}, shipped_scope(), folders);
  EXPECT_EQ(store.allow_file(Scope::fs, "notes.txt"),
            Result<void>(std::unexpected("not an absolute path: \"notes.txt\"")));
  EXPECT_EQ(store.allow_file(Scope::asset, ""),
            Result<void>(std::unexpected("not an absolute path: \"\"")));
  EXPECT_FALSE(store.is_granted(Scope::fs, "notes.txt"));
}

TEST_F(ScopeStoreTest, GrantsSurviveARestart) {
  const fs::path file = root.path() / "state" / "scopes.json";
  const fs::path document = root.path() / "docs" / "a.txt";
  // A name that is not UTF-8 is kept byte for byte.
  const fs::path odd = root.path() / "docs" / std::string("caf\xe9.txt");
  {
    ScopeStore store(file, shipped_scope(), folders);
    ASSERT_TRUE(store.allow_file(Scope::asset, document));
    ASSERT_TRUE(store.allow_file(Scope::fs, document));
    ASSERT_TRUE(store.allow_file(Scope::fs, odd));
    ASSERT_TRUE(store.allow_file(Scope::fs, odd));  // once is enough
  }
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(file.native() + ".tmp"));

  const ScopeStore again(file, shipped_scope(), folders);
  EXPECT_TRUE(again.asset_allows(document));
  EXPECT_TRUE(again.is_granted(Scope::fs, document));
  EXPECT_TRUE(again.is_granted(Scope::fs, odd));
  EXPECT_FALSE(again.is_granted(Scope::asset, odd));

  // JSON text, so names that are not UTF-8 are written as their bytes.
  auto kept = core::json::parse(read(file));
  ASSERT_TRUE(kept.has_value());
  const core::json::Value* fs_list = kept->find("fs");
  const core::json::Value* asset_list = kept->find("asset");
  ASSERT_TRUE(fs_list != nullptr && asset_list != nullptr);
  ASSERT_EQ(fs_list->array_size(), 2u);
  EXPECT_EQ(fs_list->as_array()[0], core::json::Value(document.native()));
  const std::string odd_text = odd.native();
  EXPECT_EQ(fs_list->as_array()[1],
            core::json::Value(core::json::Bytes(odd_text.begin(), odd_text.end())));
  EXPECT_EQ(asset_list->array_size(), 1u);
}

TEST_F(ScopeStoreTest, AnUnreadableStoreStartsEmptyAndIsReplacedOnTheNextGrant) {
  const fs::path file = root.path() / "scopes.json";
  std::ofstream(file) << "{\"fs\": [\"/a\"";  // cut short
  ScopeStore store(file, shipped_scope(), folders);
  EXPECT_FALSE(store.is_granted(Scope::fs, "/a"));
  ASSERT_TRUE(store.allow_file(Scope::fs, "/b"));
  store.flush();
  const ScopeStore again(file, shipped_scope(), folders);
  EXPECT_TRUE(again.is_granted(Scope::fs, "/b"));
  EXPECT_FALSE(again.is_granted(Scope::fs, "/a"));
}

// Counts the times a file is put in place (written whole and renamed onto its name).
class WriteCounter {
 public:
  explicit WriteCounter(const fs::path& file)
      : m_name(file.filename()), m_fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    fs::create_directories(file.parent_path());
    if (::inotify_add_watch(m_fd.get(), file.parent_path().c_str(), IN_MOVED_TO) < 0)
      throw std::runtime_error("inotify_add_watch failed");
  }
  // Writes seen since the last call.
  int take() {
    int writes = 0;
    alignas(inotify_event) char buffer[8192];
    while (true) {
      const ssize_t n = ::read(m_fd.get(), buffer, sizeof(buffer));
      if (n <= 0) return writes;
      for (ssize_t at = 0; at < n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
        if (event->len > 0 && m_name == event->name) ++writes;
        at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      }
    }
  }

 private:
  std::string m_name;
  core::UniqueFd m_fd;
};

TEST_F(ScopeStoreTest, GrantsInABurstAreWrittenOnceAndGrantedPathsNotAgain) {
  const fs::path file = root.path() / "state" / "scopes.json";
  WriteCounter writes(file);
  {
    // A delay longer than the test: only flush() and the end of the store write.
    ScopeStore store(file, shipped_scope(), folders, std::chrono::hours(1));
    for (int i = 0; i < 300; ++i) {
      const fs::path served = root.path() / "served" / (std::to_string(i) + ".png");
      ASSERT_TRUE(store.allow_file(Scope::fs, served));
      ASSERT_TRUE(store.allow_file(Scope::asset, served));
    }
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(writes.take(), 0);
    store.flush();
    EXPECT_EQ(writes.take(), 1);

    // Files granted already, in either form, write nothing.
    struct stat before {};
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    ASSERT_TRUE(store.allow_file(Scope::fs, root.path() / "served" / "7.png"));
    ASSERT_TRUE(store.allow_file(Scope::asset, root.path() / "served" / "." / "7.png"));
    store.flush();
    EXPECT_EQ(writes.take(), 0);
    struct stat after {};
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino);

    // What is pending when the store ends is written then.
    ASSERT_TRUE(store.allow_file(Scope::fs, root.path() / "last.txt"));
  }
  EXPECT_EQ(writes.take(), 1);
  const ScopeStore again(file, shipped_scope(), folders);
  EXPECT_TRUE(again.is_granted(Scope::fs, root.path() / "last.txt"));
  EXPECT_TRUE(again.is_granted(Scope::fs, root.path() / "served" / "299.png"));
  EXPECT_TRUE(again.asset_allows(root.path() / "served" / "0.png"));
}

TEST_F(ScopeStoreTest, PendingGrantsAreWrittenAfterTheDelayWithoutAFlush) {
  const fs::path file = root.path() / "state" / "scopes.json";
  WriteCounter writes(file);
  ScopeStore store(file, shipped_scope(), folders, std::chrono::milliseconds(20));
  ASSERT_TRUE(store.allow_file(Scope::fs, root.path() / "a.txt"));
  ASSERT_TRUE(store.allow_file(Scope::fs, root.path() / "b.txt"));
  // Waits for the writer, however slow the machine.
  for (int i = 0; i < 1000 && !fs::exists(file); ++i) ::usleep(10'000);
  ASSERT_TRUE(fs::exists(file));
  const ScopeStore other(file, shipped_scope(), folders);
  EXPECT_TRUE(other.is_granted(Scope::fs, root.path() / "a.txt"));
  EXPECT_GE(writes.take(), 1);
}

TEST_F(ScopeStoreTest, TheProcessFoldersComeFromTheEnvironment) {
  test::ScopedEnv env;
  env.set("XDG_DATA_HOME", (root.path() / "xdg-data").string());
  env.set("TMPDIR", (root.path() / "tmpdir").string());
  const config::PathFolders current = config::current_path_folders();
  EXPECT_EQ(current.app_data, root.path() / "xdg-data" / build::identifier / "");
  EXPECT_EQ(current.temp, root.path() / "tmpdir");
  EXPECT_EQ(current.resource.filename(), "velqo");
  EXPECT_EQ(current.resource.parent_path().filename(), "share");
}

}  // namespace
}  // namespace velqo::platform::gtk
