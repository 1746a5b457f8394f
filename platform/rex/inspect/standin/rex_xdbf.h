// Writes achievement databases in the stand-in's XDBF format (rex/system/xdbf.h), for the image
// loader and for tests. Not part of the runtime's interface.
#pragma once

#include <rex/system/xdbf.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace rex_standin {

struct XdbfAchievement {
  uint16_t id = 0;
  uint16_t label_id = 0;
  uint16_t description_id = 0;
  uint16_t unachieved_id = 0;  // 0: none
  uint32_t image_id = 0;
  uint16_t gamerscore = 0;
  uint32_t flags = 0;
};

struct XdbfContent {
  std::vector<XdbfAchievement> achievements;
  // language -> (string id -> UTF-8 text)
  std::map<rex::system::XLanguage, std::map<uint16_t, std::string>> strings;
  // image id -> bytes
  std::map<uint32_t, std::vector<uint8_t>> images;
};

std::vector<uint8_t> WriteXdbf(const XdbfContent& content);

}  // namespace rex_standin
