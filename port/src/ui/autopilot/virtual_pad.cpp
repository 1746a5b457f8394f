#include "ui/autopilot/virtual_pad.h"

#include <algorithm>
#include <atomic>

#include "ui/autopilot/autopilot_seam.h"

namespace qel::autopilot {

namespace {

// Four words, each read and written whole: the poll may see the words of two writes that follow
// each other closely, never a torn word. The packet number is raised after the words, so a poll
// that sees a new number also sees the values that made it.
struct PadWords {
  std::atomic<uint64_t> sticks{0};  // left x, left y, right x, right y from the low end
  std::atomic<uint16_t> buttons{0};
  std::atomic<uint16_t> triggers{0};  // left in the high byte
  std::atomic<uint32_t> packet_number{0};
  std::atomic<uint8_t> driving{0};
  // Pad-poll notes: the player's buttons at the last poll (pad-poll thread only), and the presses
  // the recorder has not taken yet.
  std::atomic<uint32_t> last_pad_mask{0};
  std::atomic<uint32_t> pending_presses{0};
};

PadWords words;

uint16_t StickValue(float value) {
  const float clamped = std::clamp(value, -1.0f, 1.0f);
  // A NaN passes clamp unchanged; it drives nothing.
  const float scaled = clamped == clamped ? clamped * 32767.0f : 0.0f;
  return static_cast<uint16_t>(static_cast<int16_t>(scaled));
}

uint64_t Sticks(float left_x, float left_y, float right_x, float right_y) {
  return uint64_t{StickValue(left_x)} | (uint64_t{StickValue(left_y)} << 16) |
         (uint64_t{StickValue(right_x)} << 32) | (uint64_t{StickValue(right_y)} << 48);
}

void Write(uint64_t sticks, uint16_t buttons, uint16_t triggers) {
  bool changed = words.sticks.exchange(sticks) != sticks;
  changed = (words.buttons.exchange(buttons) != buttons) || changed;
  changed = (words.triggers.exchange(triggers) != triggers) || changed;
  if (changed)
    words.packet_number.fetch_add(1);
}

}  // namespace

void SetPad(float left_x, float left_y, float right_x, float right_y, uint16_t buttons,
            uint8_t left_trigger, uint8_t right_trigger) {
  Write(Sticks(left_x, left_y, right_x, right_y), buttons,
        static_cast<uint16_t>((left_trigger << 8) | right_trigger));
}

void DriveSticks(int64_t now, float left_x, float left_y, float right_x,
                 input::PadButtonMask pressed, int64_t press_until) {
  const input::PadButtonMask mask = now < press_until ? pressed : 0;
  const uint16_t left = (mask & input::pad::kLeftTriggerFull) ? 0xFF00 : 0;
  const uint16_t right = (mask & input::pad::kRightTriggerFull) ? 0x00FF : 0;
  Write(Sticks(left_x, left_y, right_x, 0.0f),
        static_cast<uint16_t>(mask & input::pad::kButtonBits), static_cast<uint16_t>(left | right));
}

void ReleasePad() {
  Write(0, 0, 0);
}

void SetDriving(bool driving) {
  words.driving.store(driving ? 1 : 0);
}

bool Driving() {
  return words.driving.load() != 0;
}

bool PollPad(VirtualPad* pad) {
  if (!pad || words.driving.load() == 0)
    return false;
  const uint64_t sticks = words.sticks.load();
  const uint16_t buttons = words.buttons.load();
  const uint16_t triggers = words.triggers.load();
  const uint32_t packet_number = words.packet_number.load();
  pad->left_x = static_cast<int16_t>(sticks & 0xFFFF);
  pad->left_y = static_cast<int16_t>((sticks >> 16) & 0xFFFF);
  pad->right_x = static_cast<int16_t>((sticks >> 32) & 0xFFFF);
  pad->right_y = static_cast<int16_t>((sticks >> 48) & 0xFFFF);
  pad->buttons = buttons;
  pad->left_trigger = static_cast<uint8_t>(triggers >> 8);
  pad->right_trigger = static_cast<uint8_t>(triggers & 0xFF);
  pad->packet_number = packet_number;
  return true;
}

void NotePadButtons(uint32_t buttons, uint8_t left_trigger, uint8_t right_trigger) {
  // A trigger counts as pressed past its half-way byte value.
  uint32_t mask = buttons & 0xFFEFu;
  if (left_trigger >= 129)
    mask |= input::pad::kLeftTriggerFull;
  if (right_trigger >= 129)
    mask |= input::pad::kRightTriggerFull;
  const uint32_t old = words.last_pad_mask.exchange(mask, std::memory_order_relaxed);
  const uint32_t pressed = mask & ~old;
  if (pressed != 0)
    words.pending_presses.fetch_or(pressed);
}

input::PadButtonMask TakePendingPresses() {
  return words.pending_presses.exchange(0);
}

namespace seam {

void ResetVirtualPad() {
  words.sticks.store(0);
  words.buttons.store(0);
  words.triggers.store(0);
  words.packet_number.store(0);
  words.driving.store(0);
  words.last_pad_mask.store(0);
  words.pending_presses.store(0);
}

}  // namespace seam

}  // namespace qel::autopilot
