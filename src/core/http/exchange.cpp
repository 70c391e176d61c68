#include "core/http/exchange.hpp"

#include <condition_variable>
#include <optional>

#include "core/guarded.hpp"

namespace velqo::core::http {

struct Exchange::State final : Handler {
  explicit State(RedirectCheck c, std::size_t ahead)
      : shared(std::in_place, std::move(c)), read_ahead(ahead) {}

  // What the engine thread and the reading thread share.
  struct Shared {
    explicit Shared(RedirectCheck c) : check(std::move(c)) {}
    RedirectCheck check;  // cleared once the head has been taken
    std::optional<Head> head_in;
    bool head_taken = false;
    std::string body;  // arrived and not yet read
    bool held = false;
    bool cancelled = false;
    std::optional<std::expected<void, Failure>> end;
  };
  Guarded<Shared> shared;
  std::condition_variable changed;
  const std::size_t read_ahead;

  std::expected<std::string, std::string> on_redirect(long status,
                                                      std::string_view target) override {
    const auto s = shared.lock();
    if (!s->check) return std::string(target);
    return s->check(status, target);
  }

  void on_head(Head h) override {
    const auto s = shared.lock();
    s->head_in = std::move(h);
    changed.notify_all();
  }

  Flow on_body(std::string_view piece) override {
    const auto s = shared.lock();
    s->body.append(piece);
    changed.notify_all();
    s->held = s->body.size() >= read_ahead;
    return s->held ? Flow::pause : Flow::more;
  }

  void on_end(std::expected<void, Failure> result) override {
    const auto s = shared.lock();
    s->end = std::move(result);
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
  State& state = *m_state;
  auto s = state.shared.lock();
  state.changed.wait(s.held(), [&] { return s->cancelled || s->head_in || s->end; });
  s->check = nullptr;
  if (s->cancelled) return std::unexpected(State::cancelled_failure());
  if (s->head_in && !s->head_taken) {
    s->head_taken = true;
    return *s->head_in;
  }
  if (s->end && !*s->end) return std::unexpected(s->end->error());
  return std::unexpected(Failure{Failure::Kind::transfer, "no response"});
}

std::expected<bool, Failure> Exchange::read(std::string& out, std::size_t most) {
  State& state = *m_state;
  auto s = state.shared.lock();
  state.changed.wait(s.held(), [&] { return s->cancelled || !s->body.empty() || s->end; });
  if (s->cancelled) return std::unexpected(State::cancelled_failure());
  if (!s->body.empty()) {
    const std::size_t n = std::min(most, s->body.size());
    if (out.empty() && n == s->body.size()) {
      // All of it: the two buffers trade places, so nothing is copied and the engine goes on
      // into the reader's old (already allocated) one.
      out.swap(s->body);
      s->body.clear();
    } else {
      out.append(s->body, 0, n);
      s->body.erase(0, n);
    }
    if (s->held && s->body.size() < state.read_ahead) {
      s->held = false;
      m_transfer.resume();
    }
    return true;
  }
  if (!*s->end) return std::unexpected(s->end->error());
  return false;
}

void Exchange::cancel() {
  m_state->shared.with([&](State::Shared& s) {
    s.cancelled = true;
    m_state->changed.notify_all();
  });
  m_transfer.cancel();
}

}  // namespace velqo::core::http
