// Lockstep aim codes: in a network game the keyboard player's mouse turn is quantised into one
// code per axis and lockstep frame (-127..127, a roughly logarithmic table of turns), fed to the
// game as two analogue axis inputs that travel in its lockstep input records, taken out of each
// record before the game replays it and applied to that player's character by the look update on
// both machines. The rounding remainder is carried into the next frame.
#pragma once

#include <rex/ppc_context.h>

#include <array>
#include <cstdint>

namespace qel::mouseaim {

inline constexpr uint32_t kReplayInputFunction = 0x82C6FF88u;
inline constexpr uint32_t kAxisInputFunction = 0x82BB3B38u;
inline constexpr uint32_t kLockstepObject = 0x837BD7CCu;
inline constexpr uint32_t kYawAxisName = 0x837B8B74u;
inline constexpr uint32_t kPitchAxisName = 0x837B8908u;
inline constexpr uint32_t kYawCodeType = 19;
inline constexpr uint32_t kPitchCodeType = 20;

// Lockstep input record fields.
inline constexpr uint32_t kRecordFrame = 0x34u;
inline constexpr uint32_t kRecordFrameTime = 0x38u;
inline constexpr uint32_t kRecordAxes = 0x100u;
inline constexpr uint32_t kRecordAxisCount = 0x140u;
inline constexpr uint32_t kRecordControllerId = 0x264u;
inline constexpr uint32_t kRecordControllerIdAlt = 0x268u;

using AimCodeTable = std::array<int32_t, 128>;
AimCodeTable BuildAimCodeTable();
double AimCodeToValue(int32_t code);
int32_t AimValueToCode(double value);

// At the end of every call of the game's input routine (input owner in owner).
void SendAimCodes(PPCContext& ctx, uint8_t* base, uint32_t owner);
void SendAimAxis(PPCContext& ctx, uint8_t* base, uint32_t receiver, uint32_t owner,
                 uint32_t axis_name, int32_t code);
void PushSentCodes(int32_t frame, int32_t yaw, int32_t pitch);
// The override of guest 0x82C6FF88 (r3 the record about to be replayed).
void ReplayAimCodes(PPCContext& ctx, uint8_t* base);
// The look update's step: turns the holder by the codes replayed for the controller this frame;
// in the keyboard player's own update (active) also the turn the drawn camera is owed, kept
// inside the pitch limits.
void ApplyReplayedCodes(uint8_t* base, uint32_t controller, uint32_t holder, bool active,
                        float pitch_min, float pitch_max);
// The remainders plus the turns of every code sent and not yet applied: the turn still owed to
// the keyboard player's camera.
void PendingCodeTurn(double* yaw, double* pitch);

struct AimRemainders {
  double yaw = 0.0;
  double pitch = 0.0;
  size_t queued = 0;
};
AimRemainders Remainders();

}  // namespace qel::mouseaim
