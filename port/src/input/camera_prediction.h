// The drawn camera's share of native mouse aiming: each active look update records what the port
// turned and what the game's own update kept of it, decides whether the camera may show the
// player's turn before the simulation has applied it (not in cinematics, with a foreign view
// target or a camera that does not follow the aim), and publishes that decision with the turn
// still owed; the camera of a drawn frame then asks for the turn to add to its view. The
// published state shares the aim mutex with the mouse accumulator.
#pragma once

#include <cstdint>

namespace qel::mouseaim {

// Controller field: the flag word whose bit 0x80 is the controller's cinematic flag.
inline constexpr uint32_t kControllerFlags = 0x220u;
inline constexpr uint32_t kControllerCinematic = 0x80u;
// The game's two recoil rotations (pitch, yaw) of a controller.
inline constexpr uint32_t kControllerRecoilPitch1 = 0xC70u;
inline constexpr uint32_t kControllerRecoilYaw1 = 0xC74u;
inline constexpr uint32_t kControllerRecoilPitch2 = 0xC88u;
inline constexpr uint32_t kControllerRecoilYaw2 = 0xC8Cu;
// The camera's view pitch and yaw.
inline constexpr uint32_t kCameraViewPitch = 0x28Cu;
inline constexpr uint32_t kCameraViewYaw = 0x290u;

// The simulation's count of real (stepped) world ticks; 0 while nothing steps the simulation.
uint32_t RealTickCount();
// Whether the game played a cinematic (matinee) recently; false while nothing reports one.
bool CinematicRecent();

// The aim rotations of the keyboard player's last active updates, newest first.
struct LookHistory {
  uint32_t controller = 0;
  uint32_t count = 0;
  float pitch[6] = {};
  float yaw[6] = {};
};
// Adds an update's rotation; a new controller restarts the history.
void PushLookHistory(uint32_t controller, float pitch, float yaw);
LookHistory CurrentLookHistory();

// What one look update did to the aim: the port wrote (pitchW, yawW) over (pitch0, yaw0), the
// game's update left (pitchA, yawA).
struct LookUpdateInput {
  uint32_t controller = 0;
  double dt = 0.0;
  float pitch0 = 0.0f, yaw0 = 0.0f;
  float pitchW = 0.0f, yawW = 0.0f;
  float pitchA = 0.0f, yawA = 0.0f;
  float pitchMin = 0.0f, pitchMax = 0.0f;
  bool sprinting = false;
};
struct LookAnalysis {
  bool significant = false;
  bool accepted = false;
  bool clamped = false;  // the game stopped the pitch short of the expected
  double expectedPitch = 0.0, expectedYaw = 0.0;
  double keptPitch = 0.0, keptYaw = 0.0;
  double lift = 0.0;  // the part of the port's pitch turn that survived without recoil
  float pitchA = 0.0f;
};
LookAnalysis AnalyseLookUpdate(const uint8_t* base, const LookUpdateInput& in);

// The smallest distance (rotation units) of the camera's view from the update's result and the
// history's rotations; false when the camera is unusable or the history empty.
bool CameraOffset(const uint8_t* base, uint32_t controller, float pitchA, float yawA, float* off);
// Whether the camera looks at an actor the player does not own; view_target gets the target (0
// when none).
bool ForeignViewTarget(const uint8_t* base, uint32_t controller, uint32_t holder,
                       uint32_t* view_target);

struct PredictionInput {
  uint32_t controller = 0;
  uint32_t holder = 0;
  bool cinematic = false;
  bool matinee = false;
  bool sprinting = false;
  bool aiming = false;
  LookAnalysis analysis;
  bool cameraFound = false;
  float cameraOffset = -1.0f;
  bool foreign = false;
  uint32_t viewTarget = 0;
  float sprintLow = -910.0f, sprintHigh = 910.0f;
  double debtYaw = 0.0, debtPitch = 0.0;
  float pitchMin = 0.0f, pitchMax = 0.0f;
};
// How the published state came about (for the look update's log lines).
struct PredictionVerdict {
  bool accepted = true;
  bool detached = false;
};
// Publishes one active look update's prediction; true when the drawn camera may show the turn.
bool UpdatePredictionState(const PredictionInput& in, PredictionVerdict* verdict = nullptr);

// The turn the look update applied in the current simulation step (so that a frame drawn between
// two steps shows the rest of it).
void SetPendingTurn(uint32_t controller, float yaw, float pitch);

// The turn (rotation units) the camera of a drawn frame adds to its view of the controller: tick
// the simulation's step count at the call, alpha the drawn frame's fraction between two steps,
// draw_only whether the frame is drawn between steps. True when either output is not 0.
bool PredictedTurn(const uint8_t* base, uint32_t controller, uint32_t tick, float alpha,
                   bool draw_only, float* pitch, float* yaw);

}  // namespace qel::mouseaim
