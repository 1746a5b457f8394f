// Writes the stand-in title's files into a demo content root's "assets" folder:
//   tarnrecomp_demo_image <assets folder>
// "default.xex": the title id, the entry point of the stand-in's game loop, one section at the
// image base with the title's name, and two achievements.
// "VMRGame/Config/Xenon/Cooked/coalesced.ini": the container of configuration files that the
// port reads of the game at start-up, with just what the port looks for in it (an input file
// with the select line and one binding of the confirm button, the editor's key bindings as room
// to grow, and the game file with its hold time). All of it is our own minimal content.
#include <standin/rex_image.h>
#include <title/game_main.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

void AppendBig32(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<char>(value >> shift));
}

// The container: a big-endian count of strings, then each string as a big-endian length (its
// terminator included) and its bytes; names and contents alternate.
std::string Container(const std::vector<std::pair<std::string, std::string>>& files) {
  std::string out;
  AppendBig32(out, static_cast<uint32_t>(files.size() * 2));
  for (const auto& [name, content] : files) {
    for (const std::string* text : {&name, &content}) {
      AppendBig32(out, static_cast<uint32_t>(text->size() + 1));
      out += *text;
      out.push_back('\0');
    }
  }
  return out;
}

std::string DemoConfiguration() {
  const std::string input =
      "[Demo.Input]\r\n"
      "ControlInputs=(Name=\"Select\",Key=\"XboxTypeS_Back\")\r\n"
      "Bindings=(Name=\"Confirm\",Inputs=(\"A_Cross\"))\r\n"
      "XboxTypeS_A=A\r\n";
  std::string room = "[Demo.EditorKeys]\r\n";
  while (room.size() < 4096)
    room += "; free for the port's key bindings\r\n";
  const std::string game =
      "[Demo.Game]\r\n"
      "DashInputTimeRequired=0.30\r\n"
      "bUseHoldButtonPartnerPIPMode=true\r\n";
  return Container({{"..\\VMRGame\\Config\\VMRInput.ini", input},
                    {"..\\VMRGame\\Config\\VMREditorKeyBindings.ini", room},
                    {"..\\VMRGame\\Config\\VMRGame.ini", game}});
}

bool WriteBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  FILE* out = std::fopen(path.c_str(), "wbe");
  if (!out)
    return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <assets folder>\n", argv[0]);
    return 2;
  }
  const std::filesystem::path assets = argv[1];
  rex_standin::ImageFile image;
  image.title_id = title::kDemoTitleId;
  image.entry_point = title::kTitleEntry;
  std::string name = "Brakmoor (stand-in title)";
  image.sections.push_back({0x82000000u, std::vector<uint8_t>(name.begin(), name.end())});
  image.achievements.push_back({1, 10, "First steps", "Finish the first frame"});
  image.achievements.push_back({2, 20, "Long run", "Run the whole game loop"});
  std::error_code ec;
  std::filesystem::create_directories(assets, ec);
  if (!rex_standin::WriteImageFile(assets / "default.xex", image)) {
    std::fprintf(stderr, "cannot write %s\n", (assets / "default.xex").c_str());
    return 1;
  }
  const std::filesystem::path configuration =
      assets / "VMRGame" / "Config" / "Xenon" / "Cooked" / "coalesced.ini";
  if (!WriteBytes(configuration, DemoConfiguration())) {
    std::fprintf(stderr, "cannot write %s\n", configuration.c_str());
    return 1;
  }
  return 0;
}
