// A TCP server socket on 127.0.0.1 that takes one connection at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vp::gdb {

class LoopbackSocket {
public:
  // Listens on 127.0.0.1:`port` (0: a free port that the system picks); RunError when it cannot.
  explicit LoopbackSocket(uint16_t port);
  ~LoopbackSocket();
  LoopbackSocket(const LoopbackSocket &) = delete;
  LoopbackSocket &operator=(const LoopbackSocket &) = delete;

  // The port listened on.
  uint16_t port() const { return port_; }
  // Waits for a connection and takes it; RunError when accepting fails.
  void accept();
  bool connected() const { return peer_ >= 0; }
  // Up to `size` bytes from the peer, waiting for at least one unless `wait` is false (then 0
  // when none has arrived). -1 when the peer has gone (the connection is then closed).
  long receive(char *out, size_t size, bool wait);
  // Sends all of `data`; false (and the connection closed) when the peer has gone.
  bool send(std::string_view data);
  // Sends `data`, then reads and drops what the peer sends until it closes the connection, then
  // closes the connection. All of it ends within `timeoutMs` milliseconds, however the peer
  // trickles its bytes or holds back its reading: then the connection is closed regardless.
  void sendAndDrain(std::string_view data, int timeoutMs);
  // Closes the connection (not the listening socket).
  void disconnect();

private:
  int listener_ = -1;
  int peer_ = -1;
  uint16_t port_ = 0;
};

} // namespace vp::gdb
