// The application's side of the runtime: set-up from the application's config, loading the
// executable image, and the title's main thread.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <system_error>

#include <standin/rex_image.h>
#include <standin/rex_xdbf.h>

#include "rex/audio/audio_system.h"
#include "rex/input/input_system.h"
#include "rex/kernel_state.h"
#include "rex/runtime.h"
#include "rex/system/achievement_manager.h"
#include "rex/system/graphics_system.h"
#include "rex/system/xdbf.h"
#include "rex/vfs.h"
#include "rex/xthread.h"
#include "runtime_log.h"

namespace rex {

namespace {

// One mebibyte of stack, passed to the main XThread in PrepareModuleLaunch.
constexpr uint32_t kMainThreadStackSize = 1024 * 1024;
// Sections outside the image range are mapped in whole 64 KiB units. LoadXexImage uses this value
// minus one as a mask, so it must stay a power of two.
constexpr uint32_t kSectionPage = 0x10000;

}  // namespace

// Builds the host side in dependency order: guest memory and kernel first, then graphics, audio,
// input and files. An early return leaves the later parts unset, and LoadXexImage refuses to run
// without the file system made here.
uint32_t Runtime::Setup(const PPCImageInfo& image, RuntimeConfig config) {
  if (!SetupGuest(image))
    return kStatusNoMemory;
  graphics_ = std::move(config.graphics);
  if (graphics_) {
    // The graphics system gets the dispatcher and kernel state that SetupGuest has just prepared,
    // so this cannot move above it.
    uint32_t status = graphics_->SetupGuestGpu(dispatcher_.get(), kernel_state());
    // Statuses below 0x40000000 count as success, so a nonzero value such as 0x00000103 does not
    // stop the set-up.
    if (status >= 0x40000000u) {
      internal::Log(spdlog::level::err, "runtime: the graphics system's guest side failed: {:08X}",
                    status);
      return status;
    }
  }
  if (config.audio_factory)
    audio_ = config.audio_factory(dispatcher_.get());
  // The factory is told whether a display window exists, so the window has to be in place before
  // Setup for the answer to be true.
  if (config.input_factory)
    input_ = config.input_factory(display_window_ != nullptr);
  // Made even without a game data root, so later lookups fail as missing files and not on a null
  // file system.
  file_system_ = std::make_unique<filesystem::VirtualFileSystem>();
  if (!game_data_root_.empty()) {
    auto device = std::make_unique<filesystem::HostPathDevice>("\\GAME", game_data_root_, true);
    // The links are added only once the device is both initialized and registered. A failure here
    // is only a warning, and Setup still returns success with nothing mounted.
    if (device->Initialize() && file_system_->RegisterDevice(std::move(device))) {
      // Both prefixes lead to the same device, so "game:\\default.xex" and "d:\\default.xex" name
      // one host file.
      file_system_->RegisterSymbolicLink("game:", "\\GAME");
      file_system_->RegisterSymbolicLink("d:", "\\GAME");
    } else {
      internal::Log(spdlog::level::warn, "runtime: game data root {} cannot be mounted",
                    game_data_root_.string());
    }
  }
  // Runs last, so the hook finds graphics, audio, input and the file system already set up.
  if (config.kernel_init)
    config.kernel_init(this, kernel_state());
  return kStatusSuccess;
}

// Resolves the guest path to a host file, decodes it, copies its sections into guest memory and
// publishes the title's ids and achievements. Mappings made before a failure are not undone here,
// and the entry point and title id change only after every section has been copied.
uint32_t Runtime::LoadXexImage(std::string_view guest_path) {
  if (!memory_ || !file_system_)
    return kStatusUnsuccessful;
  auto host = file_system_->ResolveHostPath(guest_path);
  // Passing an error code keeps is_regular_file from throwing; an error then reads as "not a
  // file".
  std::error_code ec;
  if (!host || !std::filesystem::is_regular_file(*host, ec)) {
    internal::Log(spdlog::level::err, "runtime: {} is not a file", guest_path);
    return kStatusNoSuchFile;
  }
  // A file that cannot be opened or read to its end is reported as such, not as a file of no
  // bytes that is no image.
  std::vector<uint8_t> bytes;
  bool readable = false;
  if (FILE* in = std::fopen(host->c_str(), "rbe")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), in)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    // fread returns 0 both at the end of the file and on an error, so only ferror tells a complete
    // read from a broken one. It must be asked before fclose.
    readable = !std::ferror(in);
    std::fclose(in);
  }
  if (!readable) {
    internal::Log(spdlog::level::err, "runtime: {} cannot be read", guest_path);
    return kStatusUnsuccessful;
  }
  std::string error;
  auto file = rex_standin::DecodeImageFile(bytes, &error);
  if (!file) {
    internal::Log(spdlog::level::err, "runtime: {}: {}", guest_path, error);
    return kStatusInvalidImageFormat;
  }
  // The image's own range is committed whole; other sections get their pages.
  bool image_mapped = false;
  for (const auto& section : file->sections) {
    // Added in 64 bits: a section at 0xFFFFF000 with 0x2000 bytes ends at 0x100001000 and does not
    // wrap round to a low address that would pass the range test.
    uint64_t end = uint64_t{section.address} + section.data.size();
    bool in_image = section.address >= image_.image_base &&
                    end <= uint64_t{image_.image_base} + image_.image_size;
    // The first section inside the image range maps the entire range, and later ones inside it
    // find the flag set and go straight to the copy.
    if (in_image && !image_mapped) {
      if (!memory_->AllocFixed(image_.image_base, image_.image_size, PAGE_READWRITE)) {
        internal::Log(spdlog::level::err, "runtime: the image range cannot be mapped");
        return kStatusNoMemory;
      }
      image_mapped = true;
    } else if (!in_image && !section.data.empty()) {
      // The start is rounded down and the end up: a section at 0x90012340 with 0x100 bytes gets
      // 0x90010000 to 0x90020000.
      uint32_t first = section.address & ~(kSectionPage - 1);
      uint64_t last = (end + kSectionPage - 1) & ~uint64_t{kSectionPage - 1};
      if (!memory_->AllocFixed(first, static_cast<uint32_t>(last - first), PAGE_READWRITE)) {
        internal::Log(spdlog::level::err, "runtime: section at {:08X} cannot be mapped",
                      section.address);
        return kStatusNoMemory;
      }
    }
    // Comes after the mapping, as the target pages must be writable by now. Empty sections have
    // nothing to copy and, outside the image, no pages either.
    if (!section.data.empty())
      std::memcpy(memory_->HostAddressOfVirtual(section.address), section.data.data(),
                  section.data.size());
  }
  // PrepareModuleLaunch looks this address up, so the image has to be loaded before a launch.
  entry_point_ = file->entry_point;
  system::KernelState* kernel = kernel_state();
  kernel->set_title_id(file->title_id);
  // The image's achievements become the title's XDBF (English strings, each shown while
  // locked), and the manager's list is read from it as the runtime reads a title's database.
  rex_standin::XdbfContent xdbf;
  std::vector<system::AchievementInfo> achievements;
  for (const auto& a : file->achievements) {
    // Each achievement takes two string ids, counted before it is appended: the first gets 1 and
    // 2, the second 3 and 4. Id 0 is never given to a string.
    const auto label = static_cast<uint16_t>(2 * xdbf.achievements.size() + 1);
    const auto description = static_cast<uint16_t>(label + 1);
    xdbf.achievements.push_back({static_cast<uint16_t>(a.id), label, description, 0, 0,
                                 static_cast<uint16_t>(a.gamerscore),
                                 system::kAchievementShownLocked});
    xdbf.strings[system::XLanguage::kEnglish][label] = a.name;
    xdbf.strings[system::XLanguage::kEnglish][description] = a.description;
    // The description is passed twice, so the locked and the unlocked texts are the same. The id
    // keeps its full width here, while the database record narrows it to 16 bits.
    achievements.push_back({a.id,
                            a.name,
                            a.description,
                            a.description,
                            {},
                            0,
                            a.gamerscore,
                            system::kAchievementShownLocked});
  }
  // An image without achievements sets no database, but the manager's list below is still
  // replaced, by an empty one.
  if (!file->achievements.empty())
    kernel->set_title_xdbf(rex_standin::WriteXdbf(xdbf));
  kernel->achievement_manager()->SetTitleId(file->title_id);
  kernel->achievement_manager()->ReplaceAchievements(std::move(achievements));
  internal::Log(spdlog::level::info, "runtime: loaded {} (title {:08X}, entry {:08X})", guest_path,
                file->title_id, file->entry_point);
  return kStatusSuccess;
}

// Returns the title's main thread, created suspended so that no guest code runs until it is
// resumed, or null if there is no kernel, no function at the entry point or no thread.
system::XThread* Runtime::PrepareModuleLaunch() {
  system::KernelState* kernel = kernel_state();
  if (!kernel)
    return nullptr;
  // The entry point must already be known to the dispatcher as a function. Checking here turns a
  // missing one into a logged failure before any thread exists.
  if (!entry_point_ || !dispatcher_ || !dispatcher_->GetFunction(entry_point_)) {
    internal::Log(spdlog::level::err, "runtime: the image's entry point {:08X} names no function",
                  entry_point_);
    return nullptr;
  }
  auto* thread = new system::XThread(kernel, kMainThreadStackSize, 0, entry_point_, 0,
                                     system::XThread::kCreateSuspended, true, true);
  // When creation fails the object is given up through Release, not delete, as it is reference
  // counted.
  if (thread->Create() != X_STATUS_SUCCESS) {
    thread->Release();
    return nullptr;
  }
  thread->set_name("Main XThread");
  return thread;
}

}  // namespace rex
