// Test controls of GDI text: the installed Windows faces (by default every face the port names,
// each drawn with a Debian face of like width and weight) and scripted faces whose letters a test
// gives pixel by pixel. Not part of the Windows API; only tests include this.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace win32_standin {

// One installed weight of a Windows face, drawn with the fontconfig family and weight given.
struct InstalledFace {
  std::wstring name;  // as Windows spells it; asked for in any case
  int32_t weight = 400;
  std::string family;
  bool bold = false;  // the Debian face's heavy style
};
// Adds (or replaces) one weight of a face.
void AddInstalledFace(const InstalledFace& face);
// Removes every weight of the face, scripted or not: asked for, it is drawn with a substitute.
void RemoveInstalledFace(const std::wstring& name);
// No face is installed: every one asked for is a substitute.
void ClearInstalledFaces();
// The standard table again, without scripted faces.
void ResetInstalledFaces();

// What a program asked CreateFontW for.
struct FontRequest {
  int32_t height = 0;
  int32_t width = 0;
  int32_t weight = 0;
};
// One letter of a scripted face as GetGlyphOutlineW gives it: the black box, its origin (x to the
// right of the pen, y up from the baseline to the box's top), the advance, and width x height
// grey levels 0..64, rows top first without padding.
struct ScriptedGlyph {
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t origin_x = 0;
  int32_t origin_y = 0;
  int32_t advance = 0;
  std::vector<uint8_t> levels;
};
// An installed face whose letters come from the test: glyph gives false for a letter the face
// lacks; average_width is its tmAveCharWidth. Either may be called on any thread.
struct ScriptedFace {
  std::wstring name;
  std::function<bool(const FontRequest& request, wchar_t letter, ScriptedGlyph& glyph)> glyph;
  std::function<int32_t(const FontRequest& request)> average_width;
};
void AddScriptedFace(const ScriptedFace& face);

// How many fonts CreateFontW made and DeleteObject deleted since the process started.
struct FontCalls {
  uint64_t created = 0;
  uint64_t deleted = 0;
};
FontCalls CountFontCalls();

}  // namespace win32_standin
