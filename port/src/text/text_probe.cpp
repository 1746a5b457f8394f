/*
 * Wraps one guest function. With the setting off the hook only forwards the call; with it on, it
 * saves the arguments, runs the guest function, builds a key from the font's path and the text,
 * and logs the key if it is new. The set of keys and its mutex are shared by all threads that
 * reach the hook.
 */
#include "text/text_probe.h"

#include <tarnrecomp_pch.h>

#include <mutex>
#include <set>
#include <string>

#include "base/core_log.h"
#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"

QEL_CVAR_SHARED(bool, qel_text_probe, false, "Debug",
                "Log the HUD's text measuring (string bytes, font, size)");

namespace qel::textprobe {
namespace {

std::mutex probe_mutex;
std::set<std::string> logged_keys;

// The text's printable form and its bytes in hex, up to kMaxTextBytes; an unreadable byte ends
// the text as a zero byte would.
void DumpText(const uint8_t* base, uint32_t address, std::string& printable, std::string& hex) {
  if (address == 0)
    return;
  probe::GuestProbeScope scope;
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (uint32_t i = 0; i < kMaxTextBytes; ++i) {
    const uint32_t at = address + i;
    if (!probe::IsGuestRangeReadable(base, at, 1))
      break;
    const uint8_t byte = guest::Read8(base, at);
    if (byte == 0)
      break;
    hex.push_back(kDigits[byte >> 4]);
    hex.push_back(kDigits[byte & 15]);
    // 0xC0 shows as a dot here but stays C0 in the hex, so texts that differ only in unprintable
    // bytes still make different keys.
    printable.push_back(byte >= 0x20 && byte <= 0x7E ? static_cast<char>(byte) : '.');
  }
}

int32_t ResultAt(const uint8_t* base, uint32_t address) {
  if (!probe::IsGuestRangeReadable(base, address, 4))
    return 0;
  return static_cast<int32_t>(guest::Read32(base, address));
}

}  // namespace
}  // namespace qel::textprobe

extern "C" void sub_828FDEE8(PPCContext& ctx, uint8_t* base) {
  using namespace qel::textprobe;
  if (!FLAGS_qel_text_probe_storage_().Load()) {
    __imp__sub_828FDEE8(ctx, base);
    return;
  }
  // The arguments are taken first because the call may overwrite these volatile registers; the
  // results are read through the two saved addresses afterwards.
  const uint32_t font = ctx.r3.u32, width_at = ctx.r6.u32, height_at = ctx.r7.u32,
                 text = ctx.r8.u32;
  const double scale_x = ctx.f1.f64, scale_y = ctx.f2.f64;
  __imp__sub_828FDEE8(ctx, base);

  std::string printable, hex;
  DumpText(base, text, printable, hex);
  std::string key = qel::ue3::GuestObjectPath(base, font) + " " + printable + " [" + hex + "]";
  std::lock_guard lock(probe_mutex);
  if (logged_keys.size() >= kMaxKeys)
    return;
  // The scale is not part of the key, so the same font and text at a second scale is not logged
  // again.
  if (!logged_keys.insert(key).second)
    return;
  QEL_INFO("text_probe: {} scale {:.2f},{:.2f} -> {} x {}", key, scale_x, scale_y,
           ResultAt(base, width_at), ResultAt(base, height_at));
}
