// A write buffer in front of a FILE: formats append to it, and it goes out in large writes.
#pragma once

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vp {

class OutBuffer {
public:
  explicit OutBuffer(std::FILE *out) : out_(out) { buf_.reserve(kFlushAt + 4096); }
  ~OutBuffer() {
    try {
      flush();
    } catch (...) { // a destructor must not throw; flush() reports the failure when called
    }
  }
  OutBuffer(const OutBuffer &) = delete;
  OutBuffer &operator=(const OutBuffer &) = delete;

  void put(char c) { buf_.push_back(c); }
  // Room for `n` more bytes: write up to `n` bytes at the pointer, then commit the end.
  char *reserve(size_t n) {
    used_ = buf_.size();
    buf_.resize(used_ + n);
    return &buf_[used_];
  }
  void commit(const char *end) { buf_.resize(static_cast<size_t>(end - buf_.data())); }
  void put(std::string_view s) { buf_.append(s.data(), s.size()); }
  // Ends a line; writes the buffer out once it is large.
  void endLine() {
    buf_.push_back('\n');
    if (buf_.size() >= kFlushAt) {
      flush();
    }
  }
  // Writes out what is buffered; throws std::runtime_error when the output takes it not.
  void flush() {
    if (!buf_.empty()) {
      const bool written = std::fwrite(buf_.data(), 1, buf_.size(), out_) == buf_.size();
      buf_.clear();
      if (!written || std::fflush(out_) != 0) {
        throw std::runtime_error("cannot write the trace");
      }
    }
  }

private:
  static constexpr size_t kFlushAt = 64 * 1024;
  std::FILE *out_;
  std::string buf_;
  size_t used_ = 0;
};

} // namespace vp
