#include "dbconn/mysql_engine.hpp"

#include <errmsg.h>
#include <fmt/format.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "core/json_write.hpp"
#include "core/utf8.hpp"

namespace velqo::dbconn {
namespace {

using core::json::Kind;
using core::json::Value;

// How long a caller waits for a connection when all of them are in use.
constexpr auto kAcquireWait = std::chrono::seconds(30);
constexpr unsigned kConnectTimeoutSeconds = 30;

std::string describe(unsigned code, const char* state, const char* message) {
  return "ERROR " + std::to_string(code) + " (" + (state != nullptr ? state : "HY000") +
         "): " + (message != nullptr ? message : "");
}

std::string connection_error(MYSQL* m) {
  return describe(mysql_errno(m), mysql_sqlstate(m), mysql_error(m));
}

std::string statement_error(MYSQL_STMT* s) {
  return describe(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// The connection itself is gone: it must not go back to the pool.
bool connection_lost(unsigned code) {
  return code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST || code == CR_SERVER_LOST_EXTENDED;
}

struct CloseStatement {
  void operator()(MYSQL_STMT* s) const noexcept { mysql_stmt_close(s); }
};
using StatementHandle = std::unique_ptr<MYSQL_STMT, CloseStatement>;

// The storage behind the bound parameters; the binds point into it.
struct Param {
  long long integer = 0;
  double real = 0;
  std::string text;
};

void bind_params(std::span<const Value> values, std::vector<Param>& store,
                 std::vector<MYSQL_BIND>& binds) {
  store.resize(values.size());
  binds.assign(values.size(), MYSQL_BIND{});
  for (std::size_t i = 0; i < values.size(); ++i) {
    const Value& v = values[i];
    Param& p = store[i];
    MYSQL_BIND& b = binds[i];
    switch (v.kind()) {
      case Kind::null:
        b.buffer_type = MYSQL_TYPE_NULL;
        continue;
      case Kind::boolean:
        p.integer = v.as_bool() ? 1 : 0;
        break;
      case Kind::signed_int:
        p.integer = v.as_signed();
        break;
      case Kind::unsigned_int:
        p.integer = static_cast<long long>(v.as_unsigned());
        b.is_unsigned =
            v.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<long long>::max());
        break;
      case Kind::floating:
        p.real = v.as_double();
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &p.real;
        continue;
      case Kind::string:
      case Kind::array:
      case Kind::object:
      case Kind::bytes:
        p.text = v.is_string() ? v.as_string() : core::json::to_string(v);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = p.text.data();
        b.buffer_length = p.text.size();
        continue;
    }
    b.buffer_type = MYSQL_TYPE_LONGLONG;
    b.buffer = &p.integer;
  }
}

enum class Form : std::uint8_t { integer, single, real, time, bytes };

Form form_of(const MYSQL_FIELD& f) {
  switch (f.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
      return Form::integer;
    case MYSQL_TYPE_FLOAT:
      return Form::single;
    case MYSQL_TYPE_DOUBLE:
      return Form::real;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIME:
      return Form::time;
    default:
      return Form::bytes;
  }
}

// The result buffer of one column.
struct Cell {
  Form form = Form::bytes;
  bool is_unsigned = false;
  bool is_time_of_day = false;  // TIME rather than a date
  long long integer = 0;
  float single = 0;
  double real = 0;
  MYSQL_TIME time{};
  std::vector<char> bytes;
  unsigned long length = 0;
  my_bool is_null = 0;
  my_bool error = 0;
};

std::string two(unsigned n) {
  return fmt::format("{:02}", n);
}

std::string fraction(unsigned long micro) {
  if (micro == 0) return {};
  return fmt::format(".{:06}", micro);
}

// TIME as [-]HH:MM:SS[.ffffff] with the days folded into the hours; dates as
// YYYY-MM-DD HH:MM:SS[.ffffff] (a DATE at midnight).
std::string time_text(const MYSQL_TIME& t, bool time_of_day) {
  if (time_of_day) {
    return std::string(t.neg ? "-" : "") + two(t.day * 24 + t.hour) + ":" + two(t.minute) + ":" +
           two(t.second) + fraction(t.second_part);
  }
  return fmt::format("{:04}", t.year) + "-" + two(t.month) + "-" + two(t.day) + " " + two(t.hour) +
         ":" + two(t.minute) + ":" + two(t.second) + fraction(t.second_part);
}

Value cell_value(const Cell& c) {
  if (c.is_null) return Value{};
  switch (c.form) {
    case Form::integer:
      return c.is_unsigned ? Value(static_cast<std::uint64_t>(c.integer)) : Value(c.integer);
    case Form::single:
      return std::isfinite(c.single) ? Value(static_cast<double>(c.single)) : Value(0);
    case Form::real:
      return std::isfinite(c.real) ? Value(c.real) : Value(0);
    case Form::time:
      return Value(time_text(c.time, c.is_time_of_day));
    case Form::bytes:
      return Value(core::utf8::lossy(std::string_view(c.bytes.data(), c.length)));
  }
  return Value{};
}

// Reads every row of the statement's result set.
Result<QueryResult> read_rows(MYSQL_STMT* stmt, MYSQL_RES* meta) {
  if (mysql_stmt_store_result(stmt) != 0) return std::unexpected(statement_error(stmt));
  const unsigned count = mysql_num_fields(meta);
  const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
  QueryResult result;
  std::vector<Cell> cells(count);
  std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& f = fields[i];
    result.columns.push_back(
        core::utf8::lossy(std::string_view(f.name != nullptr ? f.name : "", f.name_length)));
    Cell& c = cells[i];
    MYSQL_BIND& b = binds[i];
    c.form = form_of(f);
    c.is_unsigned = (f.flags & UNSIGNED_FLAG) != 0;
    c.is_time_of_day = f.type == MYSQL_TYPE_TIME;
    b.is_null = &c.is_null;
    b.error = &c.error;
    b.length = &c.length;
    switch (c.form) {
      case Form::integer:
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &c.integer;
        b.is_unsigned = c.is_unsigned;
        break;
      case Form::single:
        b.buffer_type = MYSQL_TYPE_FLOAT;
        b.buffer = &c.single;
        break;
      case Form::real:
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &c.real;
        break;
      case Form::time:
        b.buffer_type = f.type;
        b.buffer = &c.time;
        b.buffer_length = sizeof c.time;
        break;
      case Form::bytes:
        c.bytes.resize(std::max<unsigned long>(f.max_length, 1));
        b.buffer_type = MYSQL_TYPE_BLOB;
        b.buffer = c.bytes.data();
        b.buffer_length = c.bytes.size();
        break;
    }
  }
  if (count > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0)
    return std::unexpected(statement_error(stmt));
  for (;;) {
    const int rc = mysql_stmt_fetch(stmt);
    if (rc == MYSQL_NO_DATA) break;
    if (rc == 1) return std::unexpected(statement_error(stmt));
    if (rc == MYSQL_DATA_TRUNCATED) {
      // A value longer than the longest the server announced: read it again, whole.
      for (unsigned i = 0; i < count; ++i) {
        Cell& c = cells[i];
        if (c.form != Form::bytes || c.is_null || c.length <= c.bytes.size()) continue;
        c.bytes.resize(c.length);
        binds[i].buffer = c.bytes.data();
        binds[i].buffer_length = c.bytes.size();
        if (mysql_stmt_fetch_column(stmt, &binds[i], i, 0) != 0)
          return std::unexpected(statement_error(stmt));
      }
    }
    auto& row = result.rows.emplace_back();
    row.reserve(count);
    for (const Cell& c : cells) row.push_back(cell_value(c));
  }
  return result;
}

}  // namespace

// A connection taken from the pool; it goes back (or, when lost, away) when the lease ends.
class MysqlPool::Lease {
 public:
  Lease(std::shared_ptr<MysqlPool> pool, MysqlHandle handle)
      : m_pool(std::move(pool)), m_handle(std::move(handle)) {}
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease() {
    if (m_pool && m_handle) m_pool->give_back(std::move(m_handle), m_healthy);
  }
  [[nodiscard]] MYSQL* get() const { return m_handle.get(); }
  void note(unsigned code) {
    if (connection_lost(code)) m_healthy = false;
  }

 private:
  std::shared_ptr<MysqlPool> m_pool;
  MysqlHandle m_handle;
  bool m_healthy = true;
};

MysqlPool::MysqlPool(const MysqlConfig& config)
    : m_host(config.host),
      m_port(config.port.value_or(3306)),
      m_user(config.user),
      m_password(config.password),
      m_database(config.database),
      m_ssl(config.ssl.value_or(false)) {}

Result<MysqlHandle> MysqlPool::connect() const {
  MysqlHandle m(mysql_init(nullptr));
  if (!m) return std::unexpected(std::string("out of memory"));
  const unsigned protocol = MYSQL_PROTOCOL_TCP;
  mysql_optionsv(m.get(), MYSQL_OPT_PROTOCOL, &protocol);
  mysql_optionsv(m.get(), MYSQL_OPT_CONNECT_TIMEOUT, &kConnectTimeoutSeconds);
  mysql_optionsv(m.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  if (m_ssl) {
    const my_bool enforce = 1;
    mysql_optionsv(m.get(), MYSQL_OPT_SSL_ENFORCE, &enforce);
  }
  if (mysql_real_connect(m.get(), m_host.c_str(), m_user.c_str(), m_password.c_str(),
                         m_database.c_str(), m_port, nullptr, 0) == nullptr) {
    return std::unexpected(connection_error(m.get()));
  }
  // The client may fall back to plain TCP when the server offers no TLS; `ssl` forbids that.
  if (m_ssl && mysql_get_ssl_cipher(m.get()) == nullptr) {
    return std::unexpected(describe(CR_SSL_CONNECTION_ERROR, "HY000",
                                    "TLS/SSL error: SSL is required, but the server does not "
                                    "support it"));
  }
  return m;
}

Result<std::shared_ptr<MysqlPool>> MysqlPool::create(const MysqlConfig& config) {
  static std::once_flag library;
  std::call_once(library, [] { mysql_library_init(0, nullptr, nullptr); });
  auto pool = std::make_shared<MysqlPool>(config);
  std::vector<MysqlHandle> opened;
  for (std::size_t i = 0; i < kInitial; ++i) {
    auto handle = pool->connect();
    if (!handle) return std::unexpected(std::move(handle.error()));
    opened.push_back(std::move(*handle));
  }
  pool->m_open = opened.size();
  pool->m_idle = std::move(opened);
  return pool;
}

Result<MysqlPool::Lease> MysqlPool::acquire() {
  std::unique_lock lock(m_mutex);
  if (!m_freed.wait_for(lock, kAcquireWait, [&] { return !m_idle.empty() || m_open < kMax; })) {
    return std::unexpected("no connection came free within " +
                           std::to_string(kAcquireWait.count()) + " s (all " +
                           std::to_string(kMax) + " in use)");
  }
  if (!m_idle.empty()) {
    MysqlHandle handle = std::move(m_idle.back());
    m_idle.pop_back();
    return Lease(shared_from_this(), std::move(handle));
  }
  ++m_open;
  lock.unlock();
  auto handle = connect();
  if (!handle) {
    lock.lock();
    --m_open;
    m_freed.notify_one();
    return std::unexpected(std::move(handle.error()));
  }
  return Lease(shared_from_this(), std::move(*handle));
}

void MysqlPool::give_back(MysqlHandle handle, bool healthy) {
  // What a caller left behind (an open transaction, session variables) does not reach the next.
  if (healthy && mysql_reset_connection(handle.get()) != 0) healthy = false;
  const std::scoped_lock lock(m_mutex);
  if (healthy)
    m_idle.push_back(std::move(handle));
  else
    --m_open;
  m_freed.notify_one();
}

Results MysqlPool::run(std::span<const Statement> statements) {
  auto lease = acquire();
  if (!lease) return std::unexpected("Failed to get MySQL connection: " + lease.error());
  std::vector<QueryResult> out;
  out.reserve(statements.size());
  for (const Statement& s : statements) {
    const std::string_view prefix = reads_as_select(s.sql) ? "Failed to execute MySQL query: "
                                                           : "Failed to execute MySQL statement: ";
    auto fail = [&](MYSQL_STMT* stmt) -> Results {
      lease->note(mysql_stmt_errno(stmt));
      return std::unexpected(std::string(prefix) + statement_error(stmt));
    };
    StatementHandle stmt(mysql_stmt_init(lease->get()));
    if (!stmt) {
      lease->note(mysql_errno(lease->get()));
      return std::unexpected(std::string(prefix) + connection_error(lease->get()));
    }
    const my_bool update_max = 1;
    mysql_stmt_attr_set(stmt.get(), STMT_ATTR_UPDATE_MAX_LENGTH, &update_max);
    if (mysql_stmt_prepare(stmt.get(), s.sql.data(), s.sql.size()) != 0) return fail(stmt.get());
    const unsigned long wanted = mysql_stmt_param_count(stmt.get());
    if (wanted != s.params.size()) {
      return std::unexpected(std::string(prefix) + "Statement takes " + std::to_string(wanted) +
                             " parameters but " + std::to_string(s.params.size()) +
                             " was supplied");
    }
    std::vector<Param> store;
    std::vector<MYSQL_BIND> binds;
    bind_params(s.params, store, binds);
    if (!binds.empty() && mysql_stmt_bind_param(stmt.get(), binds.data()) != 0)
      return fail(stmt.get());
    if (mysql_stmt_execute(stmt.get()) != 0) return fail(stmt.get());

    QueryResult result;
    if (MYSQL_RES* meta = mysql_stmt_result_metadata(stmt.get()); meta != nullptr) {
      auto rows = read_rows(stmt.get(), meta);
      mysql_free_result(meta);
      if (!rows) {
        lease->note(mysql_stmt_errno(stmt.get()));
        return std::unexpected(std::string(prefix) + rows.error());
      }
      result = std::move(*rows);
    } else {
      result =
          statement_result(mysql_stmt_affected_rows(stmt.get()), mysql_stmt_insert_id(stmt.get()));
    }
    // A procedure's further result sets are read and dropped, so the connection stays in step.
    for (int rc = mysql_stmt_next_result(stmt.get()); rc == 0;
         rc = mysql_stmt_next_result(stmt.get())) {
      mysql_stmt_free_result(stmt.get());
    }
    out.push_back(std::move(result));
  }
  return out;
}

Result<> MysqlPool::ping() {
  auto lease = acquire();
  if (!lease) return std::unexpected(std::move(lease.error()));
  if (mysql_ping(lease->get()) != 0) {
    lease->note(mysql_errno(lease->get()));
    return std::unexpected(connection_error(lease->get()));
  }
  return {};
}

}  // namespace velqo::dbconn
