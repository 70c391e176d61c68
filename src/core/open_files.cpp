#include "core/open_files.hpp"

#include <sys/resource.h>

#include <cerrno>

namespace velqo::core {

std::expected<std::uint64_t, Error> raise_open_file_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(Error::from_errno(errno));
  if (limit.rlim_cur != limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return std::unexpected(Error::from_errno(errno));
  }
  return static_cast<std::uint64_t>(limit.rlim_cur);
}

}  // namespace velqo::core
