/*
 * Drives one scenario through a target and reports what happens as trace records. The constructor
 * wires a chipset, a target and a foundation together; run() brackets runCalls() with the sink's
 * start and finish and, for most failures, adds a fault record before passing the exception on.
 * runCalls() makes the entry call, looks up the PPI that it installed, then makes the scenario's
 * calls in order. The run's own records pass through emit(), which stamps them with the clock that
 * the chipset and the foundation also use.
 */
#include "run/Runner.h"

#include <vector>

#include "emulated/EmulatedTarget.h"
#include "native/NativeTarget.h"
#include "trace/KnownGuids.h"

namespace vp {

// The scenario is held by reference, so it must outlive the run. Without a sink the run's own
// trace_ receives the records; with one, trace_ stays empty.
ScenarioRun::ScenarioRun(const Scenario &scenario, const RunOptions &options, TraceSink *sink)
    : scenario_(scenario), options_(options), sink_(sink != nullptr ? *sink : trace_) {
  if (options.target == TargetKind::Native && !scenario.platform.dataWritable) {
    throw InputError(scenario.path, scenario.platform.dataWritableLine,
                     "[platform] data_writable = false needs the emulated target");
  }
  chipset_ = std::make_unique<Chipset>(scenario, sink_, clock_);
  EmulatedOptions emulated;
  emulated.debug = options.debug;
  emulated.measure = options.measure;
  target_ = options.target == TargetKind::Native
                ? MakeNativeTarget()
                : MakeEmulatedTarget(scenario, options.imagePath, emulated);
  // The order is fixed by what each part needs: the foundation takes the finished target, and the
  // target can be connected only once the chipset and the foundation both exist.
  foundation_ = std::make_unique<PeiFoundation>(scenario, sink_, clock_, *target_);
  target_->connect(*chipset_, *foundation_);
  chipset_->limitRun(options.runLimit);
  foundation_->limitRun(options.runLimit);
  target_->setInterruptFlag(scenario.platform.interruptsEnabled);
}

ScenarioRun::~ScenarioRun() = default;

void ScenarioRun::emit(TraceRecord &r) {
  r.tUs = clock_.now();
  sink_.onEvent(r);
}

void ScenarioRun::finish(EndReason reason) {
  std::vector<TraceHob> hobs;
  std::vector<uint8_t> data;
  foundation_->hobList(hobs, data);
  TraceRecord h;
  h.kind = EventKind::Hobs;
  // The record only borrows the array, which lives until this method returns; a sink that keeps
  // the HOBs needs its own copy.
  h.hobs = hobs.data();
  h.hobCount = hobs.size();
  emit(h);
  TraceRecord e;
  e.kind = EventKind::End;
  e.reason = reason;
  emit(e);
}

// callUnderWay_ is still set when a call threw, since it is cleared only after a return, so the
// fault names that call. Between calls it is empty, and hasCallFn is false with Entry as a mere
// filler.
void ScenarioRun::fault(const char *what, std::optional<uint32_t> eip) {
  TraceRecord f;
  f.kind = EventKind::Fault;
  f.what = what;
  f.hasCallFn = callUnderWay_.has_value();
  f.fn = callUnderWay_.value_or(TraceFn::Entry);
  f.hasEip = eip.has_value();
  f.eip = eip.value_or(0);
  emit(f);
}

void ScenarioRun::beginCall(const char *fn) {
  chipset_->beginCall(fn);
  foundation_->beginCall(fn);
}

RunInfo ScenarioRun::info() const {
  RunInfo info;
  info.toolVersion = options_.toolVersion;
  const bool emulated = options_.target == TargetKind::Emulated;
  info.target = emulated ? "emulated" : "native";
  if (emulated) {
    info.imagePath = options_.imagePath;
    info.imageSha256 =
        options_.imageDigest != nullptr ? options_.imageDigest(options_.imagePath) : std::string();
  }
  info.scenarioPath = scenario_.path;
  info.interruptsEnabled = scenario_.platform.interruptsEnabled;
  return info;
}

void ScenarioRun::run() {
  sink_.onStart(info());
  try {
    runCalls();
  } catch (const InputError &) {
    sink_.onFinish();
    throw;
  } catch (const RunError &e) {
    fault(e.what(), e.eip());
    sink_.onFinish();
    throw;
  } catch (const std::exception &e) {
    fault(e.what(), std::nullopt);
    sink_.onFinish();
    throw;
  } catch (...) {
    sink_.onFinish();
    throw;
  }
  sink_.onFinish();
}

void ScenarioRun::runCalls() {
  GuestMemory &mem = target_->memory();
  // On a target with 4-byte pointers only bits 31:0 of the result are the status: 0x100000000
  // would count as success there, but as a failure with 8-byte pointers.
  const uint64_t valueMask = mem.pointerSize() == 4 ? 0xFFFFFFFFull : ~0ull;

  TraceRecord call;
  call.kind = EventKind::Call;
  call.fn = TraceFn::Entry;
  call.peiServices = ServicesRef::Entry;
  emit(call);
  callUnderWay_ = TraceFn::Entry;
  foundation_->setCallerServices(std::nullopt);
  beginCall(TraceFnName(TraceFn::Entry));
  CallResult r = target_->callEntry(0, foundation_->entryServices());
  callUnderWay_.reset();
  // After a reset the call has no result to report, so no ret record is written and the scenario's
  // calls are not made.
  if (r.reset) {
    finish(EndReason::Reset);
    return;
  }
  TraceRecord ret;
  ret.kind = EventKind::Ret;
  ret.fn = TraceFn::Entry;
  ret.status = foundation_->traceStatus(r.value);
  emit(ret);
  if ((r.value & valueMask) != 0) {
    finish(EndReason::InstallFailed);
    return;
  }
  ppi_ = foundation_->findPpi(Guid::parse(guids::kCoprocessorBootPpi));
  if (!ppi_) {
    throw RunError("the entry point returned EFI_SUCCESS but installed no COPROCESSOR_BOOT_PPI");
  }

  // One guest slot serves every call; it is rewritten from c.flag before each, so a value left by
  // an earlier call is not seen.
  Addr flag = mem.allocate(8, 8);
  for (const ServiceCall &c : scenario_.calls) {
    ServiceArgs a;
    a.peiServices = c.peiServices == PeiServicesArg::Entry   ? foundation_->entryServices()
                    : c.peiServices == PeiServicesArg::Other ? foundation_->otherServices()
                                                             : 0;
    a.self = c.self == ThisArg::Ppi ? *ppi_ : 0;
    a.flag = flag;
    a.memoryStatus = c.memoryStatus;
    a.doorbellValue = c.doorbellValue;
    a.doorbellMode = c.doorbellMode;
    a.action = c.action;
    mem.write8(flag, c.flag);

    TraceRecord cr;
    cr.kind = EventKind::Call;
    cr.fn = TraceFnOf(c.fn);
    cr.peiServices = c.peiServices == PeiServicesArg::Entry   ? ServicesRef::Entry
                     : c.peiServices == PeiServicesArg::Other ? ServicesRef::Other
                                                              : ServicesRef::Null;
    cr.thisIsPpi = c.self == ThisArg::Ppi;
    cr.flag = c.flag;
    cr.memoryStatus = c.memoryStatus;
    cr.doorbellValue = c.doorbellValue;
    cr.doorbellMode = c.doorbellMode;
    cr.action = c.action;
    emit(cr);
    callUnderWay_ = cr.fn;
    foundation_->setCallerServices(a.peiServices);
    beginCall(TraceFnName(cr.fn));
    r = target_->callService(*ppi_, c.fn, a);
    foundation_->setCallerServices(std::nullopt);
    callUnderWay_.reset();
    if (r.reset) {
      finish(EndReason::Reset);
      return;
    }
    TraceRecord rr;
    rr.kind = EventKind::Ret;
    rr.fn = cr.fn;
    rr.value = static_cast<uint32_t>(r.value);
    rr.status = foundation_->traceStatus(r.value);
    if (c.fn == ServiceFn::CheckCoprocessorBootStatus) {
      rr.flag = mem.read8(flag);
    }
    emit(rr);
  }
  finish(EndReason::Done);
}

Trace RunScenario(const Scenario &scenario, const RunOptions &options) {
  ScenarioRun run(scenario, options);
  run.run();
  // Returns a copy, as the trace belongs to the local run; when run() throws, the events gathered
  // so far are lost with it.
  return run.trace();
}

} // namespace vp
