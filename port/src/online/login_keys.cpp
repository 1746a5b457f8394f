#include "online/login_keys.h"

#include <windows.h>

#include <bcrypt.h>

namespace qel::zq {

std::string IssueLoginKey(ServiceStore& store, uint64_t user) {
  unsigned char random[16];
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, random, static_cast<ULONG>(sizeof(random)),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    return {};
  static constexpr char kHex[] = "0123456789abcdef";
  // The game takes the key as opaque text; "LKEY" stays in it as the matchmaking service
  // expects to find it there.
  std::string key = "QELLKEY";
  for (unsigned char b : random) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  auto previous = store.loginKeyOfUser.find(user);
  if (previous != store.loginKeyOfUser.end())
    store.userByLoginKey.erase(previous->second);
  store.loginKeyOfUser[user] = key;
  store.userByLoginKey[key] = user;
  return key;
}

std::optional<uint64_t> UserOfLoginKey(const ServiceStore& store, std::string_view key) {
  auto found = store.userByLoginKey.find(std::string(key));
  if (found == store.userByLoginKey.end())
    return std::nullopt;
  return found->second;
}

}  // namespace qel::zq
