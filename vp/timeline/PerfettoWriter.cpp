/*
 * Streams a run as one trace-event JSON object, written piece by piece to an open C file. begin
 * opens the event array and names the tracks, the observer callbacks append one event each or a
 * few, and end closes the array and adds the run's summary. The callbacks share first_, which
 * decides whether a separator comes before the next event, so anything that writes an event has to
 * respect it. Nothing is held back for sorting, so events may reach the file out of time order.
 */
#include "timeline/PerfettoWriter.h"

#include <cinttypes>

#include "scenario/RegisterMap.h"
#include "support/Hex.h"

namespace vp {

namespace {

// The tracks, as threads of one process.
enum Track { kCalls = 1, kStalls = 2, kAccesses = 3, kMarkers = 4 };

// The category of the events that name the process and its tracks.
constexpr const char *kMetadata = "__metadata";

// A tid of 0 leaves the key out, so the event belongs to the process and not to one of the tracks,
// whose numbers start at 1.
Json Event(const char *ph, const std::string &name, uint64_t ts, int tid) {
  Json e{{"name", name}, {"ph", ph}, {"ts", ts}, {"pid", 1}};
  if (tid != 0) {
    e["tid"] = tid;
  }
  return e;
}

// Gives two metadata events for one track, its name and its sort index, since the format carries
// each in an event of its own.
Json TrackName(int tid, const char *name, int order) {
  Json e{{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"cat", kMetadata}};
  e["args"] = Json{{"name", name}};
  Json sort{
      {"name", "thread_sort_index"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}, {"cat", kMetadata}};
  sort["args"] = Json{{"sort_index", order}};
  return Json::array({e, sort});
}

Json Counter(const TimelineRegister &r, uint64_t tUs, uint32_t value) {
  Json c = Event("C", r.name, tUs, 0);
  c["cat"] = "counter";
  c["args"] = Json{{"value", value}};
  return c;
}

// The call's arguments, as the call event of the JSON Lines trace gives them.
Json CallArgs(const TimelineCall &c) {
  Json a = Json::object();
  // The entry point takes a file handle and no `this`, so it returns before the code shared by the
  // other calls.
  if (c.fn == TraceFn::Entry) {
    a["FileHandle"] = "null";
    a["pei_services"] = ServicesRefName(c.peiServices);
    return a;
  }
  a["pei_services"] = ServicesRefName(c.peiServices);
  if (c.fn != TraceFn::PerformCoprocessorAction) {
    a["this"] = c.thisIsPpi ? "ppi" : "null";
  }
  switch (c.fn) {
  case TraceFn::CheckCoprocessorBootStatus:
    a["flag"] = c.flag;
    break;
  case TraceFn::NotifyMemoryReady:
    a["memory_status"] = c.memoryStatus;
    a["doorbell_value"] = c.doorbellValue;
    a["doorbell_mode"] = c.doorbellMode;
    break;
  case TraceFn::PerformCoprocessorAction:
    a["action"] = c.action;
    break;
  default:
    break;
  }
  return a;
}

// The numbers are decimal: bus 0, device 31, function 3 gives "0:31.3".
std::string PciName(const PciFunction &f) {
  return std::to_string(f.bus) + ":" + std::to_string(f.device) + "." + std::to_string(f.function);
}

} // namespace

// One event a line.
void PerfettoWriter::event(const Json &e) {
  // The separator goes before an event and not after it, because JSON allows no comma after the
  // last element and the writer can't know which event is last.
  line_ = first_ ? "" : ",\n";
  // The replace handler substitutes bytes that are not valid UTF-8; the library's default would
  // throw in the middle of the document.
  line_ += e.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line_.data(), 1, line_.size(), out_);
  first_ = false;
}

void PerfettoWriter::begin(const std::string &title) {
  std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", out_);
  Json process{{"name", "process_name"}, {"ph", "M"}, {"pid", 1}, {"cat", kMetadata}};
  process["args"] = Json{{"name", "cpboot-vp " + title}};
  event(process);
  for (const auto &[tid, name] : {std::pair<int, const char *>{kCalls, "calls"},
                                  {kStalls, "Stalls"},
                                  {kAccesses, "register accesses"},
                                  {kMarkers, "markers"}}) {
    for (const Json &m : TrackName(tid, name, tid)) {
      event(m);
    }
  }
}

void PerfettoWriter::onCall(const TimelineCall &c) {
  Json e = Event("X", CallName(c), c.startUs, kCalls);
  // Can't wrap below zero: the builder sets endUs to startUs when the call begins and only moves
  // it forward.
  e["dur"] = c.endUs - c.startUs;
  e["cat"] = "call";
  Json args{{"args", CallArgs(c)}};
  if (!c.returned) {
    args["result"] = "(did not return)";
  } else if (c.fn == TraceFn::WaitForCoprocessorReady) {
    // Stays a JSON number here, where CallResultText would turn it into a string of digits.
    args["result"] = c.value;
  } else {
    args["result"] = CallResultText(c);
  }
  e["args"] = args;
  event(e);
}

// The most frequent event of a long run, formatted directly; the same fields, in the same
// order, as the JSON library gives the others.
void PerfettoWriter::onStall(const TimelineStall &s) {
  // Bypasses event(), so it must write the separator and clear first_ itself. Only numbers are
  // filled in, so nothing needs JSON escaping.
  std::fprintf(out_,
               "%s{\"name\":\"Stall\",\"ph\":\"X\",\"ts\":%" PRIu64
               ",\"pid\":1,\"tid\":%d,\"dur\":%" PRIu64
               ",\"cat\":\"stall\",\"args\":{\"us\":%" PRIu64 "}}",
               first_ ? "" : ",\n", s.startUs, static_cast<int>(kStalls), s.us, s.us);
  first_ = false;
}

// Adds the sample from before the register counted as polled. With reads at 0 and 10 us, the
// second read makes it polled: this call writes the counter at 0, then onAccess writes it at 10.
void PerfettoWriter::onPolled(const TimelineRegister &r, uint64_t tUs, uint32_t value) {
  event(Counter(r, tUs, value));
}

void PerfettoWriter::onAccess(const TimelineAccess &a, const TimelineRegister &r) {
  Json e = Event("i", std::string(a.write ? "w " : "r ") + r.name, a.tUs, kAccesses);
  e["s"] = "t";
  e["cat"] = a.io ? "io" : "mem";
  Json args{{"reg", r.name},
            {a.io ? "port" : "addr", "0x" + support::HexDigits(a.addr, a.io ? 4 : 8)},
            {"width", a.width},
            {"value", "0x" + support::HexDigits(a.value, (a.width + 3) / 4)}};
  if (a.config) {
    args["pci"] = PciName(a.pci);
    args["offset"] = a.offset;
  }
  if (const std::string fields = AccessFields(a); !fields.empty()) {
    args["fields"] = fields;
  }
  // -1 means the access is not a wait's read, and then the key is left out instead of being
  // written as false.
  if (const int done = AccessWaitDone(a); done >= 0) {
    args["wait_done"] = done == 1;
  }
  e["args"] = args;
  event(e);
  if (r.polled && !a.write) {
    event(Counter(r, a.tUs, a.value));
  }
}

void PerfettoWriter::onMarker(const TimelineMarker &m) {
  Json e = Event("i", m.label, m.tUs, kMarkers);
  // Scope "g" draws the instant across the whole trace, "t" on its own track only.
  e["s"] = m.kind == MarkerKind::Reset || m.kind == MarkerKind::Fault ? "g" : "t";
  e["cat"] = MarkerKindName(m.kind);
  event(e);
}

// Call it after TimelineBuilder::finish, which may still hand over a last unreturned call that has
// to land inside the array closed here.
void PerfettoWriter::end(const Timeline &t, const std::string &title) {
  Json other{{"scenario", title}, {"end", t.endReason}, {"end_us", t.endUs}};
  if (t.droppedAccesses != 0) {
    other["accesses_not_shown"] = t.droppedAccesses;
  }
  const std::string tail =
      "\n],\"otherData\":" + other.dump(-1, ' ', false, Json::error_handler_t::replace) + "}\n";
  std::fwrite(tail.data(), 1, tail.size(), out_);
}

} // namespace vp
