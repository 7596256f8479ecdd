// The text trace's folding: runs of identical poll iterations (the events up to and including a
// Stall, compared without their times) are held back and shown once, followed by a `fold` line
// that says how often they repeated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "trace/TraceRecord.h"

namespace vp {

// Where the folder's lines go: the text sink.
class FoldOutput {
public:
  virtual ~FoldOutput() = default;
  // Prints the event's line, when the sink's filters show it.
  virtual void print(const TraceRecord &r) = 0;
  // True when the sink's filters show the event.
  virtual bool shown(const TraceRecord &r) const = 0;
  // Prints a line of its own (a fold line).
  virtual void printLine(const std::string &line) = 0;
};

// True for the events a poll iteration is made of: accesses and calls into the foundation and
// PPIs.
bool InsideCall(const TraceRecord &r);

class Folder {
public:
  explicit Folder(FoldOutput &out);
  // One event inside a call (InsideCall): held while it may be part of a repeated iteration,
  // printed once it cannot be.
  void add(const TraceRecord &r);
  // Prints everything held back, with its fold line.
  void flush();

private:
  // Events of one poll iteration: everything up to and including a Stall.
  static constexpr size_t kMaxIteration = 16;
  void flushHeld();

  FoldOutput &out_;
  // The last complete iteration, held back while it repeats, and the one being built.
  std::vector<TraceRecord> held_;
  uint64_t heldCount_ = 0;
  uint64_t heldFirstUs_ = 0;
  uint64_t heldLastUs_ = 0;
  std::vector<TraceRecord> building_;
};

} // namespace vp
