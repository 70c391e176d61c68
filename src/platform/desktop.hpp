// The desktop services that plugin commands use beside the windows: dialogs, the clipboard and
// notifications. The GTK shell provides them; tests use their own.
//
// Every member may be called from any thread and none of them waits: each hands its answer to
// a completion that runs exactly once, possibly before the member returns (an operation that
// finishes at once) or much later (a dialog the user keeps open). A completion must not block:
// with GTK it runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.hpp"

namespace velqo::platform {

enum class MessageKind : std::uint8_t { info, warning, error };

// A dialog that shows a message and a row of buttons.
struct MessageDialog {
  std::optional<std::string> title;
  std::string message;
  MessageKind kind = MessageKind::info;
  // The labels of the buttons, in the order shown; at least one. The last is the default.
  std::vector<std::string> buttons;
  friend bool operator==(const MessageDialog&, const MessageDialog&) = default;
};

// A named group of file extensions for the file dialogs ("png", without the dot; "*" for any).
struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
  friend bool operator==(const FileFilter&, const FileFilter&) = default;
};

enum class PickTarget : std::uint8_t { files, folders };
enum class Selection : std::uint8_t { single, multiple };

struct OpenDialog {
  std::optional<std::string> title;
  PickTarget target = PickTarget::files;
  Selection selection = Selection::single;
  std::vector<FileFilter> filters;
  // A folder to start in, or a file to start at (in its folder).
  std::optional<std::filesystem::path> default_path;
  friend bool operator==(const OpenDialog&, const OpenDialog&) = default;
};

struct SaveDialog {
  std::optional<std::string> title;
  std::vector<FileFilter> filters;
  // A folder to start in, or a suggested file (its folder and name).
  std::optional<std::filesystem::path> default_path;
  friend bool operator==(const SaveDialog&, const SaveDialog&) = default;
};

// An image as the clipboard carries it: 8-bit RGBA, straight alpha, rows from the top.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

struct Notification {
  std::string title;
  std::string body;
  // A themed icon name or an absolute file path; nothing: the program's own.
  std::optional<std::string> icon;
  friend bool operator==(const Notification&, const Notification&) = default;
};

// Completions. A failure means the operation could not be carried out (the dialog could not be
// shown, the clipboard could not be read, no notification service answered).
//   The index of the pressed button; nothing when the dialog was closed without one.
using MessageDone = std::move_only_function<void(Result<std::optional<std::size_t>>)>;
//   The chosen paths in the dialog's order; nothing when the user cancelled.
using OpenDone =
    std::move_only_function<void(Result<std::optional<std::vector<std::filesystem::path>>>)>;
using SaveDone = std::move_only_function<void(Result<std::optional<std::filesystem::path>>)>;
using TextDone = std::move_only_function<void(Result<std::string>)>;
using ImageDone = std::move_only_function<void(Result<RgbaImage>)>;
using Done = std::move_only_function<void(Result<void>)>;

// Failure texts shared by every implementation.
inline constexpr std::string_view kClipboardHoldsNoText = "the clipboard holds no text";
inline constexpr std::string_view kClipboardHoldsNoImage = "the clipboard holds no image";

class Desktop {
 public:
  Desktop() = default;
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  virtual ~Desktop() = default;

  // Dialogs belong to the window of `window` (shown over it, which takes no input meanwhile);
  // an empty or unknown label gives a dialog of its own.
  virtual void show_message(std::string_view window, MessageDialog dialog, MessageDone done) = 0;
  virtual void show_open(std::string_view window, OpenDialog dialog, OpenDone done) = 0;
  virtual void show_save(std::string_view window, SaveDialog dialog, SaveDone done) = 0;

  // The clipboard (the one that copy and paste use). Reading fails with kClipboardHoldsNoText
  // or kClipboardHoldsNoImage when it holds nothing of that kind.
  virtual void read_text(TextDone done) = 0;
  virtual void read_image(ImageDone done) = 0;
  virtual void write_text(std::string text, Done done) = 0;
  // HTML for the programs that take it, the alternative text (or else the HTML itself) for
  // those that take only text.
  virtual void write_html(std::string html, std::optional<std::string> alt_text, Done done) = 0;
  virtual void write_image(RgbaImage image, Done done) = 0;
  // Leaves the clipboard empty, whoever filled it.
  virtual void clear_clipboard(Done done) = 0;

  // Shows a notification through the desktop's notification service.
  virtual void notify(Notification notification, Done done) = 0;
};

}  // namespace velqo::platform
