#include "TraceCapture.h"

#include <cstring>
#include <type_traits>

#include "trace/JsonlSink.h"

namespace cpboot_fuzz {
namespace {

using vp::EventKind;

// An event whose record points at data that lives only during onEvent.
bool PointsAtPassingData(const vp::TraceRecord &r) {
  return r.kind == EventKind::Hobs || r.kind == EventKind::Fault || r.hobs != nullptr ||
         r.what != nullptr;
}

bool SameText(const char *a, const char *b) {
  return a == b || (a != nullptr && b != nullptr && std::strcmp(a, b) == 0);
}

// Every field of the two records (pointers to static names by their text); a field added to
// TraceRecord belongs here too.
bool SameRecord(const vp::TraceRecord &a, const vp::TraceRecord &b) {
  return a.kind == b.kind && a.tUs == b.tUs && a.fn == b.fn && a.peiServices == b.peiServices &&
         a.thisIsPpi == b.thisIsPpi && a.flag == b.flag && a.memoryStatus == b.memoryStatus &&
         a.doorbellValue == b.doorbellValue && a.doorbellMode == b.doorbellMode &&
         a.action == b.action && a.status.code == b.status.code &&
         a.status.error == b.status.error && a.write == b.write && a.width == b.width &&
         a.addr == b.addr && a.value == b.value && a.reg == b.reg && a.selected == b.selected &&
         a.config == b.config && a.pci == b.pci && a.offset == b.offset && a.sti == b.sti &&
         SameText(a.insn, b.insn) && a.hasGuid == b.hasGuid &&
         std::memcmp(a.guid, b.guid, sizeof a.guid) == 0 && a.instance == b.instance &&
         a.hobType == b.hobType && a.hobLength == b.hobLength && a.us == b.us &&
         a.resetType == b.resetType && a.resetKind == b.resetKind && a.reason == b.reason &&
         a.hobs == b.hobs && a.hobCount == b.hobCount && SameText(a.what, b.what) &&
         a.hasCallFn == b.hasCallFn && a.hasEip == b.hasEip && a.eip == b.eip;
}

} // namespace

// The record copied inline: this file is built without the sanitizers, but a call to memcpy would
// still go through the address sanitizer's checked memcpy, once for every event of a run.
static_assert(std::is_trivially_copyable_v<vp::TraceRecord>);
TraceRecording::Kept::Kept(const vp::TraceRecord &r) {
  __builtin_memcpy_inline(&record, &r, sizeof record);
}

void TraceRecording::onEvent(const vp::TraceRecord &r) {
  Kept &k = events_.emplace_back(r); // copied once, into its place
  if (PointsAtPassingData(r)) {
    vp::AppendJson(r, k.line);
    k.record.hobs = nullptr;
    k.record.what = nullptr;
  }
  if (next_ != nullptr) {
    next_->onEvent(r);
  }
}

bool TraceRecording::same(size_t i, const vp::TraceRecord &r, std::string &scratch) const {
  const Kept &k = events_[i];
  if (k.line.empty() && !PointsAtPassingData(r) && SameRecord(k.record, r)) {
    return true;
  }
  scratch.clear();
  vp::AppendJson(r, scratch);
  return scratch == line(i);
}

std::string TraceRecording::line(size_t i) const {
  const Kept &k = events_[i];
  if (!k.line.empty()) {
    return k.line;
  }
  std::string text;
  vp::AppendJson(k.record, text);
  return text;
}

void TraceCompare::onEvent(const vp::TraceRecord &r) {
  if (differs_) {
    return;
  }
  const size_t at = events_++;
  if (at < expected_.size() && expected_.same(at, r, scratch_)) {
    return;
  }
  differs_ = true;
  got_.clear();
  vp::AppendJson(r, got_);
}

std::string TraceCompare::difference(const char *mine, const char *theirs) const {
  const size_t at = differs_ ? events_ - 1 : events_;
  if (!differs_ && at >= expected_.size()) {
    return "";
  }
  return "line " + std::to_string(at + 1) + "\n  " + mine + ":   " + (differs_ ? got_ : "(end)") +
         "\n  " + theirs + ": " + (at < expected_.size() ? expected_.line(at) : "(end)");
}

} // namespace cpboot_fuzz
