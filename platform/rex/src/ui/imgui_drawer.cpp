#include "rex/ui/imgui_drawer.h"

#include <algorithm>

#include "rex/ui/window.h"

namespace rex::ui {

namespace {

// ImGui keeps one current context per process; each drawer switches to its own while it works and
// puts the previous one back.
class ContextScope {
 public:
  explicit ContextScope(ImGuiContext* context) : previous_(ImGui::GetCurrentContext()) {
    ImGui::SetCurrentContext(context);
  }
  ~ContextScope() { ImGui::SetCurrentContext(previous_); }

 private:
  ImGuiContext* previous_;
};

}  // namespace

ImGuiDrawer::ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts, StyleCallback style)
    : window_(window), z_order_(z_order) {
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  if (fonts)
    fonts(*io.Fonts);
  if (io.Fonts->Fonts.empty())
    io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas
  ImGui::StyleColorsDark();
  if (style)
    style(ImGui::GetStyle(), Style{});
  ImGui::SetCurrentContext(previous);
  if (window_)
    window_->AddImGuiDrawer(this, z_order_);
}

ImGuiDrawer::~ImGuiDrawer() {
  if (window_)
    window_->RemoveImGuiDrawer(this);
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(context_);
  if (previous != context_)
    ImGui::SetCurrentContext(previous);
}

void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) == dialogs_.end())
    dialogs_.push_back(dialog);
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
}

void ImGuiDrawer::Draw() {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  uint32_t width = window_ ? window_->GetPixelWidth() : 0;
  uint32_t height = window_ ? window_->GetPixelHeight() : 0;
  io.DisplaySize =
      ImVec2(static_cast<float>(width ? width : 1), static_cast<float>(height ? height : 1));
  io.DeltaTime = 1.0f / 60.0f;
  ImGui::NewFrame();
  std::vector<ImGuiDialog*> dialogs = dialogs_;  // a dialog may close itself
  for (ImGuiDialog* dialog : dialogs) {
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end())
      dialog->OnDraw(io);
  }
  ImGui::Render();
  want_capture_mouse_.store(io.WantCaptureMouse, std::memory_order_release);
  // Dialogs that asked to close during the frame end now.
  std::vector<ImGuiDialog*> closing;
  for (ImGuiDialog* dialog : dialogs_) {
    if (dialog->close_requested_)
      closing.push_back(dialog);
  }
  for (ImGuiDialog* dialog : closing) {
    dialog->OnClose();
    RemoveDialog(dialog);
    delete dialog;
  }
}

ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
  if (drawer_)
    drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (drawer_)
    drawer_->RemoveDialog(this);
}

}  // namespace rex::ui
