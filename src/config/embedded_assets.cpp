#include "config/embedded_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "build_settings.hpp"
#include "config/page_scripts.hpp"
#include "core/log.hpp"
#include "core/percent.hpp"
#include "core/random.hpp"

namespace velqo::config {
namespace {

using core::percent_decode;

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The pages name the hosted origin only as a script string literal; its quotes keep the
// rewrite from touching anything else.
std::string quoted(std::string_view origin) {
  return '"' + std::string(origin) + '"';
}

void append_hashes(std::vector<std::string>& sources, std::span<const CspHashSource> hashes,
                   CspHashKind kind) {
  for (const CspHashSource& hash : hashes) {
    if (hash.kind == kind) sources.push_back(hash.text);
  }
}

}  // namespace

std::string_view mime_type_of(std::string_view key) {
  struct Type {
    std::string_view extension;
    std::string_view mime;
  };
  static constexpr std::array<Type, 6> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".gif", "image/gif"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
  }};
  for (const Type& type : types) {
    if (key.ends_with(type.extension)) return type.mime;
  }
  return "application/octet-stream";
}

std::vector<std::string> replace_nonce_placeholders(std::string& body,
                                                    std::string_view placeholder) {
  std::vector<std::string> sources;
  for (std::size_t at = body.find(placeholder); at != std::string::npos;) {
    const std::string nonce = std::to_string(core::random::u64());
    body.replace(at, placeholder.size(), nonce);
    sources.push_back("'nonce-" + nonce + "'");
    at = body.find(placeholder, at + nonce.size());
  }
  return sources;
}

EmbeddedAssetTable::EmbeddedAssetTable(const SecurityPolicy& policy, std::string_view hosted)
    : EmbeddedAssetTable(packed::assets(), packed::global_hashes(), packed::page_hashes(), policy,
                         build::hosted_origin, hosted) {}

EmbeddedAssetTable::EmbeddedAssetTable(std::span<const packed::Asset> assets,
                                       std::span<const packed::Hash> global_hashes,
                                       std::span<const packed::Hash> page_hashes,
                                       const SecurityPolicy& policy, std::string_view built_hosted,
                                       std::string_view hosted)
    : m_csp(policy.csp), m_csp_modification(policy.csp_modification) {
  for (const packed::Asset& asset : assets) m_assets.emplace(asset.key, asset);
  for (const packed::Hash& hash : global_hashes) {
    m_global_hashes.push_back(CspHashSource{hash.kind, std::string(hash.source)});
  }
  for (const packed::Hash& hash : page_hashes) {
    m_page_hashes[std::string(hash.page_key)].push_back(
        CspHashSource{hash.kind, std::string(hash.source)});
  }
  if (hosted == built_hosted) return;

  // The build hashed the pages as it wrote them; a page that names another origin has other
  // script texts, so its script hashes are made again here, the same way the build makes them.
  m_origin_rewrite.emplace(quoted(built_hosted), quoted(hosted));
  for (const auto& [key, asset] : m_assets) {
    if (!key.ends_with(".html")) continue;
    std::optional<std::string> body = plain(asset);
    if (!body) continue;
    replace_all(*body, m_origin_rewrite->first, m_origin_rewrite->second);
    std::vector<CspHashSource>& hashes = m_page_hashes[std::string(key)];
    std::erase_if(hashes, [](const CspHashSource& h) { return h.kind == CspHashKind::script; });
    for (std::string_view script : inline_script_texts(*body)) {
      hashes.push_back(CspHashSource{CspHashKind::script, sha256_source(script)});
    }
  }
}

std::optional<ServedAsset> EmbeddedAssetTable::serve(std::string_view request_path) const {
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.starts_with('/')) {
    path.erase(0, 1);
  }
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html",
                                                 "index.html"};
  for (const std::string& candidate : candidates) {
    const std::string key = "/" + candidate;
    auto it = m_assets.find(key);
    if (it == m_assets.end()) {
      core::log::logger("app").debug("asset not found: {}", key);
      continue;
    }
    std::optional<std::string> body = plain(it->second);
    if (!body) {
      core::log::logger("app").debug("asset does not decompress: {}", key);
      continue;
    }
    return finish(it->second, *std::move(body));
  }
  return std::nullopt;
}

std::vector<std::string_view> EmbeddedAssetTable::keys() const {
  std::vector<std::string_view> keys;
  for (const auto& entry : m_assets) keys.push_back(entry.first);
  return keys;
}

std::span<const CspHashSource> EmbeddedAssetTable::page_csp_hashes(std::string_view key) const {
  auto it = m_page_hashes.find(key);
  if (it == m_page_hashes.end()) return {};
  return it->second;
}

std::optional<std::string> EmbeddedAssetTable::plain(const packed::Asset& asset) {
  std::string out(asset.plain_size, '\0');
  std::size_t decoded = out.size();
  const BrotliDecoderResult result = BrotliDecoderDecompress(
      asset.data.size(), asset.data.data(), &decoded, reinterpret_cast<std::uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != asset.plain_size) return std::nullopt;
  return out;
}

ServedAsset EmbeddedAssetTable::finish(const packed::Asset& asset, std::string body) const {
  ServedAsset served{std::string(asset.key), std::string(mime_type_of(asset.key)), std::move(body),
                     std::nullopt};
  if (!asset.key.ends_with(".html")) return served;
  if (m_origin_rewrite) {
    replace_all(served.body, m_origin_rewrite->first, m_origin_rewrite->second);
  }
  if (!m_csp) return served;

  ContentSecurityPolicy csp = *m_csp;
  if (m_csp_modification == CspModification::add_hashes_and_nonces) {
    const std::span<const CspHashSource> page = page_csp_hashes(asset.key);
    struct Slot {
      std::string_view placeholder;
      std::string_view directive;
      CspHashKind kind;
    };
    for (const Slot& slot : {Slot{script_nonce_placeholder, "script-src", CspHashKind::script},
                             Slot{style_nonce_placeholder, "style-src", CspHashKind::style}}) {
      std::vector<std::string> sources = replace_nonce_placeholders(served.body, slot.placeholder);
      append_hashes(sources, m_global_hashes, slot.kind);
      append_hashes(sources, page, slot.kind);
      if (!sources.empty()) csp.add_sources(slot.directive, sources);
    }
  }
  served.csp = csp.render();
  return served;
}

}  // namespace velqo::config
