// What a frame of the demo costs the whole process in CPU time, against what the Direct3D 12
// stand-in's rasteriser itself costs for the same work, measured in the same run.
//   port:    the stand-in title's frame (its command packets, built as its render thread builds
//            them) through the command processor and the renderer: three triangles into the
//            colour target, the resolve into the front buffer, and the frame end (the present
//            blit into the window's swap chain, submission, and the present thread's Present).
//   standin: the same work recorded straight on the stand-in: three triangles into a target of
//            the port's render target size, the resolve's copy into a texture of the port's
//            front buffer size, the port's own present shader (same bindings: the front buffer,
//            ten root constants, the gamma ramp as a root structured buffer) into a swap chain
//            of the window's size, then Present.
// Each iteration runs a block of frames of each, in turn and in alternating order, and waits
// for the rasteriser to finish them; the CPU time is the process's, all threads
// (CLOCK_PROCESS_CPUTIME_ID). Counters per frame: port_cpu_ms, standin_cpu_ms, their ratio
// (standin over port, 1: the port adds nothing), times_base (port over standin), and the wall
// times. The window sizes: the demo's 1280x720, and 320x180, where the present blit is small and
// the draws and the resolve are most of the frame. The overlay (drawn by the UI thread's drawer)
// is not in either.
#include <benchmark/benchmark.h>
#include <d3dcompiler.h>
#include <rex/cvar.h>
#include <time.h>
#include <title/fixtures.h>
#include <title/render_demo.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/shared_state.h"
#include "dxgi1_6.h"
#include "gpu/command_processor.h"
#include "gpu/packets.h"
#include "gpu/registers.h"
#include "gpu/renderer/frame_end.h"
#include "gpu/renderer/frame_slots.h"
#include "gpu/renderer/init_device.h"
#include "gpu/renderer/native_renderer.h"
#include "gpu/renderer/present_pipelines.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_state.h"
#include "gpu/renderer/texture_cache.h"
#include "gpu/renderer_interface.h"
#include "gpu/shaders/shader_cache.h"
#include "standin/win32_windows.h"
#include "support/temp_dir.h"

namespace {

using namespace qel::gpu;

constexpr uint32_t kFramesPerBlock = 8;

double ProcessCpuSeconds() {
  timespec t = {};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double WallSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint32_t Bits(float f) {
  return std::bit_cast<uint32_t>(f);
}

// The title's three triangles: x, y, z of three vertices each, in clip space.
constexpr float kTriangles[title::kDemoTriangles][9] = {
    {-0.9f, -0.8f, 0.0f, -0.5f, 0.6f, 0.0f, -0.1f, -0.8f, 0.0f},
    {-0.4f, 0.8f, 0.0f, 0.0f, -0.6f, 0.0f, 0.4f, 0.8f, 0.0f},
    {0.1f, -0.8f, 0.0f, 0.5f, 0.6f, 0.0f, 0.9f, -0.8f, 0.0f}};

void SetWindowSize(HWND window, uint32_t width, uint32_t height) {
  win32_standin::SetWindowGeometry(window,
                                   {{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)},
                                    static_cast<LONG>(width),
                                    static_cast<LONG>(height),
                                    false,
                                    false});
}

HWND WindowOfSize(uint32_t width, uint32_t height) {
  const HWND window = win32_standin::RegisterWindow({});
  SetWindowSize(window, width, height);
  return window;
}

// The stand-in title's packets for one frame (the shader loads in the first), as its render
// thread writes them into the ring (platform/title's render demo), as big-endian dwords.
std::vector<uint32_t> TitleFrame(uint32_t frame, uint32_t vertices, uint32_t front_buffer) {
  using namespace title;
  auto type0 = [](uint32_t first, uint32_t count) {
    return ((count - 1) << 16) | (first & 0x7FFF);
  };
  auto type3 = [](uint32_t opcode, uint32_t dwords) {
    return 0xC0000000u | ((dwords - 1) << 16) | ((opcode & 0x7F) << 8);
  };
  std::vector<uint32_t> p;
  auto reg = [&](uint32_t number, uint32_t value) { p.insert(p.end(), {type0(number, 1), value}); };
  auto load = [&](bool pixel, const uint32_t* words, uint32_t count) {
    p.insert(p.end(), {type3(packet::kImLoadImmediate, count + 2), pixel ? 1u : 0u, count});
    p.insert(p.end(), words, words + count);
  };
  if (frame == 0) {
    load(false, kDemoVertexShader, std::size(kDemoVertexShader));
    load(true, kDemoPixelShader, std::size(kDemoPixelShader));
    // Scratch register 0 is written back to the frame fence, after the title's vertices.
    p.insert(p.end(), {type0(reg::SCRATCH_UMSK, 2), 1u, vertices + 0x200});
  }
  reg(reg::RB_SURFACE_INFO, kDemoWidth);
  reg(reg::RB_COLOR_INFO, 0);  // EDRAM tile 0, 8_8_8_8
  reg(reg::RB_COLOR_MASK, 0xF);
  reg(reg::RB_BLENDCONTROL0, 0x00010001u);
  reg(reg::RB_DEPTHCONTROL, 0);
  reg(reg::PA_SC_WINDOW_SCISSOR_TL, 0x80000000u);
  reg(reg::PA_SC_WINDOW_SCISSOR_BR, kDemoWidth | (kDemoHeight << 16));
  reg(reg::PA_SU_VTX_CNTL, 1);
  p.insert(p.end(), {type0(reg::VGT_MAX_VTX_INDX, 3), 0x00FFFFFFu, 0u, 0u});
  p.insert(p.end(),
           {type0(reg::PA_CL_VPORT_XSCALE, 4), Bits(kDemoWidth / 2.0f), Bits(kDemoWidth / 2.0f),
            Bits(-(kDemoHeight / 2.0f)), Bits(kDemoHeight / 2.0f)});
  reg(reg::SQ_PROGRAM_CNTL, 0x10030001u);
  reg(reg::PA_CL_VTE_CNTL, 0x0000043Fu);
  reg(reg::RB_MODECONTROL, 4);  // colour and depth
  constexpr uint32_t kTriangleBytes = 36;
  for (uint32_t t = 0; t < kDemoTriangles; ++t) {
    float color[4];
    std::copy(std::begin(kDemoColors[t]), std::end(kDemoColors[t]), color);
    if (t == 0)
      color[1] = static_cast<float>(frame % 60) / 60.0f;
    p.insert(p.end(), {type3(packet::kSetConstant, 5), 0u, Bits(color[0]), Bits(color[1]),
                       Bits(color[2]), Bits(color[3])});
    p.insert(p.end(), {type0(reg::SHADER_CONSTANT_FETCH_00_0 + 2 * 95, 2),
                       (vertices + t * kTriangleBytes) | 3, 2u | (9u << 2)});
    p.insert(p.end(), {type3(packet::kDrawIndx2, 1), 4u | (2u << 6) | (3u << 16)});
  }
  reg(reg::RB_MODECONTROL, 6);  // copy
  p.insert(p.end(), {type0(reg::RB_COPY_CONTROL, 4), 1u << 20, front_buffer,
                     kDemoWidth | (kDemoHeight << 16), 2u | (6u << 7)});
  p.insert(p.end(),
           {type0(reg::SHADER_CONSTANT_FETCH_00_0, 2), (vertices + 0x100) | 3, 2u | (6u << 2)});
  p.insert(p.end(), {type3(packet::kDrawIndx2, 1), 8u | (2u << 6) | (3u << 16)});
  p.insert(p.end(), {type3(packet::kSwap, 4), 0x53574150u, front_buffer, kDemoWidth, kDemoHeight});
  p.insert(p.end(), {type0(reg::SCRATCH_REG0, 1), frame + 1});  // the frame fence
  for (uint32_t& w : p)
    w = __builtin_bswap32(w);
  return p;
}

// The port's side: guest memory with the title's vertices, the command processor wired to the
// renderer as the graphics system wires it, and the game window.
struct Port {
  qel::test::TempDir folder;
  title::fixtures::GuestEnv env;
  std::unique_ptr<ShaderCache> cache;
  CommandProcessor cp;
  std::vector<uint32_t> first_frame;  // the shader loads' microcode stays where it was loaded
  HWND window = 0;
  uint32_t vertices = 0;
  uint32_t front_buffer = 0;
  uint32_t frames = 0;
  uint64_t drawn = 0;
  uint32_t gamma_change = 0xFFFFFFFFu;
  bool ok = false;

  void Frame() {
    const std::vector<uint32_t> packets = TitleFrame(frames, vertices, front_buffer);
    if (frames == 0) {
      first_frame = packets;
      cp.ExecutePackets(first_frame.data(), static_cast<uint32_t>(first_frame.size()));
    } else {
      cp.ExecutePackets(packets.data(), static_cast<uint32_t>(packets.size()));
    }
    ++frames;
  }

  // Everything the frames asked of the rasteriser has run.
  void Finish() {
    WaitForPresentedFrame();
    uint64_t flushes = 0;
    FlushGpu(flushes);
  }

  void Resize(uint32_t width, uint32_t height) {
    SetWindowSize(window, width, height);
    Frame();
    Finish();
  }
};

Port* ReadyPort() {
  static Port* port = [] {
    auto* p = new Port;
    std::filesystem::current_path(p->folder.path());
    rex::cvar::SetFlagByName("qel_native_gpu_frame_pacing", "false");
    rex::cvar::SetFlagByName("qel_native_gpu_async_pipelines", "false");
    if (!p->env.ok() || !InitDevice())
      return p;
    p->cache = std::make_unique<ShaderCache>((p->folder.path() / "blobs").string(),
                                             (p->folder.path() / "dumps").string());
    SetRendererCalls(NativeRendererCalls());
    p->window = WindowOfSize(1280, 720);
    qel::shared::SetGameWindow(reinterpret_cast<void*>(static_cast<uintptr_t>(p->window)));
    CommandProcessor& cp = p->cp;
    // Drawn draws are counted: the renderer's own count starts again at every frame end.
    cp.on_draw = [p](const DrawPacket& packet) {
      const uint64_t before = State().draw_number;
      ExecuteDraw(p->cp, packet, *p->cache);
      p->drawn += State().draw_number - before;
    };
    cp.on_resolve = [p](const DrawPacket& packet) { ExecuteResolve(p->cp, packet); };
    // The swap takes the guest's gamma ramp first, as the graphics system's does.
    cp.on_swap = [p](uint32_t front, uint32_t width, uint32_t height) {
      const uint32_t change = p->cp.gamma.change_counter.load(std::memory_order_acquire);
      if (change != p->gamma_change) {
        p->gamma_change = change;
        UpdateGammaRamp(p->cp.gamma.ramp, p->cp.gamma.pwl,
                        p->cp.ReadRegister(reg::DC_LUTA_CONTROL));
      }
      EndFrame(front, width, height);
    };
    // The title's triangles and resolve rectangle, big-endian as the game's vertex data is.
    const uint32_t vertices = p->env.AllocPhysical(0x1000);
    const uint32_t front = p->env.AllocPhysical(title::kDemoWidth * title::kDemoHeight * 4);
    if (!vertices || !front)
      return p;
    for (uint32_t t = 0; t < title::kDemoTriangles; ++t) {
      for (uint32_t i = 0; i < 9; ++i)
        p->env.Write32(vertices + t * 36 + 4 * i, Bits(kTriangles[t][i]));
    }
    const float corners[6] = {0, 0, title::kDemoWidth, 0, title::kDemoWidth, title::kDemoHeight};
    for (uint32_t i = 0; i < 6; ++i)
      p->env.Write32(vertices + 0x100 + 4 * i, Bits(corners[i]));
    p->vertices = vertices & 0x1FFFFFFFu;
    p->front_buffer = front & 0x1FFFFFFFu;
    // The first frames wait for the shaders' translation; then every frame draws its three.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    uint64_t before = 0;
    do {
      before = p->drawn;
      p->Frame();
      p->Finish();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (p->drawn - before < title::kDemoTriangles && std::chrono::steady_clock::now() < limit);
    p->ok = p->drawn - before >= title::kDemoTriangles &&
            FindResolvedTexture(p->front_buffer) != nullptr && !State().renderTargets.empty();
    return p;
  }();
  return port->ok ? port : nullptr;
}

constexpr const char* kTriangleSource = R"hlsl(
cbuffer Draw : register(b0) {
  float4 corners[3];
  float4 color;
};
float4 vs(uint id : SV_VertexID) : SV_Position { return float4(corners[id].xyz, 1.0); }
float4 ps() : SV_Target { return color; }
)hlsl";

// The same work recorded straight on the Direct3D 12 stand-in.
struct Bare {
  ComPtr<ID3D12Device> device;
  ComPtr<ID3D12CommandQueue> queue;
  ComPtr<ID3D12CommandAllocator> allocators[3];
  ComPtr<ID3D12GraphicsCommandList> list;
  ComPtr<ID3D12Fence> fence;
  uint64_t fence_values[3] = {};
  uint64_t last_fence = 0;
  ComPtr<ID3D12RootSignature> draw_root, present_root;
  ComPtr<ID3D12PipelineState> draw_pipeline, present_pipeline;
  ComPtr<ID3D12DescriptorHeap> rtvs, views;
  ComPtr<ID3D12Resource> target, front, ramp;
  ComPtr<IDXGISwapChain3> chain;
  ComPtr<ID3D12Resource> back_buffers[3];
  HWND window = 0;
  D3D12_RESOURCE_DESC target_desc = {}, front_desc = {};
  uint32_t width = 0, height = 0;
  uint32_t frames = 0;
  PresentConstants constants = {};
  PictureRect picture;

  ~Bare() {
    Finish();
    chain.Reset();
    if (window)
      win32_standin::UnregisterWindow(window);
  }

  void Finish() {
    if (!queue || !fence)
      return;
    queue->Signal(fence.Get(), ++last_fence);
    fence->SetEventOnCompletion(last_fence, nullptr);  // no event: the call blocks
  }

  ComPtr<ID3D12Resource> Make(D3D12_HEAP_TYPE type, const D3D12_RESOURCE_DESC& desc,
                              D3D12_RESOURCE_STATES state) {
    D3D12_HEAP_PROPERTIES heap = {};
    heap.Type = type;
    ComPtr<ID3D12Resource> r;
    device->CreateCommittedResource(&heap, D3D12_HEAP_FLAG_NONE, &desc, state, nullptr,
                                    IID_PPV_ARGS(&r));
    return r;
  }

  bool Root(const D3D12_ROOT_SIGNATURE_DESC& desc, ComPtr<ID3D12RootSignature>& out) {
    ComPtr<ID3DBlob> blob, errors;
    return SUCCEEDED(
               D3D12SerializeRootSignature(&desc, D3D_ROOT_SIGNATURE_VERSION_1, &blob, &errors)) &&
           SUCCEEDED(device->CreateRootSignature(0, blob->GetBufferPointer(), blob->GetBufferSize(),
                                                 IID_PPV_ARGS(&out)));
  }

  bool Pipeline(std::string_view source, ID3D12RootSignature* root, DXGI_FORMAT format,
                ComPtr<ID3D12PipelineState>& out) {
    ComPtr<ID3DBlob> vs, ps, errors;
    if (FAILED(D3DCompile(source.data(), source.size(), "bare", nullptr, nullptr, "vs", "vs_5_1", 0,
                          0, &vs, &errors)) ||
        FAILED(D3DCompile(source.data(), source.size(), "bare", nullptr, nullptr, "ps", "ps_5_1", 0,
                          0, &ps, &errors))) {
      return false;
    }
    D3D12_GRAPHICS_PIPELINE_STATE_DESC pd = {};
    pd.pRootSignature = root;
    pd.VS = {vs->GetBufferPointer(), vs->GetBufferSize()};
    pd.PS = {ps->GetBufferPointer(), ps->GetBufferSize()};
    pd.BlendState.RenderTarget[0].RenderTargetWriteMask = D3D12_COLOR_WRITE_ENABLE_ALL;
    pd.SampleMask = UINT_MAX;
    pd.RasterizerState.FillMode = D3D12_FILL_MODE_SOLID;
    pd.RasterizerState.CullMode = D3D12_CULL_MODE_NONE;
    pd.PrimitiveTopologyType = D3D12_PRIMITIVE_TOPOLOGY_TYPE_TRIANGLE;
    pd.NumRenderTargets = 1;
    pd.RTVFormats[0] = format;
    pd.SampleDesc = {1, 0};
    return SUCCEEDED(device->CreateGraphicsPipelineState(&pd, IID_PPV_ARGS(&out)));
  }

  // Targets of the sizes the port's frames use; a swap chain of the window's size.
  bool Make(const D3D12_RESOURCE_DESC& target_of_port, const D3D12_RESOURCE_DESC& front_of_port,
            uint32_t w, uint32_t h) {
    width = w;
    height = h;
    if (FAILED(D3D12CreateDevice(nullptr, D3D_FEATURE_LEVEL_11_0, IID_PPV_ARGS(&device))))
      return false;
    D3D12_COMMAND_QUEUE_DESC qd = {};
    device->CreateCommandQueue(&qd, IID_PPV_ARGS(&queue));
    for (auto& a : allocators)
      device->CreateCommandAllocator(D3D12_COMMAND_LIST_TYPE_DIRECT, IID_PPV_ARGS(&a));
    device->CreateCommandList(0, D3D12_COMMAND_LIST_TYPE_DIRECT, allocators[0].Get(), nullptr,
                              IID_PPV_ARGS(&list));
    list->Close();
    device->CreateFence(0, D3D12_FENCE_FLAG_NONE, IID_PPV_ARGS(&fence));

    D3D12_ROOT_PARAMETER draw_param = {};
    draw_param.ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    draw_param.Constants = {0, 0, 16};
    const D3D12_ROOT_SIGNATURE_DESC draw_desc = {1, &draw_param, 0, nullptr,
                                                 D3D12_ROOT_SIGNATURE_FLAG_NONE};
    // The port's present bindings: the front buffer in a table, ten root constants, the gamma
    // ramp as a root shader resource view, a linear clamping sampler.
    D3D12_DESCRIPTOR_RANGE range = {D3D12_DESCRIPTOR_RANGE_TYPE_SRV, 1, 0, 0, 0};
    D3D12_ROOT_PARAMETER present_params[3] = {};
    present_params[0].ParameterType = D3D12_ROOT_PARAMETER_TYPE_DESCRIPTOR_TABLE;
    present_params[0].DescriptorTable = {1, &range};
    present_params[0].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    present_params[1].ParameterType = D3D12_ROOT_PARAMETER_TYPE_32BIT_CONSTANTS;
    present_params[1].Constants = {0, 0, 10};
    present_params[1].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    present_params[2].ParameterType = D3D12_ROOT_PARAMETER_TYPE_SRV;
    present_params[2].Descriptor = {1, 0};
    present_params[2].ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    D3D12_STATIC_SAMPLER_DESC sampler = {};
    sampler.Filter = D3D12_FILTER_MIN_MAG_MIP_LINEAR;
    sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D12_TEXTURE_ADDRESS_MODE_CLAMP;
    sampler.MaxLOD = D3D12_FLOAT32_MAX;
    sampler.ShaderVisibility = D3D12_SHADER_VISIBILITY_PIXEL;
    const D3D12_ROOT_SIGNATURE_DESC present_desc = {3, present_params, 1, &sampler,
                                                    D3D12_ROOT_SIGNATURE_FLAG_NONE};
    // The port's colour targets are typeless, drawn through unorm views.
    const DXGI_FORMAT draw_format = target_of_port.Format == DXGI_FORMAT_R8G8B8A8_TYPELESS
                                        ? DXGI_FORMAT_R8G8B8A8_UNORM
                                        : target_of_port.Format;
    if (!Root(draw_desc, draw_root) || !Root(present_desc, present_root) ||
        !Pipeline(kTriangleSource, draw_root.Get(), draw_format, draw_pipeline) ||
        !Pipeline(PresentShaderSource(), present_root.Get(), DXGI_FORMAT_R8G8B8A8_UNORM,
                  present_pipeline)) {
      return false;
    }

    D3D12_DESCRIPTOR_HEAP_DESC hd = {D3D12_DESCRIPTOR_HEAP_TYPE_RTV, 4,
                                     D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&rtvs));
    hd = {D3D12_DESCRIPTOR_HEAP_TYPE_CBV_SRV_UAV, 1, D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE, 0};
    device->CreateDescriptorHeap(&hd, IID_PPV_ARGS(&views));
    target_desc = target_of_port;
    front_desc = front_of_port;
    target = Make(D3D12_HEAP_TYPE_DEFAULT, target_desc, D3D12_RESOURCE_STATE_RENDER_TARGET);
    front = Make(D3D12_HEAP_TYPE_DEFAULT, front_desc, D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    D3D12_RESOURCE_DESC bd = {};
    bd.Dimension = D3D12_RESOURCE_DIMENSION_BUFFER;
    bd.Width = kGammaRampBytes;
    bd.Height = bd.DepthOrArraySize = bd.MipLevels = 1;
    bd.SampleDesc = {1, 0};
    bd.Layout = D3D12_TEXTURE_LAYOUT_ROW_MAJOR;
    ramp = Make(D3D12_HEAP_TYPE_UPLOAD, bd, D3D12_RESOURCE_STATE_GENERIC_READ);
    if (!target || !front || !ramp)
      return false;
    void* bytes = nullptr;
    ramp->Map(0, nullptr, &bytes);
    std::memcpy(bytes, State().gamma_ramp.data(), kGammaRampBytes);
    D3D12_CPU_DESCRIPTOR_HANDLE rtv = rtvs->GetCPUDescriptorHandleForHeapStart();
    D3D12_RENDER_TARGET_VIEW_DESC target_view = {};
    target_view.Format = draw_format;
    target_view.ViewDimension = D3D12_RTV_DIMENSION_TEXTURE2D;
    device->CreateRenderTargetView(target.Get(), &target_view, rtv);
    D3D12_SHADER_RESOURCE_VIEW_DESC front_view = {};
    front_view.Format = front_desc.Format == DXGI_FORMAT_R8G8B8A8_TYPELESS
                            ? DXGI_FORMAT_R8G8B8A8_UNORM
                            : front_desc.Format;
    front_view.ViewDimension = D3D12_SRV_DIMENSION_TEXTURE2D;
    front_view.Shader4ComponentMapping = D3D12_DEFAULT_SHADER_4_COMPONENT_MAPPING;
    front_view.Texture2D.MipLevels = 1;
    device->CreateShaderResourceView(front.Get(), &front_view,
                                     views->GetCPUDescriptorHandleForHeapStart());

    window = WindowOfSize(w, h);
    ComPtr<IDXGIFactory4> factory;
    if (FAILED(CreateDXGIFactory2(0, IID_PPV_ARGS(&factory))))
      return false;
    DXGI_SWAP_CHAIN_DESC1 sd = {};
    sd.Width = w;
    sd.Height = h;
    sd.Format = DXGI_FORMAT_R8G8B8A8_UNORM;
    sd.SampleDesc = {1, 0};
    sd.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
    sd.BufferCount = 3;
    sd.Scaling = DXGI_SCALING_STRETCH;
    sd.SwapEffect = DXGI_SWAP_EFFECT_FLIP_DISCARD;
    ComPtr<IDXGISwapChain1> chain1;
    if (FAILED(
            factory->CreateSwapChainForHwnd(queue.Get(), window, &sd, nullptr, nullptr, &chain1)) ||
        FAILED(chain1.As(&chain))) {
      return false;
    }
    const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);
    for (UINT i = 0; i < 3; ++i) {
      if (FAILED(chain->GetBuffer(i, IID_PPV_ARGS(&back_buffers[i]))))
        return false;
      rtv.ptr += increment;
      device->CreateRenderTargetView(back_buffers[i].Get(), nullptr, rtv);
    }
    // The port's picture: the guest's 1280x720 at its scale, fitted into the window.
    constants =
        MakePresentConstants(title::kDemoWidth, title::kDemoHeight, State().scaleQuarters, false,
                             title::kDemoWidth, title::kDemoHeight, PictureSettings{});
    picture = FitPicture(w, h, title::kDemoWidth, title::kDemoHeight);
    return true;
  }

  void Barrier(ID3D12Resource* r, D3D12_RESOURCE_STATES from, D3D12_RESOURCE_STATES to) {
    D3D12_RESOURCE_BARRIER b = {};
    b.Type = D3D12_RESOURCE_BARRIER_TYPE_TRANSITION;
    b.Transition = {r, D3D12_RESOURCE_BARRIER_ALL_SUBRESOURCES, from, to};
    list->ResourceBarrier(1, &b);
  }

  void Frame() {
    const uint32_t slot = frames % 3;
    // The slot's previous frame has run before its allocator is reset.
    if (fence_values[slot] && fence->GetCompletedValue() < fence_values[slot])
      fence->SetEventOnCompletion(fence_values[slot], nullptr);
    allocators[slot]->Reset();
    list->Reset(allocators[slot].Get(), nullptr);
    const D3D12_CPU_DESCRIPTOR_HANDLE rtv_start = rtvs->GetCPUDescriptorHandleForHeapStart();
    const UINT increment = device->GetDescriptorHandleIncrementSize(D3D12_DESCRIPTOR_HEAP_TYPE_RTV);

    // The three triangles over the guest's 1280x720 at the port's scale.
    const uint32_t q = State().scaleQuarters;
    const float guest_w = static_cast<float>((title::kDemoWidth * q + 3) / 4);
    const float guest_h = static_cast<float>((title::kDemoHeight * q + 3) / 4);
    list->SetGraphicsRootSignature(draw_root.Get());
    list->SetPipelineState(draw_pipeline.Get());
    list->OMSetRenderTargets(1, &rtv_start, FALSE, nullptr);
    const D3D12_VIEWPORT viewport = {0, 0, guest_w, guest_h, 0, 1};
    const D3D12_RECT scissor = {0, 0, static_cast<LONG>(guest_w), static_cast<LONG>(guest_h)};
    list->RSSetViewports(1, &viewport);
    list->RSSetScissorRects(1, &scissor);
    list->IASetPrimitiveTopology(D3D_PRIMITIVE_TOPOLOGY_TRIANGLELIST);
    for (uint32_t t = 0; t < title::kDemoTriangles; ++t) {
      float draw[16] = {};
      for (uint32_t v = 0; v < 3; ++v)
        std::copy(kTriangles[t] + 3 * v, kTriangles[t] + 3 * v + 3, draw + 4 * v);
      std::copy(std::begin(title::kDemoColors[t]), std::end(title::kDemoColors[t]), draw + 12);
      if (t == 0)
        draw[13] = static_cast<float>(frames % 60) / 60.0f;
      list->SetGraphicsRoot32BitConstants(0, 16, draw, 0);
      list->DrawInstanced(3, 1, 0, 0);
    }

    // The resolve: the picture copied into the front buffer.
    Barrier(target.Get(), D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_COPY_SOURCE);
    Barrier(front.Get(), D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE,
            D3D12_RESOURCE_STATE_COPY_DEST);
    D3D12_TEXTURE_COPY_LOCATION dst = {};
    dst.pResource = front.Get();
    dst.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    D3D12_TEXTURE_COPY_LOCATION src = {};
    src.pResource = target.Get();
    src.Type = D3D12_TEXTURE_COPY_TYPE_SUBRESOURCE_INDEX;
    const D3D12_BOX box = {
        0,
        0,
        0,
        std::min(static_cast<UINT>(guest_w), static_cast<UINT>(front_desc.Width)),
        std::min(static_cast<UINT>(guest_h), front_desc.Height),
        1};
    list->CopyTextureRegion(&dst, 0, 0, 0, &src, &box);
    Barrier(front.Get(), D3D12_RESOURCE_STATE_COPY_DEST,
            D3D12_RESOURCE_STATE_PIXEL_SHADER_RESOURCE);
    Barrier(target.Get(), D3D12_RESOURCE_STATE_COPY_SOURCE, D3D12_RESOURCE_STATE_RENDER_TARGET);

    // The present blit into the back buffer.
    const UINT k = chain->GetCurrentBackBufferIndex();
    ID3D12Resource* back = back_buffers[k].Get();
    D3D12_CPU_DESCRIPTOR_HANDLE back_rtv = rtv_start;
    back_rtv.ptr += SIZE_T{k + 1} * increment;
    Barrier(back, D3D12_RESOURCE_STATE_PRESENT, D3D12_RESOURCE_STATE_RENDER_TARGET);
    if (picture.width < width || picture.height < height) {
      const float black[4] = {0, 0, 0, 1};
      list->ClearRenderTargetView(back_rtv, black, 0, nullptr);
    }
    list->OMSetRenderTargets(1, &back_rtv, FALSE, nullptr);
    const D3D12_VIEWPORT blit = {picture.left, picture.top, picture.width, picture.height, 0, 1};
    const D3D12_RECT whole = {0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    list->RSSetViewports(1, &blit);
    list->RSSetScissorRects(1, &whole);
    list->SetGraphicsRootSignature(present_root.Get());
    list->SetPipelineState(present_pipeline.Get());
    ID3D12DescriptorHeap* heaps[] = {views.Get()};
    list->SetDescriptorHeaps(1, heaps);
    list->SetGraphicsRootDescriptorTable(0, views->GetGPUDescriptorHandleForHeapStart());
    list->SetGraphicsRoot32BitConstants(1, 10, &constants, 0);
    list->SetGraphicsRootShaderResourceView(2, ramp->GetGPUVirtualAddress());
    list->DrawInstanced(3, 1, 0, 0);
    Barrier(back, D3D12_RESOURCE_STATE_RENDER_TARGET, D3D12_RESOURCE_STATE_PRESENT);
    list->Close();
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    chain->Present(0, 0);
    queue->Signal(fence.Get(), ++last_fence);
    fence_values[slot] = last_fence;
    ++frames;
  }
};

struct Block {
  double cpu = 0;
  double wall = 0;
};

template <typename Body, typename Done>
Block RunBlock(Body&& frame, Done&& finish) {
  const double cpu = ProcessCpuSeconds();
  const double wall = WallSeconds();
  for (uint32_t i = 0; i < kFramesPerBlock; ++i)
    frame();
  finish();
  return {ProcessCpuSeconds() - cpu, WallSeconds() - wall};
}

// range(0) x range(1): the window's size.
void BM_DemoFrame(benchmark::State& state) {
  Port* port = ReadyPort();
  if (!port) {
    state.SkipWithError("no device, no shaders or no frame");
    return;
  }
  const auto w = static_cast<uint32_t>(state.range(0));
  const auto h = static_cast<uint32_t>(state.range(1));
  port->Resize(w, h);
  if (State().swapChainWidth != w || State().swapChainHeight != h) {
    state.SkipWithError("the port's swap chain did not take the window's size");
    return;
  }
  ID3D12Resource* port_target = nullptr;
  for (const auto& [key, target] : State().renderTargets) {
    if (target && !target->isDepth && target->resource)
      port_target = target->resource.Get();
  }
  ResolvedTexture* port_front = FindResolvedTexture(port->front_buffer);
  if (!port_target || !port_front || !port_front->texture) {
    state.SkipWithError("the port's frame left no render target or front buffer");
    return;
  }
  Bare bare;
  if (!bare.Make(port_target->GetDesc(), port_front->texture->GetDesc(), w, h)) {
    state.SkipWithError("the bare frame could not be set up");
    return;
  }
  bare.Frame();
  bare.Finish();
  auto port_frame = [port] { port->Frame(); };
  auto port_finish = [port] { port->Finish(); };
  auto bare_frame = [&bare] { bare.Frame(); };
  auto bare_finish = [&bare] { bare.Finish(); };
  Block port_total, bare_total;
  bool port_first = true;
  for (auto _ : state) {
    Block p, b;
    if (port_first) {
      p = RunBlock(port_frame, port_finish);
      b = RunBlock(bare_frame, bare_finish);
    } else {
      b = RunBlock(bare_frame, bare_finish);
      p = RunBlock(port_frame, port_finish);
    }
    port_first = !port_first;
    port_total.cpu += p.cpu;
    port_total.wall += p.wall;
    bare_total.cpu += b.cpu;
    bare_total.wall += b.wall;
    state.SetIterationTime(p.wall / kFramesPerBlock);
  }
  const double frames = static_cast<double>(state.iterations()) * kFramesPerBlock;
  state.counters["port_cpu_ms"] = port_total.cpu * 1e3 / frames;
  state.counters["standin_cpu_ms"] = bare_total.cpu * 1e3 / frames;
  state.counters["ratio"] = port_total.cpu > 0 ? bare_total.cpu / port_total.cpu : 0.0;
  state.counters["times_base"] = bare_total.cpu > 0 ? port_total.cpu / bare_total.cpu : 0.0;
  state.counters["port_wall_ms"] = port_total.wall * 1e3 / frames;
  state.counters["standin_wall_ms"] = bare_total.wall * 1e3 / frames;
}
BENCHMARK(BM_DemoFrame)->Args({1280, 720})->Args({320, 180})->UseManualTime();

}  // namespace
