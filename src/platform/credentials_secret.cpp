// The credential store on the Secret Service, through libsecret's synchronous calls. Each call
// gets a cancellable that a watchdog cancels when the time limit passes: libsecret then gives
// up whatever it waits for (the bus, an unlock prompt) and the call fails.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/credentials.hpp"

namespace velqo::platform {
namespace {

const SecretSchema* schema() {
  static const SecretSchema kSchema = {
      "app.velqo.Credential",
      // Entries are found by their attributes alone, also those another tool wrote.
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &kSchema;
}

struct ErrorFree {
  GError* error = nullptr;
  ~ErrorFree() {
    if (error != nullptr) g_error_free(error);
  }
};

// Runs fn(cancellable), cancelling it when the limit passes first.
template <class Fn>
auto within(std::chrono::milliseconds limit, Fn fn) {
  GCancellable* cancellable = g_cancellable_new();
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  std::thread watchdog([&] {
    std::unique_lock lock(mutex);
    if (!finished.wait_for(lock, limit, [&] { return done; })) g_cancellable_cancel(cancellable);
  });
  auto result = fn(cancellable);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  finished.notify_one();
  watchdog.join();
  g_object_unref(cancellable);
  return result;
}

class SecretServiceStore final : public CredentialStore {
 public:
  explicit SecretServiceStore(std::chrono::milliseconds limit) : m_limit(limit) {}

  bool write(const CredentialEntry& entry, std::string_view secret) override {
    const std::string text(secret);
    return within(m_limit, [&](GCancellable* cancellable) {
      ErrorFree e;
      const gboolean stored = secret_password_store_sync(
          schema(), SECRET_COLLECTION_DEFAULT, entry.label.c_str(), text.c_str(), cancellable,
          &e.error, "service", entry.service.c_str(), "target", entry.target.c_str(), "account",
          entry.account.c_str(), nullptr);
      return stored != FALSE && e.error == nullptr;
    });
  }

  std::optional<std::string> read(std::string_view target) override {
    const std::string t(target);
    return within(m_limit, [&](GCancellable* cancellable) -> std::optional<std::string> {
      ErrorFree e;
      SecretValue* value = secret_password_lookup_binary_sync(schema(), cancellable, &e.error,
                                                              "target", t.c_str(), nullptr);
      if (value == nullptr) return std::nullopt;
      gsize length = 0;
      const gchar* bytes = secret_value_get(value, &length);
      std::optional<std::string> out = std::string(bytes, length);
      secret_value_unref(value);
      return out;
    });
  }

  bool remove(std::string_view target) override {
    const std::string t(target);
    return within(m_limit, [&](GCancellable* cancellable) {
      ErrorFree e;
      const gboolean removed =
          secret_password_clear_sync(schema(), cancellable, &e.error, "target", t.c_str(), nullptr);
      return removed != FALSE && e.error == nullptr;
    });
  }

 private:
  std::chrono::milliseconds m_limit;
};

}  // namespace

std::unique_ptr<CredentialStore> secret_service_store(std::chrono::milliseconds limit) {
  return std::make_unique<SecretServiceStore>(limit);
}

}  // namespace velqo::platform
