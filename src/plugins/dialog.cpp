// The dialog plugin: message, question and confirmation dialogs, and the file dialogs. The
// bodies only show the dialog; the answer follows when the user closes it. Files chosen in a
// dialog join the shell's run-time file scope, so the page can read (or write) what the user
// picked.
#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/json_read.hpp"
#include "core/json_write.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/desktop.hpp"
#include "plugins/catalogue.hpp"

namespace velqo::plugins {
namespace {

struct FilterArgs {
  std::string name;
  std::vector<std::string> extensions;
};

struct OpenArgs {
  std::optional<std::string> title;
  std::optional<bool> multiple;
  std::optional<bool> directory;
  std::optional<std::vector<FilterArgs>> filters;
  std::optional<std::string> default_path;
};

struct SaveArgs {
  std::optional<std::string> title;
  std::optional<std::vector<FilterArgs>> filters;
  std::optional<std::string> default_path;
};

}  // namespace
}  // namespace velqo::plugins

namespace velqo::core::json {

template <>
struct EnumNames<platform::MessageKind> {
  static constexpr std::array<std::pair<std::string_view, platform::MessageKind>, 3> variants{{
      {"info", platform::MessageKind::info},
      {"warning", platform::MessageKind::warning},
      {"error", platform::MessageKind::error},
  }};
};

template <>
struct Record<plugins::FilterArgs> {
  static constexpr std::string_view name = "DialogFilter";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields =
      std::make_tuple(field("name", &plugins::FilterArgs::name),
                      field("extensions", &plugins::FilterArgs::extensions));
};

template <>
struct Record<plugins::OpenArgs> {
  static constexpr std::string_view name = "OpenDialogOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("title", &plugins::OpenArgs::title), field("multiple", &plugins::OpenArgs::multiple),
      field("directory", &plugins::OpenArgs::directory),
      field("filters", &plugins::OpenArgs::filters),
      field("defaultPath", &plugins::OpenArgs::default_path));
};

template <>
struct Record<plugins::SaveArgs> {
  static constexpr std::string_view name = "SaveDialogOptions";
  static constexpr Duplicates duplicates = Duplicates::last;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("title", &plugins::SaveArgs::title), field("filters", &plugins::SaveArgs::filters),
      field("defaultPath", &plugins::SaveArgs::default_path));
};

}  // namespace velqo::core::json

namespace velqo::plugins {
namespace {

namespace fs = std::filesystem;

Result<platform::Desktop*> desktop_of(const Call& call) {
  if (call.services.desktop == nullptr)
    return std::unexpected(std::string("dialogs are not available"));
  return call.services.desktop;
}

std::string label_or(const std::optional<std::string>& label, std::string_view fallback) {
  return label && !label->empty() ? *label : std::string(fallback);
}

// "png" and ".png" both name the extension png.
std::vector<platform::FileFilter> filters_of(const std::optional<std::vector<FilterArgs>>& args) {
  std::vector<platform::FileFilter> filters;
  if (!args) return filters;
  for (const FilterArgs& arg : *args) {
    platform::FileFilter filter{.name = arg.name, .extensions = {}};
    for (const std::string& extension : arg.extensions) {
      const std::size_t start = extension.find_first_not_of('.');
      if (start != std::string::npos) filter.extensions.push_back(extension.substr(start));
    }
    filters.push_back(std::move(filter));
  }
  return filters;
}

// Grants the page the files the user chose. A grant that fails is logged: the answer still
// names what the user chose.
void allow_chosen(Services& services, const std::vector<fs::path>& files) {
  for (const fs::path& file : files) {
    if (auto allowed = services.shell.allow_file_in_fs_scope(file); !allowed)
      core::log::logger("app").error("chosen file {} not added to the file scope: {}",
                                     file.native(), allowed.error());
  }
}

// The three message dialogs differ in their buttons and in how the pressed one is answered.
struct Buttons {
  std::vector<std::string> labels;  // in the order shown, the affirmative one last
  // The JSON answer for the pressed button's index; closing the dialog counts as index 0.
  std::string (*answer)(const std::vector<std::string>& labels, std::size_t index);
};

using Label = std::optional<std::string>;
using Kind = std::optional<platform::MessageKind>;

// A message dialog's row: its button labels, then the dialog service and the dialog's texts.
template <auto Fn, class... Labels>
constexpr Body message_row = &bind<Fn, Labels..., Read<desktop_of>, Arg<"message", std::string>,
                                   Arg<"title", Label>, Arg<"kind", Kind>>;

Answer show_message(Call& call, Buttons buttons, platform::Desktop* desktop, std::string message,
                    Label title, Kind kind) {
  platform::MessageDialog dialog{
      .title = std::move(title),
      .message = std::move(message),
      .kind = kind.value_or(platform::MessageKind::info),
      .buttons = buttons.labels,
  };
  desktop->show_message(call.window(), std::move(dialog),
                        [resolver = call.defer(), buttons = std::move(buttons)](
                            Result<std::optional<std::size_t>> pressed) mutable {
                          if (!pressed) {
                            resolver.reject_text(pressed.error());
                            return;
                          }
                          const std::size_t index = pressed->value_or(0);
                          if (index >= buttons.labels.size()) {
                            resolver.reject_text("the dialog answered an unknown button");
                            return;
                          }
                          resolver.resolve(buttons.answer(buttons.labels, index));
                        });
  return null_answer();
}

// message: the label of the pressed button; closed without one, the cancel button's label if
// there is one, else the only button's.
Answer message(Call& call, Label ok, Label cancel, platform::Desktop* desktop, std::string text,
               Label title, Kind kind) {
  Buttons buttons{.labels = {},
                  .answer = [](const std::vector<std::string>& labels, std::size_t index) {
                    return json_text(labels[index]);
                  }};
  if (cancel) buttons.labels.push_back(label_or(cancel, "Cancel"));
  buttons.labels.push_back(label_or(ok, "Ok"));
  return show_message(call, std::move(buttons), desktop, std::move(text), std::move(title), kind);
}

// ask and confirm: true for the affirmative button; false for the other one or for closing.
std::string affirmative(const std::vector<std::string>& /*labels*/, std::size_t index) {
  return index == 1 ? "true" : "false";
}

Answer ask(Call& call, Label yes, Label no, platform::Desktop* desktop, std::string text,
           Label title, Kind kind) {
  return show_message(call,
                      {.labels = {label_or(no, "No"), label_or(yes, "Yes")}, .answer = affirmative},
                      desktop, std::move(text), std::move(title), kind);
}

Answer confirm(Call& call, Label ok, Label cancel, platform::Desktop* desktop, std::string text,
               Label title, Kind kind) {
  return show_message(
      call, {.labels = {label_or(cancel, "Cancel"), label_or(ok, "Ok")}, .answer = affirmative},
      desktop, std::move(text), std::move(title), kind);
}

std::string path_list(const std::vector<fs::path>& paths) {
  core::json::Writer w;
  w.begin_array();
  for (const fs::path& path : paths) w.value(path.native());
  w.end_array();
  return std::move(w).take();
}

// open: one path (or null) for a single choice, a list (or null) for several.
Answer open(Call& call, platform::Desktop* desktop, std::optional<OpenArgs> args) {
  const OpenArgs options = args.value_or(OpenArgs{});
  const bool folders = options.directory.value_or(false);
  const bool multiple = options.multiple.value_or(false);

  platform::OpenDialog dialog{
      .title = options.title,
      .target = folders ? platform::PickTarget::folders : platform::PickTarget::files,
      .selection = multiple ? platform::Selection::multiple : platform::Selection::single,
      .filters = filters_of(options.filters),
      .default_path =
          options.default_path ? std::optional<fs::path>(*options.default_path) : std::nullopt,
  };
  Services& services = call.services;
  desktop->show_open(
      call.window(), std::move(dialog),
      [&services, resolver = call.defer(), folders,
       multiple](Result<std::optional<std::vector<fs::path>>> chosen) mutable {
        if (!chosen) {
          resolver.reject_text(chosen.error());
          return;
        }
        if (!*chosen) {
          resolver.resolve(null_answer());
          return;
        }
        // The scope keeps its grants in a file: that is work for the blocking pool.
        services.runtime.spawn_blocking([&services, resolver = std::move(resolver),
                                         paths = std::move(**chosen), folders, multiple]() mutable {
          // The run-time scope holds single files, so a chosen folder is not added.
          if (!folders) allow_chosen(services, paths);
          if (multiple)
            resolver.resolve(path_list(paths));
          else if (paths.empty())
            resolver.resolve(null_answer());
          else
            resolver.resolve(json_text(paths.front().native()));
        });
      });
  return null_answer();
}

// save: the chosen path, or null.
Answer save(Call& call, platform::Desktop* desktop, std::optional<SaveArgs> args) {
  const SaveArgs options = args.value_or(SaveArgs{});

  platform::SaveDialog dialog{
      .title = options.title,
      .filters = filters_of(options.filters),
      .default_path =
          options.default_path ? std::optional<fs::path>(*options.default_path) : std::nullopt,
  };
  Services& services = call.services;
  desktop->show_save(
      call.window(), std::move(dialog),
      [&services, resolver = call.defer()](Result<std::optional<fs::path>> chosen) mutable {
        if (!chosen) {
          resolver.reject_text(chosen.error());
          return;
        }
        if (!*chosen) {
          resolver.resolve(null_answer());
          return;
        }
        services.runtime.spawn_blocking(
            [&services, resolver = std::move(resolver), path = std::move(**chosen)]() mutable {
              allow_chosen(services, {path});
              resolver.resolve(json_text(path.native()));
            });
      });
  return null_answer();
}

constexpr Command kCommands[] = {
    {"plugin:dialog|ask", Runs::inline_call,
     message_row<ask, Arg<"yesLabel", Label>, Arg<"noLabel", Label>>},
    {"plugin:dialog|confirm", Runs::inline_call,
     message_row<confirm, Arg<"okLabel", Label>, Arg<"cancelLabel", Label>>},
    {"plugin:dialog|message", Runs::inline_call,
     message_row<message, Arg<"okLabel", Label>, Arg<"cancelLabel", Label>>},
    {"plugin:dialog|open", Runs::inline_call,
     &bind<open, Read<desktop_of>, Arg<"options", std::optional<OpenArgs>>>},
    {"plugin:dialog|save", Runs::inline_call,
     &bind<save, Read<desktop_of>, Arg<"options", std::optional<SaveArgs>>>},
};

}  // namespace

std::span<const Command> dialog_commands() {
  return kCommands;
}

}  // namespace velqo::plugins
