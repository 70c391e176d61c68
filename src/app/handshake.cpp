#include "app/handshake.hpp"

#include "app/arguments.hpp"
#include "app/console.hpp"
#include "app/open_with.hpp"
#include "core/log.hpp"
#include "core/runtime.hpp"
#include "platform/shell.hpp"

namespace velqo::app {

FirstLoadFlags& first_load_flags() {
  static FirstLoadFlags flags;
  return flags;
}

Answer load_success(Context& ctx) {
  return load_success_on(ctx.app.shell, first_load_flags());
}

Answer load_success_on(platform::Shell& shell, FirstLoadFlags& flags) {
  print_out("load_success");
  const bool first = flags.first_load_pending.exchange(false);
  flags.page_loaded.store(true);
  if (!first) return null_answer();

  if (auto sent = shell.emit("app-first-init", "true"); !sent)
    return std::unexpected("发送首次初始化事件失败: " + sent.error());

  auto& log = core::log::logger("app");
  if (!shell.has_window(kSplashWindow)) {
    log.info("启动屏幕窗口 'splashscreen' 不存在");
    if (shell.has_window(kMainWindow)) (void)shell.show(kMainWindow);
  } else if (!shell.has_window(kMainWindow)) {
    log.info("主窗口 'main' 不存在");
  } else {
    (void)shell.close(kSplashWindow);
    (void)shell.show(kMainWindow);
  }
  return null_answer();
}

void splash_timeout(platform::Windows& shell, const FirstLoadFlags& flags) {
  if (flags.page_loaded.load()) return;
  if (!shell.has_window(kSplashWindow) || !shell.has_window(kMainWindow)) return;
  (void)shell.close(kSplashWindow);
  (void)shell.show(kMainWindow);
}

void start_splash_timer(core::Runtime& runtime, platform::Windows& shell, FirstLoadFlags& flags,
                        std::chrono::milliseconds delay) {
  runtime.run_after(delay, [&shell, &flags] { splash_timeout(shell, flags); });
}

}  // namespace velqo::app
