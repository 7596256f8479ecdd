/*
 * Maps the scenario enums to fixed strings. The switches have no default, and a value that matches
 * no case falls through to "?", so callers never get a null pointer. A new enumerator needs its
 * own case here, or it shows up as "?".
 */
#include "scenario/Scenario.h"

namespace vp {

const char *ServiceFnName(ServiceFn fn) {
  switch (fn) {
  case ServiceFn::WaitForCoprocessorReady:
    return "WaitForCoprocessorReady";
  case ServiceFn::CheckCoprocessorBootStatus:
    return "CheckCoprocessorBootStatus";
  case ServiceFn::NotifyMemoryReady:
    return "NotifyMemoryReady";
  case ServiceFn::PerformCoprocessorAction:
    return "PerformCoprocessorAction";
  }
  return "?";
}

const char *PeiServicesArgName(PeiServicesArg arg) {
  switch (arg) {
  case PeiServicesArg::Entry:
    return "entry";
  case PeiServicesArg::Other:
    return "other";
  case PeiServicesArg::Null:
    return "null";
  }
  return "?";
}

const char *ThisArgName(ThisArg arg) {
  switch (arg) {
  case ThisArg::Ppi:
    return "ppi";
  case ThisArg::Null:
    return "null";
  }
  return "?";
}

} // namespace vp
