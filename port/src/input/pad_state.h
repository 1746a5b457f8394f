// The pad record that the game's pad poll fills (GuestPadState) and a set of pad buttons
// (PadButtonMask): the two things every input module shares. The record lies in guest memory,
// every field big-endian; the helpers read and write it through a host pointer to its first byte.
#pragma once

#include <cstdint>

namespace qel::input {

// The 16-byte record in the order of its bytes: packet number (u32), buttons (u16), left and
// right trigger (u8 each), left stick X and Y, right stick X and Y (i16 each; right and up
// positive).
struct GuestPadState {
  static constexpr uint32_t kSize = 16;
  static constexpr uint32_t kPacketNumber = 0;
  static constexpr uint32_t kButtons = 4;
  static constexpr uint32_t kLeftTrigger = 6;
  static constexpr uint32_t kRightTrigger = 7;
  static constexpr uint32_t kLeftStickX = 8;
  static constexpr uint32_t kLeftStickY = 10;
  static constexpr uint32_t kRightStickX = 12;
  static constexpr uint32_t kRightStickY = 14;
};

// XInput's button bits in the low 16 bits and two trigger bits above them; the trigger bits never
// reach the buttons field, each sets its trigger to 255 instead.
using PadButtonMask = uint32_t;

namespace pad {
inline constexpr PadButtonMask kDpadUp = 0x0001;
inline constexpr PadButtonMask kDpadDown = 0x0002;
inline constexpr PadButtonMask kDpadLeft = 0x0004;
inline constexpr PadButtonMask kDpadRight = 0x0008;
inline constexpr PadButtonMask kStart = 0x0010;
inline constexpr PadButtonMask kBack = 0x0020;
inline constexpr PadButtonMask kLeftThumb = 0x0040;
inline constexpr PadButtonMask kRightThumb = 0x0080;
inline constexpr PadButtonMask kLeftShoulder = 0x0100;
inline constexpr PadButtonMask kRightShoulder = 0x0200;
inline constexpr PadButtonMask kA = 0x1000;
inline constexpr PadButtonMask kB = 0x2000;
inline constexpr PadButtonMask kX = 0x4000;
inline constexpr PadButtonMask kY = 0x8000;
inline constexpr PadButtonMask kLeftTriggerFull = 0x10000;
inline constexpr PadButtonMask kRightTriggerFull = 0x20000;
inline constexpr PadButtonMask kButtonBits = 0xFFFF;
}  // namespace pad

// Big-endian fields of a record at a host pointer.
inline uint16_t LoadPad16(const uint8_t* pad, uint32_t offset) {
  return static_cast<uint16_t>((pad[offset] << 8) | pad[offset + 1]);
}
inline void StorePad16(uint8_t* pad, uint32_t offset, uint16_t value) {
  pad[offset] = static_cast<uint8_t>(value >> 8);
  pad[offset + 1] = static_cast<uint8_t>(value);
}
inline uint32_t LoadPad32(const uint8_t* pad, uint32_t offset) {
  return (static_cast<uint32_t>(LoadPad16(pad, offset)) << 16) | LoadPad16(pad, offset + 2);
}
inline void StorePad32(uint8_t* pad, uint32_t offset, uint32_t value) {
  StorePad16(pad, offset, static_cast<uint16_t>(value >> 16));
  StorePad16(pad, offset + 2, static_cast<uint16_t>(value));
}
inline int16_t LoadPadAxis(const uint8_t* pad, uint32_t offset) {
  return static_cast<int16_t>(LoadPad16(pad, offset));
}
inline void StorePadAxis(uint8_t* pad, uint32_t offset, int32_t value) {
  StorePad16(pad, offset, static_cast<uint16_t>(static_cast<int16_t>(value)));
}

// The sum of two axis values held to -32768..32767.
inline int32_t SaturateAxis(int32_t value) {
  return value < -32768 ? -32768 : (value > 32767 ? 32767 : value);
}

}  // namespace qel::input
