// A write buffer in front of a FILE: formats append to it, and it goes out in large writes.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string_view>

namespace vp {

class OutBuffer {
public:
  // The storage is left uninitialized: a page costs a fault only once a line reaches it, and
  // nothing is filled that a format overwrites anyway.
  explicit OutBuffer(std::FILE *out) : out_(out), buf_(new char[kCapacity]) {}
  ~OutBuffer() {
    try {
      flush();
    } catch (...) { // a destructor must not throw; flush() reports the failure when called
    }
  }
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;

  void put(char c) {
    if (used_ == kCapacity) {
      flush();
    }
    buf_[used_++] = c;
  }
  // Room for `n` more bytes (at most kMaxReserve): write up to `n` bytes at the pointer, then
  // commit the end.
  char *reserve(size_t n) {
    if (n > kCapacity - used_) {
      flush();
    }
    return buf_.get() + used_;
  }
  void commit(const char *end) { used_ = static_cast<size_t>(end - buf_.get()); }
  void put(std::string_view s) {
    if (s.size() > kCapacity - used_) {
      flush();
      if (s.size() > kCapacity) {
        write(s.data(), s.size());
        return;
      }
    }
    std::memcpy(buf_.get() + used_, s.data(), s.size());
    used_ += s.size();
  }
  // Ends a line; writes the buffer out once it is large.
  void endLine() {
    put('\n');
    if (used_ >= kFlushAt) {
      flush();
    }
  }
  // Writes out what is buffered; throws std::runtime_error when the output takes it not.
  void flush() {
    if (used_ != 0) {
      const size_t n = used_;
      used_ = 0;
      write(buf_.get(), n);
    }
  }

  static constexpr size_t kMaxReserve = 4096;

private:
  void write(const char *p, size_t n) {
    if (std::fwrite(p, 1, n, out_) != n || std::fflush(out_) != 0) {
      throw std::runtime_error("cannot write the trace");
    }
  }

  static constexpr size_t kFlushAt = 64 * 1024;
  static constexpr size_t kCapacity = kFlushAt + kMaxReserve;
  std::FILE *out_;
  std::unique_ptr<char[]> buf_;
  size_t used_ = 0;
};

} // namespace vp
