/*
 * Builds each frame's GPU commands in a local packet list, copies them into a ring in guest memory
 * and then publishes the new write pointer. StartRenderDemo must succeed first, since it fills in
 * the guest addresses in RenderDemo that the other functions use. The GPU answers through the
 * write-back block: its read pointer tells the writer how much of the ring is free, and the frame
 * fence behind it tells how many frames are finished. Both kinds of wait poll guest memory against
 * a deadline.
 */
#include <rex/guest_access.h>
#include <rex/kernel/kernel.h>
#include <rex/runtime.h>
#include <title/render_demo.h>
#include <title/scripting.h>
#include <windows.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <thread>
#include <vector>

namespace title {

namespace {

// Packet headers of the command stream.
constexpr uint32_t Type0(uint32_t first_register, uint32_t count) {
  // The count is stored less one, so it must be at least 1. Type0(0x2100, 3) gives 0x00022100:
  // three values for consecutive registers starting at 0x2100.
  return ((count - 1) << 16) | (first_register & 0x7FFF);
}
constexpr uint32_t Type3(uint32_t opcode, uint32_t data_dwords) {
  // The data count excludes the header and is stored less one: Type3(0x2D, 5) gives 0xC0042D00. A
  // count that differs from the dwords that follow would make the next header be read from the
  // wrong place.
  return 0xC0000000u | ((data_dwords - 1) << 16) | ((opcode & 0x7F) << 8);
}

constexpr uint32_t kImLoadImmediate = 0x2B;
constexpr uint32_t kSetConstant = 0x2D;
constexpr uint32_t kDrawIndx2 = 0x36;
constexpr uint32_t kSwap = 0x64;
constexpr uint32_t kRbSurfaceInfo = 0x2000;
constexpr uint32_t kRbColorInfo = 0x2001;
constexpr uint32_t kPaScWindowScissorTl = 0x2081;
constexpr uint32_t kPaScWindowScissorBr = 0x2082;
constexpr uint32_t kVgtMaxVtxIndx = 0x2100;  // then the smallest index and the index offset
constexpr uint32_t kRbColorMask = 0x2104;
constexpr uint32_t kPaClVportXScale = 0x210F;  // then x offset, y scale, y offset
constexpr uint32_t kSqProgramCntl = 0x2180;
constexpr uint32_t kRbDepthControl = 0x2200;
constexpr uint32_t kRbBlendControl0 = 0x2201;
constexpr uint32_t kPaClVteCntl = 0x2206;
constexpr uint32_t kRbModeControl = 0x2208;
constexpr uint32_t kPaSuVtxCntl = 0x2302;
constexpr uint32_t kRbCopyControl = 0x2318;  // then destination base, pitch and info
constexpr uint32_t kScratchMask = 0x01DC;    // then the write-back address
constexpr uint32_t kScratch0 = 0x0578;
constexpr uint32_t kVertexFetch0 = 0x4800;  // the resolve rectangle
// A vertex fetch constant takes two registers, so constant 95 starts at 0x48BE.
constexpr uint32_t kVertexFetch95 = 0x4800 + 2 * 95;
constexpr uint32_t kPrimitiveTriangleList = 4;
constexpr uint32_t kPrimitiveRectangleList = 8;
constexpr uint32_t kSourceAutoIndex = 2 << 6;
constexpr uint32_t kModeColorDepth = 4;
constexpr uint32_t kModeCopy = 6;

// Three vertices of x, y, z per triangle, in clip space.
constexpr float kTriangles[kDemoTriangles][9] = {
    {-0.9f, -0.8f, 0.0f, -0.5f, 0.6f, 0.0f, -0.1f, -0.8f, 0.0f},
    {-0.4f, 0.8f, 0.0f, 0.0f, -0.6f, 0.0f, 0.4f, 0.8f, 0.0f},
    {0.1f, -0.8f, 0.0f, 0.5f, 0.6f, 0.0f, 0.9f, -0.8f, 0.0f}};
constexpr uint32_t kTriangleBytes = sizeof(kTriangles[0]);
// Must stay past the triangles in the same block: three of 36 bytes end at 108, below 256.
constexpr uint32_t kRectangleOffset = 0x100;  // x, y of three corners of the resolved area

uint32_t FloatBits(float f) {
  return std::bit_cast<uint32_t>(f);
}

void LoadShader(std::vector<uint32_t>& out, bool pixel, const uint32_t* words, uint32_t count) {
  // The two extra dwords are the shader kind and the size, so the 9-word vertex shader makes a
  // packet of 11 data dwords.
  out.push_back(Type3(kImLoadImmediate, count + 2));
  out.push_back(pixel ? 1 : 0);
  out.push_back(count);  // start 0, size in dwords
  out.insert(out.end(), words, words + count);
}

}  // namespace

bool StartRenderDemo(PPCContext& ctx, uint8_t* base, RenderDemo& demo) {
  rex::Runtime* runtime = rex::Runtime::instance();
  rex::memory::Memory* memory = runtime ? runtime->memory() : nullptr;
  if (!memory)
    return false;
  demo.ring = memory->Alloc(0xA0000000u, kRingBytes, 0x10000, PAGE_READWRITE);
  demo.write_back = memory->Alloc(0xA0000000u, 0x10000, 0x10000, PAGE_READWRITE);
  demo.vertices = memory->Alloc(0xA0000000u, 0x10000, 0x10000, PAGE_READWRITE);
  if (!demo.ring || !demo.write_back || !demo.vertices)
    return false;
  // Vertex data is big-endian, as the game's is.
  for (uint32_t t = 0; t < kDemoTriangles; ++t) {
    for (uint32_t i = 0; i < 9; ++i)
      rex::memory::StoreGuest32(base, demo.vertices + t * kTriangleBytes + 4 * i,
                                FloatBits(kTriangles[t][i]));
  }
  // Pixel coordinates, unlike the triangles. A rectangle list needs just three corners; the fourth
  // follows from them.
  const float corners[6] = {0.0f,
                            0.0f,
                            static_cast<float>(kDemoWidth),
                            0.0f,
                            static_cast<float>(kDemoWidth),
                            static_cast<float>(kDemoHeight)};
  for (uint32_t i = 0; i < 6; ++i)
    rex::memory::StoreGuest32(base, demo.vertices + kRectangleOffset + 4 * i,
                              FloatBits(corners[i]));
  // The kernel calls get their arguments in a copy, which leaves the caller's registers as they
  // were.
  PPCContext call = ctx;
  call.r3.u64 = demo.ring;
  // Has to change together with kRingBytes: 2^16 is 65536, the size allocated above.
  call.r4.u64 = 13;  // 2^(13 + 3) bytes
  __imp__VdInitializeRingBuffer(call, base);
  call.r3.u64 = demo.write_back;
  call.r4.u64 = 6;
  __imp__VdEnableRingBufferRPtrWriteBack(call, base);
  return true;
}

bool RenderDemoFrame(PPCContext& ctx, uint8_t* base, RenderDemo& demo, uint32_t wait_ms) {
  std::vector<uint32_t> packets;
  // demo.frames grows only once a frame is written, so if the first frame times out, the next
  // attempt still carries the shaders and the fence address.
  if (demo.frames == 0) {
    LoadShader(packets, false, kDemoVertexShader, std::size(kDemoVertexShader));
    LoadShader(packets, true, kDemoPixelShader, std::size(kDemoPixelShader));
    // Scratch register 0 is written back to the frame fence: the mask's bit 0, then the address.
    packets.insert(packets.end(), {Type0(kScratchMask, 2), 1u,
                                   (demo.write_back + kFrameFenceOffset) & 0x1FFFFFFFu});
  }
  // Packets carry physical addresses, so the top three bits of the guest address are masked off.
  const uint32_t physical = demo.vertices & 0x1FFFFFFFu;
  auto reg = [&](uint32_t number, uint32_t value) {
    packets.insert(packets.end(), {Type0(number, 1), value});
  };
  reg(kRbSurfaceInfo, kDemoWidth);
  reg(kRbColorInfo, 0);  // EDRAM tile 0, 8_8_8_8
  reg(kRbColorMask, 0xF);
  reg(kRbBlendControl0, 0x00010001u);  // one * source + zero * destination
  reg(kRbDepthControl, 0);
  reg(kPaScWindowScissorTl, 0x80000000u);
  reg(kPaScWindowScissorBr, kDemoWidth | (kDemoHeight << 16));
  reg(kPaSuVtxCntl, 1);
  // The vertex index range the GPU clamps every index into, as the game's D3D layer sets it.
  packets.insert(packets.end(), {Type0(kVgtMaxVtxIndx, 3), 0x00FFFFFFu, 0u, 0u});
  // The negative y scale puts clip-space up at the top of the picture: x = -0.9 lands at -0.9 *
  // 640 + 640 = 64, and y = 0.6 at 0.6 * -360 + 360 = 144.
  packets.insert(packets.end(), {Type0(kPaClVportXScale, 4), FloatBits(kDemoWidth / 2.0f),
                                 FloatBits(kDemoWidth / 2.0f), FloatBits(-(kDemoHeight / 2.0f)),
                                 FloatBits(kDemoHeight / 2.0f)});
  reg(kSqProgramCntl, 0x10030001u);
  reg(kPaClVteCntl, 0x0000043Fu);
  // Set again for every frame, because the resolve of the frame before left the register in copy
  // mode.
  reg(kRbModeControl, kModeColorDepth);
  for (uint32_t t = 0; t < kDemoTriangles; ++t) {
    float color[4];
    std::copy(std::begin(kDemoColors[t]), std::end(kDemoColors[t]), color);
    // Green climbs from 0 and starts over every 60 frames; frame 30 gives 0.5.
    if (t == 0)
      color[1] = static_cast<float>(demo.frames % 60) / 60.0f;
    packets.insert(packets.end(), {Type3(kSetConstant, 5), 0u, FloatBits(color[0]),
                                   FloatBits(color[1]), FloatBits(color[2]), FloatBits(color[3])});
    // The 9 is the size in dwords, three vertices of three floats; the rectangle's 6 below is
    // three corners of two floats.
    packets.insert(packets.end(),
                   {Type0(kVertexFetch95, 2), (physical + t * kTriangleBytes) | 3, 2u | (9u << 2)});
    packets.insert(packets.end(),
                   {Type3(kDrawIndx2, 1), kPrimitiveTriangleList | kSourceAutoIndex | (3u << 16)});
  }
  // The resolve: colour target 0 converted into the 8_8_8_8 front buffer.
  reg(kRbModeControl, kModeCopy);
  packets.insert(packets.end(), {Type0(kRbCopyControl, 4), 1u << 20, kDemoFrontBuffer,
                                 kDemoWidth | (kDemoHeight << 16), 2u | (6u << 7)});
  packets.insert(packets.end(),
                 {Type0(kVertexFetch0, 2), (physical + kRectangleOffset) | 3, 2u | (6u << 2)});
  packets.insert(packets.end(),
                 {Type3(kDrawIndx2, 1), kPrimitiveRectangleList | kSourceAutoIndex | (3u << 16)});
  packets.insert(packets.end(), {Type3(kSwap, 4), 0x53574150u /* 'SWAP' */, kDemoFrontBuffer,
                                 kDemoWidth, kDemoHeight});
  // Comes after the swap, so the fence reaches n only when the GPU has got past the swap of the
  // nth frame. The + 1 makes the value a count of frames.
  packets.insert(packets.end(), {Type0(kScratch0, 1), demo.frames + 1});

  // The ring holds at most ring_dwords - 1 unread dwords (equal pointers mean empty). Like the
  // game's D3D layer, the thread waits for the GPU's read pointer to make room for the whole
  // frame: writing over dwords the GPU has not read yet hands it half-overwritten packets.
  const uint32_t ring_dwords = kRingBytes / 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const uint32_t read = rex::memory::LoadGuest32(base, demo.write_back) % ring_dwords;
    // Adding ring_dwords covers a write pointer that has wrapped: write 100 and read 16300 give
    // 184 unread dwords, leaving room for 16199.
    const uint32_t unread = (demo.write + ring_dwords - read) % ring_dwords;
    if (packets.size() <= ring_dwords - 1 - unread)
      break;
    // Checked after the room test, so a wait of 0 still gets one try. Neither the ring nor demo
    // has been changed at this point.
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  for (uint32_t dword : packets) {
    rex::memory::StoreGuest32(base, demo.ring + 4 * demo.write, dword);
    // Wraps per dword, so a packet may begin at the ring's end and continue at its start.
    demo.write = (demo.write + 1) % ring_dwords;
  }
  demo.dwords += packets.size();
  ++demo.frames;
  // Must follow the dword stores, since the GPU may read up to the new pointer as soon as it
  // moves. GuestStore32 is needed because the register window answers through callbacks, which a
  // plain memory store would bypass.
  GuestStore32(ctx, base, kGpuRegisterWindow + kCpRbWptr * 4, demo.write);
  return true;
}

bool WaitForGpu(const uint8_t* base, const RenderDemo& demo, uint32_t milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // Tests for equality because both pointers wrap, so neither being larger says anything.
  // demo.write is a plain field: call this only when no other thread is writing frames, as the
  // game loop does after stopping the render thread.
  while (rex::memory::LoadGuest32(base, demo.write_back) != demo.write) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

uint32_t FramesFinished(const uint8_t* base, const RenderDemo& demo) {
  // Reads only guest memory and an address fixed at start, so the game loop can poll it while the
  // render thread writes frames.
  return rex::memory::LoadGuest32(base, demo.write_back + kFrameFenceOffset);
}

bool WaitForFramesFinished(const uint8_t* base, const RenderDemo& demo, uint32_t frames,
                           uint32_t milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  // A count of 0 returns at once. With two frames allowed ahead, the game loop asks for 3 here
  // before its step number 5, counted from 0.
  while (FramesFinished(base, demo) < frames) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace title
