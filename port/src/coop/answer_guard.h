// What this copy sends toward ends that reached it over the network. A datagram's source address
// can be forged, so an end that has not shown that it receives this copy's datagrams gets no
// more bytes than it sent, and all such ends together at most a small budget a second. An end
// shows it by what the protocol carries: an "ACK" or "ANSWER" that echoes the id of an
// invitation this copy sent it, or a "HERE" soon after this copy sent it a "HELLO" of its own
// (the weaker sign: mask pictures still need the first). Loopback ends (this computer, the
// relay's and the Steam bridge's virtual addresses) cannot be forged from outside. Ends that
// never sent anything over the socket (the settings' friends, broadcasts, tests' own) have no
// record and are not held.
#pragma once

#include <cstddef>
#include <cstdint>

#include "coop/presence_state.h"

namespace qel::invite {

// Ends with a record at once; beyond it the least recent one that has shown nothing is given up
// (with its player found and the invitations it made this copy send).
inline constexpr size_t kMaxHeardEnds = 4096;
// Bytes a second toward all ends that have not shown they receive this copy's datagrams.
inline constexpr uint64_t kUnprovenBytesPerSecond = 16384;
// A "HERE" within this time after this copy's "HELLO" to the same end counts as its answer.
inline constexpr int64_t kHelloAnswerWindow = 30 * kSecond;

enum class AnswerKind {
  kPresence,  // announcements, replies, invitations, session messages
  kPictures,  // mask lists and picture chunks
};

// A datagram of the byte count arrived from the end over the socket.
void NoteDatagramFrom(PeerEnd from, size_t bytes, int64_t now);

// The loop sent a "HELLO" to the end alone (not a broadcast).
void NoteHelloTo(PeerEnd to, int64_t now);

// Under the presence lock: the end answered a "HELLO" ("HERE"), or echoed an invitation's id.
void NoteHelloAnswered(PresenceState& state, PeerEnd from, int64_t now);
void NoteProven(PresenceState& state, PeerEnd from);

// Under the presence lock: whether the end has shown it receives this copy's datagrams (true too
// for an end with no record: loopback, or never heard over the socket). Tables that are full give
// up ends that have not first.
bool HasShown(const PresenceState& state, PeerEnd end);

// Whether a datagram of the byte count may go to the end now; when it may and the end is held,
// the bytes are charged. Takes the presence lock.
bool MayAnswer(PeerEnd to, size_t bytes, AnswerKind kind);

// A cheap look before an answer is built: false when the end is held and has no credit left.
bool MightAnswer(PeerEnd to, AnswerKind kind);

// SendPresenceDatagram when MayAnswer lets it through.
void SendAnswer(PeerEnd to, const std::string& datagram, AnswerKind kind = AnswerKind::kPresence);

}  // namespace qel::invite
