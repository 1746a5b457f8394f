// The exchange of custom mask pictures between copies of the port over the presence service.
// The owning side answers "MLISTQ" with its list ("MLIST") and "MGETQ" with chunks of 900 bytes
// ("MDAT", base64) or "MNO", to players found only and within a per-end budget per second; the
// asking side (the mask locker's connection threads) sends the questions, waits on the presence
// clock and takes in only the answers of the end it asked.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "coop/presence_state.h"
#include "online/mask_neighbours.h"

namespace qel::invite {

using masks::MaskListEntry;

inline constexpr size_t kMaskChunkBytes = 900;
inline constexpr uint32_t kMaxChunksPerAsk = 32;
inline constexpr int32_t kMaxListEntries = 20;
inline constexpr size_t kServedCacheLimit = 40;
// Asks one round of a picture request sends, each for up to 32 chunks from a missing one.
inline constexpr int32_t kAsksPerRound = 4;
// Datagrams one end gets answered per second: a 1 MiB picture (1166 chunks) in about a second,
// and no end can make this copy send more than about 1.3 MB a second to it.
inline constexpr int32_t kAnswersPerEndPerSecond = 1024;

// One outstanding picture request of this player.
struct MaskDataRequest {
  PeerEnd end;  // the only end whose answers are taken
  std::string name;
  char kind = 'F';
  uint64_t size = 0;
  std::vector<std::string> chunks;
  std::vector<bool> received;
  uint64_t received_count = 0;
  int64_t last_chunk_at = 0;  // presence clock
  bool missing = false;
};

struct MaskRequests {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t next_request = 1;
  // Outstanding list requests and where each went; answers to them.
  std::map<uint32_t, PeerEnd> list_ends;
  std::map<uint32_t, std::vector<MaskListEntry>> lists;
  std::map<uint32_t, MaskDataRequest> pictures;
};

// This player's pictures as last listed to anyone, by name "|T" or name "|F".
struct ServedMaskCache {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<const std::string>> entries;
};

MaskRequests& Masks();
ServedMaskCache& ServedMasks();

// The five mask datagram types; any other is ignored. On the presence thread.
void ServeMaskList(PeerEnd from, const std::string& type, const KeyValueList& pairs);

// Of the players found with that name (ASCII case ignored), the end seen last.
bool FindPeerByName(const std::string& name, PeerEnd& end);

// Blocking asks of the mask locker's threads: the player's list (true, possibly empty), and one
// picture of exactly size bytes.
bool RequestMaskList(const std::string& player, std::vector<MaskListEntry>& list);
bool RequestMaskData(const std::string& player, const std::string& mask, bool thumbnail,
                     uint64_t size, std::string& bytes);

// Base64 of the standard alphabet with "=" padding; the decoder refuses any other text.
std::string Base64Encode(std::string_view bytes);
bool Base64Decode(std::string_view text, std::string& bytes);

}  // namespace qel::invite
