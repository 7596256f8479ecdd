#include "run/Runner.h"

#include "emulated/EmulatedTarget.h"
#include "native/NativeTarget.h"
#include "scenario/ScenarioParser.h"
#include "trace/KnownGuids.h"

namespace vp {
ScenarioRun::ScenarioRun(const Scenario &scenario, const RunOptions &options)
    : scenario_(scenario) {
  if (options.target == TargetKind::Native && !scenario.platform.dataWritable) {
    throw InputError(scenario.path, scenario.platform.dataWritableLine,
                     "[platform] data_writable = false needs the emulated target");
  }
  chipset_ = std::make_unique<Chipset>(scenario, trace_, clock_);
  target_ = options.target == TargetKind::Native ? MakeNativeTarget()
                                                 : MakeEmulatedTarget(scenario, options.imagePath);
  foundation_ = std::make_unique<PeiFoundation>(scenario, trace_, clock_, *target_);
  target_->connect(*chipset_, *foundation_);
  target_->setInterruptFlag(scenario.platform.interruptsEnabled);
}

ScenarioRun::~ScenarioRun() = default;

Json ScenarioRun::callArgs(const ServiceCall &c) const {
  Json args{{"pei_services", PeiServicesArgName(c.peiServices)}};
  switch (c.fn) {
  case ServiceFn::WaitForCoprocessorReady:
    args["this"] = ThisArgName(c.self);
    break;
  case ServiceFn::CheckCoprocessorBootStatus:
    args["this"] = ThisArgName(c.self);
    args["flag"] = c.flag;
    break;
  case ServiceFn::NotifyMemoryReady:
    args["this"] = ThisArgName(c.self);
    args["memory_status"] = c.memoryStatus;
    args["doorbell_value"] = c.doorbellValue;
    args["doorbell_mode"] = c.doorbellMode;
    break;
  case ServiceFn::PerformCoprocessorAction:
    args["action"] = c.action;
    break;
  }
  return args;
}

void ScenarioRun::beginCall(const char *fn) {
  chipset_->beginCall(fn);
  foundation_->beginCall(fn);
}

void ScenarioRun::run() {
  GuestMemory &mem = target_->memory();
  const uint64_t valueMask = mem.pointerSize() == 4 ? 0xFFFFFFFFull : ~0ull;
  auto statusName = [&](uint64_t v) { return foundation_->statusName(v); };
  auto finish = [&](const char *reason) {
    trace_.add("hobs", clock_.now(), Json{{"list", foundation_->hobList()}});
    trace_.add("end", clock_.now(), Json{{"reason", reason}});
  };

  const char *entry = "CoprocessorBootPeiEntry";
  trace_.add(
      "call", clock_.now(),
      Json{{"fn", entry}, {"args", Json{{"FileHandle", "null"}, {"pei_services", "entry"}}}});
  foundation_->setCallerServices(std::nullopt);
  beginCall(entry);
  CallResult r = target_->callEntry(0, foundation_->entryServices());
  if (r.reset) {
    finish("reset");
    return;
  }
  trace_.add("ret", clock_.now(), Json{{"fn", entry}, {"value", statusName(r.value)}});
  if ((r.value & valueMask) != 0) {
    finish("install_failed");
    return;
  }
  ppi_ = foundation_->findPpi(Guid::parse(guids::kCoprocessorBootPpi));
  if (!ppi_) {
    throw RunError("the entry point returned EFI_SUCCESS but installed no COPROCESSOR_BOOT_PPI");
  }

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

    const char *fn = ServiceFnName(c.fn);
    trace_.add("call", clock_.now(), Json{{"fn", fn}, {"args", callArgs(c)}});
    foundation_->setCallerServices(a.peiServices);
    beginCall(fn);
    r = target_->callService(*ppi_, c.fn, a);
    foundation_->setCallerServices(std::nullopt);
    if (r.reset) {
      finish("reset");
      return;
    }
    Json ret{{"fn", fn}};
    if (c.fn == ServiceFn::WaitForCoprocessorReady) {
      ret["value"] = r.value & 0xFFFFFFFFu;
    } else {
      ret["value"] = statusName(r.value);
    }
    if (c.fn == ServiceFn::CheckCoprocessorBootStatus) {
      ret["flag"] = mem.read8(flag);
    }
    trace_.add("ret", clock_.now(), ret);
  }
  finish("done");
}

Trace RunScenario(const Scenario &scenario, const RunOptions &options) {
  ScenarioRun run(scenario, options);
  run.run();
  return run.trace();
}

} // namespace vp
