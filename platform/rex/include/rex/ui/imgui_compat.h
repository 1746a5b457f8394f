// The ImGui calls of the runtime's ImGui series (1.92) that code written for it uses, for a build
// against an older ImGui (1.86). Include ImGui through this header. With 1.92 everything here
// passes straight to ImGui; with 1.86 the same names are built from what 1.86 has:
//
// - named keys, gamepad keys and the modifier keys. 1.86 knows only 22 named keys, as indices into
//   its key map; the runtime's ImGui drawers keep every Windows virtual key in io.KeysDown at
//   kVirtualKeyBase + code, the pads at kGamepadBase + n, and the 22 named keys at their own
//   index, so both the named enumerators and the names added here read the same state.
// - key events with modifiers (rex::ui::AddKeyEvent, ImGuiIO::AddKeyEvent of 1.92);
// - BeginChild with child flags (ImGuiChildFlags_Borders, ImGuiChildFlags_AlwaysUseWindowPadding);
// - concave polygon fill (rex::ui::AddConcavePolyFilled, ImDrawList::AddConcavePolyFilled);
// - PushFont with a size;
// - the word-wrap position at a size (rex::ui::CalcWordWrapPosition);
// - the window-dimming colour (rex::ui::kImGuiColWindowDim, colour 56 of the runtime's series).
//
// Members of ImGui's classes cannot be added from outside, so their 1.92 forms are free functions
// in rex::ui taking the object first; everything else keeps its 1.92 name.
#pragma once

#include <imgui.h>

#if IMGUI_VERSION_NUM >= 19200

namespace rex::ui {

inline constexpr ImGuiCol kImGuiColWindowDim = static_cast<ImGuiCol>(56);

inline void AddKeyEvent(ImGuiIO& io, ImGuiKey key, bool down) {
  io.AddKeyEvent(key, down);
}
inline void AddConcavePolyFilled(ImDrawList* list, const ImVec2* points, int count, ImU32 colour) {
  list->AddConcavePolyFilled(points, count, colour);
}
// Where a text drawn at size in pixels breaks to fit the width (ImFont::CalcWordWrapPosition).
inline const char* CalcWordWrapPosition(ImFont* font, float size, const char* text,
                                        const char* text_end, float wrap_width) {
  return font->CalcWordWrapPosition(size, text, text_end, wrap_width);
}

}  // namespace rex::ui

#elif IMGUI_VERSION_NUM == 18600

#include <cmath>
#include <vector>

namespace rex::ui::imgui_keys {

// Where the runtime's drawers keep the keyboard and the pads in io.KeysDown.
inline constexpr int kVirtualKeyBase = 32;
inline constexpr int kGamepadBase = 400;
inline constexpr int kGamepadKeyCount = 24;
// The 1.86 named key (an ImGuiKey_ index) of a Windows virtual key, or -1.
inline int NamedKeyOfVirtualKey(int vk) {
  switch (vk) {
    case 0x09:
      return ImGuiKey_Tab;
    case 0x25:
      return ImGuiKey_LeftArrow;
    case 0x27:
      return ImGuiKey_RightArrow;
    case 0x26:
      return ImGuiKey_UpArrow;
    case 0x28:
      return ImGuiKey_DownArrow;
    case 0x21:
      return ImGuiKey_PageUp;
    case 0x22:
      return ImGuiKey_PageDown;
    case 0x24:
      return ImGuiKey_Home;
    case 0x23:
      return ImGuiKey_End;
    case 0x2D:
      return ImGuiKey_Insert;
    case 0x2E:
      return ImGuiKey_Delete;
    case 0x08:
      return ImGuiKey_Backspace;
    case 0x20:
      return ImGuiKey_Space;
    case 0x0D:
      return ImGuiKey_Enter;
    case 0x1B:
      return ImGuiKey_Escape;
    case 'A':
      return ImGuiKey_A;
    case 'C':
      return ImGuiKey_C;
    case 'V':
      return ImGuiKey_V;
    case 'X':
      return ImGuiKey_X;
    case 'Y':
      return ImGuiKey_Y;
    case 'Z':
      return ImGuiKey_Z;
    default:
      return -1;
  }
}
// Modifier values of AddKeyEvent: above every key index.
inline constexpr int kModCtrl = 1 << 12;
inline constexpr int kModShift = 1 << 13;
inline constexpr int kModAlt = 1 << 14;
inline constexpr int kModSuper = 1 << 15;

}  // namespace rex::ui::imgui_keys

// Key names 1.86 lacks, as io.KeysDown indices.
#define REX_IMGUI_VK(name, vk) \
  inline constexpr ImGuiKey ImGuiKey_##name = rex::ui::imgui_keys::kVirtualKeyBase + (vk);
#define REX_IMGUI_PAD(name, n) \
  inline constexpr ImGuiKey ImGuiKey_##name = rex::ui::imgui_keys::kGamepadBase + (n);
// Windows gives the keypad's Enter the code of Enter (told apart by the extended-key flag, which
// the drawers do not keep): here it has an unassigned code of its own that no key event sets.
REX_IMGUI_VK(KeypadEnter, 0x0E)
REX_IMGUI_VK(F1, 0x70)
REX_IMGUI_VK(F2, 0x71)
REX_IMGUI_VK(F3, 0x72)
REX_IMGUI_VK(F4, 0x73)
REX_IMGUI_VK(F5, 0x74)
REX_IMGUI_VK(F6, 0x75)
REX_IMGUI_VK(F7, 0x76)
REX_IMGUI_VK(F8, 0x77)
REX_IMGUI_VK(F9, 0x78)
REX_IMGUI_VK(F10, 0x79)
REX_IMGUI_VK(F11, 0x7A)
REX_IMGUI_VK(F12, 0x7B)
REX_IMGUI_VK(B, 'B')
REX_IMGUI_VK(D, 'D')
REX_IMGUI_VK(E, 'E')
REX_IMGUI_VK(F, 'F')
REX_IMGUI_VK(G, 'G')
REX_IMGUI_VK(H, 'H')
REX_IMGUI_VK(I, 'I')
REX_IMGUI_VK(J, 'J')
REX_IMGUI_VK(K, 'K')
REX_IMGUI_VK(L, 'L')
REX_IMGUI_VK(M, 'M')
REX_IMGUI_VK(N, 'N')
REX_IMGUI_VK(O, 'O')
REX_IMGUI_VK(P, 'P')
REX_IMGUI_VK(Q, 'Q')
REX_IMGUI_VK(R, 'R')
REX_IMGUI_VK(S, 'S')
REX_IMGUI_VK(T, 'T')
REX_IMGUI_VK(U, 'U')
REX_IMGUI_VK(W, 'W')
REX_IMGUI_VK(0, '0')
REX_IMGUI_VK(1, '1')
REX_IMGUI_VK(2, '2')
REX_IMGUI_VK(3, '3')
REX_IMGUI_VK(4, '4')
REX_IMGUI_VK(5, '5')
REX_IMGUI_VK(6, '6')
REX_IMGUI_VK(7, '7')
REX_IMGUI_VK(8, '8')
REX_IMGUI_VK(9, '9')
REX_IMGUI_VK(Keypad1, 0x61)
REX_IMGUI_VK(Keypad2, 0x62)
REX_IMGUI_VK(Keypad3, 0x63)
REX_IMGUI_VK(Keypad4, 0x64)
REX_IMGUI_VK(Keypad5, 0x65)
REX_IMGUI_VK(Keypad6, 0x66)
REX_IMGUI_VK(Keypad7, 0x67)
REX_IMGUI_VK(Keypad8, 0x68)
REX_IMGUI_VK(LeftShift, 0xA0)
REX_IMGUI_VK(RightShift, 0xA1)
REX_IMGUI_VK(LeftCtrl, 0xA2)
REX_IMGUI_VK(RightCtrl, 0xA3)
REX_IMGUI_VK(LeftAlt, 0xA4)
REX_IMGUI_VK(RightAlt, 0xA5)
REX_IMGUI_VK(GraveAccent, 0xC0)
REX_IMGUI_VK(LeftBracket, 0xDB)
REX_IMGUI_VK(RightBracket, 0xDD)
REX_IMGUI_PAD(GamepadStart, 0)
REX_IMGUI_PAD(GamepadBack, 1)
REX_IMGUI_PAD(GamepadFaceLeft, 2)
REX_IMGUI_PAD(GamepadFaceRight, 3)
REX_IMGUI_PAD(GamepadFaceUp, 4)
REX_IMGUI_PAD(GamepadFaceDown, 5)
REX_IMGUI_PAD(GamepadDpadLeft, 6)
REX_IMGUI_PAD(GamepadDpadRight, 7)
REX_IMGUI_PAD(GamepadDpadUp, 8)
REX_IMGUI_PAD(GamepadDpadDown, 9)
REX_IMGUI_PAD(GamepadL1, 10)
REX_IMGUI_PAD(GamepadR1, 11)
REX_IMGUI_PAD(GamepadL2, 12)
REX_IMGUI_PAD(GamepadR2, 13)
REX_IMGUI_PAD(GamepadL3, 14)
REX_IMGUI_PAD(GamepadR3, 15)
REX_IMGUI_PAD(GamepadLStickLeft, 16)
REX_IMGUI_PAD(GamepadLStickRight, 17)
REX_IMGUI_PAD(GamepadLStickUp, 18)
REX_IMGUI_PAD(GamepadLStickDown, 19)
REX_IMGUI_PAD(GamepadRStickLeft, 20)
REX_IMGUI_PAD(GamepadRStickRight, 21)
REX_IMGUI_PAD(GamepadRStickUp, 22)
REX_IMGUI_PAD(GamepadRStickDown, 23)
#undef REX_IMGUI_VK
#undef REX_IMGUI_PAD

// The modifiers, of a type of their own: 1.86 keeps them in flags, not in io.KeysDown, so a key
// query of a modifier reads the flags (asked as a key index it would stop the program).
enum ImGuiMod_ : int {
  ImGuiMod_None = 0,
  ImGuiMod_Ctrl = rex::ui::imgui_keys::kModCtrl,
  ImGuiMod_Shift = rex::ui::imgui_keys::kModShift,
  ImGuiMod_Alt = rex::ui::imgui_keys::kModAlt,
  ImGuiMod_Super = rex::ui::imgui_keys::kModSuper,
};

typedef int ImGuiChildFlags;
enum ImGuiChildFlags_ {
  ImGuiChildFlags_None = 0,
  ImGuiChildFlags_Borders = 1 << 0,
  ImGuiChildFlags_AlwaysUseWindowPadding = 1 << 1,
};

namespace ImGui {

// A named key of 1.86's enumeration: its key-map index (the drawers keep it at its own index).
inline bool IsKeyPressed(ImGuiKey_ key, bool repeat = true) {
  return IsKeyPressed(GetKeyIndex(key), repeat);
}
inline bool IsKeyDown(ImGuiKey_ key) {
  return IsKeyDown(GetKeyIndex(key));
}
inline bool IsKeyReleased(ImGuiKey_ key) {
  return IsKeyReleased(GetKeyIndex(key));
}
inline bool IsKeyDown(ImGuiMod_ mod) {
  const ImGuiIO& io = GetIO();
  switch (mod) {
    case ImGuiMod_Ctrl:
      return io.KeyCtrl;
    case ImGuiMod_Shift:
      return io.KeyShift;
    case ImGuiMod_Alt:
      return io.KeyAlt;
    case ImGuiMod_Super:
      return io.KeySuper;
    default:
      return false;
  }
}
// 1.86 keeps no earlier state of the modifiers: presses and releases of them are not offered.
bool IsKeyPressed(ImGuiMod_ mod, bool repeat = true) = delete;
bool IsKeyReleased(ImGuiMod_ mod) = delete;

// Child flags as an int, as the runtime's series takes them: a combination of flags or a variable
// of them is an int, which would otherwise pick 1.86's overload with a bool border.
inline bool BeginChild(const char* id, const ImVec2& size, ImGuiChildFlags child_flags,
                       ImGuiWindowFlags window_flags = 0) {
  if (child_flags & ImGuiChildFlags_AlwaysUseWindowPadding)
    window_flags |= ImGuiWindowFlags_AlwaysUseWindowPadding;
  return BeginChild(id, size, (child_flags & ImGuiChildFlags_Borders) != 0, window_flags);
}

// The font at a size in pixels (0 keeps the current size); null keeps the current font. 1.86 has
// no sizes of a font: the push takes the current size from the font's scale, which is put back
// at once, so the font keeps its own size everywhere else and PopFont returns to the font below
// at that font's own size (a size pushed below is not remembered).
inline void PushFont(ImFont* font, float size) {
  if (size <= 0.0f)
    size = GetFontSize() / (GetIO().FontGlobalScale > 0.0f ? GetIO().FontGlobalScale : 1.0f);
  if (!font)
    font = GetFont();
  if (!font)
    return;
  const float scale = font->Scale;
  if (size > 0.0f && font->FontSize > 0.0f)
    font->Scale = size / font->FontSize;
  PushFont(font);
  font->Scale = scale;
}

}  // namespace ImGui

namespace rex::ui {

inline constexpr ImGuiCol kImGuiColWindowDim = ImGuiCol_ModalWindowDimBg;

// A named key (1.86 enumeration): its key-map index.
inline void AddKeyEvent(ImGuiIO& io, ImGuiKey_ key, bool down) {
  int index = io.KeyMap[key];
  if (index >= 0 && index < IM_ARRAYSIZE(io.KeysDown))
    io.KeysDown[index] = down;
}
// A key index, a gamepad key or a modifier.
inline void AddKeyEvent(ImGuiIO& io, int key, bool down) {
  // 1.86 checks at the end of a frame that the four flags and KeyMods agree, so an event within
  // a frame changes both.
  auto modifier = [&](bool& flag, int mod) {
    flag = down;
    io.KeyMods = down ? (io.KeyMods | mod) : (io.KeyMods & ~mod);
  };
  switch (key) {
    case imgui_keys::kModCtrl:
      modifier(io.KeyCtrl, ImGuiKeyModFlags_Ctrl);
      return;
    case imgui_keys::kModShift:
      modifier(io.KeyShift, ImGuiKeyModFlags_Shift);
      return;
    case imgui_keys::kModAlt:
      modifier(io.KeyAlt, ImGuiKeyModFlags_Alt);
      return;
    case imgui_keys::kModSuper:
      modifier(io.KeySuper, ImGuiKeyModFlags_Super);
      return;
    default:
      break;
  }
  if (key >= 0 && key < IM_ARRAYSIZE(io.KeysDown))
    io.KeysDown[key] = down;
}

// Where a text drawn at size in pixels breaks to fit the width: 1.86 takes the size as a scale of
// the font's own size.
inline const char* CalcWordWrapPosition(ImFont* font, float size, const char* text,
                                        const char* text_end, float wrap_width) {
  const float scale = font->FontSize > 0.0f ? size / font->FontSize : 1.0f;
  return font->CalcWordWrapPositionA(scale, text, text_end, wrap_width);
}

// Ear clipping of a simple polygon in either winding. The ears are filled without anti-aliased
// edges: each would get its own fringe, and the fringes of two ears meeting inside the polygon
// leave a seam of the colour at part alpha.
inline void AddConcavePolyFilled(ImDrawList* list, const ImVec2* points, int count, ImU32 colour) {
  if (!list || !points || count < 3 || (colour & IM_COL32_A_MASK) == 0)
    return;
  struct PlainFill {
    ImDrawList* list;
    ImDrawListFlags flags;
    ~PlainFill() { list->Flags = flags; }
  } plain{list, list->Flags};
  list->Flags &= ~ImDrawListFlags_AntiAliasedFill;
  auto cross = [](const ImVec2& a, const ImVec2& b, const ImVec2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
  };
  float area = 0.0f;
  for (int i = 0; i < count; ++i) {
    const ImVec2& p = points[i];
    const ImVec2& q = points[(i + 1) % count];
    area += p.x * q.y - q.x * p.y;
  }
  const float winding = area < 0.0f ? -1.0f : 1.0f;
  std::vector<int> left(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i)
    left[static_cast<size_t>(i)] = i;
  int guard = count * count;
  while (left.size() > 3 && guard-- > 0) {
    bool clipped = false;
    const size_t n = left.size();
    for (size_t i = 0; i < n; ++i) {
      const ImVec2& a = points[left[(i + n - 1) % n]];
      const ImVec2& b = points[left[i]];
      const ImVec2& c = points[left[(i + 1) % n]];
      if (cross(a, b, c) * winding <= 0.0f)
        continue;  // a reflex or flat corner is no ear
      bool inside = false;
      for (size_t j = 0; j < n && !inside; ++j) {
        if (j == i || j == (i + n - 1) % n || j == (i + 1) % n)
          continue;
        const ImVec2& p = points[left[j]];
        inside = cross(a, b, p) * winding > 0.0f && cross(b, c, p) * winding > 0.0f &&
                 cross(c, a, p) * winding > 0.0f;
      }
      if (inside)
        continue;
      list->AddTriangleFilled(a, b, c, colour);
      left.erase(left.begin() + static_cast<std::ptrdiff_t>(i));
      clipped = true;
      break;
    }
    if (!clipped)
      break;  // not a simple polygon: what is left stays unfilled
  }
  if (left.size() == 3)
    list->AddTriangleFilled(points[left[0]], points[left[1]], points[left[2]], colour);
}

}  // namespace rex::ui

#else
#error "rex/ui/imgui_compat.h supports ImGui 1.86 and the 1.92 series"
#endif
