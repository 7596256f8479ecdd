// EFI_STATUS names as scenarios and traces spell them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vp {

// Looks up `name`. A status is a code plus an error flag: EFI_SUCCESS is code 0 without the flag,
// EFI_NOT_FOUND is code 14 with it. Besides the named statuses, the numeric form that
// EfiStatusName prints for unnamed codes is accepted. Returns false for anything else.
bool EfiStatusCodeFromName(const std::string &name, uint64_t &code, bool &isError);

// Looks up `name` as a status that a scenario may give: one that IA-32's 32-bit EFI_STATUS can
// hold, so that it means the same on both targets. A named status, or the numeric form with 8
// or 16 hex digits whose value fits in 32 bits: bit 31 is the error flag, bits 30:0 the code
// (EFI_STATUS_0x0000000080000000 is error code 0, as EFI_STATUS_0x80000000). Returns false for
// anything else, EFI_STATUS_0x0000000100000000 included.
bool Ia32StatusFromName(const std::string &name, uint64_t &code, bool &isError);

// The name of a status. A code without a name prints as the 32-bit EFI_STATUS value that the
// IA-32 module sees, "EFI_STATUS_0x8000002A" for error code 42 and "EFI_STATUS_0x00000001" for
// the non-error code 1; a code that does not fit in 31 bits prints as a 64-bit value with 16 hex
// digits, the top bit set for an error.
std::string EfiStatusName(uint64_t code, bool isError);
// The same name, without allocating: a static name, or the numeric form written into `buf`.
const char *EfiStatusNameInto(uint64_t code, bool isError, char *buf, size_t size);

} // namespace vp
