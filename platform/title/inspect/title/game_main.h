// The stand-in title's own program: what runs on the title's main thread. The image's entry
// point is the guest function kTitleEntry, whose translated body is the game loop: it calls the
// game's per-frame step (guest 0x8276EB90) through the guest function table once per frame, for
// standin_title_frames frames at standin_title_frame_ms apart, and ends early when the kernel ends
// the title. When the environment holds REX_STANDIN_TITLE_LAUNCH, the title then launches that
// title path through the game's title launch (guest 0x82E93B78), once: the variable is removed
// first, so a program started by the launch does not repeat it.
#pragma once

#include <cstdint>

namespace title {

inline constexpr uint32_t kTitleEntry = 0x836E1A20u;
inline constexpr uint32_t kFrameStep = 0x8276EB90u;
inline constexpr uint32_t kTitleLaunch = 0x82E93B78u;
inline constexpr uint32_t kDemoTitleId = 0x51454C01u;

}  // namespace title
