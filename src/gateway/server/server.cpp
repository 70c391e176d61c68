#include <utility>  // before Asio, which uses std::exchange and friends without including it

#include "gateway/server/server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <deque>
#include <exception>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "core/guarded.hpp"
#include "gateway/server/api_app.hpp"
#include "gateway/server/body_reader.hpp"
#include "gateway/server/peer_user.hpp"

namespace velqo::gateway::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

namespace {

constexpr auto keep_alive_time = 5s;
constexpr auto request_timeout = 5s;
constexpr auto disconnect_timeout = 1s;
constexpr std::size_t max_connections_per_worker = 25'600;
constexpr std::uint32_t header_limit = 32 * 1024;
// Files up to this size go out in one write together with the head.
constexpr std::size_t small_file_limit = 64 * 1024;
// A large file yields its worker after this many bytes, so that other connections get a turn.
constexpr std::uint64_t file_turn_bytes = 8 * 1024 * 1024;

// No Transfer-Encoding, or exactly the one coding the server reads: chunked.
bool is_plain_chunked(const http::fields& fields) {
  std::size_t codings = 0;
  const auto [first, last] = fields.equal_range(http::field::transfer_encoding);
  for (auto it = first; it != last; ++it) {
    std::string_view list(it->value().data(), it->value().size());
    while (!list.empty()) {
      const std::size_t comma = list.find(',');
      std::string_view coding = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
      while (!coding.empty() && (coding.front() == ' ' || coding.front() == '\t'))
        coding.remove_prefix(1);
      while (!coding.empty() && (coding.back() == ' ' || coding.back() == '\t'))
        coding.remove_suffix(1);
      if (coding.empty()) continue;
      if (!equals_ignoring_case(coding, "chunked") || ++codings > 1) return false;
    }
  }
  return true;
}

std::optional<std::string_view> first_header(const http::fields& fields, http::field name) {
  const auto it = fields.find(name);
  if (it == fields.end()) return std::nullopt;
  const auto v = it->value();
  return std::string_view(v.data(), v.size());
}

// The Date header's value, formatted once per second per thread.
std::string_view http_date() {
  thread_local std::time_t cached_second = 0;
  thread_local std::array<char, 40> text{};
  thread_local std::size_t length = 0;
  const std::time_t now = std::time(nullptr);
  if (now != cached_second) {
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    length = std::strftime(text.data(), text.size(), "%a, %d %b %Y %H:%M:%S GMT", &tm);
    cached_second = now;
  }
  return {text.data(), length};
}

}  // namespace

ConnectionCaps connection_caps(std::uint64_t open_file_limit) {
  // A quarter of the descriptors at most, and never more than a browser and a few tools use;
  // half of that from any one address.
  const std::uint64_t total = std::clamp<std::uint64_t>(open_file_limit / 4, 16, 4096);
  return {static_cast<std::size_t>(total), static_cast<std::size_t>(total / 2)};
}

// ---- listener ------------------------------------------------------------------------------

std::expected<Listener, core::Error> listen_on_loopback(std::uint16_t port) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return std::unexpected(core::Error::from_errno(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return std::unexpected(core::Error::from_errno(errno));
  if (::listen(fd.get(), listen_backlog) != 0)
    return std::unexpected(core::Error::from_errno(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    return std::unexpected(core::Error::from_errno(errno));
  return Listener(std::move(fd), ntohs(address.sin_port));
}

// ---- server state --------------------------------------------------------------------------

namespace {

struct Worker {
  Worker(std::shared_ptr<const AppHandle> app, std::uint16_t port)
      : app(build_api_app(std::move(app), port)) {}

  std::atomic<std::size_t> connections{0};
  ApiApp app;
  asio::io_context context{1};
  std::thread thread;
};

// The open connections, in all and by peer address (IPv4, in network order).
class ConnectionCount {
 public:
  explicit ConnectionCount(ConnectionCaps caps) : m_caps(caps) {}

  // Counts a new connection unless a cap is reached.
  [[nodiscard]] bool admit(std::uint32_t peer) {
    const auto open = m_open.lock();
    if (open->total >= m_caps.total) return false;
    std::size_t& from_peer = open->by_peer[peer];
    if (from_peer >= m_caps.per_peer) {
      if (from_peer == 0) open->by_peer.erase(peer);
      return false;
    }
    ++from_peer;
    ++open->total;
    return true;
  }

  void release(std::uint32_t peer) {
    const auto open = m_open.lock();
    --open->total;
    if (const auto it = open->by_peer.find(peer); it != open->by_peer.end() && --it->second == 0)
      open->by_peer.erase(it);
  }

 private:
  struct Open {
    std::size_t total = 0;
    std::unordered_map<std::uint32_t, std::size_t> by_peer;
  };
  const ConnectionCaps m_caps;
  core::Guarded<Open> m_open;
};

// One counted connection; the count goes down when it is dropped.
class Admission {
 public:
  Admission(ConnectionCount& count, std::uint32_t peer) : m_count(&count), m_peer(peer) {}
  Admission(Admission&& other) noexcept
      : m_count(std::exchange(other.m_count, nullptr)), m_peer(other.m_peer) {}
  Admission& operator=(Admission&&) = delete;
  Admission(const Admission&) = delete;
  Admission& operator=(const Admission&) = delete;
  ~Admission() {
    if (m_count) m_count->release(m_peer);
  }

 private:
  ConnectionCount* m_count;
  std::uint32_t m_peer;
};

// Shared by the accept loop and the sessions.
struct Shared {
  explicit Shared(ConnectionCaps caps) : connections(caps) {}
  ConnectionCount connections;
  asio::io_context accept_context{1};
  std::atomic<bool> accept_paused{false};
  std::function<void()> resume_accept;
};

// One connection: reads requests one after the other and answers each in turn.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, Admission admission, Worker& worker, Shared& shared)
      : m_stream(std::move(socket)),
        m_admission(std::move(admission)),
        m_worker(worker),
        m_shared(shared) {
    ++m_worker.connections;
  }
  ~Session() {
    if (m_worker.connections-- == max_connections_per_worker && m_shared.accept_paused)
      asio::post(m_shared.accept_context, [&shared = m_shared] { shared.resume_accept(); });
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  void start() {
    beast::error_code ec;
    m_stream.socket().set_option(tcp::no_delay(true), ec);
    m_stream.socket().native_non_blocking(true, ec);
    wait_for_request();
  }

 private:
  // ---- reading ----

  void wait_for_request() {
    if (m_buffer.size() > 0) return read_head();
    // Idle between requests: the keep-alive time (the request timeout for the first one).
    m_stream.expires_after(m_served == 0 ? request_timeout : keep_alive_time);
    m_stream.async_read_some(m_buffer.prepare(16 * 1024),
                             [self = shared_from_this()](beast::error_code ec, std::size_t n) {
                               self->m_stream.expires_never();
                               if (ec) return self->close_now();
                               self->m_buffer.commit(n);
                               self->read_head();
                             });
  }

  void read_head() {
    m_parser.emplace();
    m_parser->header_limit(header_limit);
    // Judged by the route once the head is known. (A limit of "none" would refuse every body.)
    m_parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    m_stream.expires_after(request_timeout);
    http::async_read_header(m_stream, m_buffer, *m_parser,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) {
                              self->m_stream.expires_never();
                              self->on_head(ec);
                            });
  }

  void on_head(beast::error_code ec) {
    if (ec == beast::error::timeout) return reply_bare(408);
    if (ec == http::error::end_of_stream || ec == asio::error::eof ||
        ec == asio::error::connection_reset || ec == asio::error::operation_aborted)
      return close_now();
    if (ec == http::error::header_limit) return reply_bare(431);
    if (ec) return reply_bare(400);

    const auto& req = m_parser->get();
    // A second Host or Origin would leave open which one the checks saw.
    if (req.count(http::field::host) > 1 || req.count(http::field::origin) > 1)
      return reply_bare(400);
    if (!is_plain_chunked(req)) return reply_bare(501);
    m_head_only = req.method() == http::verb::head;
    m_keep_alive = req.keep_alive();
    m_version = req.version();
    const auto method = req.method_string();
    const auto target = req.target();
    m_head = RequestHead{
        .method = std::string_view(method.data(), method.size()),
        .target = std::string_view(target.data(), target.size()),
        .host = first_header(req, http::field::host),
        .origin = first_header(req, http::field::origin),
        .request_method = first_header(req, http::field::access_control_request_method),
        .request_headers = first_header(req, http::field::access_control_request_headers),
        .range = first_header(req, http::field::range),
        .content_type = first_header(req, http::field::content_type),
    };

    Decision decision;
    try {
      decision = m_worker.app.decide(m_head);
    } catch (const std::exception&) {
      decision = {.reply = Response::empty(500), .routed = true};
    }
    m_routed = decision.routed;
    if (decision.reply) {
      // A body that nobody reads would be taken for the next request.
      if (!m_parser->is_done()) m_keep_alive = false;
      return respond(std::move(*decision.reply));
    }
    read_json_body(*decision.handler);
  }

  void read_json_body(const JsonHandler& handler) {
    if (!is_json_content_type(m_head.content_type)) {
      if (!m_parser->is_done()) m_keep_alive = false;
      return respond(content_type_error());
    }
    const std::uint64_t declared = m_parser->content_length().value_or(0);
    if (declared > json_body_limit) {
      m_keep_alive = false;
      return respond(payload_declared_too_large(declared));
    }
    m_handler = &handler;
    m_parser->body_limit(json_body_limit);
    if (const auto expect = first_header(m_parser->get(), http::field::expect);
        expect && equals_ignoring_case(*expect, "100-continue") && !m_parser->is_done()) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      return asio::async_write(m_stream.socket(), asio::buffer(go_on.data(), go_on.size()),
                               [self = shared_from_this()](beast::error_code ec, std::size_t) {
                                 if (ec) return self->close_now();
                                 self->read_body();
                               });
    }
    read_body();
  }

  void read_body() {
    m_stream.expires_after(request_timeout);
    http::async_read(m_stream, m_buffer, *m_parser,
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->m_stream.expires_never();
                       self->on_body(ec);
                     });
  }

  void on_body(beast::error_code ec) {
    if (ec == http::error::body_limit) {
      m_keep_alive = false;
      return respond(payload_over_limit());
    }
    if (ec) {
      m_keep_alive = false;
      return respond(payload_read_error(ec.message()));
    }
    auto body = parse_json_body(std::move(m_parser->get().body()));
    if (!body) return respond(std::move(body.error()));
    // The handler may answer later and from any thread; the answer is carried back here.
    Responder responder([self = shared_from_this()](Response response) mutable {
      auto& context = self->m_worker.context;
      asio::post(context, [self = std::move(self), response = std::move(response)]() mutable {
        self->respond(std::move(response));
      });
    });
    try {
      (*m_handler)(std::move(*body), std::move(responder));
    } catch (const std::exception&) {
      // The responder, if the handler did not keep it, has answered 500 already.
    }
  }

  // ---- writing ----

  // A reply of the server itself (bad request, timeout), after which the connection closes.
  void reply_bare(unsigned status) {
    m_keep_alive = false;
    m_routed = false;
    m_head_only = false;
    m_version = 11;
    respond(Response::empty(status));
  }

  void respond(Response response) {
    if (m_routed) m_worker.app.finish(m_head, response);
    m_response = std::move(response);
    ++m_served;

    const bool streamed = std::holds_alternative<std::unique_ptr<StreamBody>>(m_response.body);
    m_chunked = streamed && m_version >= 11;
    if (streamed && !m_chunked) m_keep_alive = false;  // the end of the body is the close

    std::string& head = m_out;
    head.clear();
    fmt::format_to(std::back_inserter(head), "HTTP/1.1 {} {}\r\n", m_response.status,
                   reason_phrase(m_response.status));
    bool has_length = false;
    bool has_connection = false;
    for (const Header& h : m_response.headers) {
      if (equals_ignoring_case(h.name, "Content-Length")) has_length = true;
      if (equals_ignoring_case(h.name, "Connection")) {
        // A handler's Connection header stays where it is, but cannot keep open what closes.
        has_connection = true;
        head.append(h.name).append(": ").append(m_keep_alive ? h.value : "close").append("\r\n");
        continue;
      }
      head.append(h.name).append(": ").append(h.value).append("\r\n");
    }
    if (!streamed && !has_length)
      fmt::format_to(std::back_inserter(head), "Content-Length: {}\r\n", body_length());
    if (m_chunked) head.append("Transfer-Encoding: chunked\r\n");
    if (!has_connection) {
      if (!m_keep_alive)
        head.append("Connection: close\r\n");
      else if (m_version < 11)
        head.append("Connection: keep-alive\r\n");
    }
    head.append("Date: ").append(http_date()).append("\r\n\r\n");

    if (m_head_only) {
      m_response.body = std::string();
      return write_then_finish(asio::buffer(head));
    }
    std::visit(
        [this](auto& body) {
          using B = std::decay_t<decltype(body)>;
          if constexpr (std::is_same_v<B, std::string>) {
            std::array<asio::const_buffer, 2> buffers{asio::buffer(m_out), asio::buffer(body)};
            write_then_finish(buffers);
          } else if constexpr (std::is_same_v<B, FileBody>) {
            send_file();
          } else {
            write_then(asio::buffer(m_out), [this] {
              watch_peer();
              pull_piece();
            });
          }
        },
        m_response.body);
  }

  [[nodiscard]] std::uint64_t body_length() const {
    if (const auto* text = std::get_if<std::string>(&m_response.body)) return text->size();
    if (const auto* file = std::get_if<FileBody>(&m_response.body)) return file->length;
    return 0;
  }

  template <class Buffers>
  void write_then_finish(const Buffers& buffers) {
    write_then(buffers, [this] { finish_response(); });
  }

  template <class Buffers, class Next>
  void write_then(const Buffers& buffers, Next next) {
    asio::async_write(m_stream.socket(), buffers,
                      [self = shared_from_this(), next](beast::error_code ec, std::size_t) {
                        if (ec) return self->close_now();
                        next();
                      });
  }

  void send_file() {
    auto& file = std::get<FileBody>(m_response.body);
    m_file_offset = file.offset;
    m_file_left = file.length;
    if (m_file_left <= small_file_limit) {
      // One write for head and body: the usual case of a small document or image.
      if (!m_small) m_small = std::make_unique<std::array<char, small_file_limit>>();
      std::size_t filled = 0;
      while (filled < m_file_left) {
        const ssize_t n = ::pread(file.fd.get(), m_small->data() + filled, m_file_left - filled,
                                  static_cast<off_t>(m_file_offset + filled));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return close_now();  // the file shrank or failed after it was opened
        filled += static_cast<std::size_t>(n);
      }
      m_file_left = 0;
      std::array<asio::const_buffer, 2> buffers{asio::buffer(m_out),
                                                asio::buffer(m_small->data(), filled)};
      return write_then_finish(buffers);
    }
    send_head_more();
  }

  // The head of a large file goes out flagged as incomplete, so that the kernel puts the
  // first bytes of the file in the same segment.
  void send_head_more() {
    std::size_t sent = 0;
    while (sent < m_out.size()) {
      const ssize_t n = ::send(m_stream.socket().native_handle(), m_out.data() + sent,
                               m_out.size() - sent, MSG_MORE | MSG_NOSIGNAL);
      if (n >= 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        m_out.erase(0, sent);
        return m_stream.socket().async_wait(tcp::socket::wait_write,
                                            [self = shared_from_this()](beast::error_code ec) {
                                              if (ec) return self->close_now();
                                              self->send_head_more();
                                            });
      }
      return close_now();
    }
    pump_file();
  }

  void pump_file() {
    auto& file = std::get<FileBody>(m_response.body);
    const int socket = m_stream.socket().native_handle();
    std::uint64_t this_turn = 0;
    while (m_file_left > 0) {
      if (this_turn >= file_turn_bytes) {
        return asio::post(m_worker.context, [self = shared_from_this()] { self->pump_file(); });
      }
      auto offset = static_cast<off_t>(m_file_offset);
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(m_file_left, 0x7ffff000));
      const ssize_t n = ::sendfile(socket, file.fd.get(), &offset, count);
      if (n > 0) {
        m_file_offset += static_cast<std::uint64_t>(n);
        m_file_left -= static_cast<std::uint64_t>(n);
        this_turn += static_cast<std::uint64_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        return m_stream.socket().async_wait(tcp::socket::wait_write,
                                            [self = shared_from_this()](beast::error_code ec) {
                                              if (ec) return self->close_now();
                                              self->pump_file();
                                            });
      }
      // The file ended early (it shrank after its size was sent) or failed: the length that
      // went out cannot be kept, so the connection ends.
      return close_now();
    }
    finish_response();
  }

  // A streamed body may wait long for its next piece (a model that thinks, a provider that
  // stalls), and nothing is written meanwhile that would notice the page going away. So the
  // socket is watched: when the peer has closed, the body is dropped, which stops whatever
  // produces it.
  void watch_peer() {
    m_stream.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(),
                                                          reply = m_served](beast::error_code ec) {
      if (ec || self->m_served != reply || !self->streaming()) return;
      char byte = 0;
      const ssize_t n =
          ::recv(self->m_stream.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      // The next request, sent ahead: it is read when this reply is done.
      if (n > 0) return;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return self->watch_peer();
      self->close_now();
      self->m_response = Response{};
    });
  }

  [[nodiscard]] bool streaming() const {
    const auto* body = std::get_if<std::unique_ptr<StreamBody>>(&m_response.body);
    return body != nullptr && *body != nullptr;
  }

  void pull_piece() {
    if (!streaming()) return;  // dropped because the peer went away
    auto& body = std::get<std::unique_ptr<StreamBody>>(m_response.body);
    body->pull([self = shared_from_this()](std::optional<std::string> piece) mutable {
      auto& context = self->m_worker.context;
      asio::post(context, [self = std::move(self), piece = std::move(piece)]() mutable {
        self->on_piece(std::move(piece));
      });
    });
  }

  void on_piece(std::optional<std::string> piece) {
    if (!piece) {
      if (!m_chunked) return finish_response();
      static constexpr std::string_view last_chunk = "0\r\n\r\n";
      return write_then_finish(asio::buffer(last_chunk.data(), last_chunk.size()));
    }
    // An empty chunk would end the body.
    if (piece->empty()) return pull_piece();
    m_piece = std::move(*piece);
    if (!m_chunked) return write_then(asio::buffer(m_piece), [this] { pull_piece(); });
    m_out = fmt::format("{:x}\r\n", m_piece.size());
    std::array<asio::const_buffer, 3> buffers{asio::buffer(m_out), asio::buffer(m_piece),
                                              asio::buffer("\r\n", 2)};
    write_then(buffers, [this] { pull_piece(); });
  }

  void finish_response() {
    m_response = Response{};  // closes the file, drops a finished stream
    m_piece.clear();
    m_handler = nullptr;
    if (!m_keep_alive) return close_gracefully();
    m_parser.reset();
    wait_for_request();
  }

  // ---- closing ----

  void close_now() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_both, ec);
    m_stream.socket().close(ec);
  }

  // Stops sending and reads what the client still sends for a moment, so that unread input
  // does not turn the close into a reset that could destroy the reply in flight.
  void close_gracefully() {
    beast::error_code ec;
    m_stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    m_stream.expires_after(disconnect_timeout);
    drain();
  }

  void drain() {
    m_stream.async_read_some(asio::buffer(m_scratch),
                             [self = shared_from_this()](beast::error_code ec, std::size_t) {
                               if (ec) {
                                 self->m_stream.expires_never();
                                 return self->close_now();
                               }
                               self->drain();
                             });
  }

  beast::tcp_stream m_stream;
  Admission m_admission;
  Worker& m_worker;
  Shared& m_shared;
  beast::flat_buffer m_buffer;
  std::optional<http::request_parser<http::string_body>> m_parser;

  // The request being answered.
  RequestHead m_head;
  const JsonHandler* m_handler = nullptr;
  bool m_keep_alive = false;
  bool m_routed = false;
  bool m_head_only = false;
  bool m_chunked = false;
  unsigned m_version = 11;
  std::uint64_t m_served = 0;

  // The reply being sent.
  Response m_response;
  std::string m_out;
  std::string m_piece;
  std::uint64_t m_file_offset = 0;
  std::uint64_t m_file_left = 0;
  std::unique_ptr<std::array<char, small_file_limit>> m_small;
  std::array<char, 4096> m_scratch{};
};

}  // namespace

// ---- server --------------------------------------------------------------------------------

struct Server::Impl {
  Impl(Listener listener, std::shared_ptr<const AppHandle> app, ServerOptions options)
      : port(listener.port()), shared(caps_of(options)), acceptor(shared.accept_context) {
    unsigned count = options.workers;
    if (count == 0) count = std::thread::hardware_concurrency();
    if (count == 0) count = 2;
    for (unsigned i = 0; i < count; ++i) workers.emplace_back(app, port);
    acceptor.assign(tcp::v4(), std::move(listener).release().release());
    shared.resume_accept = [this] {
      if (shared.accept_paused.exchange(false)) accept_next();
    };
  }

  static ConnectionCaps caps_of(const ServerOptions& options) {
    rlimit limit{};
    const std::uint64_t open_files =
        ::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY ? limit.rlim_cur
                                                                                   : 1024;
    ConnectionCaps caps = connection_caps(open_files);
    if (options.max_connections != 0) caps.total = options.max_connections;
    if (options.max_connections_per_peer != 0) caps.per_peer = options.max_connections_per_peer;
    return caps;
  }

  // The next worker with room for a connection, in turn.
  Worker* pick_worker() {
    for (std::size_t tries = 0; tries < workers.size(); ++tries) {
      Worker& w = workers[next_worker++ % workers.size()];
      if (w.connections < max_connections_per_worker) return &w;
    }
    return nullptr;
  }

  void accept_next() {
    Worker* worker = pick_worker();
    if (worker == nullptr) {
      // Every worker is full; the first connection to close resumes accepting.
      shared.accept_paused = true;
      return;
    }
    acceptor.async_accept([this, worker](beast::error_code ec, tcp::socket s) {
      if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
      if (ec) {
        // Out of descriptors or memory: wait a moment instead of spinning.
        retry.expires_after(50ms);
        retry.async_wait([this](beast::error_code wait_ec) {
          if (!wait_ec) accept_next();
        });
        return;
      }
      beast::error_code local_ec;
      beast::error_code peer_ec;
      const tcp::endpoint local = s.local_endpoint(local_ec);
      const tcp::endpoint peer = s.remote_endpoint(peer_ec);
      // Over a cap the connection is closed at once (when `s` goes).
      if (local_ec || peer_ec || !peer.address().is_v4() ||
          !shared.connections.admit(peer.address().to_v4().to_uint())) {
        return accept_next();
      }
      Admission admission(shared.connections, peer.address().to_v4().to_uint());
      // The connection moves to its worker's loop, which owns it from then on.
      beast::error_code release_ec;
      core::UniqueFd fd(s.release(release_ec));
      if (!release_ec) {
        asio::post(
            worker->context,
            [fd = std::move(fd), admission = std::move(admission),
             local = *static_cast<const sockaddr_in*>(static_cast<const void*>(local.data())),
             remote = *static_cast<const sockaddr_in*>(static_cast<const void*>(peer.data())),
             worker, this]() mutable {
              // Another user of the machine gets nothing, not even a read of its request.
              if (peer_socket_uid(local, remote) != ::geteuid()) return;
              beast::error_code assign_ec;
              tcp::socket socket(worker->context);
              socket.assign(tcp::v4(), fd.get(), assign_ec);
              if (assign_ec) return;
              (void)fd.release();
              std::make_shared<Session>(std::move(socket), std::move(admission), *worker, shared)
                  ->start();
            });
      }
      accept_next();
    });
  }

  const std::uint16_t port;
  Shared shared;
  // Destroyed before `shared`: closing sessions may still post to the accept loop.
  std::deque<Worker> workers;
  tcp::acceptor acceptor;
  asio::steady_timer retry{shared.accept_context};
  std::size_t next_worker = 0;
};

Server::Server(Listener listener, std::shared_ptr<const AppHandle> app, ServerOptions options)
    : m_impl(std::make_unique<Impl>(std::move(listener), std::move(app), options)) {}

Server::~Server() {
  stop();
  for (Worker& w : m_impl->workers)
    if (w.thread.joinable()) w.thread.join();
}

std::uint16_t Server::port() const {
  return m_impl->port;
}

void Server::run() {
  for (Worker& w : m_impl->workers) {
    w.thread = std::thread([&w] {
      auto guard = asio::make_work_guard(w.context);
      // A failure escaping one connection's work must not end the others.
      for (;;) {
        try {
          w.context.run();
          return;
        } catch (const std::exception& e) {
          std::fprintf(stderr, "API server error: %s\n", e.what());
        }
      }
    });
  }
  auto guard = asio::make_work_guard(m_impl->shared.accept_context);
  asio::post(m_impl->shared.accept_context, [impl = m_impl.get()] { impl->accept_next(); });
  m_impl->shared.accept_context.run();
  for (Worker& w : m_impl->workers)
    if (w.thread.joinable()) w.thread.join();
}

void Server::stop() {
  asio::post(m_impl->shared.accept_context, [impl = m_impl.get()] {
    beast::error_code ec;
    impl->acceptor.close(ec);
    impl->retry.cancel();
  });
  for (Worker& w : m_impl->workers) w.context.stop();
  m_impl->shared.accept_context.stop();
}

void run_api_server_thread(Listener listener, std::shared_ptr<const AppHandle> app) {
  std::printf("Starting API server on port %u\n", static_cast<unsigned>(listener.port()));
  std::fflush(stdout);
  try {
    Server server(std::move(listener), std::move(app));
    server.run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "API server error: %s\n", e.what());
  }
}

}  // namespace velqo::gateway::server
