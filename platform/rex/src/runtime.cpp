#include "rex/runtime.h"

#include <atomic>

#include "rex/logging.h"

namespace rex {

namespace {

std::atomic<Runtime*> current{nullptr};

void LogError(std::string_view message) {
  if (auto* logger = GetLoggerRaw(RegisterLogCategory("core")))
    logger->error("runtime: {}", message);
}

}  // namespace

Runtime::Runtime() {
  Runtime* expected = nullptr;
  if (!current.compare_exchange_strong(expected, this)) {
    LogError("a second runtime was created; the first stays the instance");
  }
}

Runtime::~Runtime() {
  Runtime* self = this;
  current.compare_exchange_strong(self, nullptr);
  kernel_state_.reset();
  dispatcher_.reset();
  memory_.reset();
}

Runtime* Runtime::instance() {
  return current.load(std::memory_order_acquire);
}

bool Runtime::SetupGuest(const PPCImageInfo& image) {
  if (memory_) {
    LogError("guest memory is already set up");
    return false;
  }
  auto memory = std::make_unique<memory::Memory>();
  if (!memory->Initialize())
    return false;
  image_ = image;
  has_image_ = true;
  dispatcher_ = std::make_unique<runtime::FunctionDispatcher>(image_, memory.get());
  memory_ = std::move(memory);
  kernel_state_ = std::make_unique<system::KernelState>(memory_.get(), dispatcher_.get());
  return true;
}

uint8_t* Runtime::virtual_membase() const {
  return memory_ ? memory_->virtual_membase() : nullptr;
}

}  // namespace rex
