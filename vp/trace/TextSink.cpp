#include "trace/TextSink.h"

#include <cstring>

#include <algorithm>
#include <cstdio>

#include "common/Printable.h"
#include "platform/RegisterMap.h"
#include "scenario/EfiStatusNames.h"
#include "trace/KnownGuids.h"

namespace vp {
namespace {

// Where the body of a line starts: "t=" + 10 digits + "us" + 2 spaces + a 6-column kind.
constexpr size_t kBodyColumn = 22;

std::string Hex(uint64_t v, int digits) {
  char b[80];
  std::snprintf(b, sizeof b, "%0*llX", digits, static_cast<unsigned long long>(v));
  return b;
}

std::string Status(const TraceStatus &s) {
  char b[40];
  return EfiStatusNameInto(s.code, s.error, b, sizeof b);
}

std::string GuidText(const uint8_t bytes[16]) {
  char b[37];
  FormatGuid(bytes, b);
  const char *name = guids::NameOf(b);
  return name != nullptr ? name : b;
}

std::string CallBody(const TraceRecord &r) {
  std::string s = std::string(TraceFnName(r.fn)) + "(";
  if (r.fn == TraceFn::Entry) {
    return s + "FileHandle=null, pei_services=" + ServicesRefName(r.peiServices) + ")";
  }
  s += std::string("pei_services=") + ServicesRefName(r.peiServices);
  if (r.fn != TraceFn::PerformCoprocessorAction) {
    s += std::string(", this=") + (r.thisIsPpi ? "ppi" : "null");
  }
  switch (r.fn) {
  case TraceFn::CheckCoprocessorBootStatus:
    s += ", flag=0x" + Hex(r.flag, 2);
    break;
  case TraceFn::NotifyMemoryReady:
    s += ", memory_status=0x" + Hex(r.memoryStatus, 2) + ", doorbell_value=0x" +
         Hex(r.doorbellValue, 8) + ", doorbell_mode=0x" + Hex(r.doorbellMode, 8);
    break;
  case TraceFn::PerformCoprocessorAction:
    s += ", action=0x" + Hex(r.action, 2);
    break;
  default:
    break;
  }
  return s + ")";
}

std::string RetValue(const TraceRecord &r) {
  return r.fn == TraceFn::WaitForCoprocessorReady ? std::to_string(r.value) : Status(r.status);
}

std::string AccessBody(const TraceRecord &r) {
  std::string s = std::string(r.write ? "w" : "r") + std::to_string(r.width);
  s.resize(std::max<size_t>(s.size(), 3), ' ');
  s += " " + Hex(r.addr, r.kind == EventKind::Io ? 4 : 8);
  if (r.reg != nullptr) {
    s += std::string(" ") + r.reg->name;
  }
  if (r.config) {
    char b[32];
    std::snprintf(b, sizeof b, " [%u:%u.%u+%03X]", r.pci.bus, r.pci.device, r.pci.function,
                  r.offset);
    s += b;
  }
  s += (r.write ? " <- " : " -> ") + Hex(r.value, (r.width + 3) / 4);
  if (r.reg != nullptr && r.reg->width == r.width) {
    const std::string fields = DecodeRegister(*r.reg, r.value);
    if (!fields.empty()) {
      s += " (" + fields + ")";
    }
  }
  if (r.selected != nullptr) {
    const std::string fields = DecodeRegister(*r.selected, r.value);
    s += std::string(" (") + r.selected->name + (fields.empty() ? "" : ": " + fields) + ")";
  }
  return s;
}

std::string PeiBody(const TraceRecord &r) {
  std::string s = TraceFnName(r.fn);
  if (r.hasGuid) {
    s += " " + GuidText(r.guid);
  }
  if (r.fn == TraceFn::LocatePpi) {
    s += " #" + std::to_string(r.instance);
  }
  if (r.fn == TraceFn::CreateHob) {
    s += " type=0x" + Hex(r.hobType, 4) + " length=0x" + Hex(r.hobLength, 4);
  }
  return s + " from " + ServicesRefName(r.peiServices) + " -> " + Status(r.status);
}

std::string PpiBody(const TraceRecord &r) {
  switch (r.fn) {
  case TraceFn::Stall:
    return "Stall " + std::to_string(r.us) + "us (" + ServicesRefName(r.peiServices) + ")";
  case TraceFn::NotifyResetType:
    return "NotifyResetType(0x" + Hex(r.resetType, 1) + ")";
  default:
    return std::string(TraceFnName(r.fn)) + "()";
  }
}

std::string HobLine(const TraceHob &h) {
  std::string s = "type=0x" + Hex(h.type, 4) + " length=0x" + Hex(h.length, 4);
  if (h.hasName) {
    s += " " + GuidText(h.name) + " data=";
    static const char kHex[] = "0123456789abcdef";
    for (size_t i = 0; i < h.dataSize; ++i) {
      s += kHex[h.data[i] >> 4];
      s += kHex[h.data[i] & 15];
    }
  }
  return s;
}

std::string FaultBody(const TraceRecord &r) {
  std::string s = Printable(r.what != nullptr ? r.what : "");
  if (r.hasCallFn || r.hasEip) {
    s += " (";
    if (r.hasCallFn) {
      s += std::string("in ") + TraceFnName(r.fn);
    }
    if (r.hasEip) {
      s += std::string(r.hasCallFn ? ", " : "") + "EIP 0x" + Hex(r.eip, 8);
    }
    s += ")";
  }
  return s;
}

std::string TimeColumn(uint64_t us) {
  char b[40];
  std::snprintf(b, sizeof b, "t=%10llu", static_cast<unsigned long long>(us));
  return std::string(b) + "us  ";
}

std::string Label(const char *label) {
  std::string s = label;
  s.resize(std::max<size_t>(s.size() + 1, 6), ' ');
  return s;
}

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

// Accesses and calls into the foundation and PPIs: what a poll iteration is made of.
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

bool IsConfigAccess(const TraceRecord &r) {
  return (r.kind == EventKind::Mem && r.config) ||
         (r.kind == EventKind::Io && r.width == 32 &&
          (r.addr == addrmap::kConfigAddressPort || r.addr == addrmap::kConfigDataPort));
}

bool Has(const std::vector<std::string> &list, const char *s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

bool RegMatches(const std::vector<std::string> &names, const RegisterInfo *reg) {
  if (reg == nullptr) {
    return false;
  }
  const std::string name = reg->name;
  for (const std::string &n : names) {
    // "GPIO+0x60" names the register "GPIO+0x60 global reset enable".
    if (name == n || (name.rfind(n, 0) == 0 && name.size() > n.size() && name[n.size()] == ' ')) {
      return true;
    }
  }
  return false;
}

} // namespace

std::string TextLine(const TraceRecord &r) {
  std::string label = EventKindName(r.kind);
  std::string body;
  std::string more;
  switch (r.kind) {
  case EventKind::Call:
    body = CallBody(r);
    break;
  case EventKind::Ret:
    body = std::string(TraceFnName(r.fn)) + " = " + RetValue(r);
    if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
      body += ", flag=0x" + Hex(r.flag, 2);
    }
    break;
  case EventKind::Io:
  case EventKind::Mem:
    body = AccessBody(r);
    break;
  case EventKind::Cpu:
    body = r.sti ? "sti" : "cli";
    if (r.insn != nullptr) {
      body += std::string(" (") + r.insn + ")";
    }
    break;
  case EventKind::Pei:
    body = PeiBody(r);
    break;
  case EventKind::Ppi:
    body = PpiBody(r);
    break;
  case EventKind::PlatformReset:
    label = "reset";
    body = ResetKindName(r.resetKind);
    break;
  case EventKind::Hobs:
    body = std::to_string(r.hobCount) + (r.hobCount == 1 ? " HOB" : " HOBs");
    for (size_t i = 0; i < r.hobCount; ++i) {
      more += "\n" + std::string(kBodyColumn, ' ') + HobLine(r.hobs[i]);
    }
    break;
  case EventKind::End:
    body = EndReasonName(r.reason);
    break;
  case EventKind::Fault:
    body = FaultBody(r);
    break;
  }
  return TimeColumn(r.tUs) + Label(label.c_str()) + body + more;
}

TextSink::TextSink(std::FILE *out, FormatOptions options)
    : out_(out), options_(std::move(options)) {
  held_.reserve(kMaxIteration);
  building_.reserve(kMaxIteration);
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

bool TextSink::shown(const TraceRecord &r) const {
  const bool accessFilter = !options_.regs.empty();
  if (accessFilter && (r.kind == EventKind::Io || r.kind == EventKind::Mem) &&
      !RegMatches(options_.regs, r.reg)) {
    return false;
  }
  if (options_.only.empty()) {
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

void TextSink::flushHeld() {
  for (const TraceRecord &r : held_) {
    print(r);
  }
  if (heldCount_ > 1) {
    size_t visible = 0;
    for (const TraceRecord &r : held_) {
      visible += shown(r) ? 1 : 0;
    }
    if (visible > 0) {
      printLine(TimeColumn(heldLastUs_) + Label("fold") + "the " + std::to_string(visible) +
                (visible == 1 ? " line" : " lines") + " above " + std::to_string(heldCount_) +
                " times in all, t=" + std::to_string(heldFirstUs_) + "us to " +
                std::to_string(heldLastUs_) + "us");
    }
  }
  held_.clear();
  heldCount_ = 0;
}

void TextSink::flushPending() {
  flushHeld();
  for (const TraceRecord &r : building_) {
    print(r);
  }
  building_.clear();
}

// A wait polls one register (with Stall calls between the reads) until it reads done or the
// limit is reached; when something else happens while it still reads not done, it timed out.
void TextSink::trackPoll(const TraceRecord &r) {
  const bool pollRead = r.kind == EventKind::Mem && !r.write && r.reg != nullptr &&
                        r.reg->waitDone != nullptr && r.reg->width == r.width;
  const bool stall = IsStall(r);
  if (pollReg_ != nullptr && pollRead && r.reg == pollReg_) {
    ++polls_;
    pollValue_ = r.value;
  } else if (pollReg_ != nullptr && stall) {
    ++pollStalls_;
  } else {
    if (pollReg_ != nullptr && polls_ >= 2 && pollStalls_ >= 1 && !pollReg_->waitDone(pollValue_)) {
      flushPending();
      printLine(TimeColumn(r.tUs) + Label("wait") + "timeout: " + pollReg_->name + " still " +
                DecodeRegister(*pollReg_, pollValue_) + " after " + std::to_string(polls_) +
                " reads and " + std::to_string(pollStalls_) + " stalls, t=" +
                std::to_string(pollFirstUs_) + "us to " + std::to_string(r.tUs) + "us");
      ++timeouts_;
      callTimedOut_ = true;
    }
    pollReg_ = pollRead ? r.reg : nullptr;
    polls_ = pollRead ? 1 : 0;
    pollStalls_ = 0;
    pollFirstUs_ = r.tUs;
    pollValue_ = r.value;
    // A wait's first read may come before other reads and a lookup, and its first stall after
    // them: the read right after that stall continues the wait that the earlier read began, as
    // long as nothing was written in between.
    if (pollRead && afterStall_) {
      for (const SeenRead &seen : lastReads_) {
        if (seen.reg == r.reg) {
          polls_ = 2;
          pollStalls_ = 1;
          pollFirstUs_ = seen.tUs;
        }
      }
    }
  }
  if (r.write || r.kind == EventKind::Call || r.kind == EventKind::Ret) {
    lastReads_.clear();
  } else if (pollRead) {
    auto it = std::find_if(lastReads_.begin(), lastReads_.end(),
                           [&](const SeenRead &s) { return s.reg == r.reg; });
    if (it == lastReads_.end()) {
      lastReads_.push_back(SeenRead{r.reg, r.tUs});
    }
  }
  afterStall_ = stall;
}

void TextSink::count(const TraceRecord &r) {
  lastUs_ = std::max(lastUs_, r.tUs);
  const size_t w = r.write ? 1 : 0;
  switch (r.kind) {
  case EventKind::Call:
    callTimedOut_ = false;
    calls_.push_back(CallResult{r.fn, "(did not return)", false});
    break;
  case EventKind::Ret:
    if (!calls_.empty()) {
      calls_.back().result = RetValue(r);
      if (r.fn == TraceFn::CheckCoprocessorBootStatus) {
        calls_.back().result += ", flag=0x" + Hex(r.flag, 2);
      }
      calls_.back().timedOut = callTimedOut_;
    }
    break;
  case EventKind::Io:
    ++io_[w];
    break;
  case EventKind::Mem:
    ++(r.config ? pci_ : mem_)[w];
    break;
  case EventKind::Cpu:
    ++cpu_;
    break;
  case EventKind::Pei:
    ++pei_;
    break;
  case EventKind::Ppi:
    ++ppi_;
    if (r.fn == TraceFn::Stall) {
      ++stalls_;
      stalledUs_ += r.us;
      lastUs_ = std::max(lastUs_, r.tUs + r.us);
    }
    break;
  case EventKind::PlatformReset:
    if (!calls_.empty()) {
      calls_.back().result = std::string("reset ") + ResetKindName(r.resetKind);
      calls_.back().timedOut = callTimedOut_;
    }
    ending_ = std::string("platform reset, ") + ResetKindName(r.resetKind);
    break;
  case EventKind::End:
    if (r.reason != EndReason::Reset) {
      ending_ = r.reason == EndReason::Done ? "done: every call returned"
                                            : "install_failed: the entry's InstallPpi failed";
    }
    break;
  case EventKind::Fault:
    ending_ = "fault: " + FaultBody(r);
    break;
  case EventKind::Hobs:
    break;
  }
}

void TextSink::onEvent(const TraceRecord &r) {
  trackPoll(r);
  count(r);
  if (!options_.fold) {
    print(r);
    return;
  }
  if (!InsideCall(r)) {
    flushPending();
    print(r);
    return;
  }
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
    flushPending();
  }
}

void TextSink::summary() {
  if (summarized_) {
    return;
  }
  summarized_ = true;
  printLine("");
  printLine("summary");
  for (const CallResult &c : calls_) {
    std::string line = std::string("  ") + TraceFnName(c.fn);
    line.resize(std::max<size_t>(line.size() + 1, 30), ' ');
    printLine(line + c.result + (c.timedOut ? " (a wait timed out)" : ""));
  }
  printLine("  Stall calls     " + std::to_string(stalls_) + ", " + std::to_string(stalledUs_) +
            "us in all; virtual time at the end " + std::to_string(lastUs_) + "us");
  printLine("  accesses        io " + std::to_string(io_[0]) + " r / " + std::to_string(io_[1]) +
            " w, configuration (ECAM) " + std::to_string(pci_[0]) + " r / " +
            std::to_string(pci_[1]) + " w, other mem " + std::to_string(mem_[0]) + " r / " +
            std::to_string(mem_[1]) + " w, cpu " + std::to_string(cpu_));
  printLine("  calls out       PEI services " + std::to_string(pei_) + ", PPIs " +
            std::to_string(ppi_));
  if (timeouts_ > 0) {
    printLine("  timeouts        " + std::to_string(timeouts_));
  }
  printLine("  ended           " + (ending_.empty() ? std::string("(trace cut short)") : ending_));
}

void TextSink::onFinish() {
  flushPending();
  summary();
  out_.flush();
}

} // namespace vp
