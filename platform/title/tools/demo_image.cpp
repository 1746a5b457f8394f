// Writes the stand-in title's executable image ("default.xex") for a demo content root:
//   tarnrecomp_demo_image <file>
// Title id, the entry point of the stand-in's game loop, one section at the image base with the
// title's name, and two achievements.
#include <standin/rex_image.h>
#include <title/game_main.h>

#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <file>\n", argv[0]);
    return 2;
  }
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::string name = "Brakmoor (stand-in title)";
  image.sections.push_back({0x82000000u, std::vector<uint8_t>(name.begin(), name.end())});
  image.achievements.push_back({1, 10, "First steps", "Finish the first frame"});
  image.achievements.push_back({2, 20, "Long run", "Run the whole game loop"});
  if (!rex_standin::WriteImageFile(argv[1], image)) {
    std::fprintf(stderr, "cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
