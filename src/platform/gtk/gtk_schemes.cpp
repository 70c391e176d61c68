// The program's URI schemes: its embedded pages, the asset protocol (files of the asset scope),
// and the program's own scheme `velqo`, whose handler the options give; and the file scopes.
#include "platform/gtk/shell_state.hpp"

#include <libsoup/soup.h>

#include "config/origins.hpp"
#include "platform/gtk/asset_protocol.hpp"

namespace velqo::platform::gtk {
namespace fs = std::filesystem;

WindowRecord* GtkShell::State::requester(WebKitURISchemeRequest* request) const {
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  for (const auto* map : {&windows, &added_views}) {
    for (const auto& [label, record] : *map) {
      if (record->view.get() == view) return record.get();
    }
  }
  return nullptr;
}

void GtkShell::State::serve_page(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<State*>(data);
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const char* host = uri != nullptr ? g_uri_get_host(uri) : nullptr;
  const bool localhost = host != nullptr && std::string_view(host) == "localhost";
  if (uri != nullptr) g_uri_unref(uri);
  if (!localhost) {
    serve_text(request, SOUP_STATUS_NOT_FOUND, "not found");
    return;
  }
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto asset = self->options.context->assets.serve(path != nullptr ? path : "");
  if (!asset) {
    serve_text(request, SOUP_STATUS_NOT_FOUND, "not found");
    return;
  }
  HeaderList headers;
  if (asset->csp) headers.emplace_back("Content-Security-Policy", *asset->csp);
  serve_bytes(request, SOUP_STATUS_OK, asset->mime_type, std::move(asset->body), headers);
}

void GtkShell::State::serve_asset(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<State*>(data);
  HeaderList headers;
  // Trusted pages of our windows may read the files, not only show them.
  if (WindowRecord* record = self->requester(request); record && self->admitted(*record, true)) {
    SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
    const char* origin =
        request_headers ? soup_message_headers_get_one(request_headers, "Origin") : nullptr;
    if (origin != nullptr && record->origin == origin) {
      headers.emplace_back("Access-Control-Allow-Origin", origin);
      headers.emplace_back("Vary", "Origin");
    }
  }
  auto path = asset_file_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) {
    serve_text(request, SOUP_STATUS_BAD_REQUEST, "not a file path", headers);
    return;
  }
  if (!self->scopes.asset_allows(*path)) {
    log().debug("asset protocol refused {}", path->string());
    serve_text(request, SOUP_STATUS_FORBIDDEN, "forbidden path", headers);
    return;
  }
  serve_file(request, config::resolved_path(*path), headers);
}

void GtkShell::State::serve_own_scheme(WebKitURISchemeRequest* request, gpointer data) {
  auto* self = static_cast<State*>(data);
  UriRequest in;
  in.method = webkit_uri_scheme_request_get_http_method(request)
                  ? webkit_uri_scheme_request_get_http_method(request)
                  : "GET";
  in.uri = webkit_uri_scheme_request_get_uri(request);
  if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        headers,
        [](const char* name, const char* value, gpointer list) {
          static_cast<std::vector<std::pair<std::string, std::string>>*>(list)->emplace_back(name,
                                                                                             value);
        },
        &in.headers);
  }
  if (auto body = adopt(webkit_uri_scheme_request_get_http_body(request))) {
    char buffer[16384];
    for (;;) {
      const gssize n = g_input_stream_read(body.get(), buffer, sizeof buffer, nullptr, nullptr);
      if (n <= 0) break;
      in.body.append(buffer, static_cast<std::size_t>(n));
    }
  }
  UriResponse out;
  try {
    out = (*self->options.velqo_scheme)(in);
  } catch (const std::exception& e) {
    serve_text(request, SOUP_STATUS_INTERNAL_SERVER_ERROR, e.what());
    return;
  }
  std::string mime_type = "application/octet-stream";
  for (const auto& [name, value] : out.headers) {
    if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) mime_type = value;
  }
  const unsigned status = out.status > 0 ? static_cast<unsigned>(out.status) : 500u;
  if (out.file) {
    serve_file_part(request, status, mime_type, std::move(out.file->fd), out.file->offset,
                    out.file->length, out.headers);
    return;
  }
  serve_bytes(request, status, mime_type, std::move(out.body), out.headers);
}

void GtkShell::State::register_schemes() {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
  auto add_scheme = [&](std::string_view scheme, WebKitURISchemeRequestCallback callback) {
    const std::string name(scheme);
    webkit_web_context_register_uri_scheme(context.get(), name.c_str(), callback, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  };
  add_scheme(config::page_scheme, &State::serve_page);
  add_scheme(config::asset_scheme, &State::serve_asset);
  if (options.velqo_scheme) add_scheme(config::own_scheme, &State::serve_own_scheme);
}

// --- File scopes ---

Result<void> GtkShell::allow_file_in_fs_scope(const fs::path& path) {
  return m_state->scopes.allow_file(Scope::fs, path);
}

Result<void> GtkShell::allow_file_in_asset_scope(const fs::path& path) {
  return m_state->scopes.allow_file(Scope::asset, path);
}

bool GtkShell::is_allowed_in_fs_scope(const fs::path& path) {
  return m_state->scopes.is_granted(Scope::fs, path);
}

bool GtkShell::is_allowed_in_asset_scope(const fs::path& path) {
  return m_state->scopes.asset_allows(path);
}

}  // namespace velqo::platform::gtk
