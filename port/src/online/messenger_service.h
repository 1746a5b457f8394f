// The messenger service that the game reaches on TCP 13505: a minimal one that accepts the
// client's authentication, names the game's title, ignores pings and acknowledges everything
// else. It keeps no state.
#pragma once

#include "online/sockets.h"

namespace qel::zq {

// The accept loop of the messenger listener.
void AcceptMessenger(UniqueSocket listener);

}  // namespace qel::zq
