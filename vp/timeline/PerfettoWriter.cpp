#include "timeline/PerfettoWriter.h"

#include <cstdio>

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

} // namespace

void WritePerfetto(const Timeline &t, const std::string &title, std::ostream &out) {
  // One event a line, written as it is made.
  bool first = true;
  struct Sink {
    std::ostream &out;
    bool &first;
    void push_back(const Json &e) {
      out << (first ? "" : ",\n") << e.dump(-1, ' ', false, Json::error_handler_t::replace);
      first = false;
    }
  } events{out, first};
  out << "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  Json process{{"name", "process_name"}, {"ph", "M"}, {"pid", 1}};
  process["args"] = Json{{"name", "cpboot-vp " + title}};
  events.push_back(process);
  for (const auto &[tid, name] : {std::pair<int, const char *>{kCalls, "calls"},
                                  {kStalls, "Stalls"},
                                  {kAccesses, "register accesses"},
                                  {kMarkers, "markers"}}) {
    for (Json &m : TrackName(tid, name, tid)) {
      events.push_back(m);
    }
  }

  for (const TimelineCall &c : t.calls) {
    Json e = Event("X", c.fn, c.startUs, kCalls);
    e["dur"] = c.endUs - c.startUs;
    e["cat"] = "call";
    Json args{{"args", c.args.is_null() ? Json::object() : c.args}};
    args["result"] = c.returned ? c.result : Json("(did not return)");
    e["args"] = args;
    events.push_back(e);
  }
  for (const TimelineStall &s : t.stalls) {
    Json e = Event("X", "Stall", s.startUs, kStalls);
    e["dur"] = s.us;
    e["cat"] = "stall";
    e["args"] = Json{{"us", s.us}};
    events.push_back(e);
  }
  for (const TimelineAccess &a : t.accesses) {
    const TimelineRegister &r = t.registers[a.reg];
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
    events.push_back(e);
    if (r.polled && !a.write) {
      Json c = Event("C", r.name, a.tUs, 0);
      c["args"] = Json{{"value", a.value}};
      events.push_back(c);
    }
  }
  for (const TimelineMarker &m : t.markers) {
    Json e = Event("i", m.label, m.tUs, kMarkers);
    e["s"] = m.kind == MarkerKind::Reset || m.kind == MarkerKind::Fault ? "g" : "t";
    e["cat"] = MarkerKindName(m.kind);
    events.push_back(e);
  }

  Json other{{"scenario", title}, {"end", t.endReason}, {"end_us", t.endUs}};
  if (t.droppedAccesses != 0) {
    other["accesses_not_shown"] = t.droppedAccesses;
  }
  out << "\n],\"otherData\":" << other.dump(-1, ' ', false, Json::error_handler_t::replace)
      << "}\n";
}

} // namespace vp
