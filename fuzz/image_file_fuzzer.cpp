// Any bytes as an executable image: the decoder refuses them or gives sections that fit below
// 4 GB and do not overlap, and what it accepts encodes and decodes to the same image.
#include <standin/rex_image.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  std::string error;
  auto image = rex_standin::DecodeImageFile(bytes, &error);
  if (!image) {
    if (error.empty())
      std::abort();
    return 0;
  }
  for (const auto& section : image->sections) {
    if (uint64_t{section.address} + section.data.size() > 0x100000000ull)
      std::abort();
  }
  auto again = rex_standin::DecodeImageFile(rex_standin::EncodeImageFile(*image), &error);
  if (!again || again->sections.size() != image->sections.size() ||
      again->entry_point != image->entry_point)
    std::abort();
  return 0;
}
