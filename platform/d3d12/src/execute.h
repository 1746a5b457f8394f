// What a queue carries while it runs one list: the occlusion queries open at the moment and
// the states promoted so far.
#pragma once

#include <vector>

#include "objects.h"
#include "validate_copies.h"

namespace d3d12_standin {

struct ExecContext {
  CommandQueue* queue = nullptr;
  std::vector<std::pair<QueryHeap*, UINT>> openOcclusion;
  bool copyQueue = false;
  Promotions promotions;      // decay when the list has run
  bool drawsPending = false;  // draws recorded on the Vulkan device and not yet run
};

// An executed draw: the executed-draw log and the samples it adds to open occlusion queries.
void ExecuteDraw(const DrawRecord& draw, ExecContext& context);
// Runs the pending draws and writes what they rendered back into the CPU bytes.
void FinishDraws(ExecContext& context);

}  // namespace d3d12_standin
