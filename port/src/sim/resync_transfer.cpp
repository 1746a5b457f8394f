/*
 * Turns the rand states and the pawns of the world into a byte record, sends it from the host as
 * hex packets, and writes a received record into this machine's objects. ResolveFields must have
 * run first, since both directions walk the same row tables and the record holds no field names or
 * offsets. SerializeState and ApplyStateRecord therefore have to agree byte for byte: a change to
 * one needs the same change in the other. Pawns are matched by object path, and those that cannot
 * be matched are reported to the other side instead of being corrected.
 */
#include "sim/resync_transfer.h"

#include <algorithm>
#include <cstring>

#include "guest/guest_memory.h"
#include "guest/guest_probe.h"
#include "guest/ue3_objects.h"
#include "sim/lockstep_senders.h"
#include "sim/lockstep_words.h"
#include "sim/rand_isolation.h"
#include "sim/resync_shared.h"
#include "sim/resync_state.h"

namespace qel::resync {

namespace {

using lockstep::ReadWord;

// The order of the rows is the order in the record. A word count of 0 stands for a single byte,
// which still takes a whole word there. With every row found, a living pawn has 3 + 3 + 3 + 3 + 1
// + 3 + 3 = 19 words here.
WatchedField pawn_fields[] = {
    {"Actor", "Rotation", 3},
    {"Actor", "Velocity", 3},
    {"Actor", "Acceleration", 3},
    {"Actor", "DesiredRotation", 3},
    {"Actor", "Physics", 0},
    {"QELCharacter", "AbsoluteLookingRotation", 3},
    {"QELCharacter", "AbsoluteAimingRotation", 3},
};

// The last number is added to the property's offset, so the two Actions rows take 24 bytes each,
// starting 16 and 56 bytes into the property. All rows together make 18 words.
WatchedField controller_fields[] = {
    {"Actor", "Location", 3, 0},
    {"Actor", "Rotation", 3, 0},
    {"QELPlayerController", "Actions", 6, 16},
    {"QELPlayerController", "Actions", 6, 56},
};

// The six base offsets and the word counts of one level (game thread).
struct Fields {
  int32_t world_info = -1;
  int32_t pawn_list = -1;
  int32_t next_pawn = -1;
  int32_t location = -1;
  int32_t health = -1;
  int32_t controller = -1;
  uint32_t pawn_words = 0;
  uint32_t controller_words = 0;
};
Fields fields;

uint32_t Words(const WatchedField& field) {
  return field.words ? field.words : 1;
}

uint32_t At(uint32_t object, int32_t offset) {
  return object + static_cast<uint32_t>(offset);
}

// Highest byte first, the order Be32 expects and the one in which AppendGuestWords copies words
// straight from guest memory.
void AppendWord(std::vector<uint8_t>& out, uint32_t value) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                            static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
  out.insert(out.end(), bytes, bytes + 4);
}

// n words as the guest stores them; zeros where the memory cannot be read.
void AppendGuestWords(std::vector<uint8_t>& out, const uint8_t* base, uint32_t at, uint32_t n) {
  const size_t old = out.size();
  // The record grows by the full size even when the memory is unreadable, so whatever follows
  // keeps its position.
  out.resize(old + 4 * size_t{n});
  if (probe::IsGuestRangeReadable(base, at, 4 * n))
    std::memcpy(out.data() + old, guest::HostAddress(base, at), 4 * size_t{n});
  else
    std::memset(out.data() + old, 0, 4 * size_t{n});
}

void AppendRows(std::vector<uint8_t>& out, const uint8_t* base, uint32_t object,
                const WatchedField* rows, size_t count, StateMode mode) {
  for (size_t i = 0; i < count; ++i) {
    const WatchedField& row = rows[i];
    // A digest covers the Actor rows only, while the full record carries every row that was found.
    if (row.offset < 0 || (mode == StateMode::kDigest && std::strcmp(row.class_name, "Actor")))
      continue;
    // An object of another class gets zeros instead of nothing, because the reader advances by the
    // row's full width whatever the class.
    if (row.class_object && !ue3::GuestObjectIsA(base, object, row.class_object)) {
      for (uint32_t w = 0; w < Words(row); ++w)
        AppendWord(out, 0);
    } else if (row.words == 0) {
      AppendWord(out, lockstep::ReadByte(base, At(object, row.offset)));
    } else {
      AppendGuestWords(out, base, At(object, row.offset), row.words);
    }
  }
}

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// Fills in the tables' offsets and classes and returns the words the found rows take in a full
// record. ApplyStateRecord tests the remaining length against this sum, so it must count exactly
// the rows that AppendRows writes.
uint32_t ResolveRows(const uint8_t* base, WatchedField* rows, size_t count, const char* label) {
  uint32_t words = 0;
  for (size_t i = 0; i < count; ++i) {
    WatchedField& row = rows[i];
    row.offset = FindFieldOffset(base, row);
    row.class_object = ue3::FindGuestClass(base, row.class_name);
    if (row.offset >= 0)
      words += Words(row);
    ResyncLog("# %s%s.%s at %d", label, row.class_name, row.property_name, row.offset);
  }
  return words;
}

// Writes the record's words of the rows into the object; true when any value changed.
bool WriteRows(uint8_t* base, uint32_t object, const WatchedField* rows, size_t count,
               const uint8_t*& p) {
  bool changed = false;
  for (size_t i = 0; i < count; ++i) {
    const WatchedField& row = rows[i];
    // A row that was not found has no words in the record, so the position must not move for it.
    if (row.offset < 0)
      continue;
    const uint8_t* words = p;
    // The position moves on before the class test, which steps over the zeros written for an
    // object of another class.
    p += 4 * Words(row);
    if (row.class_object && !ue3::GuestObjectIsA(base, object, row.class_object))
      continue;
    const uint32_t at = At(object, row.offset);
    if (row.words == 0) {
      const uint8_t value = static_cast<uint8_t>(Be32(words));
      // The comparison has to precede the write, and the non-short-circuit |= keeps an earlier
      // change in the result.
      changed |= lockstep::ReadByte(base, at) != value;
      lockstep::WriteByte(base, at, value);
      continue;
    }
    for (uint32_t w = 0; w < row.words; ++w) {
      const uint32_t value = Be32(words + 4 * w);
      changed |= ReadWord(base, at + 4 * w) != value;
      lockstep::WriteWord(base, at + 4 * w, value);
    }
  }
  return changed;
}

constexpr char kHex[] = "0123456789abcdef";

// Accepts lower case only, matching kHex; -1 marks any other character.
int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  return -1;
}

}  // namespace

int32_t FindFieldOffset(const uint8_t* base, const WatchedField& field) {
  const uint32_t class_object = ue3::FindGuestClass(base, field.class_name);
  if (!class_object)
    return -1;
  // Goes through the property list itself rather than FindPropertyOffset; the extra offset then
  // reaches into the property, so with 56 the result lies 56 bytes past its start.
  for (const ue3::PropertyInfo& property : ue3::ListObjectProperties(base, class_object)) {
    if (property.name == field.property_name)
      return property.offset + field.extra_offset;
  }
  return -1;
}

bool ResolveFields(const uint8_t* base) {
  fields = Fields{};
  fields.world_info = ue3::FindPropertyOffset(base, "Actor", "WorldInfo");
  fields.pawn_list = ue3::FindPropertyOffset(base, "WorldInfo", "PawnList");
  fields.next_pawn = ue3::FindPropertyOffset(base, "Pawn", "NextPawn");
  fields.location = ue3::FindPropertyOffset(base, "Actor", "Location");
  fields.health = ue3::FindPropertyOffset(base, "Pawn", "Health");
  fields.controller = ue3::FindPropertyOffset(base, "Pawn", "Controller");
  fields.pawn_words = ResolveRows(base, pawn_fields, std::size(pawn_fields), "");
  fields.controller_words =
      ResolveRows(base, controller_fields, std::size(controller_fields), "controller: ");
  // Only the six base offsets decide the result. A missing table row just drops out of the record,
  // which works as long as both machines lack the same rows.
  const bool ok = fields.world_info >= 0 && fields.pawn_list >= 0 && fields.next_pawn >= 0 &&
                  fields.location >= 0 && fields.health >= 0 && fields.controller >= 0;
  ResyncLog("# WorldInfo %d PawnList %d NextPawn %d Location %d Health %d Controller %d: %s",
            fields.world_info, fields.pawn_list, fields.next_pawn, fields.location, fields.health,
            fields.controller, ok ? "ok" : "NOT FOUND, corrections off");
  return ok;
}

// The map is ordered by object path, so two machines with the same pawns list them in the same
// order even when their pawn lists are linked differently. Digests could not be compared
// otherwise. A missing controller or world gives an empty map.
std::map<std::string, uint32_t> CollectPawns(const uint8_t* base) {
  std::map<std::string, uint32_t> pawns;
  const uint32_t controller = lockstep::LocalController(base);
  if (fields.world_info < 0 || fields.pawn_list < 0 || fields.next_pawn < 0 ||
      !ue3::IsLiveGuestObject(base, controller))
    return pawns;
  const uint32_t world = ReadWord(base, At(controller, fields.world_info));
  if (!ue3::IsLiveGuestObject(base, world))
    return pawns;
  uint32_t pawn = ReadWord(base, At(world, fields.pawn_list));
  // The limit also ends the walk on a list that loops back on itself.
  for (uint32_t taken = 0; pawn != 0 && taken < kMaxStatePawns; ++taken) {
    if (!ue3::IsLiveGuestObject(base, pawn))
      break;
    pawns[ue3::GuestObjectPath(base, pawn)] = pawn;
    pawn = ReadWord(base, At(pawn, fields.next_pawn));
  }
  return pawns;
}

void SerializeState(std::vector<uint8_t>& out, uint32_t r13, const uint8_t* base,
                    const std::set<std::string>* leave_out, StateMode mode) {
  probe::GuestProbeScope probe_scope;
  out.clear();
  const uint32_t rand_at = lockstep::RandStateAddress(base, r13);
  // A rand state that cannot be located still takes its word, as 0.
  AppendWord(out, rand_at ? guest::Read32(base, rand_at) : 0);
  // The private rand states are part of the full record only, so a digest does not notice a
  // difference in them.
  if (mode == StateMode::kFull) {
    AppendWord(out, PrivateRand(0));
    AppendWord(out, PrivateRand(1));
  }
  for (const auto& [name, pawn] : CollectPawns(base)) {
    if (leave_out && leave_out->count(name))
      continue;
    // The length has to fit the single byte in front of the name, hence the cut at 255.
    const size_t length = std::min<size_t>(name.size(), 255);
    out.push_back(static_cast<uint8_t>(length));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<ptrdiff_t>(length));
    const uint32_t health = ReadWord(base, At(pawn, fields.health));
    AppendWord(out, health);
    // A dead pawn ends after its health. The reader makes the same decision from the health word,
    // so no extra flag is needed.
    if (static_cast<int32_t>(health) <= 0)
      continue;
    AppendGuestWords(out, base, At(pawn, fields.location), 3);
    AppendRows(out, base, pawn, pawn_fields, std::size(pawn_fields), mode);
    const uint32_t controller = ReadWord(base, At(pawn, fields.controller));
    const bool has_controller = controller != 0 && ue3::IsLiveGuestObject(base, controller);
    // This byte tells the reader whether controller words follow.
    out.push_back(has_controller ? 1 : 0);
    if (has_controller)
      AppendRows(out, base, controller, controller_fields, std::size(controller_fields), mode);
  }
}

// 64-bit FNV-1a: each byte is mixed in before the multiplication, so the order of the bytes
// matters as well as their values. An empty record gives the starting value.
uint64_t StateDigest(const std::vector<uint8_t>& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (uint8_t b : bytes) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

void SendStatePacket(uint32_t frame, size_t index, size_t count, const std::string& packet) {
  // The index counts from 0, so the first of three packets is marked 0/3.
  lockstep::SendSessionMessage("RSB", frame, std::to_string(index) + "/" + std::to_string(count),
                               packet);
}

void SendResyncState(uint32_t r13, uint8_t* base, uint32_t frame) {
  std::vector<uint8_t> record;
  SerializeState(record, r13, base, nullptr, StateMode::kFull);
  std::vector<std::string> packets;
  for (size_t at = 0; at < record.size(); at += kPacketBytes) {
    const size_t n = std::min(kPacketBytes, record.size() - at);
    std::string text(2 * n, '0');
    for (size_t i = 0; i < n; ++i) {
      // High digit first: the byte 0x3F becomes the characters 3 and f, so a packet's text is
      // twice as long as its share of the record.
      text[2 * i] = kHex[record[at + i] >> 4];
      text[2 * i + 1] = kHex[record[at + i] & 15];
    }
    packets.push_back(std::move(text));
  }
  ResyncState& state = SharedResyncState();
  {
    // The packets are stored before the first one goes out, so they are already there when the
    // partner asks for missing ones. The lock ends with this block, ahead of the sending.
    std::lock_guard lock(state.mutex);
    state.sent_frame = frame;
    state.sent_packets = packets;
  }
  for (size_t i = 0; i < packets.size(); ++i)
    SendStatePacket(frame, i, packets.size(), packets[i]);
  state.keep_going = 0;
  ++state.corrections;
  ResyncLog("frame %u: correction %u, sent the state (%zu bytes, %zu packets)", frame,
            state.corrections, record.size(), packets.size());
}

// Appends to out without clearing it, which lets the packets be joined by one call after another.
// On failure the bytes decoded so far remain in out.
bool DecodeHex(const std::string& text, std::vector<uint8_t>& out) {
  if (text.size() % 2)
    return false;
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = HexValue(text[i]);
    const int low = HexValue(text[i + 1]);
    if (high < 0 || low < 0)
      return false;
    out.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return true;
}

// Holds the calling thread until all packets of this frame are there and decode, then applies
// them. While waiting it repeats its request every kAskEveryNs, and after kStateWaitNs it gives up
// without changing the game.
void ApplyResyncState(PPCContext& ctx, uint8_t* base, uint32_t frame) {
  ResyncState& state = SharedResyncState();
  const uint64_t start = lockstep::WaitNowNs();
  uint64_t last_ask = start;
  std::vector<uint8_t> record;
  for (;;) {
    bool complete = false;
    std::string missing;
    {
      std::lock_guard lock(state.mutex);
      if (state.gathering_frame == frame && !state.gathered_packets.empty()) {
        for (size_t i = 0; i < state.gathered_packets.size(); ++i) {
          // An empty text marks a packet that has not come; a sent one holds at least one byte and
          // so two characters. If packets 1 and 3 are absent, missing becomes "1,3,".
          if (state.gathered_packets[i].empty())
            missing += std::to_string(i) + ",";
        }
        if (missing.empty()) {
          // An earlier round may have failed halfway through decoding and left bytes behind.
          record.clear();
          complete = true;
          for (const std::string& packet : state.gathered_packets) {
            if (!DecodeHex(packet, record)) {
              complete = false;
              break;
            }
          }
        }
      }
    }
    if (complete)
      break;
    const uint64_t now = lockstep::WaitNowNs();
    if (now - start > kStateWaitNs) {
      ResyncLog("frame %u: no state from the host, not corrected", frame);
      return;
    }
    if (now - last_ask > kAskEveryNs) {
      // Sent after the block above has released the mutex.
      lockstep::SendSessionMessage("RSA", frame, missing, "");
      last_ask = now;
    }
    lockstep::WaitSleep1ms();
  }
  ResyncLog("frame %u: the state came after %lld ms", frame,
            static_cast<long long>((lockstep::WaitNowNs() - start) / 1000000));
  ApplyStateRecord(ctx, base, frame, record);
}

// Goes through the record pawn by pawn and corrects the matching ones in place. Lengths are tested
// before each read; a record that is too short stops the loop, but pawns handled before that point
// keep their corrections.
void ApplyStateRecord(PPCContext& ctx, uint8_t* base, uint32_t frame,
                      const std::vector<uint8_t>& record) {
  ResyncState& state = SharedResyncState();
  probe::GuestProbeScope probe_scope;
  lockstep::WritableScope writable_scope;
  const uint32_t rand_at = lockstep::RandStateAddress(base, ctx.r13.u32);
  const uint32_t own_rand = rand_at ? guest::Read32(base, rand_at) : 0;
  bool bad = record.size() < kStateHeaderBytes;
  const uint32_t host_rand = bad ? 0 : Be32(record.data());
  std::map<std::string, uint32_t> own = CollectPawns(base);
  uint32_t moved = 0;
  uint32_t changed = 0;
  std::vector<std::string> left_out;
  // Locations are corrected only while this word is non-zero; health and the table rows are
  // written either way.
  const bool world_set = ReadWord(base, lockstep::kMoveWorld) != 0;
  size_t pos = kStateHeaderBytes;
  const size_t size = record.size();
  while (!bad && pos < size) {
    const size_t length = record[pos++];
    // Compared against what is left rather than by adding to pos; the 4 is the health word that
    // follows every name.
    if (size - pos < length + 4) {
      bad = true;
      break;
    }
    const std::string name(reinterpret_cast<const char*>(record.data() + pos), length);
    pos += length;
    const int32_t host_health = static_cast<int32_t>(Be32(record.data() + pos));
    pos += 4;
    const uint8_t* location = nullptr;
    const uint8_t* pawn_words = nullptr;
    const uint8_t* controller_words = nullptr;
    if (host_health > 0) {
      // Three location words and the pawn rows: with all 19 row words found this is 12 + 76 = 88
      // bytes.
      const size_t need = 12 + 4 * size_t{fields.pawn_words};
      if (size - pos < need) {
        bad = true;
        break;
      }
      location = record.data() + pos;
      pawn_words = location + 12;
      pos += need;
      // With a flag of 0 controller_words stays null, and the controller on this machine is left
      // alone.
      if (pos < size && record[pos++] == 1) {
        if (size - pos < 4 * size_t{fields.controller_words}) {
          bad = true;
          break;
        }
        controller_words = record.data() + pos;
        pos += 4 * size_t{fields.controller_words};
      }
    }
    // By now the whole entry has been read, so the continue statements below can skip a pawn
    // without losing the position in the record.
    auto found = own.find(name);
    if (found == own.end()) {
      ResyncLog("frame %u: %s - only the host has it", frame, name.c_str());
      left_out.push_back(name);
      continue;
    }
    const uint32_t pawn = found->second;
    // Whatever is still in own after the loop had no entry in the record.
    own.erase(found);
    const uint32_t health_at = At(pawn, fields.health);
    const int32_t own_health = static_cast<int32_t>(ReadWord(base, health_at));
    const bool host_dead = host_health < 1;
    const bool own_dead = own_health <= 0;
    // A correction neither revives nor kills a pawn. With health 40 here and 0 on the host, the
    // pawn is left out instead.
    if (host_dead != own_dead) {
      ResyncLog("frame %u: %s - health %d, the host's %d: dead on one machine only", frame,
                name.c_str(), own_health, host_health);
      left_out.push_back(name);
      continue;
    }
    // Both are dead, and the record holds no further values for it.
    if (host_dead)
      continue;
    if (own_health != host_health) {
      lockstep::WriteWord(base, health_at, static_cast<uint32_t>(host_health));
      ++changed;
    }
    const uint32_t location_at = At(pawn, fields.location);
    uint32_t own_location[3];
    uint32_t host_location[3];
    for (int i = 0; i < 3; ++i) {
      // Locations are compared as raw words, so even a difference in the last bit of a float
      // counts as a move.
      own_location[i] = ReadWord(base, location_at + 4 * i);
      host_location[i] = Be32(location + 4 * i);
    }
    if (world_set && std::memcmp(own_location, host_location, sizeof(own_location)) != 0) {
      ResyncLog("frame %u: %s moved: %08X %08X %08X to %08X %08X %08X", frame, name.c_str(),
                own_location[0], own_location[1], own_location[2], host_location[0],
                host_location[1], host_location[2]);
      float target[3];
      for (int i = 0; i < 3; ++i)
        std::memcpy(&target[i], &host_location[i], 4);
      lockstep::MoveActor(ctx, base, pawn, target, 1, 0);
      // Writing the host's words after the move makes the location equal bit for bit, wherever the
      // move itself ended.
      for (int i = 0; i < 3; ++i)
        lockstep::WriteWord(base, location_at + 4 * i, host_location[i]);
      ++moved;
    }
    const uint8_t* p = pawn_words;
    // The rows follow the move, so velocity, rotation and physics end at the host's values even if
    // the move touched them.
    if (WriteRows(base, pawn, pawn_fields, std::size(pawn_fields), p))
      ++changed;
    if (controller_words) {
      // The words go to the controller this machine's pawn has now; without a live one they are
      // dropped.
      const uint32_t controller = ReadWord(base, At(pawn, fields.controller));
      if (controller != 0 && ue3::IsLiveGuestObject(base, controller)) {
        const uint8_t* c = controller_words;
        WriteRows(base, controller, controller_fields, std::size(controller_fields), c);
      }
    }
  }
  for (const auto& [name, pawn] : own) {
    ResyncLog("frame %u: %s - only this machine has it", frame, name.c_str());
    left_out.push_back(name);
  }
  // Set after all the moves, so random numbers drawn while they ran cannot shift the state taken
  // from the host. A broken record leaves all three states as they were.
  if (!bad && rand_at) {
    guest::Write32(base, rand_at, host_rand);
    SetPrivateRand(0, Be32(record.data() + 4));
    SetPrivateRand(1, Be32(record.data() + 8));
  }
  std::string joined;
  {
    // The names are stored and joined under the lock, but the message goes out only after it is
    // released. Two names A and B are sent as "A,B".
    std::lock_guard lock(state.mutex);
    for (size_t i = 0; i < left_out.size(); ++i) {
      state.excluded.insert(left_out[i]);
      if (i)
        joined += ",";
      joined += left_out[i];
    }
  }
  if (!left_out.empty() && !joined.empty())
    lockstep::SendSessionMessage("RSX", frame, joined.substr(0, kMaxExcludedText), "");
  // A correction gives KeepGameGoing its full allowance back, also when the record was cut short.
  state.keep_going = 0;
  ++state.corrections;
  ResyncLog(
      "frame %u: correction %u applied%s: %u moved, %u changed, %zu left out, rand %08X "
      "to %08X",
      frame, state.corrections, bad ? " (BAD STATE, cut short)" : "", moved, changed,
      left_out.size(), own_rand, host_rand);
}

}  // namespace qel::resync
