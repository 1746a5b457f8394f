/*
 * Forwards each relay call to a replaceable table of function pointers; while an entry is empty,
 * starting does nothing, the wait gives 0 at once and the key is empty.
 */
#include "online/relay_link.h"

namespace qel::zq {
namespace {

RelayLink link;

}  // namespace

void SetRelayLink(const RelayLink& replacement) {
  link = replacement;
}

void StartRelay(const std::string& host, uint16_t port, const std::string& key) {
  if (link.start_relay)
    link.start_relay(host, port, key);
}

uint32_t WaitRelaySignIn(uint32_t timeout_ms) {
  return link.wait_relay_sign_in ? link.wait_relay_sign_in(timeout_ms) : 0;
}

std::string RelayPlayerKeyHex() {
  return link.player_key_hex ? link.player_key_hex() : std::string();
}

}  // namespace qel::zq
