// The mask locker: the small HTTP/1.0 server on 127.0.0.1 from which the game's online code reads
// the custom mask pictures of a persona (the login service hands the game its address). It lists
// and serves this player's own masks from the masks folder, and the co-op partner's, which it
// asks of the partner's copy through the presence service. A persona's listing is kept until its
// next listing; a fetch finds only what the last listing of its persona put there. Its log
// "mask_locker.log" is shared with the game's mask cache and the cutscene masks.
#pragma once

#include <winsock2.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <stop_token>
#include <string>

#include "base/compiler.h"

namespace qel::masks {

inline constexpr uint16_t kMaskLockerPort = 18132;
// Largest partner picture listed, and at most how many personas' listings are kept.
inline constexpr uint64_t kMaxPartnerMaskBytes = 1048576;
inline constexpr size_t kMaxListedPersonas = 64;

using LockerQuery = std::map<std::string, std::string>;

// Once, at module set-up after the presence service started: sets the masks folder, rewrites the
// game's mask cache, and listens. Without a listener there is no locker in this run.
void StartMaskLocker(const std::filesystem::path& masks_folder,
                     const std::filesystem::path& cache_folder);

// Stops and joins the accept thread, which closes the listener, and the connections' threads; the
// locker can be started again afterwards.
void StopMaskLocker();

// The port the locker listens on (the configured one before it listens): the login service's
// locker address names it.
uint16_t MaskLockerPort();

// The accept thread's body, which owns the listener, and one connection: one request read,
// answered and closed. Both end when a stop is asked.
void AcceptMaskLockerClients(SOCKET listener, std::stop_token stop);
void ServeMaskLockerRequest(SOCKET connection, std::stop_token stop = {});

// The request target of a request text (between its first two spaces), its query (after "?",
// split at "&", values decoded), and one value of it (empty when absent).
std::string LockerRequestTarget(const std::string& request);
LockerQuery ParseLockerQuery(const std::string& target);
std::string QueryValue(const LockerQuery& query, const std::string& key);

// The answer to one request text, as the connection sends it: the head, then the body.
struct LockerAnswer {
  int status = 404;
  std::string head;
  std::shared_ptr<const std::string> body;  // never null
};
LockerAnswer AnswerLockerRequest(const std::string& request);

// One line of "mask_locker.log" (opened once per run, only while log_to_files is true).
void MaskLockerLog(const char* format, ...) QEL_PRINTF_FORMAT(1, 2);

// How many personas have a listing kept.
size_t LockerCachePersonas();

}  // namespace qel::masks
