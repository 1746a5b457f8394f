// The players' masks on cutscene actors: while an in-engine cinematic plays, at most once a
// second, a scan of the game's objects (8192 a frame) finds the two heroes' player characters,
// the cinematic actors showing the same heroes, the mask components and the characters' class
// defaults; at its end each hero's logo is read from its character's mask material and the
// game's own mask functions put it on every cinematic actor of that hero once. Beside it the
// front end's mask download hook and two stubs of a start and stop pair of the game.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <optional>

namespace qel::masks {

// Guest globals and functions the masks use.
inline constexpr uint32_t kMaskObject = 0x837BD838u;
inline constexpr uint32_t kMaskLogoFunction = 0x82C936A0u;
inline constexpr uint32_t kMaskSetFunction = 0x82C6C4C0u;
inline constexpr uint32_t kMaskLogoSetFunction = 0x82C675B0u;
inline constexpr uint32_t kMaskDownloadFunction = 0x82C88168u;
inline constexpr uint32_t kObjectsPerScanFrame = 8192;

// Byte offsets of the properties the scan reads, found by name.
struct MaskPropertyTable {
  int32_t owner = -1;
  int32_t materials = -1;
  int32_t static_mesh = -1;
  int32_t skeletal_mesh = -1;
  int32_t mesh = -1;
  int32_t skeletal_mesh_component = -1;
  int32_t material_mask_index = -1;
  int32_t texture_parameter_values = -1;
  int32_t has_mask_offset = -1;
  uint32_t has_mask_bit = 0;
  bool resolved = false;
};

// The table once every entry is found (looked up again at the next call until then).
std::optional<MaskPropertyTable> ResolveMaskProperties(const uint8_t* base);

// Once per frame on the game thread, before the game's own frame; guest calls use the context.
void ApplyCinematicMasks(PPCContext& ctx, uint8_t* base);

// The override of the game's mask download request (guest 0x82C88168): in the front end it asks
// for the download as the front end's own.
void OnFrontEndMaskDownload(PPCContext& ctx, uint8_t* base);

// The game starts a facility the port never needs (guest 0x82E95D30, arguments 0, 32768, 0) and
// stops it (guest 0x82E95D78): both report success (r3 0) and start or stop nothing.
void GuestStub82E95D30(PPCContext& ctx, uint8_t* base);
void GuestStub82E95D78(PPCContext& ctx, uint8_t* base);

// Whether a scan is under way (for tests).
bool CinematicScanRunning();

}  // namespace qel::masks
