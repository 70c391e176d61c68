#include "app/run.hpp"

#include <cstdio>

#include "app/device_id.hpp"
#include "core/log.hpp"

namespace velqo::app {

int run(int /*argc*/, char** /*argv*/) {
  if (auto logging = core::log::init(); !logging)
    std::fprintf(stderr, "log file unavailable: %s\n", logging.error().message.c_str());
  std::fputs("Device ID: ", stdout);
  std::fputs(device_id().c_str(), stdout);
  std::fflush(stdout);
  // The window shell joins here; until then there is nothing to show.
  std::fputs("\nVelqo: this build has no window shell yet\n", stderr);
  return 1;
}

}  // namespace velqo::app
