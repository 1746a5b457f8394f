// The runtime's audio system: plays the guest's audio voices through the host's output. This host
// has no guest audio driver: the system exists and plays nothing. Its output gain is kept (and
// every setting of it recorded for tests).
#pragma once

#include <atomic>
#include <memory>

namespace rex::runtime {
class FunctionDispatcher;
}

namespace rex::system {

class IAudioSystem {
 public:
  virtual ~IAudioSystem() = default;
};

}  // namespace rex::system

namespace rex::audio {

// The gain applied to everything the runtime's audio output plays (1 = the guest's own level).
// Any thread.
void SetOutputGain(float gain);

}  // namespace rex::audio

namespace rex::audio::sdl {

class SDLAudioSystem final : public system::IAudioSystem {
 public:
  static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);
};

}  // namespace rex::audio::sdl
