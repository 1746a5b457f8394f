// The description of a recompiled image that the program hands to the runtime: where the image
// and its code lie in guest memory and the guest function table.
#pragma once

#include <cstdint>

#include "rex/ppc_context.h"

namespace rex {

struct PPCImageInfo {  // values of the image the runtime loads
  uint32_t code_base = 0;
  uint32_t code_size = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
  const PPCFuncMapping* func_mappings = nullptr;  // ends with an all-zero entry
  uint32_t guest_crt_heap = 0;                    // 0: the runtime sets up no guest C heap
  void (*post_setup)() = nullptr;
  uint8_t runtime_flags[8] = {};
};

}  // namespace rex
