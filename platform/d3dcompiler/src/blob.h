// The compiler's blobs: a reference-counted block of bytes behind ID3DBlob.
#pragma once

#include <d3dcompiler.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace d3dcompiler {

// A new blob holding a copy of the bytes (reference count 1), or null when out of memory.
ID3DBlob* CreateBlob(const void* data, size_t size);

// A blob holding the text and a terminating zero, as the compiler's messages are returned.
ID3DBlob* CreateTextBlob(std::string_view text);

}  // namespace d3dcompiler
