/*
 * Exchanges custom mask lists and pictures with other copies in presence datagrams, as owner and
 * as asker. The owner's side answers questions from players already found, within a budget per
 * end. The asker's side blocks in RequestMaskList or RequestMaskData, asking again until the
 * answer is whole or time runs out, while ServeMaskList stores arriving answers in Masks() and
 * wakes the waiter. The two must therefore run on different threads. Each request has a number q,
 * and an answer counts only while q is open and when it comes from the end that was asked.
 */
#include "coop/mask_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "coop/answer_guard.h"
#include "coop/presence_datagram.h"
#include "online/custom_masks.h"
#include "online/mask_locker.h"
#include "online/zq_fields.h"

namespace qel::invite {

namespace {

// With three asks of one second each, a silent player is given up after about three seconds.
constexpr int64_t kListWait = kSecond;
constexpr int32_t kListAsks = 3;
// This limits one round of asks, and kPictureDeadline limits the whole picture, so a silent owner
// is asked in about 34 rounds (20 s / 600 ms, the last one cut short).
constexpr int64_t kPictureWait = 600 * kMillisecond;
constexpr int64_t kPictureDeadline = 20 * kSecond;
// A round whose chunks began to come is over once none has come for this long: the owner sends
// its answers back to back, and what is still missing then was lost.
constexpr int64_t kAnswerGap = 100 * kMillisecond;
// How long a waiter sleeps before it looks at the presence clock again.
constexpr int64_t kWaitSlice = 20 * kMillisecond;
constexpr size_t kMaxBudgetEnds = 256;
constexpr size_t kLongestMaskName = 63;

// A character's position is its six-bit value. DecodedValue is the inverse and must agree with
// this order.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string Value(const KeyValueList& pairs, std::string_view key) {
  return zq::FieldValue(pairs, key, "");
}

// Text without a number gives 0, and a larger number keeps its low 32 bits: "4294967297" becomes
// 1.
uint32_t Unsigned32(const std::string& text) {
  return static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 10));
}

uint64_t Unsigned64(const std::string& text) {
  return std::strtoull(text.c_str(), nullptr, 10);
}

int32_t Signed(const std::string& text) {
  return static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
}

// An answer to another copy's question, within what its end has shown.
void Answer(PeerEnd to, std::string_view type, const KeyValueList& pairs) {
  SendAnswer(to, BuildPresenceDatagram(type, pairs), AnswerKind::kPictures);
}

// Waits on the requests' condition until done() holds or the presence clock reaches the
// deadline; the lock is held whenever done() is asked.
template <typename Done>
bool WaitUntil(MaskRequests& requests, std::unique_lock<std::mutex>& lock, int64_t deadline,
               Done done) {
  while (!done()) {
    const int64_t now = SteadyNow();
    if (now >= deadline)
      return false;
    // Sleeping in short slices matters beyond the deadline: the condition in RequestMaskData can
    // become true through passing time alone, when no chunk arrives and nobody notifies.
    requests.changed.wait_for(lock, std::chrono::nanoseconds(std::min(deadline - now, kWaitSlice)));
  }
  return true;
}

// What one end has been answered in the current second.
struct AnswerBudget {
  std::mutex mutex;
  std::map<PeerEnd, std::pair<int64_t, int32_t>> ends;  // window start, datagrams
};

AnswerBudget& Budget() {
  static AnswerBudget& budget = *new AnswerBudget;
  return budget;
}

// Takes one datagram of the end's budget; false when the second's budget is spent.
bool TakeBudget(PeerEnd end, int64_t now) {
  AnswerBudget& budget = Budget();
  std::lock_guard lock(budget.mutex);
  // Only an end not yet in the table can be turned away here. Entries whose second is over are
  // dropped first, and if the table is still full the new end gets no answer for now.
  if (budget.ends.size() >= kMaxBudgetEnds && budget.ends.count(end) == 0) {
    std::erase_if(budget.ends,
                  [&](const auto& entry) { return now - entry.second.first >= kSecond; });
    if (budget.ends.size() >= kMaxBudgetEnds)
      return false;
  }
  auto& [start, used] = budget.ends[end];
  // A new entry starts as {0, 0}, so a zero start opens its first window, and a clock that went
  // back opens a new one too. Windows are fixed and not sliding: one opened at 5.0 s still counts
  // a datagram at 5.9 s, and one at 6.0 s starts again from zero.
  if (start == 0 || now - start >= kSecond || now < start) {
    start = now;
    used = 0;
  }
  if (used >= kAnswersPerEndPerSecond)
    return false;
  ++used;
  return true;
}

// Only players this copy has heard announce themselves are answered.
bool IsPlayerFound(PeerEnd end) {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  return state.peers.count(end) != 0;
}

// Names are held to ASCII letters, digits and underscores, so a received name contains neither the
// '|' that separates the fields nor the dots and slashes of a path.
bool IsMaskName(const std::string& name) {
  if (name.empty() || name.size() > kLongestMaskName)
    return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

void AnswerListQuestion(PeerEnd from, const KeyValueList& pairs) {
  // The budget is asked last, so a question refused by the other two checks uses none of it.
  if (!IsPlayerFound(from) || !MightAnswer(from, AnswerKind::kPictures) ||
      !TakeBudget(from, SteadyNow()))
    return;
  const std::vector<masks::MaskFile> masks = masks::LoadCustomMasks();
  KeyValueList answer = {{"q", Value(pairs, "q")}, {"n", std::to_string(masks.size())}};
  {
    ServedMaskCache& cache = ServedMasks();
    std::lock_guard lock(cache.mutex);
    // The cache is emptied whole, and only before a list is added, so one list can carry it past
    // the limit. Everything listed below goes back in at once.
    if (cache.entries.size() > kServedCacheLimit)
      cache.entries.clear();
    for (size_t k = 0; k < masks.size(); ++k) {
      const masks::MaskFile& mask = masks[k];
      const char* kind = mask.thumbnail ? "T" : "F";
      // AnswerPictureQuestion looks only in this cache, so each picture must be stored here before
      // its name goes out in the list.
      cache.entries[mask.name + "|" + kind] = mask.bytes;
      // A thumbnail of 2048 bytes named wolf with index 3 becomes "wolf|T|3|2048"; TakeList splits
      // it at the same three bars.
      answer.emplace_back("f" + std::to_string(k),
                          mask.name + "|" + kind + "|" + std::to_string(mask.index) + "|" +
                              std::to_string(mask.bytes ? mask.bytes->size() : 0));
    }
  }
  Answer(from, "MLIST", answer);
  InviteLog("masks: %zu listed for %s:%u", masks.size() / 2, Ipv4Text(from.address).c_str(),
            from.port);
}

void AnswerPictureQuestion(PeerEnd from, const KeyValueList& pairs) {
  if (!IsPlayerFound(from) || !MightAnswer(from, AnswerKind::kPictures))
    return;
  const std::string q = Value(pairs, "q");
  const std::string name = Value(pairs, "name");
  const std::string kind = Value(pairs, "k");
  // Holding a shared pointer keeps the bytes alive after the lock is released, even if a list
  // question clears the cache while the chunks are being sent.
  std::shared_ptr<const std::string> bytes;
  {
    ServedMaskCache& cache = ServedMasks();
    std::lock_guard lock(cache.mutex);
    auto found = cache.entries.find(name + "|" + kind);
    if (found != cache.entries.end())
      bytes = found->second;
  }
  const int64_t now = SteadyNow();
  if (!bytes) {
    if (TakeBudget(from, now))
      Answer(from, "MNO", {{"q", q}});
    return;
  }
  // Here "off" counts chunks and not bytes: 3 means the bytes from 3 * kMaskChunkBytes on.
  const uint32_t first = Unsigned32(Value(pairs, "off"));
  const uint32_t count = std::min(Unsigned32(Value(pairs, "cnt")), kMaxChunksPerAsk);
  // A sum past 32 bits wraps to a value below first, and the loop then sends nothing.
  const uint32_t end = first + count;
  for (uint32_t chunk = first; chunk < end; ++chunk) {
    // Widened before multiplying, so that a large chunk number cannot wrap back into the picture.
    const uint64_t start = static_cast<uint64_t>(chunk) * kMaskChunkBytes;
    if (start >= bytes->size())
      break;
    // What the budget leaves out is asked for again, from the first missing chunk.
    if (!TakeBudget(from, now))
      break;
    const size_t length = std::min<uint64_t>(kMaskChunkBytes, bytes->size() - start);
    Answer(from, "MDAT",
           {{"q", q},
            {"name", name},
            {"k", kind},
            {"off", std::to_string(chunk)},
            {"d", Base64Encode(std::string_view(*bytes).substr(start, length))}});
  }
}

void TakeList(PeerEnd from, const KeyValueList& pairs) {
  // The count is only an upper limit: missing or malformed entries are skipped and the rest kept.
  // Zero or a negative number gives an empty list, which still counts as an answer.
  const int32_t n = std::min(Signed(Value(pairs, "n")), kMaxListEntries);
  std::vector<MaskListEntry> entries;
  for (int32_t i = 0; i < n; ++i) {
    const std::string value = Value(pairs, "f" + std::to_string(i));
    const size_t bar1 = value.find('|');
    if (bar1 == std::string::npos || bar1 + 1 >= value.size())
      continue;
    const size_t bar2 = value.find('|', bar1 + 1);
    if (bar2 == std::string::npos || bar2 + 1 >= value.size())
      continue;
    const size_t bar3 = value.find('|', bar2 + 1);
    if (bar3 == std::string::npos)
      continue;
    // In "wolf|T|3|2048" the bars stand at 4, 6 and 8, which gives the name "wolf", kind "T",
    // index 3 and size 2048. An empty size reads as 0, which RequestMaskData refuses.
    MaskListEntry entry;
    entry.name = value.substr(0, bar1);
    entry.thumbnail = value.substr(bar1 + 1, bar2 - bar1 - 1) == "T";
    entry.index = Signed(value.substr(bar2 + 1, bar3 - bar2 - 1));
    entry.size = Unsigned64(value.substr(bar3 + 1));
    if (IsMaskName(entry.name))
      entries.push_back(std::move(entry));
  }
  const uint32_t q = Unsigned32(Value(pairs, "q"));
  MaskRequests& requests = Masks();
  std::lock_guard lock(requests.mutex);
  // RequestMaskList removes q when it stops waiting, so a late answer is dropped here and does not
  // stay in lists for good.
  auto asked = requests.list_ends.find(q);
  if (asked == requests.list_ends.end() || !(asked->second == from))
    return;
  requests.lists[q] = std::move(entries);
  requests.changed.notify_all();
}

void TakeChunk(PeerEnd from, const KeyValueList& pairs) {
  const uint32_t q = Unsigned32(Value(pairs, "q"));
  MaskRequests& requests = Masks();
  std::lock_guard lock(requests.mutex);
  auto found = requests.pictures.find(q);
  if (found == requests.pictures.end())
    return;
  MaskDataRequest& request = found->second;
  if (!(request.end == from) || Value(pairs, "name") != request.name ||
      Value(pairs, "k") != std::string(1, request.kind))
    return;
  const uint64_t off = Unsigned64(Value(pairs, "off"));
  // Repeated chunks are normal, since asks can overlap. Dropping them keeps received_count equal
  // to the number of different chunks, which is how RequestMaskData knows the picture is complete.
  if (off >= request.received.size() || request.received[off])
    return;
  std::string chunk;
  if (!Base64Decode(Value(pairs, "d"), chunk))
    return;
  // The subtraction cannot go below zero because off was checked against the chunk count. If
  // chunks were 1000 bytes and the picture 2500, chunk 2 would have to hold exactly 500.
  const uint64_t expected =
      std::min<uint64_t>(kMaskChunkBytes, request.size - off * kMaskChunkBytes);
  if (chunk.size() != expected)
    return;
  request.chunks[off] = std::move(chunk);
  request.received[off] = true;
  ++request.received_count;
  // Restarts the kAnswerGap pause after which RequestMaskData asks for what is still missing.
  request.last_chunk_at = SteadyNow();
  requests.changed.notify_all();
}

void TakeMissing(PeerEnd from, const KeyValueList& pairs) {
  const uint32_t q = Unsigned32(Value(pairs, "q"));
  MaskRequests& requests = Masks();
  std::lock_guard lock(requests.mutex);
  auto found = requests.pictures.find(q);
  if (found == requests.pictures.end() || !(found->second.end == from))
    return;
  // Lets RequestMaskData stop at once, without waiting for its deadline.
  found->second.missing = true;
  requests.changed.notify_all();
}

int DecodedValue(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

}  // namespace

MaskRequests& Masks() {
  // Never destroyed: the locker's threads may wait on it while the program ends.
  static MaskRequests& requests = *new MaskRequests;
  return requests;
}

ServedMaskCache& ServedMasks() {
  static ServedMaskCache& cache = *new ServedMaskCache;
  return cache;
}

std::string Base64Encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The bytes go through uint8_t because a negative char would otherwise spread its sign bits
    // over the whole word. "Man" gives 0x4D616E and so "TWFu".
    const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) |
                       (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                       static_cast<uint8_t>(bytes[i + 2]);
    text.push_back(kAlphabet[(v >> 18) & 63]);
    text.push_back(kAlphabet[(v >> 12) & 63]);
    text.push_back(kAlphabet[(v >> 6) & 63]);
    text.push_back(kAlphabet[v & 63]);
  }
  const size_t rest = bytes.size() - i;
  // Leftover bytes are filled up with zero bits and padded to four characters: "M" becomes "TQ=="
  // and "Ma" becomes "TWE=".
  if (rest == 1) {
    const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    text.push_back(kAlphabet[(v >> 18) & 63]);
    text.push_back(kAlphabet[(v >> 12) & 63]);
    text += "==";
  } else if (rest == 2) {
    const uint32_t v =
        (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
    text.push_back(kAlphabet[(v >> 18) & 63]);
    text.push_back(kAlphabet[(v >> 12) & 63]);
    text.push_back(kAlphabet[(v >> 6) & 63]);
    text.push_back('=');
  }
  return text;
}

// Empty text decodes to no bytes and succeeds. After a failure bytes may hold the groups decoded
// so far, so callers must use it only on true.
bool Base64Decode(std::string_view text, std::string& bytes) {
  if (text.size() % 4 != 0)
    return false;
  bytes.clear();
  bytes.reserve(text.size() / 4 * 3);
  for (size_t at = 0; at < text.size(); at += 4) {
    const bool last = at + 4 == text.size();
    int v[4];
    int padding = 0;
    for (int j = 0; j < 4; ++j) {
      const char c = text[at + j];
      if (c == '=') {
        // Only the last group ends in "=" or "==".
        if (!last || j < 2)
          return false;
        v[j] = 0;
        ++padding;
        continue;
      }
      // Nothing but "=" may follow a "=", so "TQ=A" is refused.
      if (padding > 0)
        return false;
      v[j] = DecodedValue(c);
      if (v[j] < 0)
        return false;
    }
    const uint32_t word = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    bytes.push_back(static_cast<char>((word >> 16) & 0xFF));
    // Each "=" takes one byte from the group of three: "TWE=" gives two bytes and "TQ==" one.
    if (padding < 2)
      bytes.push_back(static_cast<char>((word >> 8) & 0xFF));
    if (padding < 1)
      bytes.push_back(static_cast<char>(word & 0xFF));
  }
  return true;
}

// Handles both directions, whatever its name says: types ending in Q are questions to this copy,
// and the others are answers to its own requests. Other types are ignored.
void ServeMaskList(PeerEnd from, const std::string& type, const KeyValueList& pairs) {
  if (type == "MLISTQ")
    AnswerListQuestion(from, pairs);
  else if (type == "MGETQ")
    AnswerPictureQuestion(from, pairs);
  else if (type == "MLIST")
    TakeList(from, pairs);
  else if (type == "MDAT")
    TakeChunk(from, pairs);
  else if (type == "MNO")
    TakeMissing(from, pairs);
}

// Only ASCII letters are compared without case; other bytes must match exactly. When several peers
// share the name, the one heard last is taken, and end stays untouched when there is none.
bool FindPeerByName(const std::string& name, PeerEnd& end) {
  auto lower = [](std::string text) {
    for (char& c : text) {
      if (c >= 'A' && c <= 'Z')
        c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
  };
  const std::string wanted = lower(name);
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  bool found = false;
  int64_t seen = 0;
  for (const auto& [key, peer] : state.peers) {
    if (lower(peer.name) != wanted)
      continue;
    if (!found || peer.last_seen > seen) {
      end = peer.end;
      seen = peer.last_seen;
      found = true;
    }
  }
  return found;
}

bool RequestMaskList(const std::string& player, std::vector<MaskListEntry>& list) {
  PeerEnd end;
  if (!PresenceRuns() || !FindPeerByName(player, end)) {
    InviteLog("masks of %s: not among the players found", player.c_str());
    return false;
  }
  MaskRequests& requests = Masks();
  std::unique_lock lock(requests.mutex);
  const uint32_t q = requests.next_request++;
  // Recorded before the first datagram goes out, since TakeList drops an answer whose q it does
  // not know.
  requests.list_ends[q] = end;
  const std::string datagram = BuildPresenceDatagram("MLISTQ", {{"q", std::to_string(q)}});
  const auto answered = [&] { return requests.lists.count(q) != 0; };
  for (int32_t ask = 0; ask < kListAsks && !answered(); ++ask) {
    // The lock is released while sending, so that arriving answers can be stored. Each ask repeats
    // the same q, so a slow reply to the first still counts during the second or third.
    lock.unlock();
    SendPresenceDatagram(end, datagram);
    const int64_t sent = SteadyNow();
    lock.lock();
    WaitUntil(requests, lock, sent + kListWait, answered);
  }
  requests.list_ends.erase(q);
  auto found = requests.lists.find(q);
  if (found == requests.lists.end()) {
    lock.unlock();
    InviteLog("masks of %s: no answer", player.c_str());
    return false;
  }
  list = std::move(found->second);
  requests.lists.erase(found);
  lock.unlock();
  InviteLog("masks of %s: %zu listed", player.c_str(), list.size() / 2);
  return true;
}

bool RequestMaskData(const std::string& player, const std::string& mask, bool thumbnail,
                     uint64_t size, std::string& bytes) {
  PeerEnd end;
  // The size comes from the other copy's list and decides how much is allocated below, so it is
  // checked before anything else.
  if (size == 0 || size > masks::kMaxPartnerMaskBytes || !PresenceRuns() ||
      !FindPeerByName(player, end))
    return false;
  // Rounded up, so that a partly filled last chunk counts as one.
  const uint64_t chunk_count = (size + kMaskChunkBytes - 1) / kMaskChunkBytes;
  MaskRequests& requests = Masks();
  std::unique_lock lock(requests.mutex);
  const uint32_t q = requests.next_request++;
  // This reference is used again after the mutex was released, so pictures must be a container
  // that keeps its elements in place while other requests are added and removed.
  MaskDataRequest& request = requests.pictures[q];
  request.end = end;
  request.name = mask;
  request.kind = thumbnail ? 'T' : 'F';
  request.size = size;
  request.chunks.assign(chunk_count, std::string());
  request.received.assign(chunk_count, false);
  const int64_t started = SteadyNow();
  const int64_t deadline = started + kPictureDeadline;
  int32_t asks = 0;
  while (request.received_count < chunk_count && !request.missing && SteadyNow() < deadline) {
    // Up to four asks, each from a missing chunk for up to 32 chunks, the first from the first
    // missing one: one lost datagram costs one gap, not the rest of the picture's time.
    std::vector<std::pair<uint64_t, uint64_t>> ranges;
    // With 100 chunks and none received, the ranges are 0 to 31, 32 to 63, 64 to 95 and 96 to 99.
    // If only 40 and 90 are missing, they are 40 to 71 and 90 to 99; chunks sent again are dropped
    // by TakeChunk.
    for (uint64_t at = 0; at < chunk_count && ranges.size() < kAsksPerRound;) {
      if (request.received[at]) {
        ++at;
        continue;
      }
      const uint64_t count = std::min<uint64_t>(chunk_count - at, kMaxChunksPerAsk);
      ranges.emplace_back(at, count);
      at += count;
    }
    std::vector<std::string> datagrams;
    for (const auto& [first, count] : ranges) {
      datagrams.push_back(BuildPresenceDatagram("MGETQ", {{"q", std::to_string(q)},
                                                          {"name", mask},
                                                          {"k", std::string(1, request.kind)},
                                                          {"off", std::to_string(first)},
                                                          {"cnt", std::to_string(count)}}));
    }
    // Tells the chunks of this round from earlier ones, so that an old last_chunk_at cannot end
    // the wait before anything new has come.
    const uint64_t before = request.received_count;
    lock.unlock();
    for (const std::string& datagram : datagrams)
      SendPresenceDatagram(end, datagram);
    const int64_t sent = SteadyNow();
    lock.lock();
    // A round ends early when the owner lacks the picture, when chunks came and then paused for
    // kAnswerGap, or when each chunk asked for is there. Otherwise it lasts until kPictureWait or
    // the picture's deadline, whichever is first.
    WaitUntil(requests, lock, std::min(sent + kPictureWait, deadline), [&] {
      if (request.missing)
        return true;
      if (request.received_count > before && SteadyNow() - request.last_chunk_at >= kAnswerGap)
        return true;
      for (const auto& [first, count] : ranges) {
        for (uint64_t i = first; i < first + count; ++i) {
          if (!request.received[i])
            return false;
        }
      }
      return true;
    });
    asks += static_cast<int32_t>(ranges.size());
  }
  // Both results are copied out because request refers to the entry erased below. The caller's
  // bytes are changed only when the picture is complete.
  const bool complete = request.received_count == chunk_count;
  const bool missing = request.missing;
  if (complete) {
    bytes.clear();
    bytes.reserve(size);
    for (const std::string& chunk : request.chunks)
      bytes += chunk;
  }
  requests.pictures.erase(q);
  lock.unlock();
  InviteLog("mask %s %s of %s: %s, %zu bytes, %d asks, %lld ms", mask.c_str(),
            thumbnail ? "THUMB" : "FULL", player.c_str(),
            complete  ? "received"
            : missing ? "gone"
                      : "timed out",
            complete ? bytes.size() : size_t{0}, asks,
            static_cast<long long>((SteadyNow() - started) / kMillisecond));
  return complete;
}

}  // namespace qel::invite
