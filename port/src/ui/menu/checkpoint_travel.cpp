// The debug console's checkpoint machinery: travel, checkpoint loads with their backing out of
// the front-end menus, the start checkpoint, the travel list and the co-op start checkpoint.
#include "ui/menu/checkpoint_travel.h"

#include <tarnrecomp_pch.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <memory>
#include <string_view>
#include <utility>

#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "input/input_script.h"
#include "media/cutscene_skip.h"
#include "menus/menu_movies.h"
#include "sim/coop_debug.h"
#include "ui/menu/console.h"
#include "ui/menu/console_guest.h"
#include "ui/menu/console_seam.h"

// Takes a checkpoint id to the guest's travel function and watches the travels the game makes
// itself. CheckpointCommand loads at once, or leaves the id in pending for PendingCheckpointStep
// while a front-end submenu is open. StartCheckpointStep works across calls as a state machine
// that gets through the title screen and then runs the same console command. OnTravel receives the
// guest's travel calls, logs them and may rewrite one co-op URL. The stepping state belongs to the
// game thread; the load time and the co-op flag are atomic, and the event list is guarded by the
// console lock.
QEL_CVAR_SHARED_STRING(qel_start_checkpoint, "", "Debug",
                       "Debug: load this campaign checkpoint (e.g. 02_01) as soon as the title "
                       "screen is up");
QEL_CVAR_SHARED_STRING(qel_coop_start_checkpoint, "", "Debug",
                       "Debug, both players: the first online co-op game started from the lobby "
                       "begins at this checkpoint (e.g. 05_00) instead of the save slot's");

namespace qel::console {

namespace {

constexpr uint32_t kTravelFunction = 0x824A79E0u;
constexpr uint32_t kTitleScreenUp = 0x824D5BF0u;
// Byte offsets of the pointers TravelTarget follows: from the world to the holder, then from the
// holder to the array, whose first word is the target.
constexpr uint32_t kWorldTravelHolder = 80;
constexpr uint32_t kTravelArray = 140;
constexpr uint32_t kMaxTravelRecordCount = 511;  // the count includes the terminating zero

constexpr int64_t kSecond = 1'000'000'000;
// Times are in nanoseconds, so this is 1.2 seconds.
constexpr int64_t kBackPressInterval = 1'200'000'000;
constexpr int64_t kBackOutLimit = 10 * kSecond;
constexpr int64_t kRecentLoad = 30 * kSecond;
constexpr int64_t kTitleHold = 2 * kSecond;
constexpr int64_t kStartDeadline = 180 * kSecond;

constexpr char kCheckpointUrl[] =
    "Checkpoint?LocalPlayers=1?AutoSpawnPAI=1?LoadSaveGame?CheckpointToLoad=";
constexpr char kCheckpointPrefix[] = "Checkpoint?";
// sizeof counts the terminating zero, so one is taken off: 11 characters here, 17 for kLoadKey.
constexpr size_t kCheckpointPrefixLength = sizeof(kCheckpointPrefix) - 1;
constexpr char kLoadKey[] = "CheckpointToLoad=";
constexpr size_t kLoadKeyLength = sizeof(kLoadKey) - 1;

// Game thread.
std::string pending;
int64_t pending_since = 0;
int64_t last_back_press = 0;
StartState start_state = StartState::WaitTitle;
bool title_seen = false;
int64_t title_since = 0;
int64_t next_skip = 0;
int64_t start_deadline = 0;
// Written on the game thread, read anywhere.
std::atomic<int64_t> last_load{0};
// Under the console lock.
std::deque<std::string> travel_events;
// The travel override's, on whichever guest thread travels.
std::atomic<bool> coop_start_used{false};

seam::Neighbours neighbours;  // the tests' stand-ins, game thread

bool MoviePlaying() {
  return neighbours.movie_playing ? neighbours.movie_playing() : skip::MoviePlaying();
}
void RequestSkip() {
  if (neighbours.request_skip)
    neighbours.request_skip();
  else
    skip::RequestSkip();
}
void PressButton(std::string_view script) {
  if (neighbours.queue_input_script)
    neighbours.queue_input_script(script);
  else
    inputscript::QueueInputScript(script);
}

// The world's travel target; 0 when a word on the way is zero.
uint32_t TravelTarget(const uint8_t* base, uint32_t* world_out) {
  const uint32_t world = ReadWord(base, kWorldPointer);
  *world_out = world;
  // Each step is read only when the one before gave an address, so a world not yet set up ends in
  // 0 instead of a read near address zero.
  const uint32_t holder = world ? ReadWord(base, world + kWorldTravelHolder) : 0;
  const uint32_t array = holder ? ReadWord(base, holder + kTravelArray) : 0;
  return array ? ReadWord(base, array) : 0;
}

bool IsFrontEndSubmenu(const std::string& name) {
  // The prefix is 12 characters long. The main menu and the title screen share it but are left
  // out, since a load need not back out of them.
  return name.size() >= 12 && name.compare(0, 12, "VMRScreens.F") == 0 &&
         name != "VMRScreens.F01_MainMenu" && name != "VMRScreens.F00_TitleScreen";
}

// The URL sent to the co-op start checkpoint.
std::string WithCheckpoint(const std::string& url, const std::string& checkpoint) {
  // With 05_00, "Checkpoint?CheckpointToLoad=02_01?X=1" becomes
  // "Checkpoint?CheckpointToLoad=05_00?X=1", and "Checkpoint?X=1" becomes
  // "Checkpoint?X=1?CheckpointToLoad=05_00".
  const size_t key = url.find(kLoadKey);
  if (key == std::string::npos)
    return url + "?" + kLoadKey + checkpoint;
  const size_t value = key + kLoadKeyLength;
  // Stays empty when the old value runs to the end of the URL; otherwise it keeps the next
  // question mark and all that follows.
  std::string tail;
  if (value < url.size()) {
    const size_t next = url.find('?', value);
    if (next != std::string::npos)
      tail = url.substr(next);
  }
  return url.substr(0, value) + checkpoint + tail;
}

// The URL of the string record at a guest address; false when the record cannot be read.
bool ReadTravelUrl(const uint8_t* base, uint32_t record, std::string& url) {
  if (!record)
    return false;
  // The record's first word points to the characters and the second is their count, zero included;
  // a count of 1 is therefore an empty text and is accepted.
  const uint32_t characters = ReadWord(base, record);
  const uint32_t count = ReadWord(base, record + 4);
  if (!characters || count < 1 || count > kMaxTravelRecordCount ||
      !probe::IsGuestRangeReadable(base, characters, count)) {
    return false;
  }
  url = guest::ReadText(base, characters, count);
  return true;
}

void NoteTravel(std::string url) {
  std::lock_guard lock(ConsoleLock());
  // The oldest events go first once the limit is passed, so a long session does not grow the list.
  travel_events.push_back(std::move(url));
  while (travel_events.size() > kTravelEventLimit)
    travel_events.pop_front();
}

}  // namespace

bool Travel(PPCContext& ctx, uint8_t* base, const std::string& url) {
  uint32_t world = 0;
  const uint32_t target = TravelTarget(base, &world);
  // Checked before anything is written to guest memory: without a target or with an overlong URL,
  // nothing is called.
  if (!target || url.size() > kMaxGameLine) {
    WriteLog("travel: no target (world %08X) or bad URL: %s\n", world, url.c_str());
    return false;
  }
  const uint32_t record = Scratch(ctx, kRecordBelow);
  MakeStringRecord(ctx, base, url);
  guest::CallGuest(ctx, base, kTravelFunction,
                   {guest::RegisterFromU32(target), guest::RegisterFromU32(record), 0, 0, 0});
  // The guest reads the record during the call, so it is released only after the return.
  ReleaseStringRecord(ctx, base, record);
  WriteLog("travel: %s (target %08X)\n", url.c_str(), target);
  return true;
}

bool LoadCheckpoint(PPCContext& ctx, uint8_t* base, const std::string& id) {
  const bool travelled = Travel(ctx, base, kCheckpointUrl + id);
  // Only a travel that was made sets the time; a failed one leaves CheckpointLoadRecent as it was.
  if (travelled)
    last_load.store(Now(), std::memory_order_relaxed);
  return travelled;
}

bool InFrontEndSubmenu() {
  return IsFrontEndSubmenu(menumouse::TopMovieName());
}

bool CheckpointLoadRecent() {
  const int64_t loaded = last_load.load(std::memory_order_relaxed);
  // Zero means no load yet and must be tested apart, or a clock still under 30 seconds would count
  // as recent. A load at 100 s is recent at 129 s and no longer at 130 s.
  return loaded != 0 && Now() - loaded < kRecentLoad;
}

std::vector<std::string> TravelEvents() {
  // Returns a copy made under the lock, so the caller can go through it while new travels arrive.
  std::lock_guard lock(ConsoleLock());
  return {travel_events.begin(), travel_events.end()};
}

void CheckpointCommand(PPCContext& ctx, uint8_t* base, const std::string& line,
                       const std::string& id) {
  const std::string top = menumouse::TopMovieName();
  if (IsFrontEndSubmenu(top)) {
    // A newer command replaces an id still waiting and starts its time limit anew.
    pending = id;
    pending_since = Now();
    // Zero frees the first press from the interval of an earlier command.
    last_back_press = 0;
    WriteLog("checkpoint %s: backing out of %s to the main menu first\n", id.c_str(), top.c_str());
    AddHistory(line, "back to the main menu first", true);
    return;
  }
  const bool loaded = LoadCheckpoint(ctx, base, id);
  AddHistory(line, loaded ? "" : "no travel target", loaded);
}

void PendingCheckpointStep(PPCContext& ctx, uint8_t* base) {
  if (pending.empty())
    return;
  const int64_t now = Now();
  // Presses B at most every 1.2 seconds while a submenu is on top. After 10 seconds the load goes
  // ahead from whatever screen is up.
  if (InFrontEndSubmenu() && now - pending_since < kBackOutLimit) {
    if (now - last_back_press >= kBackPressInterval) {
      last_back_press = now;
      PressButton("b");
    }
    return;
  }
  // Out of the submenus, the load still waits out the interval of the last press: after a press at
  // 3.6 s it comes at 4.8 s. The 10 second limit ends this wait too.
  if (now - last_back_press < kBackPressInterval && now - pending_since < kBackOutLimit)
    return;
  // Emptied before the load, so a failed travel is logged once and not tried again on the next
  // step.
  const std::string id = std::exchange(pending, std::string());
  const bool loaded = LoadCheckpoint(ctx, base, id);
  WriteLog("checkpoint %s: from %s%s\n", id.c_str(), menumouse::TopMovieName().c_str(),
           loaded ? "" : " (no travel target)");
}

void StartCheckpointStep(PPCContext& ctx, uint8_t* base) {
  if (start_state == StartState::Finished)
    return;
  // The snapshot holds this text for the whole step, even if the setting is changed meanwhile.
  const std::shared_ptr<const std::string> checkpoint =
      FLAGS_qel_start_checkpoint_storage_().Snapshot();
  const int64_t now = Now();
  // An empty setting finishes the machine for good, so a value set later is not picked up. Once
  // the checkpoint is ordered, the wait for a title screen over the level ends at the deadline.
  if (checkpoint->empty() ||
      (start_state == StartState::CheckpointOrdered && now > start_deadline)) {
    start_state = StartState::Finished;
    return;
  }
  // A movie restarts the title's hold time, and a skip is asked for at most once a second.
  if (MoviePlaying()) {
    title_since = 0;
    if (now >= next_skip) {
      next_skip = now + kSecond;
      RequestSkip();
    }
    return;
  }
  // Without a local controller the hold time keeps restarting, so no button is pressed yet.
  if (!FirstLocalController(base)) {
    title_seen = false;
    title_since = now;
    return;
  }
  const bool up = guest::CallGuest(ctx, base, kTitleScreenUp, {0, 0, 0, 0, 0}).r3 != 0;
  // Any change of the title's state starts a new hold; zero, left by a movie, does so even when
  // the state is the same.
  if (up != title_seen || title_since == 0) {
    title_seen = up;
    title_since = now;
    return;
  }
  if (now - title_since <= kTitleHold)
    return;
  // Each action below needs a further hold of more than 2 seconds, so START is not pressed on
  // every step.
  title_since = now;
  if (up) {
    const bool ordered = start_state == StartState::CheckpointOrdered;
    WriteLog("start checkpoint: START on the title screen%s\n", ordered ? " over the level" : "");
    PressButton("start");
    // Before the order, a title that stays up gets START again after each hold; after the order,
    // one press ends the work.
    start_state = ordered ? StartState::Finished : StartState::StartPressed;
  } else if (start_state == StartState::StartPressed) {
    // Reached when the title has been gone for the hold time after START.
    Run(ctx, base, "checkpoint " + *checkpoint);
    start_deadline = now + kStartDeadline;
    start_state = StartState::CheckpointOrdered;
  }
}

void OnTravel(PPCContext& ctx, uint8_t* base) {
  std::string url;
  // ctx.r4 carries the URL's record. When it cannot be read, the travel goes on untouched and
  // unlogged.
  if (!ReadTravelUrl(base, ctx.r4.u32, url)) {
    __imp__sub_824A79E0(ctx, base);
    return;
  }
  const uint32_t players = SessionPlayerCount(base);
  WriteLog("travel event (frame %u, %u player(s) in session): %s\n", coopdebug::LockstepFrame(base),
           players, url.c_str());
  NoteTravel(url);

  const std::shared_ptr<const std::string> checkpoint =
      FLAGS_qel_coop_start_checkpoint_storage_().Snapshot();
  // The exchange stands last on purpose: a solo travel or another kind of URL must not use up the
  // single rewrite. If two threads get this far together, only one sees false and goes on.
  if (coop_start_used.load(std::memory_order_acquire) || players < 2 || checkpoint->empty() ||
      url.size() < kCheckpointPrefixLength ||
      url.compare(0, kCheckpointPrefixLength, kCheckpointPrefix) != 0 ||
      coop_start_used.exchange(true, std::memory_order_acq_rel)) {
    __imp__sub_824A79E0(ctx, base);
    return;
  }
  const std::string rewritten = WithCheckpoint(url, *checkpoint);
  if (rewritten.size() > kMaxGameLine) {
    // The text would not fit the console's own limit (nor, much longer, the scratch area below
    // the caller's stack pointer): the game travels where it meant to.
    WriteLog("co-op start: %s -> %s is longer than %zu characters, the travel keeps its URL\n",
             url.c_str(), rewritten.c_str(), kMaxGameLine);
    __imp__sub_824A79E0(ctx, base);
    return;
  }
  WriteLog("co-op start: %s -> %s\n", url.c_str(), rewritten.c_str());

  // The context's first kPPCContextRestoredBytes bytes are kept, so the caller gets its registers
  // back as they were before the arguments were changed.
  alignas(16) uint8_t entry[kPPCContextRestoredBytes];
  std::memcpy(entry, &ctx, sizeof(entry));
  const uint32_t record = Scratch(ctx, kRecordBelow);
  const uint32_t stack = Scratch(ctx, guest::kScratchSize);
  MakeStringRecord(ctx, base, rewritten);
  // The stack pointer moves below the scratch area, so the callee's own frames do not overwrite
  // the record.
  ctx.r1.u64 = stack;
  ctx.r4.u64 = record;
  __imp__sub_824A79E0(ctx, base);
  // Taken before the restore overwrites r3, and put back last, because the release also works on
  // ctx.
  const uint64_t result = ctx.r3.u64;
  std::memcpy(&ctx, entry, sizeof(entry));
  ReleaseStringRecord(ctx, base, record);
  ctx.r3.u64 = result;
}

namespace seam {

// Passing a default Neighbours brings the real modules back.
void SetNeighbours(const Neighbours& stand_ins) {
  neighbours = stand_ins;
}

void ResetCheckpoints() {
  pending.clear();
  pending_since = 0;
  last_back_press = 0;
  start_state = StartState::WaitTitle;
  title_seen = false;
  title_since = 0;
  next_skip = 0;
  start_deadline = 0;
  last_load.store(0);
  {
    std::lock_guard lock(ConsoleLock());
    travel_events.clear();
  }
  coop_start_used.store(false);
}

}  // namespace seam

}  // namespace qel::console

// Stands at the address Travel calls, kTravelFunction. OnTravel hands every call on to
// __imp__sub_824A79E0 exactly once, so no travel is swallowed.
extern "C" void sub_824A79E0(PPCContext& ctx, uint8_t* base) {
  qel::console::OnTravel(ctx, base);
}
