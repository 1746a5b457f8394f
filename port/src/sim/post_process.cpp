/*
 * Carries the anti-aliasing, depth of field and motion blur settings into effect objects in guest
 * memory. A pass reads the settings, decides whether there is anything to do, looks up the effect
 * classes and property offsets, then walks from the engine to its local players and on to their
 * effect chains. What an effect held when first met is remembered, and later values are worked out
 * from that memory, so repeated passes do not build on their own writes. A separate override drops
 * one guest call for wide split-screen.
 */
#include "sim/post_process.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <bit>
#include <map>

#include "base/shared_state.h"
#include "guest/guest_memory.h"
#include "guest/ue3_objects.h"
#include "sim/guest_words.h"

QEL_CVAR_SHARED(
    int32_t, qel_antialiasing, 1, "GPU",
    "Anti-aliasing: 0 = off, 1 = the game's edge anti-aliasing, 2 = FXAA (the port's, in "
    "place of the game's)",
    .range(0, 2));
QEL_CVAR_SHARED(
    bool, qel_depth_of_field, true, "GPU",
    "Depth of field: the game's blur in front of and behind the focus (aiming, scenes)");
QEL_CVAR_SHARED(double, qel_motion_blur, 1.0, "GPU",
                "Motion blur strength: 1 = the game's, 0 = off, up to 2", .range(0.0, 2.0));

namespace qel::effects {

namespace {

constexpr uint32_t kEngine = 0x837B7DF4u;
constexpr uint32_t kLocalPlayers = 0x334;
constexpr uint32_t kLocalPlayerCount = 0x338;
// The fallback offsets stand in when the property lookup gives a result below 1.
constexpr int32_t kFallbackPostProcess = 120;
constexpr int32_t kFallbackChains = 124;
constexpr int32_t kFallbackEffects = 60;
constexpr uint32_t kEffectFlags = 60;
constexpr uint32_t kEnabledBit = 0x40000000u;
constexpr uint32_t kBlurStrength = 104;
// These limits bound the loops, whose counts come from guest memory.
constexpr int32_t kMaxPlayers = 4;
constexpr int32_t kMaxChains = 8;
constexpr int32_t kMaxEffects = 64;
constexpr uint32_t kReapplyEvery = 60;
constexpr uint32_t kSplitScreenCaller = 0x82615374u;

struct State {
  // The settings of the last pass that reached the players, with motion blur already forced to 0
  // where split-screen demands it.
  AppliedSettings last;
  bool applied_once = false;
  uint32_t frames = 0;
  // The key holds no address, so an effect created anew with the same class and name finds its
  // earlier entry, and effects that share a key share one entry.
  std::map<EffectKey, FirstSeenEffect> first_seen;
};

State state;  // game thread only

int32_t OffsetOr(const uint8_t* base, const char* cls, const char* property, int32_t fallback) {
  const int32_t offset = ue3::FindPropertyOffset(base, cls, property);
  return offset < 1 ? fallback : offset;
}

bool WiderThan169(shared::RenderSize size) {
  // The 64-bit products cannot overflow. 1920x1080 gives 17280 on both sides and is not wider;
  // 2560x1080 gives 23040 against 17280 and is.
  return uint64_t{size.width} * 9 > uint64_t{size.height} * 16;
}

int32_t LocalPlayerCount(const uint8_t* base, uint32_t engine) {
  return engine ? static_cast<int32_t>(sim::ReadWord(base, engine + kLocalPlayerCount)) : 0;
}

}  // namespace

void ApplyToChain(uint8_t* base, uint32_t chain, int32_t effects_offset,
                  const EffectClasses& classes, const AppliedSettings& settings) {
  if (!ue3::IsLiveGuestObject(base, chain))
    return;
  const uint32_t data = sim::ReadWord(base, chain + effects_offset);
  // The array's data pointer is at the offset and its element count in the next word.
  const int32_t count = static_cast<int32_t>(sim::ReadWord(base, chain + effects_offset + 4));
  if (!data || count <= 0)
    return;
  for (int32_t i = 0; i < std::min(count, kMaxEffects); ++i) {
    const uint32_t effect = sim::ReadWord(base, data + 4 * static_cast<uint32_t>(i));
    // The range of 108 bytes takes in both the flags at 60 and the blur strength at 104.
    if (!ue3::IsLiveGuestObject(base, effect) ||
        !probe::IsGuestRangeReadable(base, effect, kBlurStrength + 4))
      continue;
    const uint32_t cls = sim::ReadWord(base, effect + ue3::kObjectClass);
    // A class the game lacks is 0 in classes, so an effect with class 0 must go before the
    // comparisons or it would match.
    if (!cls)
      continue;
    const bool is_aa = cls == classes.antialiasing;
    const bool is_dof = cls == classes.depth_of_field;
    const bool is_blur = cls == classes.motion_blur;
    if (!is_aa && !is_dof && !is_blur)
      continue;
    const uint32_t flags = sim::ReadWord(base, effect + kEffectFlags);
    const EffectKey key{cls, sim::ReadWord(base, effect + ue3::kObjectName),
                        sim::ReadWord(base, effect + ue3::kObjectNameNumber)};
    // An existing entry is left as it is; only a new key records the effect's present state,
    // before the writes below change it.
    auto [it, inserted] = state.first_seen.try_emplace(key);
    if (inserted) {
      it->second.enabled = (flags & kEnabledBit) != 0;
      it->second.strength_bits = is_blur ? sim::ReadWord(base, effect + kBlurStrength) : 0;
    }
    const FirstSeenEffect& first = it->second;
    // Starting from the first-seen state means a setting can turn an effect off but never turn on
    // one that was off when first met.
    bool enabled = first.enabled;
    if (is_aa)
      enabled = enabled && settings.antialiasing != 0;
    else if (is_dof)
      enabled = enabled && settings.depth_of_field;
    else
      enabled = enabled && settings.motion_blur > 0.0;
    if (is_blur) {
      uint32_t bits = first.strength_bits;
      // At 1.0 the first-seen bits go back unchanged, without arithmetic. Otherwise the factor
      // applies to the first-seen strength: 0.5 on 2.0 gives 1.0 on every pass, not 0.5 on the
      // second.
      if (settings.motion_blur != 1.0) {
        const float strength =
            static_cast<float>(settings.motion_blur) * std::bit_cast<float>(first.strength_bits);
        bits = std::bit_cast<uint32_t>(strength);
      }
      if (sim::ReadWord(base, effect + kBlurStrength) != bits)
        guest::Write32(base, effect + kBlurStrength, bits);
    }
    // Only the enabled bit changes; the other flags keep their present values.
    const uint32_t new_flags = enabled ? (flags | kEnabledBit) : (flags & ~kEnabledBit);
    if (new_flags != flags)
      guest::Write32(base, effect + kEffectFlags, new_flags);
  }
}

void ApplyPostProcessSettings(PPCContext& ctx, uint8_t* base) {
  (void)ctx;
  const uint32_t engine = sim::ReadWord(base, kEngine);
  const int32_t players = LocalPlayerCount(base, engine);
  const int32_t stored_aa = FLAGS_qel_antialiasing_storage_().Load();
  AppliedSettings settings;
  settings.antialiasing = std::clamp(stored_aa, 0, 2);
  settings.depth_of_field = FLAGS_qel_depth_of_field_storage_().Load();
  settings.motion_blur = std::clamp(FLAGS_qel_motion_blur_storage_().Load(), 0.0, 2.0);
  // Split-screen wider than 16:9: the game's motion blur smears across the two views.
  if (players >= 2 && WiderThan169(shared::GetRenderSize()))
    settings.motion_blur = 0.0;
  // Until a pass has been applied, default settings leave the game's effects untouched. Afterwards
  // the defaults must go through, since that pass is what restores the first-seen values.
  if (!state.applied_once && settings.depth_of_field && stored_aa == 1 &&
      settings.motion_blur == 1.0)
    return;
  if (settings == state.last) {
    // Unchanged settings return 59 times and are applied again on the 60th call, which also
    // reaches effects that have appeared since. Changed settings skip this wait.
    if (++state.frames < kReapplyEvery)
      return;
  }
  state.frames = 0;
  EffectClasses classes;
  classes.antialiasing = ue3::FindGuestClass(base, "ZdEdgeAAEffect");
  classes.depth_of_field = ue3::FindGuestClass(base, "VornDepthOfFieldEffect");
  classes.motion_blur = ue3::FindGuestClass(base, "ZdMotionBlurEffect");
  if (players <= 0 || !engine)
    return;
  const uint32_t array = sim::ReadWord(base, engine + kLocalPlayers);
  if (!array || (!classes.antialiasing && !classes.depth_of_field && !classes.motion_blur))
    return;
  const int32_t post_process =
      OffsetOr(base, "LocalPlayer", "PlayerPostProcess", kFallbackPostProcess);
  const int32_t chains = OffsetOr(base, "LocalPlayer", "PlayerPostProcessChains", kFallbackChains);
  const int32_t effects = OffsetOr(base, "PostProcessChain", "Effects", kFallbackEffects);
  // Recorded only after the checks above. If changed settings arrive while there are no players,
  // the last settings stay old and the next call tries again.
  state.applied_once = true;
  state.last = settings;
  for (int32_t p = 0; p < std::min(players, kMaxPlayers); ++p) {
    const uint32_t player = sim::ReadWord(base, array + 4 * static_cast<uint32_t>(p));
    if (!ue3::IsLiveGuestObject(base, player))
      continue;
    ApplyToChain(base, sim::ReadWord(base, player + post_process), effects, classes, settings);
    const uint32_t data = sim::ReadWord(base, player + chains);
    const int32_t count = static_cast<int32_t>(sim::ReadWord(base, player + chains + 4));
    if (!data || count <= 0)
      continue;
    for (int32_t c = 0; c < std::min(count, kMaxChains); ++c)
      ApplyToChain(base, sim::ReadWord(base, data + 4 * static_cast<uint32_t>(c)), effects, classes,
                   settings);
  }
}

}  // namespace qel::effects

// A game call from 0x82615374 that split-screen on a picture wider than 16:9 goes without.
extern "C" void sub_823B0F30(PPCContext& ctx, uint8_t* base) {
  using namespace qel::effects;
  // The link register holds the guest return address, so only the call from this one place can be
  // skipped; others go straight to the game's function.
  if (static_cast<uint32_t>(ctx.lr) == kSplitScreenCaller) {
    const uint32_t engine = qel::sim::ReadWord(base, kEngine);
    const qel::shared::RenderSize size = qel::shared::GetRenderSize();
    if (engine && LocalPlayerCount(base, engine) >= 2 && size.width * 9u > size.height * 16u)
      return;
  }
  __imp__sub_823B0F30(ctx, base);
}
