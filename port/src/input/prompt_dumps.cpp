// The dumps are for a developer's eyes: a folder or file that cannot be written leaves nothing
// and says nothing, and painting goes on.
#include "input/prompt_dumps.h"

#include <windows.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "base/core_log.h"
#include "base/file_io.h"
#include "input/key_caps.h"
#include "input/key_labels.h"
#include "input/keyboard_prompts.h"

namespace qel::prompts {

// The order matters to DumpAllKeys: entries 0 to 47 each get a picture of their own, while 48 to
// 51 become the children of one cluster. A new single key must go before "W", and both index
// ranges must move with it.
const std::array<const char*, 52> KeyDumpNames = {
    "NumpadPlus",
    "NumpadMinus",
    "NumpadStar",
    "NumpadSlash",
    "NumpadPeriod",
    "NumpadEnter",
    "Backtick",
    "Minus",
    "Plus",
    "LBracket",
    "RBracket",
    "Semicolon",
    "Quote",
    "Comma",
    "Period",
    "Slash",
    "Backslash",
    "Escape",
    "Tab",
    "CapsLock",
    "Shift",
    "Control",
    "Alt",
    "Space",
    "Return",
    "Backspace",
    "Insert",
    "Delete",
    "Home",
    "End",
    "PageUp",
    "PageDown",
    "Up",
    "Down",
    "Left",
    "Right",
    "Pause",
    "NumLock",
    "ScrollLock",
    "LMB",
    "RMB",
    "MMB",
    "MB4",
    "MB5",
    "Shift+E",
    "Control+Return",
    "Alt+F4",
    "Control+Shift+Numpad5",
    "W",
    "A",
    "S",
    "D",
};

namespace {

constexpr size_t kTestFileLimit = 64u << 20;  // larger than any button texture's base level

// Both one-time jobs run on the GPU command thread only.
bool key_sheet_written = false;
bool self_test_run = false;

// Writes the low byte first, as BMP headers need; the caller makes sure the bytes at the offset
// exist.
void Put16(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  out[at] = static_cast<uint8_t>(v);
  out[at + 1] = static_cast<uint8_t>(v >> 8);
}

void Put32(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Builds an uncompressed 24-bit BMP from four floats per pixel, red first and alpha last. A null
// pointer or a size of zero or less gives an empty result, which WritePromptDump takes as nothing
// to write.
std::vector<uint8_t> EncodePromptDump(const float* pixels, int32_t width, int32_t height) {
  if (!pixels || width <= 0 || height <= 0)
    return {};
  // BMP rows are padded to a multiple of 4 bytes: a width of 5 needs 15 bytes and takes 16, a
  // width of 4 takes exactly 12.
  const size_t row_size = (3 * static_cast<size_t>(width) + 3) / 4 * 4;
  const size_t image_size = row_size * height;
  std::vector<uint8_t> out(54 + image_size, 0);
  out[0] = 'B';
  out[1] = 'M';
  Put32(out, 2, static_cast<uint32_t>(54 + image_size));
  // Pixels start after the 14-byte file header and the 40-byte info header.
  Put32(out, 10, 54);
  Put32(out, 14, 40);
  Put32(out, 18, static_cast<uint32_t>(width));
  Put32(out, 22, static_cast<uint32_t>(height));
  Put16(out, 26, 1);
  Put16(out, 28, 24);
  Put32(out, 34, static_cast<uint32_t>(image_size));
  for (int32_t y = 0; y < height; ++y) {
    // A positive height in the header means the bottom row comes first, so row 0 of the picture
    // goes last in the file.
    uint8_t* row = &out[54 + (height - 1 - y) * row_size];
    for (int32_t x = 0; x < width; ++x) {
      const float* p = pixels + (static_cast<size_t>(y) * width + x) * 4;
      // A grey checkerboard of 8-pixel squares stands behind the picture, so transparent parts
      // show: x 0 to 7 of the top row is 0.4, x 8 to 15 is 0.3.
      float k = ((x / 8 + y / 8) % 2 == 0) ? 0.4f : 0.3f;
      float a = p[3];
      for (int c = 0; c < 3; ++c) {
        float v = std::clamp(p[2 - c], 0.0f, 1.0f);  // blue, green, red
        // Blends by alpha and rounds to the nearest byte: colour 1 at alpha 0.5 over 0.3 is 0.65,
        // which becomes 166.
        row[x * 3 + c] = static_cast<uint8_t>((v * a + k * (1 - a)) * 255 + 0.5f);
      }
    }
  }
  return out;
}

void WritePromptDump(const std::string& name, const float* pixels, int32_t width, int32_t height) {
  std::vector<uint8_t> bytes = EncodePromptDump(pixels, width, height);
  if (bytes.empty())
    return;
  std::error_code error;
  std::filesystem::path folder = std::filesystem::current_path(error) / "keyboard_prompts_dump";
  // The result is not checked, since a missing folder makes the open below fail and the function
  // return.
  std::filesystem::create_directories(folder, error);
  fileio::File file = fileio::Open(folder / (name + ".bmp"), "wb");
  if (!file)
    return;
  std::fwrite(bytes.data(), 1, bytes.size(), file.get());
}

void DumpAllKeys() {
  // The setting is tested before the job is marked as done, so turning it on later still gives the
  // sheet.
  if (!FLAGS_qel_keyboard_prompts_dump_storage_().Load() || key_sheet_written)
    return;
  key_sheet_written = true;
  std::vector<std::string> texts;
  for (char c = 'A'; c <= 'Z'; ++c)
    texts.emplace_back(1, c);
  for (char c = '0'; c <= '9'; ++c)
    texts.emplace_back(1, c);
  for (int i = 1; i <= 24; ++i)
    texts.push_back("F" + std::to_string(i));
  for (int i = 0; i <= 9; ++i)
    texts.push_back("Numpad" + std::to_string(i));
  for (size_t i = 0; i < 48; ++i)
    texts.emplace_back(KeyDumpNames[i]);
  std::vector<KeyCap> caps;
  // Texts without a cap are skipped, and the caps after them move up without a gap.
  for (const std::string& text : texts)
    if (std::optional<KeyCap> cap = CapForKey(text))
      caps.push_back(*cap);
  KeyCap wasd;
  wasd.kind = 3;
  for (size_t i = 48; i < 52; ++i)
    wasd.children.push_back(KeyCapLabel(KeyDumpNames[i]));
  caps.push_back(wasd);
  KeyCap arrows;
  arrows.kind = 3;
  // The third place, where the cluster above has S, holds a default KeyCap in place of the Down
  // key.
  arrows.children = {KeyCapLabel("Up"), KeyCapLabel("Left"), KeyCap{}, KeyCapLabel("Right")};
  caps.push_back(arrows);
  KeyCap four;
  four.kind = 2;
  caps.push_back(four);
  KeyCap mouse;
  mouse.kind = 4;
  caps.push_back(mouse);
  Canvas sheet;
  sheet.width = 1152;
  // Twelve cells of 96 pixels make the width, and the row count is rounded up: 122 caps give 133 /
  // 12 = 11 rows, so 1056 pixels.
  sheet.height = 96 * static_cast<int32_t>((caps.size() + 11) / 12);
  sheet.pixels.assign(static_cast<size_t>(sheet.width) * sheet.height, Pixel{0, 0, 0, 0});
  HDC dc = CreateCompatibleDC(HDC{});
  for (size_t i = 0; i < caps.size(); ++i) {
    float column = static_cast<float>(i % 12), row = static_cast<float>(i / 12);
    // Leaves 8 pixels free on each side of a cell: cap 13 is in column 1, row 1, and gets the
    // square from 104 to 184 both ways.
    PaintKeyPicture(sheet, dc, caps[i],
                    {96 * column + 8, 96 * row + 8, 96 * column + 88, 96 * row + 88});
  }
  if (dc)
    DeleteDC(dc);
  // Passes the pixels as one run of floats, so Pixel must stay four floats without padding.
  WritePromptDump("all_keys", sheet.pixels.data()->data(), sheet.width, sheet.height);
}

// Checks texture files in the folder against the button table, choosing rows by file name; a row
// that passes logs nothing.
void RunSelfTest() {
  const std::string folder = FLAGS_qel_keyboard_prompts_test_storage_().Load();
  if (self_test_run || folder.empty())
    return;
  // An empty setting does not use up the single run, but a folder that cannot be opened does.
  self_test_run = true;
  std::error_code error;
  std::filesystem::directory_iterator entries(
      std::filesystem::path(std::u8string(folder.begin(), folder.end())), error);
  if (error)
    return;
  const auto& rows = ButtonTextureTable();
  for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error)
      break;
    const std::filesystem::path path = it->path();
    const std::u8string wide_name = path.filename().u8string();
    const std::string file_name(wide_name.begin(), wide_name.end());
    std::string bytes;
    bool read = false;
    // Goes on after a hit, so rows with the same hash are each tested, while the file is read
    // once.
    for (int32_t r = 0; r < kButtonTextureCount; ++r) {
      char prefix[32];
      // Sixteen upper-case hex digits and an underscore: hash 0x1AB looks for names starting with
      // "00000000000001AB_". Lower-case digits do not match.
      std::snprintf(prefix, sizeof(prefix), "%016" PRIX64 "_", rows[r].hash);
      if (file_name.rfind(prefix, 0) != 0)
        continue;
      if (!read) {
        fileio::ReadWholeFile(path, kTestFileLimit, bytes);
        read = true;
      }
      const auto size = static_cast<uint32_t>(bytes.size());
      // Stays -1 for an empty or unreadable file, which equals no row and so ends in the warning.
      int32_t match = -1;
      if (!bytes.empty())
        match = MatchButtonTexture(static_cast<uint32_t>(rows[r].format),
                                   static_cast<uint32_t>(rows[r].width),
                                   static_cast<uint32_t>(rows[r].height), bytes.data(), size);
      std::vector<uint8_t> picture;
      uint32_t width = 0, height = 0;
      // The match must be this very row, and only then is the picture built; its pixels are
      // discarded, as just success counts.
      if (match != r || !BuildPicture(r, bytes.data(), &picture, &width, &height))
        QEL_WARN("keyboard_prompts: {} in the test folder does not match", rows[r].name);
    }
  }
}

}  // namespace qel::prompts
