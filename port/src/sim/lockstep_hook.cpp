/*
 * Wraps the game's lockstep step, its checksum test, its rand() and one more routine, to run the
 * co-op modules before each step and write two logs that can be compared between machines. During
 * a logged step the wrapper of the checksum test gathers the objects that the game hashes;
 * afterwards ChecksumLine prints them and keeps a text snapshot of each. The next step compares
 * those snapshots with the current state before teleports and resync run, so what these two change
 * is not reported as a change between steps.
 */
#include "sim/lockstep_hook.h"

#include <tarnrecomp_pch.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "base/module_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "sim/aspect_ratio.h"
#include "sim/coop_debug.h"
#include "sim/decouple.h"
#include "sim/desync_correction.h"
#include "sim/game_session.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"
#include "sim/rand_isolation.h"
#include "sim/render_sync.h"
#include "sim/teleport.h"

QEL_CVAR_SHARED(bool, qel_coop_checksum_log, false, "Debug",
                "Log the parts of the lockstep checksum 1 (PlayerControllers' Location / "
                "Rotation) of every world tick to checksum.log (compare two machines with "
                "tools/checksum_diff.py)");
QEL_CVAR_SHARED(bool, qel_coop_rand_log, false, "Debug",
                "Log every number taken from the shared rand() state (lockstep checksum 0) with "
                "its callers to rand.log (compare two machines with tools/rand_diff.py)");

namespace qel::lockstep {

namespace {

constexpr size_t kEntryMax = 128;
constexpr size_t kCallerTextMax = 230;
constexpr int kMaxCallers = 12;
constexpr uint32_t kHolderRecords = 0x728;
constexpr uint32_t kHolderCount = 0x72C;
constexpr uint32_t kHolderOther = 0x738;
constexpr uint32_t kHolderRecordBytes = 80;
constexpr uint32_t kMaxHolderRecords = 8;
constexpr uint32_t kCameraLookHolder = 0x98C;

// Tells which object a row's offset counts from: the pawn itself or the mesh it points to.
enum class Source { kPawn, kMesh };

// One value printed for each pawn: count words from the property's offset, or a single byte when
// count is 0. LookUpOffsets fills the offset, and a row whose offset stays negative is left out of
// the line.
struct PawnRow {
  const char* label;
  const char* class_name;
  const char* property;
  uint32_t count;
  Source source;
  int32_t offset = -2;
};

PawnRow pawn_rows[] = {
    {"dr", "Actor", "DesiredRotation", 3, Source::kPawn},
    {"rr", "Actor", "RotationRate", 3, Source::kPawn},
    {"ph", "Actor", "Physics", 0, Source::kPawn},
    {"vel", "Actor", "Velocity", 3, Source::kPawn},
    {"acc", "Actor", "Acceleration", 3, Source::kPawn},
    {"rm", "SkeletalMeshComponent", "RootMotionMode", 0, Source::kMesh},
    {"rmr", "SkeletalMeshComponent", "RootMotionRotationMode", 0, Source::kMesh},
    {"rmd", "SkeletalMeshComponent", "RootMotionDelta", 8, Source::kMesh},
    {"r_alrt", "Actor", "LastRenderTime", 1, Source::kPawn},
    {"r_mlrt", "PrimitiveComponent", "LastRenderTime", 1, Source::kMesh},
    {"r_lod", "SkeletalMeshComponent", "PredictedLODLevel", 1, Source::kMesh},
    {"r_f80", "ActorComponent", "TickGroup", 1, Source::kMesh},
    {"r_f896", "SkeletalMeshComponent", "bForceDiscardRootMotion", 1, Source::kMesh},
};

struct CameraOffsets {
  bool looked_up = false;
  int32_t look = -1;
  int32_t player_camera = -1;
  int32_t camera_cache = -1;
  int32_t view_target = -1;
  uint32_t camera_actor_class = 0;
  uint32_t zd_camera_class = 0;
  int32_t fov = -1, aspect = -1, mod_location = -1, mod_rotation = -1, precise = -1, stable = -1,
          reference = -1, update_time = -1, focus = -1;
};

struct Offsets {
  bool looked_up = false;
  int32_t pawn = -1;
  int32_t location = -1;
  int32_t rotation = -1;
  int32_t mesh = -1;
  int32_t world_info = -1;
  int32_t time_seconds = -1;
};

// The state of one hashed object at the end of a step, as text, so that the next step finds a
// change by comparing strings.
struct Snapshot {
  uint32_t controller;
  std::string text;
};

// A default id equals no running thread, so before the first step IsLockstepThread is false
// everywhere.
std::atomic<std::thread::id> game_thread{};
// Chooses the letter in rand.log: 't' for numbers drawn inside the game's step, 's' for those
// drawn outside it.
uint8_t inside_step = 0;
uint8_t recording = 0;
std::vector<uint32_t> checksum_objects;
std::vector<Snapshot> snapshots;
Offsets offsets;
CameraOffsets camera;
bool offsets_line_written = false;
// End of the readable memory above this thread's guest stack frame, found on the first logged
// rand() and kept; 0 means not known yet.
thread_local uint32_t stack_end = 0;
logs::ModuleLog checksum_log{"checksum.log", logs::TimePrefix::kNone};
logs::ModuleLog rand_log{"rand.log", logs::TimePrefix::kNone};

void AppendF(std::string& text, const char* format, ...) QEL_PRINTF_FORMAT(2, 3);
void AppendF(std::string& text, const char* format, ...) {
  char buffer[256];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  // vsnprintf returns the length the full text would have had, so it is limited to the 255
  // characters that the buffer really holds.
  if (n > 0)
    text.append(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof(buffer) - 1));
}

// " label=" and the words (a count of 0: one byte), cut at 128 characters.
void AppendEntry(std::string& text, const uint8_t* base, const char* label, uint32_t at,
                 uint32_t count) {
  std::string entry = std::string(" ") + label + "=";
  if (count == 0) {
    AppendF(entry, "%02X", ReadByte(base, at));
  } else {
    // The largest count used is 8 words: 8 * 8 digits and 7 commas make 71 characters, so with the
    // labels used here the cut below is not reached.
    for (uint32_t i = 0; i < count; ++i)
      AppendF(entry, i ? ",%08X" : "%08X", ReadWord(base, at + 4 * i));
  }
  text += entry.substr(0, kEntryMax);
}

std::string Name(const uint8_t* base, uint32_t object) {
  return ue3::GuestObjectPath(base, object);
}

void LookUpOffsets(const uint8_t* base) {
  if (offsets.looked_up)
    return;
  // Set first and not cleared again, so the search by name runs once and a name not found then
  // stays without an offset for the run.
  offsets.looked_up = true;
  offsets.pawn = ue3::FindPropertyOffset(base, "Controller", "Pawn");
  offsets.location = ue3::FindPropertyOffset(base, "Actor", "Location");
  offsets.rotation = ue3::FindPropertyOffset(base, "Actor", "Rotation");
  offsets.mesh = ue3::FindPropertyOffset(base, "Pawn", "Mesh");
  offsets.world_info = ue3::FindPropertyOffset(base, "Actor", "WorldInfo");
  offsets.time_seconds = ue3::FindPropertyOffset(base, "WorldInfo", "TimeSeconds");
  for (PawnRow& row : pawn_rows) {
    // A bool property shares its word with others and needs its own search. The mask is not kept:
    // the row prints the whole word, so neighbouring flags show up in it too.
    if (std::string(row.label) == "r_f896") {
      uint32_t mask = 0;
      if (!ue3::FindBoolProperty(base, row.class_name, row.property, &row.offset, &mask))
        row.offset = -1;
      continue;
    }
    row.offset = ue3::FindPropertyOffset(base, row.class_name, row.property);
    // This row prints the word just before TickGroup: an offset of 132 becomes 128, and anything
    // below 4, a failed search included, becomes -1.
    if (std::string(row.label) == "r_f80")
      row.offset = row.offset >= 4 ? row.offset - 4 : -1;
  }
  camera.looked_up = true;
  camera.look = ue3::FindPropertyOffset(base, "QELCharacter", "AbsoluteLookingRotation");
  camera.player_camera = ue3::FindPropertyOffset(base, "PlayerController", "PlayerCamera");
  camera.camera_cache = ue3::FindPropertyOffset(base, "Camera", "CameraCache");
  camera.view_target = ue3::FindPropertyOffset(base, "Camera", "ViewTarget");
  camera.camera_actor_class = ue3::FindGuestClass(base, "CameraActor");
  camera.zd_camera_class = ue3::FindGuestClass(base, "ZdCameraActor");
  camera.fov = ue3::FindPropertyOffset(base, "CameraActor", "FOVAngle");
  camera.aspect = ue3::FindPropertyOffset(base, "CameraActor", "AspectRatio");
  camera.mod_location = ue3::FindPropertyOffset(base, "CameraActor", "CameraModifiers_Location");
  camera.mod_rotation = ue3::FindPropertyOffset(base, "CameraActor", "CameraModifiers_Rotation");
  camera.precise = ue3::FindPropertyOffset(base, "CameraActor", "PreciseRotationDelta");
  camera.stable = ue3::FindPropertyOffset(base, "CameraActor", "StableCameraLocation");
  camera.reference = ue3::FindPropertyOffset(base, "ZdCameraActor", "ReferenceLocation");
  camera.update_time = ue3::FindPropertyOffset(base, "ZdCameraActor", "UpdateTime");
  camera.focus = ue3::FindPropertyOffset(base, "ZdCameraActor", "FocusViewportLocation");
}

// The u16 at +0x32, the low half of the word at +0x30.
uint16_t Checksum1(const uint8_t* base, uint32_t lockstep) {
  return static_cast<uint16_t>(ReadWord(base, lockstep + kChecksum1 - 2));
}

uint32_t At(uint32_t object, int32_t offset) {
  // Callers test the offset for being negative first; a -1 would otherwise wrap to the byte before
  // the object.
  return object + static_cast<uint32_t>(offset);
}

// Goes from the controller to its camera and on to the camera's view target, testing each object
// for being live before reading it. The walk ends at the first link that is missing, so the
// entries after it are absent from the line rather than printed as zeros.
void CameraEntries(std::string& text, const uint8_t* base, uint32_t c) {
  AppendEntry(text, base, "c_wr", c + 0xC70, 3);
  AppendEntry(text, base, "c_hr", c + 0xC88, 3);
  const uint32_t holder = ReadWord(base, c + kCameraLookHolder);
  if (camera.look >= 0 && ue3::IsLiveGuestObject(base, holder))
    AppendEntry(text, base, "c_look", At(holder, camera.look), 3);
  if (camera.player_camera < 0)
    return;
  const uint32_t k = ReadWord(base, At(c, camera.player_camera));
  if (!ue3::IsLiveGuestObject(base, k))
    return;
  if (camera.camera_cache >= 0)
    AppendEntry(text, base, "c_cc", At(k, camera.camera_cache), 8);
  if (camera.view_target < 0)
    return;
  // The first word of ViewTarget is the target object, read just below; the seven words from +8
  // are printed as they are.
  AppendEntry(text, base, "c_vp", At(k, camera.view_target) + 8, 7);
  const uint32_t t = ReadWord(base, At(k, camera.view_target));
  if (!ue3::IsLiveGuestObject(base, t))
    return;
  text += (" c_vt=" + Name(base, t)).substr(0, kEntryMax);
  // The offsets used from here on belong to CameraActor; in an object of another class they would
  // point at unrelated bytes.
  if (!camera.camera_actor_class || !ue3::GuestObjectIsA(base, t, camera.camera_actor_class))
    return;
  const auto entry = [&](const char* label, int32_t offset, uint32_t count) {
    if (offset >= 0)
      AppendEntry(text, base, label, At(t, offset), count);
  };
  entry("c_loc", offsets.location, 3);
  entry("c_rot", offsets.rotation, 3);
  entry("c_fov", camera.fov, 1);
  entry("c_aspect", camera.aspect, 1);
  entry("c_ml", camera.mod_location, 3);
  entry("c_mr", camera.mod_rotation, 3);
  entry("c_prd", camera.precise, 3);
  entry("c_scl", camera.stable, 3);
  // The last three offsets exist only in this class, so a plain CameraActor stops before them.
  if (camera.zd_camera_class && ue3::GuestObjectIsA(base, t, camera.zd_camera_class)) {
    entry("c_ref", camera.reference, 3);
    entry("c_ut", camera.update_time, 1);
    entry("c_fvl", camera.focus, 3);
  }
}

void LocRot(std::string& text, const uint8_t* base, uint32_t at) {
  uint32_t w[6];
  for (int i = 0; i < 6; ++i)
    w[i] = ReadWord(base, at + 4 * i);
  AppendF(text, " loc %08X %08X %08X rot %08X %08X %08X", w[0], w[1], w[2], w[3], w[4], w[5]);
}

bool PawnGroupFound(uint32_t pawn) {
  // LocRot reads six words in a row, which fits only when Rotation starts 12 bytes after Location,
  // right behind its three words.
  return IsPlausiblePointer(pawn) && offsets.location >= 0 &&
         offsets.rotation == offsets.location + 12;
}

// Used both to store a snapshot and to compare with it, so the two texts differ only where the
// values or the objects found do.
std::string SnapshotText(const uint8_t* base, uint32_t c) {
  std::string text = "pawn";
  const uint32_t p = offsets.pawn >= 0 ? ReadWord(base, At(c, offsets.pawn)) : 0;
  if (IsPlausiblePointer(p) && offsets.location >= 0)
    LocRot(text, base, At(p, offsets.location));
  CameraEntries(text, base, c);
  return text;
}

// Repeats the game's sum from the gathered objects to show whether they explain the change: the
// low 16 bits of all words XORed together, XORed with the value before the step, must give the
// value after it. With 1234 before and 00FF from the words, 12CB after prints "ok" and anything
// else "BAD".
void ChecksumLine(const uint8_t* base, uint32_t lockstep, uint16_t before) {
  const uint16_t after = Checksum1(base, lockstep);
  uint32_t x = 0;
  std::string text;
  for (uint32_t c : checksum_objects) {
    uint32_t w[6];
    for (int i = 0; i < 6; ++i) {
      // Read after the step has ended, so these equal the hashed words only if the step left them
      // alone after hashing.
      w[i] = ReadWord(base, c + kChecksumWords + 4 * i);
      x ^= w[i];
    }
    text += " " + Name(base, c);
    AppendF(text, " loc %08X %08X %08X rot %08X %08X %08X", w[0], w[1], w[2], w[3], w[4], w[5]);
    const uint32_t p = offsets.pawn >= 0 ? ReadWord(base, At(c, offsets.pawn)) : 0;
    if (PawnGroupFound(p)) {
      text += " pawn " + Name(base, p);
      LocRot(text, base, At(p, offsets.location));
      text += " st";
      const uint32_t world =
          offsets.world_info >= 0 ? ReadWord(base, At(p, offsets.world_info)) : 0;
      if (IsPlausiblePointer(world) && offsets.time_seconds >= 0)
        AppendF(text, " ts=%08X", ReadWord(base, At(world, offsets.time_seconds)));
      const uint32_t mesh = offsets.mesh >= 0 ? ReadWord(base, At(p, offsets.mesh)) : 0;
      for (const PawnRow& row : pawn_rows) {
        const uint32_t source = row.source == Source::kPawn ? p : mesh;
        if (row.offset < 0 || !IsPlausiblePointer(source))
          continue;
        AppendEntry(text, base, row.label, At(source, row.offset), row.count);
      }
      CameraEntries(text, base, c);
    }
    text += " ;";
    // Taken at the end of this step; the next logged step compares it and writes a BETWEEN line if
    // the text has changed.
    snapshots.push_back({c, SnapshotText(base, c)});
  }
  const uint16_t low = static_cast<uint16_t>(x);
  const uint32_t frame = ReadWord(base, lockstep + coopdebug::kLockstepFrame);
  logs::Write(checksum_log, "F %u cs1 %04X>%04X xor %04X %s |%s", frame, before, after, low,
              (low ^ before) == after ? "ok" : "BAD", text.c_str());
}

}  // namespace

logs::ModuleLog& ChecksumLogFile() {
  return checksum_log;
}

logs::ModuleLog& RandLogFile() {
  return rand_log;
}

bool IsLockstepThread() {
  return game_thread.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void LogRand(PPCContext& ctx, uint8_t* base, uint32_t before) {
  // Only numbers drawn on the lockstep thread from the shared state in online co-op are logged.
  // The setting is tested first, which keeps a rand() call cheap while the log is off.
  if (!FLAGS_qel_coop_rand_log_storage_().Load() || !IsLockstepThread() ||
      resync::InIsolatedRand() || !session::OnlineCoopTest(base) || !logs::LogFile(rand_log))
    return;
  const uint32_t at = RandStateAddress(base, ctx.r13.u32);
  const uint32_t after = at ? guest::Read32(base, at) : 0;
  // An unchanged state means that no number was taken from it; a missing state address ends here
  // as well, since both values are then 0.
  if (after == before)
    return;
  char text[256];
  int n = std::snprintf(text, sizeof(text), "R %u %c %08X>%08X %08X", LockstepFrame(base),
                        inside_step ? 't' : 's', before, after, static_cast<uint32_t>(ctx.lr));
  size_t length = n > 0 ? std::min<size_t>(static_cast<size_t>(n), sizeof(text) - 1) : 0;
  uint32_t frame = ctx.r1.u32;
  if (stack_end == 0 && frame != 0) {
    const uint64_t bytes = probe::ReadableBytes(guest::HostAddress(base, frame));
    // The sum is made in 64 bits and limited to the highest guest address, so a region reaching
    // the top of memory does not wrap to a small end.
    stack_end =
        bytes ? static_cast<uint32_t>(std::min<uint64_t>(uint64_t{frame} + bytes, 0xFFFFFFFFull))
              : 0;
  }
  // The head takes at most 41 characters and each caller 9, so 12 callers end at 149 and the
  // caller limit is reached before the text limit.
  for (int callers = 0; callers < kMaxCallers && length < kCallerTextMax; ++callers) {
    const uint32_t next = ReadWord(base, frame);
    // The word at a frame's start links to its caller's frame, which lies higher in memory. A link
    // that does not rise, 0 included, or that leaves the stack ends the walk, so a damaged chain
    // cannot loop.
    if (next <= frame || uint64_t{next} + 4 > stack_end)
      break;
    // The return address is read eight bytes below the caller's frame: for a link of 70001080 that
    // is the word at 70001078.
    n = std::snprintf(text + length, sizeof(text) - length, " %08X", ReadWord(base, next - 8));
    if (n <= 0)
      break;
    length = std::min(length + static_cast<size_t>(n), sizeof(text) - 1);
    frame = next;
  }
  logs::Write(rand_log, "%s", text);
}

}  // namespace qel::lockstep

using namespace qel::lockstep;

// The game's lockstep step.
extern "C" void sub_82A01888(PPCContext& ctx, uint8_t* base) {
  // Stored before the teleports and the resync run, so that numbers they draw from the shared
  // state pass the thread test in LogRand.
  game_thread.store(std::this_thread::get_id());
  const uint32_t lockstep = ReadWord(base, qel::coopdebug::kLockstepObject);
  // LogFile comes last in the test, so the file is asked for only when the setting is on and an
  // online session is running.
  bool logged = lockstep != 0 && FLAGS_qel_coop_checksum_log_storage_().Load() &&
                qel::session::OnlineCoopTest(base) && qel::logs::LogFile(checksum_log);
  if (logged) {
    LookUpOffsets(base);
    if (!offsets_line_written) {
      offsets_line_written = true;
      qel::logs::Write(checksum_log,
                       "# offsets: Actor.Location %d Rotation %d Controller.Pawn %d (hash words "
                       "at %u)",
                       offsets.location, offsets.rotation, offsets.pawn, kChecksumWords);
    }
    // Looks for changes made since the last step ended; an object that has gone since then is
    // passed over.
    for (const Snapshot& snapshot : snapshots) {
      if (!qel::ue3::IsLiveGuestObject(base, snapshot.controller))
        continue;
      const std::string now = SnapshotText(base, snapshot.controller);
      if (now != snapshot.text)
        qel::logs::Write(checksum_log, "BETWEEN %u %s | was %s | now %s",
                         ReadWord(base, lockstep + qel::coopdebug::kLockstepFrame),
                         Name(base, snapshot.controller).c_str(), snapshot.text.c_str(),
                         now.c_str());
    }
  }
  // Cleared even when nothing is logged, so that switching the log on again later does not compare
  // with the state of a step long past.
  snapshots.clear();
  qel::teleport::RunTeleports(ctx, base);
  qel::resync::RunResync(ctx, base);
  qel::rendersync::ForceCharactersRendered(base);
  // Read after the teleports and the resync and right before the game's step, so that the step
  // alone accounts for the change that ChecksumLine tests.
  const uint16_t before = logged ? Checksum1(base, lockstep) : 0;
  checksum_objects.clear();
  recording = logged ? 1 : 0;
  inside_step = 1;
  {
    // The braces end the viewport's scope with the game's step, before the logging that follows.
    qel::aspect::ScopedViewport viewport(base, 0);
    __imp__sub_82A01888(ctx, base);
  }
  inside_step = 0;
  recording = 0;
  qel::rendersync::LogRenderSync(base);
  // Flushing once per step rather than per line keeps the many rand() lines cheap, while the file
  // on disk stays about one step behind.
  if (FLAGS_qel_coop_rand_log_storage_().Load()) {
    if (FILE* file = qel::logs::LogFile(rand_log))
      std::fflush(file);
  }
  if (logged)
    ChecksumLine(base, lockstep, before);
}

// The game's test of one object of its lockstep checksum.
extern "C" void sub_823F8A50(PPCContext& ctx, uint8_t* base) {
  // Both registers are read before the call, since r3 holds the object on entry and the result
  // afterwards.
  const uint32_t object = ctx.r3.u32;
  const uint32_t link = static_cast<uint32_t>(ctx.lr);
  __imp__sub_823F8A50(ctx, base);
  // The test has other callers; the return address limits the list to the checksum loop, and a
  // nonzero result marks an object as counted in it.
  if (recording && link == kChecksumLoopReturn && ctx.r3.u32 != 0)
    checksum_objects.push_back(object);
}

// The game's rand().
extern "C" void sub_82D807A8(PPCContext& ctx, uint8_t* base) {
  qel::decouple::TraceExtraDrawCall("rand", ctx, base);
  // The state must be read before the game's rand() advances it, as LogRand tells a draw by the
  // difference.
  const uint32_t at = RandStateAddress(base, ctx.r13.u32);
  const uint32_t before = at ? qel::guest::Read32(base, at) : 0;
  __imp__sub_82D807A8(ctx, base);
  LogRand(ctx, base, before);
}

// Runs the game's routine first and then writes an "H" line with the object's records as the
// routine left them, among the rand() lines of the same frame.
extern "C" void sub_82501B60(PPCContext& ctx, uint8_t* base) {
  const uint32_t object = ctx.r3.u32;
  __imp__sub_82501B60(ctx, base);
  if (!FLAGS_qel_coop_rand_log_storage_().Load() || !qel::logs::LogFile(rand_log))
    return;
  std::string text = "H " + std::to_string(LockstepFrame(base)) + " " + Name(base, object);
  const uint32_t n = ReadWord(base, object + kHolderCount);
  text += " n=" + std::to_string(n) +
          " m=" + std::to_string(ReadWord(base, object + kHolderOther)) + " |";
  const uint32_t records = ReadWord(base, object + kHolderRecords);
  if (IsPlausiblePointer(records)) {
    // The count comes from guest memory and may be large: "n=" prints it in full, but at most 8
    // records of 80 / 4 = 20 words each are read.
    for (uint32_t r = 0; r < std::min(n, kMaxHolderRecords); ++r) {
      for (uint32_t w = 0; w < kHolderRecordBytes / 4; ++w) {
        const uint32_t word = ReadWord(base, records + r * kHolderRecordBytes + 4 * w);
        // A word that is a live object's address is printed as the object's path, which two
        // machines can compare even where their addresses differ.
        if (qel::ue3::IsLiveGuestObject(base, word))
          text += " " + Name(base, word);
        else
          AppendF(text, " %08X", word);
      }
      text += " ;";
    }
  }
  qel::logs::Write(rand_log, "%s", text.c_str());
}
