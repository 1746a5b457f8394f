// Camera interpolation, turn prediction and field of view. Around the game's view computation for
// a local player (guest 0x82BC9230), whose camera update (guest 0x82902FC0) is called from the
// return address 0x82BC94CC, the port records the view's camera once per simulation step and
// draws every frame at a camera between the last two steps (one step behind the simulation), adds
// the mouse turn the simulation has not applied yet and can swing the camera around the pawn with
// it, widens the on-foot field of view to qel_fov and to renders wider than 16:9, and handles the
// aspect of scoped views in online co-op. Everything runs on the game thread that computes views;
// CameraFov is read by the renderer's threads.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"
#include "sim/field_of_view.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_interp_camera);
QEL_CVAR_SHARED_DECLARE(bool, qel_predict_camera_orbit);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_interp_debug);

namespace qel::interp {

inline constexpr uint32_t kViewFunction = 0x82BC9230u;
inline constexpr uint32_t kCameraUpdateFunction = 0x82902FC0u;
inline constexpr uint32_t kCameraUpdateReturn = 0x82BC94CCu;
inline constexpr uint32_t kScopedViewCaller = 0x82BD52CCu;
inline constexpr uint32_t kScopeTestFunction = 0x824B5EE8u;
inline constexpr uint32_t kViewAspectFunction = 0x824D6E98u;
inline constexpr uint32_t kViewAspectReturn = 0x82BD5774u;

// Local player: view origin and size as fractions of the screen.
inline constexpr uint32_t kViewOriginX = 104;
inline constexpr uint32_t kViewOriginY = 108;
inline constexpr uint32_t kViewSizeX = 112;
inline constexpr uint32_t kViewSizeY = 116;
// The view computation's stack frame: the render size of the co-op scope case and the rotation.
inline constexpr uint32_t kFrameWidth = 216;
inline constexpr uint32_t kFrameHeight = 220;
inline constexpr uint32_t kFramePitch = 256;
inline constexpr uint32_t kFrameYaw = 260;
inline constexpr uint32_t kFrameRoll = 264;
// Controller: its pawn and the flag word (bit 0x80: the game keeps its own field of view).
inline constexpr uint32_t kControllerPawn = 528;
inline constexpr uint32_t kControllerFlags = 544;
inline constexpr uint32_t kKeepsFieldOfView = 0x80u;
// Pawn: its location, the orbit's centre.
inline constexpr uint32_t kPawnLocation = 240;

inline constexpr int kCameraRecords = 12;

// The view computation in progress on this thread.
struct ViewContext {
  uint32_t local_player = 0;
  uint32_t location = 0;  // guest address of the view location
  uint32_t caller = 0;    // the computation's return address
  uint8_t aspect_override = 0;
};
ViewContext& CurrentView();

// The camera of one simulation step.
struct CameraSample {
  float location[3] = {};
  float rotation[3] = {};  // pitch, yaw, roll in rotation units (65536 a turn)
  float fov = 0.0f;
  uint8_t valid = 0;
  uint8_t scoped = 0;
  uint32_t pawn = 0;
  float pawn_location[3] = {};
};

// The interpolation state of one view.
struct CameraRecord {
  uint32_t local_player = 0;  // 0: a free record
  uint32_t caller = 0;
  uint32_t last_tick = 0;
  uint8_t reset = 0;
  uint8_t tick_skipped = 1;
  uint32_t sample_tick = 0;
  uint32_t span = 1;
  CameraSample previous;
  CameraSample current;
  uint8_t cut = 1;
};

// The record of (local player, the thread's view caller): found in table order, else the first
// free one, else record 0 made fresh.
CameraRecord* FindCameraRecord(uint32_t local_player);
// The table, for the debug tools and tests.
const CameraRecord* CameraRecords();

// The on-foot field of view in degrees after widening (or the scoped view's), 70 until a view
// is drawn.
float CameraFov();

// The game thread's mid-function hook after the call that returns to 0x82BC979C.
void SkipAspectBranchHook(uint64_t& r27);

// The difference of two angles (rotation units) brought into [-32768, 32768].
float WrapRotation(float current, float previous);

}  // namespace qel::interp
