// The SMTP servers of smtp_peer.py (aiosmtpd), started once for the test program, and the
// messages they received, as Python's email package reads them.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/json.hpp"
#include "mail/base64.hpp"
#include "support/peer.hpp"
#include "support/scoped_env.hpp"

namespace velqo::mail::test {

namespace fs = std::filesystem;

// One node of a received message's MIME tree.
struct MimeNode {
  std::string type;
  std::optional<std::string> charset;
  std::optional<std::string> encoding;
  std::optional<std::string> disposition;
  std::optional<std::string> filename;
  std::string body;  // a leaf's decoded bytes
  std::vector<MimeNode> parts;
};

struct Received {
  std::string mail_from;
  std::vector<std::string> rcpt_tos;
  std::string raw;
  std::vector<std::pair<std::string, std::string>> headers;
  MimeNode tree;

  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& [k, v] : headers)
      if (k == name) return v;
    return std::nullopt;
  }
};

inline std::optional<std::string> optional_text(const core::json::Value& object,
                                                std::string_view key) {
  const core::json::Value* v = object.find(key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->as_string();
}

inline std::string text(const core::json::Value& object, std::string_view key) {
  return optional_text(object, key).value_or("");
}

inline MimeNode read_node(const core::json::Value& v) {
  MimeNode node;
  node.type = text(v, "type");
  node.charset = optional_text(v, "charset");
  node.encoding = optional_text(v, "encoding");
  node.disposition = optional_text(v, "disposition");
  node.filename = optional_text(v, "filename");
  if (auto body = optional_text(v, "body")) node.body = base64::decode(*body).value_or("?");
  if (const core::json::Value* parts = v.find("parts"))
    for (const core::json::Value& p : parts->as_array()) node.parts.push_back(read_node(p));
  return node;
}

class SmtpPeer {
 public:
  // The one set of servers of this test program.
  static SmtpPeer& get() {
    static SmtpPeer peer;
    return peer;
  }

  [[nodiscard]] std::uint16_t port(std::string_view server) const {
    const core::json::Value* p = m_ports.find(server);
    if (p == nullptr || !p->is_number())
      throw std::runtime_error("no server " + std::string(server));
    return static_cast<std::uint16_t>(p->as_unsigned());
  }

  // Every message received so far whose Subject is `subject`.
  [[nodiscard]] std::vector<Received> received(std::string_view subject) const {
    std::vector<Received> out;
    for (const auto& entry : fs::directory_iterator(m_folder.path() / "mail")) {
      if (entry.path().extension() != ".json") continue;
      std::ifstream in(entry.path());
      std::stringstream buffer;
      buffer << in.rdbuf();
      auto parsed = core::json::parse(buffer.str());
      if (!parsed) throw std::runtime_error("unreadable record " + entry.path().string());
      Received r;
      r.mail_from = text(*parsed, "mail_from");
      for (const core::json::Value& to : parsed->find("rcpt_tos")->as_array())
        r.rcpt_tos.push_back(to.as_string());
      r.raw = base64::decode(text(*parsed, "raw")).value_or("?");
      for (const core::json::Value& h : parsed->find("headers")->as_array())
        r.headers.emplace_back(h.as_array()[0].as_string(), h.as_array()[1].as_string());
      r.tree = read_node(*parsed->find("tree"));
      if (r.header("Subject") == subject) out.push_back(std::move(r));
    }
    return out;
  }

  // The one message with this subject (a failure of the test when there is not exactly one).
  [[nodiscard]] Received only(std::string_view subject) const {
    auto all = received(subject);
    EXPECT_EQ(all.size(), 1u) << subject;
    return all.empty() ? Received{} : std::move(all.front());
  }

 private:
  SmtpPeer()
      : m_peer({"/usr/bin/python3", std::string(VELQO_MAIL_PEERS_DIR) + "/smtp/smtp_peer.py",
                m_folder.path().string()}) {
    auto parsed = core::json::parse(m_peer.line());
    if (!parsed) throw std::runtime_error("smtp_peer.py said: " + m_peer.line());
    m_ports = std::move(*parsed);
    // The servers' test CA is the only root the client trusts in this program: OpenSSL reads
    // its default roots from SSL_CERT_FILE.
    ::setenv("SSL_CERT_FILE", text(m_ports, "ca").c_str(), 1);
  }

  velqo::test::TempDir m_folder;
  velqo::test::Peer m_peer;
  core::json::Value m_ports;
};

}  // namespace velqo::mail::test
