// The desktop services that plugin commands use beside the windows: dialogs, the clipboard and
// notifications. The GTK shell provides them; tests use their own.
#pragma once

namespace velqo::platform {

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  virtual ~Desktop() = default;
};

}  // namespace velqo::platform
