// Virtual time in microseconds. Only Stall moves it.
#pragma once

#include <cstdint>

namespace vp {

class Clock {
public:
  uint64_t now() const { return now_; }
  void advance(uint64_t us) { now_ += us; }

private:
  uint64_t now_ = 0;
};

} // namespace vp
