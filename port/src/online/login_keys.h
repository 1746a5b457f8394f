// The login keys of the login service: an unguessable key per login, remembered in the store
// with its user, so that a service shown a key accepts it only when this service issued it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "online/service_store.h"

namespace qel::zq {

// A new key for the user ("QELLKEY" and 32 hexadecimal digits of a strong random source),
// replacing the user's previous key; empty when the random source fails. Store lock held.
std::string IssueLoginKey(ServiceStore& store, uint64_t user);

// The user of a key this service issued and has not replaced. Store lock held.
std::optional<uint64_t> UserOfLoginKey(const ServiceStore& store, std::string_view key);

}  // namespace qel::zq
