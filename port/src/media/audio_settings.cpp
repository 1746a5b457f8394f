#include "media/audio_settings.h"

#include <rex/audio/audio_system.h>
#include <rex/ui/window.h>
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

#include "base/core_log.h"
#include "media/media_clock.h"

QEL_CVAR_SHARED(double, qel_volume, 1.0, "Audio",
                "Master volume of the game's sound (1 = the game's level)", .range(0, 1.5));
QEL_CVAR_SHARED(bool, qel_audio_mute, false, "Audio", "Mute the game's sound");
QEL_CVAR_SHARED(bool, qel_audio_background_mute, false, "Audio",
                "Mute the game's sound while its window is not in focus");
QEL_CVAR_SHARED(double, qel_volume_speech, 1.0, "Audio",
                "Volume of speech (the game's dialogue buses), 0..1", .range(0, 1));
QEL_CVAR_SHARED(double, qel_volume_effects, 1.0, "Audio",
                "Volume of sound effects (the game's other buses), 0..1", .range(0, 1));
QEL_CVAR_SHARED(double, qel_volume_music, 1.0, "Audio",
                "Volume of music (the game's music bus), 0..1", .range(0, 1));

namespace qel::audio {

const Bus kBuses[kBusCount] = {
    {0x094521E7u, BusCategory::kMusic},   {0x423EA402u, BusCategory::kSpeech},
    {0x103AB66Au, BusCategory::kSpeech},  {0x6BE173E4u, BusCategory::kSpeech},
    {0x0F7E3F77u, BusCategory::kSpeech},  {0xF7741176u, BusCategory::kEffects},
    {0x44B1C394u, BusCategory::kEffects}, {0x238E4E17u, BusCategory::kEffects},
    {0x65CAB39Bu, BusCategory::kEffects}, {0x96DF30ECu, BusCategory::kEffects},
    {0x48588DB1u, BusCategory::kEffects}, {0xA23F5180u, BusCategory::kEffects},
    {0x5F445978u, BusCategory::kEffects}, {0x60774C2Eu, BusCategory::kEffects},
    {0xA8EDCFF6u, BusCategory::kEffects}, {0x29E4E790u, BusCategory::kEffects},
    {0xD9A8D1E1u, BusCategory::kEffects}, {0x6141531Au, BusCategory::kEffects},
    {0x4C8F1681u, BusCategory::kEffects}, {0x1E78AC34u, BusCategory::kEffects},
};

namespace {

constexpr float kGainStep = 0.067f;
constexpr uint32_t kGainPeriodMs = 10;

struct Row {
  std::atomic<float> level{0.0f};
  std::atomic<bool> known{false};
  std::atomic<bool> logged{false};
};

struct State {
  Row rows[kBusCount];
  // Game thread only.
  double applied[3] = {1.0, 1.0, 1.0};
  std::atomic<void*> window_handle{nullptr};
  std::mutex thread_mutex;  // the start and the stop
  std::thread thread;
  bool started = false;
  std::atomic<bool> stop{false};
};

State& Audio() {
  // Never destroyed: the gain thread is joined by the app's shutdown, not by a static destructor
  // that may run after the runtime is gone.
  static auto* state = new State;
  return *state;
}

double CategoryVolume(BusCategory category) {
  switch (category) {
    case BusCategory::kSpeech:
      return FLAGS_qel_volume_speech_storage_().Load();
    case BusCategory::kEffects:
      return FLAGS_qel_volume_effects_storage_().Load();
    case BusCategory::kMusic:
      return FLAGS_qel_volume_music_storage_().Load();
  }
  return 1.0;
}

double Factor(BusCategory category) {
  const double volume = CategoryVolume(category);
  return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.0);
}

int FindBus(uint32_t hash) {
  for (int i = 0; i < kBusCount; ++i) {
    if (kBuses[i].hash == hash)
      return i;
  }
  return -1;
}

float GainTarget() {
  if (FLAGS_qel_audio_mute_storage_().Load())
    return 0.0f;
  const double volume = FLAGS_qel_volume_storage_().Load();
  float target = static_cast<float>(std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.5));
  void* handle = Audio().window_handle.load(std::memory_order_acquire);
  if (FLAGS_qel_audio_background_mute_storage_().Load() && handle &&
      GetForegroundWindow() != (HWND) reinterpret_cast<uintptr_t>(handle))
    target = 0.0f;
  return target;
}

}  // namespace

float RescaleLevel(float level, double factor) {
  const double l = level;
  if (factor >= 0.9999)
    return level;
  if (factor <= 0.001)
    return 0.0f;
  return static_cast<float>(std::clamp(l + 20.0 * std::log10(factor) / 0.963, 0.0, 100.0));
}

void ApplyBusVolumes(PPCContext& ctx, uint8_t* base) {
  State& s = Audio();
  bool changed[3] = {};
  bool any = false;
  for (int c = 0; c < 3; ++c) {
    const double volume = CategoryVolume(static_cast<BusCategory>(c));
    if (volume == s.applied[c])  // a NaN is never equal: it counts as changed
      continue;
    s.applied[c] = volume;
    changed[c] = true;
    any = true;
  }
  if (!any)
    return;
  for (int i = 0; i < kBusCount; ++i) {
    const Bus& bus = kBuses[i];
    Row& row = s.rows[i];
    if (!changed[static_cast<int>(bus.category)] || !row.known.load(std::memory_order_relaxed))
      continue;
    // The translated setter itself, not the table's entry: the override would take the lowered
    // level for the game's own.
    PPCContext saved;
    std::memcpy(&saved, &ctx, kPPCContextSavedBytes);
    ctx.r1.u64 = (ctx.r1.u64 & ~uint64_t{15}) - 1024;
    ctx.r3.u64 = bus.hash;
    ctx.r4.u64 = 0;
    ctx.r5.u64 = kGameLevelObject;
    ctx.f1.f64 = RescaleLevel(row.level.load(std::memory_order_relaxed), Factor(bus.category));
    __imp__sub_830D7B60(ctx, base);
    std::memcpy(&ctx, &saved, kPPCContextRestoredBytes);
  }
}

void StartOutputGain(rex::ui::Window* window) {
  State& s = Audio();
  if (window)
    s.window_handle.store(window->native_handle(), std::memory_order_release);
  std::lock_guard lock(s.thread_mutex);
  if (s.started)
    return;
  s.started = true;
  s.stop.store(false, std::memory_order_release);
  s.thread = std::thread(&OutputGainThread);
}

void StopOutputGain() {
  State& s = Audio();
  std::lock_guard lock(s.thread_mutex);
  s.stop.store(true, std::memory_order_release);
  if (s.thread.joinable() && s.thread.get_id() != std::this_thread::get_id())
    s.thread.join();
}

double MasterGain() {
  if (FLAGS_qel_audio_mute_storage_().Load())
    return 0.0;
  const double volume = FLAGS_qel_volume_storage_().Load();
  return std::isnan(volume) ? 0.0 : std::clamp(volume, 0.0, 1.5);
}

float NextGain(float previous, float target) {
  if (previous < 0.0f)
    return target;
  if (target > previous)
    return std::min(previous + kGainStep, target);
  return std::max(previous - kGainStep, target);
}

void OutputGainThread() {
  State& s = Audio();
  float previous = -1.0f;
  while (!s.stop.load(std::memory_order_acquire)) {
    const float gain = NextGain(previous, GainTarget());
    if (s.stop.load(std::memory_order_acquire))
      break;
    rex::audio::SetOutputGain(gain);
    media::SleepMilliseconds(kGainPeriodMs);
    previous = gain;
  }
}

}  // namespace qel::audio

extern "C" void sub_830D7B60(PPCContext& ctx, uint8_t* base) {
  using namespace qel::audio;
  const int i = FindBus(ctx.r3.u32);
  if (i < 0) {
    __imp__sub_830D7B60(ctx, base);
    return;
  }
  Row& row = Audio().rows[i];
  const auto level = static_cast<float>(ctx.f1.f64);
  const uint32_t object = ctx.r5.u32;
  if (object == kGameLevelObject) {
    row.level.store(level, std::memory_order_relaxed);
    row.known.store(true, std::memory_order_relaxed);
  }
  if (!row.logged.exchange(true, std::memory_order_relaxed))
    QEL_INFO("audio: bus volume {:08X} = {} (object {:08X})", kBuses[i].hash, level, object);
  ctx.f1.f64 = RescaleLevel(level, Factor(kBuses[i].category));
  __imp__sub_830D7B60(ctx, base);
}
