// A run laid out in time, for the pictures of it (Perfetto, VCD, the plot): the calls, the
// Stalls, every register access, the values of each register over time, the interrupt flag,
// and markers for the moments worth pointing at (the doorbell exchange, the memory-ready message,
// a wait that ran to its limit, a reset, a fault).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "trace/TraceRecord.h"
#include "trace/WaitTracker.h"

namespace vp {

// The register accesses a timeline keeps: enough for any wait of the module many times over,
// and a bound on memory for an image that runs away. Accesses past it are counted, and still
// tell the waits that ran to their limit.
constexpr size_t kMaxTimelineAccesses = 200'000;
// The changes of the interrupt flag (cli, sti) a timeline keeps, for the same reason.
constexpr size_t kMaxTimelineFlagChanges = 200'000;
// The Stalls a timeline keeps one by one; past them, each Stall that follows the last one kept
// in its call joins it, so that a long run costs a span per call and no more.
constexpr size_t kMaxTimelineStalls = 200'000;

struct TimelineCall {
  TraceFn fn = TraceFn::Entry;
  uint64_t startUs = 0;
  uint64_t endUs = 0;
  // The arguments, as the call record gives them (which apply depends on fn).
  ServicesRef peiServices = ServicesRef::Entry;
  bool thisIsPpi = true;
  uint8_t flag = 0;
  uint8_t memoryStatus = 0;
  uint32_t doorbellValue = 0;
  uint32_t doorbellMode = 0;
  uint8_t action = 0;
  bool returned = false;
  TraceStatus status;  // the result of every fn but WaitForCoprocessorReady, once returned
  uint32_t value = 0;  // the result of WaitForCoprocessorReady, once returned
  size_t startSeq = 0; // the places of its call and ret events in the trace
  size_t endSeq = 0;
};

// What a call's result means, for the colours of the pictures.
enum class CallOutcome {
  Success,      // EFI_SUCCESS
  Warning,      // a status without the error flag but EFI_SUCCESS
  Error,        // a status with the error flag
  Value,        // a plain value (WaitForCoprocessorReady's readiness)
  DidNotReturn, // the run ended (a reset, a fault) before the call returned
};

CallOutcome OutcomeOf(const TimelineCall &call);
// The call's name as traces give it ("NotifyMemoryReady").
const char *CallName(const TimelineCall &call);
// The result as traces give it: the status name ("EFI_SUCCESS") or the value in decimal; empty
// when the call did not return.
std::string CallResultText(const TimelineCall &call);

// One Stall, or, past kMaxTimelineStalls, Stalls of one call that follow each other (virtual time
// moves only in Stalls) kept as one span.
struct TimelineStall {
  uint64_t startUs = 0;
  uint64_t us = 0;               // from the first one's start to the last one's end
  uint64_t count = 1;            // the Stalls in the span
  size_t callIndex = ~size_t{0}; // the call they belong to, ~0 for none
  size_t seq = 0;                // the place of the (first) Stall's event in the trace
};

struct TimelineAccess {
  uint64_t tUs = 0;
  bool write = false;
  bool io = false;    // a port, else a memory-mapped register
  unsigned width = 0; // 8, 16 or 32
  uint64_t addr = 0;  // the port or the physical address
  uint32_t value = 0;
  size_t reg = 0;                     // index into Timeline::registers
  const RegisterInfo *info = nullptr; // the register map's entry, when the model names it
  bool config = false;                // through the ECAM window: `pci` and `offset` apply
  PciFunction pci;
  uint16_t offset = 0;
  size_t seq = 0; // the place of its event in the trace
};

// The access's value decoded into the register's fields ("answered, action 6: global reset"),
// empty for a register without fields or a name.
std::string AccessFields(const TimelineAccess &access);
// For a read of a register that a wait polls: 1 when the value ends the wait, 0 when not; -1 for
// any other access.
int AccessWaitDone(const TimelineAccess &access);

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
  std::vector<TimelineStall> stalls; // one by one, then back-to-back ones of a call merged
  uint64_t stallCount = 0;           // the Stalls of the run
  std::vector<TimelineAccess> accesses;
  std::vector<TimelineRegister> registers; // in the order of their first access
  std::vector<TimelineMarker> markers;     // in time order
  bool interruptsAtStart = false;
  std::vector<TimelineFlag> interruptFlag; // at each cli and sti, the first kMaxTimelineFlagChanges
  uint64_t endUs = 0;
  std::string endReason; // the end event's reason ("done", "reset", ...), or "fault"
  // Register accesses past kMaxTimelineAccesses, counted but not kept (a runaway image).
  uint64_t droppedAccesses = 0;
  // Interrupt-flag changes past kMaxTimelineFlagChanges, counted but not kept.
  uint64_t droppedFlagChanges = 0;

  // The call under way at the event at `seq`, or nullptr between calls.
  const TimelineCall *callAt(size_t seq) const;
};

// Takes the parts of a timeline as the builder completes them, for a writer that streams them
// out (PerfettoWriter) rather than keep the whole run.
class TimelineObserver {
public:
  virtual ~TimelineObserver() = default;
  // A call, once it has returned, or at the end of a run it did not return from.
  virtual void onCall(const TimelineCall &call) = 0;
  // Every Stall as it happens, one by one (`count` 1).
  virtual void onStall(const TimelineStall &stall) = 0;
  // A register becomes polled (read again after virtual time moved on): `tUs` and `value` are
  // those of its read before. Called before the onAccess of the read that makes it polled.
  virtual void onPolled(const TimelineRegister &reg, uint64_t tUs, uint32_t value) = 0;
  // Each register access kept (the first kMaxTimelineAccesses), with its register.
  virtual void onAccess(const TimelineAccess &access, const TimelineRegister &reg) = 0;
  // Each marker when it is made (a wait's timeout at the end of its call).
  virtual void onMarker(const TimelineMarker &marker) = 0;
};

// Builds a Timeline from trace records given one at a time, in their order (TimelineSink hands
// them over). With an observer, each part
// goes to it as it is completed and the Timeline keeps only its registers (without values), the
// counts and the end: memory then stays bounded however long the run.
class TimelineBuilder {
public:
  explicit TimelineBuilder(bool interruptsAtStart, TimelineObserver *observer = nullptr);
  // Its wait tracker refers to it: neither copied nor moved.
  TimelineBuilder(const TimelineBuilder &) = delete;
  TimelineBuilder &operator=(const TimelineBuilder &) = delete;
  // The next record. Past kMaxTimelineAccesses, an access is counted and followed for the waits
  // of a register already known, but not kept.
  void add(const TraceRecord &record);
  // Whether a register access is still kept (fewer than kMaxTimelineAccesses so far).
  bool keepsAccesses() const { return keptAccesses_ < kMaxTimelineAccesses; }
  // Ends the run (closing a call that did not return) and gives the Timeline.
  Timeline finish();

private:
  size_t registerOf(const TraceRecord &record, bool create);
  void access(const TraceRecord &record);
  bool follow(size_t reg, uint64_t tUs, bool write);
  void stall(uint64_t tUs, uint64_t us);
  void endCall(uint64_t tUs, size_t seq);
  void mark(TimelineMarker marker);

  // The waits of the run, as the text trace finds them: a marker for each that ran to its limit.
  class TimeoutMarks : public WaitListener {
  public:
    explicit TimeoutMarks(TimelineBuilder &builder) : builder_(builder) {}
    void onWait(const WaitNews &news) override;

  private:
    TimelineBuilder &builder_;
    uint64_t lastReadUs_ = 0; // the last read of the wait under way
  };

  Timeline t_;
  TimelineObserver *observer_ = nullptr;
  bool keep_ = true; // keep every part in t_ (no observer)
  size_t seq_ = 0;   // the place of the event being added
  bool inCall_ = false;
  size_t calls_ = 0;                                          // the calls begun
  size_t keptAccesses_ = 0;                                   // at most kMaxTimelineAccesses
  std::map<std::pair<bool, uint64_t>, size_t> registerIndex_; // (io, address) -> register
  // Per register: the time and value of its last read.
  std::vector<uint64_t> lastReadUs_;
  std::vector<uint32_t> lastReadValue_;
  TimeoutMarks timeoutMarks_{*this};
  WaitTracker waits_{timeoutMarks_};
};

// The name of a marker kind, as the pictures label it.
const char *MarkerKindName(MarkerKind k);

} // namespace vp
