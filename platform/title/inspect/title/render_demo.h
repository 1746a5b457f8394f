// The stand-in title's render work: what its render thread sends to the GPU for each frame of the
// game loop through the guest kernel's ring buffer, as the game's D3D layer does. At start the ring
// (64 KB in guest physical memory) and its read-pointer write-back are handed to the kernel, and
// the triangles' vertices and the resolve rectangle are written to guest memory; each frame writes
// the shader microcode loads (first frame), the render target and viewport registers, three
// auto-indexed triangles, each with its own colour in ALU constant 0 and its own vertices in vertex
// fetch constant 95, a resolve of colour target 0 into the front buffer and a frame swap, and then
// the ring's write pointer in the GPU register window. After the swap, each frame has the GPU write
// its number into the frame fence (through scratch register 0, whose write-back the first frame
// points at the fence): the game loop reads there how far the GPU has come.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

namespace title {

// The demo's shaders, as the shader assembler of the tests encodes them (host-order words):
//   vertex: exec end { vfetch r1.xyz1, r0.x, fetch constant 95, 32_32_32_FLOAT, stride 3;
//                      max oPos, r1, r1 }
//   pixel:  exec end { max oC0, c0, c0 }
inline constexpr uint32_t kDemoVertexShader[] = {0x00012001u, 0x00002200u, 0x00000000u,
                                                 0x05F01000u, 0x00390A88u, 0x00000003u,
                                                 0xC80F803Eu, 0x00000000u, 0xC2010100u};
inline constexpr uint32_t kDemoPixelShader[] = {0x00001001u, 0x00002200u, 0x00000000u,
                                                0xC80F8000u, 0x00000000u, 0x02000000u};

// The frame: a 1280 x 720 colour target at EDRAM tile 0, resolved into the front buffer.
inline constexpr uint32_t kDemoWidth = 1280;
inline constexpr uint32_t kDemoHeight = 720;
inline constexpr uint32_t kDemoFrontBuffer = 0x1F000000u;
inline constexpr uint32_t kDemoTriangles = 3;
// The colours of the three triangles (red, green, blue, alpha); the first one's green follows
// the frame number.
inline constexpr float kDemoColors[kDemoTriangles][4] = {
    {1.0f, 0.0f, 0.0f, 1.0f}, {0.0f, 1.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 1.0f, 1.0f}};

inline constexpr uint32_t kRingBytes = 0x10000;
inline constexpr uint32_t kGpuRegisterWindow = 0x7FC80000u;
inline constexpr uint32_t kCpRbWptr = 0x01C5;

// The fence's place in the write-back block, after the read pointer.
inline constexpr uint32_t kFrameFenceOffset = 0x40;

struct RenderDemo {
  uint32_t ring = 0;        // guest address of the ring
  uint32_t write_back = 0;  // guest address of the read-pointer write-back, then the frame fence
  uint32_t vertices = 0;    // guest address of the triangles' vertices and the resolve rectangle
  uint32_t write = 0;       // write pointer in dwords
  uint32_t frames = 0;
  uint64_t dwords = 0;
};

// Hands the ring to the kernel; false when guest memory for it cannot be had.
bool StartRenderDemo(PPCContext& ctx, uint8_t* base, RenderDemo& demo);
// Waits (at most wait_ms) until the ring has room for the frame, then writes its packets and
// moves the write pointer; false, with nothing written, when the GPU made no room in time.
bool RenderDemoFrame(PPCContext& ctx, uint8_t* base, RenderDemo& demo, uint32_t wait_ms);
// Waits (at most the time) until the GPU's read pointer reached the write pointer.
bool WaitForGpu(const uint8_t* base, const RenderDemo& demo, uint32_t milliseconds);
// The number of frames the GPU has finished (their swap and everything before it), as the frame
// fence holds it.
uint32_t FramesFinished(const uint8_t* base, const RenderDemo& demo);
// Waits (at most the time) until the GPU has finished at least frames frames; false when it has
// not by then.
bool WaitForFramesFinished(const uint8_t* base, const RenderDemo& demo, uint32_t frames,
                           uint32_t milliseconds);

}  // namespace title
