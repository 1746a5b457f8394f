// The shader run kit: one Direct3D 12 device for the whole test program, a root signature that
// binds what translated shaders read (float constants per stage at b0, the system constants at
// b1, guest memory at t0 space1, textures and samplers at tN and sN), and pipelines kept per
// pair of translations so that a table of inputs costs one draw per row.
#include "shader_run.h"

#include <d3dcompiler.h>
#include <wsl/winadapter.h>
#include <wsl/wrladapter.h>

#include <directx/d3d12.h>
#include <directx/d3d12sdklayers.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "d3d12_standin/inspect.h"
#include "d3d12_standin/seams.h"
#include "gpu/xenos/translator/hlsl_system_constants.h"
#include "translate_util.h"

namespace qel::test {
namespace {

using Microsoft::WRL::ComPtr;

// Runs a pair of shader texts through one triangle draw and reads the float pixels back.
// RunShaders translates guest programs and hands the texts to RunHlsl, which takes a pipeline from
// PipelineFor, fills the shared upload buffers, records texture copies and the draw, submits, and
// waits on the fence before it reads the target. TheKit builds the device objects on first use,
// and later runs reuse them. Since the buffers, descriptor slots, target, allocator and list are
// shared, runs must follow one another, each waiting for the GPU before the next overwrites
// anything.
constexpr uint64_t kGuestMemoryBytes = 1 << 20;
// Sizes the descriptor ranges of the root signature and both shader-visible heaps, so the three
// must change together.
constexpr uint32_t kMaxTextures = 16;
// The one target is 64 by 64; smaller runs draw into its upper left corner through the viewport.
constexpr uint32_t kMaxTarget = 64;
// Clear value of the target, so a pixel the draw did not reach can be told from one the shader
// wrote as zero.
constexpr float kUnwritten = -12345.0f;
// Far longer than any draw of the kit takes on the software rasteriser.
constexpr std::chrono::seconds kGpuTimeout{30};

// The event the fence sets when the queue's work is done, as an application waits for its
// read-back.
struct DoneEvent {
  std::mutex mutex;
  std::condition_variable cv;
  // Remembers a signal that arrives before the waiter sleeps; the condition variable alone would
  // lose it. Read and written under the mutex.
  bool set = false;
};

D3D12_RESOURCE_DESC BufferDesc(uint64_t size) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
  d.Width = size;
  d.Height = 1;
  d.DepthOrArraySize = 1;
  d.MipLevels = 1;
  d.SampleDesc = {1, 0};
  // Direct3D 12 accepts buffers only with this layout, a height, depth and mip count of 1, and the
  // unknown format the zeroed description already holds.
  d.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
  return d;
}

D3D12_RESOURCE_DESC TextureDesc(uint32_t w, uint32_t h, D3D12_RESOURCE_FLAGS flags,
                                uint16_t mips = 1) {
  D3D12_RESOURCE_DESC d = {};
  d.Dimension = D3D12_RESOURCE_DIMENSION_TEXTURE2D;
  d.Width = w;
  d.Height = h;
  d.DepthOrArraySize = 1;
  d.MipLevels = mips;
  // Four 32-bit floats make 16 bytes a texel; the upload pitch, the copy footprint and the
  // read-back below all count on that size, and the view and pipeline formats must match it.
  d.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
  d.SampleDesc = {1, 0};
  d.Flags = flags;
  return d;
}

// Everything that lives from run to run. Between runs the command list is closed and the GPU is
// idle; RunHlsl starts from that state and has to restore it, on its error paths for textures too.
struct Kit {
  bool ready = false;
  std::string error;
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocator;
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  // The last value signalled. It starts at 0 like the fence itself and is raised before each
  // signal, so the first run waits for 1.
  UINT64 fenceValue = 0;
  DoneEvent done;
  ComPtr<ID3D12RootSignature> root;
  ComPtr<ID3D12DescriptorHeap> rtvs, views, samplers;
  ComPtr<ID3D12Resource> vsConstants, psConstants, system, guest, target;
  std::map<std::string, ComPtr<ID3D12PipelineState>> pipelines;  // by VS and PS text
};

// Returns null on failure instead of an error code, so callers test the pointer. Upload heaps must
// be created in the generic read state.
ComPtr<ID3D12Resource> MakeResource(Kit& kit, D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc,
                                    D3D12_RESOURCE_STATES state) {
  D3D12_HEAP_PROPERTIES props = {};
  props.Type = type;
  ComPtr<ID3D12Resource> r;
  if (FAILED(kit.device->CreateCommittedResource(&props, D3D12_HEAP_FLAG_NONE, &desc, state,
                                                 nullptr, IID_PPV_ARGS(&r)))) {
    return nullptr;
  }
  return r;
}

// The positions in this array are the root parameter indexes that RunHlsl passes to its
// SetGraphicsRoot calls; reordering one side means reordering the other.
bool MakeRoot(Kit& kit) {
  D3D12_DESCRIPTOR_RANGE srvs = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, kMaxTextures, 0, 0, 0};
  D3D12_DESCRIPTOR_RANGE smps = {D3D12_DESCRIPTOR_RANGE_TYPE_SAMPLER, kMaxTextures, 0, 0, 0};
  D3D12_ROOT_PARAMETER p[6] = {};
  p[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  p[0].Descriptor = {0, 0};
  p[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_VERTEX;
  p[1] = p[0];
  // Both stages use register b0 with different buffers. Only the separate visibilities keep the
  // two parameters from overlapping, which serialisation would refuse.
  p[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
  p[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_CBV;
  p[2].Descriptor = {1, 0};
  p[3].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
  // Register t0 in space 1: the space keeps guest memory apart from the first texture, which is t0
  // in space 0.
  p[3].Descriptor = {0, 1};
  p[4].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p[4].DescriptorTable = {1, &srvs};
  p[5].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
  p[5].DescriptorTable = {1, &smps};
  // No input layout is allowed for, as the vertex shader gets its vertices from guest memory and
  // not from the input assembler.
  D3D12_ROOT_SIGNATURE_DESC desc = {6, p, 0, nullptr, D3D12_ROOT_SIGNATURE_FLAG_NONE};
  ComPtr<ID3DBlob> blob, error;
  if (FAILED(D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &error)))
    return false;
  return SUCCEEDED(kit.device->CreateRootSignature(0, blob->GetBufferPointer(),
                                                   blob->GetBufferSize(), IID_PPV_ARGS(&kit.root)));
}

bool Prepare(Kit& kit) {
  // With the debug layer a refused call is an error message, which fails the run instead of
  // leaving the target unwritten.
  ComPtr<ID3D12Debug> debug;
  // Has to come before device creation: the layer does not apply to a device that already exists.
  // If the interface is missing, the kit goes on without it.
  if (SUCCEEDED(D3D12GetDebugInterface(IID_PPV_ARGS(&debug))))
    debug->EnableDebugLayer();
  // The handle is not a system event here but the address of a DoneEvent, the one WaitForGpu
  // passes to SetEventOnCompletion.
  d3d12_standin::SetEventSignaller([](HANDLE h) {
    auto* e = static_cast<DoneEvent*>(h);
    // Setting the flag under the lock keeps the change from slipping in between the waiter's test
    // of the flag and its going to sleep.
    std::lock_guard lock(e->mutex);
    e->set = true;
    e->cv.notify_all();
  });
  if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&kit.device))))
    return false;
  D3D12_COMMAND_QUEUE_DESC qd = {};
  qd.Type = D3D12_COMMAND_LIST_TYPE_DIRECT;
  // The chain stops at the first failure. A new command list is open for recording, so it is
  // closed at once: each run begins with Reset, which demands a closed list.
  if (FAILED(kit.device->CreateCommandQueue(&qd, IID_PPV_ARGS(&kit.queue))) ||
      FAILED(kit.device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT,
                                                IID_PPV_ARGS(&kit.allocator))) ||
      FAILED(kit.device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, kit.allocator.Get(),
                                           nullptr, IID_PPV_ARGS(&kit.list))) ||
      FAILED(kit.list->Close()) ||
      FAILED(kit.device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&kit.fence))) ||
      !MakeRoot(kit)) {
    return false;
  }
  D3D12_DESCRIPTOR_HEAP_DESC rd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 1,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
  // Shader visible, as the draw reads through it; the render target heap above is only used by the
  // CPU while recording and needs no such flag.
  D3D12_DESCRIPTOR_HEAP_DESC vd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, kMaxTextures,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  D3D12_DESCRIPTOR_HEAP_DESC sd = {D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER, kMaxTextures,
                                   D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
  if (FAILED(kit.device->CreateDescriptorHeap(&rd, IID_PPV_ARGS(&kit.rtvs))) ||
      FAILED(kit.device->CreateDescriptorHeap(&vd, IID_PPV_ARGS(&kit.views))) ||
      FAILED(kit.device->CreateDescriptorHeap(&sd, IID_PPV_ARGS(&kit.samplers)))) {
    return false;
  }
  const auto read = D3D12_RESOURCE_STATE_GENERIC_READ;
  // 4096 bytes hold 256 constants of 16 bytes, the limit RunHlsl checks for each stage.
  kit.vsConstants = MakeResource(kit, D3D12_HEAP_TYPE_UPLOAD, BufferDesc(4096), read);
  kit.psConstants = MakeResource(kit, D3D12_HEAP_TYPE_UPLOAD, BufferDesc(4096), read);
  kit.system = MakeResource(kit, D3D12_HEAP_TYPE_UPLOAD,
                            BufferDesc(sizeof(gpu::XeSystemConstants) + 256), read);
  kit.guest = MakeResource(kit, D3D12_HEAP_TYPE_UPLOAD, BufferDesc(kGuestMemoryBytes), read);
  // Created as a render target and never moved to another state, so clearing and drawing need no
  // barrier in any run.
  kit.target =
      MakeResource(kit, D3D12_HEAP_TYPE_DEFAULT,
                   TextureDesc(kMaxTarget, kMaxTarget, D3D12_RESOURCE_FLAG_ALLOW_RENDER_TARGET),
                   D3D12_RESOURCE_STATE_RENDER_TARGET);
  if (!kit.vsConstants || !kit.psConstants || !kit.system || !kit.guest || !kit.target)
    return false;
  kit.device->CreateRenderTargetView(kit.target.Get(), nullptr,
                                     kit.rtvs->GetCPUDescriptorHandleForHeapStart());
  return true;
}

// Never destroyed: the device's own state may be gone when statics are torn down at exit.
Kit& TheKit() {
  static Kit& kit = *new Kit;
  // Preparation is tried once. After a failure the error text is no longer empty, so later calls
  // return the same unready kit without another attempt.
  if (!kit.ready && kit.error.empty()) {
    if (Prepare(kit))
      kit.ready = true;
    else
      kit.error = "the Direct3D 12 device of the kit could not be made";
  }
  return kit;
}

void Write(ID3D12Resource* r, const void* data, size_t size) {
  // The data pointer of an empty vector may be null, which memcpy must not be given even for zero
  // bytes.
  if (!size)
    return;
  void* p = nullptr;
  if (SUCCEEDED(r->Map(0, nullptr, &p))) {
    // Copies to the start of the buffer; bytes past the given size keep what an earlier run put
    // there, so a test should supply every constant and guest byte its shader reads.
    std::memcpy(p, data, size);
    r->Unmap(0, nullptr);
  }
}

bool Compile(const std::string& hlsl, const char* target, ComPtr<ID3DBlob>* code,
             std::string* error) {
  ComPtr<ID3DBlob> errors;
  // The entry point must be called main. On failure the compiler's messages become the error text,
  // with a fixed text if it gave none; warnings of a successful compile are dropped.
  if (FAILED(D3DCompile(hlsl.data(), hlsl.size(), "translated", nullptr, nullptr, "main", target, 0,
                        0, &(*code), &errors))) {
    *error = errors ? static_cast<const char*>(errors->GetBufferPointer()) : "compile failed";
    return false;
  }
  return true;
}

// Returns a pointer the map owns, so callers must not release it. Only finished pipelines are
// stored: a pair that fails is compiled again when it is asked for next.
ID3D12PipelineState* PipelineFor(Kit& kit, const std::string& vs, const std::string& ps,
                                 std::string* error) {
  // The zero character marks where one text ends; without it the pairs "ab", "c" and "a", "bc"
  // would share a key.
  const std::string key = vs + '\0' + ps;
  auto it = kit.pipelines.find(key);
  if (it != kit.pipelines.end())
    return it->second.Get();
  ComPtr<ID3DBlob> vsCode, psCode;
  if (!Compile(vs, "vs_5_1", &vsCode, error) || !Compile(ps, "ps_5_1", &psCode, error))
    return nullptr;
  // Zeroed fields turn blending, depth and stencil off, so the target receives exactly what the
  // pixel shader returns. The fields set below are those for which zero would be invalid or would
  // lose output.
  D3D12_GRAPHICS_PIPELINE_STATE_DESC d = {};
  d.pRootSignature = kit.root.Get();
  d.VS = {vsCode->GetBufferPointer(), vsCode->GetBufferSize()};
  d.PS = {psCode->GetBufferPointer(), psCode->GetBufferSize()};
  d.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
  // A zero mask would discard every sample and leave the target at its clear value.
  d.SampleMask = UINT_MAX;
  d.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
  // With culling off the winding of a triangle does not matter, so a test may supply its own
  // positions in either order.
  d.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
  d.RasterizerState.DepthClipEnable = TRUE;
  d.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
  d.NumRenderTargets = 1;
  d.RTVFormats[0] = DXGI_FORMAT_R32G32B32A32_FLOAT;
  d.SampleDesc = {1, 0};
  ComPtr<ID3D12PipelineState> pso;
  if (FAILED(kit.device->CreateGraphicsPipelineState(&d, IID_PPV_ARGS(&pso)))) {
    *error = "CreateGraphicsPipelineState failed";
    return nullptr;
  }
  return kit.pipelines.emplace(key, pso).first->second.Get();
}

// Waits for the queue to reach the last signalled fence value; the target's bytes and the
// buffers the next run writes are the GPU's until then.
bool WaitForGpu(Kit& kit) {
  DoneEvent& e = kit.done;
  {
    std::lock_guard lock(e.mutex);
    // Cleared before the fence is asked to signal. Left set from the previous run it would end the
    // wait at once, and cleared later it could wipe out the new signal.
    e.set = false;
  }
  if (FAILED(kit.fence->SetEventOnCompletion(kit.fenceValue, &e)))
    return false;
  std::unique_lock lock(e.mutex);
  // The predicate covers both a wake-up without a signal and a signal that came before this line.
  // The result is false only if the flag is still unset after the timeout.
  return e.cv.wait_for(lock, kGpuTimeout, [&] { return e.set; });
}

// The error messages the device stored since the last call, one a line; the store is emptied.
std::string TakeErrors(Kit& kit) {
  ComPtr<ID3D12InfoQueue> info;
  // The info queue exists only with the debug layer. Without it the result is empty, which RunHlsl
  // takes as no errors.
  if (FAILED(kit.device.As(&info)))
    return {};
  std::string errors;
  for (UINT64 i = 0; i < info->GetNumStoredMessages(); ++i) {
    SIZE_T size = 0;
    // The first call, without a buffer, yields the size: a message is a structure followed by its
    // text, so its length varies.
    if (FAILED(info->GetMessage(i, nullptr, &size)))
      continue;
    std::vector<uint8_t> bytes(size);
    auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
    // Lower numbers are graver: corruption is 0, error 1, warning 2. The comparison thus keeps the
    // first two and drops warnings and information.
    if (SUCCEEDED(info->GetMessage(i, m, &size)) && m->Severity <= D3D12_MESSAGE_SEVERITY_ERROR)
      errors += std::string(m->pDescription) + "\n";
  }
  // Without this the next run would report the same messages as its own.
  info->ClearStoredMessages();
  return errors;
}

uint32_t FloatBits(float f) {
  uint32_t u;
  // Copies the bit pattern without converting the value: 1.0f becomes 0x3F800000.
  std::memcpy(&u, &f, 4);
  return u;
}

}  // namespace

bool ShaderRunsExecute() {
  return d3d12_standin::DrawsExecute();
}

ucode::ProgramBuilder FullScreenVertexShader() {
  using namespace ucode;
  ProgramBuilder b(ShaderType::kVertex);
  // The maximum of a value with itself is that value, so each kMax here is a plain move into an
  // export. Register 0 holds the vertex index on entry.
  b.Exec({VFetch(Reg(1), R(0, "x"), kPositionFetchConstant, kFmt32_32_32_32Float, 4),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kClipPosition), {R(1), R(1)}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 0), {C(0), C(0)}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 1), {C(1), C(1)}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 2), {C(2), C(2)}),
          Alu(AluVectorOpcode::kMax, Export(ResultTarget::kInterpolant, 3), {C(3), C(3)})},
         {.end = true});
  return b;
}

void PutGuestWord(ShaderRunInput* input, uint32_t address, uint32_t value) {
  // Growing fills the gap with zeros, and an address inside the present size overwrites in place,
  // so words can be put in any order.
  if (input->guest_memory.size() < address + 4)
    input->guest_memory.resize(address + 4);
  for (int i = 0; i < 4; ++i)
    input->guest_memory[address + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

void AddFullScreenTriangle(ShaderRunInput* input) {
  // The long edge runs from (-1, 3) to (3, -1), along x + y = 2, and so passes through (1, 1). The
  // triangle therefore covers the whole square from -1 to 1, with no inner edge between pixels.
  const float positions[3][4] = {{-1, -1, 0, 1}, {-1, 3, 0, 1}, {3, -1, 0, 1}};
  for (uint32_t v = 0; v < 3; ++v) {
    // Words lie one after another: y of the second vertex, v = 1 and c = 1, goes to 0x100 + 5 * 4
    // = 0x114.
    for (uint32_t c = 0; c < 4; ++c)
      PutGuestWord(input, kPositionAddress + (v * 4 + c) * 4, FloatBits(positions[v][c]));
  }
  // Type 3 (vertex data) in the low bits of the address word; endian mode 2 swaps all bytes.
  input->vertex_fetch[kPositionFetchConstant][0] = kPositionAddress | 3;
  // The 12 above the endian bits is the length in words, three vertices of four floats; the whole
  // word is 2 + 48 = 50.
  input->vertex_fetch[kPositionFetchConstant][1] = 2 | (12 << 2);
}

bool TranslatePair(const ucode::ProgramBuilder& vertex, const ucode::ProgramBuilder& pixel,
                   std::string* vertex_hlsl, std::string* pixel_hlsl, std::string* error) {
  Translated vs = Translate(vertex);
  Translated ps = Translate(pixel, 31 << 7);
  // For a failed translation the hlsl text serves as the message, the vertex shader's first if
  // both failed. The output strings are written only when both are valid.
  if (!vs.valid || !ps.valid) {
    *error = "translation failed:\n" + (vs.valid ? ps.hlsl : vs.hlsl);
    return false;
  }
  *vertex_hlsl = std::move(vs.hlsl);
  *pixel_hlsl = std::move(ps.hlsl);
  return true;
}

ShaderRunResult RunShaders(const ucode::ProgramBuilder& vertex, const ucode::ProgramBuilder& pixel,
                           const ShaderRunInput& input) {
  std::string vs, ps;
  ShaderRunResult out;
  if (!TranslatePair(vertex, pixel, &vs, &ps, &out.error))
    return out;
  return RunHlsl(vs, ps, input);
}

ShaderRunResult RunHlsl(const std::string& vs, const std::string& ps, const ShaderRunInput& input) {
  ShaderRunResult out;
  Kit& kit = TheKit();
  if (!kit.ready) {
    out.error = kit.error;
    return out;
  }
  // Checked before anything is written, since the copies below do not look at the size of the
  // buffers they fill.
  if (input.width > kMaxTarget || input.height > kMaxTarget ||
      input.guest_memory.size() > kGuestMemoryBytes || input.textures.size() > kMaxTextures ||
      input.vs_constants.size() > 256 || input.ps_constants.size() > 256) {
    out.error = "the input does not fit the kit";
    return out;
  }
  // Done before recording starts, so a compile error can return with the command list still
  // closed. The texts are added to the message to let the compiler's line numbers be looked up.
  ID3D12PipelineState* pso = PipelineFor(kit, vs, ps, &out.error);
  if (!pso) {
    out.error += "\n" + vs + "\n" + ps;
    return out;
  }

  Write(kit.vsConstants.Get(), input.vs_constants.data(), input.vs_constants.size() * 16);
  Write(kit.psConstants.Get(), input.ps_constants.data(), input.ps_constants.size() * 16);
  if (!input.guest_memory.empty())
    Write(kit.guest.Get(), input.guest_memory.data(), input.guest_memory.size());
  // Rebuilt in full for each run; every field not set below stays zero.
  gpu::XeSystemConstants sys = {};
  sys.flags = 1;  // position w is final
  for (int i = 0; i < 4; ++i) {
    sys.ndc_scale[i] = 1.0f;
    sys.color_exp_bias[i] = 1.0f;
  }
  sys.vertex_index_range[1] = 0xFFFFFF;
  sys.resolution_scale[0] = 1.0f;
  sys.resolution_scale[1] = 1.0f;
  sys.resolution_scale[2] = 4.0f;
  std::memcpy(sys.bool_loop[0], input.bool_constants, sizeof(input.bool_constants));
  // The 8 bool words fill rows 0 and 1 of four words each, so the loop constants begin at row 2.
  std::memcpy(sys.bool_loop[2], input.loop_constants, sizeof(input.loop_constants));
  std::memcpy(sys.vfetch, input.vertex_fetch, sizeof(input.vertex_fetch));
  for (uint32_t t = 0; t < kMaxTextures; ++t) {
    // Post-processing modes 0 (none), a factor of 1.0, the whole host texture.
    sys.tex_info[t][1] = sys.tex_info[t][2] = sys.tex_info[t][3] = FloatBits(1.0f);
    if (t < input.textures.size()) {
      sys.tex_size[t][0] = static_cast<float>(input.textures[t].width);
      sys.tex_size[t][1] = static_cast<float>(input.textures[t].height);
      sys.tex_size[t][2] = 1.0f;
    }
  }
  Write(kit.system.Get(), &sys, sizeof(sys));

  // An allocator may be reset only when the GPU has finished its lists, which the wait at the end
  // of the previous run sees to. The pipeline given to the list's Reset is the one the draw uses.
  kit.allocator->Reset();
  kit.list->Reset(kit.allocator.Get(), pso);
  // Textures: uploaded by copies, each with its sampler.
  std::vector<ComPtr<ID3D12Resource>> keep;
  const UINT viewStep =
      kit.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV);
  const UINT samplerStep =
      kit.device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_SAMPLER);
  // Goes over all 16 slots, not just the textures given, because the heaps outlive the run and
  // would otherwise still describe textures an earlier run released.
  for (uint32_t t = 0; t < kMaxTextures; ++t) {
    D3D12_CPU_DESCRIPTOR_HANDLE view = kit.views->GetCPUDescriptorHandleForHeapStart();
    view.ptr += t * viewStep;
    D3D12_CPU_DESCRIPTOR_HANDLE smp = kit.samplers->GetCPUDescriptorHandleForHeapStart();
    smp.ptr += t * samplerStep;
    D3D12_SAMPLER_DESC sd = {};
    sd.Filter = D3D12_FILTER_MIN_MAG_MIP_POINT;
    sd.AddressU = sd.AddressV = sd.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    // Above any level count used here; a zeroed maximum would hold sampling at level 0.
    sd.MaxLOD = 16;
    D3D12_SHADER_RESOURCE_VIEW_DESC srv = {};
    srv.Format = DXGI_FORMAT_R32G32B32A32_FLOAT;
    srv.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    srv.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    srv.Texture2D.MipLevels = 1;
    if (t >= input.textures.size()) {
      // A null view still needs its description for format and dimension; reads through it give
      // zero.
      kit.device->CreateShaderResourceView(nullptr, &srv, view);
      kit.device->CreateSampler(&sd, smp);
      continue;
    }
    const RunTexture& tex = input.textures[t];
    const uint16_t levels = static_cast<uint16_t>(1 + tex.mips.size());
    auto texture =
        MakeResource(kit, D3D12_HEAP_TYPE_DEFAULT,
                     TextureDesc(tex.width, tex.height, D3D12_RESOURCE_FLAG_NONE, levels),
                     D3D12_RESOURCE_STATE_COPY_DEST);
    if (!texture) {
      out.error = "the texture could not be made";
      // The list must be closed before returning, or the next run's Reset would fail.
      kit.list->Close();
      return out;
    }
    for (uint32_t level = 0; level < levels; ++level) {
      // Halves per level and stops at 1: a width of 5 gives 5, 2, 1, 1.
      const uint32_t w = std::max(1u, tex.width >> level), h = std::max(1u, tex.height >> level);
      const std::vector<Float4>& texels = level == 0 ? tex.texels : tex.mips[level - 1];
      // The row copies below read w * h texels, so a shorter vector would be read past its end.
      if (texels.size() != size_t{w} * h) {
        out.error = "texture texels do not match its size";
        kit.list->Close();
        return out;
      }
      // Rows in a buffer copy must start at multiples of 256 bytes: one texel takes 16 and gets
      // 256, 17 take 272 and get 512. This is why the rows are copied one at a time.
      const UINT pitch = (w * 16 + 255) & ~255u;
      auto upload = MakeResource(kit, D3D12_HEAP_TYPE_UPLOAD, BufferDesc(uint64_t{pitch} * h),
                                 D3D12_RESOURCE_STATE_GENERIC_READ);
      void* p = nullptr;
      upload->Map(0, nullptr, &p);
      for (uint32_t y = 0; y < h; ++y)
        std::memcpy(static_cast<uint8_t*>(p) + y * pitch, &texels[y * w], w * 16);
      upload->Unmap(0, nullptr);
      D3D12_TEXTURE_COPY_LOCATION dst = {};
      dst.pResource = texture.Get();
      dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
      dst.SubresourceIndex = level;
      D3D12_TEXTURE_COPY_LOCATION src = {};
      src.pResource = upload.Get();
      src.Type = D3D12_TEXTURE_COPY_TYPE_PLACED_FOOTPRINT;
      src.PlacedFootprint = {0, {DXGI_FORMAT_R32G32B32A32_FLOAT, w, h, 1, pitch}};
      kit.list->CopyTextureRegion(&dst, 0, 0, 0, &src, nullptr);
      // A recorded command does not keep its resources alive. This list holds them until the
      // function returns, which on the normal path is after the wait.
      keep.push_back(upload);
    }
    // One transition for all levels once their copies are recorded; both shader stages may then
    // sample the texture.
    D3D12_RESOURCE_BARRIER barrier = {};
    barrier.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    barrier.Transition = {texture.Get(), D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES,
                          D3D12_RESOURCE_STATE_COPY_DEST,
                          D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE |
                              D3D12_RESOURCE_STATE_NON_PIXEL_SHADER_RESOURCE};
    kit.list->ResourceBarrier(1, &barrier);
    srv.Texture2D.MipLevels = levels;
    kit.device->CreateShaderResourceView(texture.Get(), &srv, view);
    if (tex.linear)
      sd.Filter = D3D12_FILTER_MIN_MAG_LINEAR_MIP_POINT;
    kit.device->CreateSampler(&sd, smp);
    keep.push_back(texture);
  }

  const D3D12_CPU_DESCRIPTOR_HANDLE rtv = kit.rtvs->GetCPUDescriptorHandleForHeapStart();
  const float unwritten[4] = {kUnwritten, kUnwritten, kUnwritten, kUnwritten};
  // Clears the whole target, so nothing remains of a larger earlier run.
  kit.list->ClearRenderTargetView(rtv, unwritten, 0, nullptr);
  kit.list->SetGraphicsRootSignature(kit.root.Get());
  ID3D12DescriptorHeap* heaps[] = {kit.views.Get(), kit.samplers.Get()};
  // The heaps have to be set before the descriptor tables that point into them, as the root
  // signature has to be set before any root argument.
  kit.list->SetDescriptorHeaps(2, heaps);
  kit.list->SetGraphicsRootConstantBufferView(0, kit.vsConstants->GetGPUVirtualAddress());
  kit.list->SetGraphicsRootConstantBufferView(1, kit.psConstants->GetGPUVirtualAddress());
  kit.list->SetGraphicsRootConstantBufferView(2, kit.system->GetGPUVirtualAddress());
  kit.list->SetGraphicsRootShaderResourceView(3, kit.guest->GetGPUVirtualAddress());
  kit.list->SetGraphicsRootDescriptorTable(4, kit.views->GetGPUDescriptorHandleForHeapStart());
  kit.list->SetGraphicsRootDescriptorTable(5, kit.samplers->GetGPUDescriptorHandleForHeapStart());
  D3D12_VIEWPORT vp = {0, 0, float(input.width), float(input.height), 0, 1};
  // Needed although it equals the viewport: scissoring is always on in Direct3D 12, and an unset
  // rectangle is empty.
  D3D12_RECT sc = {0, 0, LONG(input.width), LONG(input.height)};
  kit.list->RSSetViewports(1, &vp);
  kit.list->RSSetScissorRects(1, &sc);
  kit.list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
  kit.list->OMSetRenderTargets(1, &rtv, FALSE, nullptr);
  kit.list->DrawInstanced(3, 1, 0, 0);
  // Mistakes made while recording surface here rather than at the call that made them.
  if (FAILED(kit.list->Close())) {
    out.error = "the command list failed to close";
    return out;
  }
  ID3D12CommandList* lists[] = {kit.list.Get()};
  d3d12_standin::ClearExecutedDraws();
  kit.queue->ExecuteCommandLists(1, lists);
  // Queued behind the draw, so reaching the new value means that the draw is finished.
  kit.queue->Signal(kit.fence.Get(), ++kit.fenceValue);
  if (!WaitForGpu(kit)) {
    out.error = "the queue did not finish the draw";
    return out;
  }
  // Asked after the wait, so messages raised during execution are included. One error fails the
  // run even if the draw wrote its pixels.
  if (std::string errors = TakeErrors(kit); !errors.empty()) {
    out.error = "the device refused a call:\n" + errors;
    return out;
  }

  d3d12_standin::SubresourceBytes bytes;
  if (!d3d12_standin::GetSubresourceBytes(kit.target.Get(), 0, &bytes)) {
    out.error = "the target has no bytes";
    return out;
  }
  for (uint32_t y = 0; y < input.height; ++y) {
    for (uint32_t x = 0; x < input.width; ++x) {
      Float4 p;
      // The step between rows is the target's own pitch, for 64 texels, not the width of the run.
      // In the result pixel (x, y) lies at y * width + x.
      std::memcpy(p.data(), bytes.data + y * bytes.rowPitch + x * 16, 16);
      out.pixels.push_back(p);
    }
  }
  out.ok = true;
  return out;
}

}  // namespace qel::test
