// What other stand-ins need of this layer's sections: the host descriptor behind a file-mapping
// handle, so that a stand-in GPU can map the same memory as a heap. Not part of the Windows API.
#pragma once

#include <windows.h>

namespace win32_standin {

// The descriptor of the section that a file-mapping handle names, or -1 for any other handle.
// The descriptor stays owned by the section: a caller that keeps it duplicates it.
int SectionDescriptor(HANDLE mapping);

}  // namespace win32_standin
