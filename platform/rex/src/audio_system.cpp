#include "rex/audio/audio_system.h"

#include <mutex>
#include <vector>

#include "standin/rex_audio.h"

namespace {

struct Gains {
  std::mutex mutex;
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
  return gains.calls.size();
}

void ClearOutputGains() {
  Gains& gains = OutputGainState();
  std::lock_guard lock(gains.mutex);
  gains.calls.clear();
}

}  // namespace rex_standin
