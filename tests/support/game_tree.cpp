/*
 * Assembles the test tree as byte strings in memory, writes them below the root and hands back the
 * paths with the unpacked contents for comparison. WriteGameTree drives the rest: BuildContainer
 * makes the localisation container and BuildWholePackage the filler engine package, both on top of
 * the two big-endian writers. The table of contents is written after the packages because it
 * quotes sizes taken from them. The last files pair downloadable texts with Russian sources.
 */
#include "support/game_tree.h"

#include <algorithm>

#include "support/engine_fonts.h"
#include "support/font_package.h"
#include "support/lzx_encoder.h"
#include "support/temp_dir.h"

namespace qel::test {
namespace {

void Put32(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

void Put16(std::string& out, uint32_t v) {
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

std::string BuildContainer(const std::vector<ContainerString>& strings) {
  std::string out;
  Put32(out, static_cast<uint32_t>(strings.size()));
  for (const ContainerString& s : strings) {
    if (s.utf16) {
      // A negative length marks UTF-16 and counts code units with the terminator, not bytes: 4
      // bytes of text give -(4 / 2 + 1) = -3, stored as 0xFFFFFFFD.
      Put32(out, static_cast<uint32_t>(-static_cast<int32_t>(s.bytes.size() / 2 + 1)));
      out += s.bytes;
      out.append(2, '\0');
    } else {
      // The 8-bit length includes the NUL, so an empty string is stored as length 1 and one zero
      // byte.
      Put32(out, static_cast<uint32_t>(s.bytes.size() + 1));
      out += s.bytes;
      out.push_back('\0');
    }
  }
  return out;
}

std::string BuildContainer(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::vector<ContainerString> strings;
  for (const auto& [name, text] : pairs) {
    strings.push_back({name});
    strings.push_back({text});
  }
  return BuildContainer(strings);
}

std::string BuildWholePackage(const std::string& plain) {
  std::string table, body;
  // Each block is compressed on its own: 300000 plain bytes give blocks of 131072, 131072 and
  // 37856, encoded verbatim, aligned, verbatim.
  for (size_t start = 0, block = 0; start < plain.size(); start += 0x20000, ++block) {
    const std::string part = plain.substr(start, 0x20000);
    LzxOptions options;
    options.blocks = block % 2 ? LzxBlocks::kAligned : LzxBlocks::kVerbatim;
    const std::string stream = LzxEncode(part, options);
    // The stream cut into frame-sized pieces, each with a head; the last with the long head.
    std::string frames;
    for (size_t at = 0; at < stream.size(); at += 0x8000) {
      const size_t n = std::min<size_t>(0x8000, stream.size() - at);
      // Only the last piece gets 0xFF and an extra size ahead of its length. The inner min keeps
      // the subtraction from wrapping when the stream has grown longer than the part.
      if (at + n == stream.size()) {
        frames.push_back('\xFF');
        Put16(frames, static_cast<uint32_t>(
                          std::min<size_t>(part.size() - std::min(part.size(), at), 0x8000)));
      }
      Put16(frames, static_cast<uint32_t>(n));
      frames += stream.substr(at, n);
    }
    Put32(table, static_cast<uint32_t>(frames.size()));
    Put32(table, static_cast<uint32_t>(part.size()));
    body += frames;
  }
  std::string out = "\x9E\x2A\x83\xC1";
  // The explicit length keeps the zero bytes; built from a bare literal, the string would end at
  // the first of them.
  out += std::string("\x00\x02\x00\x00", 4);
  Put32(out, static_cast<uint32_t>(body.size()));
  Put32(out, static_cast<uint32_t>(plain.size()));
  return out + table + body;
}

GameTree WriteGameTree(const std::filesystem::path& root, bool engine_fonts) {
  GameTree tree;
  tree.game_data = root / "assets";
  tree.disc = tree.game_data / "vmrGame";
  tree.sources = root / "localization" / "rus";
  tree.user_data = root / "user";
  WriteFile(root / "tarnrecomp_manifest.toml", "");

  // The container: the English engine texts, a French one, a UTF-16 name, an editor text.
  const std::string engine_int =
      "[Menu]\r\nStart=Start game\r\nQuit=Quit\r\n; comment\r\n[Hud]\r\nAmmo=Ammo\r\n"
      "Padding=" +
      std::string(400, '.') + "\r\n";
  tree.container = BuildContainer(std::vector<ContainerString>{
      {"..\\vmrGame\\Localization\\INT\\Engine.int"},
      {engine_int},
      {"..\\vmrGame\\Localization\\FRA\\Engine.fra"},
      {"[Menu]\nStart=Commencer\n"},
      {"..\\vmrGame\\Localization\\INT\\Editor.int"},
      {"[Editor]\nTitle=" + std::string(300, 'e') + "\n"},
  });
  WriteFile(tree.disc / "Localization" / "Coalesced.int", tree.container);
  // This source starts with a UTF-8 byte order mark, leaves Ammo as in English and has no Padding,
  // so translated, equal and absent keys all occur.
  WriteFile(tree.sources / "Engine.int",
            "\xEF\xBB\xBF[Menu]\r\nStart=Начать\r\nQuit=Выход\r\n[Hud]\r\nAmmo=Ammo\r\n");

  // Font packages: the movie package in LZX chunks (made once), the engine package compressed
  // whole.
  static const std::string font_package = BuildFontPackageFile().file;
  WriteFile(tree.disc / "CookedXenon" / "fonts_EFIGS_SF.xxx", font_package);
  std::string engine_file;
  if (engine_fonts) {
    // Built on the first call that asks for the real fonts and kept for later calls.
    static const EnginePackageFile fonts = BuildEnginePackage(StartupFontsSpec());
    tree.engine_plain = fonts.plain;
    engine_file = fonts.file;
  } else {
    for (size_t i = 0; tree.engine_plain.size() < 300000; ++i)
      tree.engine_plain += "Font" + std::to_string(i % 977) + " texture page ";
    engine_file = BuildWholePackage(tree.engine_plain);
  }
  WriteFile(tree.disc / "CookedXenon" / "Startup_int.xxx", engine_file);
  WriteFile(tree.disc / "CookedXenon" / "Other.xxx", "other");

  std::string toc;
  toc += std::to_string(tree.container.size()) + " 0 ..\\vmrGame\\Localization\\Coalesced.int 0\n";
  toc +=
      std::to_string(font_package.size()) + " 0 ..\\vmrGame\\CookedXenon\\fonts_EFIGS_SF.xxx 0\n";
  // With the real fonts both sizes are measured; the filler's entry has fixed figures that do not
  // follow the file.
  toc += engine_fonts
             ? std::to_string(engine_file.size()) + " " + std::to_string(tree.engine_plain.size()) +
                   " ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0\n"
             : std::string("123456 300000 ..\\vmrGame\\CookedXenon\\Startup_int.xxx 0\n");
  toc += "5 0 ..\\vmrGame\\CookedXenon\\Other.xxx 0\n";
  WriteFile(tree.disc / "Xbox360TOC.txt", toc);

  // Downloadable content: a package with a prefixed name and one without.
  const std::filesystem::path title = tree.user_data / "0000000000000000" / "4D5307E6" / "00000002";
  // 0x92 is the Windows-1252 apostrophe, a byte that is not valid UTF-8 on its own.
  WriteFile(title / "PackA" / "Localization" / "INT" / "PackA__Weapons.int",
            "[Gun]\r\nName=Rifle\r\nDesc=It\x92s big\r\n");
  WriteFile(title / "PackA" / "Localization" / "Maps.INT", "[Map]\nName=Harbor\n");
  WriteFile(title / "PackA" / "Localization" / "INT" / "Deep" / "Hidden.int",
            "[Map]\nName=Harbor\n");
  // The Gun name differs between this file and the one in dlc, so a test can tell which source
  // supplied the text.
  WriteFile(tree.sources / "Weapons.int", "[Gun]\nName=Винтовка\nDesc=Она большая\n");
  WriteFile(tree.sources / "dlc" / "PackA__Weapons.int", "[Gun]\nName=Карабин\n");
  WriteFile(tree.sources / "Maps.INT", "[Map]\nName=Гавань\n");
  WriteFile(tree.sources / "Hidden.int", "[Map]\nName=Гавань\n");
  return tree;
}

}  // namespace qel::test
