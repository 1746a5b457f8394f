// What a graphics system's presentation offers the window: a presenter shows finished frames in
// the window, an immediate drawer draws textured rectangles (the ImGui layer's back end).
#pragma once

namespace rex::ui {

class Presenter {
 public:
  virtual ~Presenter() = default;
};

class ImmediateDrawer {
 public:
  virtual ~ImmediateDrawer() = default;
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }

 private:
  Presenter* presenter_ = nullptr;
};

}  // namespace rex::ui
