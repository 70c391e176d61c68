// The reply body of the two streaming routes: it relays the items of the provider's streamed
// reply to the page as the route writes them.
//
// The items arrive on the provider's own thread; the server asks for pieces from its worker. Each
// item is turned into its records at once, and every record that is ready when the server asks
// goes out in one piece, so a provider that sends many small chunks in a burst costs one write,
// not one thread hand-over each. Records are read ahead of the page only up to a bound: past it
// the provider's reply is read no further until the page has taken what is there, so a slow page
// still slows the provider. When the server drops the body (the page went away), the provider's
// stream goes with it, which stops the transfer.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/guarded.hpp"
#include "gateway/llm/provider.hpp"
#include "gateway/server/response.hpp"

namespace velqo::gateway::routes {

// Records: a type with
//   void item(llm::LlmStreamItem item, std::string& out)  appends the item's records, if any
//   void end(std::string& out)                            at the end of the provider's stream
// Both run on the provider's thread, one at a time.
template <class Records>
class RelayBody final : public server::StreamBody {
 public:
  // Starts the provider's stream on the first piece asked for.
  using Open = std::move_only_function<llm::ItemStream(llm::LlmProvider&)>;

  // How much the body reads ahead of the page.
  static constexpr std::size_t read_ahead = 64 * 1024;

  RelayBody(std::unique_ptr<llm::LlmProvider> provider, Open open, Records records)
      : m_provider(std::move(provider)),
        m_open(std::move(open)),
        m_shared(std::in_place, std::move(records)) {}

  ~RelayBody() override {
    // The stream first: it stops the transfer and waits out an item being handed over, which
    // refers to this body.
    m_items = llm::ItemStream();
  }

  void pull(Sink next) override {
    auto shared = m_shared.lock();
    if (!shared->ready.empty()) {
      std::string piece = std::exchange(shared->ready, std::string());
      const bool resume = !shared->asking && !shared->ended;
      shared->asking = shared->asking || resume;
      shared.unlock();
      next(std::move(piece));
      if (resume) ask();
      return;
    }
    if (shared->ended) {
      shared.unlock();
      return next(std::nullopt);
    }
    shared->waiting = std::move(next);
    const bool start = !shared->started;
    const bool resume = !shared->asking;
    shared->started = true;
    shared->asking = true;
    shared.unlock();
    if (start) m_items = m_open(*m_provider);
    if (resume) ask();
  }

 private:
  void ask() {
    m_items.next([this](std::optional<llm::LlmStreamItem> item) { on_item(std::move(item)); });
  }

  void on_item(std::optional<llm::LlmStreamItem> item) {
    auto shared = m_shared.lock();
    if (item) {
      shared->records.item(std::move(*item), shared->ready);
    } else {
      shared->records.end(shared->ready);
      shared->ended = true;
    }
    Sink waiting;
    std::optional<std::string> piece;
    if (shared->waiting && !shared->ready.empty()) {
      waiting = std::exchange(shared->waiting, nullptr);
      piece = std::exchange(shared->ready, std::string());
    } else if (shared->waiting && shared->ended) {
      waiting = std::exchange(shared->waiting, nullptr);
    }
    shared->asking = !shared->ended && shared->ready.size() < read_ahead;
    const bool more = shared->asking;
    shared.unlock();
    if (waiting) waiting(std::move(piece));
    if (more) ask();
  }

  std::unique_ptr<llm::LlmProvider> m_provider;
  Open m_open;

  // Shared by the worker and the provider's thread.
  struct Shared {
    explicit Shared(Records r) : records(std::move(r)) {}
    Records records;
    std::string ready;  // records not yet taken by the server
    Sink waiting;       // the server's request for a piece, when nothing was ready
    bool started = false;
    bool asking = false;  // an item has been asked for and not yet delivered
    bool ended = false;
  };
  core::Guarded<Shared> m_shared;

  // Last, so that it goes first.
  llm::ItemStream m_items;
};

}  // namespace velqo::gateway::routes
