#include "gateway/status.hpp"

namespace velqo::gateway {

ApiServerStatus& api_server_status() {
  static ApiServerStatus status;
  return status;
}

}  // namespace velqo::gateway
