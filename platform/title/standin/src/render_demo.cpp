#include <rex/guest_access.h>
#include <rex/kernel/kernel.h>
#include <rex/runtime.h>
#include <title/render_demo.h>
#include <title/scripting.h>
#include <windows.h>

#include <bit>
#include <chrono>
#include <thread>
#include <vector>

namespace title {

namespace {

// Packet headers of the command stream.
constexpr uint32_t Type0(uint32_t first_register, uint32_t count) {
  return ((count - 1) << 16) | (first_register & 0x7FFF);
}
constexpr uint32_t Type3(uint32_t opcode, uint32_t data_dwords) {
  return 0xC0000000u | ((data_dwords - 1) << 16) | ((opcode & 0x7F) << 8);
}

constexpr uint32_t kImLoadImmediate = 0x2B;
constexpr uint32_t kSetConstant = 0x2D;
constexpr uint32_t kDrawIndx2 = 0x36;
constexpr uint32_t kSwap = 0x64;
constexpr uint32_t kSqProgramCntl = 0x2180;
constexpr uint32_t kPaClVteCntl = 0x2206;
constexpr uint32_t kRbModeControl = 0x2208;
constexpr uint32_t kPrimitiveTriangleList = 4;
constexpr uint32_t kSourceAutoIndex = 2 << 6;
constexpr uint32_t kFrontBuffer = 0x1F000000u;

uint32_t FloatBits(float f) {
  return std::bit_cast<uint32_t>(f);
}

void LoadShader(std::vector<uint32_t>& out, bool pixel, const uint32_t* words, uint32_t count) {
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
  if (!demo.ring || !demo.write_back)
    return false;
  PPCContext call = ctx;
  call.r3.u64 = demo.ring;
  call.r4.u64 = 13;  // 2^(13 + 3) bytes
  __imp__VdInitializeRingBuffer(call, base);
  call.r3.u64 = demo.write_back;
  call.r4.u64 = 6;
  __imp__VdEnableRingBufferRPtrWriteBack(call, base);
  return true;
}

bool RenderDemoFrame(PPCContext& ctx, uint8_t* base, RenderDemo& demo, uint32_t wait_ms) {
  std::vector<uint32_t> packets;
  if (demo.frames == 0) {
    LoadShader(packets, false, kDemoVertexShader, std::size(kDemoVertexShader));
    LoadShader(packets, true, kDemoPixelShader, std::size(kDemoPixelShader));
  }
  packets.insert(packets.end(), {Type0(kSqProgramCntl, 1), 0x10030001u});
  packets.insert(packets.end(), {Type0(kPaClVteCntl, 1), 0x0000043Fu});
  packets.insert(packets.end(), {Type0(kRbModeControl, 1), 4u});
  // A colour that changes with the frame in ALU constant 0.
  float shade = static_cast<float>(demo.frames % 60) / 60.0f;
  packets.insert(packets.end(), {Type3(kSetConstant, 5), 0u, FloatBits(shade), FloatBits(0.5f),
                                 FloatBits(1.0f - shade), FloatBits(1.0f)});
  packets.insert(packets.end(),
                 {Type3(kDrawIndx2, 1), kPrimitiveTriangleList | kSourceAutoIndex | (3u << 16)});
  packets.insert(packets.end(),
                 {Type3(kSwap, 4), 0x53574150u /* 'SWAP' */, kFrontBuffer, 1280u, 720u});

  // The ring holds at most ring_dwords - 1 unread dwords (equal pointers mean empty). Like the
  // game's D3D layer, the thread waits for the GPU's read pointer to make room for the whole
  // frame: writing over dwords the GPU has not read yet hands it half-overwritten packets.
  const uint32_t ring_dwords = kRingBytes / 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    const uint32_t read = rex::memory::LoadGuest32(base, demo.write_back) % ring_dwords;
    const uint32_t unread = (demo.write + ring_dwords - read) % ring_dwords;
    if (packets.size() <= ring_dwords - 1 - unread)
      break;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  for (uint32_t dword : packets) {
    rex::memory::StoreGuest32(base, demo.ring + 4 * demo.write, dword);
    demo.write = (demo.write + 1) % ring_dwords;
  }
  demo.dwords += packets.size();
  ++demo.frames;
  GuestStore32(ctx, base, kGpuRegisterWindow + kCpRbWptr * 4, demo.write);
  return true;
}

bool WaitForGpu(const uint8_t* base, const RenderDemo& demo, uint32_t milliseconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
  while (rex::memory::LoadGuest32(base, demo.write_back) != demo.write) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace title
