// Registered in this order during static initialisation; unregistered in reverse at exit.
#include "gpu/renderer_settings.h"

#include <cmath>
#include <cstdio>
#include <string>

namespace {

// The renderer draws at 1 to 4 times the guest's resolution: a number outside that is kept as
// given and drawn at the nearest end, which is said once. A text that is no finite number is
// refused.
std::string ScaleText(double scale) {
  char text[32];
  // A scale outside 1..4 is stored as given, so a huge one such as 1e300 can arrive here; snprintf
  // cuts its text to 31 characters and the terminator.
  std::snprintf(text, sizeof(text), "%.2f", scale);
  return text;
}

// On entry out holds the scale in force. With 2.0 in force, "5" is reported with 4.00 and stored
// as 5.0, "0.5" is reported with 1.00 and stored as 0.5, and "inf" is reported with 2.00 and
// leaves 2.0. Code that reads the setting must therefore limit it to 1..4 itself.
bool ParseResolutionScale(std::string_view text, double& out) {
  double scale = 0.0;
  if (!qel::cvars::ParseDouble(text, scale))
    return false;
  // Tested before the range, because both comparisons below are false for a NaN, which would then
  // be stored without a report.
  if (!std::isfinite(scale)) {
    qel::cvars::ReportValue("qel_native_gpu_resolution_scale", text, "is no finite number",
                            ScaleText(out));
    // True although nothing was stored: the text has been dealt with and reported here, and out
    // keeps its earlier value. False is left for text that ParseDouble cannot read.
    return true;
  }
  if (scale < 1.0 || scale > 4.0) {
    qel::cvars::ReportValue("qel_native_gpu_resolution_scale", text, "is outside 1..4",
                            ScaleText(scale < 1.0 ? 1.0 : 4.0));
  }
  out = scale;
  return true;
}

}  // namespace

QEL_CVAR_STRING(qel_native_gpu, "on", "GPU",
                "Renderer: on (native D3D12), off (ReXGlue Xenos emulation plugin)",
                .allowed({"on", "off"}));
// ShaderCache writes HLSL and disassembly only in Compile, which a usable blob skips; empty
// shader_cache/ first to get them for every shader. A shader that fails to compile there is dumped
// whatever this says.
QEL_CVAR(bool, qel_native_gpu_dump_shaders, false, "GPU",
         "Native renderer: dump every shader to shader_dump/ (microcode; HLSL and disassembly of "
         "those compiled, not taken from shader_cache/)");
// ShaderCache patches the smoke shader's HLSL before hashing it for the blob's name, so patched
// and unpatched forms have separate cache files and switching needs no cache clean-up.
QEL_CVAR(bool, qel_native_gpu_smoke_edges, true, "GPU",
         "Native renderer: smoke, fire, heat haze and fog of the half-resolution particles reach "
         "the edges of objects in them by depth-aware upsampling (false = the game's "
         "full-resolution redraw of the edges, which comes out as a dark stepped outline)");
QEL_CVAR_SHARED(
    bool, qel_native_gpu_edram_mirrors, true, "GPU",
    "Native renderer: EDRAM tiles taken back unchanged from another surface need no transfer");
QEL_CVAR_SHARED(
    bool, qel_native_gpu_async_pipelines, true, "GPU",
    "Native renderer: create pipelines never seen before on a background thread (the draw is "
    "skipped meanwhile) instead of stalling the frame");
QEL_CVAR(bool, qel_native_gpu_occlusion_queries, true, "GPU",
         "Native renderer: count occlusion query samples on the GPU (false = always report "
         "qel_native_gpu_occlusion_samples)");
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_submit_draws, 48, "GPU",
    "Native renderer: submit the frame's commands early, after at least this many draws, when "
    "the GPU is idle or occlusion queries were ended (0 = only at idle/swap)");
// Keep this above zero for normal play: zero samples tells the game that the object is fully
// hidden.
QEL_CVAR(int32_t, qel_native_gpu_occlusion_samples, 1000, "GPU",
         "Native renderer: samples reported by occlusion queries that are not counted on the GPU");
// Since 0 means off, frame 0 cannot be asked for.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_capture_frame, 0, "GPU",
    "Native renderer: write every draw/resolve of this frame to frame_trace.txt (0 = off)");
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_trace_ring, 0, "GPU",
    "Native renderer: keep a short record of every draw of the last N frames and stamp the "
    "frame number on the picture; ring.dump writes asked-for frames to ring_dump/ (0 = off)");
QEL_CVAR_SHARED(
    bool, qel_native_gpu_occlusion_depth_snap, false, "GPU",
    "Native renderer debugging: copy the depth buffer before the first occlusion query draw of "
    "every frame (a frame whose queries drop to 0 samples writes it to depth_snap_<frame>.raw), "
    "and check whether the queries' vertices and indices changed after their draw");
// The default equals a 64x64 target: a resolve of that size is copied back, while a full 1280x720
// one (921,600 texels) stays on the GPU.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_writeback_texels, 4096, "GPU",
    "Native renderer: resolves of up to this many texels are copied back to guest memory");
// Has an effect only in a frame chosen for capture.
QEL_CVAR_SHARED(
    bool, qel_native_gpu_capture_draws, false, "GPU",
    "Native renderer: in captured frames also save the render target every 100 draws (large "
    "at 2x)");
// The draw numbers come from an earlier capture's frame_trace.txt, so they hold only as long as
// the frame issues the same draws.
QEL_CVAR_SHARED_STRING(
    qel_native_gpu_capture_after_draws, "", "GPU",
    "Native renderer: in captured frames save color, depth and stencil after these "
    "draws (comma separated draw numbers of frame_trace.txt)");
QEL_CVAR_SHARED_STRING(qel_native_gpu_skip_shaders, "", "GPU",
                       "Native renderer debugging: skip draws of these shaders (comma separated "
                       "vsXXXXXXXX / psXXXXXXXX, first 8 hex digits of the hash)");
QEL_CVAR_SHARED(
    bool, qel_native_gpu_debug_upload_vertices, false, "GPU",
    "Native renderer debugging: upload fetched vertex pages on every draw (ignore write tracking)");
QEL_CVAR_SHARED(
    bool, qel_native_gpu_debug_layer, false, "GPU",
    "Native renderer: enable the D3D12 debug layer, messages go to native_gpu.log (slow)");
// At 60 frames a second the default writes every 10 seconds. Zero means never, so it must be
// tested before it is used as a divisor.
QEL_CVAR_SHARED(int32_t, qel_native_gpu_stats_every, 600, "GPU",
                "Native renderer: write native_gpu.log stats every N frames (0 = never)");
// The parser does not round to the steps of 0.25: "1.3" is stored as 1.3. The cost grows with the
// square, so 2 draws 4 times the guest's pixels and 4 draws 16 times.
QEL_CVAR_SHARED_PARSED(
    double, qel_native_gpu_resolution_scale, 2.0, ParseResolutionScale, "GPU",
    "Native renderer: internal resolution multiplier in steps of 0.25 (1 = 1280x720 at 16:9, "
    "1.5 = 1920x1080, 2 = 2560x1440, up to 4)");
QEL_CVAR_SHARED(
    bool, qel_vsync, false, "GPU",
    "Vertical sync: frames are shown on the display's refresh (no tearing, adds latency)");
// The range also admits numbers the text does not list, such as 3, so code that reads this cannot
// count on a power of two.
QEL_CVAR_SHARED(
    int32_t, qel_anisotropy, 0, "GPU",
    "Anisotropic filtering forced on the game's mip-mapped textures: 0 = as the game, 2, 4, 8 "
    "or 16",
    .range(0, 16));
// A gamma curve moves the mid-tones and leaves black and full white in place. The lower limit
// stays above zero, so the value can serve as an exponent or a divisor.
QEL_CVAR_SHARED(double, qel_brightness, 1.0, "GPU",
                "Picture brightness (a gamma curve on the presented frame, 1 = the game's)",
                .range(0.5, 2));
QEL_CVAR_SHARED(double, qel_contrast, 1.0, "GPU", "Picture contrast (1 = the game's)",
                .range(0.5, 1.5));
QEL_CVAR_SHARED(double, qel_saturation, 1.0, "GPU", "Colour saturation (0 = grey, 1 = the game's)",
                .range(0, 2));
QEL_CVAR_SHARED(double, qel_sharpen, 0.0, "GPU",
                "Contrast-adaptive sharpening of the presented frame (0 = off, 1 = strongest)",
                .range(0, 1));
QEL_CVAR_SHARED(
    int32_t, qel_ambient_occlusion, 0, "GPU",
    "Screen-space ambient occlusion of the port over the game's scene: 0 = off, 1 = normal, 2 "
    "= strong",
    .range(0, 2));
QEL_CVAR_SHARED(
    bool, qel_ambient_occlusion_debug, false, "Debug",
    "Shows the ambient occlusion alone in place of the scene (before the translucency and the "
    "post-processing)");
// Half resolution in both directions leaves a quarter of the pixels to compute; the blur and the
// upsampling take back part of that gain.
QEL_CVAR_SHARED(
    bool, qel_ambient_occlusion_half, true, "GPU",
    "Ambient occlusion computed at half resolution, blurred and brought up by depth (false: "
    "every pixel, about three times the GPU time)");
QEL_CVAR_SHARED(bool, qel_native_gpu_placed_textures, true, "GPU",
                "Guest textures are placed in 64 MB heaps the renderer reuses (false: a committed "
                "resource each, ~0.4 ms to create: the hitches of streaming)");
// With 0, 8 cores give 4 threads and 16 cores give 6, as half of them would be 8. The limit of 6
// belongs to that automatic choice; a number given outright may go up to 16.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_upload_threads, 0, "GPU",
    "Threads converting guest textures for upload: 0 = half the cores (at most 6), 1 = on the "
    "command thread",
    .range(0, 16));
QEL_CVAR_SHARED(bool, qel_fxaa_debug, false, "Debug",
                "Paints the pixels FXAA (qel_antialiasing = 2) finds on an edge red");
// With near at 10, depth 1 lies at view z 10, depth 0.5 at 20 and depth 0.01 at 1000: a larger
// depth is nearer. The lower limit keeps near above zero, where every z would collapse to 0.
QEL_CVAR_SHARED(double, qel_ambient_occlusion_near, 10.0, "Debug",
                "Ambient occlusion: the game's near clipping plane (view z = near / depth)",
                .range(0.1, 100));
QEL_CVAR_SHARED(double, qel_ambient_occlusion_radius, 60.0, "Debug",
                "Ambient occlusion: the radius around a point that occludes it, world units",
                .range(5, 500));
// Measured in guest pixels, before the resolution scale: a 320 wide copy of a 1280 wide picture
// stays at guest resolution, a 640 wide one is scaled, and 480 itself still counts as small.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_small_target_width, 480, "GPU",
    "Native renderer: render targets at most this wide (guest pixels: downsampled copies, "
    "blur, bloom, depth of field) are emulated at guest resolution - their draws and what is "
    "resolved from them sample resolved textures through guest-sized copies (0 = never)");
// The default is already 2^32 bytes, one more than a uint32_t holds, so convert it to bytes in 64
// bits.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_memory_budget_mb, 4096, "GPU",
    "Native renderer: most memory its render targets and resolved textures hold, in MiB; "
    "beyond it the least recently used are freed, as a driver pages out video memory",
    .range(64, 1048576));
// At 60 a blank comes every 16.7 ms; the limits give 33.3 ms at 30 and 4.2 ms at 240.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_vblank_hz, 60, "GPU",
    "Native renderer: vertical blank rate seen by the game (with a 1-vblank presentation "
    "interval the frame rate follows it; see qel_fps_unlock)",
    .range(30, 240));
// In microseconds: the default of 4 ms is about a quarter of a 60 Hz frame. It matters only while
// qel_native_gpu_frame_pacing is on.
QEL_CVAR_SHARED(
    int32_t, qel_native_gpu_pacing_margin_us, 4000, "GPU",
    "Native renderer: qel_native_gpu_frame_pacing holds frames up to this many microseconds "
    "longer after a late one, so that the next frames that come as late still make their slot "
    "(0 = only from the last present)",
    .range(0, 10000));
// For a target of 120 the frame time is 8.3 ms: a frame ready 5 ms after the last one is held for
// about 3.3 ms, before any margin, and one that takes longer than 8.3 ms has nothing left to wait
// for.
QEL_CVAR_SHARED(
    bool, qel_native_gpu_frame_pacing, true, "GPU",
    "Native renderer: with qel_fps_unlock a frame that is ready early is held until the frame "
    "time of qel_fps_target has passed since the last one (even frame times when frames take "
    "turns being long and short, as with qel_decouple)");
