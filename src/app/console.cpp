#include "app/console.hpp"

#include <cstdio>
#include <mutex>

namespace velqo::app {
namespace {

void print(std::FILE* stream, std::string_view text) {
  // One writer at a time, so that lines from different threads do not interleave.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace

void print_out(std::string_view text) {
  print(stdout, text);
}

void print_err(std::string_view text) {
  print(stderr, text);
}

}  // namespace velqo::app
