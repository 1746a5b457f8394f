/*
 * Limits the bytes sent to ends that have not shown they receive this copy's datagrams. Arriving
 * datagrams build up an end's credit in its record, the Note functions mark what it has shown, and
 * MayAnswer weighs an answer against both the credit and a budget shared by all held ends. Records
 * live in the presence state: some functions lock it themselves, while those that take the state
 * as a parameter expect the caller to hold the lock.
 */
#include "coop/answer_guard.h"

#include <algorithm>
#include <vector>

#include "coop/presence_datagram.h"
#include "coop/presence_handler.h"

namespace qel::invite {

namespace {

// The address is in network byte order, so its first byte in memory is the first octet, whatever
// the host's byte order: 127.x.y.z matches.
bool IsLoopback(uint32_t address) {
  return reinterpret_cast<const uint8_t*>(&address)[0] == 127;
}

// Gives up the least recent end that has shown nothing (or, when every end has, the least
// recent of all), with what it left behind: its player found and the invitations this copy made
// for it.
void GiveUpOneEnd(PresenceState& state, int64_t now) {
  auto victim = state.heard.end();
  for (auto it = state.heard.begin(); it != state.heard.end(); ++it) {
    if (victim == state.heard.end()) {
      victim = it;
      continue;
    }
    const bool shown = it->second.proven || it->second.answers_hello;
    const bool victim_shown = victim->second.proven || victim->second.answers_hello;
    // Having shown nothing outweighs age: a silent end heard a second ago goes before a proven one
    // heard an hour ago. Age decides between two ends of the same standing.
    if (shown != victim_shown ? !shown : it->second.last_heard < victim->second.last_heard)
      victim = it;
  }
  if (victim == state.heard.end())
    return;
  // Copied out because the erase destroys the key that the two clean-ups below still need.
  const PeerEnd end = victim->first;
  state.heard.erase(victim);
  state.peers.erase(end);
  std::erase_if(state.outgoing_invites, [&](const OutgoingInvite& invite) {
    return invite.answers_join && invite.end == end;
  });
  if (BoundLogDue(state.heard_bound_logged, now))
    InviteBoundLog("ends heard: %zu kept, the least recent given up", kMaxHeardEnds);
}

bool Held(const HeardEnd& heard, AnswerKind kind) {
  if (heard.proven)
    return false;
  // Reached by unproven ends: answering a "HELLO" frees presence messages, while pictures stay
  // held until the end is proven.
  return kind == AnswerKind::kPictures || !heard.answers_hello;
}

}  // namespace

void NoteDatagramFrom(PeerEnd from, size_t bytes, int64_t now) {
  if (IsLoopback(from.address))
    return;
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  auto found = state.heard.find(from);
  if (found == state.heard.end()) {
    // Room is made before the insert, so the table stays within kMaxHeardEnds.
    if (state.heard.size() >= kMaxHeardEnds)
      GiveUpOneEnd(state, now);
    found = state.heard.emplace(from, HeardEnd{}).first;
  }
  found->second.received += bytes;
  found->second.last_heard = now;
}

void NoteHelloTo(PeerEnd to, int64_t now) {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  auto found = state.heard.find(to);
  if (found != state.heard.end())
    found->second.hello_sent_at = now;
}

void NoteHelloAnswered(PresenceState& state, PeerEnd from, int64_t now) {
  auto found = state.heard.find(from);
  // Zero means that no "HELLO" went to this end, so an unasked "HERE" earns nothing.
  if (found != state.heard.end() && found->second.hello_sent_at != 0 &&
      now - found->second.hello_sent_at <= kHelloAnswerWindow)
    found->second.answers_hello = true;
}

void NoteProven(PresenceState& state, PeerEnd from) {
  auto found = state.heard.find(from);
  if (found != state.heard.end())
    found->second.proven = true;
}

bool HasShown(const PresenceState& state, PeerEnd end) {
  auto found = state.heard.find(end);
  return found == state.heard.end() || found->second.proven || found->second.answers_hello;
}

bool MightAnswer(PeerEnd to, AnswerKind kind) {
  PresenceState& state = Presence();
  std::lock_guard lock(state.mutex);
  auto found = state.heard.find(to);
  if (found == state.heard.end() || !Held(found->second, kind))
    return true;
  return found->second.answered < found->second.received;
}

bool MayAnswer(PeerEnd to, size_t bytes, AnswerKind kind) {
  PresenceState& state = Presence();
  const int64_t now = SteadyNow();
  std::lock_guard lock(state.mutex);
  auto found = state.heard.find(to);
  if (found == state.heard.end() || !Held(found->second, kind))
    return true;
  HeardEnd& heard = found->second;
  // With 100 bytes received and 80 answered, a 20-byte answer fits and a 21-byte one is refused.
  // This test comes before the shared budget, so an end without credit uses none of it.
  if (heard.answered + bytes > heard.received)
    return false;
  // A time before the window's start also opens a new window; otherwise a clock that stepped back
  // would keep the old count in force.
  if (now - state.answer_window_start >= kSecond || now < state.answer_window_start) {
    state.answer_window_start = now;
    state.answer_window_bytes = 0;
  }
  if (state.answer_window_bytes + bytes > kUnprovenBytesPerSecond) {
    if (BoundLogDue(state.budget_logged, now))
      InviteBoundLog(
          "answers to ends not yet heard back: %llu bytes a second reached, the rest left out",
          static_cast<unsigned long long>(kUnprovenBytesPerSecond));
    return false;
  }
  // Both counts are charged together, after the last refusal, so a datagram held back costs
  // nothing.
  state.answer_window_bytes += bytes;
  heard.answered += bytes;
  return true;
}

void SendAnswer(PeerEnd to, const std::string& datagram, AnswerKind kind) {
  if (MayAnswer(to, datagram.size(), kind))
    SendPresenceDatagram(to, datagram);
}

}  // namespace qel::invite
