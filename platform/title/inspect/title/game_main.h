// The stand-in title's own program: what runs on the title's main thread. The image's entry
// point is the guest function kTitleEntry, whose translated body is the game loop: it calls the
// game's per-frame step (guest 0x8276EB90) through the guest function table once per frame, for
// standin_title_frames frames at standin_title_frame_ms apart, and ends early when the kernel ends
// the title. On that loop the translated frame step ticks the world as the game's does: it calls
// the game's input routine (guest 0x82CFCD78, r3 = 0: no input owner), which polls player one's
// pad once a frame through the game's pad routine (guest 0x82E93980: r3 = user index 0, r4 = a
// zeroed 16-byte pad record in the input routine's stack frame, the return address
// kPadPollReturn), both through the guest function table; the loop's end logs how often the pad
// routine ran. Off that loop the two bodies do only the default. When the environment holds
// REX_STANDIN_TITLE_LAUNCH, the title then launches that title path through the game's title launch
// (guest 0x82E93B78), once: the variable is removed first, so a program started by the launch does
// not repeat it.
#pragma once

#include <cstdint>

namespace title {

inline constexpr uint32_t kTitleEntry = 0x836E1A20u;
inline constexpr uint32_t kFrameStep = 0x8276EB90u;
inline constexpr uint32_t kTitleLaunch = 0x82E93B78u;
inline constexpr uint32_t kInputRoutine = 0x82CFCD78u;
inline constexpr uint32_t kPadPoll = 0x82E93980u;
// Where the pad routine's call returns to in the input routine (not the check call's site).
inline constexpr uint32_t kPadPollReturn = 0x82CFCDB4u;
inline constexpr uint32_t kDemoTitleId = 0x51454C01u;

}  // namespace title
