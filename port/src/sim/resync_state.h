// The desync correction's shared ground in online co-op: the one resync state under the resync
// mutex, the six resync message kinds carried by the co-op session messages, the keeping of the
// game's differing-frame count before each world tick, "resync.log" and its last line for the
// debug panel, and the test desync the panel asks for. The mutex is never held while a message is
// sent or a line is logged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/compiler.h"
#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_coop_resync);

namespace qel::resync {

// The game's count of lockstep frames whose checksums differed (lockstep object +0x148).
inline constexpr uint32_t kDifferingFrames = 0x148;
inline constexpr uint32_t kKeepGoingAt = 500;
inline constexpr uint32_t kMaxKeepGoing = 4;
inline constexpr size_t kMaxPartnerDigests = 64;
inline constexpr size_t kMaxExcludedText = 1200;

enum class ResyncKind {
  kDigest,       // "RSD", partner: a digest of a lockstep frame ("%016llx" in a)
  kSchedule,     // "RSS", host: the correction frame
  kLate,         // "RSN", partner: a correction frame had passed when it arrived
  kStatePacket,  // "RSB", host: one state packet ("index/count" in a, hex bytes in b)
  kAskPackets,   // "RSA", partner: the missing packets' indices, each followed by ","
  kExcluded,     // "RSX", partner: the pawns left out, joined by ","
};

// One resync message: its kind, a lockstep frame and two texts.
struct ResyncMessage {
  ResyncKind kind = ResyncKind::kDigest;
  uint32_t frame = 0;
  std::string a;
  std::string b;
};

// The kind of a received type text; none for anything but the six three-letter kinds.
std::optional<ResyncKind> ResyncKindFromText(std::string_view type);
const char* ResyncKindText(ResyncKind kind);

// Before every world tick (game thread): resets the game's differing-frame count when it reached
// 500, at most four times between two corrections.
void KeepGameGoing(uint8_t* base);

// The debug panel's test desync (0 breaks the sync once); -1 is none.
void SetTestDesync(int32_t kind);

// The last line written to "resync.log", also when no file is open.
std::string LastResyncLine();

// One line of "resync.log", at most 511 characters; any thread.
void ResyncLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// Clears the state of one level's corrections; the correction count and the kept packets stay.
void ResetResyncState();

}  // namespace qel::resync
