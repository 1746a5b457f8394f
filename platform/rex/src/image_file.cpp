#include <standin/rex_image.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

namespace rex_standin {

namespace {

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void Put16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void PutText(std::vector<uint8_t>& out, const std::string& text) {
  uint16_t n = static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF));
  Put16(out, n);
  out.insert(out.end(), text.begin(), text.begin() + n);
}

struct Reader {
  const std::vector<uint8_t>& bytes;
  size_t at = 0;
  bool ok = true;
  bool Need(size_t n) {
    if (!ok || bytes.size() - at < n)
      ok = false;
    return ok;
  }
  uint32_t U32() {
    if (!Need(4))
      return 0;
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
      v |= uint32_t{bytes[at + i]} << (8 * i);
    at += 4;
    return v;
  }
  uint16_t U16() {
    if (!Need(2))
      return 0;
    uint16_t v = static_cast<uint16_t>(bytes[at] | (bytes[at + 1] << 8));
    at += 2;
    return v;
  }
  std::string Text() {
    uint16_t n = U16();
    if (!Need(n))
      return {};
    std::string text(bytes.begin() + static_cast<ptrdiff_t>(at),
                     bytes.begin() + static_cast<ptrdiff_t>(at + n));
    at += n;
    return text;
  }
};

// Whether two sections [a0, a1) and [b0, b1) have a0 < b1 and b0 < a1 (so an empty section
// strictly inside another one overlaps it). In order of start, then end: a section overlaps an
// earlier one exactly when it starts below the largest end before it; an empty section at an
// earlier one's start sorts first, or ends where that one starts. n log n, as an image may hold
// hundreds of thousands of sections.
bool SectionsOverlap(const std::vector<ImageSection>& sections) {
  std::vector<std::pair<uint64_t, uint64_t>> ranges;
  ranges.reserve(sections.size());
  for (const auto& s : sections)
    ranges.emplace_back(s.address, uint64_t{s.address} + s.data.size());
  std::sort(ranges.begin(), ranges.end());
  uint64_t largest_end = 0;
  for (const auto& [start, end] : ranges) {
    if (start < largest_end)
      return true;
    largest_end = std::max(largest_end, end);
  }
  return false;
}

}  // namespace

std::vector<uint8_t> EncodeImageFile(const ImageFile& image) {
  std::vector<uint8_t> out(kImageMagic, kImageMagic + 8);
  Put32(out, image.title_id);
  Put32(out, image.entry_point);
  Put32(out, static_cast<uint32_t>(image.sections.size()));
  Put32(out, static_cast<uint32_t>(image.achievements.size()));
  for (const auto& s : image.sections) {
    Put32(out, s.address);
    Put32(out, static_cast<uint32_t>(s.data.size()));
    out.insert(out.end(), s.data.begin(), s.data.end());
  }
  for (const auto& a : image.achievements) {
    Put32(out, a.id);
    Put32(out, a.gamerscore);
    PutText(out, a.name);
    PutText(out, a.description);
  }
  return out;
}

std::optional<ImageFile> DecodeImageFile(const std::vector<uint8_t>& bytes, std::string* error) {
  auto fail = [error](const char* why) {
    if (error)
      *error = why;
    return std::nullopt;
  };
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kImageMagic, 8) != 0)
    return fail("not an image file");
  Reader r{bytes, 8};
  ImageFile image;
  image.title_id = r.U32();
  image.entry_point = r.U32();
  uint32_t sections = r.U32();
  uint32_t achievements = r.U32();
  if (!r.ok)
    return fail("header cut short");
  for (uint32_t i = 0; i < sections; ++i) {
    ImageSection s;
    s.address = r.U32();
    uint32_t size = r.U32();
    if (!r.Need(size))
      return fail("section cut short");
    if (uint64_t{s.address} + size > 0x100000000ull)
      return fail("section beyond 4 GB");
    s.data.assign(bytes.begin() + static_cast<ptrdiff_t>(r.at),
                  bytes.begin() + static_cast<ptrdiff_t>(r.at + size));
    r.at += size;
    image.sections.push_back(std::move(s));
  }
  if (SectionsOverlap(image.sections))
    return fail("sections overlap");
  for (uint32_t i = 0; i < achievements; ++i) {
    ImageAchievement a;
    a.id = r.U32();
    a.gamerscore = r.U32();
    a.name = r.Text();
    a.description = r.Text();
    if (!r.ok)
      return fail("achievement table cut short");
    image.achievements.push_back(std::move(a));
  }
  return image;
}

bool WriteImageFile(const std::filesystem::path& path, const ImageFile& image) {
  std::vector<uint8_t> bytes = EncodeImageFile(image);
  // "e": a child process started meanwhile does not get the descriptor.
  FILE* out = std::fopen(path.c_str(), "wbe");
  if (!out)
    return false;
  bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
  return std::fclose(out) == 0 && written;
}

}  // namespace rex_standin
