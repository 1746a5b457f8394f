// PlaySoundW without a sound device: each WAV image is checked as a player would read its header,
// copied and kept for the tests (standin/win32_sound.h).
#include <windows.h>

#include <standin/win32_sound.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

// Keeps a record of sound requests behind one mutex. PlaySoundW appends to calls, TakeSoundCalls
// empties that list, and last holds its own copy of the newest image, so WriteLastSound still has
// something to write after the calls were taken.
struct Sounds {
  std::mutex mutex;
  std::vector<win32_standin::SoundCall> calls;
  std::vector<uint8_t> last;
};

Sounds& State() {
  static auto* sounds = new Sounds;
  return *sounds;
}

uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

// A null sound, which asks Windows to stop playback, is recorded as a call of its own with no
// image, whatever the flags; last keeps its value.
EXTERN_C BOOL WINAPI PlaySoundW(LPCWSTR sound, HMODULE, DWORD flags) {
  Sounds& s = State();
  if (!sound) {
    std::lock_guard lock(s.mutex);
    s.calls.push_back({true, flags, {}, nullptr});
    return TRUE;
  }
  if (!(flags & SND_MEMORY)) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  const auto* bytes = reinterpret_cast<const uint8_t*>(sound);
  if (std::memcmp(bytes, "RIFF", 4) != 0 || std::memcmp(bytes + 8, "WAVE", 4) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The RIFF size field counts what follows its first 8 bytes: a field of 1036 means an image of
  // 1044 bytes.
  const uint32_t size = Le32(bytes + 4) + 8;
  win32_standin::SoundCall call{false, flags, std::vector<uint8_t>(bytes, bytes + size), sound};
  std::lock_guard lock(s.mutex);
  s.last = call.image;
  s.calls.push_back(std::move(call));
  return TRUE;
}

namespace win32_standin {

std::vector<SoundCall> TakeSoundCalls() {
  Sounds& s = State();
  std::lock_guard lock(s.mutex);
  std::vector<SoundCall> taken;
  taken.swap(s.calls);
  return taken;
}

bool WriteLastSound(const std::string& path) {
  Sounds& s = State();
  std::lock_guard lock(s.mutex);
  if (s.last.empty())
    return false;
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file)
    return false;
  const bool ok = std::fwrite(s.last.data(), 1, s.last.size(), file) == s.last.size();
  // fclose comes first so that the file is closed after a short write too, and a failed flush also
  // gives false.
  return std::fclose(file) == 0 && ok;
}

}  // namespace win32_standin
