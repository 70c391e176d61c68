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
#include <mutex>
#include <optional>
#include <string>
#include <utility>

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
      : m_provider(std::move(provider)), m_open(std::move(open)), m_records(std::move(records)) {}

  ~RelayBody() override {
    // The stream first: it stops the transfer and waits out an item being handed over, which
    // refers to this body.
    m_items = llm::ItemStream();
  }

  void pull(Sink next) override {
    std::unique_lock lock(m_mutex);
    if (!m_ready.empty()) {
      std::string piece = std::exchange(m_ready, std::string());
      const bool resume = !m_asking && !m_ended;
      m_asking = m_asking || resume;
      lock.unlock();
      next(std::move(piece));
      if (resume) ask();
      return;
    }
    if (m_ended) {
      lock.unlock();
      return next(std::nullopt);
    }
    m_waiting = std::move(next);
    const bool start = !m_started;
    const bool resume = !m_asking;
    m_started = true;
    m_asking = true;
    lock.unlock();
    if (start) m_items = m_open(*m_provider);
    if (resume) ask();
  }

 private:
  void ask() {
    m_items.next([this](std::optional<llm::LlmStreamItem> item) { on_item(std::move(item)); });
  }

  void on_item(std::optional<llm::LlmStreamItem> item) {
    std::unique_lock lock(m_mutex);
    if (item) {
      m_records.item(std::move(*item), m_ready);
    } else {
      m_records.end(m_ready);
      m_ended = true;
    }
    Sink waiting;
    std::optional<std::string> piece;
    if (m_waiting && !m_ready.empty()) {
      waiting = std::exchange(m_waiting, nullptr);
      piece = std::exchange(m_ready, std::string());
    } else if (m_waiting && m_ended) {
      waiting = std::exchange(m_waiting, nullptr);
    }
    m_asking = !m_ended && m_ready.size() < read_ahead;
    const bool more = m_asking;
    lock.unlock();
    if (waiting) waiting(std::move(piece));
    if (more) ask();
  }

  std::unique_ptr<llm::LlmProvider> m_provider;
  Open m_open;

  std::mutex m_mutex;  // guards what follows, shared by the worker and the provider's thread
  Records m_records;
  std::string m_ready;  // records not yet taken by the server
  Sink m_waiting;       // the server's request for a piece, when nothing was ready
  bool m_started = false;
  bool m_asking = false;  // an item has been asked for and not yet delivered
  bool m_ended = false;

  // Last, so that it goes first.
  llm::ItemStream m_items;
};

}  // namespace velqo::gateway::routes
