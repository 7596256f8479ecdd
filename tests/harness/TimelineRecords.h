// Timelines for the tests of the timeline and of the plot: a scenario file of the repository run
// natively into a timeline, and the records that the models hand over, for timelines built by
// hand.
#pragma once

#include <cstdint>
#include <string>

#include "run/Runner.h"
#include "scenario/RegisterMap.h"
#include "scenario/ScenarioParser.h"
#include "timeline/TimelineFormats.h"

namespace cpboot_test {

// The path of `rel` in the repository.
inline std::string Source(const std::string &rel) {
  return std::string(CPBOOT_SOURCE_DIR) + "/" + rel;
}

// Runs a scenario file natively into `sink`.
inline void RunInto(vp::TraceSink &sink, const vp::Scenario &scenario) {
  vp::RunOptions options;
  options.target = vp::TargetKind::Native;
  vp::ScenarioRun run(scenario, options, &sink);
  run.run();
}

// The timeline of the scenario file `rel` run natively.
inline vp::Timeline TimelineOf(const std::string &rel) {
  const vp::Scenario scenario = vp::ParseScenarioFile(Source(rel));
  vp::TimelineSink sink;
  RunInto(sink, scenario);
  return sink.timeline();
}

// Records as the models hand them over, for timelines built by hand.
inline vp::TraceRecord CallOf(uint64_t t, vp::TraceFn fn) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Call;
  r.tUs = t;
  r.fn = fn;
  return r;
}

// A return of `fn` with `value`.
inline vp::TraceRecord RetOf(uint64_t t, vp::TraceFn fn, uint32_t value = 0) {
  vp::TraceRecord r = CallOf(t, fn);
  r.kind = vp::EventKind::Ret;
  r.value = value;
  return r;
}

// A Stall of `us` microseconds.
inline vp::TraceRecord StallOf(uint64_t t, uint64_t us) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Ppi;
  r.fn = vp::TraceFn::Stall;
  r.tUs = t;
  r.us = us;
  return r;
}

// The readiness register's entry of the register map.
inline const vp::RegisterInfo *Readiness() {
  return vp::FindConfigRegister(vp::PciFunction{0, 22, 0}, 0x44);
}

// An access to a memory-mapped register (`reg` may be null: a register without a name).
inline vp::TraceRecord AccessOf(uint64_t t, bool write, uint32_t addr, uint32_t value,
                                const vp::RegisterInfo *reg) {
  vp::TraceRecord r;
  r.kind = vp::EventKind::Mem;
  r.tUs = t;
  r.write = write;
  r.width = 32;
  r.addr = addr;
  r.value = value;
  r.reg = reg;
  return r;
}

} // namespace cpboot_test
