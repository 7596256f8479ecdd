/*
 * Holds back poll iterations so that a run of equal ones is printed once with a count. add()
 * collects events in building_ until a Stall closes the iteration, then either counts it as a
 * repeat of held_ or prints held_ and puts the new one in its place. Output therefore lags behind
 * input, and a caller has to call flush() before it prints a line of its own, or the lines come
 * out of order.
 */
#include "trace/TextFold.h"

#include <algorithm>
#include <cstring>

#include "trace/TextLine.h"

namespace vp {
namespace {

bool Same(const TraceRecord &a, const TraceRecord &b) {
  if (a.kind != b.kind) {
    return false;
  }
  switch (a.kind) {
  case EventKind::Io:
  case EventKind::Mem:
    return a.write == b.write && a.width == b.width && a.addr == b.addr && a.value == b.value;
  case EventKind::Cpu:
    return a.sti == b.sti && (a.insn == b.insn || (a.insn != nullptr && b.insn != nullptr &&
                                                   std::strcmp(a.insn, b.insn) == 0));
  case EventKind::Pei:
    return a.fn == b.fn && a.peiServices == b.peiServices && a.status.code == b.status.code &&
           a.status.error == b.status.error && a.hasGuid == b.hasGuid &&
           std::equal(a.guid, a.guid + 16, b.guid) && a.instance == b.instance &&
           a.hobType == b.hobType && a.hobLength == b.hobLength;
  case EventKind::Ppi:
    return a.fn == b.fn && a.us == b.us && a.peiServices == b.peiServices &&
           a.resetType == b.resetType;
  default:
    return false;
  }
}

bool IsStall(const TraceRecord &r) {
  return r.kind == EventKind::Ppi && r.fn == TraceFn::Stall;
}

} // namespace

bool InsideCall(const TraceRecord &r) {
  switch (r.kind) {
  case EventKind::Io:
  case EventKind::Mem:
  case EventKind::Cpu:
  case EventKind::Pei:
  case EventKind::Ppi:
    return true;
  default:
    return false;
  }
}

Folder::Folder(FoldOutput &out) : out_(out) {
  held_.reserve(kMaxIteration);
  building_.reserve(kMaxIteration);
}

void Folder::flushHeld() {
  for (const TraceRecord &r : held_) {
    out_.print(r);
  }
  if (heldCount_ > 1) {
    // An iteration whose events are all filtered out gets no fold line. A read and a Stall, both
    // shown and seen 50 times, give two lines and then "the 2 lines above 50 times in all"; the
    // count includes the printed one.
    size_t visible = 0;
    for (const TraceRecord &r : held_) {
      visible += out_.shown(r) ? 1 : 0;
    }
    if (visible > 0) {
      out_.printLine(TimeColumn(heldLastUs_) + Label("fold") + "the " + std::to_string(visible) +
                     (visible == 1 ? " line" : " lines") + " above " + std::to_string(heldCount_) +
                     " times in all, t=" + std::to_string(heldFirstUs_) + "us to " +
                     std::to_string(heldLastUs_) + "us");
    }
  }
  held_.clear();
  heldCount_ = 0;
}

void Folder::flush() {
  flushHeld();
  for (const TraceRecord &r : building_) {
    out_.print(r);
  }
  building_.clear();
}

void Folder::add(const TraceRecord &r) {
  building_.push_back(r);
  if (IsStall(r)) {
    const bool repeats = !held_.empty() && held_.size() == building_.size() &&
                         std::equal(held_.begin(), held_.end(), building_.begin(), Same);
    if (repeats) {
      ++heldCount_;
      heldLastUs_ = r.tUs;
      building_.clear();
    } else {
      flushHeld();
      held_.swap(building_);
      building_.clear();
      heldCount_ = 1;
      heldFirstUs_ = held_.front().tUs;
      heldLastUs_ = r.tUs;
    }
  } else if (building_.size() >= kMaxIteration) {
    // Sixteen events without a Stall are not taken for a poll iteration. A Stall as the sixteenth
    // still closes one, as it is tested first.
    flush();
  }
}

} // namespace vp
