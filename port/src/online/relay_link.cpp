#include "online/relay_link.h"

#include <mutex>

namespace qel::zq {
namespace {

struct LinkState {
  std::mutex mutex;
  RelayLink link;
};

// Never destroyed: the tunnel threads ask for the key until the process ends.
LinkState& State() {
  static LinkState& state = *new LinkState;
  return state;
}

RelayLink CurrentLink() {
  std::lock_guard lock(State().mutex);
  return State().link;
}

}  // namespace

void SetRelayLink(RelayLink link) {
  std::lock_guard lock(State().mutex);
  State().link = std::move(link);
}

void StartRelay(const std::string& host, uint16_t port, const std::string& key) {
  RelayLink link = CurrentLink();
  if (link.start)
    link.start(host, port, key);
}

uint32_t WaitRelaySignIn(uint32_t timeout_ms) {
  RelayLink link = CurrentLink();
  return link.waitSignIn ? link.waitSignIn(timeout_ms) : 0;
}

std::string RelayPlayerKeyHex() {
  RelayLink link = CurrentLink();
  return link.playerKeyHex ? link.playerKeyHex() : std::string();
}

}  // namespace qel::zq
