// The service connections' test seam: the clocks and intervals of the receive loops and the
// connection limits of a port. The defaults are the services' own; a test puts a clock of its own
// in and shortens the wait before the first connection. Only tests include this.
#pragma once

#include <chrono>
#include <ctime>

namespace qel::zq::seam {

struct ServiceTiming {
  std::chrono::steady_clock::time_point (*now)() = nullptr;  // null: the steady clock
  std::time_t (*utc_now)() = nullptr;                        // null: the system clock
  std::chrono::milliseconds wait{1000};                      // the longest wait for data
  std::chrono::milliseconds tick{30000};                     // between two OnTick calls
  // How long a new connection may take to send its first whole packet before it is closed, so
  // that sockets which never speak cannot hold the port's places.
  std::chrono::milliseconds first_packet{10000};
};
void SetServiceTiming(const ServiceTiming& timing);

// The most connections one listening port serves at once (kMaxConnectionsPerPort).
void SetMaxConnectionsPerPort(int count);
// The most of those that connections from one peer address hold (kMaxConnectionsPerAddress).
void SetMaxConnectionsPerAddress(int count);

}  // namespace qel::zq::seam
