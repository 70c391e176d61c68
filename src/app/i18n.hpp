// The eight tray and exit-dialog texts that the page hands over with set_i18n_data.
#pragma once

#include <optional>
#include <string>
#include <tuple>

#include "core/json_read.hpp"

namespace velqo::app {

struct I18nData {
  std::optional<std::string> exit_confirm_title;
  std::optional<std::string> cancel;
  std::optional<std::string> exit;
  std::optional<std::string> exit_confirm;
  std::optional<std::string> open_app;
  std::optional<std::string> open_official_website;
  std::optional<std::string> about;
  std::optional<std::string> sure;

  friend bool operator==(const I18nData&, const I18nData&) = default;
};

}  // namespace velqo::app

template <>
struct velqo::core::json::Record<velqo::app::I18nData> {
  using T = velqo::app::I18nData;
  static constexpr std::string_view name = "I18nData";
  static constexpr Duplicates duplicates = Duplicates::refuse;
  static constexpr KeyOrder order = KeyOrder::text;
  static constexpr auto fields = std::make_tuple(
      field("exit_confirm_title", &T::exit_confirm_title), field("cancel", &T::cancel),
      field("exit", &T::exit), field("exit_confirm", &T::exit_confirm),
      field("open_app", &T::open_app), field("open_official_website", &T::open_official_website),
      field("about", &T::about), field("sure", &T::sure));
};
