// Object and skinned-pose interpolation between simulation steps. Whenever the game updates an
// object's world transform (guest 0x82862128) or a skinned mesh's bone matrices (guest
// 0x82ABC4C8) during a step, the port records it; whenever the game draws its objects (guest
// 0x8285E8D8 and 0x8285E878, reached from the scene draw 0x8285EA90, possibly through a render
// command on another guest thread), it writes transforms and poses between the last two steps
// into guest memory for the draw and puts the step's own bytes back right after it, so the
// simulation never sees an interpolated value. Objects are drawn one step behind the simulation.
// The game's two release routines (0x827729E0, 0x827731D8) tell it which tracked blocks go away.
//
// Locks: the queue lock (the draw stamps) and the map lock (everything else); the queue lock is
// released before the map lock is taken. The guest calls of placement and restore run under the
// map lock; a release note made from inside them, on the thread that holds it, is queued and
// applied when the lock is released, never waited for; until then the objects it names are
// neither written nor called again.
#pragma once

#include <rex/ppc_context.h>

#include <array>
#include <cstdint>
#include <vector>

#include "base/compiler.h"
#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(bool, qel_interp_objects);
QEL_CVAR_SHARED_DECLARE(bool, qel_interp_objects_debug);

namespace qel::interp {

inline constexpr uint32_t kSceneDrawFunction = 0x8285EA90u;
inline constexpr uint32_t kTransformUpdateFunction = 0x82862128u;
inline constexpr uint32_t kObjectDrawFunction = 0x8285E8D8u;
inline constexpr uint32_t kOtherObjectDrawFunction = 0x8285E878u;
inline constexpr uint32_t kReleaseFunction = 0x827729E0u;
inline constexpr uint32_t kOtherReleaseFunction = 0x827731D8u;
inline constexpr uint32_t kPoseUpdateFunction = 0x82ABC4C8u;

// Owner +8: the transform object; the transform object's matrix (+32, 64 bytes), the float that
// goes with it (+96) and its table's slot of the update after a change (+72).
inline constexpr uint32_t kOwnerTransform = 8;
inline constexpr uint32_t kTransformMatrix = 32;
inline constexpr uint32_t kTransformExtra = 96;
inline constexpr uint32_t kTransformChangedSlot = 72;
// Skinned mesh: its pose holder (+60) and the word written with 1 after the port rewrote the
// pose buffer (+12); the holder's buffer (+4) and bone count (+8).
inline constexpr uint32_t kMeshPoseHolder = 60;
inline constexpr uint32_t kMeshPoseWritten = 12;
inline constexpr uint32_t kHolderBuffer = 4;
inline constexpr uint32_t kHolderBones = 8;
inline constexpr uint32_t kMaxBones = 512;

inline constexpr size_t kMaxTransformRecords = 4096;
inline constexpr size_t kMaxSkinRecords = 512;
inline constexpr uint32_t kJumpReports = 24;

struct DrawStamp {
  uint32_t tick = 0;
  float alpha = -1.0f;  // -1: nothing to interpolate
};

struct TransformSample {
  float matrix[16] = {};
  float extra = 0.0f;
  uint8_t raw[64] = {};
};

struct TransformRecord {
  uint32_t owner = 0;
  uint32_t step = 0;
  uint32_t gap = 1;
  uint8_t smooth = 0;
  TransformSample previous;
  TransformSample current;
  TransformSample placed;
};

struct SkinRecord {
  uint32_t step = 0;
  uint32_t gap = 1;
  uint8_t smooth = 0;
  uint32_t holder = 0;
  uint32_t data = 0;
  uint32_t bones = 0;
  std::vector<float> previous;
  std::vector<float> current;
  std::vector<uint8_t> raw;
  std::vector<uint8_t> written;
};

struct ObjectStatistics {
  double period_start = 0.0;
  uint32_t draws = 0;
  uint32_t no_entry = 0;
  uint32_t dropped = 0;
  uint32_t updates = 0;
  uint32_t same_step = 0;
  uint32_t jumps = 0;
  uint32_t placed = 0;
  uint32_t stale = 0;
  uint32_t tracked = 0;
  uint32_t skin_updates = 0;
  uint32_t posed = 0;
  uint32_t skin_stale = 0;
  uint32_t skin_jumps = 0;
  uint32_t skin_tracked = 0;
  std::array<uint32_t, 4> transform_classes = {};
  std::array<uint32_t, 4> skin_classes = {};
};

// Around every object draw: places the records' transforms and poses for the draw's stamp, puts
// the step's bytes back after it, and writes the statistics a second with the debug setting.
void PlaceObjects(PPCContext& ctx, uint8_t* base);
void RestoreObjects(PPCContext& ctx, uint8_t* base);
void ObjectStats();

// A guest block the game is about to release (from any thread).
void NoteObjectChanged(uint32_t block);
// Drops the records of released blocks (map lock held).
void PurgeReleased();

// 0 when the later matrix is a plausible step from the earlier one; 1 a move of more than
// largest_move, 2 an axis scaled by more than 2, 3 an axis turned beyond the smallest cosine (or
// not a number).
int ClassifyJump(const float* earlier, const float* later, float largest_move,
                 float smallest_cosine);
// A plain transform: last column (0, 0, 0, 1), axes no longer than 100, translation below a
// million.
bool IsAffineMatrix(const float* m);
// Re-reads a record's current pose from its pose buffer.
void ReadSkinPose(const uint8_t* base, SkinRecord& record);

// One line of "interp_objects.log".
void ObjectLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// For the debug tools and tests (each takes the map lock): the current statistics, whether a
// transform or skin record exists, and a copy of it.
ObjectStatistics CurrentObjectStats();
bool FindTransformRecord(uint32_t transform, TransformRecord* out);
bool FindSkinRecord(uint32_t mesh, SkinRecord* out);
size_t QueuedStamps();

}  // namespace qel::interp
