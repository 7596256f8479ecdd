// The functions of the PEI Foundation and of the consumed PPIs that the module calls into. A
// target gives each an address that the module can call; a call reaches `invoke` with its
// arguments as the target's calling convention passed them.
#pragma once

#include <cstdint>

namespace vp {

enum class HostFunction {
  InstallPpi,      // (PeiServices, PpiList)
  LocatePpi,       // (PeiServices, Guid, Instance, PpiDescriptor, Ppi)
  GetHobList,      // (PeiServices, HobList)
  CreateHob,       // (PeiServices, Type, Length, Hob)
  Stall,           // (PeiServices, This, Microseconds)
  NotifyResetType, // (ResetType)
  PrepareForReset, // ()
};
constexpr int kHostFunctionCount = 7;

// The number of arguments that each function takes.
constexpr int HostFunctionArity(HostFunction fn) {
  constexpr int kArity[kHostFunctionCount] = {2, 5, 2, 4, 3, 1, 0};
  return kArity[static_cast<int>(fn)];
}

// Whether the function returns a value in EAX (an EFI_STATUS); the reset-support PPI's two
// functions return nothing.
constexpr bool HostFunctionHasResult(HostFunction fn) {
  return fn != HostFunction::NotifyResetType && fn != HostFunction::PrepareForReset;
}

// The function's name, as traces give it.
constexpr const char *HostFunctionName(HostFunction fn) {
  constexpr const char *kNames[kHostFunctionCount] = {
      "InstallPpi", "LocatePpi",       "GetHobList",     "CreateHob",
      "Stall",      "NotifyResetType", "PrepareForReset"};
  return kNames[static_cast<int>(fn)];
}

class HostFunctions {
public:
  virtual ~HostFunctions() = default;
  // Performs `fn` with `args` (HostFunctionArity(fn) values, each zero-extended from the width the
  // caller passed it in) and returns the value for the caller's result register.
  virtual uint64_t invoke(HostFunction fn, const uint64_t *args) = 0;
};

} // namespace vp
