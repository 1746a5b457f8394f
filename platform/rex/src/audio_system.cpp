#include "rex/audio/audio_system.h"

#include <mutex>
#include <vector>

#include "standin/rex_audio.h"

namespace {

// A program sets the gain all through its run, so the values are kept only once a test asks for
// them (the first ClearOutputGains); the count costs nothing and is kept always.
struct Gains {
  std::mutex mutex;
  bool keep = false;
  size_t count = 0;
  std::vector<float> calls;
};

Gains& OutputGainState() {
  static auto* gains = new Gains;  // threads may set the gain while statics go
  return *gains;
}

}  // namespace

namespace rex::audio {

void SetOutputGain(float gain) {
  Gains& gains = OutputGainState();
  std::lock_guard lock(gains.mutex);
  ++gains.count;
  if (gains.keep)
    gains.calls.push_back(gain);
}

}  // namespace rex::audio

namespace rex::audio::sdl {

std::unique_ptr<system::IAudioSystem> SDLAudioSystem::Create(runtime::FunctionDispatcher*) {
  return std::make_unique<SDLAudioSystem>();
}

}  // namespace rex::audio::sdl

namespace rex_standin {

std::vector<float> OutputGains() {
  Gains& gains = OutputGainState();
  std::lock_guard lock(gains.mutex);
  return gains.calls;
}

size_t OutputGainCount() {
  Gains& gains = OutputGainState();
  std::lock_guard lock(gains.mutex);
  return gains.count;
}

void ClearOutputGains() {
  Gains& gains = OutputGainState();
  std::lock_guard lock(gains.mutex);
  gains.calls.clear();
  gains.count = 0;
  gains.keep = true;
}

}  // namespace rex_standin
