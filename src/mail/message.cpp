#include "mail/message.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/error.hpp"
#include "core/random.hpp"
#include "core/unique_fd.hpp"
#include "core/utf8.hpp"
#include "mail/address.hpp"
#include "mail/base64.hpp"

namespace velqo::mail {
namespace {

constexpr std::string_view kCrlf = "\r\n";
// RFC 5322's bound on a line, without its CRLF.
constexpr std::size_t kMaxLine = 998;
// Encoded lines (quoted-printable, Base64) stay within RFC 2045's 76 characters.
constexpr std::size_t kEncodedLine = 76;

constexpr std::string_view kLineBreakInHeader = "invalid header value: line breaks are not allowed";

bool has_line_break(std::string_view s) {
  return s.find_first_of("\r\n") != std::string_view::npos;
}

bool is_tchar(unsigned char c) {
  return is_ascii_alnum(c) ||
         (c != 0 &&
          std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos);
}

std::string mime_error(std::string_view reason) {
  return "mime parse error: " + std::string(reason);
}

}  // namespace

core::Result<std::string> parse_content_type(std::string_view text) {
  const auto invalid = [&](std::size_t at) {
    return std::unexpected(
        mime_error(fmt::format("an invalid token was encountered, byte {} at position {}",
                               static_cast<unsigned char>(text[at]), at)));
  };
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
  if (i == n)
    return std::unexpected(mime_error("a slash (/) was missing between the type and subtype"));
  if (text[i] != '/' || i == 0) return invalid(i);
  const std::size_t subtype = ++i;
  while (i < n && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
  if (i == subtype) {
    if (i == n) return std::unexpected(mime_error("the subtype was missing after the slash (/)"));
    return invalid(i);
  }
  const auto skip_blanks = [&] {
    while (i < n && (text[i] == ' ' || text[i] == '\t')) ++i;
  };
  while (true) {
    skip_blanks();
    if (i == n) break;
    if (text[i] != ';') return invalid(i);
    ++i;
    skip_blanks();
    if (i == n) break;
    const std::size_t name = i;
    while (i < n && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
    if (i == n || text[i] != '=') {
      if (i == n || text[i] == ';' || text[i] == ' ' || text[i] == '\t')
        return std::unexpected(
            mime_error("an equals sign (=) was missing between a parameter and its value"));
      return invalid(i);
    }
    if (i == name) return invalid(i);
    ++i;
    if (i < n && text[i] == '"') {
      ++i;
      while (true) {
        if (i == n)
          return std::unexpected(mime_error("a quote (\") was missing from a parameter value"));
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '"') break;
        if (c == '\\') ++i;
        if (i < n && (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) &&
            text[i] != '\t')
          return invalid(i);
        if (i < n) ++i;
      }
      ++i;
    } else {
      const std::size_t value = i;
      while (i < n && is_tchar(static_cast<unsigned char>(text[i]))) ++i;
      if (i == value) {
        if (i == n)
          return std::unexpected(
              mime_error("an equals sign (=) was missing between a parameter and its value"));
        return invalid(i);
      }
    }
  }
  return std::string(text);
}

namespace {

// LF alone and CR alone both become CRLF.
std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r') {
      out += kCrlf;
      if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      out += kCrlf;
    } else {
      out += c;
    }
  }
  return out;
}

// ASCII without NUL, every line end a CRLF, no line beyond the bound: sendable as it stands.
bool is_seven_bit(std::string_view data) {
  std::size_t line = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c >= 0x80 || c == 0) return false;
    if (c == '\r') {
      if (i + 1 >= data.size() || data[i + 1] != '\n') return false;
      ++i;
      line = 0;
      continue;
    }
    if (c == '\n') return false;
    if (++line > kMaxLine) return false;
  }
  return true;
}

std::string wrapped_base64(std::string_view data) {
  const std::string flat = core::base64_encode(data);
  std::string out;
  out.reserve(flat.size() + flat.size() / kEncodedLine * 2);
  for (std::size_t i = 0; i < flat.size(); i += kEncodedLine) {
    if (i > 0) out += kCrlf;
    out.append(flat, i, kEncodedLine);
  }
  return out;
}

// Quoted-printable in which only CRLF pairs are line breaks: a CR or LF alone is encoded, so
// that the decoded bytes are the original ones.
std::string quoted_printable(std::string_view data) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  std::size_t line = 0;
  for (std::size_t i = 0; i < data.size(); ++i) {
    const auto c = static_cast<unsigned char>(data[i]);
    if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') {
      out += kCrlf;
      line = 0;
      ++i;
      continue;
    }
    const bool at_line_end =
        i + 1 == data.size() || (data[i + 1] == '\r' && i + 2 < data.size() && data[i + 2] == '\n');
    const bool literal =
        (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end);
    const std::size_t width = literal ? 1 : 3;
    // Room for the soft break's "=" within the line's 76 characters.
    if (line + width > kEncodedLine - 1) {
      out += "=\r\n";
      line = 0;
    }
    if (literal) {
      out += static_cast<char>(c);
    } else {
      out += '=';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    line += width;
  }
  return out;
}

}  // namespace

EncodedPart encode_part(std::string_view data, PartData kind) {
  std::string normalised;
  if (kind == PartData::text) {
    normalised = crlf_lines(data);
    data = normalised;
  }
  if (is_seven_bit(data)) return {"7bit", std::string(data)};
  const bool non_ascii = std::any_of(data.begin(), data.end(),
                                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
  if (kind == PartData::attachment && non_ascii) return {"base64", wrapped_base64(data)};
  const std::size_t unprintable =
      static_cast<std::size_t>(std::count_if(data.begin(), data.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c > 0x7E;
      }));
  if (unprintable * 3 <= data.size()) return {"quoted-printable", quoted_printable(data)};
  return {"base64", wrapped_base64(data)};
}

namespace {

bool printable_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c >= 0x20 && c < 0x7F;
  });
}

// RFC 2047 words of at most 75 characters, each holding whole UTF-8 characters.
std::string encoded_words(std::string_view text) {
  constexpr std::size_t kBytesPerWord = 45;  // 60 Base64 characters
  std::string out;
  while (!text.empty()) {
    std::string_view piece = core::utf8::cut_bytes(text, kBytesPerWord);
    if (piece.empty()) piece = text.substr(0, std::min(text.size(), kBytesPerWord));
    if (!out.empty()) out += "\r\n ";
    out += "=?utf-8?b?" + core::base64_encode(piece) + "?=";
    text.remove_prefix(piece.size());
  }
  return out;
}

}  // namespace

std::string header_text(std::string_view text) {
  if (printable_ascii(text) && text.size() <= kMaxLine - 80) return std::string(text);
  return encoded_words(text);
}

std::string date_value(std::chrono::system_clock::time_point when) {
  static constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed",
                                                         "Thu", "Fri", "Sat"};
  static constexpr std::array<std::string_view, 12> kMonths{
      "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = std::chrono::system_clock::to_time_t(when);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[tm.tm_wday], tm.tm_mday,
                     kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

namespace {

std::string boundary() {
  return "velqo-" + core::random::hex_token(16);
}

std::string leaf(std::string_view content_type, std::string_view disposition, std::string_view data,
                 PartData kind) {
  EncodedPart encoded = encode_part(data, kind);
  std::string out;
  if (!disposition.empty()) out += fmt::format("Content-Disposition: {}\r\n", disposition);
  out += fmt::format("Content-Type: {}\r\nContent-Transfer-Encoding: {}\r\n\r\n", content_type,
                     encoded.transfer_encoding);
  out += encoded.body;
  return out;
}

std::string multipart(std::string_view subtype, const std::vector<std::string>& parts) {
  const std::string b = boundary();
  std::string out =
      fmt::format("Content-Type: multipart/{};\r\n boundary=\"{}\"\r\n\r\n", subtype, b);
  for (const std::string& part : parts) out += fmt::format("--{}\r\n{}\r\n", b, part);
  out += fmt::format("--{}--\r\n", b);
  return out;
}

// A display name as a phrase: bare words when they are atoms, a quoted string for other ASCII,
// encoded words otherwise.
std::string phrase(std::string_view name) {
  if (!printable_ascii(name)) return encoded_words(name);
  const bool atoms = std::all_of(name.begin(), name.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return is_ascii_alnum(c) || c == ' ' ||
           std::string_view("!#$%&'*+-/=?^_`{|}~").find(ch) != std::string_view::npos;
  });
  if (atoms) return std::string(name);
  std::string out = "\"";
  for (const char c : name) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

std::string mailbox_text(const Mailbox& box) {
  if (!box.name || box.name->empty()) return box.address();
  return phrase(*box.name) + " <" + box.address() + ">";
}

void add_mailbox_header(std::string& out, std::string_view name,
                        const std::vector<Mailbox>& boxes) {
  if (boxes.empty()) return;
  out += name;
  out += ": ";
  for (std::size_t i = 0; i < boxes.size(); ++i) {
    if (i > 0) out += ",\r\n ";
    out += mailbox_text(boxes[i]);
  }
  out += kCrlf;
}

core::Result<std::vector<Mailbox>> parse_list(const std::vector<std::string>& texts) {
  std::vector<Mailbox> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(VELQO_TRY(parse_mailbox(text)));
  return out;
}

core::Result<std::string> read_whole_file(const std::string& path) {
  // open() takes a C string: a NUL would cut the name and send another file.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(std::string("file name contained an unexpected NUL byte"));
  core::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(core::os_error_text(errno));
  std::string out;
  char buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(core::os_error_text(errno));
    }
    if (n == 0) return out;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

// The attachment's data: the file, else the content (decoded when marked as Base64), else none.
core::Result<std::string> attachment_data(const AttachmentInfo& info) {
  if (info.path) return read_whole_file(*info.path);
  if (!info.content) return std::string();
  if (info.encoding == "base64") return base64::decode(*info.content);
  return *info.content;
}

// attachment; filename="name", or the RFC 2231 form for a name outside ASCII.
core::Result<std::string> disposition(std::string_view filename) {
  if (has_line_break(filename)) return std::unexpected(std::string(kLineBreakInHeader));
  if (printable_ascii(filename)) {
    std::string out = "attachment; filename=\"";
    for (const char c : filename) {
      if (c == '"' || c == '\\') out += '\\';
      out += c;
    }
    return out + "\"";
  }
  std::string out = "attachment; filename*=utf-8''";
  for (const char ch : filename) {
    const auto c = static_cast<unsigned char>(ch);
    if (is_ascii_alnum(c) || std::string_view("!#$&+-.^_`|~").find(ch) != std::string_view::npos)
      out += ch;
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

}  // namespace

std::string build_mail_body(const std::optional<std::string>& text,
                            const std::optional<std::string>& html) {
  std::vector<std::string> parts;
  if (text || !html)
    parts.push_back(leaf("text/plain; charset=utf-8", {}, text.value_or(""), PartData::text));
  if (html) parts.push_back(leaf("text/html; charset=utf-8", {}, *html, PartData::text));
  return multipart("alternative", parts);
}

core::Result<ComposedMessage> compose_message(const SendMailOptions& options,
                                              std::chrono::system_clock::time_point now) {
  const Mailbox from = VELQO_TRY(parse_mailbox(options.from));
  if (has_line_break(options.subject)) return std::unexpected(std::string(kLineBreakInHeader));
  const std::vector<Mailbox> to = VELQO_TRY(parse_list(options.to));
  std::vector<Mailbox> cc;
  std::vector<Mailbox> bcc;
  if (options.cc) cc = VELQO_TRY(parse_list(*options.cc));
  if (options.bcc) bcc = VELQO_TRY(parse_list(*options.bcc));
  std::optional<Mailbox> reply_to;
  if (options.reply_to) reply_to = VELQO_TRY(parse_mailbox(*options.reply_to));

  std::string body = build_mail_body(options.text, options.html);
  if (options.attachments && !options.attachments->empty()) {
    std::vector<std::string> parts{std::move(body)};
    for (const AttachmentInfo& info : *options.attachments) {
      const std::string data = VELQO_TRY(attachment_data(info));
      const std::string type =
          VELQO_TRY(parse_content_type(info.content_type.value_or("application/octet-stream")));
      const std::string how = VELQO_TRY(disposition(info.filename));
      parts.push_back(leaf(type, how, data, PartData::attachment));
    }
    body = multipart("mixed", parts);
  }

  ComposedMessage message;
  message.envelope.from = from.address();
  for (const auto& list : {std::cref(to), std::cref(cc), std::cref(bcc)})
    for (const Mailbox& box : list.get()) message.envelope.to.push_back(box.address());
  if (message.envelope.to.empty())
    return std::unexpected(std::string("missing destination address, invalid envelope"));

  // The Bcc recipients are in the envelope only: the header is never written.
  std::string& out = message.data;
  add_mailbox_header(out, "From", {from});
  out += "Subject: " + header_text(options.subject) + "\r\n";
  add_mailbox_header(out, "To", to);
  add_mailbox_header(out, "Cc", cc);
  if (reply_to) add_mailbox_header(out, "Reply-To", {*reply_to});
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + date_value(now) + "\r\n";
  out += body;
  return message;
}

}  // namespace velqo::mail
