/** @file
  EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI of the PI layout: a PPI without members, installed by the
  PEI Foundation once it runs from permanent memory. PEIMs register notifications on its GUID.
**/
#ifndef CPBOOT_PI_PERMANENT_MEMORY_PPI_H_
#define CPBOOT_PI_PERMANENT_MEMORY_PPI_H_

// F894643D-C449-42D1-8EA8-85BDD8C65BDE
#define EFI_PEI_PERMANENT_MEMORY_INSTALLED_PPI_GUID                                                \
  {                                                                                                \
    0xF894643D, 0xC449, 0x42D1, {                                                                  \
      0x8E, 0xA8, 0x85, 0xBD, 0xD8, 0xC6, 0x5B, 0xDE                                               \
    }                                                                                              \
  }

#endif
