// A real WebKitGTK page under Xvfb calls the gateway with fetch(): a request that needs a
// preflight, a ranged file read, and the same calls from an origin that is not allowed.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "core/json_write.hpp"
#include "core/process.hpp"
#include "gateway/server/server.hpp"
#include "platform/headless/headless_shell.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

// GTK, fontconfig and D-Bus keep allocations for the life of the process on purpose.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgtk-3.so\n"
         "leak:libjavascriptcoregtk-4.1.so\nleak:libwebkit2gtk-4.1.so\n";
}

namespace velqo::test {
namespace {

using gateway::server::JsonRequest;
using gateway::server::Responder;
using gateway::server::Response;

constexpr int page_timeout_seconds = 60;

// An X server of our own for the length of the test program.
class Display {
 public:
  [[nodiscard]] const std::string& name() const { return m_name; }

 private:
  // Xvfb writes the number of the display it took once it accepts clients.
  Peer m_server{{"Xvfb", "-displayfd", "1", "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                {.stderr_mode = core::process::Stdio::null}};
  std::string m_name = ":" + std::to_string(m_server.number());
};

// Loads one page into a web view and waits until its script sets a title starting "DONE ".
std::optional<std::string> run_page(const std::string& html, const std::string& base_uri) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  struct State {
    GMainLoop* loop;
    std::optional<std::string> title;
    bool timed_out = false;
  } state{g_main_loop_new(nullptr, FALSE), std::nullopt};

  const auto on_title = +[](WebKitWebView* v, GParamSpec*, gpointer data) {
    auto* s = static_cast<State*>(data);
    const char* title = webkit_web_view_get_title(v);
    if (title != nullptr && g_str_has_prefix(title, "DONE ")) {
      s->title = std::string(title + 5);
      g_main_loop_quit(s->loop);
    }
  };
  g_signal_connect(view, "notify::title", G_CALLBACK(on_title), &state);
  const guint timer = g_timeout_add_seconds(
      page_timeout_seconds,
      +[](gpointer data) -> gboolean {
        auto* s = static_cast<State*>(data);
        s->timed_out = true;
        g_main_loop_quit(s->loop);
        return G_SOURCE_REMOVE;
      },
      &state);

  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), html.c_str(), base_uri.c_str());
  g_main_loop_run(state.loop);

  if (!state.timed_out) g_source_remove(timer);
  // The title handler must not outlive `state`.
  g_signal_handlers_disconnect_by_data(view, &state);
  g_main_loop_unref(state.loop);
  gtk_widget_destroy(window);
  return state.title;
}

class PageFetchTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    s_display = std::make_unique<Display>();
    ::setenv("DISPLAY", s_display->name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    // The test runs as whatever user CI gives it (often root), where the web process sandbox
    // cannot start.
    ::setenv("WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() { s_display.reset(); }

  void SetUp() override {
    m_file = m_home.path() / "video.bin";
    std::ofstream(m_file, std::ios::binary) << "0123456789abcdef";

    gateway::server::GatewaySettings settings;
    settings.allowed_origins = {"http://127.0.0.1:3000"};
    settings.handlers.list_models = [](JsonRequest request, Responder responder) {
      core::json::Writer w;
      w.begin_object().member("echo", request.text).end_object();
      std::move(responder).send(Response::text(200, "application/json", std::move(w).take()));
    };
    auto listener = gateway::server::listen_on_loopback();
    ASSERT_TRUE(listener);
    m_port = listener->port();
    m_server = std::make_unique<gateway::server::Server>(
        std::move(*listener),
        std::make_shared<const gateway::server::AppHandle>(m_shell, std::move(settings)),
        gateway::server::ServerOptions{2});
    m_thread = std::thread([this] { m_server->run(); });
  }
  void TearDown() override {
    m_server->stop();
    m_thread.join();
  }

  // The page reports what it saw as JSON in its title.
  std::string page() const {
    const std::string base = "http://127.0.0.1:" + std::to_string(m_port);
    return R"(<!doctype html><html><body><script>
(async () => {
  const out = {};
  const base = ')" +
           base + R"(';
  try {
    const r = await fetch(base + '/api/models/list/', {
      method: 'POST',
      headers: {'Content-Type': 'application/json', 'X-Probe': 'yes'},
      body: JSON.stringify({name: 'page'}),
    });
    out.post = {status: r.status, body: await r.text()};
  } catch (e) { out.post = {error: String(e)}; }
  try {
    const r = await fetch(base + '/cache/' + ')" +
           m_file.string() + R"(', {
      headers: {'Range': 'bytes=2-5'},
    });
    out.range = {status: r.status, body: await r.text(), type: r.headers.get('Content-Type')};
  } catch (e) { out.range = {error: String(e)}; }
  document.title = 'DONE ' + JSON.stringify(out);
})();
</script></body></html>)";
  }

  static inline std::unique_ptr<Display> s_display;
  TempDir m_home;
  platform::HeadlessShell m_shell;
  std::filesystem::path m_file;
  std::uint16_t m_port = 0;
  std::unique_ptr<gateway::server::Server> m_server;
  std::thread m_thread;
};

TEST_F(PageFetchTest, AnAllowedPageCallsThroughThePreflightAndReadsARange) {
  const auto result = run_page(page(), "http://127.0.0.1:3000/");
  ASSERT_TRUE(result) << "the page did not finish";
  EXPECT_EQ(*result,
            R"({"post":{"status":200,"body":"{\"echo\":\"{\\\"name\\\":\\\"page\\\"}\"}"},)"
            R"("range":{"status":206,"body":"2345","type":"application/octet-stream"}})");
  EXPECT_TRUE(m_shell.is_allowed_in_asset_scope(m_file));
}

TEST_F(PageFetchTest, APageOfAnotherOriginIsRefused) {
  const auto result = run_page(page(), "http://127.0.0.1:3999/");
  ASSERT_TRUE(result) << "the page did not finish";
  EXPECT_EQ(*result, R"({"post":{"error":"TypeError: Load failed"},)"
                     R"("range":{"error":"TypeError: Load failed"}})");
  EXPECT_FALSE(m_shell.is_allowed_in_asset_scope(m_file)) << "the file route never ran";
}

}  // namespace
}  // namespace velqo::test
