// What tests change of the online mode: the ports of the three tunnel entrances (the game's own
// 18131, 18485 and 13505 by default), so that parallel test programs do not meet.
#pragma once

#include <cstdint>

namespace qel::zq {

struct TunnelPorts {
  uint16_t login = 18131;
  uint16_t matchmaking = 18485;
  uint16_t messenger = 13505;
};

// Before StartOnlineServices; a port of 0 takes a free one.
void SetTunnelPorts(TunnelPorts ports);

// The ports the entrances listen on after StartOnlineServices opened them; 0 before.
TunnelPorts BoundTunnelPorts();

}  // namespace qel::zq
