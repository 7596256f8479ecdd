#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cpboot_fuzz {

void Finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string &ImagePath() {
  static const std::string path = [] {
    if (const char *env = std::getenv("CPBOOT_IMAGE"); env != nullptr && *env != '\0') {
      return std::string(env);
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      const auto beside = self.parent_path().parent_path() / "CoprocessorBootPei.efi";
      if (std::filesystem::is_regular_file(beside, ec)) {
        return beside.string();
      }
    }
    return std::string(CPBOOT_FUZZ_IMAGE);
  }();
  return path;
}

} // namespace cpboot_fuzz
