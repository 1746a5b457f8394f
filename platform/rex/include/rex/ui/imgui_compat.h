// The ImGui calls of the runtime's ImGui series that older ImGui lacks, for code that includes
// ImGui through this header. With a current ImGui it adds nothing; with an older one the named
// keys are looked up through the key map.
#pragma once

#include <imgui.h>

#if IMGUI_VERSION_NUM < 18700
namespace ImGui {

// A named key (ImGuiKey_Escape, ...) rather than a key-map index.
inline bool IsKeyPressed(ImGuiKey_ key, bool repeat = true) {
  return IsKeyPressed(GetKeyIndex(key), repeat);
}
inline bool IsKeyDown(ImGuiKey_ key) {
  return IsKeyDown(GetKeyIndex(key));
}

}  // namespace ImGui
#endif
