// The subtitles' test seam: what the next Draw would show, without ImGui. Only tests include
// this.
#pragma once

#include <string>
#include <vector>

namespace qel::subtitles::seam {

struct ShownLine {
  std::string text;
  float alpha = 0.0f;
};

// Runs Draw's gathering step (expiry included) and answers its lines, top to bottom of the
// gathering order (the last one is drawn lowest).
std::vector<ShownLine> ShownLines();

}  // namespace qel::subtitles::seam
