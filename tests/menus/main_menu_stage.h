// The main menu as the exit item, the quit question and the Versus item see it: four items whose
// clips are "_level0.menu.item<i>" (targets "/menu/item<i>"), at the y places given, the last one
// with a label at depth 1 of its "moveable" clip and a duplicate that copies it; the screen
// opens the game's popup "VMRScreens.P01_Popup" on request.
#pragma once

#include <string>
#include <vector>

#include "menus_fixture.h"

namespace menus_test {

inline constexpr char kMainMenu[] = "VMRScreens.F01_MainMenu";
inline constexpr char kPopupName[] = "VMRScreens.P01_Popup";
inline constexpr char kGroup[] = "_root.screen.mHighlightGroup";

inline std::string ItemClip(int32_t i) {
  return "_level0.menu.item" + std::to_string(i);
}

class MainMenuTest : public MenuTest {
 protected:
  title::fixtures::MovieStage& MainMenu(std::vector<double> ys = {0, 30, 90, 150},
                                        bool popups = true) {
    using title::fixtures::StageValue;
    title::fixtures::MovieStage& menu = AddMovie(kMainMenu);
    menu.SetVariable("_root.screen.mCurrentSelection", StageValue::Number(0));
    for (size_t i = 0; i < ys.size(); ++i) {
      const int32_t index = menu.AddControl(kGroup, {100, 100 + 50 * static_cast<int32_t>(i), 400,
                                                     140 + 50 * static_cast<int32_t>(i)});
      const std::string control = std::string(kGroup) + ".mControls." + std::to_string(index);
      menu.SetVariable(control + ".mView.mClip._parent._target",
                       StageValue::Text("/menu/item" + std::to_string(i)));
      menu.SetVariable(control + ".mView.mClip._parent._name",
                       StageValue::Text("resizableRight_" + std::to_string(i + 1)));
      menu.SetVariable(ItemClip(index) + "._y", StageValue::Number(ys[i]));
    }
    const std::string last = ItemClip(static_cast<int32_t>(ys.size()) - 1);
    menu.AddDepthChild(last + ".moveable", 1 - 16384, last + ".moveable.label", "CREDITS");
    menu.AllowDuplicate(last);
    // The clone's hit area: the exit item's "moveable" clip, where the clone will lie.
    menu.AddClip("_level0.menu.resizableExit.moveable", {100, 400, 400, 440});
    if (popups)
      stage_.AddPopupOpener(menu, kPopupName);
    return menu;
  }

  // The menu mouse back at its start (the scan looks afresh), for a test's next case.
  void Fresh() {
    for (title::fixtures::MovieStage* stage : stages_)
      stage_.SetOnTop(*stage, 0);
    qel::menumouse::seam::ResetAll();
    qel::menumouse::SetWindow(window_.get());
    qel::menumouse::NotePadPollThread();
  }

  // Polls until the scan has looked again (it keeps its list of movies for 500 ms).
  void PollPastRescan() {
    for (int i = 0; i < 40; ++i)
      Poll();
  }
};

}  // namespace menus_test
