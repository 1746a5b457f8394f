/*
 * Logs the co-op session by wrapping game functions: each override writes what it sees in the
 * guest registers and memory, then passes the call on, and some log again once it returns.
 * CoopDebugLog formats the lines and drops them while the setting is off. Separately from the log,
 * UpdateCoopActive publishes the online co-op flag, and the desync override counts reports in the
 * shared state object while that flag is set.
 */
#include "sim/coop_debug.h"

#include <tarnrecomp_pch.h>
#include <windows.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "base/module_log.h"
#include "base/shared_state.h"
#include "sim/debug_print.h"
#include "sim/game_session.h"
#include "sim/guest_words.h"

QEL_CVAR_SHARED(bool, qel_coop_debug, false, "Debug",
                "Log the online co-op lobby flow to coop_debug.log");

namespace qel::coopdebug {

namespace {

constexpr uint32_t kPartnerWord = 0x188;
constexpr uint32_t kLoggedReports = 20;
constexpr uint32_t kReportLogEvery = 1000;

struct State {
  std::atomic<uint32_t> desync_reports{0};
  logs::ModuleLog log{"coop_debug.log", logs::TimePrefix::kMilliseconds};
};

State state;

bool Logging() {
  return FLAGS_qel_coop_debug_storage_().Load();
}

using sim::ReadByte;
using sim::ReadSharedWord;
using sim::ReadWord;

uint32_t PartnerWord(const uint8_t* base) {
  const uint32_t session = ReadWord(base, session::kSessionObject);
  // Without a session object the answer is 0, so the log shows partner 0 rather than a word read
  // near guest address 0.
  return session ? ReadWord(base, session + kPartnerWord) : 0;
}

uint32_t R(const PPCRegister& reg) {
  return reg.u32;
}

}  // namespace

void UpdateCoopActive(const uint8_t* base) {
  const bool active = session::OnlineCoopTest(base);
  // Only a change of the flag clears the count; repeated calls within one session leave it alone.
  // The count is cleared before the new flag is set.
  if (active != shared::OnlineCoopActive()) {
    state.desync_reports.exchange(0);
    shared::SetOnlineCoopActive(active);
  }
}

bool IsCoopActive() {
  return shared::OnlineCoopActive();
}

uint32_t DesyncReportCount() {
  return state.desync_reports.load(std::memory_order_relaxed);
}

void CoopDebugLog(const char* format, ...) {
  if (!Logging())
    return;
  va_list args;
  va_start(args, format);
  char stack_buffer[512];
  va_list copy;
  // Formatting uses up a va_list, so the first pass works on a copy and args stays fresh for a
  // second pass.
  va_copy(copy, args);
  const int size = std::vsnprintf(stack_buffer, sizeof(stack_buffer), format, copy);
  va_end(copy);
  std::string text;
  // The returned size leaves out the terminator, so 512 already means a cut text. A line of 600
  // characters gets 601 bytes, is formatted again in full, and is then trimmed to 600 to drop the
  // terminator.
  if (size >= static_cast<int>(sizeof(stack_buffer))) {
    text.resize(static_cast<size_t>(size) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<size_t>(size));
  } else if (size > 0) {
    text.assign(stack_buffer, static_cast<size_t>(size));
  }
  va_end(args);
  // Passing the text through "%s" keeps percent signs inside it, such as those in a game message,
  // from being read as conversions. If formatting failed, the text is empty here.
  logs::Write(state.log, "%s", text.c_str());
}

// Read on the presence and UI threads too, while the game thread counts the frames.
uint32_t LockstepFrame(const uint8_t* base) {
  // The pointer is read once into a local, so the null test and the read through it use the same
  // value even if the game changes the word meanwhile.
  const uint32_t lockstep = ReadSharedWord(base, kLockstepObject);
  return lockstep ? ReadSharedWord(base, lockstep + kLockstepFrame) : 0;
}

}  // namespace qel::coopdebug

using qel::coopdebug::CoopDebugLog;
using qel::coopdebug::LockstepFrame;
using qel::coopdebug::PartnerWord;
using qel::coopdebug::R;
using qel::sim::ReadByte;
using qel::sim::ReadWord;

// The game's debug print: format at r5, arguments from r6.
extern "C" void sub_82357B48(PPCContext& ctx, uint8_t* base) {
  // Tested here as well as in CoopDebugLog, so that the text is not rendered for nothing when
  // logging is off.
  if (qel::coopdebug::Logging()) {
    const std::string text = qel::coopdebug::RenderDebugPrint(base, ctx);
    CoopDebugLog("zq: %s", text.c_str());
    if (qel::coopdebug::WantsGuestCallers(text)) {
      const std::string callers = qel::coopdebug::GuestCallers(base, R(ctx.r1));
      CoopDebugLog("  guest callers:%s", callers.c_str());
    }
  }
  __imp__sub_82357B48(ctx, base);
}

// The invite notification handler.
extern "C" void sub_82D64B20(PPCContext& ctx, uint8_t* base) {
  CoopDebugLog("invite: notification handler (user %u)", R(ctx.r4));
  __imp__sub_82D64B20(ctx, base);
}

// The invite processing of the object at r3.
extern "C" void sub_82C823F8(PPCContext& ctx, uint8_t* base) {
  // Saved because r3 carries the return value after the call, while the second log line still
  // needs the object.
  const uint32_t self = R(ctx.r3);
  if (qel::coopdebug::Logging()) {
    CoopDebugLog("invite: process this=%08X front_end=%u invitee=%08X%08X conn=%08X", self,
                 unsigned{ReadByte(base, self + 0x1C31)}, ReadWord(base, self + 0x1A4),
                 ReadWord(base, self + 0x1A8), ReadWord(base, self + 0x17D8));
  }
  __imp__sub_82C823F8(ctx, base);
  if (qel::coopdebug::Logging()) {
    CoopDebugLog("invite: process done, joining=%u user=%u", ReadWord(base, self + 0x1B0),
                 ReadWord(base, self + 0x134));
  }
}

// The online service's event handler: the event's number at r4, and where on the host it came
// from.
extern "C" void sub_82C7E8B8(PPCContext& ctx, uint8_t* base) {
  if (qel::coopdebug::Logging()) {
    CoopDebugLog("lumeth event %u", ReadWord(base, R(ctx.r4)));
    const std::string stack = qel::coopdebug::HostStack(1);  // past this override's own frame
    CoopDebugLog("  stack:%s", stack.c_str());
  }
  __imp__sub_82C7E8B8(ctx, base);
}

// The front end's invite popup and its answer.
extern "C" void sub_824F6878(PPCContext& ctx, uint8_t* base) {
  CoopDebugLog("invite: front end popup (user %u)", R(ctx.r4));
  __imp__sub_824F6878(ctx, base);
}

extern "C" void sub_824F6990(PPCContext& ctx, uint8_t* base) {
  CoopDebugLog("invite: popup answered %d", static_cast<int32_t>(R(ctx.r4)));
  __imp__sub_824F6990(ctx, base);
}

// The game's desync report: r4 the checksum, r5 the frame.
extern "C" void sub_82C91BC8(PPCContext& ctx, uint8_t* base) {
  // Refreshed before counting, so that the report is judged by the present session state and not
  // by the flag from the last frame update.
  qel::coopdebug::UpdateCoopActive(base);
  if (qel::shared::OnlineCoopActive()) {
    // fetch_add returns the old count, so adding 1 numbers the first report 1.
    const uint32_t n = qel::coopdebug::state.desync_reports.fetch_add(1) + 1;
    // Reports 1 to 20 are logged, then 1000, 2000 and so on, which keeps a lasting desync from
    // flooding the log.
    if (n <= qel::coopdebug::kLoggedReports || n % qel::coopdebug::kReportLogEvery == 0) {
      CoopDebugLog("DESYNC #%u: checksum %d differs on frame %d", n,
                   static_cast<int32_t>(R(ctx.r4)), static_cast<int32_t>(R(ctx.r5)));
    }
  }
  __imp__sub_82C91BC8(ctx, base);
}

// The lockstep barrier on the object at r3.
extern "C" void sub_82C99FA0(PPCContext& ctx, uint8_t* base) {
  const uint32_t self = R(ctx.r3);
  // Sampled once for both lines: if the setting were switched on during the wait, a second test
  // would log a duration without an entry time.
  const bool logging = qel::coopdebug::Logging();
  ULONGLONG entered = 0;
  if (logging) {
    CoopDebugLog("barrier: enter (from %08X) frame %d own %u partner %u active %u ended %u",
                 static_cast<uint32_t>(ctx.lr), static_cast<int32_t>(LockstepFrame(base)),
                 ReadWord(base, self + 4), PartnerWord(base), ReadWord(base, self + 8),
                 ReadWord(base, self + 0x20));
    // Taken after the entry line is written, so the time spent on that line does not count as
    // waiting.
    entered = GetTickCount64();
  }
  __imp__sub_82C99FA0(ctx, base);
  if (logging) {
    // r3 now holds the barrier's result, and the partner and ended words are read afresh to show
    // what changed during the wait.
    CoopDebugLog("barrier: left after %llu ms -> %u, partner %u, ended %u",
                 static_cast<unsigned long long>(GetTickCount64() - entered), R(ctx.r3),
                 PartnerWord(base), ReadWord(base, self + 0x20));
  }
}

// The lockstep sync point.
extern "C" void sub_82C9AB98(PPCContext& ctx, uint8_t* base) {
  // Logged before the call, while r4, r5 and lr still hold what the caller passed.
  CoopDebugLog("sync point: from %08X wait %u r4=%08X frame %d", static_cast<uint32_t>(ctx.lr),
               R(ctx.r5), R(ctx.r4), static_cast<int32_t>(LockstepFrame(base)));
  __imp__sub_82C9AB98(ctx, base);
}
