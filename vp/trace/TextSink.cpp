/*
 * Writes the trace as text, with a header, filtered and folded event lines, wait messages and a
 * closing summary. onEvent() passes each record to the wait tracking and the summary first, then
 * prints it or hands it to the folder, whose lines come back through print() and printLine().
 * Filters act in print(), after folding, so hidden events still count when iterations are
 * compared. During a run, lines that bypass the folder need a folder_.flush() before them to stay
 * in time order.
 */
#include "trace/TextSink.h"

#include <algorithm>
#include <cstdlib>

#include "common/Printable.h"
#include "scenario/RegisterMap.h"

namespace vp {
namespace {

// An I/O access counts only at 32 bits and at the address or data port; a memory access counts by
// its `config` mark.
bool IsConfigAccess(const TraceRecord &r) {
  return (r.kind == EventKind::Mem && r.config) ||
         (r.kind == EventKind::Io && r.width == 32 &&
          (r.addr == addrmap::kConfigAddressPort || r.addr == addrmap::kConfigDataPort));
}

bool Has(const std::vector<std::string> &list, const char *s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

} // namespace

bool ParseRegSelector(const std::string &text, RegSelector &out) {
  // Clears a reused `out`, so that no old address is left for regSelected() to test before the
  // register.
  out = RegSelector{};
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    const std::string digits = text.substr(2);
    // Eight hex digits are the most that fit 32 bits. A bare "0x" does not come here: it is looked
    // up as a name.
    if (digits.size() > 8 ||
        digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    out.addr = static_cast<uint32_t>(std::strtoul(digits.c_str(), nullptr, 16));
    return true;
  }
  out.reg = FindRegisterByName(text);
  return out.reg != nullptr;
}

TextSink::TextSink(std::FILE *out, FormatOptions options)
    : out_(out), options_(std::move(options)) {
  for (const std::string &text : options_.regs) {
    RegSelector s;
    // Rejected text is left out of regs_, but shown() tests options_.regs and so still filters.
    if (ParseRegSelector(text, s)) {
      regs_.push_back(s);
    }
  }
}

void TextSink::onStart(const RunInfo &info) {
  printLine("# cpboot-vp " + info.toolVersion);
  printLine("# target   " + info.target);
  if (!info.imagePath.empty()) {
    printLine("# image    " + Printable(info.imagePath) + " (sha256 " + info.imageSha256 + ")");
  }
  printLine("# scenario " + Printable(info.scenarioPath));
}

void TextSink::printLine(const std::string &line) {
  out_.put(line);
  out_.endLine();
}

bool TextSink::regSelected(const TraceRecord &r) const {
  return std::any_of(regs_.begin(), regs_.end(), [&](const RegSelector &s) {
    // Names compare by table entry, so a record without a register never matches one.
    return s.addr ? *s.addr == r.addr : (r.reg != nullptr && s.reg == r.reg);
  });
}

bool TextSink::shown(const TraceRecord &r) const {
  const bool accessFilter = !options_.regs.empty();
  if (accessFilter && (r.kind == EventKind::Io || r.kind == EventKind::Mem) && !regSelected(r)) {
    return false;
  }
  if (options_.only.empty()) {
    // With a register filter and no `only` list, cpu, pei and ppi events are hidden while calls,
    // returns and the selected accesses stay.
    return !accessFilter || r.kind == EventKind::Io || r.kind == EventKind::Mem ||
           r.kind == EventKind::Call || r.kind == EventKind::Ret || !InsideCall(r);
  }
  const auto &only = options_.only;
  switch (r.kind) {
  case EventKind::Call:
  case EventKind::Ret:
    return Has(only, "call");
  case EventKind::Io:
    return Has(only, "io") || (Has(only, "pci") && IsConfigAccess(r));
  case EventKind::Mem:
    return Has(only, "mem") || (Has(only, "pci") && IsConfigAccess(r));
  case EventKind::Cpu:
    return Has(only, "cpu");
  case EventKind::Pei:
    return Has(only, "pei");
  case EventKind::Ppi:
    return Has(only, "ppi");
  default:
    return true; // how the run ended is always shown
  }
}

void TextSink::print(const TraceRecord &r) {
  if (shown(r)) {
    printLine(TextLine(r));
  }
}

void TextSink::onWait(const WaitNews &n) {
  switch (n.kind) {
  case WaitNews::Kind::EndedByLimit:
    folder_.flush();
    printLine(TimeColumn(n.tUs) + Label("wait") + "timeout: " + n.reg->name + " still " +
              DecodeRegister(*n.reg, n.value) + " after " + std::to_string(n.reads) +
              " reads and " + std::to_string(n.stalls) + " stalls, t=" + std::to_string(n.firstUs) +
              "us to " + std::to_string(n.tUs) + "us");
    summary_.waitTimedOut();
    break;
  case WaitNews::Kind::NotMade:
    folder_.flush();
    printLine(TimeColumn(n.tUs) + Label("wait") + "not made: no Stall PPI to wait for " +
              n.reg->name + ", still " + DecodeRegister(*n.reg, n.value) +
              " at t=" + std::to_string(n.firstUs) + "us");
    summary_.waitNotMade();
    break;
  case WaitNews::Kind::Began:
  case WaitNews::Kind::Iteration:
  case WaitNews::Kind::EndedDone:
    break;
  }
}

void TextSink::onEvent(const TraceRecord &r) {
  waits_.onEvent(r);
  summary_.count(r);
  if (!options_.fold) {
    print(r);
    return;
  }
  if (!InsideCall(r)) {
    folder_.flush();
    print(r);
    return;
  }
  folder_.add(r);
}

void TextSink::onFinish() {
  folder_.flush();
  // The summary is printed at the first finish; later calls just write out what is left.
  if (!summarized_) {
    summarized_ = true;
    for (const std::string &line : summary_.lines()) {
      printLine(line);
    }
  }
  out_.flush();
}

} // namespace vp
