// Collects the lines logged on the "gpu" category while a test runs.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qel::test {

class GpuLogCapture {
 public:
  GpuLogCapture();
  std::vector<std::string> Lines() const;
  bool Contains(const std::string& text) const;
  void Clear();

 private:
  struct Sink;
  std::shared_ptr<Sink> sink_;
};

}  // namespace qel::test
