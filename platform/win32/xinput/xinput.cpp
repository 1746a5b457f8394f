// The XInput library, built under each of its names: the pads are those the Windows layer keeps
// (none until a test connects one).
#include <standin/win32_input.h>
#include <xinput.h>

EXTERN_C DWORD WINAPI XInputGetState(DWORD user_index, XINPUT_STATE* state) {
  if (user_index >= XUSER_MAX_COUNT || !state)
    return ERROR_BAD_ARGUMENTS;
  uint32_t packet = 0;
  uint16_t buttons = 0;
  if (!win32_standin::ReadPad(user_index, &packet, &buttons))
    return ERROR_DEVICE_NOT_CONNECTED;
  *state = {};
  state->dwPacketNumber = packet;
  state->Gamepad.wButtons = buttons;
  return ERROR_SUCCESS;
}
