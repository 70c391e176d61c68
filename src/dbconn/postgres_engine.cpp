#include "dbconn/postgres_engine.hpp"

#include <poll.h>
#include <sys/eventfd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/json_write.hpp"
#include "core/utf8.hpp"
#include "dbconn/values.hpp"

namespace velqo::dbconn {
namespace {

using core::json::Kind;
using core::json::Value;

// Type identifiers of the built-in types whose values are not given as text.
constexpr Oid kBool = 16;
constexpr Oid kBytea = 17;
constexpr Oid kInt8 = 20;
constexpr Oid kInt2 = 21;
constexpr Oid kInt4 = 23;
constexpr Oid kOid = 26;
constexpr Oid kJson = 114;
constexpr Oid kFloat4 = 700;
constexpr Oid kFloat8 = 701;
constexpr Oid kJsonb = 3802;

struct ClearResult {
  void operator()(PGresult* r) const noexcept { PQclear(r); }
};
using ResultHandle = std::unique_ptr<PGresult, ClearResult>;

std::string connection_error(PGconn* conn) {
  return one_line(PQerrorMessage(conn));
}

// "ERROR: relation "t" does not exist", or the connection's message when the server sent none.
std::string result_error(PGconn* conn, const PGresult* r) {
  const char* severity = r != nullptr ? PQresultErrorField(r, PG_DIAG_SEVERITY) : nullptr;
  const char* primary = r != nullptr ? PQresultErrorField(r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (severity != nullptr && primary != nullptr) return std::string(severity) + ": " + primary;
  if (r != nullptr && *PQresultErrorMessage(r) != '\0') return one_line(PQresultErrorMessage(r));
  return connection_error(conn);
}

// Parameters go as text; the server types them from the statement.
std::optional<std::string> param_text(const Value& v) {
  switch (v.kind()) {
    case Kind::null:
      return std::nullopt;
    case Kind::boolean:
      return std::string(v.as_bool() ? "true" : "false");
    case Kind::string:
      return v.as_string();
    default:
      return core::json::to_string(v);
  }
}

template <class T>
std::optional<T> parse_number(std::string_view text) {
  T out{};
  const auto r = std::from_chars(text.data(), text.data() + text.size(), out);
  if (r.ec != std::errc{} || r.ptr != text.data() + text.size()) return std::nullopt;
  return out;
}

Value cell_value(const PGresult* r, int row, int col, Oid type) {
  if (PQgetisnull(r, row, col)) return Value{};
  const std::string_view text(PQgetvalue(r, row, col),
                              static_cast<std::size_t>(PQgetlength(r, row, col)));
  switch (type) {
    case kInt2:
    case kInt4:
    case kInt8:
      if (auto n = parse_number<std::int64_t>(text)) return Value(*n);
      break;
    case kOid:
      if (auto n = parse_number<std::uint64_t>(text)) return Value(*n);
      break;
    case kFloat4:
    case kFloat8: {
      // NaN and the infinities have no JSON form.
      if (auto d = parse_number<double>(text)) return std::isfinite(*d) ? Value(*d) : Value{};
      return Value{};
    }
    case kBool:
      return Value(text == "t");
    case kJson:
    case kJsonb:
      if (auto parsed = core::json::parse(text)) return std::move(*parsed);
      break;
    case kBytea: {
      std::size_t size = 0;
      unsigned char* bytes =
          PQunescapeBytea(reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col)), &size);
      if (bytes == nullptr) break;
      Value out(core::base64_encode(std::string_view(reinterpret_cast<const char*>(bytes), size)));
      PQfreemem(bytes);
      return out;
    }
    default:
      break;
  }
  return Value(core::utf8::lossy(text));
}

QueryResult read_rows(const PGresult* r) {
  QueryResult result;
  const int columns = PQnfields(r);
  const int rows = PQntuples(r);
  std::vector<Oid> types(static_cast<std::size_t>(columns));
  for (int c = 0; c < columns; ++c) {
    result.columns.push_back(core::utf8::lossy(PQfname(r, c)));
    types[static_cast<std::size_t>(c)] = PQftype(r, c);
  }
  result.rows.reserve(static_cast<std::size_t>(rows));
  for (int i = 0; i < rows; ++i) {
    auto& row = result.rows.emplace_back();
    row.reserve(static_cast<std::size_t>(columns));
    for (int c = 0; c < columns; ++c)
      row.push_back(cell_value(r, i, c, types[static_cast<std::size_t>(c)]));
  }
  return result;
}

// The row count of the command tag ("UPDATE 3"); 0 for commands that count nothing.
std::uint64_t command_count(const PGresult* r) {
  return parse_number<std::uint64_t>(PQcmdTuples(const_cast<PGresult*>(r))).value_or(0);
}

// Notices (a DROP ... IF EXISTS that found nothing, say) are the statement's business only.
void ignore_notice(void*, const char*) {}

}  // namespace

PgClient::PgClient(PGconn* conn, core::UniqueFd stop)
    : m_conn(conn), m_stop(std::move(stop)), m_watcher([this] { watch(); }) {}

PgClient::~PgClient() {
  const std::uint64_t one = 1;
  (void)!::write(m_stop.get(), &one, sizeof one);
  if (m_watcher.joinable()) m_watcher.join();
  PQfinish(m_conn);
}

Result<std::shared_ptr<PgClient>> PgClient::connect(const PostgreSqlConfig& config) {
  const std::string port = std::to_string(config.port.value_or(5432));
  const char* sslmode = config.ssl.value_or(false) ? "require" : "disable";
  const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", "client_encoding",
                        nullptr};
  const char* values[] = {config.host.c_str(),
                          port.c_str(),
                          config.user.c_str(),
                          config.password.c_str(),
                          config.database.c_str(),
                          sslmode,
                          "UTF8",
                          nullptr};
  // expand_dbname 0: the database name is a name, never a connection string.
  PGconn* conn = PQconnectdbParams(keys, values, 0);
  if (conn == nullptr) return std::unexpected(std::string("out of memory"));
  if (PQstatus(conn) != CONNECTION_OK) {
    std::string error = connection_error(conn);
    PQfinish(conn);
    return std::unexpected(std::move(error));
  }
  PQsetNoticeProcessor(conn, ignore_notice, nullptr);
  core::UniqueFd stop(::eventfd(0, EFD_CLOEXEC));
  if (!stop) {
    PQfinish(conn);
    return std::unexpected(std::string("eventfd failed"));
  }
  return std::make_shared<PgClient>(conn, std::move(stop));
}

void PgClient::watch() {
  int socket = -1;
  {
    const std::scoped_lock lock(m_mutex);
    socket = PQsocket(m_conn);
  }
  auto report = [this] {
    const std::string line = "PostgreSQL connection error: " + connection_error(m_conn) + "\n";
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
  };
  for (;;) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {m_stop.get(), POLLIN, 0}};
    // The time-out catches a drop that a statement noticed first (libpq then closes the socket).
    const int n = ::poll(fds, 2, 1000);
    if (n < 0 && errno != EINTR) return;
    if (fds[1].revents != 0) return;
    std::unique_lock lock(m_mutex, std::defer_lock);
    if (fds[0].revents != 0) {
      lock.lock();
    } else if (!lock.try_lock()) {
      continue;
    }
    if (fds[0].revents != 0 && PQstatus(m_conn) == CONNECTION_OK) {
      if (PQconsumeInput(m_conn) != 0) {
        while (PGnotify* note = PQnotifies(m_conn)) PQfreemem(note);
      }
    }
    if (PQstatus(m_conn) != CONNECTION_OK) {
      report();
      return;
    }
  }
}

Results PgClient::run(std::span<const Statement> statements) {
  const std::scoped_lock lock(m_mutex);
  std::vector<QueryResult> out;
  out.reserve(statements.size());
  for (const Statement& s : statements) {
    const std::string prefix = reads_as_select(s.sql) ? "Failed to execute PostgreSQL query: "
                                                      : "Failed to execute PostgreSQL statement: ";
    // libpq takes NUL-terminated texts: a NUL inside would cut the text short unseen.
    if (s.sql.find('\0') != std::string_view::npos)
      return std::unexpected(prefix + "the SQL text holds a NUL byte");
    std::vector<std::optional<std::string>> texts;
    texts.reserve(s.params.size());
    for (const Value& v : s.params) {
      texts.push_back(param_text(v));
      if (texts.back() && texts.back()->find('\0') != std::string::npos)
        return std::unexpected(prefix + "parameter $" + std::to_string(texts.size()) +
                               " holds a NUL byte, which PostgreSQL text cannot hold");
    }
    std::vector<const char*> pointers;
    pointers.reserve(texts.size());
    for (const auto& t : texts) pointers.push_back(t ? t->c_str() : nullptr);
    const std::string sql(s.sql);
    ResultHandle r(PQexecParams(m_conn, sql.c_str(), static_cast<int>(pointers.size()), nullptr,
                                pointers.data(), nullptr, nullptr, 0));
    switch (r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR) {
      case PGRES_TUPLES_OK:
        out.push_back(read_rows(r.get()));
        break;
      case PGRES_COMMAND_OK:
      case PGRES_EMPTY_QUERY:
        out.push_back(statement_result(command_count(r.get()), std::nullopt));
        break;
      case PGRES_COPY_IN:
      case PGRES_COPY_OUT: {
        // COPY needs a data stream that these commands do not have: end it at once.
        if (PQresultStatus(r.get()) == PGRES_COPY_IN) {
          (void)PQputCopyEnd(m_conn, "COPY FROM STDIN is not supported here");
        } else {
          char* row = nullptr;
          while (PQgetCopyData(m_conn, &row, 0) > 0) PQfreemem(row);
        }
        while (PGresult* rest = PQgetResult(m_conn)) PQclear(rest);
        return std::unexpected(prefix + "COPY to or from the client is not supported");
      }
      default:
        return std::unexpected(prefix + result_error(m_conn, r.get()));
    }
  }
  return out;
}

Result<> PgClient::ping() {
  const std::scoped_lock lock(m_mutex);
  ResultHandle r(PQexec(m_conn, ""));
  if (r && PQresultStatus(r.get()) == PGRES_EMPTY_QUERY) return {};
  return std::unexpected(result_error(m_conn, r.get()));
}

}  // namespace velqo::dbconn
