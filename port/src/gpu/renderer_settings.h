// The native renderer's settings: the switch between the native renderer and the SDK's GPU
// plugin, quality, pacing and upload options, picture adjustments, ambient occlusion and the
// renderer's diagnostics. One accessor per setting returns its storage (no lookup, no lock, no
// range check). The settings the command, present and upload threads read while the options
// pages and the port menu may change them are shared settings (Load and Store); the five read
// once at set-up and the renderer switch are plain. Every change callback does nothing, so a
// setting read once at set-up takes effect at the next start.
#pragma once

#include <cstdint>
#include <string>

#include "base/shared_settings.h"

std::string& FLAGS_qel_native_gpu_storage_();
QEL_CVAR_DECLARE(bool, qel_native_gpu_dump_shaders);
QEL_CVAR_DECLARE(bool, qel_native_gpu_smoke_edges);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_edram_mirrors);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_async_pipelines);
QEL_CVAR_DECLARE(bool, qel_native_gpu_occlusion_queries);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_submit_draws);
QEL_CVAR_DECLARE(int32_t, qel_native_gpu_occlusion_samples);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_capture_frame);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_trace_ring);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_occlusion_depth_snap);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_writeback_texels);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_capture_draws);
QEL_CVAR_SHARED_DECLARE(std::string, qel_native_gpu_capture_after_draws);
QEL_CVAR_SHARED_DECLARE(std::string, qel_native_gpu_skip_shaders);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_debug_upload_vertices);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_debug_layer);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_stats_every);
QEL_CVAR_SHARED_DECLARE(double, qel_native_gpu_resolution_scale);
QEL_CVAR_SHARED_DECLARE(bool, qel_vsync);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_anisotropy);
QEL_CVAR_SHARED_DECLARE(double, qel_brightness);
QEL_CVAR_SHARED_DECLARE(double, qel_contrast);
QEL_CVAR_SHARED_DECLARE(double, qel_saturation);
QEL_CVAR_SHARED_DECLARE(double, qel_sharpen);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_ambient_occlusion);
QEL_CVAR_SHARED_DECLARE(bool, qel_ambient_occlusion_debug);
QEL_CVAR_SHARED_DECLARE(bool, qel_ambient_occlusion_half);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_placed_textures);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_upload_threads);
QEL_CVAR_SHARED_DECLARE(bool, qel_fxaa_debug);
QEL_CVAR_SHARED_DECLARE(double, qel_ambient_occlusion_near);
QEL_CVAR_SHARED_DECLARE(double, qel_ambient_occlusion_radius);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_small_target_width);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_memory_budget_mb);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_vblank_hz);
QEL_CVAR_SHARED_DECLARE(int32_t, qel_native_gpu_pacing_margin_us);
QEL_CVAR_SHARED_DECLARE(bool, qel_native_gpu_frame_pacing);
