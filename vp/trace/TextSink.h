// The trace for a person: a header, one line per event with register fields decoded, runs of
// identical poll iterations folded into one line, waits that end by their limit marked, and a
// closing summary. docs/trace-format.md shows the layout.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "trace/OutBuffer.h"
#include "trace/TraceSink.h"

namespace vp {

// The line of one event, without its newline (the hobs event's indented HOB lines follow it,
// each after a newline). Exposed for tests and for `cpboot-vp diff`.
std::string TextLine(const TraceRecord &r);

class TextSink : public TraceSink {
public:
  TextSink(std::FILE *out, FormatOptions options);
  void onStart(const RunInfo &info) override;
  void onEvent(const TraceRecord &r) override;
  void onFinish() override;

private:
  // Events of one poll iteration: everything up to and including a Stall.
  static constexpr size_t kMaxIteration = 16;

  void print(const TraceRecord &r);
  void printLine(const std::string &line);
  bool shown(const TraceRecord &r) const;
  void flushHeld();
  void flushPending();
  void trackPoll(const TraceRecord &r);
  void count(const TraceRecord &r);
  void summary();

  OutBuffer out_;
  FormatOptions options_;
  std::string line_;

  // Folding: the last complete iteration, held back while it repeats, and the one being built.
  std::vector<TraceRecord> held_;
  uint64_t heldCount_ = 0;
  uint64_t heldFirstUs_ = 0;
  uint64_t heldLastUs_ = 0;
  std::vector<TraceRecord> building_;

  // The wait under way: the register it polls, how often, and what it last read.
  const RegisterInfo *pollReg_ = nullptr;
  uint64_t polls_ = 0;
  uint64_t pollStalls_ = 0;
  uint64_t pollFirstUs_ = 0;
  uint32_t pollValue_ = 0;
  bool callTimedOut_ = false;
  // The first read of each polled register since the last write or call boundary (a handful at
  // most: one per polled register), and whether the last event was a Stall.
  struct SeenRead {
    const RegisterInfo *reg;
    uint64_t tUs;
  };
  std::vector<SeenRead> lastReads_;
  bool afterStall_ = false;

  // The summary.
  struct CallResult {
    TraceFn fn;
    std::string result;
    bool timedOut;
  };
  std::vector<CallResult> calls_;
  uint64_t stalls_ = 0;
  uint64_t stalledUs_ = 0;
  uint64_t lastUs_ = 0;
  uint64_t io_[2] = {};  // reads, writes
  uint64_t mem_[2] = {}; // reads, writes (configuration space through ECAM not included)
  uint64_t pci_[2] = {}; // configuration accesses through ECAM
  uint64_t cpu_ = 0;
  uint64_t pei_ = 0;
  uint64_t ppi_ = 0;
  uint64_t timeouts_ = 0;
  std::string ending_;
  bool summarized_ = false;
};

} // namespace vp
