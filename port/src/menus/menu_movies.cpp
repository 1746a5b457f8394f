/*
 * Finds the live movie objects in guest memory and holds the state that the menu code shares
 * between polls. ScanMenuMovies walks the guest's object array about twice a second at most,
 * caches the addresses whose class matches, and builds a freshly checked record from each on every
 * call; TopMovie picks from that list. The Store, Publish and Set functions put a poll's findings
 * into one State, which the getters read back. The window pointer, the scan cache and the wheel
 * fields are plain members without a guard.
 */
#include "menus/menu_movies.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/shared_state.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "menus/menus_seam.h"

namespace qel::menumouse {

namespace {

constexpr uint32_t kRescanMs = 500;
// What a record reads of the object: up to and with the on-top byte.
constexpr uint32_t kObjectSpan = kMovieOnTop + 1;
constexpr uint32_t kRecordSpan = kRecordView + 4;
// What the poll reads and writes of a view: its table word to the mouse count.
constexpr uint32_t kViewSpan = kViewMouseCount + 4;

struct ScanState {
  uint32_t movie_class = 0;
  std::vector<uint32_t> objects;
  uint32_t next_scan = 0;
  bool scanned = false;
};

struct State {
  std::atomic<uint32_t> pad_poll_thread{0};
  rex::ui::Window* window = nullptr;
  ScanState scan;
  std::mutex top_mutex;
  std::string top_name;
  std::atomic<uint64_t> last_top_check{0};
  std::atomic<bool> top_found{false};
  std::atomic<bool> menu_mode{false};
  std::atomic<int32_t> shop_owner{-1};
  uint16_t wheel_up = 0;
  uint16_t wheel_down = 0;
  bool weapons_target = false;
  bool zoom_target = false;
  int32_t weapons_steps = 0;
  int32_t zoom_steps = 0;
};

State& S() {
  static auto* state = new State();  // read by threads that may outlive static destructors
  return *state;
}

void Refresh(const uint8_t* base, ScanState& scan, uint32_t now) {
  // Set before anything can end the pass early, so a pass that does not find the class also waits
  // the full 500 ms before the next try. The class, once found, is kept for later passes.
  scan.next_scan = now + kRescanMs;
  scan.scanned = true;
  scan.objects.clear();
  if (!scan.movie_class)
    scan.movie_class = ue3::FindGuestClass(base, "GFxMovie");
  if (!scan.movie_class)
    return;
  const uint32_t count = ue3::GuestObjectCount(base);
  const uint32_t array = probe::ReadWordIfReadable(base, ue3::kObjectArrayData);
  if (!array)
    return;
  // The entries past the end of the array's readable region cannot be objects the game uses.
  const uint64_t readable = probe::ReadableBytes(guest::HostAddress(base, array)) / 4;
  // Each entry is a 4-byte guest address: with a count of 5000 and 16384 readable bytes, 4096
  // entries are walked.
  const uint32_t walk = static_cast<uint32_t>(std::min<uint64_t>(count, readable));
  // The objects lie mostly in one region, front to back: the readable stretch found for one
  // class word serves the words after it without asking the probe again.
  const uint8_t* readable_from = nullptr;
  const uint8_t* readable_to = nullptr;
  for (uint32_t i = 0; i < walk; ++i) {
    const uint32_t object = guest::Read32(base, array + 4 * i);
    if (!object)
      continue;
    const uint8_t* word = guest::HostAddress(base, object + ue3::kObjectClass);
    // Both ends start as null, so the first object asks the probe. An object outside the known
    // stretch starts a new one, and is skipped when not even its four bytes are readable.
    if (word < readable_from || word + 4 > readable_to) {
      readable_from = word;
      readable_to = word + probe::ReadableBytes(word);
      if (word + 4 > readable_to)
        continue;
    }
    if (guest::Read32(base, object + ue3::kObjectClass) == scan.movie_class)
      scan.objects.push_back(object);
  }
}

// Turns a cached address into a record, or returns false. The cache may be some 500 ms old, so the
// chain is checked again link by link before each read: the object, its native record, then the
// view, whose first word must be the known table. An unreadable name does not fail the record; it
// leaves the name empty.
bool BuildRecord(const uint8_t* base, uint32_t object, MenuMovie& out) {
  if (!ue3::IsLiveGuestObject(base, object) ||
      !probe::IsGuestRangeReadable(base, object, kObjectSpan))
    return false;
  const uint32_t record = guest::Read32(base, object + kMovieRecordPointer);
  // The lower bound also refuses null; the upper bound is exclusive, and the address must be a
  // multiple of 4.
  if (record < 0x10000 || record >= 0xA0000000u || record % 4 != 0 ||
      !probe::IsGuestRangeReadable(base, record, kRecordSpan))
    return false;
  const uint32_t view = guest::Read32(base, record + kRecordView);
  if (!view || view % 4 != 0 || !probe::IsGuestRangeReadable(base, view, kViewSpan) ||
      guest::Read32(base, view) != kMovieViewTable)
    return false;
  out.object = object;
  out.movie = view;
  const uint32_t width = guest::Read32(base, record + kRecordWidth);
  const uint32_t height = guest::Read32(base, record + kRecordHeight);
  // A record of exactly 1280 by 720 takes the render size instead: at a render size of 1920 by
  // 1080 the movie reports 1920 by 1080. Other sizes are passed on as they are.
  if (width == 1280 && height == 720) {
    const shared::RenderSize size = shared::GetRenderSize();
    out.width = static_cast<float>(size.width);
    out.height = static_cast<float>(size.height);
  } else {
    out.width = static_cast<float>(width);
    out.height = static_cast<float>(height);
  }
  out.name.clear();
  const uint32_t data = guest::Read32(base, object + kMovieNameData);
  const uint32_t count = guest::Read32(base, object + kMovieNameCount);
  // The count includes the terminator, so 1 is an empty name, and requiring 2 keeps count - 1 from
  // wrapping at 0. A count of 5 reads 4 characters; a count of 500 is cut to 128.
  if (data && count >= 2) {
    const uint32_t length = std::min(count - 1, kMovieNameMax);
    if (probe::IsGuestRangeReadable(base, data, length)) {
      out.name.resize(length);
      for (uint32_t i = 0; i < length; ++i)
        out.name[i] = static_cast<char>(guest::Read8(base, data + i));
    }
  }
  out.on_top = guest::Read8(base, object + kMovieOnTop);
  return true;
}

}  // namespace

void SetWindow(rex::ui::Window* window) {
  S().window = window;
}

rex::ui::Window* GameWindow() {
  return S().window;
}

void NotePadPollThread() {
  S().pad_poll_thread.store(GetCurrentThreadId(), std::memory_order_relaxed);
}

// Zero stands for no thread noted, so before the first NotePadPollThread each caller gets false.
bool OnPadPollThread() {
  const uint32_t noted = S().pad_poll_thread.load(std::memory_order_relaxed);
  return noted != 0 && noted == GetCurrentThreadId();
}

bool PadPollThreadNoted() {
  return S().pad_poll_thread.load(std::memory_order_relaxed) != 0;
}

std::vector<MenuMovie> ScanMenuMovies(uint8_t* base) {
  std::vector<MenuMovie> movies;
  if (!base)
    return movies;
  probe::GuestProbeScope probe_scope;
  ScanState& scan = S().scan;
  const uint32_t now = GetTickCount();
  // The signed difference stays right when the 32-bit tick count wraps: with next_scan at 0x100
  // and now at 0xFFFFFFF0 it is -272, so the scan is not due yet.
  if (!scan.scanned || static_cast<int32_t>(now - scan.next_scan) >= 0)
    Refresh(base, scan, now);
  movies.reserve(scan.objects.size());
  for (uint32_t object : scan.objects) {
    MenuMovie movie;
    // A refused object stays in the cache and is tried again at the next call, so a movie whose
    // view appears later is listed without a new walk.
    if (BuildRecord(base, object, movie))
      movies.push_back(std::move(movie));
  }
  return movies;
}

std::vector<uint32_t> MenuMovies(uint8_t* base) {
  std::vector<uint32_t> views;
  for (const MenuMovie& movie : ScanMenuMovies(base))
    views.push_back(movie.movie);
  return views;
}

// The result points into the caller's vector and is valid only while that vector lives unchanged.
const MenuMovie* TopMovie(const std::vector<MenuMovie>& movies) {
  for (auto it = movies.rbegin(); it != movies.rend(); ++it) {
    if (it->on_top == 1)
      return &*it;
  }
  return nullptr;
}

std::string TopMovieName() {
  State& s = S();
  std::lock_guard lock(s.top_mutex);
  return s.top_name;
}

// The three values are stored one after the other, not as a set: a reader on another thread may
// see the new flag beside the old time or name.
void StoreTopCheck(bool found, const std::string& name) {
  State& s = S();
  s.top_found.store(found, std::memory_order_relaxed);
  s.last_top_check.store(GetTickCount64(), std::memory_order_relaxed);
  std::lock_guard lock(s.top_mutex);
  s.top_name = name;
}

bool LastTopCheck(uint64_t* when) {
  State& s = S();
  if (when)
    *when = s.last_top_check.load(std::memory_order_relaxed);
  return s.top_found.load(std::memory_order_relaxed);
}

bool MenuMode() {
  return S().menu_mode.load(std::memory_order_relaxed);
}

void PublishMenuMode(bool menu) {
  S().menu_mode.store(menu, std::memory_order_relaxed);
}

int32_t ShopOwner() {
  return S().shop_owner.load();
}

void PublishShopOwner(int32_t owner) {
  S().shop_owner.exchange(owner);
}

uint16_t WheelButton(bool up) {
  return up ? S().wheel_up : S().wheel_down;
}

void SetWheelTaps(uint16_t up, uint16_t down) {
  S().wheel_up = up;
  S().wheel_down = down;
}

void SetWheelTargets(bool weapons, bool zoom) {
  S().weapons_target = weapons;
  S().zoom_target = zoom;
}

void ClearWheelSteps() {
  S().weapons_steps = 0;
  S().zoom_steps = 0;
}

bool WeaponsWheelTarget() {
  return S().weapons_target;
}

bool ZoomWheelTarget() {
  return S().zoom_target;
}

int32_t WheelSteps(bool zoom) {
  return zoom ? S().zoom_steps : S().weapons_steps;
}

void SetWheelSteps(bool zoom, int32_t steps) {
  (zoom ? S().zoom_steps : S().weapons_steps) = steps;
}

bool AddWheelStep(bool up) {
  State& s = S();
  if (!s.weapons_target && !s.zoom_target)
    return false;
  // The counters are plain integers, so a step from another thread is refused and not counted.
  if (!OnPadPollThread())
    return false;
  // The weapons target wins when both are set. Up subtracts, down adds, and the clamp limits the
  // backlog: at 3 another step down stays 3, and one step up gives 2. A step lost to the clamp
  // still returns true.
  int32_t& steps = s.weapons_target ? s.weapons_steps : s.zoom_steps;
  steps = std::clamp(steps + (up ? -1 : 1), -3, 3);
  return true;
}

namespace seam {

// The mutex and the atomics keep State from being assigned as a whole, so the fields are reset one
// by one; a field added to State needs its own line here.
void ResetMenuMovies() {
  State& s = S();
  s.pad_poll_thread.store(0);
  s.window = nullptr;
  s.scan = ScanState{};
  {
    std::lock_guard lock(s.top_mutex);
    s.top_name.clear();
  }
  s.last_top_check.store(0);
  s.top_found.store(false);
  s.menu_mode.store(false);
  s.shop_owner.store(-1);
  s.wheel_up = s.wheel_down = 0;
  s.weapons_target = s.zoom_target = false;
  s.weapons_steps = s.zoom_steps = 0;
}

void GetWheelSteps(int32_t* weapons, int32_t* zoom) {
  *weapons = S().weapons_steps;
  *zoom = S().zoom_steps;
}

}  // namespace seam

}  // namespace qel::menumouse
