// Render sync: in online co-op every pawn and its weapon with their primitive components count
// as drawn at the world time and skeletal meshes animate fully at level of detail 0; at most 1024
// pawns and 256 components an actor; the components of the last step keep the game's field at 0.
#include "sim/render_sync.h"

#include "lockstep_fixture.h"

// Runs the render-sync step over a guest world and reads back what it wrote to pawns, weapons and
// components. The fixture hangs a skeletal mesh, an empty slot and a plain component on the first
// character; Step makes one pass, and Touch then calls the game's component function directly. The
// two are linked by the map of skeletal meshes that the step fills, so what Touch leaves in the
// field depends on the last step that ran.
extern "C" void sub_82A3FF20(PPCContext& ctx, uint8_t* base);

namespace {

using lockstep_test::LockstepTest;
using title::fixtures::LockstepWorld;

constexpr uint32_t kTime = 0x42C80000u;  // 100.0f

class RenderSync : public LockstepTest {
 protected:
  void SetUp() override {
    LockstepTest::SetUp();
    env_.Write32(lockstep_.world_info() + LockstepWorld::kTimeSeconds, kTime);
    // The values planted here differ from what a step writes, so an untouched component shows. The
    // zero between the two components is an empty slot that the step must pass over to reach
    // plain_.
    mesh_ = lockstep_.AddComponent(true);
    plain_ = lockstep_.AddComponent(false);
    env_.Write32(mesh_ + LockstepWorld::kLogicalLod, 2);
    env_.Write32(mesh_ + LockstepWorld::kSwitches, 0x4 | 0x8 | 0x100);
    lockstep_.SetComponents(lockstep_.character(0), {mesh_, 0, plain_});
  }
  void Step() {
    qel::rendersync::ForceCharactersRendered(base());
    qel::rendersync::LogRenderSync(base());
  }
  // Plants 7 before the call, so a field the function set to 0 can be told from one it left alone.
  void Touch(uint32_t component) {
    env_.Write32(component + qel::rendersync::kComponentField, 7);
    ctx().r3.u64 = component;
    sub_82A3FF20(ctx(), base());
  }
  uint32_t mesh_ = 0;
  uint32_t plain_ = 0;
};

TEST_F(RenderSync, OutsideCoopNothingIsWrittenAndTheFieldIsLeftAlone) {
  Step();
  EXPECT_EQ(Word(lockstep_.character(0) + LockstepWorld::kLastRenderTime), 0u);
  EXPECT_EQ(Word(mesh_ + LockstepWorld::kLogicalLod), 2u);
  EXPECT_EQ(qel::rendersync::LodMapSize(), 0u);
  Touch(mesh_);
  EXPECT_EQ(Word(mesh_ + qel::rendersync::kComponentField), 7u);
}

TEST_F(RenderSync, PawnsWeaponsAndComponentsAreDrawnAndSkeletalMeshesAnimateFully) {
  lockstep_.StartCoop();
  const uint32_t weapon = lockstep_.AddPawn(40);
  env_.Write32(lockstep_.character(1) + LockstepWorld::kWeapon, weapon);
  Step();
  for (uint32_t actor : {lockstep_.character(0), lockstep_.character(1), weapon})
    EXPECT_EQ(Word(actor + LockstepWorld::kLastRenderTime), kTime);
  EXPECT_EQ(Word(mesh_ + LockstepWorld::kComponentRenderTime), kTime);
  EXPECT_EQ(Word(plain_ + LockstepWorld::kComponentRenderTime), kTime);
  EXPECT_EQ(Word(mesh_ + LockstepWorld::kLogicalLod), 0u);
  // From 0x4, 0x8 and 0x100 the step clears the first two, sets 0x1 and 0x2, and keeps the
  // unrelated 0x100.
  EXPECT_EQ(Word(mesh_ + LockstepWorld::kSwitches), 0x1u | 0x2u | 0x100u);
  EXPECT_EQ(qel::rendersync::LodMapSize(), 1u) << "the skeletal mesh only";
  Touch(mesh_);
  EXPECT_EQ(Word(mesh_ + qel::rendersync::kComponentField), 0u);
  Touch(plain_);
  EXPECT_EQ(Word(plain_ + qel::rendersync::kComponentField), 7u);
  // Leaving the co-op game empties the map: the field is left alone again.
  players_.EndNetworkGame();
  Step();
  EXPECT_EQ(qel::rendersync::LodMapSize(), 0u);
  // No step runs between this start and the touch, so the touch meets the emptied map; a step here
  // would enter the mesh again.
  lockstep_.StartCoop();
  Touch(mesh_);
  EXPECT_EQ(Word(mesh_ + qel::rendersync::kComponentField), 7u);
}

TEST_F(RenderSync, OnlyTheFirst1024PawnsAndTheFirst256ComponentsAreVisited) {
  lockstep_.StartCoop();
  std::vector<uint32_t> components;
  // Even indices are skeletal, so the first 256 components hold 128 of them, which is the map size
  // expected below.
  for (int i = 0; i < 300; ++i)
    components.push_back(lockstep_.AddComponent(i % 2 == 0));
  lockstep_.SetComponents(lockstep_.character(0), components);
  std::vector<uint32_t> pawns;
  for (uint32_t i = 0; i < 1030; ++i)
    pawns.push_back(lockstep_.AddPawn(100 + i));
  ASSERT_NE(pawns.back(), 0u);
  Step();
  // The two characters and 1022 pawns make 1024.
  EXPECT_EQ(Word(pawns[1021] + LockstepWorld::kLastRenderTime), kTime);
  EXPECT_EQ(Word(pawns[1022] + LockstepWorld::kLastRenderTime), 0u);
  EXPECT_EQ(Word(components[255] + LockstepWorld::kComponentRenderTime), kTime);
  EXPECT_EQ(Word(components[256] + LockstepWorld::kComponentRenderTime), 0u);
  EXPECT_EQ(qel::rendersync::LodMapSize(), 128u);
}

TEST_F(RenderSync, AStepWithoutSkeletalMeshesKeepsTheMapOfTheLastOne) {
  lockstep_.StartCoop();
  Step();
  ASSERT_EQ(qel::rendersync::LodMapSize(), 1u);
  // The mesh no longer hangs on a visited actor, yet its entry stays because this step finds no
  // skeletal mesh to replace the map with.
  lockstep_.SetComponents(lockstep_.character(0), {plain_});
  Step();
  EXPECT_EQ(qel::rendersync::LodMapSize(), 1u);
  Touch(mesh_);
  EXPECT_EQ(Word(mesh_ + qel::rendersync::kComponentField), 0u);
}

}  // namespace
