/** @file
  A number that the QEMU command line hands to the consumer through the fw_cfg device
  (`-fw_cfg name=opt/cpboot/reset-action,string=N`).
**/
#ifndef CONSUMER_FW_CFG_H_
#define CONSUMER_FW_CFG_H_

#include "Pi/PiBase.h"

// The decimal number in the fw_cfg file Name, or Default when the device or the file is missing
// or holds no number.
UINT32 ReadFwCfgNumber(CONST CHAR8 *Name, UINT32 Default);

#endif
