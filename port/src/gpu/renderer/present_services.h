// The present thread's services, apart from its own header so that the application, which
// installs them, needs no Direct3D headers.
#pragma once

namespace qel::gpu {

// What the present thread asks of the rest of the program: the frame-rate target, whether the
// frame rate is unlocked, and the note of a present for the performance overlay. Until the
// application installs its own: 60, unlocked, and no note.
struct PresentServices {
  int (*fps_target)() = nullptr;
  bool (*fps_unlocked)() = nullptr;
  void (*note_present)() = nullptr;
};
void SetPresentServices(const PresentServices& services);

}  // namespace qel::gpu
