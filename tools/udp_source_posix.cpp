// UdpSource on POSIX sockets.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tool_platform.h"
#include "udp_source.h"

namespace muxora::tool {

namespace {

// The system may grant less than these 8 MiB.
constexpr int kReceiveBuffer = 8 << 20;  // a few seconds of a camera's stream

// Does nothing for a unicast address. The interface is left to the system: INADDR_ANY for IPv4,
// index 0 for IPv6.
void JoinGroup(int socket, const addrinfo& local) {
    if (local.ai_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(local.ai_addr);
        // IN_MULTICAST expects host byte order, hence ntohl.
        if (!IN_MULTICAST(ntohl(in->sin_addr.s_addr))) return;
        ip_mreq group{};
        group.imr_multiaddr = in->sin_addr;
        group.imr_interface.s_addr = htonl(INADDR_ANY);
        setsockopt(socket, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group);
    } else if (local.ai_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(local.ai_addr);
        if (!IN6_IS_ADDR_MULTICAST(&in6->sin6_addr)) return;
        ipv6_mreq group{};
        group.ipv6mr_multiaddr = in6->sin6_addr;
        setsockopt(socket, IPPROTO_IPV6, IPV6_JOIN_GROUP, &group, sizeof group);
    }
}

}  // namespace

UdpSource::~UdpSource() {
    if (socket_ >= 0) ::close(socket_);
}

bool UdpSource::Open(const std::string& url, std::string* failure) {
    std::string host, port;
    if (!SplitUdpUrl(url, &host, &port)) {
        *failure = "cannot read " + url + ": a UDP source is udp://ADDRESS:PORT";
        return false;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0) {
        *failure = "cannot read " + url + ": " + gai_strerror(rc);
        return false;
    }
    int error = 0;
    for (addrinfo* a = found; a != nullptr && socket_ < 0; a = a->ai_next) {
        int s = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (s < 0) {
            error = errno;
            continue;
        }
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(s, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
        if (::bind(s, a->ai_addr, a->ai_addrlen) != 0) {
            error = errno;
            ::close(s);
            continue;
        }
        JoinGroup(s, *a);
        socket_ = s;
    }
    freeaddrinfo(found);
    if (socket_ < 0) {
        *failure = "cannot read " + url + ": " + SystemError(error);
        return false;
    }
    return true;
}

// A stop signal wins over a waiting datagram. An interrupted wait without one counts as a timeout,
// so the caller simply calls again.
long UdpSource::Receive(uint8_t* data, size_t capacity, int timeoutMs, int* error) {
    pollfd p{socket_, POLLIN, 0};
    const int ready = ::poll(&p, 1, timeoutMs);
    if (StopSignal() != 0) return kInterrupted;
    if (ready == 0) return kTimeout;
    if (ready < 0) {
        if (errno == EINTR) return StopSignal() != 0 ? kInterrupted : kTimeout;
        *error = errno;
        return kError;
    }
    // With MSG_TRUNC, recv returns the datagram's full length: 2000 bytes into a buffer of 1500
    // give n = 2000, which is counted as truncated and returned as 1500.
    const ssize_t n = ::recv(socket_, data, capacity, MSG_TRUNC);
    if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) return StopSignal() != 0 ? kInterrupted : kTimeout;
        *error = errno;
        return kError;
    }
    if (static_cast<size_t>(n) > capacity) {
        ++truncated_;
        return static_cast<long>(capacity);
    }
    // An empty datagram looks like a timeout, as both are 0.
    return n == 0 ? kTimeout : static_cast<long>(n);
}

}  // namespace muxora::tool
