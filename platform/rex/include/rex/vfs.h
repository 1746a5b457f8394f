// The guest's file system: devices mounted at guest paths ("\UTILITY", "\GAME") and symbolic
// links from drive names ("game:", "cache:") to them. Guest paths use "\" and are compared
// without regard to letter case; a host-path device serves a host folder.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace rex::filesystem {

class Device {
 public:
  explicit Device(std::string mount_path) : mount_path_(std::move(mount_path)) {}
  virtual ~Device() = default;
  const std::string& mount_path() const { return mount_path_; }
  virtual bool Initialize() = 0;
  virtual bool is_read_only() const = 0;
  // The host file of a path below the mount point (relative, "\" separated), or none.
  virtual std::optional<std::filesystem::path> ResolveHostPath(std::string_view relative) const = 0;

 private:
  std::string mount_path_;
};

// A host folder as a device. Initialize fails when the folder does not exist (a read-only
// device) or cannot be created.
class HostPathDevice final : public Device {
 public:
  HostPathDevice(std::string mount_path, std::filesystem::path host_path, bool read_only,
                 bool supports_overlay = false);
  bool Initialize() override;
  bool is_read_only() const override { return read_only_; }
  std::optional<std::filesystem::path> ResolveHostPath(std::string_view relative) const override;
  const std::filesystem::path& host_path() const { return host_path_; }

 private:
  friend void SetHostPathOverlay(const HostPathDevice* device,
                                 const std::filesystem::path& overlay);
  std::filesystem::path host_path_;
  bool read_only_;
  mutable std::mutex overlay_mutex_;
  mutable std::filesystem::path overlay_;  // empty: none
};

// An optional export of the runtime (programs look it up by its decorated name and do without it
// when it is missing): from now on the device serves a file that exists below the overlay folder
// in place of its own folder's file of the same relative path.
void SetHostPathOverlay(const HostPathDevice* device, const std::filesystem::path& overlay);

class VirtualFileSystem {
 public:
  // False when a device is mounted at that path already (the device is then not taken).
  bool RegisterDevice(std::unique_ptr<Device> device);
  // False when the link exists already.
  bool RegisterSymbolicLink(std::string_view path, std::string_view target);
  bool UnregisterSymbolicLink(std::string_view path);
  std::optional<std::string> FindSymbolicLink(std::string_view path) const;

  // The host file of a guest path ("game:\default.xex", "\UTILITY\x"): links resolved, then the
  // device with the longest mount path that holds it (a later device wins a tie: an overlay
  // mounted over a folder of another device).
  std::optional<std::filesystem::path> ResolveHostPath(std::string_view guest_path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<Device>> devices_;
  std::map<std::string, std::string> links_;  // lower-case link -> target
};

}  // namespace rex::filesystem
