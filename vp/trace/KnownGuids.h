// The GUIDs that the virtual platform knows by name: the module's PPI, the PPIs it consumes and
// its HOB, in the canonical upper-case form of traces.
#pragma once

#include <string>

namespace vp::guids {

constexpr const char *kCoprocessorBootPpi = "794A0DEB-C971-4E7B-8AF2-D0BF3CCA2698";
constexpr const char *kStallPpi = "1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56";
constexpr const char *kPolicyPpi = "98191174-0B26-4106-AF02-D04551E8052B";
constexpr const char *kResetSupportPpi = "F38D1338-AF7A-4FB6-91DB-1A9C2183570D";
constexpr const char *kDoorbellHob = "1E94F097-5ACD-4089-B2E3-B9A5C879A70C";

// The short name of a known GUID ("EFI_PEI_STALL_PPI", "DOORBELL_HOB", ...), or nullptr.
inline const char *NameOf(const std::string &guid) {
  struct Known {
    const char *guid;
    const char *name;
  };
  static constexpr Known kNown[] = {
      {kCoprocessorBootPpi, "COPROCESSOR_BOOT_PPI"},
      {kStallPpi, "EFI_PEI_STALL_PPI"},
      {kPolicyPpi, "COPROCESSOR_POLICY_PPI"},
      {kResetSupportPpi, "RESET_SUPPORT_PPI"},
      {kDoorbellHob, "DOORBELL_HOB"},
  };
  for (const Known &k : kNown) {
    if (guid == k.guid) {
      return k.name;
    }
  }
  return nullptr;
}

} // namespace vp::guids
