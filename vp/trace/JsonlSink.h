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
  // What the part of an io, mem or ppi line after its time depends on: the fields of its kind
  // (the others stay at their defaults).
  struct TailKey {
    EventKind kind = EventKind::End;
    bool write = false;
    uint8_t width = 0;
    uint32_t addr = 0;
    uint32_t value = 0;
    const RegisterInfo *reg = nullptr;
    bool config = false;
    PciFunction pci;
    uint16_t offset = 0;
    TraceFn fn = TraceFn::Entry;
    uint64_t us = 0;
    ServicesRef services = ServicesRef::Entry;
    uint32_t resetType = 0;
    bool operator==(const TailKey &o) const;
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
