// Recognition hashes a fixed count of leading bytes once per call, after rejecting by format
// and size; a build happens only on a miss of the picture cache, whose byte limit bounds its
// memory. The picture-cache mutex is held for a whole build (look-up, decode, painting and
// insertion), so builds never overlap; caps are chosen before it is taken.
#include "input/keyboard_prompts.h"

#include <windows.h>
#include <xxhash.h>

#include <rex/cvar.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <map>
#include <mutex>
#include <optional>

#include "base/core_log.h"
#include "input/key_caps.h"
#include "input/key_labels.h"
#include "input/keyboard_prompts_seam.h"
#include "input/mouse_aim.h"
#include "input/pad_keys.h"
#include "input/pad_neighbours.h"
#include "input/prompt_dumps.h"
#include "input/split_join.h"

// Switching this off makes matching and building refuse, and the next Tick raises the generation
// so that users of the pictures can notice.
QEL_CVAR_SHARED(bool, qel_keyboard_prompts, true, "Input",
                "Show keyboard keys (the first key of each bind) instead of controller buttons: "
                "tutorials, hints, the HUD, menu button bars");
// Read during a build, so a picture served from the cache is not written again.
QEL_CVAR_SHARED(
    bool, qel_keyboard_prompts_dump, false, "Debug",
    "Debug: write the textures with button pictures and their replacements to the folder "
    "keyboard_prompts_dump (BMP over a checkerboard), and every key's picture (all_keys.bmp)");
QEL_CVAR_SHARED_STRING(
    qel_keyboard_prompts_test, "", "Debug",
    "Debug: a folder of base levels as the packages have them (<HASH>_*.bin): every "
    "texture of the table found there is drawn with keys at startup and dumped (with "
    "qel_keyboard_prompts_dump)");

namespace qel::prompts {

namespace {

// The row index is what MatchButtonTexture returns and what the layout table's first column names,
// so new rows must not shift old ones. The last row has the same hash as the first: the hashed
// 262144 bytes are only half of its 1024 by 512 base level, and the dimensions tell the two apart.
// It borrows the layout of row 0.
constexpr std::array<ButtonTextureRow, 52> kButtonTextureTable = {{
    {0x93F1C75762AF0572ull, 20, 1024, 256, 262144, "font_page", -1},
    {0x2E6B83722EBE61EAull, 20, 256, 256, 65536, "icon_page", -1},
    {0xD074AC8E54F9E068ull, 20, 64, 64, 16384, "button_a", -1},
    {0x62F1EA06A3BFE400ull, 20, 64, 64, 16384, "button_b", -1},
    {0x16BDCB3911C0EB89ull, 20, 64, 64, 16384, "button_x", -1},
    {0x36332D6598F76DC8ull, 20, 64, 64, 16384, "button_lb", -1},
    {0x89ED1E54E04B506Bull, 20, 64, 64, 16384, "button_rb", -1},
    {0x163B3E220A6088E0ull, 20, 128, 128, 16384, "action_a_large", -1},
    {0x59FF7BF410282974ull, 20, 64, 64, 16384, "button_a_glossy", -1},
    {0x0645935BCA47D1EEull, 20, 128, 128, 16384, "button_a_small", -1},
    {0x9404083965C68E92ull, 20, 32, 32, 16384, "b_A", -1},
    {0x3327735D985B7E88ull, 20, 128, 128, 16384, "button_b_small", -1},
    {0xD23D9CE47A9E6466ull, 20, 32, 32, 16384, "b_B", -1},
    {0x8A38F7ED7A1B7DAEull, 20, 128, 128, 16384, "reload_x_large", -1},
    {0x4AD897C375DD9C3Aull, 20, 64, 64, 16384, "button_x_2", -1},
    {0x25993CCEBE89A7ECull, 20, 64, 64, 16384, "button_y", -1},
    {0xF1FC3096656897ADull, 20, 64, 64, 16384, "button_y_2", -1},
    {0xF0FC588A5592C394ull, 20, 64, 64, 16384, "button_lt_splash", -1},
    {0x4ADACDB9F9743C31ull, 20, 64, 64, 16384, "button_lt", -1},
    {0xC0BF5A5EA3A504D8ull, 20, 64, 64, 16384, "button_rt_splash", -1},
    {0x2498DCF4C3FE0F32ull, 20, 64, 128, 16384, "button_rt_tall", -1},
    {0x9E2090BDB1AF501Aull, 20, 64, 64, 16384, "button_rt", -1},
    {0x451CE0D9D406AFDAull, 20, 128, 64, 16384, "button_lb_blank", -1},
    {0x570ABE9F5A9BE198ull, 20, 128, 64, 16384, "button_rb_blank", -1},
    {0xAB82C3B0663BDB5Aull, 20, 64, 64, 16384, "button_ls_dark", -1},
    {0x83C83B43897F36B4ull, 20, 64, 64, 16384, "button_ls", -1},
    {0xC35A09ED8511816Bull, 20, 64, 64, 16384, "button_rs_dark", -1},
    {0x020B0BFA492290FAull, 20, 64, 64, 16384, "button_rs", -1},
    {0xF974BB97B8DB22C0ull, 20, 64, 64, 16384, "button_ls_press", -1},
    {0x98FEB52E14B0D93Bull, 20, 128, 128, 16384, "button_l3_splash", -1},
    {0xD834D5211EA9B5FFull, 20, 64, 64, 16384, "button_l3", -1},
    {0xEF31138D793C58AAull, 20, 64, 64, 16384, "button_l_press", -1},
    {0x1CF759477398C2EFull, 20, 64, 64, 16384, "button_rs_press", -1},
    {0x7F6FE8F9E91D2FD6ull, 20, 128, 128, 16384, "button_r3_splash", -1},
    {0x5DFD121BB7E0E8D1ull, 20, 64, 64, 16384, "button_r3", -1},
    {0xD6051F5322EF0A14ull, 20, 64, 64, 16384, "button_r_press", -1},
    {0x00167A92B03593D2ull, 20, 64, 64, 16384, "button_back", -1},
    {0x0609674C8C8F45BDull, 20, 64, 64, 16384, "button_back_grey", -1},
    {0xB81798EC70EE8721ull, 20, 64, 64, 16384, "button_back_round", -1},
    {0xF3F0CC431606FFD7ull, 20, 64, 64, 16384, "button_start_round", -1},
    {0xA4CFEBF48F2D5796ull, 20, 64, 64, 16384, "button_dpad", -1},
    {0xA5C76AB50D517EB7ull, 20, 64, 64, 16384, "button_dpad_dark", -1},
    {0x91545256D18C9767ull, 20, 128, 128, 16384, "action_x", -1},
    {0x94295940DA27BA2Bull, 20, 128, 128, 16384, "action_y", -1},
    {0x1812CA13F6F5A046ull, 20, 128, 128, 16384, "button_r3_splash_2", -1},
    {0xCCC409D8C06FA1EDull, 20, 128, 128, 16384, "minigame_b", -1},
    {0x2E3A9B36FE572F78ull, 20, 128, 128, 16384, "minigame_y", -1},
    {0x2B6C5FACE9AC581Eull, 20, 64, 64, 16384, "button_rs_2", -1},
    {0x9B814DC187556815ull, 20, 64, 64, 16384, "button_back_grey_2", -1},
    {0x1BE4BFF98C02A465ull, 20, 64, 128, 16384, "button_lt_tall", -1},
    {0x4DF350AB354E13AEull, 20, 64, 128, 16384, "button_rt_tall_2", -1},
    {0x93F1C75762AF0572ull, 20, 1024, 512, 262144, "font_page_ru", 0},
}};

// Columns are texture row, x0, y0, x1, y1 in the texture's own pixels, button, direction slot, cap
// style and cap size. Style 0 clears the area, 1 reshapes a round button into a square one, 2
// erases only the bright glyph. Direction matters for buttons 12 to 14 alone. Areas of one texture
// are painted in table order.
constexpr std::array<ButtonLayoutRow, 120> kButtonLayoutTable = {{
    {0, 7, 7, 26, 34, 6, -1, 0, 0},         {0, 40, 7, 59, 34, 7, -1, 0, 0},
    {0, 68, 6, 96, 32, 8, -1, 0, 0},        {0, 100, 6, 128, 32, 9, -1, 0, 0},
    {0, 167, 3, 198, 35, 3, -1, 0, 0},      {0, 348, 3, 380, 36, 2, -1, 0, 0},
    {0, 383, 2, 415, 35, 0, -1, 0, 0},      {0, 453, 2, 485, 35, 1, -1, 0, 0},
    {0, 321, 45, 349, 66, 12, -1, 0, 0},    {0, 355, 45, 381, 69, 12, -1, 0, 0},
    {0, 385, 45, 413, 66, 13, -1, 0, 0},    {0, 416, 45, 442, 69, 13, -1, 0, 0},
    {0, 4, 79, 44, 101, 5, -1, 0, 0},       {0, 936, 45, 976, 67, 4, -1, 0, 0},
    {0, 273, 76, 297, 101, 14, 0, 0, 0},    {0, 302, 77, 326, 102, 14, 4, 0, 0},
    {0, 366, 77, 391, 100, 14, 2, 0, 0},    {0, 398, 77, 423, 100, 14, 6, 0, 0},
    {0, 446, 109, 476, 132, 14, 2, 0, 0},   {0, 483, 109, 512, 132, 14, 6, 0, 0},
    {0, 504, 3, 529, 31, 14, 4, 0, 0},      {0, 533, 3, 558, 32, 14, 0, 0, 0},
    {0, 463, 165, 491, 189, 11, -1, 0, 0},  {0, 496, 165, 526, 189, 10, -1, 0, 0},
    {1, 45, 56, 71, 75, 10, -1, 0, 18},     {1, 77, 56, 102, 75, 11, -1, 0, 18},
    {1, 107, 56, 132, 75, 10, -1, 0, 18},   {1, 151, 56, 176, 75, 11, -1, 0, 18},
    {1, 200, 55, 226, 81, 0, -1, 0, 0},     {1, 227, 55, 253, 81, 1, -1, 0, 0},
    {1, 195, 107, 221, 134, 2, -1, 0, 0},   {1, 222, 107, 247, 134, 3, -1, 0, 0},
    {1, 0, 80, 19, 107, 13, -1, 0, 20},     {1, 19, 80, 39, 107, 13, 0, 0, 20},
    {1, 39, 80, 61, 107, 13, 1, 0, 20},     {1, 61, 80, 86, 107, 13, 2, 0, 20},
    {1, 86, 80, 108, 107, 13, 3, 0, 20},    {1, 108, 80, 130, 107, 13, 4, 0, 20},
    {1, 130, 80, 153, 107, 13, 5, 0, 20},   {1, 153, 80, 179, 107, 13, 6, 0, 20},
    {1, 179, 80, 201, 107, 13, 7, 0, 20},   {1, 201, 80, 222, 107, 12, -1, 0, 20},
    {1, 222, 80, 246, 107, 12, 0, 0, 20},   {1, 0, 107, 20, 137, 12, 1, 0, 20},
    {1, 20, 107, 45, 137, 12, 2, 0, 20},    {1, 45, 107, 68, 137, 12, 3, 0, 20},
    {1, 68, 107, 90, 137, 12, 4, 0, 20},    {1, 90, 107, 113, 137, 12, 5, 0, 20},
    {1, 113, 107, 140, 137, 12, 6, 0, 20},  {1, 140, 107, 164, 137, 12, 7, 0, 20},
    {1, 37, 136, 58, 159, 6, -1, 0, 0},     {1, 58, 136, 80, 159, 7, -1, 0, 0},
    {1, 81, 137, 108, 158, 4, -1, 0, 0},    {1, 108, 137, 136, 158, 5, -1, 0, 0},
    {1, 80, 160, 110, 191, 9, -1, 0, 22},   {1, 110, 166, 140, 191, 13, -1, 0, 22},
    {1, 141, 160, 172, 191, 8, -1, 0, 22},  {1, 172, 166, 203, 191, 12, -1, 0, 22},
    {1, 204, 163, 228, 188, 14, -1, 0, 20}, {1, 230, 158, 254, 188, 14, 0, 0, 20},
    {1, 2, 188, 27, 215, 14, 1, 0, 20},     {1, 27, 189, 54, 215, 14, 2, 0, 20},
    {1, 54, 189, 79, 218, 14, 3, 0, 20},    {1, 79, 189, 102, 219, 14, 4, 0, 20},
    {1, 102, 189, 128, 217, 14, 5, 0, 20},  {1, 128, 189, 155, 215, 14, 6, 0, 20},
    {1, 155, 188, 182, 215, 14, 7, 0, 20},  {1, 206, 189, 228, 215, 6, -1, 0, 0},
    {1, 228, 189, 251, 215, 7, -1, 0, 0},   {1, 0, 217, 28, 239, 4, -1, 0, 0},
    {1, 28, 217, 56, 239, 5, -1, 0, 0},     {2, 13, 15, 53, 55, 0, -1, 1, 0},
    {3, 12, 14, 54, 56, 1, -1, 1, 0},       {4, 12, 15, 53, 55, 2, -1, 1, 0},
    {5, 3, 17, 61, 47, 4, -1, 0, 0},        {6, 3, 17, 61, 47, 5, -1, 0, 0},
    {7, 17, 22, 108, 115, 0, -1, 1, 0},     {8, 12, 14, 54, 57, 0, -1, 1, 0},
    {9, 42, 41, 88, 88, 0, -1, 1, 0},       {10, 0, 0, 32, 32, 0, -1, 0, 0},
    {11, 40, 37, 89, 88, 1, -1, 1, 0},      {12, 0, 0, 32, 32, 1, -1, 0, 0},
    {13, 12, 13, 112, 115, 2, -1, 1, 0},    {14, 12, 14, 54, 57, 2, -1, 1, 0},
    {15, 12, 15, 54, 55, 3, -1, 1, 0},      {16, 11, 14, 56, 58, 3, -1, 1, 0},
    {17, 23, 13, 44, 50, 6, -1, 2, 0},      {18, 20, 10, 43, 50, 6, -1, 0, 0},
    {19, 23, 13, 44, 50, 7, -1, 2, 0},      {20, 10, 22, 54, 104, 7, -1, 0, 0},
    {21, 20, 10, 43, 50, 7, -1, 0, 0},      {22, 21, 13, 108, 51, 4, -1, 0, 0},
    {23, 21, 13, 108, 48, 5, -1, 0, 0},     {24, 11, 13, 54, 52, 12, -1, 0, 0},
    {25, 11, 17, 53, 47, 12, -1, 0, 0},     {26, 4, 8, 59, 58, 13, -1, 0, 0},
    {27, 11, 13, 54, 52, 13, -1, 0, 0},     {28, 9, 14, 55, 51, 8, -1, 0, 0},
    {29, 33, 29, 99, 106, 8, -1, 2, 0},     {30, 9, 9, 56, 56, 8, -1, 0, 0},
    {31, 11, 12, 53, 52, 8, -1, 0, 0},      {32, 3, 10, 60, 56, 9, -1, 0, 0},
    {33, 29, 27, 105, 115, 9, -1, 2, 0},    {34, 9, 9, 56, 56, 9, -1, 0, 0},
    {35, 11, 12, 53, 52, 9, -1, 0, 0},      {36, 11, 17, 53, 46, 10, -1, 0, 0},
    {37, 6, 12, 56, 54, 10, -1, 0, 0},      {38, 14, 16, 52, 48, 10, -1, 0, 0},
    {39, 14, 17, 52, 48, 11, -1, 0, 0},     {40, 9, 0, 53, 62, 14, -1, 0, 0},
    {41, 5, 4, 59, 59, 14, -1, 0, 0},       {42, 41, 39, 89, 87, 2, -1, 1, 0},
    {43, 42, 40, 89, 87, 3, -1, 1, 0},      {44, 33, 29, 99, 106, 9, -1, 2, 0},
    {45, 18, 23, 108, 113, 1, -1, 1, 0},    {46, 11, 15, 108, 108, 3, -1, 1, 0},
    {47, 11, 17, 53, 47, 13, -1, 0, 0},     {48, 6, 12, 56, 54, 10, -1, 0, 0},
    {49, 10, 22, 54, 104, 6, -1, 0, 0},     {50, 10, 22, 54, 104, 7, -1, 0, 0},
}};

constexpr uint32_t kDxt5Format = 20;
// Compared before a new picture is added, so the total can pass it by one picture. A 1024 by 256
// page enlarged four times takes 16777216 bytes: sixteen of them reach the limit exactly, a
// seventeenth is still added, and the miss after that empties the cache.
constexpr size_t kCacheLimit = 268435456;  // bytes of cached pictures before the cache empties

// Straight-alpha RGBA, four bytes a pixel, at the enlarged size.
struct Picture {
  std::vector<uint8_t> pixels;
  uint32_t width = 0;
  uint32_t height = 0;
};

// The atomics are read by the matching and building calls while Tick writes them. The cache and
// its byte count belong to cache_mutex. The plain flags are Tick's memory of its previous run and
// are touched nowhere else here.
struct State {
  std::atomic<bool> draw_keys{true};
  // Raised by Tick when pictures made earlier may no longer be the right ones; a caller compares
  // it with the value it last saw.
  std::atomic<uint32_t> generation{0};
  bool halves_on = false;
  bool last_logged_halves = false;
  // True while a split-screen menu was up at the last tick, so that its owner is determined once
  // on opening.
  bool split_menu_seen = false;
  bool menu_owner_uses_keys = false;
  bool last_menu_keys = false;
  bool last_menu_mode = false;
  // The setting at the last tick: switched from the options pages or the port menu, the button
  // textures must be uploaded again, replaced or as the game has them.
  bool last_prompts = true;
  std::mutex cache_mutex;
  std::map<std::string, Picture> cache;
  size_t cache_bytes = 0;
  // A writable copy of the constant table, because the seam may replace a row's hash.
  std::array<ButtonTextureRow, kButtonTextureCount> textures = kButtonTextureTable;
  std::vector<ButtonLayoutRow> layout{kButtonLayoutTable.begin(), kButtonLayoutTable.end()};
};

// Built on first use, which avoids depending on the initialisation order of other globals.
State& S() {
  static State state;
  return state;
}

// Without the neighbour's function no menu is assumed.
bool MenuMode() {
  auto fn = input::Neighbours().menu_mode;
  return fn && fn();
}

// A negative result stands for no shop owner.
int32_t ShopOwner() {
  auto fn = input::Neighbours().menu_shop_owner;
  return fn ? fn() : -1;
}

// The lookup happens on the first call and its result is kept, a null one included.
LastInputFn LastInput() {
  static LastInputFn fn = FindLastInput();
  return fn;
}

// Both the user's setting and Tick's current decision must allow keys.
bool KeysOn() {
  return FLAGS_qel_keyboard_prompts_storage_().Load() && S().draw_keys;
}

// The bytes a row's recognition and building read: the hashed count and the base level.
uint32_t NeededBytes(const ButtonTextureRow& row) {
  // The larger value matters for small textures. A 32 by 32 base level has 1024 bytes, but its
  // tiled blocks are spread out and the last one ends at byte 5952; the hashed count of 16384
  // covers that.
  return std::max(row.bytes_hashed, static_cast<uint32_t>(row.width) * row.height);
}

KeyCap LabelCap(const char* text) {
  KeyCap cap;
  cap.label = text;
  return cap;
}

// Tries sources from the most specific to the least: fixed menu keys, the port's menu binds, the
// button's own bind, then the pad name. Each step runs only if the ones before gave no cap, so an
// unbound button still shows something.
KeyCap ChooseCap(const ButtonLayoutRow& area) {
  const int32_t button = area.button;
  std::optional<KeyCap> cap;
  // In menu mode A and B show Return and Escape whatever is bound to them.
  if (MenuMode() && (button == 0 || button == 1))
    cap = CapForKey(button == 0 ? "Return" : "Escape");
  // An empty menu bind leaves cap unset and falls through to the game binds below.
  if (!cap && button >= 0 && button <= 7 && padkeys::MenuKeysActive())
    cap = CapForKey(FirstKeyOfBind(MenuKeyBindTable[button]));
  if (!cap) {
    if (button == 0) {
      cap = CapForKey(FirstKeyOfBind("qel_key_action"));
      if (!cap)
        cap = CapForKey(FirstKeyOfBind("keybind_a"));
    } else if (button >= 1 && button <= 11) {
      cap = CapForKey(FirstKeyOfBind(ButtonBindTable[button].setting));
    } else if (button == 12) {
      cap = DirectionCap(LeftStickBinds, area.direction);
    } else if (button == 13) {
      // With mouse aiming the right stick is shown as a mouse with no button marked, whatever
      // direction the area asks for.
      if (rex::cvar::GetFlagByName("qel_mouse_aim") == "true") {
        KeyCap mouse;
        mouse.kind = 4;
        cap = mouse;
      } else {
        cap = DirectionCap(RightStickBinds, area.direction);
      }
    } else if (button == 14) {
      cap = DirectionCap(DpadBinds, area.direction);
    }
  }
  // An unbound LB, for example, is labelled "LB". A button number outside the table ends as an
  // empty cap.
  if (!cap && button >= 0 && button < static_cast<int32_t>(ButtonBindTable.size()))
    cap = LabelCap(ButtonBindTable[button].pad_name);
  return cap.value_or(KeyCap{});
}

using Image = std::vector<Pixel>;

// Decodes one 16-byte block into 4 by 4 pixels, row by row: alpha in the first eight bytes, colour
// in the last eight.
void DecodeBlock(const uint8_t* stored, Pixel out[16]) {
  uint8_t b[16];
  // The swap must come first, since all offsets below assume little-endian order.
  for (int i = 0; i < 16; i += 2) {
    b[i] = stored[i + 1];
    b[i + 1] = stored[i];
  }
  int alpha[8] = {b[0], b[1]};
  // The order of the two end values selects the ramp. With 255 and 0 there are six steps between
  // them, the first (6 * 255 + 0) / 7 = 218. Otherwise there are four steps, and codes 6 and 7
  // mean fully clear and fully opaque.
  if (alpha[0] > alpha[1]) {
    for (int i = 1; i <= 6; ++i)
      alpha[i + 1] = ((7 - i) * alpha[0] + i * alpha[1]) / 7;
  } else {
    for (int i = 1; i <= 4; ++i)
      alpha[i + 1] = ((5 - i) * alpha[0] + i * alpha[1]) / 5;
    alpha[6] = 0;
    alpha[7] = 255;
  }
  // Six bytes form 48 bits, three for each pixel; pixel 15 uses bits 45 to 47.
  uint64_t alpha_bits = 0;
  for (int i = 0; i < 6; ++i)
    alpha_bits |= static_cast<uint64_t>(b[2 + i]) << (8 * i);
  auto endpoint = [](uint16_t v) {
    return Colour{((v >> 11) & 31) / 31.0f, ((v >> 5) & 63) / 63.0f, (v & 31) / 31.0f};
  };
  Colour c[4];
  c[0] = endpoint(static_cast<uint16_t>(b[8] | b[9] << 8));
  c[1] = endpoint(static_cast<uint16_t>(b[10] | b[11] << 8));
  // Colour has four steps here regardless of the end values' order, because transparency comes
  // from the alpha half.
  c[2] = {(2 * c[0].r + c[1].r) / 3, (2 * c[0].g + c[1].g) / 3, (2 * c[0].b + c[1].b) / 3};
  c[3] = {(c[0].r + 2 * c[1].r) / 3, (c[0].g + 2 * c[1].g) / 3, (c[0].b + 2 * c[1].b) / 3};
  // The last byte is widened before its shift, as shifting it by 24 as an int could reach the sign
  // bit.
  uint32_t colour_bits = b[12] | b[13] << 8 | b[14] << 16 | static_cast<uint32_t>(b[15]) << 24;
  for (int i = 0; i < 16; ++i) {
    const Colour& rgb = c[(colour_bits >> (2 * i)) & 3];
    out[i] = {rgb.r, rgb.g, rgb.b, alpha[(alpha_bits >> (3 * i)) & 7] / 255.0f};
  }
}

// The base level in the console's tiled order, each 16-bit word of a block byte-swapped.
Image DecodeBase(const uint8_t* data, int32_t width, int32_t height) {
  Image image(static_cast<size_t>(width) * height);
  // Partial blocks at the right and bottom edges count as whole ones.
  const int32_t bw = (width + 3) / 4, bh = (height + 3) / 4;
  // Width of the image in tiles of 32 blocks, at least one: 64 pixels give 1, 1024 pixels give 8.
  const uint32_t macro_tiles = (std::max(32, width / 4) + 31) / 32;
  for (int32_t y = 0; y < bh; ++y) {
    for (int32_t x = 0; x < bw; ++x) {
      uint32_t ux = static_cast<uint32_t>(x), uy = static_cast<uint32_t>(y);
      // A tile of 32 by 32 blocks holds 16384 bytes, which is 2048 here before the multiplication
      // by 8 below. In a 1024-wide page block (0, 32) is in tile 8 and starts at byte 131072.
      uint32_t macro = ((ux / 32) + (uy / 32) * macro_tiles) * 2048;
      uint32_t micro = ((ux % 8) + ((uy & 14) * 4)) * 32 + (uy & 1) * 16;
      uint32_t offset = macro + micro;
      // Spreads the offset's bits over the tile, so neighbours are not consecutive: block (0, 1)
      // is at byte 16, (1, 0) at 32, (2, 0) at 256 and (8, 0) at 64. The data must reach the
      // highest address, which is why callers check NeededBytes first.
      uint32_t address = (offset & ~511u) * 8 + (((ux / 8) + ((uy & 8) / 4)) & 3) * 64 +
                         (uy & 16) * 128 + ((offset & 448) * 4) + (offset & 63);
      Pixel block[16];
      DecodeBlock(data + address, block);
      for (int i = 0; i < 16; ++i) {
        int32_t px = x * 4 + i % 4, py = y * 4 + i / 4;
        // Drops the part of an edge block that lies outside the image.
        if (px < width && py < height)
          image[static_cast<size_t>(py) * width + px] = block[i];
      }
    }
  }
  return image;
}

// Alpha-weighted bilinear sample at (x, y), pixel centres on whole numbers.
Pixel Sample(const Image& image, int32_t width, int32_t height, float x, float y) {
  float fx0 = std::floor(x), fy0 = std::floor(y);
  float fx = std::clamp(x - fx0, 0.0f, 1.0f), fy = std::clamp(y - fy0, 0.0f, 1.0f);
  int32_t x0 = static_cast<int32_t>(fx0), y0 = static_cast<int32_t>(fy0);
  // Positions outside the image repeat the edge pixel, so sampling past the border is allowed.
  auto at = [&](int32_t px, int32_t py) -> const Pixel& {
    px = std::clamp(px, 0, width - 1);
    py = std::clamp(py, 0, height - 1);
    return image[static_cast<size_t>(py) * width + px];
  };
  const Pixel* p[4] = {&at(x0, y0), &at(x0 + 1, y0), &at(x0, y0 + 1), &at(x0 + 1, y0 + 1)};
  float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
  Pixel out = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    // Weighting colour by alpha keeps the hidden colour of clear pixels out of the result. Halfway
    // between opaque white and clear black, alpha is 0.5 and the colour remains white.
    float wa = w[i] * (*p[i])[3];
    out[3] += wa;
    for (int c = 0; c < 3; ++c)
      out[c] += wa * (*p[i])[c];
  }
  // Undoes the weighting; a fully clear sample becomes black instead of dividing by zero.
  for (int c = 0; c < 3; ++c)
    out[c] = out[3] > 0 ? out[c] / out[3] : 0.0f;
  return out;
}

// The point lies in the rounded square of half side s, corner radius 0.48 s.
bool InRoundedSquare(float ax, float ay, float s) {
  if (s < ax || s < ay)
    return false;
  // The straight part of each side reaches 0.52 s and the corner arc covers the remaining 0.48 s,
  // so the two meet without a step.
  float ex = std::max(ax - 0.52f * s, 0.0f), ey = std::max(ay - 0.52f * s, 0.0f);
  return std::sqrt(ex * ex + ey * ey) <= 0.48f * s;
}

// Round buttons become rounded squares; beyond 1.7 r the picture stays as it was, so only the
// square of that half side around the centre is worked on.
void ReshapeRound(Canvas& canvas, float cx, float cy, float r) {
  // Pixels are read from this copy, since reading the canvas would pick up pixels already moved.
  const Image copy = canvas.pixels;
  const float reach = 1.7f * r;
  int32_t x0 = std::max(0, static_cast<int32_t>(std::floor(cx - reach)));
  int32_t x1 = std::min(canvas.width, static_cast<int32_t>(std::ceil(cx + reach)));
  int32_t y0 = std::max(0, static_cast<int32_t>(std::floor(cy - reach)));
  int32_t y1 = std::min(canvas.height, static_cast<int32_t>(std::ceil(cy + reach)));
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      float dx = x + 0.5f - cx, dy = y + 0.5f - cy;
      float d = std::sqrt(dx * dx + dy * dy);
      // The exact centre has no direction and would divide by zero below; it keeps its pixel.
      if (!(d > 0))
        continue;
      float ax = std::fabs(dx), ay = std::fabs(dy);
      // Bisection for the smallest rounded square around the centre that contains the pixel. The
      // upper bound ax + ay is large enough for any direction, and 24 halvings leave an error far
      // below a pixel.
      float lo = 0, hi = ax + ay;
      for (int i = 0; i < 24; ++i) {
        float mid = (lo + hi) / 2;
        if (InRoundedSquare(ax, ay, mid))
          hi = mid;
        else
          lo = mid;
      }
      float s = hi;
      // Full strength up to s = r, fading to none at 1.7 r; at s = 1.35 r the value is 0.5 before
      // and after smoothing, so there is no visible seam.
      float t = std::clamp((1.7f * r - s) / (0.7f * r), 0.0f, 1.0f);
      t = t * t * (3 - 2 * t);
      // At full strength the pixel reads the old picture at distance s along the same ray, so a
      // circle of radius s becomes a rounded square of half side s. On the diagonal the square's
      // edge lies about 1.215 r out and reads the old rim at r.
      float dd = d + t * (s - d);
      canvas.pixels[static_cast<size_t>(y) * canvas.width + x] = Sample(
          copy, canvas.width, canvas.height, cx + dx * dd / d - 0.5f, cy + dy * dd / d - 0.5f);
    }
  }
}

// Only alpha is zeroed. The right and bottom edges are excluded, so areas that share an edge do
// not clear each other's pixels.
void ClearArea(Canvas& canvas, const Rect& r) {
  for (int32_t y = std::max(0, static_cast<int32_t>(r[1]));
       y < std::min(canvas.height, static_cast<int32_t>(r[3])); ++y)
    for (int32_t x = std::max(0, static_cast<int32_t>(r[0]));
         x < std::min(canvas.width, static_cast<int32_t>(r[2])); ++x)
      canvas.pixels[static_cast<size_t>(y) * canvas.width + x][3] = 0;
}

// Splash textures: the bright glyph and 4 pixels around it go.
void EraseGlyph(Canvas& canvas, const Rect& r) {
  int32_t x0 = std::max(0, static_cast<int32_t>(r[0]));
  int32_t x1 = std::min(canvas.width, static_cast<int32_t>(r[2]));
  int32_t y0 = std::max(0, static_cast<int32_t>(r[1]));
  int32_t y1 = std::min(canvas.height, static_cast<int32_t>(r[3]));
  if (x1 <= x0 || y1 <= y0)
    return;
  int32_t w = x1 - x0, h = y1 - y0;
  // The glyph is marked completely before anything is erased, because erasing changes the alpha
  // that the brightness test reads.
  std::vector<uint8_t> marked(static_cast<size_t>(w) * h, 0);
  for (int32_t y = y0; y < y1; ++y) {
    for (int32_t x = x0; x < x1; ++x) {
      const Pixel& p = canvas.pixels[static_cast<size_t>(y) * canvas.width + x];
      // Bright means the strongest channel exceeds 0.45 on a pixel that is not nearly clear;
      // darker splash pixels stay.
      if (p[3] > 0.3f && std::max({p[0], p[1], p[2]}) > 0.45f)
        marked[static_cast<size_t>(y - y0) * w + (x - x0)] = 1;
    }
  }
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      bool close_by = false;
      // Searches up to 9 by 9 pixels, cut at the area's border, and stops at the first mark.
      for (int32_t ny = std::max(0, y - 4); ny <= std::min(h - 1, y + 4) && !close_by; ++ny)
        for (int32_t nx = std::max(0, x - 4); nx <= std::min(w - 1, x + 4) && !close_by; ++nx)
          close_by = marked[static_cast<size_t>(ny) * w + nx] != 0;
      if (close_by)
        canvas.pixels[static_cast<size_t>(y + y0) * canvas.width + (x + x0)][3] = 0;
    }
  }
}

Rect Shrink(const Rect& r, float d) {
  return {r[0] + d, r[1] + d, r[2] - d, r[3] - d};
}

// Clamps before converting, as a value outside 0 to 1 would not fit a byte; 0.5 becomes 128.
std::vector<uint8_t> ToBytes(const Canvas& canvas) {
  std::vector<uint8_t> bytes(canvas.pixels.size() * 4);
  for (size_t i = 0; i < canvas.pixels.size(); ++i) {
    for (int c = 0; c < 4; ++c) {
      float v = canvas.pixels[i][c];
      bytes[i * 4 + c] = v > 1 ? 255 : v < 0 ? 0 : static_cast<uint8_t>(std::lround(255 * v));
    }
  }
  return bytes;
}

}  // namespace

// A reference to the live table, so a hash changed through the seam is visible here.
const std::array<ButtonTextureRow, kButtonTextureCount>& ButtonTextureTable() {
  return S().textures;
}

const std::vector<ButtonLayoutRow>& ButtonLayoutTable() {
  return S().layout;
}

bool DrawKeys() {
  return S().draw_keys;
}

uint32_t PictureGeneration() {
  return S().generation;
}

// A test without texture data. It looks at the setting but not at the current input device, so the
// answer does not change when a gamepad takes over.
bool IsButtonTextureShape(uint32_t format, uint32_t width, uint32_t height) {
  if (!FLAGS_qel_keyboard_prompts_storage_().Load())
    return false;
  for (const ButtonTextureRow& row : S().textures)
    if (static_cast<uint32_t>(row.format) == format && static_cast<uint32_t>(row.width) == width &&
        static_cast<uint32_t>(row.height) == height)
      return true;
  return false;
}

// Returns the row index to hand to BuildPicture, or -1. Checks run from cheap to costly, and the
// hash is computed only for a row whose dimensions and byte counts fit.
int32_t MatchButtonTexture(uint32_t format, uint32_t width, uint32_t height, const void* data,
                           uint32_t size) {
  if (!KeysOn() || format != kDxt5Format || !data)
    return -1;
  const auto& rows = S().textures;
  uint32_t hashed = 0;
  uint64_t hash = 0;
  for (int32_t i = 0; i < kButtonTextureCount; ++i) {
    const ButtonTextureRow& row = rows[i];
    if (static_cast<uint32_t>(row.width) != width || static_cast<uint32_t>(row.height) != height)
      continue;
    // The base level must be there too: building reads all of it.
    if (row.bytes_hashed > size || NeededBytes(row) > size)
      continue;
    // Rows that hash the same number of bytes share one result, so the many 64 by 64 rows cost a
    // single hash of 16384 bytes.
    if (hashed != row.bytes_hashed) {
      hash = XXH3_64bits(data, row.bytes_hashed);
      hashed = row.bytes_hashed;
    }
    if (hash == row.hash)
      return i;
  }
  return -1;
}

// The byte count of data is not passed, so data must be a texture that MatchButtonTexture accepted
// for this row. A null pixels asks for the enlarged size only.
bool BuildPicture(int32_t row_index, const void* data, std::vector<uint8_t>* pixels,
                  uint32_t* out_width, uint32_t* out_height) {
  State& s = S();
  if (!KeysOn() || row_index < 0 || row_index >= kButtonTextureCount || !data)
    return false;
  const ButtonTextureRow& row = s.textures[row_index];
  // The Russian font page has no areas of its own and uses those of row 0.
  const int32_t layout_row = row.layout_source >= 0 ? row.layout_source : row_index;
  std::vector<const ButtonLayoutRow*> areas;
  for (const ButtonLayoutRow& area : s.layout)
    if (area.texture_row == layout_row)
      areas.push_back(&area);
  std::vector<KeyCap> caps;
  // The key joins the row with the look of each cap in area order. A changed bind therefore leads
  // to another entry instead of a stale picture, and changing it back finds the old one.
  std::string key = std::to_string(row_index) + "|";
  for (const ButtonLayoutRow* area : areas) {
    caps.push_back(ChooseCap(*area));
    key += CapKeyText(caps.back());
  }
  // Four times the texture's size each way, 64 becoming 256, which gives key labels enough pixels.
  const int32_t width = row.width * 4, height = row.height * 4;
  if (out_width)
    *out_width = static_cast<uint32_t>(width);
  if (out_height)
    *out_height = static_cast<uint32_t>(height);
  if (!pixels)
    return true;
  std::lock_guard<std::mutex> lock(s.cache_mutex);
  if (auto found = s.cache.find(key); found != s.cache.end()) {
    *pixels = found->second.pixels;
    return true;
  }
  // The whole cache goes at once; no order of use is recorded.
  if (s.cache_bytes > kCacheLimit) {
    s.cache.clear();
    s.cache_bytes = 0;
  }
  const Image source = DecodeBase(static_cast<const uint8_t*>(data), row.width, row.height);
  if (FLAGS_qel_keyboard_prompts_dump_storage_().Load())
    WritePromptDump(std::string(row.name) + "_original", source.data()->data(), row.width,
                    row.height);
  Canvas canvas;
  canvas.width = width;
  canvas.height = height;
  canvas.pixels.resize(static_cast<size_t>(width) * height);
  // Maps pixel centres to pixel centres: column 4 reads position 0.625, and column 0 reads -0.375,
  // which Sample clamps to the edge.
  for (int32_t j = 0; j < height; ++j)
    for (int32_t i = 0; i < width; ++i)
      canvas.pixels[static_cast<size_t>(j) * width + i] =
          Sample(source, row.width, row.height, (i + 0.5f) / 4 - 0.5f, (j + 0.5f) / 4 - 0.5f);
  // One device context serves the labels of all areas and is released after the last.
  HDC dc = CreateCompatibleDC(HDC{});
  for (size_t a = 0; a < areas.size(); ++a) {
    const ButtonLayoutRow& area = *areas[a];
    const Rect r = {4.0f * area.x0, 4.0f * area.y0, 4.0f * area.x1, 4.0f * area.y1};
    // Leaves a margin of 4 enlarged pixels, one pixel of the original texture, on each side.
    Rect cap_rect = Shrink(r, 4);
    if (area.cap_style == 0) {
      ClearArea(canvas, r);
    } else if (area.cap_style == 2) {
      EraseGlyph(canvas, r);
    } else if (area.cap_style == 1) {
      // The cap covers the reshaped button with a slight overlap and replaces the shrunken
      // rectangle. An area 40 pixels wide is 160 enlarged, so the radius is 80 and the cap reaches
      // 83.2 from the centre.
      float cx = (r[0] + r[2]) / 2, cy = (r[1] + r[3]) / 2;
      float radius = std::min(r[2] - r[0], r[3] - r[1]) / 2;
      ReshapeRound(canvas, cx, cy, radius);
      cap_rect = {cx - 1.04f * radius, cy - 1.04f * radius, cx + 1.04f * radius,
                  cy + 1.04f * radius};
    }
    float size = 4.0f * area.cap_size;
    // Textures holding a single button have no stated size, so the cap gets up to 0.62 of the
    // shorter side. For the 64 by 64 LB texture that is 158.72, wider than the cleared area is
    // high. The two pages are left out because their neighbouring pictures are packed closely.
    if (area.cap_style != 1 && size == 0 && layout_row >= 2)
      size = std::min(0.62f * std::min(width, height),
                      std::max(cap_rect[2] - cap_rect[0], cap_rect[3] - cap_rect[1]));
    // Centres a square of that size on the area; a cluster keeps the full rectangle because it
    // divides it among its children.
    if (size != 0 && caps[a].kind != 3) {
      float cx = (cap_rect[0] + cap_rect[2]) / 2, cy = (cap_rect[1] + cap_rect[3]) / 2;
      cap_rect = {cx - size / 2, cy - size / 2, cx + size / 2, cy + size / 2};
    }
    PaintKeyPicture(canvas, dc, caps[a], cap_rect);
  }
  if (dc)
    DeleteDC(dc);
  std::vector<uint8_t> bytes = ToBytes(canvas);
  if (FLAGS_qel_keyboard_prompts_dump_storage_().Load())
    WritePromptDump(std::string(row.name) + "_keys", canvas.pixels.data()->data(), width, height);
  *pixels = bytes;
  // Counted before the move below empties the buffer. The key was absent under the same lock, so
  // nothing is counted twice.
  s.cache_bytes += bytes.size();
  s.cache[key] = {std::move(bytes), static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  QEL_INFO("keyboard_prompts: {} drawn with keys", row.name);
  return true;
}

// Decides between keys and pad pictures for the moment and raises the generation when that
// decision or its inputs change. Matching and building follow the last decision until the next
// call.
void Tick() {
  DumpAllKeys();
  RunSelfTest();
  State& s = S();
  const bool prompts = FLAGS_qel_keyboard_prompts_storage_().Load();
  const bool split = split::Active();
  const bool menu = MenuMode();
  const int keyboard_user = mouseaim::KeyboardUserIndex();
  bool wanted = true;
  bool halves = false;
  bool split_menu = false;
  // In split-screen play one half needs keys while the other keeps pad pictures, so keys stay
  // wanted whichever device was used last.
  if (prompts && split && !menu && (keyboard_user == 0 || keyboard_user == 1)) {
    halves = true;
  } else {
    LastInputFn last_input = LastInput();
    // If the runtime offers no such function, keys are shown.
    wanted = !(last_input && last_input() == 2);
    if (split && menu) {
      // Only on the tick the menu opens does the last press choose the owner; later presses by the
      // other player do not flip the pictures.
      if (!s.split_menu_seen) {
        int32_t last_press = split::LastPressPlayer();
        s.menu_owner_uses_keys = last_press == keyboard_user;
        QEL_INFO(
            "keyboard_prompts: split-screen menu opened, last press player {}, keyboard user "
            "{}: {}",
            last_press + 1, keyboard_user, s.menu_owner_uses_keys ? "keys" : "gamepad");
      }
      // A shop belongs to a definite player, which overrides the guess made from the last press.
      int32_t shop = ShopOwner();
      if (shop >= 0 && s.menu_owner_uses_keys != (shop == keyboard_user)) {
        s.menu_owner_uses_keys = !s.menu_owner_uses_keys;
        QEL_INFO("keyboard_prompts: the shop is player {}'s: {}", shop + 1,
                 s.menu_owner_uses_keys ? "keys" : "gamepad");
      }
      split_menu = true;
      wanted = s.menu_owner_uses_keys;
    }
  }
  if (split && halves != s.last_logged_halves)
    QEL_INFO("keyboard_prompts: split-screen halves {} (menu up {})", halves ? "on" : "off",
             menu ? "true" : "false");
  s.last_logged_halves = halves;
  // Cleared once the menu is gone, so the next one determines its owner again.
  s.split_menu_seen = split_menu;
  // The exchange stores the new decision and yields the old one for the comparison below.
  const bool before = s.draw_keys.exchange(wanted);
  const bool menu_keys = padkeys::MenuKeysActive();
  // At most one step per tick. A change of menu mode or menu keys counts only while keys are
  // shown, since pad pictures do not depend on either.
  if (before != wanted || halves != s.halves_on || prompts != s.last_prompts)
    ++s.generation;
  else if (wanted && (menu_keys != s.last_menu_keys || menu != s.last_menu_mode))
    ++s.generation;
  s.halves_on = halves;
  s.last_prompts = prompts;
  s.last_menu_keys = menu_keys;
  s.last_menu_mode = menu;
}

// Rectangles are x0, y0, x1, y1 as fractions of the screen. On false the two outputs are left
// untouched, so the caller must check the result before using them.
bool KeyboardViewportRects(float keyboard_half[4], float other_half[4]) {
  const int keyboard_user = mouseaim::KeyboardUserIndex();
  if (!FLAGS_qel_keyboard_prompts_storage_().Load() || !split::Active() || MenuMode() ||
      (keyboard_user != 0 && keyboard_user != 1) || !keyboard_half || !other_half)
    return false;
  // User 0 has the left half and user 1 the right; 1 - keyboard_user picks the other one.
  static constexpr float kHalves[2][4] = {{0, 0, 0.5f, 1}, {0.5f, 0, 1, 1}};
  std::copy(kHalves[keyboard_user], kHalves[keyboard_user] + 4, keyboard_half);
  std::copy(kHalves[1 - keyboard_user], kHalves[1 - keyboard_user] + 4, other_half);
  return true;
}

namespace seam {

// The new value must be the XXH3 hash of the row's hashed byte count, which stays as it was. A row
// outside the table is ignored.
void SetButtonTextureHash(int32_t row, uint64_t hash) {
  if (row >= 0 && row < kButtonTextureCount)
    S().textures[row].hash = hash;
}

}  // namespace seam

}  // namespace qel::prompts
