// Native mouse aiming: the override of the game's per-frame look update of a player controller,
// which turns the keyboard player's character by the mouse counts (a fixed angle per count,
// corrected for the camera's field of view, eased inside the sprint's yaw window) before the
// game's own look update runs over the result. In a network game the turn travels as aim codes
// (aim_codes.h) and the look update applies the replayed codes instead.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace qel::mouseaim {

inline constexpr uint32_t kLookUpdateFunction = 0x82467AC0u;
// Rotation units: 65536 per full turn.
inline constexpr double kUnitsPerDegree = 65536.0 / 360.0;

// Player controller and character fields.
inline constexpr uint32_t kControllerHolder = 0x98Cu;
inline constexpr uint32_t kControllerHolderCheck = 0x210u;
inline constexpr uint32_t kControllerCamera = 0x36Cu;
inline constexpr uint32_t kCameraFieldOfView = 0x298u;
inline constexpr uint32_t kHolderPitch = 0x121Cu;
inline constexpr uint32_t kHolderYaw = 0x1220u;
inline constexpr uint32_t kHolderAimRoll = 0x1224u;
inline constexpr uint32_t kHolderRunYaw = 0x100u;

// The override of guest 0x82467AC0 (r3 the controller, f1 the frame time in seconds).
void UpdateLookingAction(PPCContext& ctx, uint8_t* base);

// Rotation units per mouse count for the controller's camera.
double MouseCountToRotation(const uint8_t* base, uint32_t controller);
// The yaw turn to apply now while sprinting (eased inside the sprint window); the turn plus any
// carry otherwise. pending is a turn already on its way that the window must account for.
double DashWindowEase(const uint8_t* base, uint32_t controller, uint32_t holder, double turn,
                      double dt, double pending);
// The sprint's yaw window in rotation units (-910..910 unless the character's settings say).
void ReadDashWindow(const uint8_t* base, uint32_t holder, float* low, float* high);
// The pitch limits in rotation units; aiming is the precision-aim flag read with them.
void ReadPitchLimits(const uint8_t* base, uint32_t holder, float* low, float* high, bool* aiming);

// The holder at controller +0x98C when +0x210 holds the same value, else 0.
uint32_t ConsistentHolder(const uint8_t* base, uint32_t controller);
// The keyboard player's controller of the last active network-game look update (0 none).
uint32_t LastKeyboardController();
// The thread that ran the last look update.
uint32_t GameThreadId();

// Whether a controller's camera pointer (+0x36C) may be followed: a 4-byte aligned address in
// 0x40000000..0x7FFFFFFF.
bool UsableCamera(uint32_t camera);

// IEEE remainder by 65536.
float WrappedRotation(float x);

}  // namespace qel::mouseaim
