// The render aspect ratio: ratio texts, the window's shape, the render size, and the game's
// layout overrides and hooks.
#include "sim/aspect_ratio.h"

#include <standin/rex_kernel.h>

#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "sim/mid_hooks.h"
#include "sim_fixture.h"
#include "support/log_lines.h"

namespace {

using qel::shared::RenderSize;
using sim_test::FakeWindow;
using sim_test::SetClientSize;
using sim_test::SimTest;

// Takes a text through the setting, the ratio and the render size without running any game code.
// The text stays in the setting afterwards.
RenderSize SizeFor(const std::string& text) {
  FLAGS_qel_aspect_ratio_storage_().Store(text);
  return qel::aspect::RenderSizeForRatio(qel::aspect::CurrentAspectRatio());
}

struct RatioCase {
  const char* text;
  uint32_t width;
  uint32_t height;
};

// The window is 2560x1080 (1280x544 when followed), so texts that follow it stand out from their
// own value.
TEST(AspectRatio, RatioTextsGiveTheirRenderSizes) {
  SetClientSize(FakeWindow(), 2560, 1080);
  qel::aspect::SetWindow(sim_test::FakeWindowHandle());
  // The picture keeps 1280 wide or 720 high, and the other side is rounded to the nearest multiple
  // of 16, halves upwards. 21:9 gives 1280 / 2.333 = 548.6, so 544; 1.5 gives 720 x 1.5 = 1080, so
  // 1088. Ratios are held between 1 and 4: 0.5 gives 720x720 and 5 gives 1280x320. Well-formed
  // ratios that are not offered, such as 4:3, follow the window, while texts that cannot be read
  // fall back to 16:9.
  const RatioCase cases[] = {
      {"16:10", 1152, 720},
      {"21:9", 1280, 544},
      {" 21 : 9 ", 1280, 544},
      {"16:9", 1280, 720},
      {"16/9", 1280, 720},
      {"16x9", 1280, 720},
      {"1.7777777777777777", 1280, 720},
      {"1.5", 1088, 720},
      {"3.5555555555555554", 1280, 368},
      {"1", 720, 720},
      {"0.5", 720, 720},
      {"5", 1280, 320},
      {"4:1", 1280, 320},
      {"auto", 1280, 544},
      {"AUTO", 1280, 544},
      {"", 1280, 544},
      {"4:3", 1280, 544},
      {"5:4", 1280, 544},
      {"3:2", 1280, 544},
      {"2:1", 1280, 544},
      {"32:9", 1280, 544},
      {"abc", 1280, 720},
      {"0", 1280, 720},
      {"-2", 1280, 720},
      {"16:", 1280, 720},
      {"16:0", 1280, 720},
      {"16:9:1", 1280, 720},
      {"16;9", 1280, 720},
      {"nan", 1280, 720},
  };
  for (const RatioCase& c : cases) {
    const RenderSize size = SizeFor(c.text);
    EXPECT_EQ(size.width, c.width) << "'" << c.text << "'";
    EXPECT_EQ(size.height, c.height) << "'" << c.text << "'";
  }
  // The parser marks a text it cannot use with a ratio of 0; the 16:9 seen above is put in its
  // place later, by CurrentAspectRatio.
  for (const char* text : {"abc", "16:", "16;9", "16:9:1", "0"})
    EXPECT_EQ(qel::aspect::ParseRatioText(text).ratio, 0.0) << text;
}

struct WindowCase {
  LONG width;
  LONG height;
  bool minimised;
  uint32_t render_width;
  uint32_t render_height;
};

TEST(AspectRatio, TheWindowsShapeGivesTheRatioAndAMinimisedWindowItsMonitors) {
  // The second rectangle is the work area. The monitor's full 1920x1200 must count: it gives 1.6
  // and 1152x720, where 1920x1160 would give 1.655 and a width of 1184.
  win32_standin::SetMonitors({{{0, 0, 1920, 1200}, {0, 0, 1920, 1160}}});
  qel::aspect::SetWindow(sim_test::FakeWindowHandle());
  FLAGS_qel_aspect_ratio_storage_().Store("auto");
  // 3440x1440 gives a height of 535.8, which rounds down to 528. A client area of 0x0 is treated
  // like a minimised window, since it has no ratio of its own.
  const WindowCase cases[] = {
      {2560, 1440, false, 1280, 720}, {2560, 1080, false, 1280, 544},
      {3440, 1440, false, 1280, 528}, {2560, 1080, true, 1152, 720},  // the 16:10 monitor
      {0, 0, false, 1152, 720},
  };
  for (const WindowCase& c : cases) {
    SetClientSize(FakeWindow(), c.width, c.height, c.minimised);
    const RenderSize size = qel::aspect::RenderSizeForRatio(qel::aspect::CurrentAspectRatio());
    EXPECT_EQ(size.width, c.render_width) << c.width << "x" << c.height << " " << c.minimised;
    EXPECT_EQ(size.height, c.render_height) << c.width << "x" << c.height << " " << c.minimised;
  }
}

TEST(AspectRatio, BeforeTheWindowIsSetThePrimaryMonitorGivesTheRatio) {
  // The first monitor is 1280 / 1024 = 1.25. The second starts at x = 1280 and is 2560 wide, so
  // taking it by mistake would give 2.37.
  win32_standin::SetMonitors(
      {{{0, 0, 1280, 1024}, {0, 0, 1280, 984}}, {{1280, 0, 3840, 1080}, {1280, 0, 3840, 1040}}});
  EXPECT_DOUBLE_EQ(qel::aspect::WindowAspectRatio(), 1.25);
  // With no monitor to ask, the ratio is 16:9.
  win32_standin::SetMonitors({});
  EXPECT_DOUBLE_EQ(qel::aspect::WindowAspectRatio(), 16.0 / 9.0);
}

// For tests that run overrides: the fixture supplies the guest memory, the call context, the
// viewport and the players.
class Aspect : public SimTest {};

TEST_F(Aspect, ATextThatIsNotUnderstoodIsLoggedWithTheTextAsTheSettingHoldsIt) {
  qel::test::LogLines log("core");
  FLAGS_qel_aspect_ratio_storage_().Store("abc");
  sub_82EB0838(ctx(), base());
  EXPECT_TRUE(log.Contains("qel_aspect_ratio 'abc' not understood: 16:9"));
  // The override reads the setting and still runs the game's own function once.
  EXPECT_EQ(title::BodyCalls(0x82EB0838), 1u);
  // Without this the line from the first call would still be found below.
  log.Clear();
  FLAGS_qel_aspect_ratio_storage_().Store("21:9");
  sub_82EB0838(ctx(), base());
  EXPECT_FALSE(log.Contains("not understood"));
}

// Although 21:9 asks for 1280x544, a tick without a game viewport must neither call the game's
// resize nor publish a size that nothing draws at.
TEST_F(Aspect, BeforeTheGameViewportExistsTheRenderSizeStaysTheConsoles) {
  FLAGS_qel_aspect_ratio_storage_().Store("21:9");
  qel::aspect::Tick(ctx(), base());
  EXPECT_EQ(qel::aspect::RenderWidth(), 1280u);
  EXPECT_EQ(qel::aspect::RenderHeight(), 720u);
  EXPECT_EQ(title::BodyCalls(qel::aspect::kResizeFunction), 0u);
}

TEST(AspectHooks, FitWidthKeepsTheWidthTo169OfTheHeightAndCentresIt) {
  // 544 x 16 / 9 is 967.1, so the width becomes 967, and f1 becomes half of what is left: (1280 -
  // 967) / 2 = 156.5.
  uint64_t r5 = 1280, r6 = 544;
  double f1 = 3.0;
  qel::aspect::FitWidthHook(r5, r6, f1);
  EXPECT_EQ(r5, 967u);
  EXPECT_EQ(f1, 156.5);
  // 900 is already below 967, so neither the width nor the offset may change.
  r5 = 900;
  f1 = 3.0;
  qel::aspect::FitWidthHook(r5, r6, f1);
  EXPECT_EQ(r5, 900u);
  EXPECT_EQ(f1, 3.0);
  // Only the low 32 bits count.
  r5 = 0xFFFFFFFF00000101ull;
  // The low words are 257 and 144. 144 x 16 / 9 = 256 leaves one pixel, half of it on each side.
  // The result is also free of the old high word.
  r6 = 0x1234567800000090ull;
  qel::aspect::FitWidthHook(r5, r6, f1);
  EXPECT_EQ(r5, 256u);
  EXPECT_EQ(f1, 0.5);
}

TEST(AspectHooks, ClampSizeTakesTheSmallerSizeWithoutOverhang) {
  // 500 is below 720, so the size drops to 500 and the overhang in f26 is cleared. In the second
  // case 800 is not smaller, and both values stay.
  uint64_t r3 = 500, r22 = 720;
  double f26 = 12.5;
  qel::aspect::ClampSizeHook(r3, r22, f26);
  EXPECT_EQ(r22, 500u);
  EXPECT_EQ(f26, 0.0);
  r3 = 0x100000000ull | 800;
  r22 = 720;
  f26 = 12.5;
  qel::aspect::ClampSizeHook(r3, r22, f26);
  EXPECT_EQ(r22, 720u);
  EXPECT_EQ(f26, 12.5);
}

// The hook needs two things at once: a running session and a call from inside sub_8243BF40. The
// first call lacks the session and the last one lacks the function, so both keep 2.35.
TEST_F(Aspect, TheLayoutSeesSixteenByNineOnlyWhileAGameSessionLaysOut) {
  std::vector<double> seen;
  // The scripted body calls the hook itself, in the place of the game code that would reach it
  // midway through the layout.
  title::ScriptBody(0x8243BF40, [&](PPCContext&, uint8_t*) {
    double f1 = 2.35;
    qel::aspect::Force169Hook(f1);
    seen.push_back(f1);
  });
  sub_8243BF40(ctx(), base());
  players_.StartNetworkGame(1, 0, 0);
  sub_8243BF40(ctx(), base());
  double outside = 2.35;
  qel::aspect::Force169Hook(outside);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], 2.35);
  EXPECT_EQ(seen[1], 1.7777777777777777);
  EXPECT_EQ(outside, 2.35);
}

// What the push was given: the context from r3, and the 16 floats that r4 points to.
struct Transform {
  uint32_t context = 0;
  float matrix[16] = {};
};

// Scaling by x about a point P moves everything by (1 - x) P, so a share says where the anchor
// lies along that side: 0 is the left or top edge, 0.5 the middle, 1 the right or bottom edge.
struct ElementCase {
  void (*override_fn)(PPCContext&, uint8_t*);
  uint32_t address;
  float tx_share;  // of (1 - x) A
  float ty_share;  // of (1 - x) B
};

TEST_F(Aspect, ScreenElementsWiderThan169AreDrawnScaledAboutTheirAnchor) {
  qel::shared::SetRenderSize({1280, 544});
  // The override reads the canvas size A x B at +108 and +112, and at +116 the context that push
  // and pop must both receive.
  const uint32_t canvas = env_.Alloc(0x100);
  env_.Write32(canvas + 108, 1280);
  env_.Write32(canvas + 112, 720);
  env_.Write32(canvas + 116, 0x4C4C0000u);
  std::vector<std::string> order;
  Transform pushed;
  title::ScriptBody(0x82916720, [&](PPCContext& c, uint8_t* b) {
    order.push_back("push");
    pushed.context = c.r3.u32;
    for (uint32_t i = 0; i < 16; ++i)
      pushed.matrix[i] = qel::guest::ReadFloat(b, c.r4.u32 + 4 * i);
  });
  title::ScriptBody(0x82923180, [&](PPCContext& c, uint8_t*) {
    order.push_back("pop");
    EXPECT_EQ(c.r3.u32, 0x4C4C0000u);
  });
  const ElementCase cases[] = {
      {sub_824808F0, 0x824808F0, 1.0f, 1.0f},
      {sub_8246E960, 0x8246E960, 0.5f, 0.0f},
      {sub_8247F5B0, 0x8247F5B0, 0.5f, 1.0f},
  };
  // 544 / 720, which is also 16:9 divided by 1280:544. Both axes use it, so elements keep their
  // shape.
  const float x = 0.75555557f;
  for (const ElementCase& c : cases) {
    order.clear();
    title::ScriptBody(c.address, [&](PPCContext& cc, uint8_t*) {
      order.push_back("draw");
      EXPECT_EQ(cc.r4.u32, canvas);
    });
    // The override knows its caller by the return address in lr. The transform is pushed only for
    // this one; four bytes further on, below, the element is drawn plainly.
    ctx().lr = 0x82DA600C;
    ctx().r4.u64 = canvas;
    c.override_fn(ctx(), base());
    ASSERT_EQ(order, (std::vector<std::string>{"push", "draw", "pop"})) << std::hex << c.address;
    EXPECT_EQ(pushed.context, 0x4C4C0000u);
    EXPECT_EQ(pushed.matrix[0], x);
    EXPECT_EQ(pushed.matrix[5], x);
    EXPECT_EQ(pushed.matrix[10], 1.0f);
    EXPECT_EQ(pushed.matrix[15], 1.0f);
    // With share 1 the offset is 0.2444 x 1280 = 312.9, and the right edge stays put: 1280 x
    // 0.7556 + 312.9 = 1280. With share 0.5 it is 156.4, which keeps the centre.
    EXPECT_FLOAT_EQ(pushed.matrix[12], (1.0f - x) * 1280.0f * c.tx_share);
    EXPECT_FLOAT_EQ(pushed.matrix[13], (1.0f - x) * 720.0f * c.ty_share);
    // From another caller, or on a 16:9 picture, the game draws alone.
    order.clear();
    ctx().lr = 0x82DA6010;
    c.override_fn(ctx(), base());
    EXPECT_EQ(order, std::vector<std::string>{"draw"});
  }
  // 1152x720 is narrower than 16:9, so even the known caller gets no transform.
  qel::shared::SetRenderSize({1152, 720});
  order.clear();
  ctx().lr = 0x82DA600C;
  sub_824808F0(ctx(), base());
  EXPECT_EQ(order, std::vector<std::string>{"draw"});
}

// The address in r4 selects the value asked for. The first one has to answer with the render
// height; the second depends on the render width, so it stays 720 while the picture is 1280 wide.
TEST_F(Aspect, TheFloatQueryOfTheScreenSizeFollowsTheRenderSize) {
  qel::shared::SetRenderSize({1280, 544});
  title::ScriptBody(0x82E38CB0, [](PPCContext& c, uint8_t*) { c.f1.f64 = 720.0; });
  ctx().r4.u64 = 0x8203CDA4;
  sub_82E38CB0(ctx(), base());
  EXPECT_EQ(ctx().f1.f64, 544.0);
  ctx().r4.u64 = 0x8203CDC4;
  sub_82E38CB0(ctx(), base());
  EXPECT_EQ(ctx().f1.f64, 720.0);
  qel::shared::SetRenderSize({1152, 720});
  // r4 is not set again, so this asks for the second value once more, now with a picture 1152
  // wide: 1.0 becomes 1152 / 1280 = 0.9.
  title::ScriptBody(0x82E38CB0, [](PPCContext& c, uint8_t*) { c.f1.f64 = 1.0; });
  sub_82E38CB0(ctx(), base());
  // The answer is rounded to single precision and then widened, so a comparison with the double
  // 0.9 would fail.
  EXPECT_EQ(ctx().f1.f64, static_cast<double>(static_cast<float>(1152.0 / 1280.0)));
}

TEST_F(Aspect, TheVideoModeQueryReportsAWideHighDefinitionMode) {
  // The runtime's mode is neither wide nor high definition, so the values below cannot have come
  // from it, apart from the interlace flag.
  rex_standin::SetVideoMode(640, 480, false, false);
  const uint32_t record = env_.Alloc(64);
  for (auto override_fn : {sub_836D2EFC, sub_836D3A2C}) {
    // Fills 64 bytes with a pattern, so that a write beyond the 48-byte record shows in the word
    // at +48.
    for (uint32_t i = 0; i < 16; ++i)
      env_.Write32(record + 4 * i, 0xEEEEEEEEu);
    ctx().r3.u64 = record;
    override_fn(ctx(), base());
    EXPECT_EQ(env_.Read32(record), 1280u);
    EXPECT_EQ(env_.Read32(record + 4), 720u);
    EXPECT_EQ(env_.Read32(record + 8), 0u);  // the runtime's interlace flag
    EXPECT_EQ(env_.Read32(record + 12), 1u);
    EXPECT_EQ(env_.Read32(record + 16), 1u);
    EXPECT_EQ(env_.Read32(record + 20), std::bit_cast<uint32_t>(60.0f));
    EXPECT_EQ(env_.Read32(record + 48), 0xEEEEEEEEu) << "48 bytes only";
  }
  // Both overrides answer by themselves and never reach the game's bodies.
  EXPECT_EQ(title::BodyCalls(0x836D2EFC) + title::BodyCalls(0x836D3A2C), 0u);
}

// Makes the fixture's viewport the game viewport, as the game's viewport creation does.
void CreateGameViewport(PPCContext& ctx, uint8_t* base, uint32_t viewport) {
  // The order of nesting matters: a viewport counts as the game's because sub_82D036D8 runs while
  // 0x82D03918 is still on its way.
  title::ScriptBody(0x82D03918, [viewport](PPCContext& c, uint8_t* b) {
    c.r3.u64 = viewport;
    c.r7.u64 = 1280;
    c.r8.u64 = 720;
    sub_82D036D8(c, b);
  });
  sub_82D03918(ctx, base);
}

TEST_F(Aspect, AScopeOfTheConsolesSizeHoldsOnlyInAGameSessionAndIsUndone) {
  CreateGameViewport(ctx(), base(), view_.viewport());
  ASSERT_EQ(qel::aspect::GameViewport(base()), view_.viewport());
  qel::shared::SetRenderSize({1280, 544});
  // Brings the fields to the render size first, since that is the state every scope has to return
  // to.
  qel::aspect::ApplyViewportSize(base());
  const title::fixtures::GameView::Fields outside{1280, 544, 1280, 544, 1280.0f / 544.0f};
  EXPECT_EQ(view_.ViewportFields(), outside);
  {
    // The second argument picks the size: 0 for the console's 1280x720, 1 for the render size.
    // Without a session the scope changes nothing.
    qel::aspect::ScopedViewport scope(base(), 0);
    EXPECT_EQ(view_.ViewportFields(), outside) << "no game session";
  }
  players_.StartNetworkGame(1, 0, 0);
  {
    qel::aspect::ScopedViewport scope(base(), 0);
    EXPECT_EQ(view_.ViewportFields(),
              (title::fixtures::GameView::Fields{1280, 720, 1280, 720, 16.0f / 9.0f}));
    {
      // Scopes nest. The inner one shows the render size and, on leaving, gives back the 720 of
      // the outer one rather than the size from before both.
      qel::aspect::ScopedViewport inner(base(), 1);
      EXPECT_EQ(view_.ViewportFields(), outside);
    }
    EXPECT_EQ(view_.ViewportFields().height, 720u);
  }
  EXPECT_EQ(view_.ViewportFields(), outside);
  // Overrides that lay out for the console run inside such a scope.
  title::fixtures::GameView::Fields seen{};
  // The body sees the fields while the override's own scope is open; the session started above is
  // still running.
  title::ScriptBody(0x824144C8, [&](PPCContext&, uint8_t*) { seen = view_.ViewportFields(); });
  sub_824144C8(ctx(), base());
  EXPECT_EQ(seen.height, 720u);
  EXPECT_EQ(view_.ViewportFields(), outside);
}

// Called directly rather than from inside 0x82D03918. A request for the console's full 1280x720 is
// changed to the render size, while 640x360 is passed on as asked.
TEST_F(Aspect, AViewportMadeOutsideTheGameViewportsCreationGetsTheRenderSize) {
  qel::shared::SetRenderSize({1280, 544});
  const uint32_t other = env_.Alloc(0x800);
  std::vector<std::pair<uint64_t, uint64_t>> requests;
  title::ScriptBody(0x82D036D8,
                    [&](PPCContext& c, uint8_t*) { requests.emplace_back(c.r7.u64, c.r8.u64); });
  ctx().r3.u64 = other;
  ctx().r7.u64 = 1280;
  ctx().r8.u64 = 720;
  sub_82D036D8(ctx(), base());
  ctx().r3.u64 = other;
  ctx().r7.u64 = 640;
  ctx().r8.u64 = 360;
  sub_82D036D8(ctx(), base());
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0], (std::pair<uint64_t, uint64_t>{1280, 544}));
  EXPECT_EQ(requests[1], (std::pair<uint64_t, uint64_t>{640, 360}));
  // The ratio stored at +1944 still belongs to the first request; the 640x360 one did not replace
  // it.
  EXPECT_EQ(qel::guest::ReadFloat(base(), other + 1944), 1280.0f / 544.0f);
  EXPECT_EQ(qel::aspect::GameViewport(base()), 0u) << "not the game viewport";
}

TEST_F(Aspect, AViewportReachedThroughItsHolderIsBroughtToTheRenderSize) {
  qel::shared::SetRenderSize({1280, 544});
  const uint32_t holder = env_.Alloc(0x40);
  // The holder points 4 bytes into the viewport, and the game's resize function takes that same
  // inner address.
  const uint32_t inner = view_.viewport() + 4;
  env_.Write32(holder + 8, inner);
  std::vector<std::vector<uint64_t>> calls;
  title::ScriptBody(qel::aspect::kResizeFunction, [&](PPCContext& c, uint8_t*) {
    calls.push_back({c.r3.u64, c.r4.u64, c.r5.u64, c.r6.u64, c.r7.u64});
  });
  ctx().r3.u64 = holder;
  sub_82BE69F8(ctx(), base());
  EXPECT_EQ(title::BodyCalls(0x82BE69F8), 1u);
  ASSERT_EQ(calls, (std::vector<std::vector<uint64_t>>{{inner, 0, 1280, 544, 1}}));
  // The scripted resize only records its call, so the first pair keeps 1280x720. The second pair
  // and the ratio are written by the override itself.
  EXPECT_EQ(view_.ViewportFields(),
            (title::fixtures::GameView::Fields{1280, 720, 1280, 544, 1280.0f / 544.0f}));
  // A holder without a viewport of that class is left alone.
  env_.Write32(holder + 8, env_.Alloc(0x800));
  sub_82BE69F8(ctx(), base());
  EXPECT_EQ(calls.size(), 1u);
}

// A movie record laid out for the console's picture on a buffer of the render size is handed to
// the game refitted, on a copy.
TEST_F(Aspect, AMovieRecordOfTheGamesFullLayoutIsRefittedOnACopy) {
  qel::shared::SetRenderSize({1152, 720});
  const uint32_t record = env_.Alloc(64);
  // This layout places a picture 1280 wide on a buffer 1152 wide, which is what the refit has to
  // correct.
  title::fixtures::GameView::Record full = title::fixtures::GameView::FullLayout(1152, 720);
  full[10] = std::bit_cast<uint32_t>(2.0f);
  for (uint32_t i = 0; i < 13; ++i)
    env_.Write32(record + 4 * i, full[i]);
  title::fixtures::GameView::Record seen{};
  uint64_t seen_r1 = 0;
  title::ScriptBody(0x8320ED58, [&](PPCContext& c, uint8_t* b) {
    seen_r1 = c.r1.u64;
    for (uint32_t i = 0; i < 13; ++i)
      seen[i] = qel::guest::Read32(b, c.r4.u32 + 4 * i);
  });
  const uint64_t r1 = ctx().r1.u64;
  // The refit applies to the call that returns here; the address used at the end of the test
  // stands for any other call site.
  ctx().lr = 0x82E38C1C;
  ctx().r4.u64 = record;
  sub_8320ED58(ctx(), base());
  // The game's function runs with the stack pointer 128 bytes lower. It has to be back afterwards,
  // because the calling game code finds its own frame through r1.
  EXPECT_EQ(seen_r1, r1 - 128);
  EXPECT_EQ(ctx().r1.u64, r1);
  EXPECT_EQ(seen[0], 1152u);
  EXPECT_EQ(seen[2], 0u);
  EXPECT_EQ(seen[4], 1152u);
  EXPECT_EQ(seen[5], 720u);
  EXPECT_EQ(std::bit_cast<float>(seen[10]), 2.0f);  // 1152 x 2 / 1152
  for (uint32_t i = 0; i < 13; ++i)
    EXPECT_EQ(env_.Read32(record + 4 * i), full[i]) << "the game's record is left alone";
  // From another call site the game's record goes through unchanged.
  ctx().lr = 0x82E38C20;
  ctx().r4.u64 = record;
  sub_8320ED58(ctx(), base());
  // 1280 is the width the record came with, so nothing was refitted on the way.
  EXPECT_EQ(seen[4], 1280u);
}

}  // namespace
