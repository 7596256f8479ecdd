// What every run of the module must show in its trace, whatever the scenario: each call returns
// or ends in a reset, the waits keep to their limits, and every access reaches a register that
// the module documents.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "trace/TraceSink.h"

namespace cpboot_fuzz {

// Checks the events of one run of `calls` service calls as they happen (typed, no trace text
// is parsed). The first event that breaks an invariant is kept; the ones after it are not checked.
class TraceChecker : public vp::TraceSink {
public:
  explicit TraceChecker(size_t calls) : calls_(calls) {}
  void onEvent(const vp::TraceRecord &r) override;
  // After the run: "" when the trace held, else what is wrong, with the event's number (from 1,
  // its line in the JSON Lines trace) and its JSON Lines text.
  std::string verdict() const;

private:
  // What `r` breaks, or nullptr (the checks of one event, which mostly hold: no text is made).
  const char *event(const vp::TraceRecord &r);
  const char *io(const vp::TraceRecord &r) const;
  const char *mem(const vp::TraceRecord &r);
  const char *end(vp::EndReason reason) const;

  size_t calls_;
  size_t events_ = 0;
  std::string failure_; // the first broken invariant, with its event
  size_t callsSeen_ = 0;
  bool inCall_ = false;
  bool entryOk_ = false;
  bool reset_ = false;
  bool hobs_ = false;
  bool ended_ = false;
  vp::TraceFn callFn_ = vp::TraceFn::Entry;
  uint64_t callT_ = 0;
  uint64_t lastT_ = 0;
  std::set<uint32_t> gpioBases_;
};

} // namespace cpboot_fuzz
