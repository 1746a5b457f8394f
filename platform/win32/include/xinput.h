// xinput: the pad records of XInputGetState. The function lives in the XInput libraries
// ("xinput1_4.dll" and its older names), which a program loads at run time.
#pragma once

#include "windows.h"

#define XINPUT_GAMEPAD_START 0x0010
#define XINPUT_GAMEPAD_BACK 0x0020
#define XINPUT_GAMEPAD_A 0x1000
#define XINPUT_GAMEPAD_B 0x2000
#define XINPUT_GAMEPAD_X 0x4000
#define XINPUT_GAMEPAD_Y 0x8000
#define XUSER_MAX_COUNT 4
#define ERROR_DEVICE_NOT_CONNECTED 1167u

typedef struct _XINPUT_GAMEPAD {
  WORD wButtons;
  BYTE bLeftTrigger;
  BYTE bRightTrigger;
  SHORT sThumbLX;
  SHORT sThumbLY;
  SHORT sThumbRX;
  SHORT sThumbRY;
} XINPUT_GAMEPAD;

typedef struct _XINPUT_STATE {
  DWORD dwPacketNumber;
  XINPUT_GAMEPAD Gamepad;
} XINPUT_STATE;

// ERROR_SUCCESS, or ERROR_DEVICE_NOT_CONNECTED for a user index without a pad (0..3).
EXTERN_C DWORD WINAPI XInputGetState(DWORD user_index, XINPUT_STATE* state);
