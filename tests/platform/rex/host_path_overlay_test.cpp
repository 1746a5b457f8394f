// The runtime's optional overlay export: found by its decorated name in "rexruntime.dll", after
// which a host-path device serves the overlay's file where one exists and its own otherwise.
#include <gtest/gtest.h>
#include <rex/vfs.h>
#include <windows.h>

#include <filesystem>
#include <memory>

#include "support/temp_dir.h"

namespace {

using SetOverlay = void (*)(const rex::filesystem::HostPathDevice*, const std::filesystem::path&);

TEST(HostPathOverlay, TheDeviceServesTheOverlaysFilesFirst) {
  HMODULE runtime = GetModuleHandleW(L"rexruntime.dll");
  ASSERT_NE(runtime, nullptr);
  auto set_overlay = reinterpret_cast<SetOverlay>(GetProcAddress(
      runtime,
      "_ZN3rex10filesystem18SetHostPathOverlayEPKNS0_14HostPathDeviceERKNSt10filesystem7__"
      "cxx114pathE"));
  ASSERT_NE(set_overlay, nullptr);

  qel::test::TempDir dir;
  qel::test::WriteFile(dir / "disc" / "a" / "replaced.txt", "disc");
  qel::test::WriteFile(dir / "disc" / "a" / "kept.txt", "disc");
  qel::test::WriteFile(dir / "overlay" / "a" / "replaced.txt", "overlay");
  std::filesystem::create_directories(dir / "overlay" / "a" / "kept.txt");  // a folder: no file

  rex::filesystem::VirtualFileSystem vfs;
  auto device =
      std::make_unique<rex::filesystem::HostPathDevice>("\\GAME\\vmrGame", dir / "disc", true);
  set_overlay(device.get(), dir / "overlay");
  ASSERT_TRUE(device->Initialize());
  ASSERT_TRUE(vfs.RegisterDevice(std::move(device)));
  EXPECT_EQ(vfs.ResolveHostPath("\\GAME\\vmrGame\\a\\replaced.txt"),
            dir / "overlay" / "a" / "replaced.txt");
  EXPECT_EQ(vfs.ResolveHostPath("\\GAME\\vmrGame\\a\\kept.txt"), dir / "disc" / "a" / "kept.txt");
  EXPECT_EQ(vfs.ResolveHostPath("\\GAME\\vmrGame\\a\\new.txt"), dir / "disc" / "a" / "new.txt");
  EXPECT_EQ(vfs.ResolveHostPath("\\GAME\\vmrGame\\..\\x"), std::nullopt);
}

}  // namespace
