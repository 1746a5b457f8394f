/*
 * Owns the guest's memory, function dispatcher, kernel state and subsystems, and publishes one
 * Runtime to the process through an atomic pointer. SetupGuest builds the memory first, then the
 * dispatcher on it, then the kernel state on both; the destructor takes them down in reverse.
 */
#include "rex/runtime.h"

#include <atomic>

#include "rex/audio/audio_system.h"
#include "rex/input/input_system.h"
#include "rex/logging.h"
#include "rex/system/graphics_system.h"
#include "rex/vfs.h"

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
  // The exchange succeeds only while no runtime is published; a later one is still constructed,
  // but instance() does not return it.
  if (!current.compare_exchange_strong(expected, this)) {
    LogError("a second runtime was created; the first stays the instance");
  }
}

Runtime::Runtime(std::filesystem::path game_data_root, std::filesystem::path user_data_root,
                 std::filesystem::path update_data_root, std::filesystem::path cache_root,
                 std::filesystem::path metadata_root)
    : Runtime() {
  game_data_root_ = std::move(game_data_root);
  user_data_root_ = std::move(user_data_root);
  update_data_root_ = std::move(update_data_root);
  cache_root_ = std::move(cache_root);
  metadata_root_ = std::move(metadata_root);
}

Runtime::~Runtime() {
  Runtime* self = this;
  // Withdraws the pointer only if it names this object, so destroying a second runtime leaves the
  // first published.
  current.compare_exchange_strong(self, nullptr);
  // The systems may still touch guest memory while they stop.
  if (graphics_)
    graphics_->Shutdown();
  graphics_.reset();
  audio_.reset();
  input_.reset();
  file_system_.reset();
  kernel_state_.reset();
  dispatcher_.reset();
  // Memory goes last because the dispatcher and kernel state were built with raw pointers to it.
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
  // Held locally until Initialize succeeds, so a failure leaves memory_ null and SetupGuest can be
  // tried again.
  auto memory = std::make_unique<memory::Memory>();
  if (!memory->Initialize())
    return false;
  image_ = image;
  has_image_ = true;
  dispatcher_ = std::make_unique<runtime::FunctionDispatcher>(image_, memory.get());
  // The move changes only the owner; the pointer the dispatcher was given stays valid.
  memory_ = std::move(memory);
  kernel_state_ = std::make_unique<system::KernelState>(memory_.get(), dispatcher_.get());
  return true;
}

RuntimeConfig::RuntimeConfig() = default;
RuntimeConfig::~RuntimeConfig() = default;
RuntimeConfig::RuntimeConfig(RuntimeConfig&&) noexcept = default;
RuntimeConfig& RuntimeConfig::operator=(RuntimeConfig&&) noexcept = default;

input::InputSystem* Runtime::input_system() const {
  // Null when input_ is empty or holds some other type.
  return dynamic_cast<input::InputSystem*>(input_.get());
}

uint8_t* Runtime::virtual_membase() const {
  return memory_ ? memory_->virtual_membase() : nullptr;
}

}  // namespace rex
