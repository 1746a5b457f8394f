// The runtime's audio system: plays the guest's audio voices through the host's output. This host
// has no guest audio driver: the system exists and plays nothing. It has no output gain yet.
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

namespace rex::audio::sdl {

class SDLAudioSystem final : public system::IAudioSystem {
 public:
  static std::unique_ptr<system::IAudioSystem> Create(runtime::FunctionDispatcher* dispatcher);
};

}  // namespace rex::audio::sdl
