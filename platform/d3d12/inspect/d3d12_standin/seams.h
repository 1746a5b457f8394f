// Where the Direct3D 12 stand-in meets the other stand-ins of this machine: the event that a
// fence sets, the file mapping behind OpenExistingHeapFromFileMapping, and a watcher of
// presents. Other stand-ins (and tests) install these; the port never does.
#pragma once

#include <wsl/winadapter.h>

#include <functional>

#include "d3d12_standin/inspect.h"

namespace d3d12_standin {

// Sets a Windows event handle. Without one installed the fence calls SetEvent when the Windows
// services stand-in provides it.
void SetEventSignaller(std::function<void(HANDLE)> signal);

// Turns a file-mapping handle into a file descriptor that the heap maps (the descriptor stays
// owned by the caller; the heap duplicates it). Returns -1 for an unknown handle.
void SetFileMappingResolver(std::function<int(HANDLE)> resolve);

// Called after every present with the record and the window the swap chain belongs to. The
// picture itself goes to the window through the Windows layer's window table
// (standin/win32_windows.h), where the runtime stand-in's windows register; this observer is
// for tests that watch presents.
void SetPresentObserver(std::function<void(HWND, const PresentRecord&)> observe);

}  // namespace d3d12_standin
