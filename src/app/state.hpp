// Shared state that commands receive, and the handle that ties the program's parts together.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "app/i18n.hpp"
#include "core/guarded.hpp"
#include "dbconn/manager.hpp"
#include "mcp/install_registry.hpp"
#include "mcp/state.hpp"
#include "net/registries.hpp"
#include "platform/credentials.hpp"
#include "store/database.hpp"

namespace velqo::core {
class Runtime;
}
namespace velqo::platform {
class Shell;
}

namespace velqo::app {

class AppState {
 public:
  explicit AppState(std::string device_id) : m_device_id(std::move(device_id)) {}

  // Never changes, so it is read without a lock.
  [[nodiscard]] const std::string& device_id() const { return m_device_id; }

  void set_i18n(I18nData data) { m_i18n.set(std::move(data)); }
  [[nodiscard]] I18nData i18n() const { return m_i18n.get(); }

  // The store slot: empty until start-up (or a restore) opens the store. The slot is a shared
  // cell with its own locks, so it is used without this object's locks.
  [[nodiscard]] const store::DatabaseSlot& db() const { return m_db; }

  // The running downloads and streams, each registry with its own lock.
  [[nodiscard]] net::Registries& net() { return m_net; }
  // The user's credential store (the Secret Service); it connects on first use.
  [[nodiscard]] platform::CredentialStore& credentials() const { return *m_credentials; }
  // The MCP sessions; the registry locks itself.
  [[nodiscard]] mcp::McpState& mcp() { return m_mcp; }
  // The named database connections; the registry has its own locks.
  [[nodiscard]] dbconn::UniversalDatabaseManager& dbconn() { return m_dbconn; }
  // The MCP installer's progress counters and running installations; locks of its own.
  [[nodiscard]] mcp::InstallRegistry& installs() { return m_installs; }

 private:
  const std::string m_device_id;
  core::Guarded<I18nData> m_i18n;
  store::DatabaseSlot m_db;
  net::Registries m_net;
  std::unique_ptr<platform::CredentialStore> m_credentials = platform::secret_service_store();
  mcp::McpState m_mcp;
  dbconn::UniversalDatabaseManager m_dbconn;
  mcp::InstallRegistry m_installs;
};

// What a command can reach: the window shell, the command runtime and the shared state.
struct App {
  platform::Shell& shell;
  core::Runtime& runtime;
  AppState& state;
};

}  // namespace velqo::app
