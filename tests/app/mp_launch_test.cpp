// The multiplayer launch in the test process: the rewritten command line, the wait for the parent,
// the two overrides when they do not start anything, and the Versus notice as a port dialog.
#include "app/mp_launch.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <sys/wait.h>
#include <tarnrecomp_pch.h>
#include <title/console_game.h>
#include <title/fixtures.h>
#include <title/game_players.h>
#include <title/scripting.h>
#include <title/ue3_world.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "support/child_process.h"
#include "support/log_lines.h"
#include "support/temp_dir.h"
#include "ui/menu/checkpoint_travel.h"
#include "ui/menu/console_seam.h"
#include "ui/overlay_host.h"
#include "ui/port_windows.h"

namespace {

using qel::mplaunch::RewriteCommandLine;

TEST(MpLaunch, TheCommandLineLosesEveryEarlierWaitOptionAndGetsThisProcesssId) {
  const struct {
    const wchar_t* before;
    const wchar_t* after;
  } cases[] = {
      {L"game.exe", L"game.exe --qel_relaunch_wait_pid=42"},
      {L"game.exe --qel_relaunch_wait_pid=17 --x=1", L"game.exe --x=1 --qel_relaunch_wait_pid=42"},
      {L"game.exe --x=1 --qel_relaunch_wait_pid=17", L"game.exe --x=1 --qel_relaunch_wait_pid=42"},
      {L"game.exe --qel_relaunch_wait_pid=1 --qel_relaunch_wait_pid=2 --y",
       L"game.exe --y --qel_relaunch_wait_pid=42"},
      {L"\"C:\\Games\\tarn recomp.exe\" \"--game_data_root=D:\\a b\"",
       L"\"C:\\Games\\tarn recomp.exe\" \"--game_data_root=D:\\a b\" --qel_relaunch_wait_pid=42"},
      {L"", L" --qel_relaunch_wait_pid=42"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(RewriteCommandLine(c.before, 42), c.after) << c.before;
}

TEST(MpLaunch, WaitsForTheParentOnlyWhileItRunsAndAtMostUntilItEnds) {
  auto waited = [] {
    auto start = std::chrono::steady_clock::now();
    qel::mplaunch::WaitForParentProcess();
    return std::chrono::steady_clock::now() - start;
  };
  // Without a parent to wait for there is no wait: far less than the 20 s a wait may last,
  // however busy the machine.
  const auto no_wait = std::chrono::milliseconds(qel::mplaunch::kParentWaitMs / 4);
  for (int32_t pid : {0, -5}) {
    FLAGS_qel_relaunch_wait_pid_storage_() = pid;
    EXPECT_LT(waited(), no_wait) << pid;
  }
  FLAGS_qel_relaunch_wait_pid_storage_() = 0x3FFFFFF0;  // no such process
  EXPECT_LT(waited(), no_wait);

  qel::test::ChildProcess parent("/bin/sleep", {"0.3"});
  ASSERT_TRUE(parent.started());
  FLAGS_qel_relaunch_wait_pid_storage_() = parent.pid();
  auto took = waited();
  // The wait ended with the parent: it has exited by now (asked without reaping it).
  siginfo_t info{};
  ASSERT_EQ(waitid(P_PID, static_cast<id_t>(parent.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
  EXPECT_EQ(info.si_pid, parent.pid()) << "the wait ended while the parent still ran";
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(parent.Wait(), 0);
}

class MpLaunchOverrides : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(env_.ok()); }
  void TearDown() override { title::ClearScripts(); }
  title::fixtures::GuestEnv env_;
};

TEST_F(MpLaunchOverrides, OtherTitleLaunchesRunTheGamesFunctionUnchanged) {
  uint32_t path = env_.Alloc(64);
  title::fixtures::WriteString(env_.base(), path, "game:\\default.xex");
  uint32_t seen = 0;
  title::ScriptBody(0x82E93B78, [&seen](PPCContext& c, uint8_t*) { seen = c.r3.u32; });
  env_.context().r3.u64 = path;
  sub_82E93B78(env_.context(), env_.base());
  EXPECT_EQ(seen, path);
  EXPECT_EQ(title::BodyCalls(0x82E93B78), 1u);

  env_.context().r3.u64 = 0;  // no path at all
  sub_82E93B78(env_.context(), env_.base());
  EXPECT_EQ(title::BodyCalls(0x82E93B78), 2u);
}

TEST_F(MpLaunchOverrides, TheRequestForTheMultiplayerExecutableReachesTheGame) {
  uint32_t r4 = 0;
  title::ScriptBody(0x824BBEE0, [&r4](PPCContext& c, uint8_t*) { r4 = c.r4.u32; });
  env_.context().r4.u64 = 0x1234;
  sub_824BBEE0(env_.context(), env_.base());
  EXPECT_EQ(r4, 0x1234u);
  EXPECT_EQ(title::BodyCalls(0x824BBEE0), 1u);
}

int64_t console_now = 0;

// The main menu's Versus path that a checkpoint load sets off is the port's own: the request is
// ignored while the console's last checkpoint load is less than 30 s old, and reaches the game
// again after that.
TEST_F(MpLaunchOverrides, TheRequestIsIgnoredForThirtySecondsAfterTheConsolesCheckpointLoad) {
  qel::test::TempDir dir;
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  title::fixtures::Ue3World world(env_);
  title::fixtures::GamePlayers players(env_, world);
  title::fixtures::ConsoleGame game(env_, players);
  ASSERT_TRUE(game.ok());
  players.AddLocalPlayer(0);
  players.AddWorld("Level01");
  ASSERT_NE(game.AddTravelTarget(), 0u);
  console_now = int64_t{5000} * 1'000'000'000;
  qel::console::seam::SetClock([] { return console_now; });
  qel::console::seam::Reset();
  qel::test::LogLines log("core");

  ASSERT_TRUE(qel::console::LoadCheckpoint(env_.context(), env_.base(), "05_00"));
  env_.context().lr = 0x82123450;
  console_now += int64_t{29} * 1'000'000'000;
  sub_824BBEE0(env_.context(), env_.base());
  EXPECT_EQ(title::BodyCalls(0x824BBEE0), 0u);
  EXPECT_TRUE(
      log.Contains("mp_launch: the main menu's Versus ran on the port's checkpoint load "
                   "(caller 82123450), ignored"));
  console_now += int64_t{2} * 1'000'000'000;
  sub_824BBEE0(env_.context(), env_.base());
  EXPECT_EQ(title::BodyCalls(0x824BBEE0), 1u);
  EXPECT_TRUE(log.Contains("which is not ported"));

  qel::console::seam::Reset();
  qel::console::seam::SetClock(nullptr);
  std::filesystem::current_path(previous);
}

// The notice is the port window "versus": closing another id leaves it, closing that one ends it.
TEST(MpLaunch, TheVersusNoticeIsThePortDialogVersus) {
  setenv("REX_VIDEO_DRIVER", "offscreen", 1);
  rex::ui::SDLWindowedAppContext context;
  ASSERT_TRUE(context.Initialize());
  std::unique_ptr<rex::ui::Window> window = rex::ui::Window::Create(context, "game", 1920, 1080);
  ASSERT_NE(window, nullptr);
  ASSERT_TRUE(window->Open());
  qel::perf::Attach(window.get(), nullptr);
  auto frames = [&](int count) {
    for (int i = 0; i < count; ++i) {
      qel::perf::OnFrame();
      context.ExecutePendingFunctionsFromUIThread();
    }
  };
  qel::mplaunch::ShowVersusNotice();
  frames(3);
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
  qel::menu::CloseWindow("quit");
  frames(3);
  EXPECT_TRUE(qel::menu::AnyWindowOpen());
  qel::menu::CloseWindow("versus");
  frames(3);
  EXPECT_FALSE(qel::menu::AnyWindowOpen());
}

}  // namespace
