// A number that the QEMU command line hands to the consumer through the fw_cfg device
// (`-fw_cfg name=opt/cpboot/reset-action,string=N`).
#pragma once

#include "Pi/PiBase.h"

// The decimal number in the fw_cfg file Name, or Default when the device or the file is missing
// or holds no number.
UINT32 ReadFwCfgNumber(const char *Name, UINT32 Default);
