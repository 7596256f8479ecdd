/** @file
  The PPIs that the platform owes the module, as this test platform provides them: the Stall PPI
  on the power-management timer, COPROCESSOR_POLICY_PPI (doorbell disabled) and RESET_SUPPORT_PPI
  (each function reports its call on the debug console).
**/
#ifndef CONSUMER_PLATFORM_PPIS_H_
#define CONSUMER_PLATFORM_PPIS_H_

#include "Pi/PiPeiServices.h"

// The list of the three descriptors, for InstallPpi.
extern CONST EFI_PEI_PPI_DESCRIPTOR mPlatformPpiList[3];

#endif
