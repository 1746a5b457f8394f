/*
 * Runs an ImGui context of its own for each drawer and passes the result to an immediate drawer.
 * Window events update the context's input between frames; DrawFrame then feeds the pad, lets each
 * dialog draw, renders, and finally deletes the dialogs that asked to close. The frame step, pad
 * buttons and clipboard are shared by all drawers of the process. The window gets key and mouse
 * events to a drawer only while it has dialogs.
 */
#include "rex/ui/imgui_drawer.h"

#include <standin/rex_ui.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "rex/ui/imgui_compat.h"
#include "rex/ui/immediate_drawer.h"
#include "rex/ui/window.h"

namespace rex_standin {
namespace {
// Seconds that each frame advances ImGui's clock. It is a set value, not measured time, so
// animation and key repeat go by frames drawn.
std::atomic<float> frame_step{1.0f / 60.0f};
std::atomic<uint16_t> pad_buttons{0};

// One clipboard for the process, as the system's is for every window: the last text put there and
// the texts put since the last look.
struct Clipboard {
  std::mutex mutex;
  std::string text;
  std::vector<std::string> puts;
};
Clipboard& TheClipboard() {
  static Clipboard clipboard;
  return clipboard;
}

// ImGui's clipboard calls of every drawer.
void PutClipboardText(void*, const char* text) {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  // A null text is stored as empty and still recorded as a put.
  clipboard.text = text ? text : "";
  clipboard.puts.push_back(clipboard.text);
}

// The pointer stays good until the same thread reads again.
const char* ReadClipboardText(void*) {
  // Lives past the lock and the call, so another thread's put cannot change the text while ImGui
  // reads it.
  thread_local std::string read;
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  read = clipboard.text;
  return read.c_str();
}

}  // namespace

// Empties the record of puts but leaves the clipboard's text, so a later paste still works.
std::vector<std::string> TakeClipboardTexts() {
  Clipboard& clipboard = TheClipboard();
  std::lock_guard lock(clipboard.mutex);
  return std::exchange(clipboard.puts, {});
}

void SetImGuiFrameStep(float seconds) {
  // Zero, negative and NaN steps all fail the comparison and become 1/60, as ImGui needs a
  // positive step.
  frame_step.store(seconds > 0.0f ? seconds : 1.0f / 60.0f);
}

// Holds the full set of pressed buttons and replaces the previous one; FeedPads reads it at the
// next frame.
void SetImGuiPadButtons(uint16_t buttons) {
  pad_buttons.store(buttons);
}

}  // namespace rex_standin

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

// The pad's buttons (XInput's bits) and the gamepad keys they are.
struct PadKey {
  uint16_t bit;
  ImGuiKey key;
};
constexpr PadKey kPadKeys[] = {
    {0x0001, ImGuiKey_GamepadDpadUp},   {0x0002, ImGuiKey_GamepadDpadDown},
    {0x0004, ImGuiKey_GamepadDpadLeft}, {0x0008, ImGuiKey_GamepadDpadRight},
    {0x0010, ImGuiKey_GamepadStart},    {0x0020, ImGuiKey_GamepadBack},
    {0x0040, ImGuiKey_GamepadL3},       {0x0080, ImGuiKey_GamepadR3},
    {0x0100, ImGuiKey_GamepadL1},       {0x0200, ImGuiKey_GamepadR1},
    {0x1000, ImGuiKey_GamepadFaceDown}, {0x2000, ImGuiKey_GamepadFaceRight},
    {0x4000, ImGuiKey_GamepadFaceLeft}, {0x8000, ImGuiKey_GamepadFaceUp},
};

// ImGui's mouse buttons (0 left, 1 right, 2 middle, 3 and 4 the extra ones) of the window's
// buttons (1 left, 2 middle, 3 right, 4 and 5 the extra ones).
constexpr int kImGuiButtons[] = {-1, 0, 2, 1, 3, 4};

// Taken from the event's own flags before its key, so that a shortcut sees the modifiers as they
// were at that key.
void FeedModifiers(ImGuiIO& io, const KeyEvent& event) {
  AddKeyEvent(io, ImGuiMod_Ctrl, event.ctrl);
  AddKeyEvent(io, ImGuiMod_Shift, event.shift);
  AddKeyEvent(io, ImGuiMod_Alt, event.alt);
}

// Reports a key twice where it can: at its virtual-key index, and as the named ImGui key if there
// is one. Only the low 8 bits count, which keeps the index within 256 of the base.
void FeedKey(ImGuiIO& io, uint32_t virtual_key, bool down) {
  const int vk = static_cast<int>(virtual_key & 0xFF);
  AddKeyEvent(io, imgui_keys::kVirtualKeyBase + vk, down);
  int named = imgui_keys::NamedKeyOfVirtualKey(vk);
  if (named >= 0)
    AddKeyEvent(io, static_cast<ImGuiKey_>(named), down);
}

}  // namespace

ImGuiDrawer::ImGuiDrawer(Window* window, size_t z_order, FontCallback fonts, StyleCallback style)
    : window_(window), z_order_(z_order) {
  // The caller may be in the middle of another drawer's frame, so its context is remembered and
  // put back before the constructor ends.
  ImGuiContext* previous = ImGui::GetCurrentContext();
  context_ = ImGui::CreateContext();
  ImGui::SetCurrentContext(context_);
  ImGuiIO& io = ImGui::GetIO();
  // Null file names keep ImGui from writing its settings and log files to the working directory.
  io.IniFilename = nullptr;
  io.LogFilename = nullptr;
  io.SetClipboardTextFn = rex_standin::PutClipboardText;
  io.GetClipboardTextFn = rex_standin::ReadClipboardText;
  io.BackendFlags |= ImGuiBackendFlags_HasGamepad;
  // Draws carry their base vertex to the immediate drawer, so a window may pass 64K vertices
  // with 16-bit indices (without it ImGui stops the program at such a window).
  io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
  // The named keys sit at their own index; every virtual key beside them (imgui_compat.h).
  for (int key = 0; key < ImGuiKey_COUNT; ++key)
    io.KeyMap[key] = key;
  if (fonts)
    fonts(*io.Fonts);
  // The atlas needs at least one font, so the default steps in when there is no callback or it
  // added none.
  if (io.Fonts->Fonts.empty())
    io.Fonts->AddFontDefault();
  unsigned char* pixels = nullptr;
  int width = 0, height = 0;
  // Must come after the last font is added, and before the first NewFrame, which needs a built
  // atlas.
  io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);  // builds the atlas
  ImGui::StyleColorsDark();
  if (style)
    style(ImGui::GetStyle(), Style{});
  ImGui::SetCurrentContext(previous);
  if (window_)
    window_->AddImGuiDrawer(this, z_order_);
}

ImGuiDrawer::~ImGuiDrawer() {
  // The window is told first, so that it no longer holds this drawer when the context goes.
  if (window_) {
    window_->RemoveImGuiDrawer(this);
    window_->RemoveInputListener(this);
  }
  font_texture_.reset();
  ImGuiContext* previous = ImGui::GetCurrentContext();
  ImGui::DestroyContext(context_);
  // If this drawer's own context was current, it has just been destroyed and must not be set
  // again.
  if (previous != context_)
    ImGui::SetCurrentContext(previous);
}

void ImGuiDrawer::SetImmediateDrawer(ImmediateDrawer* drawer) {
  if (drawer == immediate_drawer_)
    return;
  // The texture came from the old drawer and is of no use to the new one; RenderDrawData makes
  // another when it finds none.
  font_texture_.reset();
  immediate_drawer_ = drawer;
}

// Adding a dialog twice has no effect. The first dialog starts the input, and RemoveDialog stops
// it with the last, so a drawer without dialogs gets no events.
void ImGuiDrawer::AddDialog(ImGuiDialog* dialog) {
  if (std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end())
    return;
  dialogs_.push_back(dialog);
  if (dialogs_.size() == 1 && window_)
    window_->AddInputListener(this, static_cast<int32_t>(z_order_));
}

void ImGuiDrawer::RemoveDialog(ImGuiDialog* dialog) {
  dialogs_.erase(std::remove(dialogs_.begin(), dialogs_.end(), dialog), dialogs_.end());
  if (dialogs_.empty() && window_)
    window_->RemoveInputListener(this);
}

// Without a window the size is 0 x 0: the dialogs still run, but nothing is rendered.
void ImGuiDrawer::Draw() {
  DrawFrame(window_ ? window_->GetPixelWidth() : 0, window_ ? window_->GetPixelHeight() : 0);
}

void ImGuiDrawer::Draw(UIDrawContext& context) {
  drawn_with_context_ = true;
  DrawFrame(context.width(), context.height());
}

void ImGuiDrawer::FeedPads() {
  ImGuiIO& io = ImGui::GetIO();
  const uint16_t buttons = rex_standin::pad_buttons.load();
  // Released buttons are reported as well, or a key would stay down: 0x1001 sends D-pad up and the
  // lower face button as down and the other twelve as up.
  for (const PadKey& pad : kPadKeys)
    AddKeyEvent(io, pad.key, (buttons & pad.bit) != 0);
}

void ImGuiDrawer::DrawFrame(uint32_t width, uint32_t height) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  // A zero side becomes 1 for the layout only; the rendering test below uses the real size.
  io.DisplaySize =
      ImVec2(static_cast<float>(width ? width : 1), static_cast<float>(height ? height : 1));
  io.DeltaTime = rex_standin::frame_step.load();
  // Has to come before NewFrame, which turns the collected input into this frame's key states.
  FeedPads();
  ImGui::NewFrame();
  std::vector<ImGuiDialog*> dialogs = dialogs_;  // a dialog may close itself
  for (ImGuiDialog* dialog : dialogs) {
    // A dialog may also remove or delete another one. The copied pointer is only compared here,
    // never followed, until it is found in the live list. A dialog added during the frame waits
    // for the next.
    if (std::find(dialogs_.begin(), dialogs_.end(), dialog) != dialogs_.end())
      dialog->OnDraw(io);
  }
  ImGui::Render();
  // Stored atomically, so whoever decides where the mouse goes can read it without entering this
  // context.
  want_capture_mouse_.store(io.WantCaptureMouse, std::memory_order_release);
  if (width && height)
    RenderDrawData();
  // Dialogs that asked to close during the frame end now.
  std::vector<ImGuiDialog*> closing;
  // Collected first, because RemoveDialog changes the list that this loop walks.
  for (ImGuiDialog* dialog : dialogs_) {
    if (dialog->close_requested_)
      closing.push_back(dialog);
  }
  for (ImGuiDialog* dialog : closing) {
    dialog->OnClose();
    RemoveDialog(dialog);
    // The drawer deletes closing dialogs itself, so they must come from new and the creator must
    // not use them afterwards. The base destructor calls RemoveDialog again, which then finds
    // nothing to erase.
    delete dialog;
  }
}

void ImGuiDrawer::RenderDrawData() {
  ImmediateDrawer* drawer = immediate_drawer_;
  ImDrawData* data = ImGui::GetDrawData();
  if (!drawer || !data)
    return;
  ImGuiIO& io = ImGui::GetIO();
  if (!font_texture_) {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    font_texture_ =
        drawer->CreateTexture(static_cast<uint32_t>(width), static_cast<uint32_t>(height),
                              ImmediateTextureFilter::kLinear, false, pixels);
  }
  io.Fonts->SetTexID(static_cast<ImTextureID>(font_texture_.get()));
  ImmediateDrawContext context;
  drawer->Begin(context, data->DisplaySize.x, data->DisplaySize.y);
  std::vector<ImmediateVertex> vertices;
  static_assert(sizeof(ImDrawIdx) == 2, "the immediate drawer takes 16-bit indices");
  for (int list_index = 0; list_index < data->CmdListsCount; ++list_index) {
    const ImDrawList* list = data->CmdLists[list_index];
    vertices.resize(static_cast<size_t>(list->VtxBuffer.Size));
    for (int i = 0; i < list->VtxBuffer.Size; ++i) {
      const ImDrawVert& in = list->VtxBuffer[i];
      ImmediateVertex& out = vertices[static_cast<size_t>(i)];
      // ImGui's coordinates start at DisplayPos, the immediate drawer's at zero; the clip
      // rectangles below are shifted the same way.
      out.x = in.pos.x - data->DisplayPos.x;
      out.y = in.pos.y - data->DisplayPos.y;
      out.u = in.uv.x;
      out.v = in.uv.y;
      for (int c = 0; c < 4; ++c)
        out.color[c] = static_cast<uint8_t>(in.col >> (8 * c));  // red in the lowest byte
    }
    ImmediateDrawBatch batch;
    // The batch only points at the vertices and ImGui's own indices. The vector is refilled for
    // the next list, so the batch has to end before that.
    batch.vertices = vertices.data();
    batch.vertex_count = list->VtxBuffer.Size;
    batch.indices = list->IdxBuffer.Data;
    batch.index_count = list->IdxBuffer.Size;
    drawer->BeginDrawBatch(batch);
    for (const ImDrawCmd& command : list->CmdBuffer) {
      // Callback commands are skipped, not called, so a dialog's custom draw callback has no
      // effect here.
      if (command.UserCallback || command.ElemCount == 0)
        continue;
      ImmediateDraw draw;
      draw.primitive_type = ImmediatePrimitiveType::kTriangles;
      // Counts indices, not triangles: a plain rectangle of two triangles has 6.
      draw.count = static_cast<int32_t>(command.ElemCount);
      draw.index_offset = static_cast<int32_t>(command.IdxOffset);
      // Added to each index, which is how lists beyond 65,536 vertices work with 16-bit indices.
      draw.base_vertex = static_cast<int32_t>(command.VtxOffset);
      draw.texture = static_cast<ImmediateTexture*>(command.TextureId);
      draw.scissor = true;
      // Left, top, right and bottom edges, not a width and height.
      draw.scissor_rect[0] = command.ClipRect.x - data->DisplayPos.x;
      draw.scissor_rect[1] = command.ClipRect.y - data->DisplayPos.y;
      draw.scissor_rect[2] = command.ClipRect.z - data->DisplayPos.x;
      draw.scissor_rect[3] = command.ClipRect.w - data->DisplayPos.y;
      drawer->Draw(draw);
    }
    drawer->EndDrawBatch();
  }
  drawer->End();
}

void ImGuiDrawer::OnKeyDown(KeyEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  FeedModifiers(io, event);
  FeedKey(io, event.virtual_key, true);
}

void ImGuiDrawer::OnKeyUp(KeyEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  FeedModifiers(io, event);
  FeedKey(io, event.virtual_key, false);
}

void ImGuiDrawer::OnCharacterTyped(KeyEvent& event) {
  ContextScope scope(context_);
  // For typed characters the event's virtual_key field holds the character code, so it goes in as
  // text and not through FeedKey.
  ImGui::GetIO().AddInputCharacter(event.virtual_key);
}

void ImGuiDrawer::OnMouseDown(MouseEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
  // The check keeps the index inside kImGuiButtons and off entry 0, whose -1 is no button. Window
  // button 3 (right) becomes ImGui's 1.
  if (event.button > 0 && event.button < 6)
    io.MouseDown[kImGuiButtons[event.button]] = true;
}

void ImGuiDrawer::OnMouseUp(MouseEvent& event) {
  ContextScope scope(context_);
  ImGuiIO& io = ImGui::GetIO();
  io.MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
  if (event.button > 0 && event.button < 6)
    io.MouseDown[kImGuiButtons[event.button]] = false;
}

void ImGuiDrawer::OnMouseMove(MouseEvent& event) {
  ContextScope scope(context_);
  ImGui::GetIO().MousePos = ImVec2(static_cast<float>(event.x), static_cast<float>(event.y));
}

void ImGuiDrawer::OnMouseWheel(MouseEvent& event) {
  ContextScope scope(context_);
  // 120 units are one notch: 240 gives 2.0 and -60 gives -0.5. Events between two frames add up,
  // and ImGui clears the sum when the frame ends.
  ImGui::GetIO().MouseWheel += static_cast<float>(event.wheel_delta) / 120.0f;
}

// The drawer keeps a plain pointer from here until the destructor removes it. The derived part is
// not built yet at this point, so no frame may be drawn before construction ends.
ImGuiDialog::ImGuiDialog(ImGuiDrawer* drawer) : drawer_(drawer) {
  if (drawer_)
    drawer_->AddDialog(this);
}

ImGuiDialog::~ImGuiDialog() {
  if (drawer_)
    drawer_->RemoveDialog(this);
}

}  // namespace rex::ui
