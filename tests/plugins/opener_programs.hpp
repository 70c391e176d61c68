// A folder that stands in for PATH while a test runs, holding small scripts (xdg-open and
// others) that record how they were run, so that the tests see the real spawn.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../core/scoped_env.hpp"

namespace velqo::test {

class FakePrograms {
 public:
  FakePrograms() {
    add("xdg-open");
    m_env.set("PATH", m_folder.path().string());
  }

  // A program that writes "<name> <first argument>" as one line of the record, then exits with
  // `code`.
  void add(const std::string& name, int code = 0) {
    const std::filesystem::path program = m_folder.path() / name;
    std::ofstream(program) << "#!/bin/sh\nprintf '%s %s\\n' '" << name << "' \"$1\" >> '"
                           << record().string() << "'\nexit " << code << "\n";
    ::chmod(program.c_str(), 0755);
  }

  [[nodiscard]] std::filesystem::path record() const { return m_folder.path() / "record"; }
  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder.path(); }

  // The lines written so far.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::ifstream in(record());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }

  // The lines once there are at least `count` of them (or after ten seconds).
  [[nodiscard]] std::vector<std::string> wait_for(std::size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::vector<std::string> out = lines();
    while (out.size() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      out = lines();
    }
    return out;
  }

 private:
  TempDir m_folder;
  ScopedEnv m_env;
};

}  // namespace velqo::test
