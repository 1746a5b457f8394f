/*
 * Synthesises the achievement unlock sound as a 16-bit stereo WAV image and plays it from memory.
 * PlayUnlockChime multiplies the volume setting by the master gain and has SynthesiseChime rebuild
 * the image when that product has changed. SynthesiseChime mixes a click and a bell, adds
 * ChimeReverb's echo, levels the peak and writes header and samples. The image lives in one static
 * object because Windows reads it while the sound plays, so playback must stop before it is
 * replaced.
 */
#include "media/achievement_chime.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "media/audio_settings.h"

QEL_CVAR_SHARED(double, qel_achievement_sound, 0.4, "General",
                "Volume of the achievement unlock sound, 0..1; 0 = no sound");

namespace qel::ach {

namespace {

struct Chime {
  std::vector<uint8_t> image;
  double volume = -1.0;
};

Chime& State() {
  static Chime chime;
  return chime;
}

void Put16(uint8_t* at, uint32_t v) {
  at[0] = static_cast<uint8_t>(v);
  at[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* at, uint32_t v) {
  Put16(at, v & 0xFFFF);
  Put16(at + 2, v >> 16);
}

int16_t ToSample(double x) {
  if (x > 1.0)
    return 32767;
  return static_cast<int16_t>(std::max(x, -1.0) * 32767.0);
}

}  // namespace

// Returns the echo alone, without x. Four combs run side by side on x and are averaged, then two
// all-pass stages run in turn over the result to thicken it. k stretches the delays: 1.07 makes 5
// ms into 5.35 ms.
std::vector<double> ChimeReverb(const std::vector<double>& x, double k) {
  const size_t count = x.size();
  std::vector<double> y(count, 0.0);
  static constexpr double kCombMs[4] = {29.7, 37.1, 41.1, 43.7};
  static constexpr double kAllPassMs[2] = {5.0, 1.7};
  std::vector<double> line;
  for (double ms : kCombMs) {
    const auto n = static_cast<size_t>(std::trunc(k * ms * kChimeRate / 1000.0));
    if (n == 0)
      continue;
    line.assign(n, 0.0);
    double s = 0.0;
    for (size_t j = 0, at = 0; j < count; ++j) {
      // The oldest sample is read before its slot is overwritten, which gives a delay of n. s
      // smooths the feedback, so high tones die first, and the 0.7 keeps the loop decaying.
      const double b = line[at];
      s = 0.4 * s + 0.6 * b;
      line[at] = x[j] + 0.7 * s;
      y[j] += 0.25 * b;
      if (++at == n)
        at = 0;
    }
  }
  for (double ms : kAllPassMs) {
    const auto n = static_cast<size_t>(std::trunc(k * ms * kChimeRate / 1000.0));
    if (n == 0)
      continue;
    line.assign(n, 0.0);
    for (size_t j = 0, at = 0; j < count; ++j) {
      const double b = line[at];
      const double w = y[j] + 0.5 * b;
      line[at] = w;
      y[j] = b - 0.5 * w;
      if (++at == n)
        at = 0;
    }
  }
  return y;
}

std::vector<uint8_t> SynthesiseChime(double volume) {
  std::vector<double> left(kChimeFrames), right(kChimeFrames);
  double phase = 0.0;
  for (int i = 0; i < kChimeFrames; ++i) {
    const double t = static_cast<double>(i) / kChimeRate;
    // The pitch glides from 380 Hz towards 1320 Hz, so the phase is summed step by step to keep
    // the sine unbroken.
    phase += 6.28318530717958 * (380.0 + 940.0 * (1.0 - std::exp(t / -0.012))) / kChimeRate;
    double click = 0.0;
    if (t < 0.05)
      click = std::sin(phase) * std::sin(std::min(t / 0.04, 1.0) * 3.14159265358979) * 0.45;
    double bell_left = 0.0, bell_right = 0.0;
    // The bell starts 25 ms after the click. Its main tone is about 1315 Hz on the left and 1322
    // Hz on the right, which widens the sound.
    const double u = t - 0.025;
    if (u > 0.0) {
      const double rise = std::sin(std::min(u / 0.01, 1.0) * 1.570796326794895);
      const double e = rise * rise * std::exp(-6.5 * u);
      const double high = 0.08 * std::exp(-10.0 * u);
      bell_left = e *
                  (std::sin(8265.323628139526 * u) + 0.35 * std::sin(4132.693157493887 * u) +
                   high * std::sin(16530.64725627905 * u)) *
                  0.5;
      bell_right = e *
                   (std::sin(8303.60591601267 * u) + 0.35 * std::sin(4151.834446602994 * u) +
                    high * std::sin(16607.21183202534 * u)) *
                   0.5;
    }
    left[i] = click + bell_left;
    right[i] = click + bell_right;
  }
  const std::vector<double> wet_left = ChimeReverb(left, 1.0);
  const std::vector<double> wet_right = ChimeReverb(right, 1.07);
  double peak = 1e-9;
  for (int i = 0; i < kChimeFrames; ++i) {
    left[i] += 0.18 * wet_left[i];
    right[i] += 0.18 * wet_right[i];
    peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
  }
  // Both channels share one peak, which keeps their balance. A volume of 0.4 puts the loudest
  // sample at 0.34 of full scale before the fade.
  const double gain = std::min(1.0, volume) * 0.85 / peak;

  std::vector<uint8_t> image(kChimeImageSize);
  uint8_t* p = image.data();
  std::memcpy(p, "RIFF", 4);
  Put32(p + 4, static_cast<uint32_t>(kChimeImageSize - 8));
  std::memcpy(p + 8, "WAVE", 4);
  std::memcpy(p + 12, "fmt ", 4);
  Put32(p + 16, 16);
  Put16(p + 20, 1);
  Put16(p + 22, 2);
  Put32(p + 24, kChimeRate);
  Put32(p + 28, kChimeRate * 4);
  Put16(p + 32, 4);
  Put16(p + 34, 16);
  std::memcpy(p + 36, "data", 4);
  Put32(p + 40, kChimeFrames * 4);
  uint8_t* out = p + 44;
  for (int i = 0; i < kChimeFrames; ++i, out += 4) {
    // The last 8820 frames fall in a straight line to 1/8820, so the sound does not break off
    // audibly.
    const double fade = std::min(static_cast<double>(kChimeFrames - i) / 8820.0, 1.0);
    Put16(out, static_cast<uint16_t>(ToSample(gain * fade * left[i])));
    Put16(out + 2, static_cast<uint16_t>(ToSample(gain * fade * right[i])));
  }
  return image;
}

void PlayUnlockChime() {
  const double v =
      FLAGS_qel_achievement_sound_storage_().Load() * std::min(qel::audio::MasterGain(), 1.0);
  // Written this way, the test also turns away a NaN.
  if (!(v > 0.0))
    return;
  Chime& chime = State();
  if (v != chime.volume) {
    // The sound that plays may be the old image, which is about to be freed.
    PlaySoundW(nullptr, nullptr, 0);
    chime.image = SynthesiseChime(v);
    chime.volume = v;
  }
  PlaySoundW(reinterpret_cast<LPCWSTR>(chime.image.data()), nullptr,
             SND_ASYNC | SND_NODEFAULT | SND_MEMORY);
}

const std::vector<uint8_t>& ChimeImage() {
  return State().image;
}

}  // namespace qel::ach
