// What the recompiled game's code shares with the port: the register state, the declarations of
// the guest functions the port overrides or calls, the guest function table and the image's
// description. For every listed guest address XXXXXXXX:
// - __imp__sub_XXXXXXXX is the translated body, always callable;
// - sub_XXXXXXXX is the name the guest function table uses; the port overrides the function by
//   defining sub_XXXXXXXX itself (after including this header, so it has C linkage).
#pragma once

#include <rex/ppc_context.h>
#include <rex/ppc_image.h>

#include <cstdint>

#define QEL_GUEST_FUNCTION(address, kind)                               \
  extern "C" void __imp__sub_##address(PPCContext& ctx, uint8_t* base); \
  extern "C" void sub_##address(PPCContext& ctx, uint8_t* base);
#include "title/guest_functions.inc"
#undef QEL_GUEST_FUNCTION

// Sorted by guest address, ended by an all-zero entry.
extern "C" const PPCFuncMapping PPCFuncMappings[];

// The recompiled image: code base 0x82310000, code size 0x013D4D20, image base 0x82000000,
// image size 0x018C0000, the table above, no guest C heap, no post-setup hook, runtime flag
// bytes 0, 1, 1, 1, 1, 1, 0, 0.
extern const rex::PPCImageInfo PPCImageConfig;
