// The game's D3D device object and command buffer as the native packet writers see them: field
// offsets, and copies between guest addresses that follow the +0x1000 rule.
#pragma once

#include <cstdint>
#include <cstring>

#include "guest/guest_memory.h"

namespace qel::native::device {

inline constexpr uint32_t kDirtyMasks = 0x00;  // M0..M4, 8 bytes each
inline constexpr uint32_t kDirtyMaskBytes = 0x28;
inline constexpr uint32_t kM2SpecialMask = 0x28;
inline constexpr uint32_t kWritePosition = 0x30;
inline constexpr uint32_t kRunLimit = 0x34;
inline constexpr uint32_t kDrawLimit = 0x38;
inline constexpr uint32_t kFetchShadow = 0x480;
inline constexpr uint32_t kVertexFloatShadow = 0x780;
inline constexpr uint32_t kPixelFloatShadow = 0x1780;
inline constexpr uint32_t kBoolLoopShadow = 0x2780;
inline constexpr uint32_t kClipPlaneShadow = 0x2820;
inline constexpr uint32_t kShadow2000 = 0x2880;
inline constexpr uint32_t kShadow2007 = 0x289C;
inline constexpr uint32_t kShadow2100 = 0x28CC;
inline constexpr uint32_t kShadow2180 = 0x2920;
inline constexpr uint32_t kShadow2200 = 0x2934;
inline constexpr uint32_t kShadow2203 = 0x2940;
inline constexpr uint32_t kShadow2280 = 0x2964;
inline constexpr uint32_t kShadow2300 = 0x29B8;
inline constexpr uint32_t kShadow2380 = 0x2A50;
inline constexpr uint32_t kExtentRecording = 0x2ABC;
inline constexpr uint32_t kVisibilityIds = 0x2F62;
inline constexpr uint32_t kVisibilityQuery = 0x2FA3;
inline constexpr uint32_t kIndexBuffer = 0x309C;
inline constexpr uint32_t kExtentBuffer = 0x33C0;
inline constexpr uint32_t kExtentWrite = 0x33C8;
inline constexpr uint32_t kExtentLimit = 0x33CC;

// Game routines the writers call.
inline constexpr uint32_t kWriteRunRoutine = 0x82EC42D0;
inline constexpr uint32_t kMakeRoomRoutine = 0x82EC0278;
inline constexpr uint32_t kM2Routine = 0x82EC5AD8;
inline constexpr uint32_t kM2SpecialRoutine = 0x82EC4580;
inline constexpr uint32_t kExtentRoomRoutine = 0x82EBFD20;

inline constexpr uint32_t kFiller = 0x80000000u;

// A guest range of n bytes from a as one host range, or null when it crosses 0xE0000000 (where
// the host layout jumps by 0x1000).
inline uint8_t* HostRange(uint8_t* base, uint32_t a, uint32_t n) {
  const uint64_t end = uint64_t{a} + n;
  if (a < 0xE0000000u && end > 0xE0000000u) {
    return nullptr;
  }
  return guest::HostAddress(base, a);
}

// memmove between guest ranges, byte by byte only where a range crosses 0xE0000000.
inline void CopyGuest(uint8_t* base, uint32_t dst, uint32_t src, uint32_t n) {
  uint8_t* d = HostRange(base, dst, n);
  uint8_t* s = HostRange(base, src, n);
  if (d && s) {
    std::memmove(d, s, n);
    return;
  }
  if (dst <= src) {
    for (uint32_t i = 0; i < n; ++i)
      guest::Write8(base, dst + i, guest::Read8(base, src + i));
  } else {
    for (uint32_t i = n; i-- > 0;)
      guest::Write8(base, dst + i, guest::Read8(base, src + i));
  }
}

inline void LoadGuestBytes(uint8_t* base, uint32_t a, uint8_t* out, uint32_t n) {
  if (uint8_t* p = HostRange(base, a, n)) {
    std::memcpy(out, p, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i)
    out[i] = guest::Read8(base, a + i);
}

inline void StoreGuestBytes(uint8_t* base, uint32_t a, const uint8_t* in, uint32_t n) {
  if (uint8_t* p = HostRange(base, a, n)) {
    std::memcpy(p, in, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i)
    guest::Write8(base, a + i, in[i]);
}

// A guest address as the GPU sees it: physical, with the 4 KB window's page offset.
constexpr uint32_t GpuAddress(uint32_t address) {
  return (address & 0x1FFFFFFFu) + (address >= 0xE0000000u ? 0x1000u : 0u);
}

}  // namespace qel::native::device
