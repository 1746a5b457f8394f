// The stand-in's translated bodies and guest function table, one entry per line of
// title/guest_functions.inc. sub_XXXXXXXX is a weak alias of the body, so a strong definition
// in the port takes its place everywhere, the table included.
#include <tarnrecomp_pch.h>

#include <cstddef>
#include <iterator>

#include "scripting_internal.h"

#define QEL_GUEST_FUNCTION(address, kind)                                \
  extern "C" void __imp__sub_##address(PPCContext& ctx, uint8_t* base) { \
    title::RunTranslatedBody(0x##address##u, ctx, base);                 \
  }                                                                      \
  extern "C" void sub_##address(PPCContext& ctx, uint8_t* base)          \
      __attribute__((weak, alias("__imp__sub_" #address)));
#include "title/guest_functions.inc"
#undef QEL_GUEST_FUNCTION

extern "C" const PPCFuncMapping PPCFuncMappings[] = {
#define QEL_GUEST_FUNCTION(address, kind) {0x##address##u, sub_##address},
#include "title/guest_functions.inc"
#undef QEL_GUEST_FUNCTION
    {0, nullptr},
};

namespace {

constexpr uint32_t kListed[] = {
#define QEL_GUEST_FUNCTION(address, kind) 0x##address##u,
#include "title/guest_functions.inc"
#undef QEL_GUEST_FUNCTION
};

constexpr bool SortedAndAligned() {
  for (size_t i = 0; i < std::size(kListed); ++i) {
    if (kListed[i] & 3)
      return false;
    if (i && kListed[i - 1] >= kListed[i])
      return false;
  }
  return true;
}
static_assert(SortedAndAligned(), "guest_functions.inc must be sorted, unique and 4-aligned");

}  // namespace

extern const rex::PPCImageInfo PPCImageConfig = {
    0x82310000u,     0x013D4D20u, 0x82000000u, 0x018C0000u,
    PPCFuncMappings, 0,           nullptr,     {0, 1, 1, 1, 1, 1, 0, 0},
};

namespace title {

bool IsListedFunction(uint32_t guest_address) {
  for (uint32_t a : kListed) {
    if (a == guest_address)
      return true;
  }
  return false;
}

}  // namespace title
