/*
 * Turns guest paths into host paths. A path is normalized, a leading link such as "game:" is
 * replaced by its target, and the device with the longest matching mount path gets the rest, which
 * it appends to its host directory. Link and mount names compare without regard to case, while the
 * rest of the path keeps its case for the host. Resolving holds the file system's mutex_ while the
 * device takes its overlay_mutex_, so code must not take them in the opposite order.
 */
#include "rex/vfs.h"

#include <algorithm>
#include <cctype>
#include <system_error>

namespace rex::filesystem {

namespace {

std::string Lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// "a\\b/" -> "a\b": one separator kind, no trailing separator.
std::string Normalize(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/')
      c = '\\';
    if (c == '\\' && !out.empty() && out.back() == '\\')
      continue;
    out.push_back(c);
  }
  while (out.size() > 1 && out.back() == '\\')
    out.pop_back();
  return out;
}

}  // namespace

HostPathDevice::HostPathDevice(std::string mount_path, std::filesystem::path host_path,
                               bool read_only, bool /*supports_overlay*/)
    : Device(Normalize(mount_path)), host_path_(std::move(host_path)), read_only_(read_only) {}

bool HostPathDevice::Initialize() {
  std::error_code ec;
  if (std::filesystem::is_directory(host_path_, ec))
    return true;
  if (read_only_)
    return false;
  // create_directories returns false when the directory already exists, so the second check also
  // accepts one that appeared in the meantime.
  return std::filesystem::create_directories(host_path_, ec) ||
         std::filesystem::is_directory(host_path_, ec);
}

std::optional<std::filesystem::path> HostPathDevice::ResolveHostPath(
    std::string_view relative) const {
  std::filesystem::path out = host_path_;
  size_t start = 0;
  while (start < relative.size()) {
    size_t end = relative.find('\\', start);
    if (end == std::string_view::npos)
      end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    // Guest paths cannot climb out of their device.
    if (part == "..")
      return std::nullopt;
    if (!part.empty() && part != ".")
      out /= std::string(part);
    start = end + 1;
  }
  std::filesystem::path overlay;
  {
    std::lock_guard lock(overlay_mutex_);
    overlay = overlay_;
  }
  if (!overlay.empty()) {
    // The overlay mirrors the device's tree: with host path /data and overlay /mod,
    // /data/maps/a.bin is looked for at /mod/maps/a.bin. Only an existing regular file is taken
    // from it; directories and new files resolve to the device's own path.
    std::filesystem::path over = overlay / out.lexically_relative(host_path_);
    std::error_code ec;
    if (std::filesystem::is_regular_file(over, ec))
      return over;
  }
  return out;
}

__attribute__((visibility("default"))) void SetHostPathOverlay(
    const HostPathDevice* device, const std::filesystem::path& overlay) {
  if (!device)
    return;
  // An empty overlay path turns the overlay off.
  std::lock_guard lock(device->overlay_mutex_);
  device->overlay_ = overlay;
}

bool VirtualFileSystem::RegisterDevice(std::unique_ptr<Device> device) {
  if (!device)
    return false;
  std::lock_guard lock(mutex_);
  std::string key = Lower(device->mount_path());
  for (const auto& d : devices_) {
    if (Lower(d->mount_path()) == key)
      return false;
  }
  devices_.push_back(std::move(device));
  return true;
}

bool VirtualFileSystem::RegisterSymbolicLink(std::string_view path, std::string_view target) {
  std::lock_guard lock(mutex_);
  // An existing link is kept and the call returns false. The name is stored with its colon, since
  // resolving looks it up that way.
  return links_.emplace(Lower(path), Normalize(target)).second;
}

bool VirtualFileSystem::UnregisterSymbolicLink(std::string_view path) {
  std::lock_guard lock(mutex_);
  return links_.erase(Lower(path)) != 0;
}

std::optional<std::string> VirtualFileSystem::FindSymbolicLink(std::string_view path) const {
  std::lock_guard lock(mutex_);
  auto it = links_.find(Lower(path));
  if (it == links_.end())
    return std::nullopt;
  return it->second;
}

std::optional<std::filesystem::path> VirtualFileSystem::ResolveHostPath(
    std::string_view guest_path) const {
  std::string path = Normalize(guest_path);
  std::lock_guard lock(mutex_);
  // A drive link ("game:") stands for its target.
  size_t colon = path.find(':');
  if (colon != std::string::npos) {
    auto it = links_.find(Lower(std::string_view(path).substr(0, colon + 1)));
    if (it == links_.end())
      return std::nullopt;
    std::string rest = path.substr(colon + 1);
    // Adds a separator only when the rest lacks one: "game:a.bin" with target "\disc" gives
    // "\disc\a.bin". The target is not searched for further links.
    path = Normalize(it->second + (rest.empty() || rest[0] == '\\' ? "" : "\\") + rest);
  }
  std::string lower = Lower(path);
  const Device* best = nullptr;
  size_t best_length = 0;
  for (const auto& d : devices_) {
    std::string mount = Lower(d->mount_path());
    if (lower.size() < mount.size() || lower.compare(0, mount.size(), mount) != 0)
      continue;
    // The match must end at a separator, so the mount "\disc" does not claim "\disc2\a.bin".
    if (lower.size() > mount.size() && lower[mount.size()] != '\\')
      continue;
    if (mount.size() >= best_length) {
      best = d.get();
      best_length = mount.size();
    }
  }
  if (!best)
    return std::nullopt;
  std::string_view relative = std::string_view(path).substr(best_length);
  while (!relative.empty() && relative.front() == '\\')
    relative.remove_prefix(1);
  return best->ResolveHostPath(relative);
}

}  // namespace rex::filesystem
