// What tests change of the mask locker: its port (the game's 18132 by default), so that parallel
// test programs do not meet, how long a connection waits for the rest of a request, and how many
// connections may be open at once.
#pragma once

#include <cstdint>

namespace qel::masks::seam {

struct LockerOptions {
  uint16_t port = 18132;  // 0 takes a free one
  uint32_t receive_timeout_ms = 10000;
  int32_t max_connections = 32;
};

// Before StartMaskLocker.
void SetLockerOptions(const LockerOptions& options);

}  // namespace qel::masks::seam
