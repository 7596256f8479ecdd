#include "emulated/UnicornApi.h"

#include <dlfcn.h>
#include <sys/prctl.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/Errors.h"

namespace vp::emulated {
namespace {

constexpr const char *kModuleName = "libcpboot-unicorn.so";

template <typename Fn> void Resolve(void *lib, const char *name, Fn &fn) {
  void *sym = dlsym(lib, name);
  if (sym == nullptr) {
    throw RunError(std::string("emulator: libunicorn has no ") + name);
  }
  fn = reinterpret_cast<Fn>(sym);
}

// The build's own copy of the library (libunicorn.a linked into a module that exports only the
// uc_ functions, so that loading it resolves no symbols: about 1.5 ms against 8 for
// libunicorn.so), next to the running program or where the build put it; else the system's.
UnicornApi Load() {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  std::vector<std::string> names;
  if (!ec) {
    names.push_back((self.parent_path() / kModuleName).string());
  }
  names.emplace_back(CPBOOT_UNICORN_MODULE);
  names.emplace_back("libunicorn.so.2");
  void *lib = nullptr;
  for (const std::string &name : names) {
    lib = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (lib != nullptr) {
      break;
    }
  }
  if (lib == nullptr) {
    const char *why = dlerror();
    throw RunError(std::string("emulator: cannot load libunicorn: ") +
                   (why != nullptr ? why : "not found"));
  }
  // The emulator's code buffer and the guest RAM are large anonymous mappings of which a run
  // touches a few pages; as transparent huge pages each first touch would zero 2 MiB.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  UnicornApi api{};
  Resolve(lib, "uc_open", api.open);
  Resolve(lib, "uc_close", api.close);
  Resolve(lib, "uc_strerror", api.strerror);
  Resolve(lib, "uc_mem_map_ptr", api.mem_map_ptr);
  Resolve(lib, "uc_mmio_map", api.mmio_map);
  Resolve(lib, "uc_mem_protect", api.mem_protect);
  Resolve(lib, "uc_hook_add", api.hook_add);
  Resolve(lib, "uc_emu_start", api.emu_start);
  Resolve(lib, "uc_emu_stop", api.emu_stop);
  Resolve(lib, "uc_reg_read", api.reg_read);
  Resolve(lib, "uc_reg_write", api.reg_write);
  Resolve(lib, "uc_context_alloc", api.context_alloc);
  Resolve(lib, "uc_context_save", api.context_save);
  Resolve(lib, "uc_context_restore", api.context_restore);
  Resolve(lib, "uc_context_free", api.context_free);
  return api; // the library stays loaded for the life of the process
}

} // namespace

// Called on every register access from the hooks: after the first call, one test of the
// static's guard. A failed load throws and is tried again on the next call.
const UnicornApi &Unicorn() {
  static const UnicornApi kApi = Load();
  return kApi;
}

} // namespace vp::emulated
