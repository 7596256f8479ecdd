// The text trace's closing summary: each call and what it returned, the Stall calls and the
// virtual time, the accesses and calls out by kind, the waits that timed out or could not be
// made, and how the run ended.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "trace/TraceRecord.h"

namespace vp {

class TextSummary {
public:
  // Counts one event of the run.
  void count(const TraceRecord &r);
  // A wait of the call under way ended by its limit.
  void waitTimedOut();
  // A wait of the call under way could not be made: there is no Stall PPI.
  void waitNotMade();
  // The summary's lines, the blank line before it first.
  std::vector<std::string> lines() const;

private:
  struct CallResult {
    TraceFn fn;
    std::string result;
    bool timedOut;
    bool notMade;
  };
  std::vector<CallResult> calls_;
  bool callTimedOut_ = false;
  bool callNotMade_ = false;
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
  uint64_t notMade_ = 0;
  std::string ending_;
};

} // namespace vp
