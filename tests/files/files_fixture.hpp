// The file commands as a page calls them: through the dispatcher of a program with the headless
// shell, on real files in a temporary folder, the user data folder under the test's own XDG
// data home.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "app/app_fixture.hpp"
#include "core/json_write.hpp"
#include "core/paths.hpp"
#include "support/scoped_env.hpp"

namespace velqo::test {

class FilesFixture : public AppFixture {
 protected:
  // The dispatcher's answer to the command with the arguments.
  platform::CallAnswer run(std::string command, std::string_view args = "{}") {
    return call(std::move(command), args);
  }
  // {"filePath": path} and the like.
  static std::string with(std::string_view key, const std::filesystem::path& path) {
    return "{" + core::json::quote(key) + ":" + core::json::quote(path.native()) + "}";
  }
  std::filesystem::path at(std::string_view name) const { return dir.path() / std::string(name); }

  static void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
  }
  static std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // A file of `size` bytes of a repeating, position-dependent pattern.
  static void write_pattern(const std::filesystem::path& path, std::uint64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 16, '\0');
    for (std::uint64_t done = 0; done < size;) {
      for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(((done + i) * 131 + (done + i) / 7919) & 0xFF);
      const std::uint64_t n = std::min<std::uint64_t>(block.size(), size - done);
      out.write(block.data(), static_cast<std::streamsize>(n));
      done += n;
    }
  }

  // Standard output of a shell command line (the test's tools: md5sum, dd, find, sort); the
  // test fails when the command does.
  static std::string shell_output(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
      ADD_FAILURE() << "cannot run " << command;
      return out;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    const int status = ::pclose(pipe);
    EXPECT_EQ(status, 0) << command;
    return out;
  }
  static std::string quoted_arg(const std::filesystem::path& path) {
    std::string out = "'";
    for (char c : path.native()) {
      if (c == '\'')
        out += "'\\''";
      else
        out.push_back(c);
    }
    return out + "'";
  }

  TempDir dir;
  // The user data folder the commands see: <XDG data home>/<identifier>/.
  std::filesystem::path user_data = core::paths::user_data_path();
};

}  // namespace velqo::test
