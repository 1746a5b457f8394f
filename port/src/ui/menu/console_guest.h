// What the debug console and its checkpoint travel share: the console lock, the clock, the guest
// data they read, the game's string records and the guest scratch area below the stack pointer
// of the context at hand (S = r1 rounded down to 16):
//
//   S - 1024  r1 during every call
//   S - 768   a string record (12 bytes), or the teleport target (three big-endian floats)
//   S - 752   a second string record: the answer of the controller's ConsoleCommand
//   S - 704   the text of a command or URL with its terminating zero (at most 703 characters)
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <mutex>
#include <string_view>

namespace qel::console {

inline constexpr uint32_t kRecordBelow = 768;
inline constexpr uint32_t kAnswerBelow = 752;
inline constexpr uint32_t kTextBelow = 704;
inline constexpr uint32_t kMaxScratchText = kTextBelow - 1;
inline constexpr uint32_t kStringRecordSize = 12;

inline constexpr uint32_t kStringFromText = 0x82401558u;
inline constexpr uint32_t kStringRelease = 0x82A9BD70u;
inline constexpr uint32_t kWorldPointer = 0x837BCE50u;

// The leaf lock of the queue, the history and the travel list: held only to change or copy them.
std::mutex& ConsoleLock();

// The steady clock in nanoseconds (the tests' clock while one is set).
int64_t Now();

// Players in the online session; 0 when a pointer on the way is zero.
uint32_t SessionPlayerCount(const uint8_t* base);
// The first local player's player controller; 0 when a step of the chain fails.
uint32_t FirstLocalController(const uint8_t* base);
// A guest word read only when it is readable (0 otherwise, and for address 0).
uint32_t ReadWord(const uint8_t* base, uint32_t address);

// Guest address offset bytes below S of the context.
uint32_t Scratch(const PPCContext& ctx, uint32_t below);

// Makes the game's string record at S - 768 holding text (at most 703 characters; the caller
// checks) through the game's string-from-text, and gives it back through its string-release.
void MakeStringRecord(PPCContext& ctx, uint8_t* base, std::string_view text);
void ReleaseStringRecord(PPCContext& ctx, uint8_t* base, uint32_t record);

}  // namespace qel::console
