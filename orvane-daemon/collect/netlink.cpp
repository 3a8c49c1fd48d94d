#include "collect/netlink.h"

#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace orvd::collect {

namespace {

// Closes the socket on every way out.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// One address message: the line `ip -o` prints for it, or nothing when it
// is not a global address of the interface.
void appendAddress(const nlmsghdr* h, unsigned index, const std::string& ifname, std::string& out) {
  const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  if (ifa->ifa_family != AF_INET6 || ifa->ifa_index != index || ifa->ifa_scope != RT_SCOPE_UNIVERSE)
    return;
  uint32_t flags = ifa->ifa_flags;
  const in6_addr* addr = nullptr;
  int len = static_cast<int>(IFA_PAYLOAD(h));
  for (const rtattr* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    size_t n = RTA_PAYLOAD(a);
    // The local address, or the address itself on a link without a peer.
    if ((a->rta_type == IFA_LOCAL || (a->rta_type == IFA_ADDRESS && !addr)) && n == sizeof(in6_addr))
      addr = static_cast<const in6_addr*>(RTA_DATA(a));
    else if (a->rta_type == IFA_FLAGS && n == sizeof(uint32_t))
      std::memcpy(&flags, RTA_DATA(a), sizeof flags);
  }
  if (!addr) return;
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(AF_INET6, addr, text, sizeof text)) return;
  out += std::to_string(index) + ": " + ifname + "    inet6 " + text + "/" +
         std::to_string(ifa->ifa_prefixlen) + " scope global";
  if (flags & IFA_F_TEMPORARY) out += " temporary";
  if (flags & IFA_F_DEPRECATED) out += " deprecated";
  out += '\n';
}

}  // namespace

std::optional<std::string> netlinkIPv6Listing(const std::string& ifname) {
  unsigned index = if_nametoindex(ifname.c_str());
  if (index == 0) return std::nullopt;
  Fd s{::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE)};
  if (s.fd < 0) return std::nullopt;
  // The kernel answers a dump at once; the limit only guards against a
  // reply that never ends.
  timeval limit{.tv_sec = 2, .tv_usec = 0};
  setsockopt(s.fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);

  struct {
    nlmsghdr h;
    ifaddrmsg m;
  } req{};
  req.h.nlmsg_len = sizeof req;
  req.h.nlmsg_type = RTM_GETADDR;
  req.h.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  req.h.nlmsg_seq = 1;
  req.m.ifa_family = AF_INET6;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(s.fd, &req, sizeof req, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0)
    return std::nullopt;

  std::string out;
  alignas(nlmsghdr) char buf[16384];
  for (;;) {
    ssize_t n = ::recv(s.fd, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    // The messages of one datagram, each checked against what is left of
    // it (the C libraries' NLMSG_OK differ in their integer types).
    size_t size = static_cast<size_t>(n);
    for (size_t off = 0; off + sizeof(nlmsghdr) <= size;) {
      auto* h = reinterpret_cast<nlmsghdr*>(buf + off);
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > size - off) break;
      off += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != req.h.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_DONE) return out;
      if (h->nlmsg_type == NLMSG_ERROR) return std::nullopt;
      if (h->nlmsg_type == RTM_NEWADDR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(ifaddrmsg)))
        appendAddress(h, index, ifname, out);
    }
  }
}

}  // namespace orvd::collect
