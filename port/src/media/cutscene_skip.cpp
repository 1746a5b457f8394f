#include "media/cutscene_skip.h"

#include <rex/ui/window.h>
#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_io.h"
#include "coop/session_messages.h"
#include "guest/guest_call.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "media/media_clock.h"
#include "sim/coop_debug.h"
#include "sim/game_session.h"

QEL_CVAR_SHARED(bool, qel_skip_fires_events, true, "Input",
                "A skipped in-engine cinematic still fires the events it would have fired up to "
                "its end (level streaming, mesh swaps)");
QEL_CVAR_SHARED(bool, qel_skip_startup_movies, true, "Input",
                "The startup logo movies are skipped without a key");
QEL_CVAR_SHARED(bool, qel_auto_skip_cutscenes, false, "Input",
                "Every cutscene is skipped without a key: full-screen movies and, in single "
                "player, in-engine cinematics");

namespace qel::skip {

namespace {

constexpr int64_t kRequestLifeNs = 500'000'000;
constexpr int64_t kPartnerLifeNs = 20'000'000'000;
constexpr int64_t kMovieOnScreenNs = 250'000'000;
constexpr int64_t kPassPauseNs = 250'000'000;
constexpr int64_t kAutoCheckNs = 1'000'000'000;
constexpr int64_t kRecentNs = 60'000'000'000;
constexpr uint32_t kSlotsPerFrame = 16384;
constexpr uint32_t kPartnerFrames = 600;
// Movie frames before which nothing ends a movie on this machine, and before which a movie that
// is not a startup movie needs another controller than at its start (the game hands the player a
// fresh controller once its level is up).
constexpr uint32_t kFirstEndFrame = 8;
constexpr uint32_t kLastControllerCheckFrame = 299;
constexpr uint32_t kImageFirst = 0x82000000u;
constexpr uint32_t kImageLast = 0x838BFFBFu;
constexpr std::string_view kMainSequence = "(in Main_Sequence)";

class KeyListener final : public rex::ui::WindowInputListener {
 public:
  void OnKeyDown(rex::ui::KeyEvent& event) override;
};

struct Matinee {
  uint32_t object = 0;
  std::string name;
};

struct State {
  std::atomic<int64_t> request{0};
  std::atomic<int64_t> partner{0};
  std::atomic<int64_t> last_movie{0};
  std::atomic<int64_t> last_non_looping{0};
  // Movie player thread only.
  uint32_t bink_state = 0;
  uint32_t start_controller = 0;
  // Game thread only.
  bool scanning = false;
  uint32_t next_slot = 0;
  int64_t next_pass = 0;
  std::vector<uint32_t> found;
  std::vector<Matinee> tracked;
  int64_t next_auto_check = 0;
  // Read by the queries.
  std::atomic<bool> any_playing{false};
  std::atomic<bool> main_sequence{false};
  std::atomic<int64_t> main_sequence_start{0};
  // The local players' command table, once seen (game thread).
  uint32_t command_table = 0;
  std::atomic<rex::ui::Window*> window{nullptr};
  KeyListener listener;
};

State state;

std::FILE* LogFile() {
  static qel::fileio::File file = qel::fileio::Open("cutscene_skip.log", "w");
  return file.get();
}

void Log(const char* format, ...) {
  std::FILE* file = LogFile();
  if (!file)
    return;
  va_list args;
  va_start(args, format);
  std::vfprintf(file, format, args);
  va_end(args);
  std::fflush(file);
}

// Whether a stamped time is set and at most limit old.
bool Fresh(int64_t stamp, int64_t now, int64_t limit) {
  return stamp != 0 && now - stamp <= limit;
}

void KeyListener::OnKeyDown(rex::ui::KeyEvent& event) {
  if (event.virtual_key != 0x20 && event.virtual_key != 0x0D)
    return;
  if (event.is_repeat)
    return;
  rex::ui::Window* window = state.window.load(std::memory_order_acquire);
  if (!window || !window->IsOpen() || !window->HasFocus())
    return;
  state.request.store(media::SteadyNanoseconds(), std::memory_order_release);
}

uint32_t Word(const uint8_t* base, uint32_t address) {
  return probe::ReadWordIfReadable(base, address);
}

// The controller of the engine's first local player when it is live and ready (+0x210), else 0.
uint32_t ReadyController(const uint8_t* base) {
  uint32_t controller = ue3::LocalPlayerController(base, ue3::kFirstLocalPlayer);
  if (!controller || !ue3::IsLiveGuestObject(base, controller) ||
      Word(base, controller + kControllerReady) == 0)
    return 0;
  return controller;
}

uint32_t InterpClass(const uint8_t* base) {
  uint32_t cls = Word(base, kSeqActInterpClassGlobal);
  return cls ? cls : ue3::FindGuestClass(base, "SeqAct_Interp");
}

bool IsPlayingInterp(const uint8_t* base, uint32_t object, uint32_t cls) {
  return object && ue3::GuestObjectIsA(base, object, cls) &&
         (Word(base, object + kInterpFlags) & kInterpPlaying) != 0;
}

std::string DisplayName(const uint8_t* base, uint32_t object) {
  uint32_t outer = Word(base, object + ue3::kObjectOuter);
  return ue3::GuestObjectPath(base, object) + " (in " +
         (outer ? ue3::GuestObjectPath(base, outer) : std::string("?")) + ")";
}

bool InMainSequence(std::string_view name) {
  return name.size() >= kMainSequence.size() &&
         name.substr(name.size() - kMainSequence.size()) == kMainSequence;
}

// A command table inside the game image whose first four entries hold the local players'
// console-command handler.
bool IsCommandTable(const uint8_t* base, uint32_t table) {
  if (table < kImageFirst || table > kImageLast)
    return false;
  if (state.command_table)
    return table == state.command_table;
  for (uint32_t i = 0; i < 4; ++i) {
    if (Word(base, table + 4 * i) == kLocalPlayerCommandHandler) {
      state.command_table = table;
      return true;
    }
  }
  return false;
}

// The first object of the object array that is a local player with a controller.
uint32_t FirstLocalPlayerObject(const uint8_t* base, uint32_t* controller) {
  *controller = 0;
  const uint32_t count = ue3::GuestObjectCount(base);
  for (uint32_t i = 0; i < count; ++i) {
    uint32_t object = ue3::GuestObjectAt(base, i);
    if (!ue3::IsAcceptedObjectAddress(object))
      continue;
    if (!IsCommandTable(base, Word(base, object + kLocalPlayerCommandTable)))
      continue;
    if (uint32_t c = Word(base, object + ue3::kLocalPlayerController)) {
      *controller = c;
      return object;
    }
  }
  return 0;
}

void EndPass(const uint8_t* base, int64_t now) {
  state.scanning = false;
  state.next_pass = now + kPassPauseNs;
  for (uint32_t object : state.found) {
    bool known = false;
    for (const Matinee& m : state.tracked)
      known = known || m.object == object;
    if (known)
      continue;
    Matinee m{object, DisplayName(base, object)};
    Log("cinematic: matinee start %08X %s\n", object, m.name.c_str());
    if (InMainSequence(m.name))
      state.main_sequence_start.store(now, std::memory_order_release);
    state.tracked.push_back(std::move(m));
  }
  std::vector<Matinee> kept;
  for (Matinee& m : state.tracked) {
    bool found = false;
    for (uint32_t object : state.found)
      found = found || object == m.object;
    if (found)
      kept.push_back(std::move(m));
    else
      Log("cinematic: matinee end %08X %s\n", m.object, m.name.c_str());
  }
  state.tracked = std::move(kept);
  bool main = false;
  for (const Matinee& m : state.tracked)
    main = main || InMainSequence(m.name);
  state.any_playing.store(!state.tracked.empty(), std::memory_order_release);
  state.main_sequence.store(main, std::memory_order_release);
}

void TrackMatinees(const uint8_t* base, int64_t now) {
  if (!state.scanning) {
    if (now < state.next_pass)
      return;
    state.scanning = true;
    state.next_slot = 0;
    state.found.clear();
  }
  const uint32_t cls = InterpClass(base);
  const uint32_t count = ue3::GuestObjectCount(base);
  if (!cls || !Word(base, ue3::kObjectArrayData)) {
    EndPass(base, now);
    return;
  }
  const uint32_t end =
      static_cast<uint32_t>(std::min<uint64_t>(count, uint64_t{state.next_slot} + kSlotsPerFrame));
  for (; state.next_slot < end; ++state.next_slot) {
    uint32_t object = ue3::GuestObjectAt(base, state.next_slot);
    if (IsPlayingInterp(base, object, cls))
      state.found.push_back(object);
  }
  if (state.next_slot >= count)
    EndPass(base, now);
}

}  // namespace

void AttachKeyListener(rex::ui::Window* window) {
  if (!window)
    return;
  rex::ui::Window* expected = nullptr;
  if (!state.window.compare_exchange_strong(expected, window, std::memory_order_acq_rel))
    return;
  window->AddInputListener(&state.listener, 33);
}

void RequestSkip() {
  state.request.store(media::SteadyNanoseconds(), std::memory_order_release);
}

void OnPartnerSkipped(uint32_t frame) {
  uint8_t* base = guest::RuntimeMemoryBase();
  if (!base || !session::OnlineCoopTest(base))
    return;
  const uint32_t own = coopdebug::LockstepFrame(base);
  const uint32_t distance = own > frame ? own - frame : frame - own;
  Log("movie: a player skipped on frame %u, this game is on %u%s\n", frame, own,
      distance > kPartnerFrames ? " (not the partner)" : "");
  if (distance <= kPartnerFrames)
    state.partner.store(media::SteadyNanoseconds(), std::memory_order_release);
}

bool InCinematicMode(const uint8_t* base) {
  probe::GuestProbeScope scope;
  uint32_t controller = 0;
  FirstLocalPlayerObject(base, &controller);
  int32_t offset = 0;
  uint32_t mask = 0;
  if (!controller || !ue3::IsLiveGuestObject(base, controller) ||
      !ue3::FindBoolProperty(base, "Controller", "bCinematicMode", &offset, &mask))
    return false;
  return (Word(base, controller + static_cast<uint32_t>(offset)) & mask) != 0;
}

void SkipMatinees(PPCContext& ctx, uint8_t* base) {
  if (session::OnlineCoopTest(base)) {
    Log("matinee: left alone in a network game\n");
    return;
  }
  probe::GuestProbeScope scope;
  uint32_t cls = Word(base, kSeqActInterpClassGlobal);
  if (!cls) {
    guest::CallGuest(ctx, base, kMakeSeqActInterpClass,
                     {guest::ScratchAddress(ctx, 256), uint64_t{0}, uint64_t{0}});
    cls = Word(base, kSeqActInterpClassGlobal);
  }
  const uint32_t count = ue3::GuestObjectCount(base);
  const bool have_array = Word(base, ue3::kObjectArrayData) != 0;
  uint32_t playing = 0;
  std::vector<uint32_t> marked;
  if (cls && have_array) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t object = ue3::GuestObjectAt(base, i);
      if (!IsPlayingInterp(base, object, cls))
        continue;
      ++playing;
      uint32_t flags = guest::Read32(base, object + kInterpFlags);
      if (!(flags & kInterpSkippable)) {
        guest::Write32(base, object + kInterpFlags, flags | kInterpSkippable);
        marked.push_back(object);
      }
    }
  }
  if (playing == 0) {
    Log("matinee: none playing\n");
    return;
  }
  std::vector<uint32_t> events;
  int32_t offset = 0;
  uint32_t mask = 0;
  if (uint32_t track_class = ue3::FindGuestClass(base, "InterpTrackEvent");
      track_class && FLAGS_qel_skip_fires_events_storage_().Load() &&
      ue3::FindBoolProperty(base, "InterpTrackEvent", "bFireEventsWhenJumpingForwards", &offset,
                            &mask)) {
    for (uint32_t i = 0; i < count; ++i) {
      uint32_t object = ue3::GuestObjectAt(base, i);
      if (!object || !ue3::GuestObjectIsA(base, object, track_class))
        continue;
      const uint32_t at = object + static_cast<uint32_t>(offset);
      if (!probe::IsGuestRangeReadable(base, at, 4))
        continue;
      uint32_t word = guest::Read32(base, at);
      if (!(word & mask)) {
        guest::Write32(base, at, word | mask);
        events.push_back(object);
      }
    }
  }
  uint32_t controller = 0;
  const uint32_t local_player = FirstLocalPlayerObject(base, &controller);
  uint32_t exec = 0;
  if (local_player) {
    const uint32_t text = guest::ScratchAddress(ctx, 512);
    static constexpr char kCommand[] = "CANCELMATINEE";
    for (uint32_t i = 0; i < sizeof(kCommand); ++i)
      guest::Write8(base, text + i, static_cast<uint8_t>(kCommand[i]));
    exec = guest::CallGuest(
               ctx, base, kLocalPlayerCommandHandler,
               {uint64_t{local_player + kLocalPlayerCommandTable}, uint64_t{text}, uint64_t{0}})
               .r3;
  }
  for (uint32_t object : marked)
    guest::Write32(base, object + kInterpFlags,
                   guest::Read32(base, object + kInterpFlags) & ~kInterpSkippable);
  for (uint32_t object : events) {
    const uint32_t at = object + static_cast<uint32_t>(offset);
    guest::Write32(base, at, guest::Read32(base, at) & ~mask);
  }
  uint32_t still = 0;
  if (cls && Word(base, ue3::kObjectArrayData)) {
    const uint32_t now_count = ue3::GuestObjectCount(base);
    for (uint32_t i = 0; i < now_count; ++i)
      still += IsPlayingInterp(base, ue3::GuestObjectAt(base, i), cls) ? 1 : 0;
  }
  Log("matinee: local player=%08X controller=%08X playing=%u (marked skippable %zu, event tracks "
      "%zu) exec=%u -> still playing %u\n",
      local_player, controller, playing, marked.size(), events.size(), exec, still);
}

void CinematicSkip(PPCContext& ctx, uint8_t* base) {
  if (!base)
    return;
  const int64_t now = media::SteadyNanoseconds();
  {
    probe::GuestProbeScope scope;
    TrackMatinees(base, now);
  }
  if (state.request.load(std::memory_order_acquire) != 0) {
    if (!Fresh(state.last_movie.load(std::memory_order_acquire), now, kMovieOnScreenNs)) {
      const int64_t taken = state.request.exchange(0, std::memory_order_acq_rel);
      if (Fresh(taken, now, kRequestLifeNs)) {
        SkipMatinees(ctx, base);
        return;
      }
    }
  }
  if (!FLAGS_qel_auto_skip_cutscenes_storage_().Load() || session::OnlineCoopTest(base))
    return;
  if (now < state.next_auto_check)
    return;
  state.next_auto_check = now + kAutoCheckNs;
  if (InCinematicMode(base))
    SkipMatinees(ctx, base);
}

bool MoviePlaying() {
  return Fresh(state.last_non_looping.load(std::memory_order_acquire), media::SteadyNanoseconds(),
               kMovieOnScreenNs);
}

bool CinematicPlaying() {
  return state.any_playing.load(std::memory_order_acquire);
}

bool CinematicRecent() {
  return state.main_sequence.load(std::memory_order_acquire) &&
         Fresh(state.main_sequence_start.load(std::memory_order_acquire),
               media::SteadyNanoseconds(), kRecentNs);
}

}  // namespace qel::skip

extern "C" void sub_82BF3EA8(PPCContext& ctx, uint8_t* base) {
  using namespace qel::skip;
  auto& s = state;
  const uint32_t player = ctx.r3.u32;
  const uint32_t bink = player ? qel::guest::Read32(base, player + kPlayerBinkState) : 0;
  if (!player || !bink) {
    __imp__sub_82BF3EA8(ctx, base);
    return;
  }
  const int64_t now = qel::media::SteadyNanoseconds();
  s.last_movie.store(now, std::memory_order_release);
  const bool loops = (qel::guest::Read32(base, player + kPlayerFlags) & kPlayerLoops) != 0;
  const uint32_t frames = qel::guest::Read32(base, bink + kBinkFrameCount);
  const uint32_t frame = qel::guest::Read32(base, bink + kBinkCurrentFrame);
  const auto index = static_cast<int32_t>(qel::guest::Read32(base, player + kPlayerStartupIndex));
  const auto startup_count =
      static_cast<int32_t>(qel::guest::Read32(base, player + kPlayerStartupCount));
  bool automatic = false;
  if (!loops) {
    s.last_non_looping.store(now, std::memory_order_release);
    automatic =
        frame < frames && (FLAGS_qel_auto_skip_cutscenes_storage_().Load() ||
                           (FLAGS_qel_skip_startup_movies_storage_().Load() && index != -1));
  }
  if (frame < 2 || bink != s.bink_state) {
    s.bink_state = bink;
    s.start_controller = ReadyController(base);
  }
  bool own = false;
  if (frame >= kFirstEndFrame) {
    bool rules_pass = true;
    if (index == -1) {
      const uint32_t controller = ReadyController(base);
      rules_pass = controller != 0 &&
                   !(frame <= kLastControllerCheckFrame && controller == s.start_controller);
    }
    if (rules_pass) {
      const int64_t taken = s.request.exchange(0, std::memory_order_acq_rel);
      own = automatic || Fresh(taken, now, kRequestLifeNs);
    }
  }
  bool partner = false;
  if (!loops && !own && s.partner.load(std::memory_order_acquire) != 0) {
    const int64_t taken = s.partner.exchange(0, std::memory_order_acq_rel);
    partner = Fresh(taken, now, kPartnerLifeNs);
  }
  if (own || partner) {
    Log("movie: player=%08X frame %u/%u index %d/%d%s%s\n", player, frame, frames, index,
        startup_count, loops ? " looping: left alone" : " -> ended",
        partner ? " (the partner skipped)" : "");
    if (!loops && frame < frames) {
      qel::guest::Write32(base, bink + kBinkFrameCount, frame);
      if (own && qel::session::OnlineCoopTest(base))
        qel::invite::SendSkip(qel::coopdebug::LockstepFrame(base));
    }
  }
  __imp__sub_82BF3EA8(ctx, base);
}
