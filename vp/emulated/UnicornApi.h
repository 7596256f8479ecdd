// The Unicorn library's functions, reached through one table. Each member is the library
// function of the same name (uc_open, uc_emu_start, ...).
#pragma once

#include <unicorn/unicorn.h>

namespace vp::emulated {

// The members keep the library's names.
// NOLINTBEGIN(readability-identifier-naming)
struct UnicornApi {
  decltype(&::uc_open) open;
  decltype(&::uc_close) close;
  decltype(&::uc_strerror) strerror;
  decltype(&::uc_mem_map_ptr) mem_map_ptr;
  decltype(&::uc_mmio_map) mmio_map;
  decltype(&::uc_mem_protect) mem_protect;
  decltype(&::uc_hook_add) hook_add;
  decltype(&::uc_emu_start) emu_start;
  decltype(&::uc_emu_stop) emu_stop;
  decltype(&::uc_reg_read) reg_read;
  decltype(&::uc_reg_write) reg_write;
  decltype(&::uc_context_alloc) context_alloc;
  decltype(&::uc_context_save) context_save;
  decltype(&::uc_context_restore) context_restore;
  decltype(&::uc_context_free) context_free;
};
// NOLINTEND(readability-identifier-naming)

// The library's functions. The first call also turns transparent huge pages off for the
// process, before any engine maps memory.
const UnicornApi &Unicorn();

} // namespace vp::emulated
