// Desync correction in online co-op, its running side: every 60 lockstep frames both machines
// take a digest of the state record; the partner sends its digests, the host compares them with
// its own and, when they or the game's checksums differ (or the partner missed a correction),
// names a frame 45 ahead on which it sends its state, which the partner waits for and applies.
// Also the handling of the six resync messages and the test hook that breaks the sync on purpose
// (the debug panel, and a number in "desync.txt").
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

namespace qel::resync {

inline constexpr uint32_t kFirstResyncFrame = 120;
inline constexpr uint32_t kDigestEvery = 60;
inline constexpr uint32_t kCorrectionLead = 45;
inline constexpr uint32_t kCorrectionsApart = 225;
inline constexpr uint32_t kCorrectionDropAfter = 180;
inline constexpr uint32_t kDigestKeepFrames = 240;
inline constexpr uint32_t kChecksumsDifferAt = 30;
inline constexpr uint32_t kTestFileEvery = 30;
inline constexpr uint32_t kTestXor = 0x5A5A5A5Au;
inline constexpr uint32_t kScheduleSends = 3;

// Game thread, every lockstep tick, after the teleports and before the game's step.
void RunResync(PPCContext& ctx, uint8_t* base);

// Presence thread: one received resync message ("frame" read as decimal, "a" and "b" empty when
// missing).
void OnResyncMessage(const std::string& kind, uint32_t frame, const std::string& a,
                     const std::string& b);

}  // namespace qel::resync
