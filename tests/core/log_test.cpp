#include "core/log.hpp"

#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/log_spdlog.hpp"
#include "core/paths.hpp"
#include "support/scoped_env.hpp"

namespace velqo::core::log {
namespace {
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LogTest : public testing::Test {
 protected:
  LogTest() { m_env.set("XDG_STATE_HOME", m_state.path().string()); }

  test::TempDir m_state;
  test::ScopedEnv m_env;
};

TEST_F(LogTest, FileLivesInTheLogFolder) {
  EXPECT_EQ(file_path(), paths::log_dir() / "Velqo.log");
  EXPECT_EQ(file_path().parent_path().parent_path().parent_path(), m_state.path());
}

TEST_F(LogTest, OnlyErrorRecordsReachStdoutAndTheFile) {
  testing::internal::CaptureStdout();
  ASSERT_TRUE(init().has_value());
  logger("app").info("info record");
  logger("app").warn("warn record");
  logger("app").error("error record {}", 1);
  logger("app::mcp").error("mcp record");
  logger("app::mcp").warn("mcp warning");
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string file = read_file(file_path());

  for (const std::string& text : {out, file}) {
    EXPECT_NE(text.find("[app][ERROR] error record 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("[app::mcp][ERROR] mcp record\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("info record"), std::string::npos) << text;
    EXPECT_EQ(text.find("warn record"), std::string::npos) << text;
    EXPECT_EQ(text.find("mcp warning"), std::string::npos) << text;
  }
}

TEST_F(LogTest, TimesAreUtc) {
  // A zone fourteen hours east of UTC: a local time stamp would be far off.
  m_env.set("TZ", "VLQ-14");
  ::tzset();
  ASSERT_TRUE(init().has_value());
  logger("app").error("clock");
  const std::time_t now = std::time(nullptr);
  m_env.unset("TZ");
  ::tzset();

  const std::string line = read_file(file_path());
  std::tm stamp{};
  ASSERT_EQ(std::sscanf(line.c_str(), "[%d-%d-%d][%d:%d:%d]", &stamp.tm_year, &stamp.tm_mon,
                        &stamp.tm_mday, &stamp.tm_hour, &stamp.tm_min, &stamp.tm_sec),
            6)
      << line;
  stamp.tm_year -= 1900;
  stamp.tm_mon -= 1;
  EXPECT_LT(std::abs(static_cast<long>(::timegm(&stamp) - now)), 3600L) << line;
}

TEST_F(LogTest, UnknownTargetsGetTheirOwnLogger) {
  Logger& created = logger("app::not_listed");
  EXPECT_EQ(spdlog_logger("app::not_listed").name(), "app::not_listed");
  EXPECT_EQ(&created, &logger("app::not_listed"));
  EXPECT_NE(&created, &logger("app"));
  EXPECT_NE(&spdlog_logger("app::not_listed"), &spdlog_logger("app"));
  EXPECT_FALSE(created.should_log(Level::warn));
  EXPECT_TRUE(created.should_log(Level::error));
}

struct OpenCase {
  std::size_t existing_size;
  bool kept_at_open;
  bool kept_after_first_record;  // false when the record would take the file past the limit
};

class LogFileAtOpen : public LogTest, public testing::WithParamInterface<OpenCase> {};

TEST_P(LogFileAtOpen, LargerThanTheLimitStartsAfresh) {
  const auto [existing_size, kept_at_open, kept_after_first_record] = GetParam();
  fs::create_directories(paths::log_dir());
  const std::string old(existing_size, 'o');
  std::ofstream(file_path(), std::ios::binary) << old;

  ASSERT_TRUE(init().has_value());
  EXPECT_EQ(fs::file_size(file_path()), kept_at_open ? existing_size : 0u);

  logger("app").error("first record");
  const std::string file = read_file(file_path());
  EXPECT_LE(file.size(), max_file_size);
  EXPECT_TRUE(file.ends_with("first record\n")) << file;
  EXPECT_EQ(file.starts_with(old), kept_after_first_record);
  if (!kept_after_first_record) {
    EXPECT_EQ(file.find('\n'), file.size() - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, LogFileAtOpen,
                         testing::Values(OpenCase{10, true, true},
                                         OpenCase{max_file_size, true, false},
                                         OpenCase{max_file_size + 1, false, false},
                                         OpenCase{50'000, false, false}));

TEST_F(LogTest, AWriteThatWouldPassTheLimitStartsAfresh) {
  ASSERT_TRUE(init().has_value());
  const std::string padding(80, 'p');
  std::uintmax_t previous = 0;
  int restarts = 0;
  for (int i = 0; i < 1200 && restarts < 2; ++i) {
    logger("app::server::chat").error("record {:04} {}", i, padding);
    const std::uintmax_t size = fs::file_size(file_path());
    ASSERT_LE(size, max_file_size);
    if (size <= previous) {
      ++restarts;
      // The file holds just the record that did not fit, and it would not have fitted.
      const std::string file = read_file(file_path());
      EXPECT_EQ(file.find('\n'), file.size() - 1) << file;
      EXPECT_NE(file.find(fmt::format("record {:04}", i)), std::string::npos);
      EXPECT_GT(previous + size, max_file_size);
    }
    previous = size;
  }
  EXPECT_EQ(restarts, 2);
}

TEST_F(LogTest, ARecordLargerThanTheLimitIsShortened) {
  ASSERT_TRUE(init().has_value());
  logger("app").error("{}", std::string(50'000, 'y'));
  const std::string file = read_file(file_path());
  EXPECT_LE(file.size(), max_file_size);
  EXPECT_GT(file.size(), max_file_size - 10);
  EXPECT_TRUE(file.ends_with("yyy\n"));
}

TEST_F(LogTest, InitReportsAFolderThatCannotBeCreated) {
  const fs::path blocker = m_state.path() / "file";
  std::ofstream(blocker) << "x";
  m_env.set("XDG_STATE_HOME", blocker.string());
  EXPECT_FALSE(init().has_value());
  // Standard output still works.
  testing::internal::CaptureStdout();
  logger("app").error("still logged");
  EXPECT_NE(testing::internal::GetCapturedStdout().find("still logged"), std::string::npos);
}

TEST(LogBeforeInit, ErrorRecordsGoToStdoutOnly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child is a fresh run of this test program, so init() has never been called there. Its
  // standard output is sent to stderr, where the death test can look at it.
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        ::dup2(2, 1);
        logger("app::uri").info("hidden");
        logger("app::uri").error("before init");
        std::fflush(stdout);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0),
      "^\\[[-0-9]+\\]\\[[:0-9]+\\]\\[app::uri\\]\\[ERROR\\] before init\n$");
}

}  // namespace
}  // namespace velqo::core::log
