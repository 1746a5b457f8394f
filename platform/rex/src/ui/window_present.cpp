// Pictures presented to a window's HWND, shown in its SDL window. A present arrives on the
// renderer's thread; SDL wants its video calls on the thread that made the window, so the
// picture is copied into the window's one buffer and a draw is queued to the UI thread. Presents
// that come faster than the UI loop runs replace the waiting picture instead of queueing more
// draws: at most one draw per window is queued at any time.
#include "ui/window_present.h"

#include <SDL2/SDL.h>

#include <cstring>

#include <standin/rex_ui.h>
#include <standin/win32_windows.h>

#include "rex/ui/window.h"
#include "rex/ui/windowed_app_context.h"
#include "runtime_log.h"

namespace rex::ui {

namespace {

void ReceivePicture(PresentedPicture& p, const win32_standin::WindowPicture& picture) {
  if (!p.screen || !p.shown.load(std::memory_order_acquire) || !picture.pixels || !picture.width ||
      !picture.height) {
    return;
  }
  {
    std::lock_guard lock(p.mutex);
    const uint32_t bytes = BlitBytesPerPixel(picture.format);
    if (!bytes || picture.rowPitch < uint64_t{picture.width} * bytes) {
      if (!p.refused_format_logged) {
        p.refused_format_logged = true;
        rex::internal::Log(spdlog::level::warn,
                           "ui: presented pictures in format {} cannot be shown",
                           static_cast<int>(picture.format));
      }
      return;
    }
    p.pixels.assign(picture.pixels, picture.pixels + picture.rowPitch * picture.height);
    p.source = {nullptr, picture.width, picture.height, picture.rowPitch, picture.format};
    if (p.waiting)
      return;
    p.waiting = true;
  }
  // Captures of two pointers stay inside std::function: queueing a draw does not allocate.
  SDLWindowedAppContext* context = p.context;
  void* native = p.native;
  if (!context->CallInUIThreadDeferred([context, native] {
        if (Window* w = context->WindowByNativeHandle(native))
          w->DrawPresentedPicture();
      })) {
    std::lock_guard lock(p.mutex);
    p.waiting = false;  // the loop has ended: nothing will draw
  }
}

}  // namespace

std::unique_ptr<PresentedPicture> AttachPresentedPicture(SDLWindowedAppContext& context) {
  auto presented = std::make_unique<PresentedPicture>();
  presented->context = &context;
  presented->screen = SDL_GetNumVideoDisplays() > 0;
  PresentedPicture* p = presented.get();
  p->hwnd = win32_standin::RegisterWindow(
      [p](const win32_standin::WindowPicture& picture) { ReceivePicture(*p, picture); },
      [p](uint32_t* width, uint32_t* height) {
        *width = p->client_width.load();
        *height = p->client_height.load();
        return true;
      });
  p->native = reinterpret_cast<void*>(static_cast<uintptr_t>(static_cast<uint32_t>(p->hwnd)));
  // A posted WM_CLOSE closes the window on a later turn of the UI thread, as the close button
  // does; a window gone by then is left alone.
  SDLWindowedAppContext* owner = &context;
  void* native = p->native;
  win32_standin::SetMessageSink(p->hwnd, [owner, native](UINT message, WPARAM, LPARAM) {
    if (message != WM_CLOSE)
      return;
    owner->CallInUIThreadDeferred([owner, native] {
      if (Window* window = owner->WindowByNativeHandle(native))
        window->RequestClose();
    });
  });
  return presented;
}

void DetachPresentedPicture(PresentedPicture& presented) {
  win32_standin::UnregisterWindow(presented.hwnd);
}

void Window::DrawPresentedPicture() {
  PresentedPicture& p = *presented_;
  auto* sdl = static_cast<SDL_Window*>(sdl_);
  std::lock_guard lock(p.mutex);
  if (!p.waiting)
    return;
  p.waiting = false;
  if (!p.screen || !p.shown.load(std::memory_order_acquire) ||
      (SDL_GetWindowFlags(sdl) & (SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED))) {
    return;
  }
  SDL_Surface* surface = SDL_GetWindowSurface(sdl);
  if (!surface || surface->format->BytesPerPixel != 4) {
    if (!p.surface_logged) {
      p.surface_logged = true;
      rex::internal::Log(spdlog::level::warn, "ui: window \"{}\" cannot show pictures: {}", title_,
                         surface ? "not a 32-bit surface" : SDL_GetError());
    }
    return;
  }
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
    return;
  BlitTarget target;
  target.pixels = static_cast<uint8_t*>(surface->pixels);
  target.width = static_cast<uint32_t>(surface->w);
  target.height = static_cast<uint32_t>(surface->h);
  target.pitch = static_cast<uint32_t>(surface->pitch);
  target.red_shift = surface->format->Rshift;
  target.green_shift = surface->format->Gshift;
  target.blue_shift = surface->format->Bshift;
  target.opaque = surface->format->Amask;
  BlitSource source = p.source;
  source.pixels = p.pixels.data();
  const bool drawn = BlitScaled(source, target);
  if (SDL_MUSTLOCK(surface))
    SDL_UnlockSurface(surface);
  if (drawn)
    SDL_UpdateWindowSurface(sdl);
}

}  // namespace rex::ui

namespace rex_standin {

bool ReadWindowPixels(rex::ui::Window& window, std::vector<uint32_t>* rgb, uint32_t* width,
                      uint32_t* height) {
  SDL_Surface* surface = SDL_GetWindowSurface(static_cast<SDL_Window*>(window.sdl_window()));
  if (!surface || !rgb)
    return false;
  if (SDL_MUSTLOCK(surface) && SDL_LockSurface(surface) != 0)
    return false;
  const uint32_t bytes = surface->format->BytesPerPixel;
  rgb->assign(static_cast<size_t>(surface->w) * surface->h, 0);
  for (int y = 0; y < surface->h; ++y) {
    const uint8_t* row = static_cast<const uint8_t*>(surface->pixels) + y * surface->pitch;
    for (int x = 0; x < surface->w; ++x) {
      uint32_t pixel = 0;
      std::memcpy(&pixel, row + x * bytes, bytes);
      uint8_t r, g, b;
      SDL_GetRGB(pixel, surface->format, &r, &g, &b);
      (*rgb)[static_cast<size_t>(y) * surface->w + x] = (uint32_t{r} << 16) | (g << 8) | b;
    }
  }
  if (SDL_MUSTLOCK(surface))
    SDL_UnlockSurface(surface);
  if (width)
    *width = static_cast<uint32_t>(surface->w);
  if (height)
    *height = static_cast<uint32_t>(surface->h);
  return true;
}

}  // namespace rex_standin
