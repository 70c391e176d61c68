#include "gateway/server/peer_user.hpp"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "core/unique_fd.hpp"

namespace velqo::gateway::server {

std::optional<uid_t> peer_socket_uid(const sockaddr_in& local, const sockaddr_in& peer) {
  core::UniqueFd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (!nl) return std::nullopt;
  // The kernel answers at once; the limit only guards against one that never does.
  const timeval limit{.tv_sec = 1, .tv_usec = 0};
  (void)::setsockopt(nl.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  // One exact lookup: the peer's socket has the peer's address as its source.
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof request;
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = AF_INET;
  request.body.sdiag_protocol = IPPROTO_TCP;
  request.body.idiag_states = ~0U;
  request.body.id.idiag_sport = peer.sin_port;
  request.body.id.idiag_dport = local.sin_port;
  request.body.id.idiag_src[0] = peer.sin_addr.s_addr;
  request.body.id.idiag_dst[0] = local.sin_addr.s_addr;
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent = 0;
  do {
    sent = ::sendto(nl.get(), &request, sizeof request, 0, reinterpret_cast<sockaddr*>(&kernel),
                    sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof request)) return std::nullopt;

  alignas(nlmsghdr) std::array<char, 8192> buffer{};
  ssize_t n = 0;
  do {
    n = ::recv(nl.get(), buffer.data(), buffer.size(), 0);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return std::nullopt;

  auto remaining = static_cast<unsigned>(n);
  for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, remaining);
       h = NLMSG_NEXT(h, remaining)) {
    if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
      continue;
    inet_diag_msg message{};
    std::memcpy(&message, NLMSG_DATA(h), sizeof message);
    if (message.id.idiag_sport == peer.sin_port && message.id.idiag_dport == local.sin_port &&
        message.id.idiag_src[0] == peer.sin_addr.s_addr &&
        message.id.idiag_dst[0] == local.sin_addr.s_addr)
      return static_cast<uid_t>(message.idiag_uid);
  }
  return std::nullopt;
}

}  // namespace velqo::gateway::server
