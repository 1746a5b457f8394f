/*
 * Translates between button names and single-button masks by walking kButtonTable; a mask with no
 * bit or several bits set gets "?".
 */
#include "ui/autopilot/route.h"

#include <bit>

namespace qel::autopilot {

input::PadButtonMask ButtonMask(std::string_view text) {
  for (const ButtonRow& row : kButtonTable) {
    if (text == row.name)
      return row.mask;
  }
  return 0;
}

const char* ButtonName(input::PadButtonMask mask) {
  if (std::popcount(mask) == 1) {
    for (const ButtonRow& row : kButtonTable) {
      if (mask == row.mask)
        return row.name;
    }
  }
  return "?";
}

}  // namespace qel::autopilot
