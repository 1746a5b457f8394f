// Achievement icons as textures of an immediate drawer: an achievement's PNG picture, from its
// icon path when it has one, else from the title's XDBF image of its image id, decoded once and
// kept for the cache's life.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "rex/system/achievement_manager.h"
#include "rex/ui/immediate_drawer.h"

namespace rex {
class Runtime;
}

namespace rex::ui {

class AchievementIconCache {
 public:
  AchievementIconCache(ImmediateDrawer* drawer, Runtime* runtime);
  AchievementIconCache(const AchievementIconCache&) = delete;
  AchievementIconCache& operator=(const AchievementIconCache&) = delete;

  // The icon's texture, or null when it has none or its picture cannot be read (a failure is
  // remembered: the file is not read again).
  ImmediateTexture* GetIcon(const system::AchievementInfo& achievement);

 private:
  ImmediateDrawer* drawer_;
  Runtime* runtime_;
  std::map<std::pair<std::string, uint32_t>, std::unique_ptr<ImmediateTexture>> icons_;
};

}  // namespace rex::ui
