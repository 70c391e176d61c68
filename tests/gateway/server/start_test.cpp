// The gateway's start: the port is recorded once the socket listens, and the detached gateway
// thread serves on that very socket.
#include <gtest/gtest.h>

#include "gateway/server/start.hpp"
#include "gateway/status.hpp"
#include "gateway_fixture.hpp"

namespace velqo::test {
namespace {

TEST(ListenerTest, APortThatIsTakenIsReportedWithTheSystemsText) {
  auto first = gateway::server::listen_on_loopback();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_NE(first->port(), 0);
  auto second = gateway::server::listen_on_loopback(first->port());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "Address already in use (os error 98)");
}

class StartGatewayTest : public GatewayTest {};

TEST_F(StartGatewayTest, RecordsThePortAndServesOnIt) {
  // The gateway thread runs until the process ends, so its shell must live as long.
  static platform::HeadlessShell shell;
  ASSERT_FALSE(gateway::api_server_status().port());

  const auto file = write_file(m_home.path() / "served.txt", "served");
  gateway::server::GatewaySettings settings;
  settings.allowed_origins = {page_origin};
  const auto port = gateway::start_gateway(shell, std::move(settings));
  ASSERT_TRUE(port);
  EXPECT_EQ(gateway::api_server_status().port(), port);

  m_port = *port;
  const HttpReply r =
      curl("/cache/" + file.string(), {"-H", std::string("Origin: ") + page_origin});
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "served");
  EXPECT_EQ(r.header("access-control-allow-origin"), page_origin);
  EXPECT_TRUE(shell.is_allowed_in_fs_scope(file));
  EXPECT_EQ(curl("/nothing").status, 404);
  EXPECT_EQ(curl("/nothing", {"-H", "Origin: https://evil.example"}).status, 400);
}

}  // namespace
}  // namespace velqo::test
