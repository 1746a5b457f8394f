// The achievements: the title's and its downloadable content's definitions loaded into the
// runtime's achievement manager in the game language, the catalogue "catalog.tsv" and the icons
// exported for a launcher, the unlock notice and the achievements page of the port menu.
#pragma once

#include <rex/system/achievement_manager.h>
#include <rex/system/xdbf.h>
#include <rex/ui/imgui_compat.h>

#include <cstdint>
#include <filesystem>
#include <string>

#include "base/shared_settings.h"

namespace rex::ui {
class ImmediateTexture;
}

QEL_CVAR_SHARED_DECLARE(bool, qel_achievement_notices);

namespace qel::ach {

struct AchievementCategory {
  const char* english;
  const char* russian;  // UTF-8
  int32_t ids[12];      // ended by the first 0
};
inline constexpr int kCategoryCount = 7;
extern const AchievementCategory kAchievementCategories[kCategoryCount];

struct RussianAchievementText {
  uint64_t id;
  const char* name;         // null: the XDBF texts serve
  const char* description;  // null with the name
  const char* locked_text;  // null: none
};
inline constexpr int kRussianRowCount = 58;
extern const RussianAchievementText kRussianAchievementTexts[kRussianRowCount];

struct AchievementTexts {
  std::string name;
  std::string description;
  std::string locked_text;
};

// The category row that lists the id, or -1.
int CategoryOf(uint32_t id);

// Builds and installs the list, registers the unlock callback once and exports the catalogue
// and the icons into cache_folder (no export when it is empty). UI thread, at module set-up.
void Setup(const std::filesystem::path& cache_folder);

// The texts of an entry in a language code ("en", "ru", "de", "fr", "es", "it").
AchievementTexts TextsFor(const rex::system::util::XdbfWrapper& source,
                          const rex::system::util::XdbfAchievementTableEntry& entry,
                          const char* code);

// folder \ "achievements" \ "icons" \ "<image id>.png".
std::filesystem::path IconPath(const std::filesystem::path& folder, uint32_t image_id);

// Unlock notice. Any thread: queues a notice of the achievement (nothing while
// qel_achievement_notices is off) and hands DrawUnlockNotice to overlay slot 2.
void QueueUnlockNotice(const rex::system::AchievementInfo& achievement);
// UI thread: queues the next achievement of the runtime's list that is shown while locked.
void TestNotice();
// UI thread, the overlay slot's callable: draws the first notice; false once none is left.
bool DrawUnlockNotice();
// The icon's texture of the overlay layer's drawer, or null.
rex::ui::ImmediateTexture* IconTexture(const rex::system::AchievementInfo& achievement);
// The one Russian flag of the notice and the page, asked on first use.
bool RussianTexts();

// Achievements page (UI thread).
void Count(int& unlocked, int& total);
void ScrollList(float step);
void DrawList(ImVec2 min, ImVec2 max, bool rebuild, float alpha);

}  // namespace qel::ach
