#include "timeline/PerfettoWriter.h"

#include <cinttypes>

namespace vp {

namespace {

// The tracks, as threads of one process.
enum Track { kCalls = 1, kStalls = 2, kAccesses = 3, kMarkers = 4 };

// "0x" and at least `digits` upper-case hex digits.
std::string Hex(uint64_t v, int digits) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string s;
  do {
    s.insert(s.begin(), kDigits[v & 15]);
    v >>= 4;
  } while (v != 0);
  if (static_cast<int>(s.size()) < digits) {
    s.insert(0, static_cast<size_t>(digits) - s.size(), '0');
  }
  return "0x" + s;
}

Json Event(const char *ph, const std::string &name, uint64_t ts, int tid) {
  Json e{{"name", name}, {"ph", ph}, {"ts", ts}, {"pid", 1}};
  if (tid != 0) {
    e["tid"] = tid;
  }
  return e;
}

Json TrackName(int tid, const char *name, int order) {
  Json e{{"name", "thread_name"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}};
  e["args"] = Json{{"name", name}};
  Json sort{{"name", "thread_sort_index"}, {"ph", "M"}, {"pid", 1}, {"tid", tid}};
  sort["args"] = Json{{"sort_index", order}};
  return Json::array({e, sort});
}

Json Counter(const TimelineRegister &r, uint64_t tUs, uint32_t value) {
  Json c = Event("C", r.name, tUs, 0);
  c["args"] = Json{{"value", value}};
  return c;
}

} // namespace

// One event a line.
void PerfettoWriter::event(const Json &e) {
  line_ = first_ ? "" : ",\n";
  line_ += e.dump(-1, ' ', false, Json::error_handler_t::replace);
  std::fwrite(line_.data(), 1, line_.size(), out_);
  first_ = false;
}

void PerfettoWriter::begin(const std::string &title) {
  std::fputs("{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n", out_);
  Json process{{"name", "process_name"}, {"ph", "M"}, {"pid", 1}};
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
  Json e = Event("X", c.fn, c.startUs, kCalls);
  e["dur"] = c.endUs - c.startUs;
  e["cat"] = "call";
  Json args{{"args", c.args.is_null() ? Json::object() : c.args}};
  args["result"] = c.returned ? c.result : Json("(did not return)");
  e["args"] = args;
  event(e);
}

// The most frequent event of a long run, formatted directly; the same fields, in the same
// order, as the JSON library gives the others.
void PerfettoWriter::onStall(const TimelineStall &s) {
  std::fprintf(out_,
               "%s{\"name\":\"Stall\",\"ph\":\"X\",\"ts\":%" PRIu64
               ",\"pid\":1,\"tid\":%d,\"dur\":%" PRIu64
               ",\"cat\":\"stall\",\"args\":{\"us\":%" PRIu64 "}}",
               first_ ? "" : ",\n", s.startUs, static_cast<int>(kStalls), s.us, s.us);
  first_ = false;
}

void PerfettoWriter::onPolled(const TimelineRegister &r, uint64_t tUs, uint32_t value) {
  event(Counter(r, tUs, value));
}

void PerfettoWriter::onAccess(const TimelineAccess &a, const TimelineRegister &r) {
  Json e = Event("i", std::string(a.write ? "w " : "r ") + r.name, a.tUs, kAccesses);
  e["s"] = "t";
  e["cat"] = a.io ? "io" : "mem";
  Json args{{"reg", r.name},
            {a.io ? "port" : "addr", Hex(a.addr, a.io ? 4 : 8)},
            {"width", a.width},
            {"value", Hex(a.value, static_cast<int>((a.width + 3) / 4))}};
  if (a.detail.is_object()) {
    for (auto it = a.detail.begin(); it != a.detail.end(); ++it) {
      args[it.key()] = it.value();
    }
  }
  e["args"] = args;
  event(e);
  if (r.polled && !a.write) {
    event(Counter(r, a.tUs, a.value));
  }
}

void PerfettoWriter::onMarker(const TimelineMarker &m) {
  Json e = Event("i", m.label, m.tUs, kMarkers);
  e["s"] = m.kind == MarkerKind::Reset || m.kind == MarkerKind::Fault ? "g" : "t";
  e["cat"] = MarkerKindName(m.kind);
  event(e);
}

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
