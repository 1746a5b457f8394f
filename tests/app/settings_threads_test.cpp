// Settings written on one thread while the threads that read them run, as the options pages and
// the port menu change them while the game plays: the command thread's per-draw shader lists,
// picture settings and the key texts it reads by name for the key pictures; the present thread's
// pacing; guest threads entering critical sections. Every value a reader sees is one that was
// written whole. Under ThreadSanitizer (scripts/sanitize --thread) an unordered access to any of
// these settings is a report, and the report fails the test.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <windows.h>

#include <tarnrecomp_pch.h>
#include <title/fixtures.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "coop/invite_settings.h"
#include "gpu/renderer/present_shader.h"
#include "gpu/renderer/present_thread.h"
#include "gpu/renderer/renderer_diagnostics.h"
#include "gpu/renderer_settings.h"
#include "guest/guest_locks.h"
#include "support/guest_threads.h"
#include "ui/menu/coop_page.h"

namespace {

constexpr int kRounds = 2000;
constexpr uint64_t kSkippedVertex = 0x12345678ull << 32;

// Counts readers in and lets the writer start once every reader has read at least once.
struct Gate {
  std::atomic<int> readers_in{0};
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};

  void WaitForReaders(int count) const {
    while (readers_in.load() < count)
      std::this_thread::yield();
  }
};

TEST(SettingsAcrossThreads, WritesWhileTheCommandPresentAndGameThreadsReadAreWholeAndOrdered) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  const uint32_t section = env.Alloc(0x20);
  const uint32_t counter = env.Alloc(4);
  env.Write32(section + 0x10, 0xFFFFFFFFu);
  auto leave = reinterpret_cast<PPCFunc*>(
      GetProcAddress(GetModuleHandleW(L"rexruntime.dll"), "__imp__RtlLeaveCriticalSection"));
  ASSERT_NE(leave, nullptr);

  Gate gate;
  std::vector<std::thread> readers;
  // The command thread: the per-draw shader lists (strings), the picture settings, and a key
  // text read by name as the key pictures read it.
  readers.emplace_back([&] {
    for (bool first = true; !gate.done.load(); first = false) {
      qel::gpu::IsShaderSkipped(kSkippedVertex, 0);
      qel::gpu::IsCaptureAfterDraw(7, kSkippedVertex);
      const qel::gpu::PictureSettings picture = qel::gpu::CurrentPictureSettings();
      const std::string key = rex::cvar::GetFlagByName("qel_key_action");
      if (!(picture.brightness == 1.0 || picture.brightness == 1.25) ||
          !(key == "E" || key == "F,G"))
        gate.torn.fetch_add(1);
      if (first)
        gate.readers_in.fetch_add(1);
    }
  });
  // The present thread: pacing and the swap interval's switch.
  readers.emplace_back([&] {
    for (bool first = true; !gate.done.load(); first = false) {
      const qel::gpu::PacingSettings pacing = qel::gpu::CurrentPacingSettings();
      qel::gpu::PacingEnabled();
      FLAGS_qel_vsync_storage_().Load();
      if (!(pacing.cap_ms == 4.0 || pacing.cap_ms == 2.0))
        gate.torn.fetch_add(1);
      if (first)
        gate.readers_in.fetch_add(1);
    }
  });
  // Two game threads entering and leaving one guest critical section (the spin count).
  std::thread game([&] {
    EXPECT_TRUE(qel::test::RunGuestThreads(2, [&](PPCContext& ctx, uint8_t* base) {
      for (bool first = true; !gate.done.load(); first = false) {
        ctx.r3.u64 = section;
        qel::waits::HookEnterCriticalSection(ctx, base);
        env.Write32(counter, env.Read32(counter) + 1);
        ctx.r3.u64 = section;
        leave(ctx, base);
        if (first)
          gate.readers_in.fetch_add(1);
      }
    }));
  });

  // The writer: through the accessors as the options pages do, and by name as the port menu's
  // text fields do.
  gate.WaitForReaders(4);
  for (int i = 0; i < kRounds; ++i) {
    const bool odd = i % 2 != 0;
    FLAGS_qel_brightness_storage_().Store(odd ? 1.25 : 1.0);
    FLAGS_qel_native_gpu_pacing_margin_us_storage_().Store(odd ? 2000 : 4000);
    FLAGS_qel_vsync_storage_().Store(odd);
    FLAGS_qel_guest_lock_spins_storage_().Store(odd ? 5 : 50);
    FLAGS_qel_native_gpu_skip_shaders_storage_().Store(odd ? "vs12345678,ps9abcdef0" : "");
    EXPECT_TRUE(rex::cvar::SetFlagByName("qel_native_gpu_capture_after_draws", odd ? "7" : ""));
    EXPECT_TRUE(rex::cvar::SetFlagByName("qel_key_action", odd ? "F,G" : "E"));
  }
  gate.done.store(true);
  for (std::thread& reader : readers)
    reader.join();
  game.join();
  EXPECT_EQ(gate.torn.load(), 0);
  EXPECT_GT(env.Read32(counter), 0u);
  EXPECT_EQ(env.Read32(section + 0x10), 0xFFFFFFFFu) << "the section is free again";
}

// The console sets the players window's and the invite card's keys on the game thread while the
// CO-OP page, the players window's footer and the overlay's hotkeys read them on the UI and
// present threads. One key name is longer than a short string keeps in place, so its text lives
// on the heap and a reader of a replaced text would read freed memory.
TEST(SettingsAcrossThreads, KeysSetByTheConsoleAreReadWholeByTheUiAndPresentThreads) {
  constexpr int kSets = 20000;
  constexpr const char* kKeys[] = {"F8", "BrowserFavourites"};
  std::string labels[2];
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(rex::cvar::SetFlagByName("qel_players_key", kKeys[i]));
    labels[i] = qel::debug::PlayersButtonLabel();
  }
  ASSERT_TRUE(rex::cvar::SetFlagByName("qel_invite_accept_key", kKeys[0]));
  Gate gate;
  std::vector<std::thread> readers;
  readers.emplace_back([&] {
    for (bool first = true; !gate.done.load(); first = false) {
      const std::string label = qel::debug::PlayersButtonLabel();
      if (label != labels[0] && label != labels[1])
        gate.torn.fetch_add(1);
      if (first)
        gate.readers_in.fetch_add(1);
    }
  });
  readers.emplace_back([&] {
    for (bool first = true; !gate.done.load(); first = false) {
      const std::string key = FLAGS_qel_invite_accept_key_storage_().Load();
      if (key != kKeys[0] && key != kKeys[1])
        gate.torn.fetch_add(1);
      if (first)
        gate.readers_in.fetch_add(1);
    }
  });
  gate.WaitForReaders(2);
  for (int i = 0; i < kSets; ++i) {
    EXPECT_TRUE(rex::cvar::SetFlagByName("qel_players_key", kKeys[i % 2]));
    EXPECT_TRUE(rex::cvar::SetFlagByName("qel_invite_accept_key", kKeys[(i + 1) % 2]));
  }
  gate.done.store(true);
  for (std::thread& reader : readers)
    reader.join();
  EXPECT_EQ(gate.torn.load(), 0);
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_players_key", "F8"));
  EXPECT_TRUE(rex::cvar::SetFlagByName("qel_invite_accept_key", "F6"));
}

}  // namespace
