// What a graphics system's presentation offers the window: a presenter shows finished frames in
// the window, an immediate drawer (rex/ui/immediate_drawer.h) draws the ImGui layer's triangles.
#pragma once

#include "rex/ui/immediate_drawer.h"

namespace rex::ui {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

}  // namespace rex::ui
