// The present thread's services, apart from its own header so that the application, which
// installs them, needs no Direct3D headers.
#pragma once

#include <cstdint>

namespace qel::gpu {

// What the present thread asks of the rest of the program: the frame-rate target, whether the
// frame rate is unlocked, and the note of a present for the performance overlay; and, once the
// device exists, the hand-over of its adapter's LUID (low part, high part) to the overlay. Until
// the application installs its own: 60, unlocked, and no notes.
struct PresentServices {
  int (*fps_target)() = nullptr;
  bool (*fps_unlocked)() = nullptr;
  void (*note_present)() = nullptr;
  void (*note_adapter_luid)(uint32_t low, int32_t high) = nullptr;
};
void SetPresentServices(const PresentServices& services);

}  // namespace qel::gpu
