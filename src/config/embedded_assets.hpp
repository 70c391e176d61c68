// The embedded page assets and the way the shell serves them under the local asset origin.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "config/csp.hpp"
#include "config/packed_assets.hpp"
#include "config/security_policy.hpp"

namespace velqo::config {

// Placeholders in the pages that every response replaces with a fresh nonce.
inline constexpr std::string_view script_nonce_placeholder = "__VELQO_SCRIPT_NONCE__";
inline constexpr std::string_view style_nonce_placeholder = "__VELQO_STYLE_NONCE__";
// The attribute that marks the elements of a page that drag the window.
inline constexpr std::string_view drag_region_attribute = "data-velqo-drag-region";

struct ServedAsset {
  std::string key{};  // the key that matched
  std::string mime_type{};
  std::string body{};
  std::optional<std::string> csp{};  // the "Content-Security-Policy" header, for HTML pages
};

// Read-only once built; serve() may be called from any thread.
class EmbeddedAssetTable {
 public:
  // The table built into the program. `hosted` is the hosted origin the pages name: when it is
  // not the one the build wrote into them, the pages are rewritten as they are served and
  // their script hashes are computed again from the rewritten text (development builds only
  // ever ask for that).
  EmbeddedAssetTable(const SecurityPolicy& policy, std::string_view hosted);
  // Any packed table, for example one made by a test. The table keeps pointing at the packed
  // keys and data, which must outlive it.
  EmbeddedAssetTable(std::span<const packed::Asset> assets,
                     std::span<const packed::Hash> global_hashes,
                     std::span<const packed::Hash> page_hashes, const SecurityPolicy& policy,
                     std::string_view built_hosted, std::string_view hosted);

  // Answers a request path under the local asset origin (the URL's path, still
  // percent-encoded). Never misses while "/index.html" is in the table and decompresses.
  [[nodiscard]] std::optional<ServedAsset> serve(std::string_view request_path) const;

  [[nodiscard]] std::vector<std::string_view> keys() const;
  [[nodiscard]] const std::vector<CspHashSource>& global_csp_hashes() const {
    return m_global_hashes;
  }
  // The hashes of one page's inline scripts, as the page is served.
  [[nodiscard]] std::span<const CspHashSource> page_csp_hashes(std::string_view key) const;

 private:
  [[nodiscard]] static std::optional<std::string> plain(const packed::Asset& asset);
  [[nodiscard]] ServedAsset finish(const packed::Asset& asset, std::string body) const;

  std::map<std::string_view, packed::Asset, std::less<>> m_assets;
  std::vector<CspHashSource> m_global_hashes;
  std::map<std::string, std::vector<CspHashSource>, std::less<>> m_page_hashes;
  std::optional<ContentSecurityPolicy> m_csp;
  CspModification m_csp_modification;
  // Set when the pages must name another hosted origin than the built one.
  std::optional<std::pair<std::string, std::string>> m_origin_rewrite;
};

// "text/html", "image/gif", ... by the key's extension.
[[nodiscard]] std::string_view mime_type_of(std::string_view key);

// Replaces every occurrence of `placeholder` in `body` with its own fresh random 64-bit number
// in decimal, and returns the nonce sources ('nonce-<number>') in the order of the occurrences.
[[nodiscard]] std::vector<std::string> replace_nonce_placeholders(std::string& body,
                                                                  std::string_view placeholder);

}  // namespace velqo::config
