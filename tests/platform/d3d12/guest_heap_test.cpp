// The renderer opens the runtime's guest memory as a heap: what the guest writes is what the GPU
// reads at the physical offset, and the other way round.
#include <rex/memory.h>
#include <title/fixtures.h>
#include <windows.h>

#include <string>

#include "fixture.h"

namespace d3d12_test {
namespace {

constexpr uint64_t kPhysicalOffset = rex::memory::kMappingPhysicalOffset;

class GuestHeapTest : public DeviceTest {};

TEST_F(GuestHeapTest, GuestMemoryMappingOpensAsHeap) {
  title::fixtures::GuestEnv env;
  ASSERT_TRUE(env.ok());
  const std::wstring name = L"Local\\" + env.memory().file_name();
  HANDLE mapping = OpenFileMappingW(0, FALSE, name.c_str());
  ASSERT_NE(mapping, nullptr);

  ComPtr<ID3D12Device3> device3;
  ASSERT_EQ(device.As(&device3), S_OK);
  ComPtr<ID3D12Heap> heap;
  ASSERT_EQ(device3->OpenExistingHeapFromFileMapping(mapping, IID_PPV_ARGS(&heap)), S_OK);
  const auto desc = BufferDesc(512ull << 20);
  ComPtr<ID3D12Resource> physical;
  ASSERT_EQ(
      device->CreatePlacedResource(heap.Get(), kPhysicalOffset, &desc, D3D12_RESOURCE_STATE_COMMON,
                                   nullptr, IID_PPV_ARGS(&physical)),
      S_OK);

  const uint32_t guest = env.AllocPhysical(0x1000);
  ASSERT_NE(guest, 0u);
  const uint32_t physical_address = rex::memory::GuestToPhysical(guest);
  env.Write32(guest, 0x11223344u);
  uint8_t* bytes = Mapped(physical.Get()) + physical_address;
  EXPECT_EQ(bytes[0], 0x11);
  EXPECT_EQ(bytes[3], 0x44);

  bytes[4] = 0xAB;
  EXPECT_EQ(env.Read32(guest + 4) >> 24, 0xABu);
  CloseHandle(mapping);
}

}  // namespace
}  // namespace d3d12_test
