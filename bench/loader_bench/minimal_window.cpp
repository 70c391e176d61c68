// The yardstick for the loader benchmark: one GTK window, as large as the splash window, with
// one web view and nothing else (no asset scheme, no scripts, no policy). It shows a plain page,
// the product title in the loader's blue on white, or the HTML file named on the command line.
//
//   loader_bench_minimal_window [page.html]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

namespace {

constexpr const char* plain_page =
    "<!doctype html><html><head><meta charset=\"UTF-8\"><title>Velqo</title></head>"
    "<body style=\"margin:0;height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:#ffffff\"><div style=\"font:800 3.75rem/1 sans-serif;color:#3b82f6\">Velqo</div>"
    "</body></html>";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Velqo minimal window");
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  if (argc > 1) {
    GFile* file = g_file_new_for_commandline_arg(argv[1]);
    char* uri = g_file_get_uri(file);
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), uri);
    g_free(uri);
    g_object_unref(file);
  } else {
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), plain_page, "about:blank");
  }
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
