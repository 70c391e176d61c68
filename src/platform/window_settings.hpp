// Window definitions: what a window (or an added web view) is made from. The members keep the
// order (and, in the comments, the serialized keys) of the window record; each member's
// initialiser is the value a missing key takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "build_settings.hpp"

namespace velqo::platform {

enum class Theme : std::uint8_t { light, dark };

// The first page of a window: one of the program's own pages (a path served by the embedded
// asset table) or an external URL.
struct PageAddress {
  enum class Kind : std::uint8_t { own, external };
  Kind kind = Kind::own;
  std::string value = "index.html";
  friend bool operator==(const PageAddress&, const PageAddress&) = default;
};

struct OverflowMargin {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const OverflowMargin&, const OverflowMargin&) = default;
};
// Keep inside the work area: on/off, or on with a margin.
using PreventOverflow = std::variant<bool, OverflowMargin>;

enum class TitleBarStyle : std::uint8_t { visible = 0, transparent = 1, overlay = 2 };
enum class BackgroundThrottling : std::uint8_t { disabled, suspend, throttle };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  friend bool operator==(const LogicalPosition&, const LogicalPosition&) = default;
};

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;
  friend bool operator==(const Color&, const Color&) = default;
};

struct WindowEffects {
  std::vector<std::string> effects{};
  std::optional<std::string> state{};
  std::optional<double> radius{};
  std::optional<Color> color{};
  friend bool operator==(const WindowEffects&, const WindowEffects&) = default;
};

// Sizes and positions are logical pixels.
struct WindowSettings {
  std::string label = "main";                                   // label
  bool create = true;                                           // create
  PageAddress url{};                                            // url
  std::optional<std::string> user_agent{};                      // userAgent
  bool drag_drop_enabled = true;                                // dragDropEnabled
  bool center = false;                                          // center
  std::optional<double> x{};                                    // x
  std::optional<double> y{};                                    // y
  double width = 800;                                           // width
  double height = 600;                                          // height
  std::optional<double> min_width{};                            // minWidth
  std::optional<double> min_height{};                           // minHeight
  std::optional<double> max_width{};                            // maxWidth
  std::optional<double> max_height{};                           // maxHeight
  std::optional<PreventOverflow> prevent_overflow{};            // preventOverflow
  bool resizable = true;                                        // resizable
  bool maximizable = true;                                      // maximizable
  bool minimizable = true;                                      // minimizable
  bool closable = true;                                         // closable
  std::string title = std::string(build::product_name);         // title
  bool fullscreen = false;                                      // fullscreen
  bool focus = true;                                            // focus
  bool focusable = true;                                        // focusable
  bool transparent = false;                                     // transparent
  bool maximized = false;                                       // maximized
  bool visible = true;                                          // visible
  bool decorations = true;                                      // decorations
  bool always_on_bottom = false;                                // alwaysOnBottom
  bool always_on_top = false;                                   // alwaysOnTop
  bool visible_on_all_workspaces = false;                       // visibleOnAllWorkspaces
  bool content_protected = false;                               // contentProtected
  bool skip_taskbar = false;                                    // skipTaskbar
  std::optional<std::string> window_classname{};                // windowClassname
  std::optional<Theme> theme{};                                 // theme
  TitleBarStyle title_bar_style = TitleBarStyle::visible;       // titleBarStyle
  std::optional<LogicalPosition> traffic_light_position{};      // trafficLightPosition
  bool hidden_title = false;                                    // hiddenTitle
  bool accept_first_mouse = false;                              // acceptFirstMouse
  std::optional<std::string> tabbing_identifier{};              // tabbingIdentifier
  std::optional<std::string> additional_browser_args{};         // additionalBrowserArgs
  bool shadow = true;                                           // shadow
  std::optional<WindowEffects> window_effects{};                // windowEffects
  bool incognito = false;                                       // incognito
  std::optional<std::string> parent{};                          // parent
  std::optional<std::string> proxy_url{};                       // proxyUrl
  bool zoom_hotkeys_enabled = false;                            // zoomHotkeysEnabled
  bool browser_extensions_enabled = false;                      // browserExtensionsEnabled
  bool use_https_scheme = false;                                // useHttpsScheme
  std::optional<bool> devtools{};                               // devtools
  std::optional<Color> background_color{};                      // backgroundColor
  std::optional<BackgroundThrottling> background_throttling{};  // backgroundThrottling
  bool javascript_disabled = false;                             // javascriptDisabled
  bool allow_link_preview = true;                               // allowLinkPreview
  bool disable_input_accessory_view = false;                    // disableInputAccessoryView

  friend bool operator==(const WindowSettings&, const WindowSettings&) = default;
};

}  // namespace velqo::platform
