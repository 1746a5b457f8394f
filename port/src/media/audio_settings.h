// Volumes over the game's sound. Speech, effects and music act inside the game: the override of
// its bus-volume setter (guest 0x830D7B60) lowers the level the game asks for the twenty buses
// the port knows by their category's volume, remembers the game's own levels, and the per-frame
// step sends them again when a category volume changes. The master volume and the mutes act on
// the runtime's audio output: a thread moves the output gain toward the master gain every 10 ms
// in steps of at most 0.067; the app stops it in its orderly shutdown, before the runtime goes.
#pragma once

#include <rex/ppc_context.h>

#include <cstdint>

#include "base/shared_settings.h"

namespace rex::ui {
class Window;
}

QEL_CVAR_SHARED_DECLARE(double, qel_volume);
QEL_CVAR_SHARED_DECLARE(bool, qel_audio_mute);
QEL_CVAR_SHARED_DECLARE(bool, qel_audio_background_mute);
QEL_CVAR_SHARED_DECLARE(double, qel_volume_speech);
QEL_CVAR_SHARED_DECLARE(double, qel_volume_effects);
QEL_CVAR_SHARED_DECLARE(double, qel_volume_music);

namespace qel::audio {

enum class BusCategory : uint8_t { kSpeech = 0, kEffects = 1, kMusic = 2 };

struct Bus {
  uint32_t hash;  // as the game passes it in r3
  BusCategory category;
};

inline constexpr int kBusCount = 20;
extern const Bus kBuses[kBusCount];

// The object value of the game's own bus levels (r5), the only ones remembered.
inline constexpr uint32_t kGameLevelObject = 0xFFFFFFFFu;

// The level (0..100) the game asks for, lowered by a category factor (its volume clamped to
// 0..1): unchanged from 0.9999 up, 0 at 0.001 and below, else L + 20 log10(factor) / 0.963
// clamped to 0..100.
float RescaleLevel(float level, double factor);

// Once a frame on the game thread: resends the remembered levels of the categories whose volume
// changed since the last frame.
void ApplyBusVolumes(PPCContext& ctx, uint8_t* base);

// Remembers the window (for the background mute) and starts the output-gain thread once.
void StartOutputGain(rex::ui::Window* window);
// Stops and joins the output-gain thread (the app's shutdown); it sets no gain afterwards.
void StopOutputGain();

// 0 while muted, else qel_volume clamped to 0..1.5.
double MasterGain();

// The output-gain thread's body: runs until StopOutputGain.
void OutputGainThread();

// One step of the gain: the target on the first step (previous below 0), else the previous gain
// moved toward the target by at most 0.067.
float NextGain(float previous, float target);

}  // namespace qel::audio
