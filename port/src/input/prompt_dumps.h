// Looking at the key pictures outside the game: BMP dumps over a grey checkerboard in the folder
// "keyboard_prompts_dump" of the working folder, a sheet of every key cap ("all_keys.bmp"), and a
// one-time self-test that feeds the button textures found in a folder through recognition and
// building. Both one-time jobs run from the key pictures' tick on the GPU command thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qel::prompts {

// The key sheet's texts besides the generated ones; the last four make its key cluster.
extern const std::array<const char*, 52> KeyDumpNames;

// The BMP file's bytes for straight-alpha RGBA floats (four a pixel, rows from the top) over the
// checkerboard; empty for a picture without pixels.
std::vector<uint8_t> EncodePromptDump(const float* pixels, int32_t width, int32_t height);
// Writes name + ".bmp" in the dump folder; a folder or file that cannot be made leaves nothing.
void WritePromptDump(const std::string& name, const float* pixels, int32_t width, int32_t height);
// Once a run, while qel_keyboard_prompts_dump is on: the sheet of every key cap.
void DumpAllKeys();
// Once a run, while qel_keyboard_prompts_test names a folder: builds the textures found there.
void RunSelfTest();

}  // namespace qel::prompts
