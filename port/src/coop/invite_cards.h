// The two cards in overlay slot 1 that tell of invitations while the game runs: the invite card
// for the newest invitation waiting (who, private or not, the time left, the keys), and the
// answer card shown for six seconds when a player answers one of this player's invitations.
// Each card's clock lives in a NoticeClock shared by the copies of its draw callback.
#pragma once

#include <memory>
#include <string>

namespace qel::invite {

struct NoticeClock {
  double shown_at = -1.0;  // ImGui time of the card's first frame
};

// Presence thread: puts a fresh card into the slot, replacing whatever card is there.
void ShowInviteNotice();
void ShowAnswerNotice(const std::string& name, bool accepted);

// The cards' frames (UI thread); false ends the card.
bool DrawInviteNotice(NoticeClock& clock);
bool DrawAnswerNotice(NoticeClock& clock, const std::string& name, bool accepted);

}  // namespace qel::invite
