#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

// The Unicorn entry of tests/lsan.supp, built in so that the targets need no options to run.
// The name is the sanitizer runtime's hook.
// NOLINTNEXTLINE(bugprone-reserved-identifier,readability-identifier-naming)
extern "C" const char *__lsan_default_suppressions() {
  return "leak:tb_invalidate_phys_page_fast\n";
}

namespace cpboot_fuzz {

void Finding(const std::string &what) {
  std::fprintf(stderr, "FINDING: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

const std::string &ImagePath() {
  static const std::string kPath = [] {
    if (const char *env = std::getenv("CPBOOT_IMAGE"); env != nullptr && *env != '\0') {
      return std::string(env);
    }
    std::error_code ec;
    const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec) {
      for (const auto &dir : {self.parent_path(), self.parent_path().parent_path()}) {
        const auto beside = dir / "CoprocessorBootPei.efi";
        if (std::filesystem::is_regular_file(beside, ec)) {
          return beside.string();
        }
      }
    }
    return std::string(CPBOOT_FUZZ_IMAGE);
  }();
  return kPath;
}

} // namespace cpboot_fuzz
