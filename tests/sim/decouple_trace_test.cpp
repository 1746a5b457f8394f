// The decouple trace around draw-only frames: the watched classes, the changed words labelled by
// property, one detail line per property for the run, one count per object and frame, and the
// summary once a second.
#include "sim/decouple_trace.h"

#include <tarnrecomp_pch.h>

#include "engine_loop.h"

namespace {

using sim_test::EngineLoop;

class DecoupleTrace : public EngineLoop {
 protected:
  void SetUp() override {
    EngineLoop::SetUp();
    FLAGS_qel_decouple_trace_storage_().Store(true);
    // A watched class with properties (a snapshot of 0x102 + 64 = 322 bytes, not a multiple of
    // 4) and one without (1024 bytes); an object of an unwatched class.
    const uint32_t root = world_.AddClass("Object", 0);
    aim_class_ = world_.AddClass("QELAimHelper", root);
    world_.AddProperty("FloatProperty", aim_class_, "Spread", 0x40);
    world_.AddProperty("FloatProperty", aim_class_, "Kick", 0x44);
    world_.AddProperty("IntProperty", aim_class_, "Tail", 0x102);
    bare_class_ = world_.AddClass("QELListenerBare", root);
    const uint32_t plain = world_.AddClass("QELRock", root);
    aim_[0] = world_.AddObject("Helper", aim_class_, 0, 1, 0x400);
    aim_[1] = world_.AddObject("Helper", aim_class_, 0, 2, 0x400);
    bare_ = world_.AddObject("Ear", bare_class_, 0, 0, 0x800);
    rock_ = world_.AddObject("Stone", plain, 0, 0, 0x400);
    sim_test::tick_ms = 5000;
  }
  void Poke(uint32_t address) { env_.Write32(address, env_.Read32(address) + 1); }
  std::vector<std::string> Lines() { return StampedLines("decouple_trace.log"); }
  int Count(const std::string& text) {
    int n = 0;
    for (const std::string& line : Lines())
      n += line.find(text) != std::string::npos ? 1 : 0;
    return n;
  }
  // Steps once, then draws draw-only frames in which the draw runs the change.
  void DrawOnlyFrames(int count, std::function<void()> change) {
    on_draw_ = [&](PPCContext&, uint8_t*) {
      if (qel::decouple::InDrawOnlyFrame())
        change();
    };
    if (!stepped_) {
      ASSERT_TRUE(Frame());
      stepped_ = true;
    }
    for (int i = 0; i < count; ++i) {
      Advance(1);
      ASSERT_FALSE(Frame());
    }
    on_draw_ = nullptr;
  }

  uint32_t aim_class_ = 0;
  uint32_t bare_class_ = 0;
  uint32_t aim_[2] = {};
  uint32_t bare_ = 0;
  uint32_t rock_ = 0;
  bool stepped_ = false;
};

TEST_F(DecoupleTrace, AChangedPropertyGetsOneDetailLineAndACountPerObjectAndFrame) {
  DrawOnlyFrames(1, [&] {
    Poke(aim_[0] + 0x44);
    Poke(aim_[1] + 0x44);
    Poke(aim_[1] + 0x48);  // the same property: counted once for the object
    Poke(rock_ + 0x44);
  });
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(HasLine(lines, "watching QELAimHelper (3 properties, 322 bytes)"));
  EXPECT_TRUE(HasLine(lines, "watching QELListenerBare (0 properties, 1024 bytes)"));
  EXPECT_FALSE(HasLine(lines, "watching QELRock"));
  EXPECT_EQ(Count("changed by an extra draw: QELAimHelper QELAimHelper.Kick(+68) of Helper_0 "
                  "(00000000 -> 00000001)"),
            1);
  EXPECT_EQ(Count("changed by an extra draw:"), 1) << "one detail line for the property";
  EXPECT_TRUE(HasLine(lines, "1 extra draws | QELAimHelper QELAimHelper.Kick 2"))
      << "the first traced frame gives a summary at once";
  DrawOnlyFrames(3, [&] { Poke(aim_[0] + 0x44); });
  sim_test::tick_ms += 1000;
  DrawOnlyFrames(1, [&] { Poke(aim_[0] + 0x40); });
  EXPECT_TRUE(HasLine(Lines(),
                      "4 extra draws | QELAimHelper QELAimHelper.Kick 3 | QELAimHelper "
                      "QELAimHelper.Spread 1"));
  EXPECT_EQ(Count("changed by an extra draw:"), 2);
}

TEST_F(DecoupleTrace, ClassesWithoutPropertiesAreLabelledByOffsetAndTailsAreNotCompared) {
  DrawOnlyFrames(1, [&] {
    Poke(bare_ + 1020);
    Poke(bare_ + 1024);                  // past the 1024 bytes copied
    env_.base()[aim_[0] + 321] ^= 0xFF;  // in the copy's unaligned tail
    Poke(aim_[0] + 0x20);                // before the first property
  });
  const std::vector<std::string> lines = Lines();
  EXPECT_TRUE(HasLine(lines, "changed by an extra draw: QELListenerBare +1020 of Ear"));
  EXPECT_FALSE(HasLine(lines, "+1024"));
  EXPECT_TRUE(HasLine(lines, "changed by an extra draw: QELAimHelper +32 of Helper_0"));
  EXPECT_EQ(Count("changed by an extra draw:"), 2) << "nothing of the tail";
}

TEST_F(DecoupleTrace, SwitchedOffItReadsNothingAndWritesNoLog) {
  FLAGS_qel_decouple_trace_storage_().Store(false);
  DrawOnlyFrames(2, [&] { Poke(aim_[0] + 0x44); });
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "decouple_trace.log"));
}

}  // namespace
