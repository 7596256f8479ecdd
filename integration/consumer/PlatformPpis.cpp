// The platform PPIs of the test platform.
#include "PlatformPpis.h"

#include "CoprocessorBootPpi.h"
#include "DebugConsole.h"
#include "PmTimerStall.h"
#include "pei/ConsumedPpis.h"

extern "C" CONST EFI_GUID ConsumerStallPpiGuid = {
    0x1F4C6F90, 0xB06B, 0x48D8, {0xA2, 0x01, 0xBA, 0xE5, 0xF1, 0xCD, 0x7D, 0x56}};
extern "C" CONST EFI_GUID ConsumerPolicyPpiGuid = {
    0x98191174, 0x0B26, 0x4106, {0xAF, 0x02, 0xD0, 0x45, 0x51, 0xE8, 0x05, 0x2B}};
extern "C" CONST EFI_GUID ConsumerResetSupportPpiGuid = {
    0xF38D1338, 0xAF7A, 0x4FB6, {0x91, 0xDB, 0x1A, 0x9C, 0x21, 0x83, 0x57, 0x0D}};
extern "C" CONST EFI_GUID ConsumerCoprocessorBootPpiGuid = COPROCESSOR_BOOT_PPI_GUID_VALUE;

namespace {

// This only reports the call and returns, so the run goes on and the console shows what the module
// asked for.
VOID EFIAPI NotifyResetType(UINT32 ResetType) {
  ConsoleText("cpboot-consumer: NotifyResetType ");
  ConsoleDecimal(ResetType);
  ConsoleText("\n");
}

VOID EFIAPI PrepareForReset() {
  ConsoleText("cpboot-consumer: PrepareForReset\n");
}

CONST EFI_PEI_STALL_PPI StallPpi = {1, PmTimerStall};
CONST COPROCESSOR_POLICY_PPI PolicyPpi = {0, 1};
// The two middle slots are null, so a caller can use only the first and the last function of this
// table.
CONST RESET_SUPPORT_PPI ResetSupportPpi = {NotifyResetType, nullptr, nullptr, PrepareForReset};

} // namespace

// The PEI Foundation reads descriptors until the terminate flag, so it must stay on the last entry
// when the list changes. It also keeps pointers to them, which is why the list and the interfaces
// have static storage. The casts only match the descriptor's non-const fields: the objects are
// still constant and must not be written.
extern "C" CONST EFI_PEI_PPI_DESCRIPTOR PlatformPpiList[3] = {
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&ConsumerStallPpiGuid),
     const_cast<EFI_PEI_STALL_PPI *>(&StallPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI, const_cast<EFI_GUID *>(&ConsumerPolicyPpiGuid),
     const_cast<COPROCESSOR_POLICY_PPI *>(&PolicyPpi)},
    {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
     const_cast<EFI_GUID *>(&ConsumerResetSupportPpiGuid),
     const_cast<RESET_SUPPORT_PPI *>(&ResetSupportPpi)},
};
