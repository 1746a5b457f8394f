// Test view of PlaySoundW in the Windows stand-in. Not part of the Windows API; only tests
// include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace win32_standin {

struct SoundCall {
  bool stop = false;  // a call with a null sound
  uint32_t flags = 0;
  std::vector<uint8_t> image;     // the whole WAV image it was given (empty for a stop)
  const void* address = nullptr;  // where the image was
};

// The calls made since the last take, in order.
std::vector<SoundCall> TakeSoundCalls();

// Writes the last image played to path (for a person to listen to); false without one.
bool WriteLastSound(const std::string& path);

}  // namespace win32_standin
