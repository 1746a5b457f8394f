// The achievement unlock chime: one second of stereo sound synthesised in the program (a rising
// sweep, then a slightly detuned three-partial bell with a small reverberation), normalised to
// the effective volume and kept as a 16-bit PCM WAV image in memory, played with PlaySoundW.
// The image is made anew only when the effective volume changed. UI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "base/shared_settings.h"

QEL_CVAR_SHARED_DECLARE(double, qel_achievement_sound);

namespace qel::ach {

inline constexpr int kChimeRate = 44100;
inline constexpr int kChimeFrames = 44100;
inline constexpr size_t kChimeImageSize = 44 + 4 * kChimeFrames;  // 176,444 bytes

// Plays the chime at qel_achievement_sound x min(master gain, 1); nothing at all at 0 or below.
void PlayUnlockChime();

// Four feedback combs and two all-pass stages; the delays scale with scale.
std::vector<double> ChimeReverb(const std::vector<double>& input, double scale);

// The WAV image for an effective volume (above 1 plays as 1).
std::vector<uint8_t> SynthesiseChime(double volume);

// The image kept by the last chime (empty before the first one with a positive volume).
const std::vector<uint8_t>& ChimeImage();

}  // namespace qel::ach
