/*
 * Turns the enums of a trace record into fixed names, and a scenario's service into the trace
 * function of the same name. Each function is a plain switch over its enum with no shared state,
 * so they can be called in any order. The name functions return string literals, which need no
 * freeing and stay valid for the whole run.
 */
#include "trace/TraceRecord.h"

namespace vp {

const char *EventKindName(EventKind kind) {
  switch (kind) {
  case EventKind::Call:
    return "call";
  case EventKind::Ret:
    return "ret";
  case EventKind::Io:
    return "io";
  case EventKind::Mem:
    return "mem";
  case EventKind::Cpu:
    return "cpu";
  case EventKind::Pei:
    return "pei";
  case EventKind::Ppi:
    return "ppi";
  case EventKind::PlatformReset:
    return "platform_reset";
  case EventKind::Hobs:
    return "hobs";
  case EventKind::End:
    return "end";
  case EventKind::Fault:
    return "fault";
  }
  // Reached just for a value that is no enumerator, such as a bad cast; the switch has no default,
  // so a compiler can warn when a new kind lacks a case.
  return "?";
}

const char *TraceFnName(TraceFn fn) {
  switch (fn) {
  case TraceFn::Entry:
    // The one name here that differs from its enumerator.
    return "CoprocessorBootPeiEntry";
  case TraceFn::WaitForCoprocessorReady:
    return "WaitForCoprocessorReady";
  case TraceFn::CheckCoprocessorBootStatus:
    return "CheckCoprocessorBootStatus";
  case TraceFn::NotifyMemoryReady:
    return "NotifyMemoryReady";
  case TraceFn::PerformCoprocessorAction:
    return "PerformCoprocessorAction";
  case TraceFn::InstallPpi:
    return "InstallPpi";
  case TraceFn::LocatePpi:
    return "LocatePpi";
  case TraceFn::GetHobList:
    return "GetHobList";
  case TraceFn::CreateHob:
    return "CreateHob";
  case TraceFn::Stall:
    return "Stall";
  case TraceFn::NotifyResetType:
    return "NotifyResetType";
  case TraceFn::PrepareForReset:
    return "PrepareForReset";
  }
  return "?";
}

// Mapped case by case, so the numbering of the two enums need not agree: TraceFn has Entry at 0
// and its first service at 1.
TraceFn TraceFnOf(ServiceFn fn) {
  switch (fn) {
  case ServiceFn::WaitForCoprocessorReady:
    return TraceFn::WaitForCoprocessorReady;
  case ServiceFn::CheckCoprocessorBootStatus:
    return TraceFn::CheckCoprocessorBootStatus;
  case ServiceFn::NotifyMemoryReady:
    return TraceFn::NotifyMemoryReady;
  case ServiceFn::PerformCoprocessorAction:
    return TraceFn::PerformCoprocessorAction;
  }
  // No case above gives Entry, so a value outside ServiceFn is not mistaken for a service.
  return TraceFn::Entry;
}

const char *ServicesRefName(ServicesRef ref) {
  switch (ref) {
  case ServicesRef::Entry:
    return "entry";
  case ServicesRef::Caller:
    return "caller";
  case ServicesRef::Unknown:
    return "unknown";
  case ServicesRef::Other:
    return "other";
  case ServicesRef::Null:
    return "null";
  }
  return "?";
}

const char *ResetKindName(ResetKind kind) {
  switch (kind) {
  case ResetKind::Warm:
    return "warm";
  case ResetKind::Cold:
    return "cold";
  case ResetKind::Global:
    return "global";
  }
  return "?";
}

const char *EndReasonName(EndReason reason) {
  switch (reason) {
  case EndReason::Done:
    return "done";
  case EndReason::Reset:
    return "reset";
  case EndReason::InstallFailed:
    return "install_failed";
  }
  return "?";
}

} // namespace vp
