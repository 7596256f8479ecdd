/** @file
  The GUIDs that the consumer uses beyond those of the module's public headers. A PEIM built with
  a PI framework takes all of them from its build (the package declarations); this one defines
  them itself, in ConsumerGuids.c.
**/
#ifndef CONSUMER_GUIDS_H_
#define CONSUMER_GUIDS_H_

#include "Pi/PiBase.h"

extern EFI_GUID gEfiPeiStallPpiGuid;                    // 1F4C6F90-B06B-48D8-A201-BAE5F1CD7D56
extern EFI_GUID gEfiPeiPermanentMemoryInstalledPpiGuid; // F894643D-C449-42D1-8EA8-85BDD8C65BDE

#endif
