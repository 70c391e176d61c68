// A request on the HTTP engine whose answer a thread waits for (a command on the blocking pool):
// the head first, then the body piece by piece. The body is read ahead of its reader only up
// to a bound; past it the transfer is held until the reader has taken what is there.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/http/engine.hpp"

namespace velqo::core::http {

class Exchange {
 public:
  // Judges a redirect before it is followed (on the engine thread, while head() waits): the URL
  // to request, or the refusal text.
  using RedirectCheck =
      std::function<std::expected<std::string, std::string>(long status, std::string_view target)>;

  static constexpr std::size_t default_read_ahead = 64 * 1024;

  [[nodiscard]] static std::expected<std::unique_ptr<Exchange>, std::string> start(
      Engine& engine, Request request, RedirectCheck check = {},
      std::size_t read_ahead = default_read_ahead);
  // Cancels the request if it is still under way.
  ~Exchange();
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Waits for the final response's head; the failure when the request ended before it. The
  // redirect check is not called once this has returned.
  [[nodiscard]] std::expected<Head, Failure> head();
  // Waits for body bytes and appends at most `most` of them to `out`: true when some came,
  // false at the end of the body, or why the body broke off.
  [[nodiscard]] std::expected<bool, Failure> read(std::string& out, std::size_t most);
  // From any thread: a wait under way (and every later one) fails as cancelled.
  void cancel();

  struct State;

 private:
  Exchange(std::shared_ptr<State> state, Transfer transfer);
  std::shared_ptr<State> m_state;
  Transfer m_transfer;
};

}  // namespace velqo::core::http
