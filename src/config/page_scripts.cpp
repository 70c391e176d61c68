#include "config/page_scripts.hpp"

#include <openssl/evp.h>

#include <array>
#include <stdexcept>

namespace velqo::config {
namespace {

constexpr char ascii_lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}
constexpr bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (ascii_lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t find_ci(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t at = text.find('<', from); at != std::string_view::npos;
       at = text.find('<', at + 1)) {
    if (starts_with_ci(text, at, word)) return at;
  }
  return std::string_view::npos;
}

// Reads the attributes of a start tag from just after its name. Returns the position of the
// closing '>' (npos when the tag never ends) and whether a src attribute was seen.
std::size_t scan_attributes(std::string_view html, std::size_t i, bool& has_src) {
  const std::size_t n = html.size();
  while (i < n) {
    while (i < n && (is_space(html[i]) || html[i] == '/')) ++i;
    if (i >= n) break;
    if (html[i] == '>') return i;
    const std::size_t name_begin = i;
    while (i < n && !is_space(html[i]) && html[i] != '=' && html[i] != '>' && html[i] != '/') ++i;
    const std::string_view name = html.substr(name_begin, i - name_begin);
    if (name.size() == 3 && starts_with_ci(name, 0, "src")) has_src = true;
    while (i < n && is_space(html[i])) ++i;
    if (i < n && html[i] == '=') {
      ++i;
      while (i < n && is_space(html[i])) ++i;
      if (i < n && (html[i] == '"' || html[i] == '\'')) {
        const std::size_t close = html.find(html[i], i + 1);
        if (close == std::string_view::npos) return close;
        i = close + 1;
      } else {
        while (i < n && !is_space(html[i]) && html[i] != '>') ++i;
      }
    }
  }
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> inline_script_texts(std::string_view html) {
  constexpr std::string_view open = "<script";
  constexpr std::string_view close = "</script";
  std::vector<std::string_view> texts;
  std::size_t pos = 0;
  while (pos < html.size()) {
    const std::size_t lt = html.find('<', pos);
    if (lt == std::string_view::npos) break;
    if (html.substr(lt).starts_with("<!--")) {
      const std::size_t end = html.find("-->", lt + 4);
      if (end == std::string_view::npos) break;
      pos = end + 3;
      continue;
    }
    const std::size_t after_name = lt + open.size();
    if (!starts_with_ci(html, lt, open) || after_name >= html.size() ||
        !(is_space(html[after_name]) || html[after_name] == '>' || html[after_name] == '/')) {
      pos = lt + 1;
      continue;
    }
    bool has_src = false;
    const std::size_t tag_end = scan_attributes(html, after_name, has_src);
    if (tag_end == std::string_view::npos) break;
    const std::size_t end = find_ci(html, close, tag_end + 1);
    if (end == std::string_view::npos) break;
    if (!has_src) texts.push_back(html.substr(tag_end + 1, end - tag_end - 1));
    pos = end + close.size();
  }
  return texts;
}

std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int digest_size = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &digest_size, EVP_sha256(), nullptr) !=
      1) {
    throw std::runtime_error("SHA-256 failed");
  }
  // Base64 of n bytes takes 4 * ceil(n / 3) characters, plus the terminator EVP writes.
  std::array<unsigned char, 4 * ((EVP_MAX_MD_SIZE + 2) / 3) + 1> text{};
  const int length = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest_size));
  std::string source = "'sha256-";
  source.append(reinterpret_cast<const char*>(text.data()), static_cast<std::size_t>(length));
  source += '\'';
  return source;
}

}  // namespace velqo::config
