// The trace for programs: one compact JSON object per event and line, written as events happen.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "trace/OutBuffer.h"
#include "trace/TraceSink.h"

namespace vp {

// Appends the JSON object of `r` (no newline) to `out`.
void AppendJson(const TraceRecord &r, std::string &out);

class JsonlSink : public TraceSink {
public:
  explicit JsonlSink(std::FILE *out) : out_(out) {}
  void onEvent(const TraceRecord &r) override;
  void onFinish() override { out_.flush(); }

private:
  // What the part of an io, mem or ppi line after its time depends on, packed: the fields of
  // its kind (the others zero).
  struct TailKey {
    uint64_t fields = 0; // kind, direction, width, the PCI function and offset; fn, services
    uint64_t values = 0; // address and value; Stall's microseconds or the reset type
    const RegisterInfo *reg = nullptr;
    bool operator==(const TailKey &o) const {
      return fields == o.fields && values == o.values && reg == o.reg;
    }
  };
  // The last such part of a kind and its bytes (size 0: none kept). A polling loop repeats one
  // access and one Stall, whose lines then differ in their time alone.
  struct Tail {
    TailKey key;
    size_t size = 0;
    char bytes[512];
  };
  // The memo of r's kind with r's key in `key`, or nullptr for other kinds.
  Tail *tailOf(const TraceRecord &r, TailKey &key);

  OutBuffer out_;
  std::string line_;
  Tail tails_[2]; // io and mem; ppi
};

} // namespace vp
