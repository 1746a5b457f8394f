// playsoundapi (winmm): plays a WAV sound. The stand-in has no sound device: it checks and keeps
// each image it is given, which tests read through standin/win32_sound.h.
#pragma once

#include "win32/base.h"

#define SND_SYNC 0x0000u
#define SND_ASYNC 0x0001u
#define SND_NODEFAULT 0x0002u
#define SND_MEMORY 0x0004u

// With a null sound: stops the sound that plays. With SND_MEMORY: sound points at a WAV image
// in memory (a RIFF header gives its size), played asynchronously with SND_ASYNC, replacing
// any sound that still plays. FALSE when the image is no WAV image; file and alias names are not
// supported (FALSE).
EXTERN_C BOOL WINAPI PlaySoundW(LPCWSTR sound, HMODULE module, DWORD flags);
