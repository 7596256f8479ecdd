// The GUID, the PPI instance and its descriptor, all constant data of the image.
#include "entry/PpiInstance.h"

#include "handshake/CoprocessorBootServices.h"

extern "C" CONST EFI_GUID COPROCESSOR_BOOT_PPI_GUID = COPROCESSOR_BOOT_PPI_GUID_VALUE;

extern "C" CONST COPROCESSOR_BOOT_PPI CoprocessorBootPpi = {
    COPROCESSOR_BOOT_PPI_REVISION, WaitForCoprocessorReady,
    CheckCoprocessorBootStatus,    NotifyMemoryReady,
    PerformCoprocessorAction,
};

extern "C" CONST EFI_PEI_PPI_DESCRIPTOR CoprocessorBootPpiDescriptor = {
    EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
    const_cast<EFI_GUID *>(&COPROCESSOR_BOOT_PPI_GUID),
    const_cast<COPROCESSOR_BOOT_PPI *>(&CoprocessorBootPpi),
};
