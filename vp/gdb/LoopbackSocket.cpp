/*
 * Wraps a listening socket and at most one accepted connection, with peer_ at -1 whenever there is
 * no connection. A failure to listen or accept throws, while a lost peer is an ordinary result:
 * receive and send close the connection and report it, and later calls return at once. Calls cut
 * short by a signal are tried again. For the end of a session, sendAndDrain does its sending and
 * reading against one deadline.
 */
#include "gdb/LoopbackSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Errors.h"

namespace vp::gdb {

namespace {
[[noreturn]] void Fail(const std::string &what) {
  throw RunError("gdb server: " + what + ": " + std::strerror(errno));
}
} // namespace

LoopbackSocket::LoopbackSocket(uint16_t port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) {
    Fail("cannot open a socket");
  }
  // Lets a new run take the same port while connections of an earlier one still linger in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(listener_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    // Fail builds its text from errno, which close may change. The close is needed here because a
    // constructor that throws gets no destructor call.
    const int e = errno;
    ::close(listener_);
    errno = e;
    Fail("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  if (::listen(listener_, 1) != 0) {
    ::close(listener_);
    Fail("cannot listen");
  }
  // With port 0 the system picks the port at bind, so the real number has to be read back.
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr *>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackSocket::~LoopbackSocket() {
  disconnect();
  if (listener_ >= 0) {
    ::close(listener_);
  }
}

void LoopbackSocket::accept() {
  disconnect();
  for (;;) {
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer_ >= 0) {
      break;
    }
    if (errno != EINTR) {
      Fail("cannot accept a connection");
    }
  }
  // An acknowledgement and its reply are separate sends; without this option the second could be
  // held until the peer acknowledged the first.
  const int on = 1; // packets are small and answered at once
  ::setsockopt(peer_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

long LoopbackSocket::receive(char *out, size_t size, bool wait) {
  if (peer_ < 0) {
    return -1;
  }
  for (;;) {
    const ssize_t n = ::recv(peer_, out, size, wait ? 0 : MSG_DONTWAIT);
    if (n > 0) {
      return static_cast<long>(n);
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    // Nothing has arrived yet, which is the only case that returns 0. An end of stream, where recv
    // itself gives 0, goes on to the disconnect below and returns -1.
    if (n < 0 && !wait && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return 0;
    }
    disconnect();
    return -1;
  }
}

bool LoopbackSocket::send(std::string_view data) {
  while (!data.empty() && peer_ >= 0) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE that
    // would end the process. The call may take just part of the data, hence the loop.
    const ssize_t n = ::send(peer_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      disconnect();
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return peer_ >= 0;
}

void LoopbackSocket::sendAndDrain(std::string_view data, int timeoutMs) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  // Waits for `events` within what is left of the time: false once it has passed (a peer that
  // sends without pause is not read past it either).
  auto ready = [&](short events) {
    for (;;) {
      // Worked out afresh on each turn, so interrupted waits do not extend the total. A rest below
      // one millisecond rounds to 0 and counts as over.
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (ms <= 0) {
        return false;
      }
      pollfd p{peer_, events, 0};
      const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(ms, timeoutMs)));
      // Errors and hang-ups also wake poll; the send or recv that follows finds out which it was.
      if (n > 0) {
        return true;
      }
      if (n == 0 || errno != EINTR) {
        return false;
      }
    }
  };
  while (!data.empty() && peer_ >= 0 && ready(POLLOUT)) {
    const ssize_t n = ::send(peer_, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  char buf[256];
  // Closing with unread input can make TCP reset the connection and lose the last packets before
  // the peer reads them, so input is drained first. This is skipped if not all the data went out.
  while (peer_ >= 0 && data.empty() && ready(POLLIN)) {
    const ssize_t n = ::recv(peer_, buf, sizeof buf, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      continue;
    }
    if (n <= 0) {
      break;
    }
  }
  disconnect();
}

void LoopbackSocket::disconnect() {
  if (peer_ >= 0) {
    ::close(peer_);
    peer_ = -1;
  }
}

} // namespace vp::gdb
