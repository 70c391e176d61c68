#include "core/http/exchange.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace velqo::core::http {

struct Exchange::State final : Handler {
  explicit State(RedirectCheck c, std::size_t ahead) : check(std::move(c)), read_ahead(ahead) {}

  std::mutex mutex;
  std::condition_variable changed;
  RedirectCheck check;  // cleared once the head has been taken
  const std::size_t read_ahead;
  std::optional<Head> head_in;
  bool head_taken = false;
  std::string body;  // arrived and not yet read
  bool held = false;
  bool cancelled = false;
  std::optional<std::expected<void, Failure>> end;

  std::expected<std::string, std::string> on_redirect(long status,
                                                      std::string_view target) override {
    std::lock_guard lock(mutex);
    if (!check) return std::string(target);
    return check(status, target);
  }

  void on_head(Head h) override {
    std::lock_guard lock(mutex);
    head_in = std::move(h);
    changed.notify_all();
  }

  Flow on_body(std::string_view piece) override {
    std::lock_guard lock(mutex);
    body.append(piece);
    changed.notify_all();
    held = body.size() >= read_ahead;
    return held ? Flow::pause : Flow::more;
  }

  void on_end(std::expected<void, Failure> result) override {
    std::lock_guard lock(mutex);
    end = std::move(result);
    changed.notify_all();
  }

  [[nodiscard]] static Failure cancelled_failure() {
    return Failure{Failure::Kind::cancelled, "cancelled"};
  }
};

Exchange::Exchange(std::shared_ptr<State> state, Transfer transfer)
    : m_state(std::move(state)), m_transfer(std::move(transfer)) {}

Exchange::~Exchange() {
  m_transfer.cancel();
}

std::expected<std::unique_ptr<Exchange>, std::string> Exchange::start(Engine& engine,
                                                                      Request request,
                                                                      RedirectCheck check,
                                                                      std::size_t read_ahead) {
  auto state = std::make_shared<State>(std::move(check), read_ahead);
  auto transfer = engine.start(std::move(request), state);
  if (!transfer) return std::unexpected(std::move(transfer.error()));
  return std::unique_ptr<Exchange>(new Exchange(std::move(state), std::move(*transfer)));
}

std::expected<Head, Failure> Exchange::head() {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.cancelled || s.head_in || s.end; });
  s.check = nullptr;
  if (s.cancelled) return std::unexpected(State::cancelled_failure());
  if (s.head_in && !s.head_taken) {
    s.head_taken = true;
    return *s.head_in;
  }
  if (s.end && !*s.end) return std::unexpected(s.end->error());
  return std::unexpected(Failure{Failure::Kind::transfer, "no response"});
}

std::expected<bool, Failure> Exchange::read(std::string& out, std::size_t most) {
  State& s = *m_state;
  std::unique_lock lock(s.mutex);
  s.changed.wait(lock, [&] { return s.cancelled || !s.body.empty() || s.end; });
  if (s.cancelled) return std::unexpected(State::cancelled_failure());
  if (!s.body.empty()) {
    const std::size_t n = std::min(most, s.body.size());
    out.append(s.body, 0, n);
    s.body.erase(0, n);
    if (s.held && s.body.size() < s.read_ahead) {
      s.held = false;
      m_transfer.resume();
    }
    return true;
  }
  if (!*s.end) return std::unexpected(s.end->error());
  return false;
}

void Exchange::cancel() {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->cancelled = true;
    m_state->changed.notify_all();
  }
  m_transfer.cancel();
}

}  // namespace velqo::core::http
