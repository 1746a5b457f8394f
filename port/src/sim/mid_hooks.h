// The declarations of the program's mid-function hooks, made from the one list in
// sim/mid_hooks.inc. Each hook is defined by the module it names; the translated code calls it.
#pragma once

#include <cstdint>

#define QEL_GPR(reg) uint64_t& reg
#define QEL_FPR(reg) double& reg
#define QEL_MID_HOOK(module, hook, function, instruction, ...) \
  namespace qel::module {                                      \
  void hook(__VA_ARGS__);                                      \
  }
#include "sim/mid_hooks.inc"
#undef QEL_MID_HOOK
#undef QEL_FPR
#undef QEL_GPR
