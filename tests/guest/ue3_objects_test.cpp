#include "guest/ue3_objects.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <title/fixtures.h>
#include <title/ue3_world.h>

#include <atomic>
#include <string>

#include "guest/ue3_objects_seam.h"

namespace {

using title::fixtures::GuestEnv;
using title::fixtures::Ue3World;

std::atomic<uint64_t> fake_now{100000};
uint64_t FakeNow() {
  return fake_now.load();
}

// Object <- Actor <- Pawn, and Texture beside Actor; a few properties of each kind.
class Ue3ObjectsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.ok());
    qel::ue3::seam::SetTickSource(&FakeNow);
    object_ = world_.AddClass("Object", 0);
    actor_ = world_.AddClass("Actor", object_);
    pawn_ = world_.AddClass("Pawn", actor_);
    texture_ = world_.AddClass("Texture", object_);
    world_.AddProperty("IntProperty", actor_, "Health", 0x1A0);
    world_.AddBoolProperty(actor_, "bHidden", 0x1A4, 0x4);
    world_.AddBoolProperty(actor_, "bStatic", 0x1A4, 0x1);
    world_.AddProperty("FloatProperty", pawn_, "GroundSpeed", 0x300);
    world_.AddProperty("ObjectProperty", object_, "Outer", 0x28);
    pawn_instance_ = world_.AddObject("Pawn", pawn_, 0, 3);
  }
  void TearDown() override { qel::ue3::seam::SetTickSource(nullptr); }
  const uint8_t* base() const { return env_.base(); }

  GuestEnv env_;
  Ue3World world_{env_};
  uint32_t object_ = 0, actor_ = 0, pawn_ = 0, texture_ = 0, pawn_instance_ = 0;
};

TEST_F(Ue3ObjectsTest, FindsClassesAndRetriesAMissOnlyAfter5000Ms) {
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Actor"), actor_);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Pawn"), pawn_);
  // An object named like a class whose class is not "Class" is not a class.
  world_.AddObject("Decoy", pawn_);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Decoy"), 0u);

  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), 0u);
  uint32_t weapon = world_.AddClass("Weapon", actor_);
  fake_now += 4999;
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), 0u) << "searched again too early";
  fake_now += 1;
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), weapon);
  // A found class stays, whatever becomes of its slot.
  world_.FreeSlot(0);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Weapon"), weapon);
}

TEST_F(Ue3ObjectsTest, PropertyOffsetsAreFoundOnTheDeclaringClassOnlyAndCached) {
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Actor", "Health"), 0x1A0);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "GroundSpeed"), 0x300);
  // Inherited from Actor: not found under Pawn, and the miss stays cached.
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "Health"), -1);
  world_.AddProperty("IntProperty", pawn_, "Health", 0x400);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Pawn", "Health"), -1);
  // A type class named exactly "Property" does not make a property.
  world_.AddProperty("Property", texture_, "SizeX", 0x60);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Texture", "SizeX"), -1);
}

TEST_F(Ue3ObjectsTest, PropertyOfAClassNotLoadedYetIsFoundOnceTheClassExists) {
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Vehicle", "Seats"), -1);
  uint32_t vehicle = world_.AddClass("Vehicle", actor_);
  world_.AddProperty("IntProperty", vehicle, "Seats", 0x500);
  fake_now += 5000;
  EXPECT_EQ(qel::ue3::FindPropertyOffset(base(), "Vehicle", "Seats"), 0x500);
}

TEST_F(Ue3ObjectsTest, BoolPropertiesGiveOffsetAndMask) {
  struct Case {
    const char* cls;
    const char* property;
    bool found;
    int32_t offset;
    uint32_t mask;
  } cases[] = {
      {"Actor", "bHidden", true, 0x1A4, 0x4}, {"Actor", "bStatic", true, 0x1A4, 0x1},
      {"Actor", "Health", false, 0x1A0, 0},  // not a bool
      {"Actor", "bMissing", false, -1, 0},    {"Nothing", "bHidden", false, -1, 0},
  };
  for (const auto& c : cases) {
    int32_t offset = 12345;
    uint32_t mask = 12345;
    EXPECT_EQ(qel::ue3::FindBoolProperty(base(), c.cls, c.property, &offset, &mask), c.found)
        << c.cls << "." << c.property;
    EXPECT_EQ(offset, c.offset) << c.cls << "." << c.property;
    EXPECT_EQ(mask, c.mask) << c.cls << "." << c.property;
  }
}

TEST_F(Ue3ObjectsTest, IsAWalksTheSuperChain) {
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, pawn_));
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, actor_));
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, object_));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, texture_));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), pawn_instance_, 0));
  // A class whose super chain loops ends after 32 comparisons.
  uint32_t looped = world_.AddClass("Looped", 0);
  env_.Write32(looped + 60, looped);
  uint32_t thing = world_.AddObject("Thing", looped);
  EXPECT_TRUE(qel::ue3::GuestObjectIsA(base(), thing, looped));
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), thing, actor_));
}

TEST_F(Ue3ObjectsTest, NamesCarryTheirNumberAndRefuseDamagedText) {
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), pawn_instance_), "Pawn_2");
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), actor_), "Actor");
  uint32_t first = world_.AddObject("Pawn", pawn_, 0, 1);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), first), "Pawn_0");
  EXPECT_TRUE(qel::ue3::GuestObjectHasName(base(), pawn_instance_, "Pawn"));
  EXPECT_FALSE(qel::ue3::GuestObjectHasName(base(), pawn_instance_, "pawn"));

  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.Name("Actor")), "Actor");
  EXPECT_EQ(qel::ue3::GuestObjectName(base(), world_.Name("Actor")), "Actor");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("Bad\x7F")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("Caf\xC3\xA9")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), world_.RawName("")), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), 0x100000), "");
  EXPECT_EQ(qel::ue3::GuestNameString(base(), 0x0FFFFF), "");  // past the table: probed
  uint32_t unnamed = world_.AddObject("X", pawn_);
  env_.Write32(unnamed + 44, world_.RawName("\x01"));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "?");
  // An empty name with a number is the number alone; only an empty whole is "?".
  env_.Write32(unnamed + 44, world_.RawName(""));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "?");
  env_.Write32(unnamed + 48, 3);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), "_2");
  // A name text ends after 64 bytes without a zero byte.
  env_.Write32(unnamed + 48, 0);
  env_.Write32(unnamed + 44, world_.RawName(std::string(64, 'n') + "tail"));
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), unnamed), std::string(64, 'n'));
}

TEST_F(Ue3ObjectsTest, LiveObjectsAreThoseInTheirSlot) {
  EXPECT_TRUE(qel::ue3::IsLiveGuestObject(base(), pawn_instance_));
  uint32_t index = env_.Read32(pawn_instance_ + 4);
  world_.FreeSlot(index);
  EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), pawn_instance_));
  env_.Write32(actor_ + 4, 999);  // index beyond the count
  EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), actor_));
  EXPECT_EQ(qel::ue3::GuestObjectAt(base(), index), 0u);
  EXPECT_EQ(qel::ue3::GuestObjectCount(base()), world_.count());
}

TEST_F(Ue3ObjectsTest, PropertyListCoversTheChainSortedByOffset) {
  auto properties = qel::ue3::ListObjectProperties(base(), pawn_);
  ASSERT_EQ(properties.size(), 5u);
  EXPECT_EQ(properties[0].name, "Outer");
  EXPECT_EQ(properties[0].type, "ObjectProperty");
  EXPECT_EQ(properties[0].owner, "Object");
  EXPECT_EQ(properties[1].name, "Health");
  EXPECT_EQ(properties[1].offset, 0x1A0);
  EXPECT_EQ(properties[2].offset, 0x1A4);
  EXPECT_EQ(properties[3].offset, 0x1A4);
  EXPECT_EQ(properties[4].name, "GroundSpeed");
  EXPECT_EQ(properties[4].owner, "Pawn");
  EXPECT_EQ(qel::ue3::ListObjectProperties(base(), texture_).size(), 1u);
  EXPECT_TRUE(qel::ue3::ListObjectProperties(base(), 0x50000000u).empty());
}

TEST_F(Ue3ObjectsTest, BadAddressesFailWithoutTouchingMemory) {
  const uint32_t bad[] = {0,           2,           0x0000FFFCu, actor_ + 2, 0x50000000u,
                          0x7FC80000u, 0x90000000u, 0xFFFFFFFCu, 0x8FFFFFFCu};
  for (uint32_t address : bad) {
    SCOPED_TRACE(address);
    EXPECT_FALSE(qel::ue3::IsLiveGuestObject(base(), address));
    EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), address, actor_));
    EXPECT_FALSE(qel::ue3::GuestObjectHasName(base(), address, "Actor"));
    EXPECT_EQ(qel::ue3::GuestObjectPath(base(), address), "?");
    EXPECT_TRUE(qel::ue3::ListObjectProperties(base(), address).empty());
  }
  // A class word pointing nowhere, a name entry pointing nowhere.
  uint32_t orphan = world_.AddObject("Orphan", 0x50000000u);
  EXPECT_FALSE(qel::ue3::GuestObjectIsA(base(), orphan, actor_));
  env_.Write32(world_.name_table() + world_.Name("Orphan") * 4, 0x50000000u);
  EXPECT_EQ(qel::ue3::GuestObjectPath(base(), orphan), "?");
  // An object array pointer that leads nowhere.
  env_.Write32(qel::ue3::kObjectArrayData, 0x50000000u);
  EXPECT_EQ(qel::ue3::GuestObjectAt(base(), 0), 0u);
  EXPECT_EQ(qel::ue3::FindGuestClass(base(), "Texture"), 0u);
}

TEST(Ue3ObjectsWithoutImage, EveryLookupFailsWhenTheGlobalsAreNotMapped) {
  GuestEnv env;
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(qel::ue3::GuestObjectCount(env.base()), 0u);
  EXPECT_EQ(qel::ue3::GuestObjectAt(env.base(), 0), 0u);
  EXPECT_EQ(qel::ue3::FindGuestClass(env.base(), "Actor"), 0u);
  EXPECT_EQ(qel::ue3::FindPropertyOffset(env.base(), "Actor", "Health"), -1);
  EXPECT_EQ(qel::ue3::GuestNameString(env.base(), 1), "");
}

}  // namespace
