// The live menu movies and the menu mouse's small shared state. The game draws its menus with
// Scaleform movies that live in guest memory as UE3 objects of the class "GFxMovie"; a scan lists
// them as MenuMovie records, and the top menu movie is the last record whose on-top byte is 1.
//
// Threads: the pad-poll thread (the game thread, noted every frame) runs both polls, the scan and
// the wheel hand-over, and writes everything here. Other threads read the menu mode and the last
// top check (relaxed atomics), the shop owner (an atomic) and the top movie's name (one lock).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace rex::ui {
class Window;
}

namespace qel::menumouse {

// Guest layout (big-endian): in a GFxMovie object the native movie record at +0x44, the name
// array (data, count with the terminator) at +0x78/+0x7C, the on-top byte at +0x92; in the native
// record the width at +0x14, the height at +0x18 and the movie view at +0x34; a movie view's
// first word is its virtual table, 0x8220F8A0.
inline constexpr uint32_t kMovieRecordPointer = 0x44;
inline constexpr uint32_t kMovieNameData = 0x78;
inline constexpr uint32_t kMovieNameCount = 0x7C;
inline constexpr uint32_t kMovieOnTop = 0x92;
inline constexpr uint32_t kRecordWidth = 0x14;
inline constexpr uint32_t kRecordHeight = 0x18;
inline constexpr uint32_t kRecordView = 0x34;
inline constexpr uint32_t kMovieViewTable = 0x8220F8A0u;
// In a movie view: the viewport's left and top (the mouse events' origin) and the mouse count.
inline constexpr uint32_t kViewLeft = 0x40;
inline constexpr uint32_t kViewTop = 0x44;
inline constexpr uint32_t kViewMouseCount = 0x9B8;
inline constexpr uint32_t kMovieNameMax = 128;

struct MenuMovie {
  uint32_t object = 0;  // the GFxMovie object
  uint32_t movie = 0;   // its movie view
  float width = 0.0f;
  float height = 0.0f;
  std::string name;
  uint8_t on_top = 0;
};

void SetWindow(rex::ui::Window* window);
void NotePadPollThread();

std::vector<MenuMovie> ScanMenuMovies(uint8_t* base);
std::vector<uint32_t> MenuMovies(uint8_t* base);

std::string TopMovieName();
bool LastTopCheck(uint64_t* when);
bool MenuMode();
int32_t ShopOwner();
uint16_t WheelButton(bool up);
bool AddWheelStep(bool up);

// For the menu mouse's own files.
rex::ui::Window* GameWindow();
bool OnPadPollThread();     // the caller is the noted pad-poll thread
bool PadPollThreadNoted();  // a thread has been noted
// The last record on top, or null.
const MenuMovie* TopMovie(const std::vector<MenuMovie>& movies);
void StoreTopCheck(bool found, const std::string& name);
void PublishMenuMode(bool menu);
void PublishShopOwner(int32_t owner);
void SetWheelTaps(uint16_t up, uint16_t down);
void SetWheelTargets(bool weapons, bool zoom);
void ClearWheelSteps();
// The shop's wheel targets and their step counters (pad-poll thread).
bool WeaponsWheelTarget();
bool ZoomWheelTarget();
int32_t WheelSteps(bool zoom);
void SetWheelSteps(bool zoom, int32_t steps);

}  // namespace qel::menumouse
