#include "emulated/UnicornApi.h"

#include <sys/prctl.h>

namespace vp::emulated {
namespace {

UnicornApi Prepare() {
  // The emulator's code buffer and the guest RAM are large anonymous mappings of which a run
  // touches a few pages; as transparent huge pages each first touch would zero 2 MiB.
  prctl(PR_SET_THP_DISABLE, 1, 0, 0, 0);
  return UnicornApi{&uc_open,         &uc_close,           &uc_strerror,    &uc_mem_map_ptr,
                    &uc_mmio_map,     &uc_mem_protect,     &uc_hook_add,    &uc_emu_start,
                    &uc_emu_stop,     &uc_reg_read,        &uc_reg_write,   &uc_context_alloc,
                    &uc_context_save, &uc_context_restore, &uc_context_free};
}

} // namespace

// Called on every register access from the hooks: after the first call, one test of the
// static's guard.
const UnicornApi &Unicorn() {
  static const UnicornApi kApi = Prepare();
  return kApi;
}

} // namespace vp::emulated
