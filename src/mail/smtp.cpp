#include "mail/smtp.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <optional>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"

namespace velqo::mail {
namespace {

using Clock = std::chrono::steady_clock;

enum class Kind : unsigned char { response, client, connection, network, tls };

std::unexpected<std::string> failure(Kind kind, std::string_view cause = {}) {
  std::string text;
  switch (kind) {
    case Kind::response:
      text = "response error";
      break;
    case Kind::client:
      text = "internal client error";
      break;
    case Kind::connection:
      text = "Connection error";
      break;
    case Kind::network:
      text = "network error";
      break;
    case Kind::tls:
      text = "tls error";
      break;
  }
  if (!cause.empty()) text += fmt::format(": {}", cause);
  return std::unexpected(std::move(text));
}

// A negative reply: transient (4xx) or permanent (5xx), with the server's text as the cause.
std::unexpected<std::string> refused(const Reply& reply) {
  std::string cause;
  for (const std::string& line : reply.lines) {
    if (!cause.empty()) cause += '\n';
    cause += line;
  }
  std::string text =
      fmt::format("{} error ({})", reply.code / 100 == 4 ? "transient" : "permanent", reply.code);
  if (!cause.empty()) text += ": " + cause;
  return std::unexpected(std::move(text));
}

// The reasons OpenSSL queued for this thread, oldest first.
std::string openssl_reasons() {
  std::string out;
  while (const unsigned long code = ERR_get_error()) {
    std::array<char, 256> buffer{};
    ERR_error_string_n(code, buffer.data(), buffer.size());
    if (!out.empty()) out += "; ";
    out += buffer.data();
  }
  return out.empty() ? std::string("unknown TLS failure") : out;
}

struct SslCtxFree {
  void operator()(SSL_CTX* p) const { SSL_CTX_free(p); }
};
struct SslFree {
  void operator()(SSL* p) const { SSL_free(p); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxFree>;
using SslPtr = std::unique_ptr<SSL, SslFree>;

// TLS 1.2 or newer, the system's trusted roots (OpenSSL's default places, which SSL_CERT_FILE
// and SSL_CERT_DIR can point elsewhere), the peer's certificate always verified.
core::Result<SslCtxPtr> tls_parameters() {
  ERR_clear_error();
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return failure(Kind::tls, openssl_reasons());
  if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1 ||
      SSL_CTX_set_default_verify_paths(ctx.get()) != 1) {
    return failure(Kind::tls, openssl_reasons());
  }
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buffer[16];
  return ::inet_pton(AF_INET, host.c_str(), buffer) == 1 ||
         ::inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

struct Extensions {
  bool starttls = false;
  bool smtputf8 = false;
  bool eight_bit_mime = false;
  std::vector<std::string> auth;  // mechanisms, upper case
};

Extensions read_extensions(const Reply& ehlo) {
  Extensions out;
  for (std::size_t i = 1; i < ehlo.lines.size(); ++i) {
    std::vector<std::string> words;
    std::string word;
    for (const char c : ehlo.lines[i] + " ") {
      if (c == ' ') {
        if (!word.empty()) words.push_back(std::exchange(word, {}));
      } else {
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      }
    }
    if (words.empty()) continue;
    if (words[0] == "STARTTLS") out.starttls = true;
    if (words[0] == "SMTPUTF8") out.smtputf8 = true;
    if (words[0] == "8BITMIME") out.eight_bit_mime = true;
    if (words[0] == "AUTH") out.auth.assign(words.begin() + 1, words.end());
  }
  return out;
}

// Wipes a text that held a secret before its memory goes back.
struct Wiped {
  std::string text;
  ~Wiped() { OPENSSL_cleanse(text.data(), text.size()); }
};

}  // namespace

std::string response_notation(const Reply& reply) {
  static constexpr std::array<std::string_view, 6> kSeverity{"",
                                                             "",
                                                             "PositiveCompletion",
                                                             "PositiveIntermediate",
                                                             "TransientNegativeCompletion",
                                                             "PermanentNegativeCompletion"};
  static constexpr std::array<std::string_view, 6> kCategory{
      "Syntax", "Information", "Connections", "Unspecified3", "Unspecified4", "MailSystem"};
  static constexpr std::array<std::string_view, 10> kDetail{
      "Zero", "One", "Two", "Three", "Four", "Five", "Six", "Seven", "Eight", "Nine"};
  std::string out =
      fmt::format("Response {{ code: Code {{ severity: {}, category: {}, detail: {} }}, message: [",
                  kSeverity[static_cast<std::size_t>(reply.code / 100)],
                  kCategory[static_cast<std::size_t>(reply.code / 10 % 10)],
                  kDetail[static_cast<std::size_t>(reply.code % 10)]);
  for (std::size_t i = 0; i < reply.lines.size(); ++i) {
    if (i > 0) out += ", ";
    out += '"';
    const std::string& line = reply.lines[i];
    for (std::size_t k = 0; k < line.size();) {
      const std::size_t before = k;
      const std::optional<char32_t> c = core::utf8::next_code_point(line, k);
      if (!c) {
        // Not UTF-8: the byte as the replacement character.
        out += core::utf8::replacement_character;
        k = before + 1;
        continue;
      }
      switch (*c) {
        case U'"':
          out += "\\\"";
          break;
        case U'\\':
          out += "\\\\";
          break;
        case U'\0':
          out += "\\0";
          break;
        case U'\t':
          out += "\\t";
          break;
        case U'\r':
          out += "\\r";
          break;
        case U'\n':
          out += "\\n";
          break;
        default:
          if (*c < 0x20 || (*c >= 0x7F && *c < 0xA0))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*c));
          else
            out.append(line, before, k - before);
      }
    }
    out += '"';
  }
  out += "] }";
  return out;
}

std::string wire_data(std::string_view data) {
  std::string out;
  out.reserve(data.size() + data.size() / 64 + 5);
  bool line_start = true;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      out += "\r\n";
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
      line_start = true;
      continue;
    }
    if (line_start && c == '.') out += '.';
    out += c;
    line_start = false;
  }
  if (!line_start) out += "\r\n";
  out += ".\r\n";
  return out;
}

std::string ehlo_name() {
  std::array<char, HOST_NAME_MAX + 1> buffer{};
  if (::gethostname(buffer.data(), buffer.size() - 1) == 0) {
    const std::string_view name(buffer.data());
    const bool usable = !name.empty() && core::utf8::is_valid(name, core::utf8::Nul::fault) &&
                        std::none_of(name.begin(), name.end(), [](char c) {
                          const auto u = static_cast<unsigned char>(c);
                          return u <= 0x20 || u == 0x7F || c == '<' || c == '>';
                        });
    if (usable) return std::string(name);
  }
  return "[127.0.0.1]";
}

// One connection: the socket, and the TLS session over it once STARTTLS has run. TLS goes
// through memory buffers so that every byte on the socket passes the same bounded reads and
// writes (and no write can raise SIGPIPE).
class Connection {
 public:
  Connection(core::UniqueFd fd, std::chrono::milliseconds timeout)
      : m_fd(std::move(fd)), m_timeout(timeout) {}

  static core::Result<Connection> open(const std::string& host, std::uint16_t port,
                                       std::chrono::milliseconds timeout) {
    // The resolver takes a C string: a NUL would cut the name and reach another host.
    if (host.find('\0') != std::string::npos) return failure(Kind::connection, "invalid host name");
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
      return failure(Kind::connection,
                     rc == EAI_SYSTEM ? core::os_error_text(errno) : ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
    int last_error = ECONNREFUSED;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
      core::UniqueFd fd(
          ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol));
      if (!fd) {
        last_error = errno;
        continue;
      }
      if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
          last_error = errno;
          continue;
        }
        pollfd p{fd.get(), POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(timeout.count()));
        if (ready == 0) {
          last_error = ETIMEDOUT;
          continue;
        }
        int error = 0;
        socklen_t size = sizeof error;
        if (ready < 0 || ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &size) != 0)
          error = errno;
        if (error != 0) {
          last_error = error;
          continue;
        }
      }
      return Connection(std::move(fd), timeout);
    }
    return failure(Kind::connection, core::os_error_text(last_error));
  }

  // Upgrades to TLS: the handshake, the certificate checked against the host name.
  core::Result<void> start_tls(SSL_CTX* ctx, const std::string& host) {
    // Bytes that came before the handshake would be taken as sent under TLS: refused.
    if (!m_buffer.empty()) return failure(Kind::response, "data received after the STARTTLS reply");
    ERR_clear_error();
    SslPtr ssl(SSL_new(ctx));
    if (!ssl) return failure(Kind::tls, openssl_reasons());
    BIO* in = BIO_new(BIO_s_mem());
    BIO* out = BIO_new(BIO_s_mem());
    if (in == nullptr || out == nullptr) {
      BIO_free(in);
      BIO_free(out);
      return failure(Kind::tls, openssl_reasons());
    }
    BIO_set_mem_eof_return(in, -1);
    SSL_set_bio(ssl.get(), in, out);
    m_in = in;
    m_out = out;
    if (is_ip_literal(host)) {
      if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
        return failure(Kind::tls, openssl_reasons());
    } else {
      if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 ||
          SSL_set1_host(ssl.get(), host.c_str()) != 1) {
        return failure(Kind::tls, openssl_reasons());
      }
    }
    SSL_set_connect_state(ssl.get());
    m_ssl = std::move(ssl);
    auto done = drive([this] { return SSL_do_handshake(m_ssl.get()); });
    if (!done) return std::unexpected(std::move(done.error()));
    return {};
  }

  core::Result<void> write(std::string_view data) {
    if (!m_ssl) return send_raw(data);
    while (!data.empty()) {
      const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), INT_MAX));
      const int n = VELQO_TRY(drive([&] { return SSL_write(m_ssl.get(), data.data(), chunk); }));
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  // One line without its CRLF (a bare LF also ends it).
  core::Result<std::string> read_line() {
    constexpr std::size_t kMaxLine = 64 * 1024;
    while (true) {
      const std::size_t end = m_buffer.find('\n');
      if (end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return line;
      }
      if (m_buffer.size() > kMaxLine) return failure(Kind::response, "reply line too long");
      std::array<char, 16384> chunk{};
      std::size_t got = 0;
      if (m_ssl) {
        got = static_cast<std::size_t>(VELQO_TRY(drive(
            [&] { return SSL_read(m_ssl.get(), chunk.data(), static_cast<int>(chunk.size())); })));
      } else {
        got = VELQO_TRY(receive_raw(chunk.data(), chunk.size()));
      }
      m_buffer.append(chunk.data(), got);
    }
  }

  // Tells the peer the TLS session ends; best effort, as the connection closes next.
  void close_tls() {
    if (!m_ssl) return;
    if (SSL_shutdown(m_ssl.get()) >= 0) (void)flush();
  }

 private:
  // Runs one TLS operation to completion, moving bytes between the session and the socket.
  template <class Op>
  core::Result<int> drive(Op op) {
    while (true) {
      ERR_clear_error();
      const int rc = op();
      const int error = rc > 0 ? SSL_ERROR_NONE : SSL_get_error(m_ssl.get(), rc);
      VELQO_TRY(flush());
      if (rc > 0) return rc;
      switch (error) {
        case SSL_ERROR_WANT_READ: {
          std::array<char, 16384> chunk{};
          const std::size_t got = VELQO_TRY(receive_raw(chunk.data(), chunk.size()));
          BIO_write(m_in, chunk.data(), static_cast<int>(got));
          break;
        }
        case SSL_ERROR_WANT_WRITE:
          break;
        case SSL_ERROR_ZERO_RETURN:
          return failure(Kind::network, "the server closed the connection");
        case SSL_ERROR_SSL: {
          const long verify = SSL_get_verify_result(m_ssl.get());
          std::string reasons = openssl_reasons();
          if (verify != X509_V_OK)
            reasons += fmt::format(" ({})", X509_verify_cert_error_string(verify));
          return failure(Kind::tls, reasons);
        }
        default:
          return failure(Kind::tls, openssl_reasons());
      }
    }
  }

  // Sends what the TLS session has written to its buffer.
  core::Result<void> flush() {
    char* data = nullptr;
    const long size = BIO_get_mem_data(m_out, &data);
    if (size <= 0) return {};
    std::string pending(data, static_cast<std::size_t>(size));
    (void)BIO_reset(m_out);
    return send_raw(pending);
  }

  core::Result<bool> wait_for(short events) {
    pollfd p{m_fd.get(), events, 0};
    while (true) {
      const int ready = ::poll(&p, 1, static_cast<int>(m_timeout.count()));
      if (ready > 0) return true;
      if (ready == 0) return failure(Kind::network, core::os_error_text(ETIMEDOUT));
      if (errno != EINTR) return failure(Kind::network, core::os_error_text(errno));
    }
  }

  core::Result<void> send_raw(std::string_view data) {
    while (!data.empty()) {
      const ssize_t n = ::send(m_fd.get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          VELQO_TRY(wait_for(POLLOUT));
          continue;
        }
        return failure(Kind::network, core::os_error_text(errno));
      }
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  core::Result<std::size_t> receive_raw(char* into, std::size_t size) {
    while (true) {
      const ssize_t n = ::recv(m_fd.get(), into, size, 0);
      if (n > 0) return static_cast<std::size_t>(n);
      if (n == 0) return failure(Kind::network, "the server closed the connection");
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        VELQO_TRY(wait_for(POLLIN));
        continue;
      }
      return failure(Kind::network, core::os_error_text(errno));
    }
  }

  core::UniqueFd m_fd;
  std::chrono::milliseconds m_timeout;
  std::string m_buffer;
  SslPtr m_ssl;
  BIO* m_in = nullptr;   // owned by m_ssl
  BIO* m_out = nullptr;  // owned by m_ssl
};

struct SmtpTransport::Impl {
  SmtpConfig config;
  TransportOptions options;
  SslCtxPtr tls;
  std::optional<Connection> connection;
  Extensions extensions;

  ~Impl() {
    OPENSSL_cleanse(config.auth_password.data(), config.auth_password.size());
    if (connection) {
      // QUIT is a courtesy: the answer changes nothing.
      if (connection->write("QUIT\r\n")) (void)read_reply();
      connection->close_tls();
    }
  }

  core::Result<Reply> read_reply() {
    Reply reply;
    constexpr std::size_t kMaxLines = 1000;
    while (true) {
      const std::string line = VELQO_TRY(connection->read_line());
      const bool digits =
          line.size() >= 3 &&
          std::all_of(line.begin(), line.begin() + 3, [](char c) { return c >= '0' && c <= '9'; });
      // A reply code's first digit is 2 to 5 and its second 0 to 5; anything else is no reply.
      if (!digits || line[0] < '2' || line[0] > '5' || line[1] > '5' ||
          (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return failure(Kind::response, "invalid reply line");
      const int code = std::stoi(line.substr(0, 3));
      if (!reply.lines.empty() && code != reply.code)
        return failure(Kind::response, "reply code changed within a reply");
      reply.code = code;
      reply.lines.push_back(line.size() > 4 ? line.substr(4) : std::string());
      if (reply.lines.size() > kMaxLines) return failure(Kind::response, "reply too long");
      if (line.size() <= 3 || line[3] == ' ') return reply;
    }
  }

  // Writes a command and reads its reply; a negative reply is the failure.
  core::Result<Reply> command(std::string_view line) {
    VELQO_TRY(connection->write(line));
    Reply reply = VELQO_TRY(read_reply());
    if (reply.code >= 400) return refused(reply);
    return reply;
  }

  core::Result<void> ehlo() {
    const Reply reply = VELQO_TRY(command("EHLO " + ehlo_name() + "\r\n"));
    extensions = read_extensions(reply);
    return {};
  }

  core::Result<void> login() {
    const auto offers = [&](std::string_view mechanism) {
      return std::find(extensions.auth.begin(), extensions.auth.end(), mechanism) !=
             extensions.auth.end();
    };
    if (offers("PLAIN")) {
      std::string identity;
      identity += '\0';
      identity += config.auth_user;
      identity += '\0';
      identity += config.auth_password;
      const Wiped secret{std::move(identity)};
      const Wiped line{"AUTH PLAIN " + core::base64_encode(secret.text) + "\r\n"};
      VELQO_TRY(expect(VELQO_TRY(command(line.text)), 235));
      return {};
    }
    if (offers("LOGIN")) {
      VELQO_TRY(expect(VELQO_TRY(command("AUTH LOGIN\r\n")), 334));
      VELQO_TRY(expect(VELQO_TRY(command(core::base64_encode(config.auth_user) + "\r\n")), 334));
      const Wiped line{core::base64_encode(config.auth_password) + "\r\n"};
      VELQO_TRY(expect(VELQO_TRY(command(line.text)), 235));
      return {};
    }
    return failure(Kind::client, "No compatible authentication mechanism was found");
  }

  static core::Result<void> expect(const Reply& reply, int code) {
    if (reply.code != code)
      return failure(Kind::response, fmt::format("unexpected reply code {}", reply.code));
    return {};
  }

  core::Result<Reply> send(const ComposedMessage& message);
  core::Result<bool> test_connection();

  // Connect, greeting, EHLO, STARTTLS and EHLO again when secure, login when set.
  core::Result<void> connect() {
    if (connection) return {};
    connection.emplace(VELQO_TRY(Connection::open(config.host, config.port, options.timeout)));
    const Reply greeting = VELQO_TRY(read_reply());
    if (greeting.code >= 400) return refused(greeting);
    VELQO_TRY(ehlo());
    if (config.secure) {
      if (!extensions.starttls)
        return failure(Kind::client, "STARTTLS is not supported on this server");
      VELQO_TRY(expect(VELQO_TRY(command("STARTTLS\r\n")), 220));
      VELQO_TRY(connection->start_tls(tls.get(), config.host));
      VELQO_TRY(ehlo());
    }
    if (config.has_login()) VELQO_TRY(login());
    return {};
  }
};

SmtpTransport::SmtpTransport(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
SmtpTransport::~SmtpTransport() = default;
SmtpTransport::SmtpTransport(SmtpTransport&&) noexcept = default;
SmtpTransport& SmtpTransport::operator=(SmtpTransport&&) noexcept = default;

core::Result<SmtpTransport> SmtpTransport::build(const SmtpConfig& config,
                                                 TransportOptions options) {
  // The parameters are made even for a plain connection, so that settings that could never
  // work with TLS fail alike either way.
  VELQO_TRY(tls_parameters());
  auto impl = std::make_unique<Impl>();
  impl->config = config;
  impl->options = options;
  if (config.secure) impl->tls = VELQO_TRY(tls_parameters());
  return SmtpTransport(std::move(impl));
}

core::Result<Reply> SmtpTransport::send(const ComposedMessage& message) {
  auto reply = m_impl->send(message);
  // After a failure the connection may be anywhere in the dialogue: it is dropped without QUIT.
  if (!reply) m_impl->connection.reset();
  return reply;
}

core::Result<bool> SmtpTransport::test_connection() {
  auto positive = m_impl->test_connection();
  if (!positive) m_impl->connection.reset();
  return positive;
}

core::Result<Reply> SmtpTransport::Impl::send(const ComposedMessage& message) {
  Impl& s = *this;
  VELQO_TRY(s.connect());
  const auto ascii = [](std::string_view text) { return !core::utf8::has_non_ascii(text); };
  bool envelope_ascii = ascii(message.envelope.from);
  for (const std::string& to : message.envelope.to) envelope_ascii = envelope_ascii && ascii(to);
  if (!envelope_ascii && !s.extensions.smtputf8)
    return failure(Kind::client,
                   "Envelope contains non-ascii chars but server does not support SMTPUTF8");
  const bool data_ascii = ascii(message.data);
  if (!data_ascii && !s.extensions.eight_bit_mime)
    return failure(Kind::client,
                   "Message contains non-ascii chars but server does not support 8BITMIME");
  std::string mail = "MAIL FROM:<" + message.envelope.from + ">";
  if (!data_ascii) mail += " BODY=8BITMIME";
  if (!envelope_ascii) mail += " SMTPUTF8";
  VELQO_TRY(s.command(mail + "\r\n"));
  for (const std::string& to : message.envelope.to)
    VELQO_TRY(s.command("RCPT TO:<" + to + ">\r\n"));
  VELQO_TRY(Impl::expect(VELQO_TRY(s.command("DATA\r\n")), 354));
  VELQO_TRY(s.connection->write(wire_data(message.data)));
  Reply reply = VELQO_TRY(s.read_reply());
  if (reply.code >= 400) return refused(reply);
  return reply;
}

core::Result<bool> SmtpTransport::Impl::test_connection() {
  Impl& s = *this;
  VELQO_TRY(s.connect());
  // Any positive reply will do, completion (2xx) or intermediate (3xx); a negative one is the
  // command's failure.
  VELQO_TRY(s.command("NOOP\r\n"));
  return true;
}

}  // namespace velqo::mail
