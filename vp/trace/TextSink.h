// The trace for a person: a header, one line per event with register fields decoded (TextLine),
// runs of identical poll iterations folded into one line (Folder), waits that end by their limit
// or cannot be made marked (WaitTracker), and a closing summary (TextSummary).
// docs/trace-format.md shows the layout.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "trace/OutBuffer.h"
#include "trace/TextFold.h"
#include "trace/TextLine.h"
#include "trace/TextSummary.h"
#include "trace/TraceSink.h"
#include "trace/WaitTracker.h"

namespace vp {

// What one --reg selects: a register of the map by name (any case, or its first word), or every
// access at an address (0x and 1 to 8 hex digits: a memory address or a port).
struct RegSelector {
  const RegisterInfo *reg = nullptr;
  std::optional<uint32_t> addr;
};
// Reads `text` as a RegSelector; false when it is neither a register's name nor an address.
bool ParseRegSelector(const std::string &text, RegSelector &out);

class TextSink : public TraceSink, private FoldOutput, private WaitListener {
public:
  TextSink(std::FILE *out, FormatOptions options);
  void onStart(const RunInfo &info) override;
  void onEvent(const TraceRecord &r) override;
  void onFinish() override;

private:
  void print(const TraceRecord &r) override;
  bool shown(const TraceRecord &r) const override;
  void printLine(const std::string &line) override;
  void onWait(const WaitNews &news) override;
  bool regSelected(const TraceRecord &r) const;

  OutBuffer out_;
  FormatOptions options_;
  std::vector<RegSelector> regs_;
  Folder folder_{*this};
  WaitTracker waits_{*this};
  TextSummary summary_;
  bool summarized_ = false;
};

} // namespace vp
