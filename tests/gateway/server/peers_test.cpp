// Who may connect, and how many at once: connections of another user of the machine are
// refused before anything is read, and connections beyond the caps are closed at once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/unique_fd.hpp"
#include "gateway_fixture.hpp"

namespace velqo::test {
namespace {

using namespace std::chrono_literals;

// A client connection from the given loopback address (any port).
core::UniqueFd connect_from(const char* from, std::uint16_t port) {
  core::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fd;
  sockaddr_in local{};
  local.sin_family = AF_INET;
  ::inet_pton(AF_INET, from, &local.sin_addr);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return {};
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(port);
  server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&server), sizeof server) != 0)
    return {};
  return fd;
}

// True when the server closes the connection within the time (without a request on it).
bool closed_by_server(int fd, std::chrono::milliseconds within) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(within.count())) <= 0) return false;
  char byte = 0;
  return ::recv(fd, &byte, 1, MSG_DONTWAIT) <= 0;
}

// Sends a request on the connection and reads the status line of the answer.
std::string status_line(int fd, const std::string& host) {
  const std::string request = "GET /nothing HTTP/1.1\r\nHost: " + host + "\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size()))
    return "send failed";
  std::string answer;
  char buffer[4096];
  while (answer.find("\r\n") == std::string::npos) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 3000) <= 0) return "no answer";
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return "closed: " + answer;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  return answer.substr(0, answer.find("\r\n"));
}

TEST(ConnectionCapsTest, AShareOfTheDescriptorLimit) {
  struct Case {
    std::uint64_t limit;
    std::size_t total;
    std::size_t per_peer;
  };
  const std::vector<Case> cases = {
      {1024, 256, 128},
      {20'000, 4096, 2048},
      {1'048'576, 4096, 2048},
      {40, 16, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    const auto caps = gateway::server::connection_caps(c.limit);
    EXPECT_EQ(caps.total, c.total);
    EXPECT_EQ(caps.per_peer, c.per_peer);
  }
}

class PeersTest : public GatewayTest {};

TEST_F(PeersTest, ConnectionsBeyondTheCapsAreClosedAtOnce) {
  start({}, {.workers = 2, .max_connections = 4, .max_connections_per_peer = 3});
  const std::string own = host();

  // Three idle connections from one address: its cap.
  std::vector<core::UniqueFd> idle;
  for (int i = 0; i < 3; ++i) {
    idle.push_back(connect_from("127.0.0.1", m_port));
    ASSERT_TRUE(idle.back());
  }
  for (const auto& fd : idle) EXPECT_FALSE(closed_by_server(fd.get(), 200ms));

  // A fourth from that address is closed; one from another address is served, and fills the
  // server's cap, so that a third address is closed too.
  const core::UniqueFd over_peer = connect_from("127.0.0.1", m_port);
  ASSERT_TRUE(over_peer);
  EXPECT_TRUE(closed_by_server(over_peer.get(), 2000ms)) << "beyond the cap of one address";
  const core::UniqueFd other = connect_from("127.0.0.2", m_port);
  ASSERT_TRUE(other);
  EXPECT_EQ(status_line(other.get(), own), "HTTP/1.1 404 Not Found");
  const core::UniqueFd over_total = connect_from("127.0.0.3", m_port);
  ASSERT_TRUE(over_total);
  EXPECT_TRUE(closed_by_server(over_total.get(), 2000ms)) << "beyond the cap of the server";

  // The idle ones are still open; once one of them closes, a new connection is served.
  for (const auto& fd : idle) EXPECT_EQ(status_line(fd.get(), own), "HTTP/1.1 404 Not Found");
  idle.pop_back();
  std::this_thread::sleep_for(200ms);
  const core::UniqueFd again = connect_from("127.0.0.1", m_port);
  ASSERT_TRUE(again);
  EXPECT_EQ(status_line(again.get(), own), "HTTP/1.1 404 Not Found");
}

// Runs curl under another uid; answers curl's exit code and what it printed.
std::pair<int, std::string> curl_as(const std::vector<std::string>& identity,
                                    const std::string& url) {
  std::vector<std::string> argv = identity;
  argv.insert(argv.end(), {"curl", "-sS", "--max-time", "10", "-D", "-", "-o", "/dev/null", url});
  core::process::Options options;
  options.stdin_mode = core::process::Stdio::null;
  options.stdout_mode = core::process::Stdio::pipe;
  options.stderr_mode = core::process::Stdio::pipe;
  auto child = core::process::spawn(argv, options);
  if (!child) return {-1, "cannot start " + argv[0] + ": " + child.error().text()};
  auto out = child->wait_with_output();
  if (!out) return {-1, out.error().message};
  return {out->status.code.value_or(-1), out->out + out->err};
}

// Another user of the machine reaches 127.0.0.1 too; it must not read the user's files.
TEST_F(PeersTest, AnotherUsersConnectionIsRefusedBeforeAnythingIsRead) {
  ASSERT_EQ(::geteuid(), 0u)
      << "this test runs a client as a second user with setpriv, which needs root";
  const auto [setpriv_code, setpriv_text] = curl_as({"setpriv", "--version"}, "");
  ASSERT_NE(setpriv_code, -1) << "setpriv (util-linux) is needed: " << setpriv_text;

  const auto secret = write_file(m_home.path() / ".ssh" / "id_rsa", "PRIVATE KEY");
  start();
  const std::string url = this->url("/cache/" + secret.string());
  const std::vector<std::string> nobody = {"setpriv", "--reuid=65534", "--regid=65534",
                                           "--clear-groups"};
  struct Case {
    std::string name;
    std::vector<std::string> identity;
    bool served;
  };
  const std::vector<Case> cases = {
      {"the user's own process", {}, true},
      {"another user", nobody, false},
      {"another user with the user's group",
       {"setpriv", "--reuid=65534", "--regid=0", "--clear-groups"},
       false},
      {"the user again, after a refusal", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [code, output] = curl_as(c.identity, url);
    if (c.served) {
      EXPECT_EQ(code, 0) << output;
      EXPECT_TRUE(output.starts_with("HTTP/1.1 200 OK")) << output;
    } else {
      // 52: an empty reply; 56: the connection was reset.
      EXPECT_TRUE(code == 52 || code == 56) << "curl exited with " << code << ": " << output;
      EXPECT_EQ(output.find("HTTP/"), std::string::npos) << output;
    }
  }
  // Only the user's own requests reached the route (each allows the file in two scopes).
  EXPECT_EQ(m_shell.calls().size(), 4u);
}

}  // namespace
}  // namespace velqo::test
