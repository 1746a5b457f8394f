// The multiplayer launch in the test process: the rewritten command line, the wait for the parent,
// the two overrides when they do not start anything, and the Versus notice as a port dialog.
#include "app/mp_launch.h"

#include <gtest/gtest.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <sys/wait.h>
#include <tarnrecomp_pch.h>
#include <title/fixtures.h>
#include <title/scripting.h>

#include <chrono>
#include <cstdlib>
#include <memory>

#include "support/child_process.h"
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
