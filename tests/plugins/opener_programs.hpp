// A folder that stands in for PATH while a test runs, holding small scripts (xdg-open and
// others) that record how they were run, so that the tests see the real spawn; and application
// folders of the test's own, with desktop entries that run such scripts.
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/scoped_env.hpp"

namespace velqo::test {

class FakePrograms {
 public:
  FakePrograms() {
    add("xdg-open");
    m_env.set("PATH", m_folder.path().string());
  }

  // A program that writes "<name> <arguments>" as one line of the record, then exits with
  // `code`.
  void add(const std::string& name, int code = 0) { add_at(m_folder.path() / name, code); }

  // The same program at a path of its own choosing (outside PATH, say).
  void add_at(const std::filesystem::path& program, int code = 0) {
    std::ofstream(program) << "#!/bin/sh\nprintf '%s %s\\n' '" << program.filename().string()
                           << "' \"$*\" >> '" << record().string() << "'\nexit " << code << "\n";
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

// $XDG_DATA_HOME and $XDG_DATA_DIRS point at folders of the test's own, so that only the entries
// a test writes are installed applications. The session bus is pointed nowhere, so that
// launching an application never starts one.
class FakeApplications {
 public:
  FakeApplications() {
    m_env.set("XDG_DATA_HOME", (m_folder.path() / "user").string());
    m_env.set("XDG_DATA_DIRS", (m_folder.path() / "system").string());
    m_env.set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (m_folder.path() / "no-bus").string());
  }

  // Writes a desktop entry as `file` below the user's applications folder ("system/..." puts it
  // in the system's), with the Exec line and any further lines given.
  void add(const std::string& file, const std::string& exec, const std::string& more = "") {
    const bool system = file.starts_with("system/");
    const std::filesystem::path path = m_folder.path() / (system ? "system" : "user") /
                                       "applications" / (system ? file.substr(7) : file);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path) << "[Desktop Entry]\nType=Application\nName=" << path.stem().string()
                        << "\nExec=" << exec << "\n"
                        << more;
  }

  [[nodiscard]] const std::filesystem::path& folder() const { return m_folder.path(); }

 private:
  TempDir m_folder;
  ScopedEnv m_env;
};

}  // namespace velqo::test
