// The reply records the file commands share: FsResponse (success, data when there is a value,
// error when it failed; nothing written as null), ExistsResponse and SuccessResponse.
#pragma once

#include <cerrno>
#include <string>
#include <string_view>
#include <system_error>

#include "core/error.hpp"
#include "core/json_write.hpp"

namespace velqo::files {

// {"success":true} or {"success":false,"error":...}; also the SuccessResponse.
[[nodiscard]] inline std::string fs_done() {
  return core::json::result_record();
}
[[nodiscard]] inline std::string fs_failed(std::string_view error) {
  return core::json::result_record(error);
}

// {"success":true,"data":...}, the data written by `write(writer)`.
template <class Write>
[[nodiscard]] std::string fs_data(Write&& write) {
  core::json::Writer w;
  w.begin_object().member("success", true).key("data");
  write(w);
  w.end_object();
  return std::move(w).take();
}

// Bytes as a JSON array of numbers 0 to 255.
void write_byte_array(core::json::Writer& w, std::string_view bytes);

// {"exists":...} with "error" when the test itself failed.
[[nodiscard]] std::string exists_reply(bool exists, std::string_view error = {});

// The I/O error text of errno / of an error code.
[[nodiscard]] inline std::string io_error(int errnum = errno) {
  return core::os_error_text(errnum);
}
[[nodiscard]] inline std::string io_error(const std::error_code& ec) {
  return core::os_error_text(ec);
}

}  // namespace velqo::files
