/*
 * Translates between status names and a code plus an error flag. Both lookups try the name table
 * first and then the numeric spelling, and the printing side prefers a table name in the same way.
 * EfiStatusCodeFromName checks its result by printing it again, so it accepts only what the
 * printer writes; Ia32StatusFromName skips that check and limits the value to 32 bits instead.
 */
#include "scenario/EfiStatusNames.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace vp {
namespace {

struct NamedStatus {
  const char *name;
  uint64_t code;
  bool isError;
};

// Codes are stored without the error bit, which isError stands for, so one row serves 32-bit and
// 64-bit statuses alike. Codes 29 and 30 have no row and print in the numeric form.
constexpr NamedStatus kStatuses[] = {
    {"EFI_SUCCESS", 0, false},
    {"EFI_LOAD_ERROR", 1, true},
    {"EFI_INVALID_PARAMETER", 2, true},
    {"EFI_UNSUPPORTED", 3, true},
    {"EFI_BAD_BUFFER_SIZE", 4, true},
    {"EFI_BUFFER_TOO_SMALL", 5, true},
    {"EFI_NOT_READY", 6, true},
    {"EFI_DEVICE_ERROR", 7, true},
    {"EFI_WRITE_PROTECTED", 8, true},
    {"EFI_OUT_OF_RESOURCES", 9, true},
    {"EFI_VOLUME_CORRUPTED", 10, true},
    {"EFI_VOLUME_FULL", 11, true},
    {"EFI_NO_MEDIA", 12, true},
    {"EFI_MEDIA_CHANGED", 13, true},
    {"EFI_NOT_FOUND", 14, true},
    {"EFI_ACCESS_DENIED", 15, true},
    {"EFI_NO_RESPONSE", 16, true},
    {"EFI_NO_MAPPING", 17, true},
    {"EFI_TIMEOUT", 18, true},
    {"EFI_NOT_STARTED", 19, true},
    {"EFI_ALREADY_STARTED", 20, true},
    {"EFI_ABORTED", 21, true},
    {"EFI_ICMP_ERROR", 22, true},
    {"EFI_TFTP_ERROR", 23, true},
    {"EFI_PROTOCOL_ERROR", 24, true},
    {"EFI_INCOMPATIBLE_VERSION", 25, true},
    {"EFI_SECURITY_VIOLATION", 26, true},
    {"EFI_CRC_ERROR", 27, true},
    {"EFI_END_OF_MEDIA", 28, true},
    {"EFI_END_OF_FILE", 31, true},
    {"EFI_INVALID_LANGUAGE", 32, true},
    {"EFI_COMPROMISED_DATA", 33, true},
};

constexpr char kNumericPrefix[] = "EFI_STATUS_0x";
constexpr uint64_t kError32 = 0x80000000u;
constexpr uint64_t kError64 = 0x8000000000000000u;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1; // upper case only, as EfiStatusName prints them
}

} // namespace

namespace {

// A status of the table by its name.
bool FindNamedStatus(const std::string &name, uint64_t &code, bool &isError) {
  for (const NamedStatus &s : kStatuses) {
    if (name == s.name) {
      code = s.code;
      isError = s.isError;
      return true;
    }
  }
  return false;
}

// The value of the numeric form: the prefix, then exactly 8 or 16 upper-case hex digits (so that
// every value has one spelling). `digits` tells which.
bool ParseNumericStatus(const std::string &name, uint64_t &value, size_t &digits) {
  const size_t prefixLen = sizeof kNumericPrefix - 1;
  // Counts the characters after the prefix; std::min keeps the subtraction from wrapping when the
  // name is shorter than the prefix, giving 0, which is refused below.
  digits = name.size() - std::min(name.size(), prefixLen);
  if (name.compare(0, prefixLen, kNumericPrefix) != 0 || (digits != 8 && digits != 16)) {
    return false;
  }
  uint64_t v = 0;
  for (size_t i = prefixLen; i < name.size(); ++i) {
    const int d = HexDigit(name[i]);
    if (d < 0) {
      return false;
    }
    v = v << 4 | static_cast<uint64_t>(d);
  }
  value = v;
  return true;
}

} // namespace

bool EfiStatusCodeFromName(const std::string &name, uint64_t &code, bool &isError) {
  if (FindNamedStatus(name, code, isError)) {
    return true;
  }
  uint64_t v = 0;
  size_t digits = 0;
  if (!ParseNumericStatus(name, v, digits)) {
    return false;
  }
  // With 8 digits, 0x8000002A has bit 31 set: an error, code 42. The 16-digit 0x000000008000002A
  // has bit 63 clear, so it is the non-error code 0x8000002A.
  const uint64_t errorBit = digits == 8 ? kError32 : kError64;
  const bool err = (v & errorBit) != 0;
  const uint64_t c = v & ~errorBit;
  // Refuse spellings that EfiStatusName would not print: a named status, or a 64-bit form of a
  // code that fits the 32-bit one.
  if (EfiStatusName(c, err) != name) {
    // EFI_STATUS_0x8000000E ends here, because its status prints as EFI_NOT_FOUND.
    return false;
  }
  code = c;
  isError = err;
  return true;
}

bool Ia32StatusFromName(const std::string &name, uint64_t &code, bool &isError) {
  if (FindNamedStatus(name, code, isError)) {
    return true;
  }
  uint64_t v = 0;
  size_t digits = 0;
  if (!ParseNumericStatus(name, v, digits) || v > 0xFFFFFFFFu) {
    return false;
  }
  // The digit count is not used: 8 and 16 digits split alike, and the number of a named status is
  // accepted too, so EFI_STATUS_0x8000000E yields code 14 with the flag.
  code = v & ~kError32;
  isError = (v & kError32) != 0;
  return true;
}

// buf is written only for an unnamed code, so use the returned pointer, not buf. The numeric form
// needs 30 bytes at most: 13 for the prefix, 16 digits and the terminator.
const char *EfiStatusNameInto(uint64_t code, bool isError, char *buf, size_t size) {
  for (const NamedStatus &s : kStatuses) {
    if (s.code == code && s.isError == isError) {
      return s.name;
    }
  }
  if (code < kError32) {
    std::snprintf(buf, size, "%s%08llX", kNumericPrefix,
                  static_cast<unsigned long long>(isError ? (code | kError32) : code));
  } else {
    std::snprintf(buf, size, "%s%016llX", kNumericPrefix,
                  static_cast<unsigned long long>(isError ? (code | kError64) : code));
  }
  return buf;
}

std::string EfiStatusName(uint64_t code, bool isError) {
  char buf[40];
  return EfiStatusNameInto(code, isError, buf, sizeof buf);
}

} // namespace vp
