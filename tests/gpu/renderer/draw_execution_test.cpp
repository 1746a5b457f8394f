// Draw execution on the Direct3D 12 stand-in: a fabricated guest draw (registers, shaders from
// the test assembler translated and compiled through the shader cache, guest vertices) records
// its state and draw, its system constants come back through the recorded root argument, its
// pixels come back from the render target, and every reason to skip a draw is counted and
// traced. Also the primitive mapping, the key rules and the scissor scaling.
#include "gpu/renderer/draw_execution.h"
#include "gpu/renderer/pipelines.h"

#include <gtest/gtest.h>
#include <rex/byte_swap.h>
#include <rex/cvar.h>
#include <rex/graphics/texture_util.h>
#include <rex/memory.h>

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/shared_state.h"
#include "gpu/command_processor.h"
#include "gpu/guest_physical.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer/occlusion_queries.h"
#include "gpu/renderer/renderer_clock_seam.h"
#include "gpu/renderer/renderer_diagnostics_seam.h"
#include "gpu/renderer/renderer_neighbours.h"
#include "gpu/renderer/resolves.h"
#include "gpu/renderer/texture_bindings.h"
#include "gpu/renderer_interface.h"
#include "gpu/shaders/shader_cache.h"
#include "gpu/textures/texture_layout.h"
#include "gpu/textures/texture_rows.h"
#include "gpu/ucode_hash.h"
#include "renderer_fixture.h"
#include "support/ucode_assembler.h"

namespace qel::gpu::test {
namespace {

using namespace qel::test::ucode;

constexpr uint32_t kPitch = 64;
constexpr uint32_t kHeight = 64;
// Register word pairs follow from this index: the vertex fetch constant sits at
// SHADER_CONSTANT_FETCH_00_0 + 190 and + 191. The system constants hold two such pairs per row of
// four words, so 95 lands in row 95 / 2 = 47, and because it is odd, in words 2 and 3. Texture
// fetch constant 0 takes the first six registers of the same range and so stays clear of it.
constexpr uint32_t kFetchConstant = 95;

// Guest registers and vertex data are written as raw words, so float values go in by their bit
// pattern, not by conversion to an integer.
uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

std::vector<uint32_t> VertexShaderWords() {
  // The vertex index arrives in r0.x, and the 4 is the vertex stride in dwords. The vector maximum
  // of a register with itself serves as a move, here from the fetched position to the clip
  // position.
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({VFetch(Reg(1), R(0, "x"), kFetchConstant, kFmt32_32_32_32Float, 4),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)})},
         {.end = true});
  return ToGuest(b.Build());
}

// Colour target 0 gets float constant 0 (of the pixel constants' range), plus constant 1.
std::vector<uint32_t> PixelShaderWords() {
  ProgramBuilder b(ShaderType::kPixel);
  // Adding two constants makes the pixels depend on both: a draw that reads one constant from the
  // wrong place no longer gives the expected sum.
  b.Exec({Alu(AluVectorOpcode::kAdd, Export(ResultTarget::kColorOutput, 0), {C(0), C(1)})},
         {.end = true});
  return ToGuest(b.Build());
}

// What the diagnostics hooks delivered during one test, in order of arrival. The skip tests
// compare the reasons as a whole list, so a reason reported twice fails them too.
struct Seen {
  std::vector<std::string> reasons;  // trace ring records of skipped draws
  std::vector<std::string> lines;    // frame trace lines
};
// The hooks are plain functions without a context argument, so they find the current test's record
// through this pointer. It is set before the hooks are installed and cleared after they are
// removed, since NoteReason and NoteLine use it without a null check.
Seen* seen = nullptr;  // the running test's

void NoteReason(const char* reason) {
  seen->reasons.push_back(reason);
}
void NoteLine(const char* line) {
  seen->lines.push_back(line);
}

// Sets up one complete guest draw that succeeds as it stands: registers, shaders, vertices and
// packet. A test changes the part it is about, calls WaitForShaders and then Draw, and looks at
// the recorded calls, the renderer's state or the pixels. WaitForShaders comes after the register
// changes because some of them enter the shaders' cache keys.
class DrawExecutionTest : public RendererTest {
 public:
  void SetUp() override {
    RendererTest::SetUp();
    // At scale 1 guest and host pixels are the same, so viewports and scissors can be compared
    // with the register values directly. With queued pipelines off, the first draw creates its
    // pipeline itself; queued, it would be counted as pending and not recorded.
    rex::cvar::SetFlagByName("qel_native_gpu_resolution_scale", "1.0");
    rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
    cache_ = std::make_unique<ShaderCache>("blobs", "dumps");
    // The words are kept in members because the command processor is given pointers into them, not
    // copies.
    vsWords_ = VertexShaderWords();
    psWords_ = PixelShaderWords();
    SetShaders(vsWords_, psWords_);

    GuestRegisters& r = cp_.regs;
    r[reg::RB_MODECONTROL] = 4;
    r[reg::RB_SURFACE_INFO] = kPitch;
    r[reg::RB_COLOR_INFO] = 0;  // base tile 0, 8_8_8_8
    r[reg::RB_COLOR_MASK] = 0xF;
    r[reg::RB_BLENDCONTROL0] = 0x00010001;  // one * source + zero * destination
    // The low six bits plus one are the vertex shader's register count, so 2 gives the 3 that
    // WaitForShaders passes to the cache. The field from bit 8 on enters the pixel shader's key
    // the same way, 1 giving 2.
    r[reg::SQ_PROGRAM_CNTL] = 2 | (1 << 8);
    r[reg::SQ_PS_CONST] = 0x100;     // the pixel shader's constants start at 256
    r[reg::PA_CL_VTE_CNTL] = 0x40F;  // x and y scale and offset, w already final
    r[reg::PA_CL_VPORT_XSCALE] = Bits(kPitch / 2.0f);
    r[reg::PA_CL_VPORT_XOFFSET] = Bits(kPitch / 2.0f);
    // The negative scale turns the picture over: clip y of 1 goes to 32 - 32 = 0, the top row's
    // edge, and clip y of -1 to 32 + 32 = 64, the bottom.
    r[reg::PA_CL_VPORT_YSCALE] = Bits(-(kHeight / 2.0f));
    r[reg::PA_CL_VPORT_YOFFSET] = Bits(kHeight / 2.0f);
    r[reg::PA_SU_VTX_CNTL] = 1;
    r[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u;
    // The lower right corner is exclusive, x in the low half and y in the high half, so 64 and 64
    // take in the last column and row of the surface.
    r[reg::PA_SC_WINDOW_SCISSOR_BR] = kPitch | (kHeight << 16);
    // This value and the five after it are looked up again in the uploaded system constants by the
    // first draw test. Most differ from one another and from zero, so that a field filled from the
    // wrong register shows. The index offset of 7 also decides where the vertices have to lie in
    // guest memory.
    r[reg::RB_ALPHA_REF] = Bits(0.375f);
    r[reg::VGT_INDX_OFFSET] = 7;
    r[reg::VGT_MIN_VTX_INDX] = 0;
    r[reg::VGT_MAX_VTX_INDX] = 0xFFFF;
    r[reg::SHADER_CONSTANT_BOOL_000_031] = 0xA5A5A5A5u;
    r[reg::SHADER_CONSTANT_LOOP_00] = 0x00010203u;
    SetPixelConstant(0, {0.75f, 0.25f, 0.125f, 0.5f});
    SetPixelConstant(1, {0.25f, 0.25f, 0.125f, 0.5f});

    // A triangle over the whole surface, four big-endian floats per vertex, from index 7 on (the
    // vertex index offset).
    const uint32_t allocated = env_.AllocPhysical(0x1000);
    ASSERT_NE(allocated, 0u);
    const uint32_t address = allocated & 0x1FFFFFFFu;
    // The long edge from (-1, 3) to (3, -1) runs through (1, 1), so this single triangle contains
    // the whole clip square and each pixel of the target is drawn once, with no seam between two
    // triangles.
    const float positions[3][4] = {{-1, -1, 0, 1}, {-1, 3, 0, 1}, {3, -1, 0, 1}};
    uint8_t* guest = env_.memory().HostAddressOfPhysical(address);
    for (uint32_t i = 0; i < 12; ++i) {
      const uint32_t be = rex::byte_swap(Bits(positions[i / 4][i % 4]));
      // Seven vertices of 16 bytes are left out, so the first float goes to byte 112. A draw that
      // ignored the index offset would fetch the unwritten memory before it.
      std::memcpy(guest + 7 * 16 + 4 * i, &be, 4);
    }
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant] = address | 3;
    // The size field counts dwords and has to reach past the last vertex: (7 + 3) vertices of 4
    // dwords make 40. The 2 in the low bits is the endian mode that reverses the bytes of each
    // dword, matching the swap above.
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant + 1] = 2 | (40 << 2);

    packet_.primitive_type = 4;
    packet_.index_count = 3;

    // The record has to be in place before the sinks go in, since they write through this pointer.
    seen = &seen_;
    seam::DiagnosticsSinks sinks;
    sinks.trace_skipped_draw = NoteReason;
    sinks.trace_line = NoteLine;
    seam::SetDiagnosticsSinks(sinks);
  }
  void TearDown() override {
    // The pipeline thread reads the shaders' code: it finishes before the cache goes.
    EXPECT_TRUE(FinishPipelineThread(60000));
    // The sinks go first: a trace line written after the pointer is cleared would be stored
    // through null. The base fixture is torn down last, when nothing of this test reports any
    // more.
    seam::SetDiagnosticsSinks({});
    seen = nullptr;
    RendererTest::TearDown();
  }

  void SetShaders(const std::vector<uint32_t>& vs, const std::vector<uint32_t>& ps) {
    // The command processor keeps bare pointers to the words, so the vectors must outlive the
    // draws and must not be changed in place without another call here. The hash is that of the
    // words; a test that wants the renderer to recognise a particular shader overwrites it after
    // this call.
    cp_.vertex_shader = {vs.data(), static_cast<uint32_t>(vs.size()), 0,
                         HashUcode(vs.data(), static_cast<uint32_t>(vs.size()))};
    cp_.pixel_shader = {ps.data(), static_cast<uint32_t>(ps.size()), 0,
                        HashUcode(ps.data(), static_cast<uint32_t>(ps.size()))};
  }

  void SetPixelConstant(uint32_t index, std::array<float, 4> value) {
    // The pixel shader's constants start at 256, as SQ_PS_CONST says. Component 2 of constant 1,
    // for example, goes to register X + 4 * 257 + 2 = X + 1030. The values go through
    // WriteRegister, not straight into the register array.
    for (uint32_t c = 0; c < 4; ++c)
      cp_.WriteRegister(reg::SHADER_CONSTANT_000_X + 4 * (256 + index) + c, Bits(value[c]));
  }

  // A pixel shader whose translation fails (an ALU opcode the GPU does not have): its compiled
  // code stays empty.
  void UseUntranslatablePixelShader() {
    ProgramBuilder b(ShaderType::kPixel);
    b.Exec({Alu(static_cast<AluVectorOpcode>(30), Export(ResultTarget::kColorOutput, 0),
                {C(0), C(0)})},
           {.end = true});
    psWords_ = ToGuest(b.Build());
    SetShaders(vsWords_, psWords_);
    // Waiting for the failed translation matters: until the cache has a final answer, the same
    // draw would be counted as pending and not as skipped for its shader.
    ASSERT_TRUE(WaitForShaders(/*needCode=*/false));
  }

 protected:
  // Asks the cache for the draw's shaders under the draw's keys until both are ready; true when
  // both have compiled code (needCode) or, without needCode, when either has none.
  bool WaitForShaders(bool needCode = true) {
    // The keys are computed from the registers as they are now, with the formulas for the register
    // count and the pixel modification. If a test changes SQ_PROGRAM_CNTL, SQ_CONTEXT_MISC or
    // RB_COLORCONTROL afterwards, the draw may ask for a variant nobody has waited for.
    const uint32_t pc = cp_.regs[reg::SQ_PROGRAM_CNTL];
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < limit) {
      // Asking is also what starts the work, so the request is repeated until the cache answers
      // with a final shader. A null result counts as not ready, and a shader that can never be
      // made uses up the 30 seconds and gives false.
      HostShader* vs = cache_->GetShader(0, cp_.vertex_shader.dwords, cp_.vertex_shader.dword_count,
                                         cp_.vertex_shader.hash, (pc & 0x3F) + 1);
      HostShader* ps = cache_->GetShader(
          1, cp_.pixel_shader.dwords, cp_.pixel_shader.dword_count, cp_.pixel_shader.hash,
          PixelModificationKey(pc, cp_.regs[reg::SQ_CONTEXT_MISC], cp_.regs[reg::RB_COLORCONTROL]));
      if (vs && ps && vs->IsFinal() && ps->IsFinal()) {
        // Once both shaders are final the answer cannot change, so a mismatch with needCode
        // returns false at once and does not wait for the limit.
        const bool compiled = !vs->dxbc.empty() && !ps->dxbc.empty();
        return needCode ? compiled : !compiled;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }

  void Draw() { ExecuteNativeDraw(cp_, packet_, *cache_); }

  // The xe_system record a recorded draw reads through its root argument 2.
  static bool SystemConstantsOf(const d3d12_standin::DrawRecord& draw, XeSystemConstants* out) {
    // Root argument 2 is a constant buffer view, so what was recorded is a GPU address. It is
    // turned back into a resource and an offset, and the record is copied from the resource's
    // bytes. If a step fails the result is false and out is left as it was.
    if (draw.state.root.size() <= 2 || draw.state.root[2].kind != d3d12_standin::RootArgument::kCbv)
      return false;
    d3d12_standin::GpuAddressTarget target;
    d3d12_standin::SubresourceBytes bytes;
    if (!d3d12_standin::ResolveGpuAddress(draw.state.root[2].value, &target) ||
        !d3d12_standin::GetSubresourceBytes(target.resource, 0, &bytes))
      return false;
    std::memcpy(out, bytes.data + target.offset, sizeof(*out));
    return true;
  }

  // The game's clear draw (its shaders known by their microcode hashes): a rectangle list over
  // the whole surface whose vertices carry x, y, the clear depth and the clear colour.
  void UseClearDraw(float depth, const std::array<float, 4>& color) {
    ProgramBuilder b(ShaderType::kVertex);
    // This shader reads just x and y of the seven-dword vertex and fills in z = 0 and w = 1. The
    // depth and colour in the vertices therefore never reach the drawn pixels, so a clear value
    // that matches them must have been read from guest memory by the renderer.
    b.Exec({VFetch(Reg(1, "xy01"), R(0, "x"), kFetchConstant, kFmt32_32Float, 7),
            Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)})},
           {.end = true});
    vsWords_ = ToGuest(b.Build());
    SetShaders(vsWords_, psWords_);
    // SetShaders has just stored the true hashes of the words; these replace them, so the order of
    // the two steps matters. The shaders are then cached under the new hashes, and WaitForShaders
    // has to be called after this method.
    cp_.vertex_shader.hash = 0xEE89AEA4D8D9836Cull;
    cp_.pixel_shader.hash = 0x5C92B939D26FC5C0ull;
    // From vertex 7 (the index offset) on.
    const uint32_t allocated = env_.AllocPhysical(0x1000);
    ASSERT_NE(allocated, 0u);
    const uint32_t address = allocated & 0x1FFFFFFFu;
    const float corners[3][2] = {{-1, -1}, {-1, 3}, {3, -1}};
    // The start is 7 vertices of 28 bytes in, byte 196, for the same index offset as before.
    uint8_t* guest = env_.memory().HostAddressOfPhysical(address) + 7 * 28;
    for (uint32_t v = 0; v < 3; ++v) {
      const float words[7] = {corners[v][0], corners[v][1], depth,   color[0],
                              color[1],      color[2],      color[3]};
      for (uint32_t w = 0; w < 7; ++w) {
        const uint32_t be = rex::byte_swap(Bits(words[w]));
        std::memcpy(guest + (v * 7 + w) * 4, &be, 4);
      }
    }
    cp_.regs[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant] = address | 3;
    // Ten vertices of 7 dwords are 70 dwords, again counted from vertex 0 and not from the first
    // one drawn.
    cp_.regs[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant + 1] = 2 | (70 << 2);
    // Type 8 is a rectangle list: the three corners imply a fourth at (3, 3), and the rectangle
    // covers the clip square with room to spare.
    packet_.primitive_type = 8;
  }

  std::vector<std::string> Calls() const {
    return d3d12_standin::RecordedCalls(State().commandList.Get());
  }

  CommandProcessor cp_;
  DrawPacket packet_;
  std::unique_ptr<ShaderCache> cache_;
  std::vector<uint32_t> vsWords_;
  std::vector<uint32_t> psWords_;
  Seen seen_;
};

// The reference for a first draw on a fresh command list: nothing has been bound yet, so the full
// sequence of state calls appears. The later tests on repeated draws show how much of it falls
// away.
TEST_F(DrawExecutionTest, AFabricatedDrawRecordsItsStateAndItsSystemConstants) {
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u)
      << "skipped: " << State().draws_skipped << " pending " << State().draws_pending;
  EXPECT_EQ(State().draws_skipped, 0u);

  const std::vector<std::string> calls = Calls();
  // What precedes the root signature, such as opening the list and preparing resources, is not
  // part of this test, so the comparison starts at that call.
  const auto first = std::find(calls.begin(), calls.end(), "SetGraphicsRootSignature");
  ASSERT_NE(first, calls.end());
  const std::vector<std::string> expected = {"SetGraphicsRootSignature",
                                             "SetGraphicsRootShaderResourceView",
                                             "OMSetRenderTargets",
                                             "RSSetViewports",
                                             "RSSetScissorRects",
                                             "OMSetBlendFactor",
                                             "OMSetStencilRef",
                                             "SetPipelineState",
                                             "SetGraphicsRootConstantBufferView",
                                             "SetGraphicsRootConstantBufferView",
                                             "SetGraphicsRootConstantBufferView",
                                             "SetGraphicsRootDescriptorTable",
                                             "SetGraphicsRootDescriptorTable",
                                             "SetGraphicsRootDescriptorTable",
                                             "SetGraphicsRootDescriptorTable",
                                             "IASetPrimitiveTopology",
                                             "DrawInstanced"};
  std::vector<std::string> tail;
  for (auto it = first; it != calls.end(); ++it) {
    // Barriers depend on the resources' earlier states, and the traced frame ends timestamp
    // queries around its draws. Both are left out so that the expected list holds the state calls
    // and the draw alone.
    if (*it != "ResourceBarrier" && *it != "EndQuery")
      tail.push_back(*it);
  }
  EXPECT_EQ(tail, expected);

  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  const d3d12_standin::DrawRecord& draw = draws[0];
  EXPECT_FALSE(draw.indexed);
  EXPECT_EQ(draw.countPerInstance, 3u);
  EXPECT_EQ(draw.state.topology, D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  ASSERT_EQ(draw.state.renderTargets.size(), 1u);
  ASSERT_EQ(draw.state.viewports.size(), 1u);
  EXPECT_FLOAT_EQ(draw.state.viewports[0].Width, 64.0f);
  EXPECT_FLOAT_EQ(draw.state.viewports[0].Height, 64.0f);
  ASSERT_EQ(draw.state.scissors.size(), 1u);
  EXPECT_EQ(draw.state.scissors[0].right, 64);
  EXPECT_EQ(draw.state.scissors[0].bottom, 64);

  XeSystemConstants xe;
  ASSERT_TRUE(SystemConstantsOf(draw, &xe));
  const GuestRegisters& r = cp_.regs;
  EXPECT_EQ(xe.vertex_index_offset, 7u);
  EXPECT_FLOAT_EQ(xe.alpha_ref, 0.375f);
  EXPECT_EQ(xe.vertex_index_range[0], 0u);
  EXPECT_EQ(xe.vertex_index_range[1], 0xFFFFu);
  EXPECT_EQ(xe.vertex_index_range[3], 0u) << "not guest-indexed";
  // The rows of bool_loop hold four words each. The boolean constants come first and the loop
  // constants start at row 2, which is why loop constant 0 is looked for there.
  EXPECT_EQ(xe.bool_loop[0][0], 0xA5A5A5A5u);
  EXPECT_EQ(xe.bool_loop[2][0], 0x00010203u);
  EXPECT_EQ(xe.vfetch[kFetchConstant / 2][2], r[reg::SHADER_CONSTANT_FETCH_00_0 + 190]);
  EXPECT_EQ(xe.vfetch[kFetchConstant / 2][3], r[reg::SHADER_CONSTANT_FETCH_00_0 + 191]);
  EXPECT_FLOAT_EQ(xe.resolution_scale[2], 4.0f);
  EXPECT_FLOAT_EQ(xe.ndc_scale[0], 1.0f);

  // The draw claimed the tiles it covers.
  RenderTarget* rt = GetOrCreateRenderTarget(0, 0, false, kPitch, 0);
  ASSERT_NE(rt, nullptr);
  EXPECT_EQ(State().tileOwner[0], rt);
}

TEST_F(DrawExecutionTest, ASecondIdenticalDrawSetsOnlyTheSystemConstantsAndDraws) {
  seam::SetDiagnosticsSinks({});  // no frame trace: no timestamps around the draws
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  // Calls are appended to the list, so the count before a draw marks where its own calls begin.
  const size_t before = Calls().size();
  Draw();
  ASSERT_EQ(State().draw_number, 2u);
  const std::vector<std::string> calls = Calls();
  const std::vector<std::string> added(calls.begin() + before, calls.end());
  // The system constants get a new buffer view even though none of their values changed. The
  // pipeline, targets, viewport, float constants and tables are compared with what is already set
  // and left alone.
  EXPECT_EQ(added,
            (std::vector<std::string>{"SetGraphicsRootConstantBufferView", "DrawInstanced"}));

  // A changed blend factor is set again, and nothing else.
  cp_.regs[reg::RB_BLEND_RED] = Bits(0.5f);
  const size_t third = Calls().size();
  Draw();
  const std::vector<std::string> after = Calls();
  EXPECT_EQ(std::vector<std::string>(after.begin() + third, after.end()),
            (std::vector<std::string>{"OMSetBlendFactor", "SetGraphicsRootConstantBufferView",
                                      "DrawInstanced"}));
}

// Float constants written between two draws reach the second one: both stages upload again.
TEST_F(DrawExecutionTest, FloatConstantsWrittenBetweenDrawsAreUploadedForTheNext) {
  seam::SetDiagnosticsSinks({});
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  SetPixelConstant(0, {0.5f, 0.125f, 1.0f, 0.0f});
  const size_t before = Calls().size();
  Draw();
  ASSERT_EQ(State().draw_number, 2u);
  const std::vector<std::string> calls = Calls();
  // Three views are set: the float constants of both stages and the system constants that each
  // draw uploads. Only a pixel constant was written, yet the vertex stage's constants are uploaded
  // as well.
  EXPECT_EQ(std::vector<std::string>(calls.begin() + before, calls.end()),
            (std::vector<std::string>{"SetGraphicsRootConstantBufferView",
                                      "SetGraphicsRootConstantBufferView",
                                      "SetGraphicsRootConstantBufferView", "DrawInstanced"}));
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 2u);
  ASSERT_GT(draws[1].state.root.size(), 1u);
  d3d12_standin::GpuAddressTarget target;
  // Root argument 1 holds the pixel shader's float constants. Its first four floats are the
  // shader's own constant 0, although the guest register behind it is number 256. Reading the
  // bytes shows that the new values were uploaded and not just that a view was set.
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(draws[1].state.root[1].value, &target));
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(target.resource, 0, &bytes));
  float c0[4];
  std::memcpy(c0, bytes.data + target.offset, sizeof(c0));
  EXPECT_EQ(std::vector<float>(c0, c0 + 4), (std::vector<float>{0.5f, 0.125f, 1.0f, 0.0f}));
}

// The rasteriser reads the vertices from guest memory on the GPU: by default the heap opened over
// the runtime's mapping, else (no ID3D12Device3) the renderer's copy of guest memory.
struct GuestMemoryMode {
  const char* name;
  bool copied;
};

// Runs the pixel test once for each way the GPU can reach guest memory; the shader, registers and
// vertices are the same in both, so a difference in the pixels comes from the vertex path.
class DrawPixelsTest : public DrawExecutionTest,
                       public ::testing::WithParamInterface<GuestMemoryMode> {};

TEST_P(DrawPixelsTest, TheDrawnPixelsHaveTheColourOfTheShadersAndConstants) {
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device: draws are only recorded";
  if (GetParam().copied)
    d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
  ASSERT_TRUE(InitDevice());
  d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
  ASSERT_EQ(State().mirrorMode, GetParam().copied ? 1 : 0);
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  uint64_t flushes = 0;
  // Up to here the draw is only recorded. Flushing submits the list and waits for it, and only
  // then do the target's bytes hold the picture.
  FlushGpu(flushes);
  RenderTarget* rt = GetOrCreateRenderTarget(0, 0, false, kPitch, 0);
  ASSERT_NE(rt, nullptr);
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(rt->resource.Get(), 0, &bytes));
  ASSERT_EQ(bytes.bytesPerElement, 4u);
  // c0 + c1 = (1, 0.5, 0.25, 1).
  for (uint32_t y : {0u, 31u, 63u}) {
    for (uint32_t x : {0u, 40u, 63u}) {
      const uint8_t* texel = bytes.data + y * bytes.rowPitch + x * 4;
      EXPECT_EQ(texel[0], 255) << x << "," << y;
      // The middle channels need a tolerance because 0.5 * 255 = 127.5 and 0.25 * 255 = 63.75 are
      // not whole and the rounding may go either way. The channels at 1.0 are exact.
      EXPECT_NEAR(texel[1], 128, 1) << x << "," << y;
      EXPECT_NEAR(texel[2], 64, 1) << x << "," << y;
      EXPECT_EQ(texel[3], 255) << x << "," << y;
    }
  }
}

// The drawn surface resolved into a 64 x 64 texture, by a copy or (red and blue exchanged) by a
// resolve draw, and written back: three frames later guest memory holds the drawn colour at the
// tiled addresses, each dword byte-reversed (endian mode 2).
TEST_F(DrawExecutionTest, ADrawnSurfaceResolvedAndWrittenBackHoldsTheDrawnColours) {
  if (!d3d12_standin::DrawsExecute())
    GTEST_SKIP() << "no Vulkan device: draws are only recorded";
  d3d12_standin::RefuseInterface(__uuidof(ID3D12Device3));
  ASSERT_TRUE(InitDevice());
  d3d12_standin::AllowInterface(__uuidof(ID3D12Device3));
  ASSERT_TRUE(WaitForShaders());
  // The block is split into three parts of 0x10000 bytes: the resolve's vertices, then one
  // destination for each case. A 64 x 64 surface of four bytes per pixel needs 0x4000, so the
  // cases cannot overwrite each other.
  const uint32_t allocated = env_.AllocPhysical(0x30000);
  ASSERT_NE(allocated, 0u);
  const uint32_t vertices = allocated & 0x1FFFFFFFu;
  // Three corners of the resolve rectangle as x, y pairs in surface pixels, not clip coordinates:
  // (0, 0), (64, 0) and (64, 64).
  const float corners[6] = {0, 0, kPitch, 0, kPitch, kHeight};
  for (uint32_t i = 0; i < 6; ++i) {
    const uint32_t be = rex::byte_swap(Bits(corners[i]));
    std::memcpy(env_.memory().HostAddressOfPhysical(vertices + 4 * i), &be, 4);
  }
  // The expected bytes follow from the drawn ones by exchange and then reversal. Red, green, blue,
  // alpha are 255, 128, 64, 255; reversed they are 255, 64, 128, 255. With red and blue exchanged
  // first they are 64, 128, 255, 255, which reversed give 255, 255, 128, 64.
  struct Case {
    const char* name;
    uint32_t swap;
    bool copy;
    uint8_t guest[4];  // the bytes of each texel in guest memory
  };
  // The shaders draw c0 + c1 = (1, 0.5, 0.25, 1): bytes 255, 128, 64, 255.
  const Case cases[] = {
      {"by a copy", 0, true, {255, 64, 128, 255}},
      {"by a resolve draw, red and blue exchanged", 1, false, {255, 255, 128, 64}},
  };
  uint32_t destination = vertices + 0x10000;
  for (const Case& c : cases) {
    Draw();
    // The resolve works on a copy of the registers. Its copy settings and its rectangle in fetch
    // constant 0 therefore do not leak into the draw of the next case.
    GuestRegisters r = cp_.regs;
    r[reg::RB_COPY_CONTROL] = 0;  // colour surface 0, raw copy
    r[reg::RB_COPY_DEST_BASE] = destination;
    r[reg::RB_COPY_DEST_PITCH] = kPitch | kHeight << 16;
    // The fields are the endian mode 2 in the low bits, format 6 (8_8_8_8) from bit 7 and the red
    // and blue exchange at bit 24. The exchange is what rules out a plain copy, so the same
    // surface goes through a resolve draw in the second case.
    r[reg::RB_COPY_DEST_INFO] = 2 | 6u << 7 | c.swap << 24;
    r[reg::SHADER_CONSTANT_FETCH_00_0] = vertices | 3;
    // Three corners of two floats are six dwords, and endian mode 2 undoes the byte swap they were
    // stored with.
    r[reg::SHADER_CONSTANT_FETCH_00_0 + 1] = 6 << 2 | 2;
    const ResolveCounters before = State().resolve_counters;
    ExecuteResolve(r);
    EXPECT_EQ(State().resolve_counters.copies, before.copies + (c.copy ? 1 : 0)) << c.name;
    EXPECT_EQ(State().resolve_counters.draws, before.draws + (c.copy ? 0 : 1)) << c.name;
    ASSERT_EQ(State().resolve_counters.writebacks_armed, before.writebacks_armed + 1) << c.name;
    // Arming a writeback changes no guest memory yet. The frames are submitted and their slots
    // reopened here so that the GPU's copy is complete and can be written back before the bytes
    // are read.
    for (int frame = 0; frame < 3; ++frame) {
      ASSERT_TRUE(SubmitFrame());
      CompleteFrameSlot();
    }
    // The points lie in different 32 x 32 blocks of the tiled layout, for example x of 9 and 40,
    // so a wrong block order shows as well as a wrong order inside a block.
    for (int32_t y : {0, 17, 63}) {
      for (int32_t x : {0, 9, 40, 63}) {
        const uint8_t* texel = env_.memory().HostAddressOfPhysical(
            destination +
            static_cast<uint32_t>(rex::graphics::texture_util::GetTiledOffset2D(x, y, 64, 2)));
        for (int k = 0; k < 4; ++k)
          EXPECT_NEAR(texel[k], c.guest[k], 1) << c.name << " " << x << "," << y << " byte " << k;
      }
    }
    destination += 0x10000;
  }
}

INSTANTIATE_TEST_SUITE_P(GuestMemory, DrawPixelsTest,
                         ::testing::Values(GuestMemoryMode{"MappedHeap", false},
                                           GuestMemoryMode{"CopiedMemory", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Draws that sample a guest texture: the vertex shader hands each vertex's texture coordinate to
// the pixel shader, which writes the texel of fetch constant 0 at it into the 64 x 64 target. A
// 32 x 32 texture covers the target with two by two pixels per texel.
constexpr uint32_t kTextureSize = 32;
// Three bits per channel, lowest first: 0x688 is 011 010 001 000 in binary, which selects
// components 0, 1, 2 and 3 for red, green, blue and alpha. The shift puts it in place in word 3 of
// the fetch constant. The filter bits stay zero, so sampling takes single texels.
constexpr uint32_t kIdentitySwizzle = 0x688u << 1;
// One bit in each of three two-bit filter fields of the same word: linear magnification,
// minification and mip selection.
constexpr uint32_t kTrilinear = (1u << 19) | (1u << 21) | (1u << 23);

std::vector<uint32_t> TexturedVertexShaderWords() {
  // The vertices are 8 dwords long, four of position and then four of texture coordinate, so the
  // second fetch starts at offset 4. Interpolant 0 is what the pixel shader finds in its r0.
  ProgramBuilder b(ShaderType::kVertex);
  b.Exec({VFetch(Reg(1), R(0, "x"), kFetchConstant, kFmt32_32_32_32Float, 8),
          VFetch(Reg(2), R(0, "x"), kFetchConstant, kFmt32_32_32_32Float, 8, 4),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 0), {R(2), R(2)})},
         {.end = true});
  return ToGuest(b.Build());
}

std::vector<uint32_t> TexturedPixelShaderWords() {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({TFetch(FetchOpcode::kTextureFetch, TextureDimension::k2D, Reg(1), R(0, "xy"), 0),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 0), {R(1), R(1)})},
         {.end = true});
  return ToGuest(b.Build());
}

uint32_t RenderSize() {
  return kPitch;
}

class TexturedDrawTest : public DrawExecutionTest {
 public:
  // The base fixture is set up before the check for a device that can draw. A skipped test still
  // runs TearDown, which needs that setup, while the rest of this method is left out.
  void SetUp() override {
    DrawExecutionTest::SetUp();
    if (!d3d12_standin::DrawsExecute())
      GTEST_SKIP() << "no Vulkan device: draws are only recorded";
    seam::SetDiagnosticsSinks({});
    // The render size equals the target, so screen fractions such as the split-screen halves fall
    // on whole pixels: 0.5 is column 32.
    qel::shared::SetRenderSize({RenderSize(), RenderSize()});
    vsWords_ = TexturedVertexShaderWords();
    psWords_ = TexturedPixelShaderWords();
    SetShaders(vsWords_, psWords_);
    // These shaders use more registers than the base fixture's: the vertex shader goes up to r2,
    // and 3 in the low bits declares 4. WaitForShaders derives its keys from this value, so it is
    // set along with the shaders.
    cp_.regs[reg::SQ_PROGRAM_CNTL] = 3 | (2 << 8);
    Vertices(1.0f);
  }
  void TearDown() override {
    SetRendererNeighbours({});
    qel::shared::SetRenderSize({});
    DrawExecutionTest::TearDown();
  }

  // The full-screen triangle with texture coordinates that run over the texture once vertically
  // and uScale times horizontally across the target.
  void Vertices(float uScale) {
    const uint32_t allocated = env_.AllocPhysical(0x1000);
    ASSERT_NE(allocated, 0u);
    const uint32_t address = allocated & 0x1FFFFFFFu;
    // The coordinates reach beyond the texture at the corners outside the screen, so that they
    // come out right inside it. From left to right u runs from 0 to 2 * uScale over twice the
    // screen's width, giving uScale at the right edge. v runs from 1 at the bottom to -1 at the
    // upper corner and passes 0 at the top edge.
    const float vertices[3][8] = {
        {-1, -1, 0, 1, 0, 1, 0, 1}, {-1, 3, 0, 1, 0, -1, 0, 1}, {3, -1, 0, 1, 2 * uScale, 1, 0, 1}};
    uint8_t* guest = env_.memory().HostAddressOfPhysical(address);
    for (uint32_t i = 0; i < 24; ++i) {
      const uint32_t be = rex::byte_swap(Bits(vertices[i / 8][i % 8]));
      std::memcpy(guest + 7 * 32 + 4 * i, &be, 4);
    }
    cp_.regs[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant] = address | 3;
    // Ten vertices of 8 dwords, the seven skipped ones included, make 80.
    cp_.regs[reg::SHADER_CONSTANT_FETCH_00_0 + 2 * kFetchConstant + 1] = 2 | (80 << 2);
  }

  // Guest memory for a texture; its physical address, one page in (page 0 reads as no texture).
  uint32_t GuestBytes(uint32_t size) {
    const uint32_t guest = env_.AllocPhysical(size + 0x1000);
    EXPECT_NE(guest, 0u);
    // The extra page that was allocated makes up for the one skipped. A whole page is added so
    // that the address stays page aligned, which the fetch constant needs because it has no room
    // for the low 12 bits.
    return rex::memory::GuestToPhysical(guest) + 0x1000;
  }

  // Fetch constant 0: a two-dimensional texture of the format at base.
  void SetTexture(uint32_t format, uint32_t endian, bool tiled, uint32_t base, uint32_t word3,
                  uint32_t size = kTextureSize, uint32_t mips = 0) {
    uint32_t* f = &cp_.regs[0x4800];
    f[0] = 2 | (uint32_t{tiled} << 31);
    // Format and endian mode share this word with the address and occupy its low bits; without the
    // mask, address bits below 4096 would change the format.
    f[1] = format | (endian << 6) | (base & 0x1FFFF000);
    // Width and height are stored less one, 13 bits apart. A 32 x 32 texture gives 31 in both
    // fields.
    f[2] = (size - 1) | ((size - 1) << 13);
    f[3] = word3;
    f[4] = mips << 6;
    // The mips have an address of their own, here directly behind level 0. For the 64 x 64 texture
    // that is 64 * 64 * 4 = 0x4000 bytes further, already page aligned. Without mips the address
    // field stays zero.
    f[5] = 1u << 9 | (mips ? (base + size * size * 4) & 0x1FFFF000 : 0);
  }

  // Draws and reads the target back; empty when the draw was not recorded.
  std::vector<uint8_t> DrawAndRead() {
    EXPECT_TRUE(WaitForShaders());
    const uint64_t before = State().draw_number;
    Draw();
    // The draw number rises only when a draw is recorded. Checking it here reports a skipped draw
    // with its counters instead of letting the caller compare pixels that nobody drew.
    if (State().draw_number != before + 1) {
      ADD_FAILURE() << "skipped " << State().draws_skipped << " pending " << State().draws_pending;
      return {};
    }
    uint64_t flushes = 0;
    FlushGpu(flushes);
    RenderTarget* rt = GetOrCreateRenderTarget(0, 0, false, kPitch, 0);
    d3d12_standin::SubresourceBytes bytes;
    if (!rt || !d3d12_standin::GetSubresourceBytes(rt->resource.Get(), 0, &bytes))
      return {};
    std::vector<uint8_t> out;
    // Rows in the resource can be padded to a larger pitch, so they are copied one by one. The
    // result is packed at 64 * 4 = 256 bytes per row, which PixelOfTexel relies on.
    for (uint32_t y = 0; y < kHeight; ++y)
      out.insert(out.end(), bytes.data + y * bytes.rowPitch,
                 bytes.data + y * bytes.rowPitch + kPitch * 4);
    return out;
  }
  static const uint8_t* PixelOfTexel(const std::vector<uint8_t>& target, uint32_t tx, uint32_t ty) {
    // Each texel covers two by two pixels, and this takes the lower right one. Its centre at 2t +
    // 1.5 pixels is t + 0.75 in texels, well inside texel t. Texel (7, 9) is pixel (15, 19), at
    // byte (19 * 64 + 15) * 4 = 4924.
    return &target[(size_t{ty * 2 + 1} * kPitch + tx * 2 + 1) * 4];
  }
};

TEST_F(TexturedDrawTest, ADrawSamplesTiledBigEndian8888TexelsOfGuestMemory) {
  const uint32_t base = GuestBytes(kTextureSize * kTextureSize * 4);
  uint8_t* guest = PhysicalMembase() + base;
  for (uint32_t y = 0; y < kTextureSize; ++y) {
    for (uint32_t x = 0; x < kTextureSize; ++x) {
      // The position in each byte lets a wrong texel be told from a wrong channel order. The
      // memory bytes FF, x * 8, y * 8, (x ^ y) * 8 reverse to (x ^ y) * 8 in red, y * 8 in green,
      // x * 8 in blue and FF in alpha, which is what the target is compared with.
      uint8_t* p = guest + TiledOffset2D(x, y, kTextureSize, 2);
      p[0] = 0xFF;  // the 8-in-32 swap turns these four bytes round
      p[1] = static_cast<uint8_t>(x * 8);
      p[2] = static_cast<uint8_t>(y * 8);
      p[3] = static_cast<uint8_t>((x ^ y) * 8);
    }
  }
  SetTexture(6, 2, true, base, kIdentitySwizzle);
  const std::vector<uint8_t> target = DrawAndRead();
  ASSERT_FALSE(target.empty());
  // The statistics show that the texels came from guest memory and not from a resolved surface at
  // that address.
  EXPECT_EQ(GetTextureBindStatistics().guest_binds, 1u);
  for (uint32_t ty = 0; ty < kTextureSize; ty += 3) {
    for (uint32_t tx = 0; tx < kTextureSize; tx += 5) {
      const uint8_t* p = PixelOfTexel(target, tx, ty);
      const uint8_t expected[4] = {static_cast<uint8_t>((tx ^ ty) * 8),
                                   static_cast<uint8_t>(ty * 8), static_cast<uint8_t>(tx * 8),
                                   0xFF};
      ASSERT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(expected, expected + 4))
          << tx << "," << ty;
    }
  }
}

TEST_F(TexturedDrawTest, ADrawSamplesBc1BlocksOfGuestMemory) {
  // Each 4 x 4 block one colour (both end points equal, every index 0), 16-bit swapped.
  constexpr uint32_t kBlocks = kTextureSize / 4;
  const uint32_t base = GuestBytes(kTextureSize * kTextureSize);
  SetTexture(18, 1, false, base, kIdentitySwizzle);
  TextureLayout layout{};
  ASSERT_TRUE(ParseTextureFetch(&cp_.regs[0x4800], layout));
  // The rows of a linear texture are padded in guest memory, so the pitch comes from the parsed
  // layout and not from the 8 blocks of 8 bytes that a row holds.
  const uint32_t pitch = layout.guestLayout.base.row_pitch_bytes;
  uint8_t* guest = PhysicalMembase() + base;
  auto colour = [](uint32_t bx, uint32_t by) {
    // A 5:6:5 colour that differs from block to block, blue being full throughout. Block (2, 3)
    // gives 8 << 11 | 24 << 5 | 31 = 0x431F. Red reaches 28 of 31 and green 56 of 63, so neither
    // field overflows into the next.
    return static_cast<uint16_t>(((bx * 4) << 11) | ((by * 8) << 5) | 31);
  };
  for (uint32_t by = 0; by < kBlocks; ++by) {
    for (uint32_t bx = 0; bx < kBlocks; ++bx) {
      uint8_t* block = guest + by * pitch + bx * 8;
      const uint16_t c = colour(bx, by);
      // The high byte comes first, as endian mode 1 expects for 16-bit units. Equal end points
      // select the mode in which index 3 is transparent black, so the zero indices are also what
      // keeps alpha at 255.
      const uint8_t bytes[8] = {static_cast<uint8_t>(c >> 8),
                                static_cast<uint8_t>(c),
                                static_cast<uint8_t>(c >> 8),
                                static_cast<uint8_t>(c),
                                0,
                                0,
                                0,
                                0};
      std::memcpy(block, bytes, 8);
    }
  }
  const std::vector<uint8_t> target = DrawAndRead();
  ASSERT_FALSE(target.empty());
  for (uint32_t by = 0; by < kBlocks; ++by) {
    for (uint32_t bx = 0; bx < kBlocks; ++bx) {
      const uint16_t c = colour(bx, by);
      const uint8_t* p = PixelOfTexel(target, bx * 4 + 1, by * 4 + 2);
      // The five and six bit values are widened to eight bits, where rounding can differ slightly
      // from this integer formula; alpha has no such step and is exact.
      EXPECT_NEAR(p[0], ((c >> 11) & 31) * 255 / 31, 2) << bx << "," << by;
      EXPECT_NEAR(p[1], ((c >> 5) & 63) * 255 / 63, 2) << bx << "," << by;
      EXPECT_NEAR(p[2], (c & 31) * 255 / 31, 2) << bx << "," << by;
      EXPECT_EQ(p[3], 255) << bx << "," << by;
    }
  }
}

// A resolved copy of a render target at the texture's address is sampled instead of guest memory.
TEST_F(TexturedDrawTest, AResolvedTextureAtTheAddressIsSampledInPreference) {
  const uint32_t base = GuestBytes(kTextureSize * kTextureSize * 4);
  // Guest memory gets a grey that differs from the green of the resolved texture, so the sampled
  // colour tells which of the two sources was used.
  std::memset(PhysicalMembase() + base, 0x40, kTextureSize * kTextureSize * 4);
  SetTexture(6, 0, false, base, kIdentitySwizzle);
  ASSERT_TRUE(InitDevice());
  // The test records a clear itself before its first draw, so the command list has to be open
  // already.
  CompleteFrameSlot();
  RendererState& s = State();
  auto resolved = std::make_unique<ResolvedTexture>();
  D3D12_HEAP_PROPERTIES heap = {};
  heap.Type = D3D12_HEAP_TYPE_DEFAULT;
  D3D12_RESOURCE_DESC desc = {};
  desc.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  desc.Width = kTextureSize;
  desc.Height = kTextureSize;
  desc.DepthOrArraySize = 1;
  desc.MipLevels = 1;
  desc.Format = DXGI_FORMAT_R8G8B8A8_TYPELESS;
  desc.SampleDesc = {1, 0};
  desc.Flags = D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET;
  const D3D12_CLEAR_VALUE* none = nullptr;
  ASSERT_EQ(s.device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc,
                                              D3D12_RESOURCE_STATE_RENDER_TARGET, none,
                                              IID_PPV_ARGS(&resolved->texture)),
            S_OK);
  // The tracked state must be the one the resource was created in, since the transition to a
  // shader resource before sampling starts from it.
  resolved->state = D3D12_RESOURCE_STATE_RENDER_TARGET;
  resolved->format = DXGI_FORMAT_R8G8B8A8_UNORM;
  resolved->width = kTextureSize;
  resolved->height = kTextureSize;
  // The stamp says how recent the content is. A page of guest memory stamped later than this has
  // been written since, which makes the resolved copy out of date.
  resolved->writeStamp = s.writeCounter.load();
  resolved->byteSize = kTextureSize * kTextureSize * 4;
  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = NextCopyRtv();
  D3D12_RENDER_TARGET_VIEW_DESC view = {};
  view.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
  view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
  s.device->CreateRenderTargetView(resolved->texture.Get(), &view, rtv);
  const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
  // The clear goes into the same command list as the draw that follows, so the GPU fills the
  // texture before it is sampled.
  s.commandList->ClearRenderTargetView(rtv, green, 0, nullptr);
  // Resolves are found by the page-aligned physical address, masked the same way as in the fetch
  // constant. The map owns the texture from here on, and the local pointer is empty.
  s.resolvedTextures[base & 0x1FFFF000] = std::move(resolved);

  const std::vector<uint8_t> target = DrawAndRead();
  ASSERT_FALSE(target.empty());
  EXPECT_EQ(GetTextureBindStatistics().resolved_binds, 1u);
  EXPECT_EQ(GetTextureBindStatistics().guest_binds, 0u);
  const uint8_t* p = PixelOfTexel(target, 7, 9);
  EXPECT_EQ(std::vector<uint8_t>(p, p + 4), (std::vector<uint8_t>{0, 255, 0, 255}));

  // The CPU writes over the texture: the resolve goes, and the next draw samples guest memory.
  const uint32_t stamp = s.writeCounter.fetch_add(1) + 1;
  s.pageStamps[base >> 12].store(stamp);
  const std::vector<uint8_t> after = DrawAndRead();
  ASSERT_FALSE(after.empty());
  EXPECT_EQ(s.resolvedTextures.count(base & 0x1FFFF000), 0u);
  EXPECT_EQ(s.resolve_counters.dropped, 1u);
  EXPECT_TRUE(LogHas("dropped: the CPU wrote page"));
  const uint8_t* q = PixelOfTexel(after, 7, 9);
  EXPECT_EQ(std::vector<uint8_t>(q, q + 4), (std::vector<uint8_t>{0x40, 0x40, 0x40, 0x40}));
}

// A trilinear texture squeezed two to one horizontally: the game's sampler takes the second level,
// forced anisotropy keeps the first.
TEST_F(TexturedDrawTest, ForcedAnisotropyKeepsTheSharperLevelOfASqueezedTexture) {
  // At uScale 2 a pixel step covers 2 texels across and 1 down. Ordinary filtering goes by the
  // longer side, log2(2) = 1, and reads level 1 with 0x20. Anisotropic filtering goes by the
  // shorter side, log2(1) = 0, and takes more samples of level 0 with 0xC0.
  struct Case {
    const char* anisotropy;
    uint8_t expected;
  };
  const Case cases[] = {{"0", 0x20}, {"16", 0xC0}};
  constexpr uint32_t kSize = 64;
  const uint32_t base = GuestBytes(kSize * kSize * 4 * 2);
  // Level 0 in 0xC0, the mips in 0x20 (they follow level 0 in their own range).
  std::memset(PhysicalMembase() + base, 0xC0, kSize * kSize * 4);
  std::memset(PhysicalMembase() + base + kSize * kSize * 4, 0x20, kSize * kSize * 4);
  // Six levels below the first are a full chain from 64 down to 1. The mip range was filled with
  // one value throughout, so the layout of its levels does not affect the outcome.
  SetTexture(6, 0, false, base, kIdentitySwizzle | kTrilinear, kSize, 6);
  Vertices(2.0f);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anisotropy);
    // Texture, registers and vertices stay the same between the two draws, so the sampler has to
    // follow the setting itself and not just changes of the fetch constant.
    rex::cvar::SetFlagByName("qel_anisotropy", c.anisotropy);
    const std::vector<uint8_t> target = DrawAndRead();
    ASSERT_FALSE(target.empty());
    const uint8_t* p = PixelOfTexel(target, 10, 10);
    EXPECT_NEAR(p[0], c.expected, 8);
  }
}

// Split-screen with a keyboard picture: the keyboard player's half shows the picture, the other
// half the game's own texture.
struct SplitScreen {
  // Only the test's own texture qualifies as a button picture, by format and size.
  static bool Shape(uint32_t format, uint32_t w, uint32_t h) {
    return format == 6 && w == kTextureSize && h == kTextureSize;
  }
  // Answers with picture 0 whatever the texels are, so the test does not depend on how real
  // pictures are recognised.
  static int32_t Match(uint32_t, uint32_t, uint32_t, const void*, uint32_t) { return 0; }
  static bool Build(int32_t, const void*, std::vector<uint8_t>* picture, uint32_t* w, uint32_t* h) {
    // Two by two pixels of four bytes, each byte 0xC8. That value lies outside the range 0x30 to
    // 0x4F of the guest texture's rows, so the two sources cannot be confused.
    picture->assign(16, 0xC8);
    *w = *h = 2;
    return true;
  }
  static uint32_t Generation() { return 1; }
  static bool Rects(float first[4], float second[4]) {
    // Left, top, right and bottom as fractions of the screen. On the 64-pixel target the keyboard
    // player gets columns 0 to 31, texels 0 to 15, and the other player the rest.
    const float left[4] = {0.0f, 0.0f, 0.5f, 1.0f};
    const float right[4] = {0.5f, 0.0f, 1.0f, 1.0f};
    std::memcpy(first, left, sizeof(left));
    std::memcpy(second, right, sizeof(right));
    return true;
  }
  static void Install() {
    RendererNeighbours neighbours;
    neighbours.is_button_texture_shape = Shape;
    neighbours.match_button_texture = Match;
    neighbours.build_picture = Build;
    neighbours.picture_generation = Generation;
    neighbours.keyboard_viewport_rects = Rects;
    // The hooks are process-wide; the fixture's TearDown puts empty ones back.
    SetRendererNeighbours(neighbours);
  }
};

TEST_F(TexturedDrawTest, TheSplitScreenSecondViewShowsTheGamesPictureInTheOtherHalf) {
  // The rows of a linear texture lie at the guest pitch, wider than its 32 texels: each row is
  // written there, in a value of its own, so that a row read from the wrong place shows.
  constexpr uint32_t kBytes = kTextureSize * kTextureSize * 4 * 2;
  const uint32_t base = GuestBytes(kBytes);
  SetTexture(6, 0, false, base, kIdentitySwizzle);
  TextureLayout layout{};
  ASSERT_TRUE(ParseTextureFetch(&cp_.regs[0x4800], layout));
  const uint32_t pitch = layout.guestLayout.base.row_pitch_bytes;
  // Twice the packed size was allocated, which allows rows of up to 8192 / 32 = 256 bytes. The
  // check keeps the writes below inside the allocation should the layout's pitch be larger.
  ASSERT_LE(pitch * kTextureSize, kBytes);
  for (uint32_t y = 0; y < kTextureSize; ++y)
    std::memset(PhysicalMembase() + base + y * pitch, static_cast<int>(0x30 + y), kTextureSize * 4);
  SplitScreen::Install();
  const std::vector<uint8_t> target = DrawAndRead();
  ASSERT_FALSE(target.empty());
  // Texel 4 is at pixel column 9, in the left half, and texel 27 at column 55, in the right. Row
  // 16 of the guest texture holds 0x30 + 16 = 0x40 in each byte.
  const uint8_t* keyboard = PixelOfTexel(target, 4, 16);
  const uint8_t* other = PixelOfTexel(target, 27, 16);
  EXPECT_EQ(std::vector<uint8_t>(keyboard, keyboard + 4), (std::vector<uint8_t>(4, 0xC8)));
  EXPECT_EQ(std::vector<uint8_t>(other, other + 4), (std::vector<uint8_t>(4, 0x30 + 16)))
      << "the other player's half shows the game's own texels";
  const uint8_t* top = PixelOfTexel(target, 20, 3);
  EXPECT_EQ(std::vector<uint8_t>(top, top + 4), (std::vector<uint8_t>(4, 0x30 + 3)));
}

// Each reason a draw is skipped: its counter, its trace ring record and its frame-trace line.
struct SkipCase {
  const char* name;
  const char* reason;
  bool pending;     // counted as pending rather than skipped
  bool trace_line;  // written to the frame trace
  // Turns the working draw into one that fails for this reason. It runs after the device and the
  // shaders are ready and before the sinks are installed, so it can also change the sinks.
  void (*arrange)(DrawExecutionTest& test, CommandProcessor& cp, DrawPacket& packet,
                  seam::DiagnosticsSinks& sinks);
};

// Gives failure messages the case's name; without it the test library would print the struct's raw
// bytes, function pointer included.
void PrintTo(const SkipCase& c, std::ostream* os) {
  *os << c.name;
}

class DrawSkipTest : public DrawExecutionTest, public ::testing::WithParamInterface<SkipCase> {
 public:
  CommandProcessor& Cp() { return cp_; }
};

const SkipCase kSkipCases[] = {
    {"LineLoop", "topology", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket& p, seam::DiagnosticsSinks&) {
       p.primitive_type = 12;
     }},
    {"TriangleWithWFlags", "topology", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket& p, seam::DiagnosticsSinks&) {
       p.primitive_type = 7;
     }},
    {"FanOfTwoIndices", "topology", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket& p, seam::DiagnosticsSinks&) {
       p.primitive_type = 5;
       // A fan of n indices makes n - 2 triangles, so two indices leave none. The type itself is
       // supported, and the draw is still skipped as a topology.
       p.index_count = 2;
     }},
    {"ShaderCannotBeMade", "shader pending", true, false,
     [](DrawExecutionTest&, CommandProcessor& cp, DrawPacket&, seam::DiagnosticsSinks&) {
       // Without words there is nothing to translate and the cache returns no shader. That looks
       // the same as one still being made, so the draw is counted as pending.
       cp.vertex_shader.dwords = nullptr;
     }},
    {"CompiledCodeEmpty", "shader", false, true,
     [](DrawExecutionTest& t, CommandProcessor&, DrawPacket&, seam::DiagnosticsSinks&) {
       t.UseUntranslatablePixelShader();
     }},
    {"OnTheSkipList", "shader", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket&, seam::DiagnosticsSinks& a) {
       // The answer is yes for any pair of hashes. A shader on the skip list is reported with the
       // same reason as one without compiled code.
       a.is_shader_skipped = [](uint64_t, uint64_t) { return true; };
     }},
    {"NoTarget", "no target", false, true,
     [](DrawExecutionTest&, CommandProcessor& cp, DrawPacket&, seam::DiagnosticsSinks&) {
       // Depth is not enabled in the base fixture, so with no colour channel written the draw has
       // nothing to write to.
       cp.regs[reg::RB_COLOR_MASK] = 0;
     }},
    {"PipelineCreationFails", "pipeline", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket&, seam::DiagnosticsSinks&) {
       // Only the next creation fails. It is the one this draw asks for, because no earlier draw
       // in the test has created a pipeline.
       d3d12_standin::FailNextCall("ID3D12Device::CreateGraphicsPipelineState", E_INVALIDARG);
     }},
    // Only outside a traced frame: a traced frame creates its pipelines at once.
    {"PipelineQueued", "pipeline", true, false,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket&, seam::DiagnosticsSinks& a) {
       rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "true");
       a.trace_line = nullptr;
     }},
    {"UploadRingFull", "upload", false, true,
     [](DrawExecutionTest&, CommandProcessor&, DrawPacket&, seam::DiagnosticsSinks&) {
       CompleteFrameSlot();
       // Leaves 512 bytes in the upload ring, too few for the draw's constants. The slot is opened
       // first and the offset set afterwards, so that it is the open slot's offset that is
       // changed.
       State().frameSlots[State().currentSlot].uploadOffset = kUploadRingSize - 512;
     }},
};

TEST_P(DrawSkipTest, IsCountedAndTracedWithItsReason) {
  const SkipCase& c = GetParam();
  ASSERT_TRUE(InitDevice());
  ASSERT_TRUE(WaitForShaders());
  seam::DiagnosticsSinks sinks;
  sinks.trace_skipped_draw = NoteReason;
  sinks.trace_line = NoteLine;
  // Each case starts from both hooks recording. The arranged sinks take effect with the call after
  // this one.
  c.arrange(*this, cp_, packet_, sinks);
  seam::SetDiagnosticsSinks(sinks);
  Draw();

  EXPECT_EQ(State().draw_number, 0u);
  // Exactly one of the three counters moves for a draw. Pending draws are kept apart from skipped
  // ones because a later attempt can succeed once the shader or pipeline is ready.
  EXPECT_EQ(State().draws_skipped, c.pending ? 0u : 1u);
  EXPECT_EQ(State().draws_pending, c.pending ? 1u : 0u);
  EXPECT_EQ(seen_.reasons, std::vector<std::string>{c.reason});
  // Built from the packet and shader as the case left them, so it shows the changed primitive type
  // or count. The comparison is for the whole line, including its line break.
  const std::string line = std::string("skipped draw (") + c.reason + "): prim " +
                           std::to_string(packet_.primitive_type) + " count " +
                           std::to_string(packet_.index_count) + ", vertex shader of " +
                           std::to_string(cp_.vertex_shader.dword_count) + " dwords\n";
  const bool written = std::find(seen_.lines.begin(), seen_.lines.end(), line) != seen_.lines.end();
  EXPECT_EQ(written, c.trace_line) << line;
  EXPECT_EQ(d3d12_standin::RecordedDraws(State().commandList.Get()).size(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Reasons, DrawSkipTest, ::testing::ValuesIn(kSkipCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DrawExecutionTest, DrawsThatFailTheEntryTestsLeaveNoTrace) {
  ASSERT_TRUE(WaitForShaders());
  // Each case breaks one condition: a mode other than 4 or 5 twice, then no surface pitch, no
  // indices and no vertex shader. The last field only says whether there is a shader; a nonzero
  // value stands for the real word count.
  struct Case {
    uint32_t mode;
    uint32_t pitch;
    uint32_t count;
    uint32_t vertexDwords;
  };
  const Case cases[] = {
      {6, kPitch, 3, 9}, {0, kPitch, 3, 9}, {4, 0, 3, 9}, {4, kPitch, 0, 9}, {4, kPitch, 3, 0}};
  for (const Case& c : cases) {
    cp_.regs[reg::RB_MODECONTROL] = c.mode;
    cp_.regs[reg::RB_SURFACE_INFO] = c.pitch;
    packet_.index_count = c.count;
    cp_.vertex_shader.dword_count = c.vertexDwords ? static_cast<uint32_t>(vsWords_.size()) : 0;
    Draw();
  }
  // Such draws are turned away before the sequence number is taken, so they are in none of the
  // counters and shift no later draw's number.
  EXPECT_EQ(State().draw_sequence, 0u);
  EXPECT_EQ(State().draws_skipped + State().draws_pending + State().draw_number, 0u);
  EXPECT_TRUE(seen_.reasons.empty());
  EXPECT_TRUE(seen_.lines.empty());
}

TEST_F(DrawExecutionTest, ADepthOnlyDrawHasNoPixelShaderAndBindsOnlyDepth) {
  ASSERT_TRUE(WaitForShaders());
  // Mode 5 draws depth alone. The registers still name a colour surface and a pixel shader, and
  // the test shows that neither is used.
  cp_.regs[reg::RB_MODECONTROL] = 5;
  cp_.regs[reg::RB_DEPTHCONTROL] = 0x6 | (7 << 4);  // z on, written, always
  cp_.regs[reg::RB_DEPTH_INFO] = 100;
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_TRUE(draws[0].state.renderTargets.empty());
  EXPECT_NE(draws[0].state.depthStencil.ptr, 0u);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc =
      d3d12_standin::PipelineDesc(draws[0].state.pipeline);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->PS.BytecodeLength, 0u);
  EXPECT_EQ(desc->NumRenderTargets, 0u);
}

TEST_F(DrawExecutionTest, ColourSlotTwoAloneFillsTheSlotsBelowWithItsView) {
  ProgramBuilder b(ShaderType::kPixel);
  b.Exec({Alu(AluVectorOpcode::kMax, Export(ResultTarget::kColorOutput, 2), {C(0), C(0)})},
         {.end = true});
  psWords_ = ToGuest(b.Build());
  SetShaders(vsWords_, psWords_);
  // Four mask bits per colour slot: 0xF00 is slot 2 with its four channels, and slots 0 and 1 are
  // off.
  cp_.regs[reg::RB_COLOR_MASK] = 0xF00;
  cp_.regs[reg::RB_COLOR2_INFO] = 300;
  cp_.regs[reg::RB_BLENDCONTROL2] = 0x00010001;
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  const auto& rtvs = draws[0].state.renderTargets;
  // Direct3D takes the targets as a list that starts at slot 0, so reaching slot 2 needs three
  // entries. The same view in the lower two keeps the formats valid, and their write masks of 0
  // keep them from writing to the surface.
  ASSERT_EQ(rtvs.size(), 3u);
  EXPECT_EQ(rtvs[0].ptr, rtvs[2].ptr);
  EXPECT_EQ(rtvs[1].ptr, rtvs[2].ptr);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc =
      d3d12_standin::PipelineDesc(draws[0].state.pipeline);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->NumRenderTargets, 3u);
  EXPECT_EQ(desc->RTVFormats[0], desc->RTVFormats[2]);
  EXPECT_EQ(desc->BlendState.RenderTarget[0].RenderTargetWriteMask, 0);
  EXPECT_EQ(desc->BlendState.RenderTarget[1].RenderTargetWriteMask, 0);
  EXPECT_EQ(desc->BlendState.RenderTarget[2].RenderTargetWriteMask, 0xF);
}

// A gamma colour slot draws through the surface's sRGB view, and its pipeline writes sRGB.
TEST_F(DrawExecutionTest, AGammaColourSlotDrawsThroughTheSrgbView) {
  cp_.regs[reg::RB_COLOR_INFO] = 1u << 16;  // 8_8_8_8 gamma
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  RenderTarget* rt = GetOrCreateRenderTarget(0, 1, false, kPitch, 0);
  ASSERT_NE(rt, nullptr);
  // Checked first because with equal handles the comparison below would pass whichever view was
  // bound.
  ASSERT_NE(rt->rtvSrgb.ptr, rt->rtv.ptr);
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].state.renderTargets.size(), 1u);
  EXPECT_EQ(draws[0].state.renderTargets[0].ptr, rt->rtvSrgb.ptr);
  const D3D12_GRAPHICS_PIPELINE_STATE_DESC* desc =
      d3d12_standin::PipelineDesc(draws[0].state.pipeline);
  ASSERT_NE(desc, nullptr);
  EXPECT_EQ(desc->RTVFormats[0], DXGI_FORMAT_R8G8B8A8_UNORM_SRGB);
}

// Direct3D 12 has no use for the guest's fan here, so it becomes a list: 5 indices make 3
// triangles, 9 indices of 4 bytes, 36 bytes. The list is read back through the recorded index
// buffer address.
TEST_F(DrawExecutionTest, AConvertedFanDrawsItsTrianglesFromTheUploadedIndexList) {
  ASSERT_TRUE(WaitForShaders());
  packet_.primitive_type = 5;
  packet_.index_count = 5;
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  EXPECT_TRUE(draws[0].indexed);
  EXPECT_EQ(draws[0].countPerInstance, 9u);
  EXPECT_EQ(draws[0].state.indexBuffer.Format, DXGI_FORMAT_R32_UINT);
  EXPECT_EQ(draws[0].state.indexBuffer.SizeInBytes, 36u);
  d3d12_standin::GpuAddressTarget target;
  ASSERT_TRUE(d3d12_standin::ResolveGpuAddress(draws[0].state.indexBuffer.BufferLocation, &target));
  d3d12_standin::SubresourceBytes bytes;
  ASSERT_TRUE(d3d12_standin::GetSubresourceBytes(target.resource, 0, &bytes));
  uint32_t indices[9];
  std::memcpy(indices, bytes.data + target.offset, sizeof(indices));
  EXPECT_EQ(std::vector<uint32_t>(indices, indices + 9),
            (std::vector<uint32_t>{0, 1, 2, 0, 2, 3, 0, 3, 4}));
}

// The scissor in host pixels at a resolution scale.
struct ScissorCase {
  // The products are rounded down at each edge. At 1.5 the guest edges 3, 5, 641 and 360 give 4.5,
  // 7.5, 961.5 and 540, which become 4, 7, 961 and 540.
  const char* scale;
  int32_t guest[4];
  LONG host[4];
};

void PrintTo(const ScissorCase& c, std::ostream* os) {
  *os << "scale " << c.scale;
}

class DrawScissorTest : public DrawExecutionTest,
                        public ::testing::WithParamInterface<ScissorCase> {};

TEST_P(DrawScissorTest, GuestScissorBecomesHostPixels) {
  const ScissorCase& c = GetParam();
  rex::cvar::SetFlagByName("qel_native_gpu_resolution_scale", c.scale);
  // The surface has to be wider than the scissor's right edge of 641; the fixture's pitch of 64 is
  // not.
  cp_.regs[reg::RB_SURFACE_INFO] = 1280;
  cp_.regs[reg::PA_SC_WINDOW_SCISSOR_TL] = 0x80000000u | c.guest[0] | (c.guest[1] << 16);
  cp_.regs[reg::PA_SC_WINDOW_SCISSOR_BR] = c.guest[2] | (c.guest[3] << 16);
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
  ASSERT_EQ(draws.size(), 1u);
  ASSERT_EQ(draws[0].state.scissors.size(), 1u);
  const D3D12_RECT& s = draws[0].state.scissors[0];
  EXPECT_EQ(s.left, c.host[0]);
  EXPECT_EQ(s.top, c.host[1]);
  EXPECT_EQ(s.right, c.host[2]);
  EXPECT_EQ(s.bottom, c.host[3]);
}

INSTANTIATE_TEST_SUITE_P(Scales, DrawScissorTest,
                         ::testing::Values(ScissorCase{"2.0", {3, 5, 641, 360}, {6, 10, 1282, 720}},
                                           ScissorCase{"1.5", {3, 5, 641, 360}, {4, 7, 961, 540}},
                                           ScissorCase{"1.0", {3, 5, 641, 360}, {3, 5, 641, 360}}),
                         [](const auto& info) {
                           std::string name = std::string("Scale") + info.param.scale;
                           // Test names may hold only letters, digits and underscores, so the
                           // point of the scale is replaced.
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

// Primitive mapping over guest index buffers in guest memory.
class PrimitiveMappingTest : public RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    const uint32_t allocated = env_.AllocPhysical(0x1000);
    ASSERT_NE(allocated, 0u);
    address_ = allocated & 0x1FFFFFFFu;
  }
  uint8_t* Guest() { return env_.memory().HostAddressOfPhysical(address_); }
  uint32_t address_ = 0;
};

TEST_F(PrimitiveMappingTest, TypesMapToTopologiesAndConvertedIndexLists) {
  // The topology is the Direct3D value, 0 for types that are not drawn, and the vertex count is
  // taken after conversion. For type 13, 7 indices hold one whole quad and the 3 left over are
  // dropped, giving 6. For type 14, 6 indices hold 6 / 2 - 1 = 2 quads, giving 12.
  struct Case {
    uint32_t type;
    uint32_t count;
    uint32_t mode_control;
    bool indexed;
    uint32_t topology;
    bool rect_list;
    uint32_t vertex_count;
    std::vector<uint32_t> list;
  };
  const Case cases[] = {
      {1, 4, 0, false, 1, false, 4, {}},
      {2, 4, 0, false, 2, false, 4, {}},
      {3, 4, 0, false, 3, false, 4, {}},
      {4, 6, 0, false, 4, false, 6, {}},
      {6, 5, 0, false, 5, false, 5, {}},
      {8, 3, 0, false, 4, true, 3, {}},
      {5, 5, 0, false, 4, false, 9, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      {15, 4, 0, false, 4, false, 6, {0, 1, 2, 0, 2, 3}},
      {13, 7, 0, false, 4, false, 6, {0, 1, 2, 0, 2, 3}},
      {14, 6, 0, false, 4, false, 12, {0, 1, 3, 0, 3, 2, 2, 3, 5, 2, 5, 4}},
      {6, 4, 1u << 21, false, 5, false, 4, {}},  // reset only matters for guest indices
      {0, 3, 0, false, 0, false, 0, {}},
      {7, 3, 0, false, 0, false, 0, {}},
      {12, 3, 0, false, 0, false, 0, {}},
      {9, 3, 0, false, 0, false, 0, {}},
      {40, 3, 0, false, 0, false, 0, {}},
  };
  for (const Case& c : cases) {
    DrawPacket packet;
    packet.primitive_type = c.type;
    packet.index_count = c.count;
    std::vector<uint32_t> list;
    const HostPrimitive prim = MapPrimitive(packet, c.mode_control, list);
    EXPECT_EQ(prim.topology, c.topology) << "type " << c.type;
    EXPECT_EQ(prim.rect_list, c.rect_list) << "type " << c.type;
    EXPECT_EQ(prim.vertex_count, c.vertex_count) << "type " << c.type;
    EXPECT_EQ(list, c.list) << "type " << c.type;
  }
}

TEST_F(PrimitiveMappingTest, IndexedDrawsClampToTheirBufferAndSwapByEndianMode) {
  // 16-bit indices 3, 4, 5, 6, 7, 8 as the guest stores them (big-endian: mode 1 or 2 swaps).
  for (uint32_t i = 0; i < 6; ++i) {
    Guest()[2 * i] = 0;
    Guest()[2 * i + 1] = static_cast<uint8_t>(3 + i);
  }
  DrawPacket packet;
  packet.primitive_type = 4;
  packet.index_count = 10;
  packet.indexed = true;
  // The address carries high bits as a guest pointer would. They have to be masked off to reach
  // the physical memory where the indices were written.
  packet.index_base = address_ | 0xA0000000u;
  packet.index_buffer_size = 3;  // words: six 16-bit indices
  std::vector<uint32_t> list;
  // The packet asks for 10 indices but the buffer holds 3 * 2 = 6 of 16 bits, so the count is cut
  // to what can be read.
  EXPECT_EQ(MapPrimitive(packet, 0, list).vertex_count, 6u);
  packet.index_buffer_size = 0;
  EXPECT_EQ(MapPrimitive(packet, 0, list).vertex_count, 10u) << "a size of 0 does not clamp";

  packet.primitive_type = 5;  // a fan reads the indices
  packet.index_count = 4;
  packet.index_buffer_size = 3;
  // For 16-bit indices modes 1 and 2 give the same result: both exchange the two bytes. Four fan
  // indices 3, 4, 5, 6 make two triangles that share index 3.
  for (uint32_t mode : {1u, 2u}) {
    packet.index_endian = mode;
    list.clear();
    EXPECT_EQ(MapPrimitive(packet, 0, list).vertex_count, 6u);
    EXPECT_EQ(list, (std::vector<uint32_t>{3, 4, 5, 3, 5, 6})) << "mode " << mode;
  }
  packet.index_endian = 0;
  list.clear();
  MapPrimitive(packet, 0, list);
  // The guest bytes 00 03 read by a little-endian host without a swap are 0x0300.
  EXPECT_EQ(list[0], 0x0300u) << "mode 0 takes the halves as they are";

  // 32-bit indices 0x01020304 stored big-endian; mode 2 reverses all four bytes.
  const uint8_t word[4] = {0x01, 0x02, 0x03, 0x04};
  for (uint32_t i = 0; i < 4; ++i)
    std::memcpy(Guest() + 4 * i, word, 4);
  packet.index_32bit = 1;
  packet.index_buffer_size = 4;
  // The host reads the bytes 01 02 03 04 as 0x04030201. Mode 1 exchanges the bytes within each
  // half to 0x03040102, mode 2 reverses all four to 0x01020304, and mode 3 exchanges the halves to
  // 0x02010403.
  const std::pair<uint32_t, uint32_t> modes[] = {
      {0, 0x04030201u}, {1, 0x03040102u}, {2, 0x01020304u}, {3, 0x02010403u}};
  for (const auto& [mode, value] : modes) {
    packet.index_endian = mode;
    list.clear();
    MapPrimitive(packet, 0, list);
    ASSERT_EQ(list.size(), 6u);
    EXPECT_EQ(list[0], value) << "mode " << mode;
  }

  // A strip with primitive reset over guest indices passes them through.
  packet.primitive_type = 6;
  packet.index_endian = 2;
  list.clear();
  // Bit 21 turns primitive reset on. The indices then have to be read and swapped on the CPU, one
  // entry for each guest index, while the same bit on a draw without indices left the list empty.
  const HostPrimitive strip = MapPrimitive(packet, 1u << 21, list);
  EXPECT_EQ(strip.topology, 5u);
  EXPECT_EQ(list, (std::vector<uint32_t>(4, 0x01020304u)));
}

TEST_F(PrimitiveMappingTest, UnreadableIndicesLeaveNothingToDraw) {
  DrawPacket packet;
  packet.primitive_type = 5;
  packet.index_count = 6;
  packet.indexed = true;
  packet.index_base = 0x1FFFFF00u;  // not committed
  std::vector<uint32_t> list;
  const HostPrimitive prim = MapPrimitive(packet, 0, list);
  // The range is checked before it is read, and a count of 0 tells the caller that nothing can be
  // drawn. A partly filled list would draw wrong triangles.
  EXPECT_EQ(prim.vertex_count, 0u);
  EXPECT_TRUE(list.empty());
}

TEST(DrawKeyRules, BlendControlKeys) {
  // Key 0 means blending is off, so a register value of 0, which does blend with zero factors,
  // needs a key of its own: the top bit. In the last case bit 29 lies outside the fields; without
  // it the value is the plain one * source + zero * destination.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0x00000000u, 0x80000000u},  // all factors zero
      {0x00010001u, 0u},           // one * source + zero * destination: off
      {0x00E10001u, 0x00E10001u},  // an alpha operation other than add
      {0x07060504u, 0x07060504u},
      {0x20010001u, 0u},  // bits outside the factors and operations do not count
  };
  for (const auto& [value, key] : cases)
    EXPECT_EQ(BlendControlKey(value), key) << std::hex << value;
}

TEST(DrawKeyRules, PixelModificationKeys) {
  // The register count plus one is in the low bits: 0x0300 gives 3 + 1 = 4. From bit 7 on comes
  // the generated parameter's position, 5 from misc 0x0500 when program bit 18 is set, and 31 when
  // it is not. Bit 14 is the alpha test, set only if it is enabled and its function is not 7,
  // always.
  struct Case {
    uint32_t program, misc, color;
    uint64_t key;
  };
  const Case cases[] = {
      {0x0000, 0x0000, 0x0, (31u << 7) + 1},
      {0x0300, 0x0000, 0x0, (31u << 7) + 4},
      {0x40300, 0x0500, 0x0, (5u << 7) + 4},                   // the generated parameter's position
      {0x0000, 0x0000, 0x8 | 3, (1u << 14) + (31u << 7) + 1},  // alpha test
      {0x0000, 0x0000, 0x8 | 7, (31u << 7) + 1},               // alpha test that always passes
  };
  for (const Case& c : cases)
    EXPECT_EQ(PixelModificationKey(c.program, c.misc, c.color), c.key);
}

// A second surface over the same tiles takes them over with a copy of what the first one drew,
// unless its draw covers them whole.
TEST_F(DrawExecutionTest, ASurfaceOverAnotherOnesTilesCopiesThemUnlessItOverwritesThem) {
  ASSERT_TRUE(InitDevice());
  ASSERT_TRUE(WaitForShaders());
  const EdramTileState& tiles = State();
  // A takeover can be carried out by copying the tiles or by clearing them, when the old owner's
  // content is a known clear value. The sum counts both.
  auto copies = [&] { return tiles.tile_transfers + tiles.tile_clears; };
  Draw();
  RenderTarget* first = GetOrCreateRenderTarget(0, 0, false, kPitch, 0);
  ASSERT_EQ(tiles.tileOwner[0], first);
  EXPECT_EQ(copies(), 0u);

  // Base tile 0 is unchanged and only the format differs, so the same tiles now belong to a
  // different host surface.
  cp_.regs[reg::RB_COLOR_INFO] = 2u << 16;  // 2_10_10_10 over the same tiles
  Draw();
  RenderTarget* second = GetOrCreateRenderTarget(0, 2, false, kPitch, 0);
  ASSERT_NE(second, first);
  EXPECT_EQ(tiles.tileOwner[0], second);
  EXPECT_EQ(copies(), 1u) << "a triangle draw does not cover its tiles whole";

  // A rectangle list over the whole surface, every channel written, no blending.
  cp_.regs[reg::RB_COLOR_INFO] = 0;
  packet_.primitive_type = 8;
  const uint64_t skipsBefore = tiles.overwritten_skips;
  Draw();
  ASSERT_EQ(State().draw_number, 3u);
  EXPECT_EQ(tiles.tileOwner[0], first);
  EXPECT_EQ(copies(), 1u) << "what the draw overwrites whole is not copied";
  // The separate count shows that the transfer was considered and left out, and not that the
  // takeover went unnoticed.
  EXPECT_EQ(tiles.overwritten_skips, skipsBefore + 1);
}

// The game's clear draw over the whole surface records its tiles as cleared.
TEST_F(DrawExecutionTest, AClearDrawOverTheWholeSurfaceRecordsItsTilesAsCleared) {
  ASSERT_TRUE(InitDevice());
  UseClearDraw(0.5f, {0.25f, 0.5f, 0.75f, 1.0f});
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  RenderTarget* rt = GetOrCreateRenderTarget(0, 0, false, kPitch, 0);
  ASSERT_NE(rt, nullptr);
  // Index 0 is the plane of colour or depth, index 1 that of stencil, and the bit is the tile
  // number.
  EXPECT_TRUE(rt->clearedTiles[0].test(0));
  // The expected value comes from the colour in the vertices. The pixel shader writes the sum of
  // its constants, (1, 0.5, 0.25, 1), so a value taken from the drawn pixels would not match.
  EXPECT_EQ(rt->clearValue[0], PackClearColor({0.25f, 0.5f, 0.75f, 1.0f}, 0));

  // A draw that only blends over the surface ends the record.
  cp_.regs[reg::RB_BLENDCONTROL0] = 0x00010101u;
  Draw();
  ASSERT_EQ(State().draw_number, 2u);
  EXPECT_FALSE(rt->clearedTiles[0].test(0));
}

// A clear over a colour surface is recorded only for the formats whose clear value packs, and
// only without a gamma format or an exponent bias in the slot's register.
TEST_F(DrawExecutionTest, AClearDrawRecordsColourClearsOnlyForFormatsThatPack) {
  ASSERT_TRUE(InitDevice());
  const std::array<float, 4> color = {0.25f, 0.5f, 0.75f, 1.0f};
  UseClearDraw(0.5f, color);
  ASSERT_TRUE(WaitForShaders());
  struct Case {
    const char* name;
    uint32_t format;  // RB_COLOR_INFO bits 16-19
    uint32_t bias;    // bits 20-25
    bool cleared;
  };
  const Case cases[] = {
      {"8_8_8_8", 0, 0, true},          {"2_10_10_10", 2, 0, true},
      {"2_10_10_10_float", 3, 0, true}, {"32_float", 14, 0, true},
      {"8_8_8_8 gamma", 1, 0, false},   {"16_16", 4, 0, false},
      {"exponent bias", 0, 1, false},
  };
  uint32_t base = 0;
  for (const Case& c : cases) {
    // The drawn 64 x 64 pixels take four tiles of 80 x 16, so a step of 16 keeps the surfaces
    // apart and no case sees the clear record or the takeover of the one before.
    base += 16;  // a surface of its own for every case
    cp_.regs[reg::RB_COLOR_INFO] = base | (c.format << 16) | (c.bias << 20);
    const uint64_t drawn = State().draw_number;
    Draw();
    ASSERT_EQ(State().draw_number, drawn + 1) << c.name;
    RenderTarget* rt = GetOrCreateRenderTarget(base, c.format, false, kPitch, 0);
    ASSERT_NE(rt, nullptr) << c.name;
    EXPECT_EQ(rt->clearedTiles[0].test(base), c.cleared) << c.name;
    if (c.cleared) {
      // The colour is packed in the surface's own format, so the same four floats give a different
      // word for each of the formats that are recorded.
      EXPECT_EQ(rt->clearValue[0], PackClearColor(color, rt->format)) << c.name;
    }
  }
}

// A clear over a depth surface records depth and stencil as cleared only where the draw writes
// them whole: z always passing and written, stencil always replaced through a full write mask
// (on the back faces too when they have their own stencil state).
TEST_F(DrawExecutionTest, AClearDrawRecordsDepthAndStencilWhereItWritesThemWhole) {
  ASSERT_TRUE(InitDevice());
  UseClearDraw(0.5f, {0.0f, 0.0f, 0.0f, 0.0f});
  ASSERT_TRUE(WaitForShaders());
  constexpr uint32_t kZ = 2 | 4 | (7 << 4);                // on, written, always
  constexpr uint32_t kStencil = 1 | (7 << 8) | (2 << 14);  // always, replace
  // Bit 7 turns on separate back-face state, with the function from bit 20 and the operation on a
  // pass from bit 26. They mirror the front faces' fields at bits 8 and 14.
  constexpr uint32_t kBackAlways = 0x80 | (7 << 20) | (2 << 26);
  struct Case {
    const char* name;
    uint32_t depth_control;
    uint32_t writeMask;
    bool depth;
    bool stencil;
  };
  const Case cases[] = {
      {"depth and stencil", kZ | kStencil, 0xFF, true, true},
      {"depth only", kZ, 0xFF, true, false},
      {"z test less", 2 | 4 | (1 << 4) | kStencil, 0xFF, false, true},
      {"z not written", 2 | (7 << 4) | kStencil, 0xFF, false, true},
      {"stencil kept", kZ | 1 | (7 << 8) | (1 << 14), 0xFF, true, false},
      {"stencil function equal", kZ | 1 | (3 << 8) | (2 << 14), 0xFF, true, false},
      {"partial stencil mask", kZ | kStencil, 0x0F, true, false},
      {"back faces always replace", kZ | kStencil | kBackAlways, 0xFF, true, true},
      {"back faces kept", kZ | kStencil | 0x80 | (7 << 20) | (1 << 26), 0xFF, true, false},
  };
  uint32_t base = 100;
  for (const Case& c : cases) {
    base += 16;  // a surface of its own for every case
    cp_.regs[reg::RB_DEPTH_INFO] = base;
    cp_.regs[reg::RB_DEPTHCONTROL] = c.depth_control;
    // Reference 0x5A, read mask 0xFF and write mask, one byte each. With a write mask of 0x0F the
    // upper four bits keep their old values, so the stencil after the draw is not known as a
    // whole.
    cp_.regs[reg::RB_STENCILREFMASK] = 0x5A | (0xFF << 8) | (c.writeMask << 16);
    const size_t before = d3d12_standin::RecordedDraws(State().commandList.Get()).size();
    Draw();
    const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
    ASSERT_EQ(draws.size(), before + 1) << c.name;
    RenderTarget* depth = GetOrCreateRenderTarget(base, 0, true, kPitch, 0);
    ASSERT_NE(depth, nullptr) << c.name;
    // The surface is marked as having stencil when the stencil test is on at all, even in the
    // cases where no stencil clear is recorded.
    EXPECT_EQ(depth->hasStencil, (c.depth_control & 1) ? 1 : 0) << c.name;
    EXPECT_EQ(depth->clearedTiles[0].test(base), c.depth) << c.name;
    EXPECT_EQ(depth->clearedTiles[1].test(base), c.stencil) << c.name;
    if (c.stencil) {
      EXPECT_EQ(depth->clearValue[1], 0x5Au) << c.name;
    }
    if (c.depth) {
      // The probe's depth through the draw's z transform and depth range.
      XeSystemConstants xe;
      ASSERT_TRUE(SystemConstantsOf(draws.back(), &xe)) << c.name;
      ASSERT_EQ(draws.back().state.viewports.size(), 1u);
      const float lo = draws.back().state.viewports[0].MinDepth;
      const float hi = draws.back().state.viewports[0].MaxDepth;
      // The vertices' depth of 0.5 goes through the NDC scale and offset and then into the
      // viewport's depth range. The limits are sorted because the range may run downwards, and
      // std::clamp requires its lower limit not to exceed the upper.
      const float z = std::clamp(lo + (hi - lo) * (0.5f * xe.ndc_scale[2] + xe.ndc_offset[2]),
                                 std::min(lo, hi), std::max(lo, hi));
      // The 24 bits of depth lie above the 8 bits of stencil in a guest depth word, hence the
      // shift.
      EXPECT_EQ(depth->clearValue[0], PackClearDepth(z, depth->format) << 8) << c.name;
    }
  }
}

// A traced frame gets the viewport line of every draw, and the covered rectangle of a rectangle
// list whose coverage was measured.
TEST_F(DrawExecutionTest, ATracedDrawWritesItsViewportAndCoverageLines) {
  ASSERT_TRUE(InitDevice());
  // A scale and offset other than the defaults, exact as floats, so that the guest values in the
  // trace line can be compared as text.
  cp_.regs[reg::PA_CL_VPORT_ZSCALE] = Bits(0.5f);
  cp_.regs[reg::PA_CL_VPORT_ZOFFSET] = Bits(0.25f);
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  auto viewportLine = [&]() -> std::string {
    for (const std::string& line : seen_.lines) {
      if (line.rfind("    viewport ", 0) == 0)
        return line;
    }
    return "";
  };
  auto has = [&](const std::string& wanted) {
    return std::find(seen_.lines.begin(), seen_.lines.end(), wanted) != seen_.lines.end();
  };
  const std::string line = viewportLine();
  // Only the beginning and the end of the line are compared. The host's depth range in between is
  // left open, since it is derived from the scale and offset.
  EXPECT_EQ(line.rfind("    viewport 0,0 64x64 z ", 0), 0u) << line;
  EXPECT_NE(line.find(" (guest z scale 0.5 offset 0.25) scissor 0,0-64,64\n"), std::string::npos)
      << line;
  EXPECT_FALSE(has("    rect list covers 0,0-64,64\n")) << "a triangle list is not measured";

  // The lines of the first draw are dropped so that the coverage line found next must come from
  // the rectangle list.
  seen_.lines.clear();
  UseClearDraw(0.5f, {0.0f, 0.0f, 0.0f, 1.0f});
  ASSERT_TRUE(WaitForShaders());
  Draw();
  ASSERT_EQ(State().draw_number, 2u);
  EXPECT_TRUE(has("    rect list covers 0,0-64,64\n"));
}

// While an occlusion query is open every draw counts towards it, skipped or not, and a recorded
// draw runs inside a query of its own.
TEST_F(DrawExecutionTest, DrawsInsideAnOcclusionQueryAreCountedAndQueried) {
  ASSERT_TRUE(InitDevice());
  ASSERT_TRUE(WaitForShaders());
  const uint32_t report = env_.AllocPhysical(0x1000) & 0x1FFFFFFFu;
  ASSERT_NE(report, 0u);
  seam::SetDiagnosticsSinks({});  // no frame trace: no timestamp queries around the draw
  ASSERT_TRUE(NativeOcclusionQueryEvent(report, false, 7));
  // Opening the query may record calls of its own, so the count is taken after it and just before
  // the draw.
  const size_t before = Calls().size();
  Draw();
  ASSERT_EQ(State().draw_number, 1u);
  const std::vector<std::string> calls = Calls();
  // (The GPU phase mark before it may end a timestamp query of its own.)
  const auto begin = std::find(calls.begin() + before, calls.end(), "BeginQuery");
  ASSERT_NE(begin, calls.end());
  EXPECT_EQ(std::vector<std::string>(begin, calls.end()),
            (std::vector<std::string>{"BeginQuery", "DrawInstanced", "EndQuery"}));

  seam::DiagnosticsSinks sinks;
  sinks.trace_line = NoteLine;
  seam::SetDiagnosticsSinks(sinks);
  packet_.primitive_type = 12;  // a line loop: skipped, yet counted
  Draw();
  EXPECT_EQ(State().draws_skipped, 1u);
  ASSERT_TRUE(NativeOcclusionQueryEvent(report, true, 7));
  char line[96];
  // Both draws are counted, but only the recorded one ran inside a query. The command list has not
  // been submitted yet, so the number of samples is still unknown when the guest's query ends.
  std::snprintf(line, sizeof(line), "occlusion query end %08X: 2 draws, 1 counted (unknown)\n",
                report);
  EXPECT_NE(std::find(seen_.lines.begin(), seen_.lines.end(), std::string(line)),
            seen_.lines.end());
}

// Every shader lookup pair is timed on the renderer's clock; the phases of every eighth draw of
// the sequence are timed.
TEST_F(DrawExecutionTest, ShaderLookupsAreTimedAndEveryEighthDrawItsPhases) {
  seam::SetDiagnosticsSinks({});
  ASSERT_TRUE(WaitForShaders());
  // The clock is a plain function pointer, which a lambda with captures cannot become; static
  // variables let it keep its time and let the test change the step.
  static int64_t now = 0;
  static int64_t step = 150000;
  // The time moves on by one step at each reading, so a start and an end reading in a row differ
  // by exactly one step. The lookup times can then be compared exactly: 150000, and 150000 +
  // 250000 = 400000 after the second draw.
  seam::SetRendererClock({[] { return now += step; }, SystemRendererClock().wait_event});
  auto phase_ticks = [] {
    uint64_t sum = 0;
    for (uint64_t t : State().draw_phase_ticks)
      sum += t;
    return sum;
  };
  Draw();
  EXPECT_EQ(State().shader_lookup_ns, 150000u);
  EXPECT_EQ(State().slow_shader_lookups, 0u) << "150 us is not slow";
  step = 250000;
  Draw();
  EXPECT_EQ(State().shader_lookup_ns, 400000u);
  EXPECT_EQ(State().slow_shader_lookups, 1u);
  // The real clock returns before the phases are checked, since from there on the test asks only
  // whether a time was taken, not how long it is.
  seam::SetRendererClock(SystemRendererClock());

  // Two draws have been made, so this runs the sequence up to 7. The next draw is number 8, the
  // first that is timed.
  while (State().draw_sequence < 7)
    Draw();
  EXPECT_EQ(phase_ticks(), 0u) << "draws 1 to 7 are not timed";
  Draw();
  ASSERT_EQ(State().draw_sequence, 8u);
  EXPECT_GT(phase_ticks(), 0u) << "the eighth draw is";
  EXPECT_EQ(State().draw_number, 8u);
}

// The game's full-screen pass keeps its 1280 x 720 viewport over a smaller render size.
TEST_F(DrawExecutionTest, TheFullScreenPassOverASmallerRenderSizeDrawsAt1280By720) {
  qel::shared::SetRenderSize({960, 540});
  ASSERT_TRUE(InitDevice());
  GuestRegisters& r = cp_.regs;
  r[reg::RB_SURFACE_INFO] = 1280;
  // Half sizes of the smaller render size: 480 to each side of 480 is a width of 960, and 270
  // around 270 a height of 540.
  r[reg::PA_CL_VPORT_XSCALE] = Bits(480.0f);
  r[reg::PA_CL_VPORT_XOFFSET] = Bits(480.0f);
  r[reg::PA_CL_VPORT_YSCALE] = Bits(-270.0f);
  r[reg::PA_CL_VPORT_YOFFSET] = Bits(270.0f);
  r[reg::PA_SC_WINDOW_SCISSOR_BR] = 960 | (540 << 16);
  r[reg::PA_SU_VTX_CNTL] = 0;  // pixel centres at half a pixel: NDC offsets that are not 0
  struct Case {
    uint64_t vertexHash;
    uint64_t pixel_hash;
    float width;
  };
  // Both hashes have to match for the larger viewport. The second and third case each change one
  // of them and get the 960 x 540 that the registers ask for.
  const Case cases[] = {{0x57FEAC21170137E1ull, 0x299705FF31C07111ull, 1280.0f},
                        {0x57FEAC21170137E1ull, 0x1111111111111111ull, 960.0f},
                        {0x2222222222222222ull, 0x299705FF31C07111ull, 960.0f}};
  std::vector<XeSystemConstants> constants;
  for (const Case& c : cases) {
    cp_.vertex_shader.hash = c.vertexHash;
    cp_.pixel_shader.hash = c.pixel_hash;
    ASSERT_TRUE(WaitForShaders());
    const size_t before = d3d12_standin::RecordedDraws(State().commandList.Get()).size();
    Draw();
    const auto draws = d3d12_standin::RecordedDraws(State().commandList.Get());
    ASSERT_EQ(draws.size(), before + 1);
    const auto& state = draws.back().state;
    ASSERT_EQ(state.viewports.size(), 1u);
    EXPECT_FLOAT_EQ(state.viewports[0].Width, c.width) << std::hex << c.vertexHash;
    EXPECT_FLOAT_EQ(state.viewports[0].Height, c.width == 1280.0f ? 720.0f : 540.0f);
    ASSERT_EQ(state.scissors.size(), 1u);
    EXPECT_EQ(state.scissors[0].right, 960) << "the scissor stays";
    EXPECT_EQ(state.scissors[0].bottom, 540);
    // The new element is filled straight away. Its address is good only for this call, because the
    // vector may move its elements when it grows in the next round.
    ASSERT_TRUE(SystemConstantsOf(draws.back(), &constants.emplace_back()));
  }
  // The fixed pass's NDC offsets are those of the unfixed one times render size / 1280 x 720.
  const XeSystemConstants& fixed = constants[0];
  const XeSystemConstants& plain = constants[1];
  ASSERT_NE(plain.ndc_offset[0], 0.0f);
  ASSERT_NE(plain.ndc_offset[1], 0.0f);
  EXPECT_FLOAT_EQ(fixed.ndc_offset[0], plain.ndc_offset[0] * 960.0f / 1280.0f);
  EXPECT_FLOAT_EQ(fixed.ndc_offset[1], plain.ndc_offset[1] * 540.0f / 720.0f);
  EXPECT_FLOAT_EQ(fixed.ndc_scale[0], plain.ndc_scale[0]);
  // The render size is shared by the whole process, so it is put back for the tests that follow.
  qel::shared::SetRenderSize({});
}

TEST_F(DrawExecutionTest, TheInterfaceCallReachesTheRenderer) {
  ASSERT_TRUE(WaitForShaders());
  // The call goes through the table of renderer functions that the command processor side uses,
  // not straight to ExecuteNativeDraw as Draw does. The table is emptied again at the end so that
  // later tests start without a renderer installed.
  SetRendererCalls(NativeRendererCalls());
  ExecuteDraw(cp_, packet_, *cache_);
  EXPECT_EQ(State().draw_number, 1u);
  SetRendererCalls({});
}

}  // namespace
}  // namespace qel::gpu::test
