// A window's side of presentation: the HWND it registers with the Windows layer's window table,
// and the last picture presented to it, waiting for the UI thread to draw it.
#pragma once

#include <windows.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "ui/picture_blit.h"

namespace rex::ui {

class SDLWindowedAppContext;

struct PresentedPicture {
  SDLWindowedAppContext* context = nullptr;
  HWND hwnd = 0;
  void* native = nullptr;          // hwnd as the window's native handle
  bool screen = false;             // the video driver has a display to show windows on
  std::atomic<bool> shown{false};  // between Open and RequestClose
  std::mutex mutex;
  std::vector<uint8_t> pixels;  // grows to the largest picture, then is reused
  BlitSource source;
  bool waiting = false;  // a draw is queued on the UI thread
  bool refused_format_logged = false;
  bool surface_logged = false;
  std::atomic<uint32_t> client_width{0};  // the window's size, as the Windows layer reports it
  std::atomic<uint32_t> client_height{0};
};

// Registers a new HWND whose presents land in the returned picture.
std::unique_ptr<PresentedPicture> AttachPresentedPicture(SDLWindowedAppContext& context);
// Unregisters the HWND; afterwards no present touches the picture.
void DetachPresentedPicture(PresentedPicture& presented);

}  // namespace rex::ui
