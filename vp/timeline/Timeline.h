// A run laid out in time, for the pictures of it (Perfetto, VCD, the plot): the calls, the
// Stalls, every register access, the values of each register over time, the interrupt flag,
// and markers for the moments worth pointing at (the doorbell exchange, the memory-ready message,
// a wait that ran to its limit, a reset, a fault).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/Trace.h"

namespace vp {

// The register accesses a timeline keeps: enough for any wait of the module many times over,
// and a bound on memory for an image that runs away.
constexpr size_t kMaxTimelineAccesses = 200'000;

struct TimelineCall {
  std::string fn;
  uint64_t startUs = 0;
  uint64_t endUs = 0;
  Json args;   // as the call event gives them
  Json result; // the ret event's value; null when the call did not return
  bool returned = false;
  size_t startSeq = 0; // the places of its call and ret events in the trace
  size_t endSeq = 0;
};

struct TimelineStall {
  uint64_t startUs = 0;
  uint64_t us = 0;
};

struct TimelineAccess {
  uint64_t tUs = 0;
  bool write = false;
  bool io = false;    // a port, else a memory-mapped register
  unsigned width = 0; // 8, 16 or 32
  uint64_t addr = 0;  // the port or the physical address
  uint32_t value = 0;
  size_t reg = 0; // index into Timeline::registers
  Json detail;    // further fields of the event (pci, offset, ...)
  size_t seq = 0; // the place of its event in the trace
};

struct TimelineValue {
  uint64_t tUs = 0;
  uint32_t value = 0;
  size_t seq = 0; // the place of its access's event in the trace
};

struct TimelineRegister {
  std::string name; // the trace's name, or mem_ADDR / io_PORT for an unnamed one
  bool io = false;
  uint64_t addr = 0;
  unsigned width = 0; // the widest access seen
  size_t reads = 0;
  size_t writes = 0;
  // A register read again after virtual time moved on: the module waits on it.
  bool polled = false;
  // Each value it showed, in order: the value read or written by every access.
  std::vector<TimelineValue> values;
};

enum class MarkerKind { Doorbell, Message, Timeout, Reset, Fault };

struct TimelineMarker {
  uint64_t tUs = 0;
  MarkerKind kind = MarkerKind::Doorbell;
  std::string label;
  size_t seq = 0;
};

struct TimelineFlag {
  uint64_t tUs = 0;
  bool enabled = false;
  size_t seq = 0;
};

struct Timeline {
  std::vector<TimelineCall> calls;
  std::vector<TimelineStall> stalls;
  std::vector<TimelineAccess> accesses;
  std::vector<TimelineRegister> registers; // in the order of their first access
  std::vector<TimelineMarker> markers;     // in time order
  bool interruptsAtStart = false;
  std::vector<TimelineFlag> interruptFlag; // at each cli and sti
  uint64_t endUs = 0;
  std::string endReason; // the end event's reason ("done", "reset", ...), or "fault"
  // Register accesses past kMaxTimelineAccesses, counted but not kept (a runaway image).
  uint64_t droppedAccesses = 0;

  // The call under way at the event at `seq`, or nullptr between calls.
  const TimelineCall *callAt(size_t seq) const;
};

// Builds a Timeline from trace events given one at a time, in their order, each as the JSON
// object of the JSON Lines format (TimelineSink hands them over).
class TimelineBuilder {
public:
  explicit TimelineBuilder(bool interruptsAtStart);
  void add(const Json &event);
  Timeline finish();

private:
  size_t registerOf(const Json &event, bool io);
  void closeWaits(size_t callIndex);

  Timeline t_;
  size_t seq_ = 0; // the place of the event being added
  // Per register: the time of its last read and the first value read in the call under way.
  std::vector<uint64_t> lastReadUs_;
  std::vector<bool> readInCall_;
  std::vector<uint32_t> firstInCall_;
  std::vector<size_t> timesInCall_; // distinct times it was read at during the call
  std::vector<int> lastWaitDone_;   // the last read's wait_done: 1, 0, or -1 when not given
};

// The name of a marker kind, as the pictures label it.
const char *MarkerKindName(MarkerKind k);

} // namespace vp
