// The menu screens' background videos are decoded only while a menu is up. The game keeps
// decoding the movie textures of its menu package ("VMRScreens") in the levels, where they took a
// third of the render thread; the override of one codec's per-frame decode step (guest
// 0x82934B38, r3 the codec) skips the step for those codecs while the menu mouse's last look
// (less than 250 ms ago) found no menu movie on top. Which movie texture a codec decodes is found
// by a walk of the object array, so the answer is kept per codec until its +4 word changes.
#include <tarnrecomp_pch.h>
#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/core_log.h"
#include "base/shared_settings.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "media/media_neighbours.h"

QEL_CVAR_SHARED(bool, qel_menu_movies_only_in_menus, true, "Gameplay",
                "The menu screens' background videos are decoded only while a menu is up (they "
                "took a third of the render thread in the levels)");

namespace {

constexpr uint32_t kCodecStamp = 0x04;
constexpr uint32_t kTextureMovieCodec = 0xDC;
constexpr uint64_t kTopCheckLifeMs = 250;
constexpr size_t kMaxDecisions = 256;

struct Decision {
  uint32_t stamp = 0;
  bool menu_video = false;
};

struct State {
  std::mutex mutex;
  std::unordered_map<uint32_t, Decision> decisions;
};

State& Guard() {
  static State state;
  return state;
}

// Whether a menu is up, or the menu mouse has not looked recently (then every codec decodes).
bool DecodeEverything() {
  const auto check = qel::media::Neighbours().last_top_check;
  uint64_t tick = 0;
  const bool top = check && check(&tick);
  return top || GetTickCount64() - tick > kTopCheckLifeMs;
}

bool MenuCodec(const uint8_t* base, uint32_t codec) {
  qel::probe::GuestProbeScope scope;
  std::string package = "-";
  std::string texture = "-";
  if (uint32_t cls = qel::ue3::FindGuestClass(base, "TextureMovie")) {
    const uint32_t count = qel::ue3::GuestObjectCount(base);
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t object = qel::ue3::GuestObjectAt(base, i);
      if (!qel::ue3::IsAcceptedObjectAddress(object) ||
          qel::probe::ReadWordIfReadable(base, object + qel::ue3::kObjectClass) != cls ||
          qel::probe::ReadWordIfReadable(base, object + kTextureMovieCodec) != codec)
        continue;
      texture = qel::ue3::GuestObjectPath(base, object);
      const uint32_t outer = qel::probe::ReadWordIfReadable(base, object + qel::ue3::kObjectOuter);
      if (outer)
        package = qel::ue3::GuestObjectPath(base, outer);
      break;
    }
  }
  const bool menu_video = package == "VMRScreens";
  QEL_INFO("movie_codec_guard: codec {:08X} plays {}.{}{}", codec, package, texture,
           menu_video ? ": decoded only in the menus" : "");
  return menu_video;
}

}  // namespace

extern "C" void sub_82934B38(PPCContext& ctx, uint8_t* base) {
  const uint32_t codec = ctx.r3.u32;
  if (!codec || !FLAGS_qel_menu_movies_only_in_menus_storage_().Load() || DecodeEverything()) {
    __imp__sub_82934B38(ctx, base);
    return;
  }
  const uint32_t stamp = qel::guest::Read32(base, codec + kCodecStamp);
  bool menu_video = false;
  {
    State& guard = Guard();
    std::lock_guard lock(guard.mutex);
    auto found = guard.decisions.find(codec);
    if (found != guard.decisions.end() && found->second.stamp == stamp) {
      menu_video = found->second.menu_video;
    } else {
      menu_video = MenuCodec(base, codec);
      if (guard.decisions.size() > kMaxDecisions)
        guard.decisions.clear();
      guard.decisions[codec] = Decision{stamp, menu_video};
    }
  }
  if (!menu_video)
    __imp__sub_82934B38(ctx, base);
}
