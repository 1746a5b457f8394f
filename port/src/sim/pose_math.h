// The pose arithmetic of the object and skin interpolation over contiguous float arrays: guest
// bytes (big-endian words) to host floats, and the interpolation a + t (b - a) written straight
// in guest byte order. Each has a plain scalar form, the reference that the vector form must
// match bit for bit.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::interp {

// count big-endian 32-bit words at guest_bytes to host floats.
void SwapToHost(const uint8_t* guest_bytes, float* out, size_t count);
void SwapToHostScalar(const uint8_t* guest_bytes, float* out, size_t count);

// out (count big-endian floats) = a + t (b - a), element by element, in single precision.
void LerpToGuest(const float* a, const float* b, float t, uint8_t* out, size_t count);
void LerpToGuestScalar(const float* a, const float* b, float t, uint8_t* out, size_t count);

}  // namespace qel::interp
