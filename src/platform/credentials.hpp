// The user's credential store: secrets filed under a target name, kept by the desktop's Secret
// Service (never in a file of ours). Every member may block for a while on the bus, so callers
// run it off the main thread; none of them waits longer than the store's time limit, so a
// locked keyring whose unlock prompt nobody answers gives a failure instead of a hang.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace velqo::platform {

// What identifies and describes one entry.
struct CredentialEntry {
  std::string service;  // the program part that owns it
  std::string target;   // the entry's identity: one entry per target
  std::string account;  // the user name it belongs to (descriptive)
  std::string label;    // shown by keyring tools (descriptive)
};

class CredentialStore {
 public:
  CredentialStore() = default;
  CredentialStore(const CredentialStore&) = delete;
  CredentialStore& operator=(const CredentialStore&) = delete;
  virtual ~CredentialStore() = default;

  // Files the secret under the entry's target, replacing what was there. False on any failure.
  [[nodiscard]] virtual bool write(const CredentialEntry& entry, std::string_view secret) = 0;
  // The secret filed under the target; nothing when there is none or it cannot be read.
  [[nodiscard]] virtual std::optional<std::string> read(std::string_view target) = 0;
  // Removes the target's entry: true when one was removed.
  [[nodiscard]] virtual bool remove(std::string_view target) = 0;
};

// The Secret Service on the session bus (libsecret), each call bounded by `limit`: long enough
// to type the password of an unlock prompt, short enough that nobody waits for ever.
[[nodiscard]] std::unique_ptr<CredentialStore> secret_service_store(
    std::chrono::milliseconds limit = std::chrono::seconds(25));

}  // namespace velqo::platform
