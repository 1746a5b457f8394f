// Native versions of the game's D3D command-buffer writers. The game keeps a shadow of the GPU
// registers in its device object, marks changed register groups in dirty masks and, before each
// draw, turns the dirty state into GPU packets in its command buffer. These host routines write
// the same bytes into the same buffer. The setting qel_d3d_native_packets picks the mode once per
// run: on (host routines), off (the translated functions) or verify (both, compared byte for
// byte, mismatches logged, and the translated result kept).
//
// Device object at D (r3), big-endian:
//   +0x00..+0x27  dirty masks M0 (vertex floats), M1 (pixel floats), M2 (render state),
//                 M3 (fetch constants, 0x2280 group), M4 (0x2300/0x2380 groups, clip planes,
//                 boolean and loop constants); +0x28 the M2 bits that need guest 0x82EC4580
//   +0x30 write position P (last dword written), +0x34 run limit, +0x38 draw limit
//   shadows: +0x480 fetch constants, +0x780 vertex floats, +0x1780 pixel floats,
//            +0x2780 booleans and loops, +0x2820 clip planes, +0x2880 0x2000 group,
//            +0x28CC 0x2100 group, +0x2920 0x2180 group, +0x2934 0x2200 group,
//            +0x2964 0x2280 group, +0x29B8 0x2300 group, +0x2A50 0x2380 group
//   +0x2ABC bit 0 screen-extent recording, +0x2F62 visibility ids, +0x2FA3 current query,
//   +0x309C index buffer object, +0x33C0 screen-extent buffer (+8 write position, +0xC limit)
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>
#include <string>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(std::string, qel_d3d_native_packets);

namespace qel::native {

enum class Mode : int { kNative = 0, kTranslated = 1, kVerify = 2 };

// The mode, read from the setting at the first call of any override and kept until exit.
Mode PacketsMode();

// The seven overrides (guest 0x82EBE430, 0x82EB82E0, 0x82EB83B8, 0x82EC4918, 0x82EC4CB0,
// 0x82EC49D8, 0x82EC4B58).
void HookDrawPackets(PPCContext& ctx, uint8_t* base);
void HookSetVertexConstants(PPCContext& ctx, uint8_t* base);
void HookSetPixelConstants(PPCContext& ctx, uint8_t* base);
void HookRegisterPackets(PPCContext& ctx, uint8_t* base);
void HookFloatConstantPackets(PPCContext& ctx, uint8_t* base);
void HookClipPlanePackets(PPCContext& ctx, uint8_t* base);
void HookFetchConstantPackets(PPCContext& ctx, uint8_t* base);

// The host writers, with the overrides' arguments in the registers:
//   draw: r4 primitive type, r5 base vertex index, r6 first index, r7 index count
//   register packets: r4 mask, r5 first register, r6 values (one dword per register)
//   float constants: r4 mask (16 registers per bit), r5 0x4000 or 0x4400, r6 values
//   clip planes, fetch constants: r4 mask (bit 63 = plane or fetch constant 0)
void WriteDrawPackets(PPCContext& ctx, uint8_t* base);
void WriteRegisterPackets(PPCContext& ctx, uint8_t* base);
void WriteFloatConstantPackets(PPCContext& ctx, uint8_t* base);
void WriteClipPlanePackets(PPCContext& ctx, uint8_t* base);
void WriteFetchConstantPackets(PPCContext& ctx, uint8_t* base);

using GuestFunction = void(PPCContext& ctx, uint8_t* base);

// Runs the translated function and the host writer on the same command buffer and compares the
// window bytes after the write position (logged to "d3d_packets.log"); the game continues with
// the translated function's result. name is the routine's address as eight hex digits.
void VerifyPackets(PPCContext& ctx, uint8_t* base, const char* name, GuestFunction* translated,
                   GuestFunction* host, uint32_t window);

// The same for a draw ("d3d_draw.log") and for the two constant setters ("d3d_constants.log").
void VerifyDraw(PPCContext& ctx, uint8_t* base);
void VerifyConstants(PPCContext& ctx, uint8_t* base, bool pixel);

// The constant setters' host behaviour: the values into the shadow, the dirty bits into M0/M1.
void SetShaderConstants(uint8_t* base, uint32_t device, bool pixel, uint32_t first, uint32_t values,
                        uint32_t count, uint64_t dirty);

}  // namespace qel::native
