// The runtime stand-in's services that the application framework relies on: the UI thread's
// queue and loop, key names and binds, the guest file system, and the image file.
#include <gtest/gtest.h>
#include <rex/cvar.h>
#include <rex/ui/keybinds.h>
#include <rex/ui/window.h>
#include <rex/ui/windowed_app_context.h>
#include <rex/vfs.h>
#include <standin/rex_image.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "support/fuzz_plan.h"
#include "support/temp_dir.h"

namespace {

// Exercises each service through its public calls and compares what comes back with fixed
// expectations. The UI thread tests share this fixture, whose context must be initialised before
// work is posted or a window is made; the other tests build what they need themselves. Key binds
// and their settings are reached through free functions, so the bind test removes what it
// registered. The image tests all take one path: fill an ImageFile, encode it to bytes, perhaps
// damage those, decode, then judge the result or the error text.
class UiThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("REX_VIDEO_DRIVER", "offscreen", 1);
    ASSERT_TRUE(context_.Initialize());
  }
  rex::ui::SDLWindowedAppContext context_;
};

TEST_F(UiThreadTest, PostedWorkRunsInOrderOnTheUiThreadUntilTheLoopQuits) {
  std::vector<int> order;
  std::thread::id ui = std::this_thread::get_id();
  EXPECT_TRUE(context_.CallInUIThread([&] { order.push_back(0); }));  // at once, here
  EXPECT_EQ(order.size(), 1u);
  EXPECT_TRUE(context_.CallInUIThreadDeferred([&] { order.push_back(1); }));
  EXPECT_EQ(order.size(), 1u);  // deferred, also on the UI thread
  // The thread is joined before the loop starts, so a call from another thread must queue its work
  // and return; if it waited for the work to run, the join would never end.
  std::thread other([&] {
    context_.CallInUIThread([&] {
      EXPECT_EQ(std::this_thread::get_id(), ui);
      order.push_back(2);
      // Work posted by queued work is still taken by the running loop. The quit sits in this last
      // piece, so all four entries are in place before the loop returns.
      context_.CallInUIThreadDeferred([&] {
        order.push_back(3);
        context_.QuitFromUIThread();
      });
    });
  });
  other.join();
  EXPECT_EQ(context_.RunMainMessageLoop(), 0);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
  // After the quit nothing more is taken.
  EXPECT_FALSE(context_.CallInUIThreadDeferred([&] { order.push_back(4); }));
}

TEST_F(UiThreadTest, InputListenersGoByPriorityUntilOneHandlesTheKey) {
  auto window = rex::ui::Window::Create(context_, "test");
  ASSERT_NE(window, nullptr);
  std::vector<int> seen;
  struct Listener : rex::ui::WindowInputListener {
    Listener(std::vector<int>& seen, int id, bool handles) : seen(seen), id(id), handles(handles) {}
    // Sets the flag on every call, also back to false, so the delivery order alone decides which
    // listener ends the round.
    void OnKeyDown(rex::ui::KeyEvent& e) override {
      seen.push_back(id);
      e.handled = handles;
    }
    std::vector<int>& seen;
    int id;
    bool handles;
  };
  // Two listeners share priority 33 and the same id; they differ only in whether they handle the
  // key. They are added out of priority order below, so the order seen has to come from the
  // priorities.
  Listener low(seen, 0, false), high(seen, 100, false), mid(seen, 33, true), mid2(seen, 33, false);
  window->AddInputListener(&low, 0);
  window->AddInputListener(&mid, 33);
  window->AddInputListener(&high, 100);
  window->AddInputListener(&mid2, 33);
  rex::ui::KeyEvent key;
  key.virtual_key = 'A';
  window->DeliverKey(key, true);
  EXPECT_EQ(seen, (std::vector<int>{100, 33}));  // the first 33 handled it
  window->RemoveInputListener(&mid);
  seen.clear();
  // A fresh event, because the first one is still marked as handled. With mid gone, the 33 now
  // seen is mid2, which lets the key pass on to priority 0.
  rex::ui::KeyEvent again;
  again.virtual_key = 'A';
  window->DeliverKey(again, true);
  EXPECT_EQ(seen, (std::vector<int>{100, 33, 0}));
}

TEST(KeyNames, ReadAsWindowsVirtualKeys) {
  // A result of 0 means no key. Letter case and blanks around the name do not matter. F1 to F24
  // run from 0x70 to 0x87 (0x70 + 23), so F25 gives 0, while a lone F is the letter. The two long
  // numbers guard against overflow: 4294967297 is 2^32 + 1 and would wrap to F1 in 32 bits, and
  // the other exceeds 64 bits as well.
  const struct {
    const char* name;
    uint32_t key;
  } cases[] = {{"A", 'A'},         {"z", 'Z'},
               {"7", '7'},         {"F1", 0x70},
               {"F24", 0x87},      {"F25", 0},
               {"Backtick", 0xC0}, {"Return", 0x0D},
               {"Space", 0x20},    {"PageUp", 0x21},
               {"escape", 0x1B},   {" Tab ", 0x09},
               {"Numpad5", 0x65},  {"LShift", 0xA0},
               {"none", 0},        {"", 0},
               {"F", 0x46},        {"Fx", 0},
               {"`", 0xC0},        {"Delete", 0x2E},
               {"F4294967297", 0}, {"F99999999999999999999", 0}};
  for (const auto& c : cases)
    EXPECT_EQ(rex::ui::ParseVirtualKey(c.name), c.key) << c.name;
}

TEST(Binds, RunForAnyOfTheirKeysAndFollowTheirSetting) {
  int runs = 0;
  // The second argument lists the default keys, separated by commas; either one runs the action.
  ASSERT_TRUE(rex::ui::RegisterBind("bind_test", "F6,Z", "Test", [&] { ++runs; }));
  EXPECT_FALSE(rex::ui::RegisterBind("bind_test", "F7", "Again", [] {}));
  // Returns whether a bind took the key, so each press below checks the result and, through runs,
  // the action.
  auto press = [](uint32_t key, bool repeat = false) {
    rex::ui::KeyEvent e;
    e.virtual_key = key;
    e.is_repeat = repeat;
    return rex::ui::ProcessKeyEvent(e);
  };
  // 0x75 is F6, five after F1 at 0x70.
  EXPECT_TRUE(press(0x75));
  EXPECT_TRUE(press('Z'));
  EXPECT_FALSE(press(0x75, true));  // a held key's repeats do not count
  EXPECT_FALSE(press('Q'));
  EXPECT_EQ(runs, 2);
  // The bind's keys live in a setting of this name. Writing it replaces the whole list at once: Q
  // now works and Z no longer does, without registering again.
  ASSERT_TRUE(rex::cvar::SetFlagByName("keybind_test", "Q"));
  EXPECT_TRUE(press('Q'));
  EXPECT_FALSE(press('Z'));
  EXPECT_EQ(runs, 3);
  rex::ui::UnregisterBind("bind_test");
  rex::ui::UnregisterBind("bind_test");  // twice is fine
  EXPECT_FALSE(press('Q'));
  // Removing the bind removed its setting too, so the value Q is no longer found.
  EXPECT_EQ(rex::cvar::GetFlagByName("keybind_test"), "");
}

TEST(GuestFileSystem, ResolvesLinksAndTheLongestMountAndStaysInsideItsDevice) {
  qel::test::TempDir dir;
  std::filesystem::create_directories(dir / "game" / "Cooked");
  std::filesystem::create_directories(dir / "overlay");
  rex::filesystem::VirtualFileSystem vfs;
  ASSERT_TRUE(vfs.RegisterDevice(
      std::make_unique<rex::filesystem::HostPathDevice>("\\GAME", dir / "game", true)));
  EXPECT_FALSE(vfs.RegisterDevice(
      std::make_unique<rex::filesystem::HostPathDevice>("\\game", dir / "other", true)));
  // A mount inside another mount's path, backed by a different folder, so the resolved path shows
  // which of the two was chosen.
  ASSERT_TRUE(vfs.RegisterDevice(
      std::make_unique<rex::filesystem::HostPathDevice>("\\GAME\\Cooked", dir / "overlay", true)));
  ASSERT_TRUE(vfs.RegisterSymbolicLink("game:", "\\GAME"));
  EXPECT_FALSE(vfs.RegisterSymbolicLink("GAME:", "\\elsewhere"));
  // The lookup ignores letter case, and the refused second link has not replaced the first target.
  EXPECT_EQ(vfs.FindSymbolicLink("Game:"), "\\GAME");
  // No such file was created: resolving only maps the name and does not ask whether the file
  // exists.
  EXPECT_EQ(vfs.ResolveHostPath("game:\\default.xex"), dir / "game" / "default.xex");
  // Forward slashes count as separators. The link gives \GAME\Cooked\a.ini, which both mounts
  // match, and the longer one wins, so the file is sought in the overlay folder.
  EXPECT_EQ(vfs.ResolveHostPath("GAME:/Cooked/a.ini"), dir / "overlay" / "a.ini");
  // A mount matches whole path components only: CookedX begins with Cooked but is another folder,
  // so the shorter mount takes it.
  EXPECT_EQ(vfs.ResolveHostPath("\\GAME\\CookedX\\a"), dir / "game" / "CookedX" / "a");
  EXPECT_FALSE(vfs.ResolveHostPath("game:\\..\\secret"));
  EXPECT_FALSE(vfs.ResolveHostPath("cache:\\x"));
  EXPECT_FALSE(vfs.ResolveHostPath("\\NOWHERE\\x"));
  // A read-only device needs its folder; a writable one makes it.
  rex::filesystem::HostPathDevice missing("\\M", dir / "missing", true);
  EXPECT_FALSE(missing.Initialize());
  // Neither of the two folder levels exists yet, so Initialize has to create parents as well.
  rex::filesystem::HostPathDevice made("\\W", dir / "made" / "here", false);
  EXPECT_TRUE(made.Initialize());
  EXPECT_TRUE(std::filesystem::is_directory(dir / "made" / "here"));
}

TEST(ImageFile, RoundTripsAndRefusesDamage) {
  rex_standin::ImageFile image;
  image.title_id = 0x12345678;
  image.entry_point = 0x82400000;
  image.sections.push_back({0x82000000u, {1, 2, 3}});
  image.sections.push_back({0x83000000u, {4}});
  image.achievements.push_back({7, 15, "Name", "Description"});
  std::vector<uint8_t> bytes = rex_standin::EncodeImageFile(image);
  std::string error;
  auto back = rex_standin::DecodeImageFile(bytes, &error);
  ASSERT_TRUE(back) << error;
  EXPECT_EQ(back->title_id, image.title_id);
  EXPECT_EQ(back->entry_point, image.entry_point);
  ASSERT_EQ(back->sections.size(), 2u);
  EXPECT_EQ(back->sections[0].data, (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(back->achievements.size(), 1u);
  EXPECT_EQ(back->achievements[0].description, "Description");

  // Tries every length from 0 to one byte short of the full file, so no part at the end may be
  // optional.
  for (size_t cut = 0; cut < bytes.size(); ++cut) {
    std::vector<uint8_t> short_bytes(bytes.begin(), bytes.begin() + static_cast<ptrdiff_t>(cut));
    EXPECT_FALSE(rex_standin::DecodeImageFile(short_bytes, &error)) << cut;
  }
  rex_standin::ImageFile overlapping = image;
  // The first section covers 0x82000000 to 0x82000002, so this one shares its last byte. Encoding
  // does not object; the decoder is what refuses.
  overlapping.sections.push_back({0x82000002u, {9}});
  EXPECT_FALSE(rex_standin::DecodeImageFile(rex_standin::EncodeImageFile(overlapping), &error));
  EXPECT_EQ(error, "sections overlap");
  rex_standin::ImageFile beyond;
  // Two bytes from 0xFFFFFFFF would end at 0x100000001, past the 32-bit address space; a sum kept
  // in 32 bits would wrap to 1 and look harmless.
  beyond.sections.push_back({0xFFFFFFFFu, {1, 2}});
  EXPECT_FALSE(rex_standin::DecodeImageFile(rex_standin::EncodeImageFile(beyond), &error));
}

// Sections overlap when a0 < b1 and b0 < a1: an empty section strictly inside another overlaps
// it, one at either end of it does not, whatever their order in the file.
TEST(ImageFile, OverlapFollowsTheRangesWhateverTheOrder) {
  struct Case {
    const char* name;
    std::vector<std::pair<uint32_t, uint32_t>> sections;  // address, size
    bool overlap;
  };
  // Worked from the table: 0x1000 + 0x10 ends at 0x1010, so a start of 0x100F overlaps and 0x1010
  // only touches. In the case with three sections, 0x10F0 lies below the first one's end of 0x1100
  // though another section stands between them in the file, so comparing neighbours in file order
  // would miss it.
  const Case cases[] = {
      {"apart", {{0x1000, 0x10}, {0x2000, 0x10}}, false},
      {"touching", {{0x1000, 0x10}, {0x1010, 0x10}}, false},
      {"sharing one byte", {{0x1000, 0x10}, {0x100F, 0x10}}, true},
      {"same start", {{0x1000, 0x10}, {0x1000, 0x1}}, true},
      {"inside", {{0x1000, 0x100}, {0x1010, 0x10}}, true},
      {"empty inside", {{0x1000, 0x10}, {0x1008, 0}}, true},
      {"empty at the start", {{0x1000, 0x10}, {0x1000, 0}}, false},
      {"empty at the end", {{0x1000, 0x10}, {0x1010, 0}}, false},
      {"two empty at one address", {{0x1000, 0}, {0x1000, 0}}, false},
      {"third overlaps the first", {{0x1000, 0x100}, {0x3000, 0x10}, {0x10F0, 0x20}}, true},
      {"long first, later inside", {{0x1000, 0x10000}, {0x2000, 0x10}, {0x8000, 0x10}}, true},
  };
  for (const Case& c : cases) {
    // Each case runs in both orders, since the verdict must not depend on which section comes
    // first.
    for (bool reversed : {false, true}) {
      rex_standin::ImageFile image;
      for (const auto& [address, size] : c.sections)
        image.sections.push_back({address, std::vector<uint8_t>(size, 0xAB)});
      if (reversed)
        std::reverse(image.sections.begin(), image.sections.end());
      std::string error;
      auto back = rex_standin::DecodeImageFile(rex_standin::EncodeImageFile(image), &error);
      EXPECT_EQ(!back, c.overlap) << c.name << (reversed ? ", reversed" : "");
      if (c.overlap) {
        // The text matters as well: a refusal for some other reason would otherwise pass as a
        // detected overlap.
        EXPECT_EQ(error, "sections overlap") << c.name;
      }
    }
  }
}

// An image of 300,000 empty sections loads in well under a second; comparing every section
// with every other one took 36 s.
TEST(ImageFile, ManySectionsLoadQuickly) {
  rex_standin::ImageFile image;
  // Starts lie 16 bytes apart, so no two are equal, and the last, 0x82493DF0, stays far from the
  // end of the address space.
  for (uint32_t i = 0; i < 300000; ++i)
    image.sections.push_back({0x82000000u + i * 16, {}});
  const std::vector<uint8_t> bytes = rex_standin::EncodeImageFile(image);
  // The clock starts after encoding, so only the decoder is timed.
  const auto start = std::chrono::steady_clock::now();
  auto back = rex_standin::DecodeImageFile(bytes, nullptr);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sections.size(), 300000u);
  // The limit leaves ample room for slow machines and still lies below the time of the pairwise
  // comparison.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

// Damaged images: cut, bit-flipped, counts and sizes overwritten. The decoder refuses or accepts,
// never reads outside the file, and what it accepts has sections that fit and do not overlap.
TEST(ImageFileFuzz, DamagedImagesAreRefusedOrSound) {
  rex_standin::ImageFile image;
  image.title_id = 0x7E570C01;
  image.entry_point = 0x82400000;
  image.sections.push_back({0x82000000u, std::vector<uint8_t>(64, 1)});
  image.sections.push_back({0x82010000u, std::vector<uint8_t>(16, 2)});
  // An empty section and, below, an empty description put zero lengths among the fields that get
  // damaged.
  image.sections.push_back({0x82020000u, {}});
  image.achievements.push_back({1, 10, "First", "The first one"});
  image.achievements.push_back({2, 20, "Second", ""});
  const std::vector<uint8_t> good = rex_standin::EncodeImageFile(image);
  const qel::test::FuzzPlan plan = qel::test::FuzzPlanFromEnvironment(99, 4000);
  // One generator runs through all rounds, so a given round comes out the same only after the
  // rounds before it have run with the same seed.
  std::mt19937 rng(plan.seed);
  uint32_t accepted = 0;
  for (uint32_t round = 0; round < plan.rounds; ++round) {
    SCOPED_TRACE(qel::test::DescribeRound(plan, round));
    std::vector<uint8_t> bytes = good;
    switch (rng() % 4) {
      case 0:
        // The remainder is below the old size, so at least one byte is always lost.
        bytes.resize(rng() % bytes.size());
        break;
      case 1:
        // Flips one to eight bits. The same bit may be hit twice and come back, so a round can
        // leave the file unchanged.
        for (uint32_t n = 1 + rng() % 8; n > 0; --n)
          bytes[rng() % bytes.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
        break;
      case 2: {
        // A count or a size field (little-endian words after the magic) set to anything.
        const size_t at = 8 + 4 * (rng() % 8);
        // Half of the values span all 32 bits; the others stay below 1024, nearer to real counts
        // and sizes, and so get further into the decoder.
        const uint32_t value = rng() % 2 ? rng() : rng() % 1024;
        for (int i = 0; i < 4; ++i)
          bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
        break;
      }
      default:
        // Inserts 1 to 32 equal bytes before an existing one, which shifts everything behind them.
        bytes.insert(bytes.begin() + static_cast<ptrdiff_t>(rng() % bytes.size()), 1 + rng() % 32,
                     static_cast<uint8_t>(rng()));
        break;
    }
    std::string error;
    auto back = rex_standin::DecodeImageFile(bytes, &error);
    if (!back) {
      // Each refusal must come with a reason; the string is new in each round, so an old message
      // cannot stand in for it.
      ASSERT_FALSE(error.empty());
      continue;
    }
    ++accepted;
    // Added in 64 bits, as a 32-bit sum could wrap and pass. A section may end exactly at 2^32.
    for (const auto& section : back->sections)
      ASSERT_LE(uint64_t{section.address} + section.data.size(), 0x100000000ull);
  }
  // Some damage, such as a flipped bit in section data, must still decode; otherwise the check on
  // accepted images would never have run.
  EXPECT_GT(accepted, 0u);
}

}  // namespace
