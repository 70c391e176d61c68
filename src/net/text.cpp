#include "net/text.hpp"

#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/http/engine.hpp"
#include "core/utf8.hpp"

namespace velqo::net {
namespace {

struct Encoding {
  std::string_view name;
  // The ICU converter that decodes it; empty for the ones decoded here.
  const char* converter;
  std::string_view labels;  // separated by blanks
};

// The Encoding Standard's table of encodings and their labels.
constexpr std::array<Encoding, 40> encodings{{
    {"UTF-8", "", "unicode-1-1-utf-8 unicode11utf8 unicode20utf8 utf-8 utf8 x-unicode20utf8"},
    {"IBM866", "ibm-866", "866 cp866 csibm866 ibm866"},
    {"ISO-8859-2", "ISO-8859-2",
     "csisolatin2 iso-8859-2 iso-ir-101 iso8859-2 iso88592 iso_8859-2 iso_8859-2:1987 l2 latin2"},
    {"ISO-8859-3", "ISO-8859-3",
     "csisolatin3 iso-8859-3 iso-ir-109 iso8859-3 iso88593 iso_8859-3 iso_8859-3:1988 l3 latin3"},
    {"ISO-8859-4", "ISO-8859-4",
     "csisolatin4 iso-8859-4 iso-ir-110 iso8859-4 iso88594 iso_8859-4 iso_8859-4:1988 l4 latin4"},
    {"ISO-8859-5", "ISO-8859-5",
     "csisolatincyrillic cyrillic iso-8859-5 iso-ir-144 iso8859-5 iso88595 iso_8859-5 "
     "iso_8859-5:1988"},
    {"ISO-8859-6", "ISO-8859-6",
     "arabic asmo-708 csiso88596e csiso88596i csisolatinarabic ecma-114 iso-8859-6 iso-8859-6-e "
     "iso-8859-6-i iso-ir-127 iso8859-6 iso88596 iso_8859-6 iso_8859-6:1987"},
    {"ISO-8859-7", "ISO-8859-7",
     "csisolatingreek ecma-118 elot_928 greek greek8 iso-8859-7 iso-ir-126 iso8859-7 iso88597 "
     "iso_8859-7 iso_8859-7:1987 sun_eu_greek"},
    {"ISO-8859-8", "ISO-8859-8",
     "csiso88598e csisolatinhebrew hebrew iso-8859-8 iso-8859-8-e iso-ir-138 iso8859-8 iso88598 "
     "iso_8859-8 iso_8859-8:1988 visual"},
    {"ISO-8859-8-I", "ISO-8859-8", "csiso88598i iso-8859-8-i logical"},
    {"ISO-8859-10", "ISO-8859-10",
     "csisolatin6 iso-8859-10 iso-ir-157 iso8859-10 iso885910 l6 latin6"},
    {"ISO-8859-13", "ISO-8859-13", "iso-8859-13 iso8859-13 iso885913"},
    {"ISO-8859-14", "ISO-8859-14", "iso-8859-14 iso8859-14 iso885914"},
    {"ISO-8859-15", "ISO-8859-15", "csisolatin9 iso-8859-15 iso8859-15 iso885915 iso_8859-15 l9"},
    // ICU has no converter for it here: decoded from its table below.
    {"ISO-8859-16", "", "iso-8859-16"},
    {"KOI8-R", "KOI8-R", "cskoi8r koi koi8 koi8-r koi8_r"},
    {"KOI8-U", "KOI8-U", "koi8-ru koi8-u"},
    {"macintosh", "macintosh", "csmacintosh mac macintosh x-mac-roman"},
    {"windows-874", "windows-874", "dos-874 iso-8859-11 iso8859-11 iso885911 tis-620 windows-874"},
    {"windows-1250", "windows-1250", "cp1250 windows-1250 x-cp1250"},
    {"windows-1251", "windows-1251", "cp1251 windows-1251 x-cp1251"},
    {"windows-1252", "windows-1252",
     "ansi_x3.4-1968 ascii cp1252 cp819 csisolatin1 ibm819 iso-8859-1 iso-ir-100 iso8859-1 "
     "iso88591 iso_8859-1 iso_8859-1:1987 l1 latin1 us-ascii windows-1252 x-cp1252"},
    {"windows-1253", "windows-1253", "cp1253 windows-1253 x-cp1253"},
    {"windows-1254", "windows-1254",
     "cp1254 csisolatin5 iso-8859-9 iso-ir-148 iso8859-9 iso88599 iso_8859-9 iso_8859-9:1989 l5 "
     "latin5 windows-1254 x-cp1254"},
    {"windows-1255", "windows-1255", "cp1255 windows-1255 x-cp1255"},
    {"windows-1256", "windows-1256", "cp1256 windows-1256 x-cp1256"},
    {"windows-1257", "windows-1257", "cp1257 windows-1257 x-cp1257"},
    {"windows-1258", "windows-1258", "cp1258 windows-1258 x-cp1258"},
    {"x-mac-cyrillic", "x-mac-cyrillic", "x-mac-cyrillic x-mac-ukrainian"},
    // GBK is decoded as gb18030, of which it is a subset.
    {"GBK", "gb18030",
     "chinese csgb2312 csiso58gb231280 gb2312 gb_2312 gb_2312-80 gbk iso-ir-58 x-gbk"},
    {"gb18030", "gb18030", "gb18030"},
    {"Big5", "Big5-HKSCS", "big5 big5-hkscs cn-big5 csbig5 x-x-big5"},
    {"EUC-JP", "EUC-JP", "cseucpkdfmtjapanese euc-jp x-euc-jp"},
    {"ISO-2022-JP", "ISO-2022-JP", "csiso2022jp iso-2022-jp"},
    {"Shift_JIS", "windows-31j",
     "csshiftjis ms932 ms_kanji shift-jis shift_jis sjis windows-31j x-sjis"},
    {"EUC-KR", "windows-949",
     "cseuckr csksc56011987 euc-kr iso-ir-149 korean ks_c_5601-1987 ks_c_5601-1989 ksc5601 "
     "ksc_5601 windows-949"},
    {"replacement", "",
     "csiso2022kr hz-gb-2312 iso-2022-cn iso-2022-cn-ext iso-2022-kr replacement"},
    {"UTF-16BE", "UTF-16BE", "unicodefffe utf-16be"},
    {"UTF-16LE", "UTF-16LE", "csunicode iso-10646-ucs-2 ucs-2 unicode unicodefeff utf-16 utf-16le"},
    {"x-user-defined", "", "x-user-defined"},
}};

constexpr std::string_view ascii_space = "\t\n\f\r ";

std::string_view trim(std::string_view text, std::string_view set) {
  const std::size_t first = text.find_first_not_of(set);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

const Encoding* find_encoding(std::string_view name) {
  const auto* it = std::ranges::find(encodings, name, &Encoding::name);
  return it == encodings.end() ? nullptr : it;
}

// Where ISO-8859-16 differs from ISO-8859-1 (the same code point for every other byte).
constexpr std::array<std::pair<unsigned char, char16_t>, 40> latin10{{
    {0xA1, 0x0104}, {0xA2, 0x0105}, {0xA3, 0x0141}, {0xA4, 0x20AC}, {0xA5, 0x201E}, {0xA6, 0x0160},
    {0xA8, 0x0161}, {0xAA, 0x0218}, {0xAC, 0x0179}, {0xAE, 0x017A}, {0xAF, 0x017B}, {0xB2, 0x010C},
    {0xB3, 0x0142}, {0xB4, 0x017D}, {0xB5, 0x201D}, {0xB8, 0x017E}, {0xB9, 0x010D}, {0xBA, 0x0219},
    {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178}, {0xBF, 0x017C}, {0xC3, 0x0102}, {0xC5, 0x0106},
    {0xD0, 0x0110}, {0xD1, 0x0143}, {0xD5, 0x0150}, {0xD7, 0x015A}, {0xD8, 0x0170}, {0xDD, 0x0118},
    {0xDE, 0x021A}, {0xE3, 0x0103}, {0xE5, 0x0107}, {0xF0, 0x0111}, {0xF1, 0x0144}, {0xF5, 0x0151},
    {0xF7, 0x015B}, {0xF8, 0x0171}, {0xFD, 0x0119}, {0xFE, 0x021B},
}};

// Bytes decoded one by one to UTF-16 by `map`.
template <class Map>
std::string decode_bytes(std::string_view bytes, Map map) {
  icu::UnicodeString text;
  for (char c : bytes) text.append(map(static_cast<unsigned char>(c)));
  std::string out;
  return text.toUTF8String(out);
}

std::string decode_with(const Encoding& encoding, std::string_view bytes) {
  if (encoding.name == "UTF-8") return core::utf8::lossy(bytes);
  if (encoding.name == "replacement")
    return bytes.empty() ? std::string() : std::string(core::utf8::replacement_character);
  if (encoding.name == "x-user-defined")
    return decode_bytes(bytes, [](unsigned char b) {
      return static_cast<char16_t>(b < 0x80 ? b : 0xF780 + b - 0x80);
    });
  if (encoding.name == "ISO-8859-16")
    return decode_bytes(bytes, [](unsigned char b) {
      const auto* it = std::ranges::find(latin10, b, &std::pair<unsigned char, char16_t>::first);
      return it == latin10.end() ? static_cast<char16_t>(b) : it->second;
    });
  const icu::UnicodeString text(bytes.data(), static_cast<std::int32_t>(bytes.size()),
                                encoding.converter);
  if (text.isBogus()) return core::utf8::lossy(bytes);
  std::string out;
  return text.toUTF8String(out);
}

}  // namespace

std::optional<std::string_view> encoding_for_label(std::string_view label) {
  const std::string wanted = lowered(trim(label, ascii_space));
  for (const Encoding& encoding : encodings) {
    std::string_view rest = encoding.labels;
    while (!rest.empty()) {
      const std::size_t blank = rest.find(' ');
      if (rest.substr(0, blank) == wanted) return encoding.name;
      rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
  }
  return std::nullopt;
}

std::optional<std::string> charset_of(std::string_view content_type) {
  std::string_view rest = content_type;
  const std::size_t semicolon = rest.find(';');
  const std::string_view essence = trim(rest.substr(0, semicolon), ascii_space);
  const std::size_t slash = essence.find('/');
  if (slash == std::string_view::npos || !core::http::is_token(essence.substr(0, slash)) ||
      !core::http::is_token(trim(essence.substr(slash + 1), ascii_space)))
    return std::nullopt;
  rest = semicolon == std::string_view::npos ? std::string_view() : rest.substr(semicolon + 1);
  while (!rest.empty()) {
    const std::size_t equals = rest.find('=');
    const std::size_t next = rest.find(';');
    if (equals == std::string_view::npos || (next != std::string_view::npos && next < equals)) {
      if (next == std::string_view::npos) break;
      rest.remove_prefix(next + 1);
      continue;
    }
    const std::string name = lowered(trim(rest.substr(0, equals), ascii_space));
    rest.remove_prefix(equals + 1);
    std::string value;
    if (!rest.empty() && rest.front() == '"') {
      // A quoted string: backslash escapes the next character.
      std::size_t i = 1;
      for (; i < rest.size() && rest[i] != '"'; ++i) {
        if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
        value += rest[i];
      }
      rest.remove_prefix(std::min(rest.size(), i + 1));
      const std::size_t after = rest.find(';');
      rest = after == std::string_view::npos ? std::string_view() : rest.substr(after + 1);
    } else {
      const std::size_t end = rest.find(';');
      value = std::string(trim(rest.substr(0, end), ascii_space));
      rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    }
    if (name == "charset" && !value.empty()) return value;
  }
  return std::nullopt;
}

std::string decode_body(std::string_view bytes, const std::optional<std::string>& content_type) {
  // A byte-order mark names the encoding whatever the header says.
  if (bytes.starts_with("\xEF\xBB\xBF"))
    return decode_with(*find_encoding("UTF-8"), bytes.substr(3));
  if (bytes.starts_with("\xFE\xFF"))
    return decode_with(*find_encoding("UTF-16BE"), bytes.substr(2));
  if (bytes.starts_with("\xFF\xFE"))
    return decode_with(*find_encoding("UTF-16LE"), bytes.substr(2));
  std::string_view name = "UTF-8";
  if (content_type)
    if (const auto charset = charset_of(*content_type))
      name = encoding_for_label(*charset).value_or("UTF-8");
  return decode_with(*find_encoding(name), bytes);
}

std::vector<std::string> collect_keywords(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    const std::optional<char32_t> c = core::utf8::next_code_point(text, i);
    if (!c) {
      word += text[i++];
      continue;
    }
    if (core::utf8::is_white_space(*c)) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.append(text.substr(at, i - at));
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

}  // namespace velqo::net
