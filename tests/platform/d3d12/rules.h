// Table tests of the documented rules: each case does one thing through the API and says
// whether Windows accepts it; a refused case also names the debug layer's message.
#pragma once

#include <functional>
#include <string>

#include "fixture.h"

namespace d3d12_test {

class RuleTest;

struct RuleCase {
  const char* name;
  // Does the thing; true when the API accepted it (the call succeeded, the view was written,
  // Close succeeded, the queue ran it without complaint).
  std::function<bool(RuleTest&)> act;
  bool accepted;
  // Of a refused case; UNKNOWN for a refusal that is only a result code (DXGI's).
  D3D12_MESSAGE_ID message = D3D12_MESSAGE_ID_UNKNOWN;
};

inline void PrintTo(const RuleCase& c, std::ostream* os) {
  *os << c.name;
}

inline std::string RuleName(const ::testing::TestParamInfo<RuleCase>& info) {
  return info.param.name;
}

class RuleTest : public DebugDeviceTest, public ::testing::WithParamInterface<RuleCase> {
 public:
  // The message store is the process's: a case starts from an empty one.
  void SetUp() override {
    DebugDeviceTest::SetUp();
    ComPtr<ID3D12InfoQueue> info;
    ASSERT_EQ(device.As(&info), S_OK);
    info->ClearStoredMessages();
  }

  // Error messages stored with the id.
  int CountErrors(D3D12_MESSAGE_ID id) {
    ComPtr<ID3D12InfoQueue> info;
    if (FAILED(device.As(&info)))
      return -1;
    int found = 0;
    for (UINT64 i = 0; i < info->GetNumStoredMessages(); ++i) {
      SIZE_T size = 0;
      if (FAILED(info->GetMessage(i, nullptr, &size)))
        continue;
      std::vector<uint8_t> bytes(size);
      auto* m = reinterpret_cast<D3D12_MESSAGE*>(bytes.data());
      if (SUCCEEDED(info->GetMessage(i, m, &size)) && m->Severity == D3D12_MESSAGE_SEVERITY_ERROR &&
          (id == D3D12_MESSAGE_ID_UNKNOWN || m->ID == id)) {
        ++found;
      }
    }
    return found;
  }

  // Closes the list: whether it closed without error.
  bool Closes() { return list->Close() == S_OK; }

  // Closes, runs and waits for the list: whether it closed and ran without an error message.
  bool ClosesAndRuns() {
    if (list->Close() != S_OK)
      return false;
    ID3D12CommandList* lists[] = {list.Get()};
    queue->ExecuteCommandLists(1, lists);
    EXPECT_EQ(queue->Signal(fence.Get(), ++fenceValue), S_OK);
    WaitForGpu();
    return CountErrors(D3D12_MESSAGE_ID_UNKNOWN) == 0;
  }

  ComPtr<ID3D12DescriptorHeap> Heap(D3D12_DESCRIPTOR_HEAP_TYPE type, bool visible, UINT count = 4) {
    D3D12_DESCRIPTOR_HEAP_DESC d = {
        type, count,
        visible ? D3D12_DESCRIPTOR_HEAP_FLAG_SHADER_VISIBLE : D3D12_DESCRIPTOR_HEAP_FLAG_NONE, 0};
    ComPtr<ID3D12DescriptorHeap> h;
    EXPECT_EQ(device->CreateDescriptorHeap(&d, IID_PPV_ARGS(&h)), S_OK);
    return h;
  }

  void Check() {
    const RuleCase& c = GetParam();
    EXPECT_EQ(c.act(*this), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(CountErrors(D3D12_MESSAGE_ID_UNKNOWN), 0);
    } else if (c.message != D3D12_MESSAGE_ID_UNKNOWN) {
      EXPECT_GE(CountErrors(c.message), 1) << "message " << c.message;
    }
  }
};

}  // namespace d3d12_test
