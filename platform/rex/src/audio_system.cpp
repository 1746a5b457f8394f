#include "rex/audio/audio_system.h"

namespace rex::audio::sdl {

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher*) {
  return std::make_unique<SDLAudioSystem>();
}

}  // namespace rex::audio::sdl
