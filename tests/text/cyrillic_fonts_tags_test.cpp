// The font movie's tags: splitting a GFX file, reading font and atlas tags, and writing them back
// with the headers the game's reader expects.
#include <gtest/gtest.h>

#include <cstring>

#include "text/cyrillic_fonts_internal.h"

namespace {

using namespace qel::cyrillic;

// Low byte first; bits above 16 are dropped, so 0xBEEF is stored as EF BE.
void Le16(Bytes& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

// A font tag body: two glyphs, the offset words of width w, bounds of 1 and 2 bytes, a tail.
Bytes FontBody(bool wide, uint32_t first_word, uint32_t second_word, uint8_t flags = 0x84) {
  Bytes b;
  Le16(b, 7);
  // 0x84 sets 0x80, the layout, and 0x04, 16-bit codes; 0x08 is added to match the 4-byte offset
  // words written below.
  b.push_back(static_cast<uint8_t>(flags | (wide ? 0x08 : 0)));
  b.push_back(1);
  b.push_back(3);
  b.insert(b.end(), {'A', 'b', 0});
  Le16(b, 2);
  if (wide) {
    AppendU32(b, first_word);
    AppendU32(b, second_word);
  } else {
    Le16(b, first_word);
    Le16(b, second_word);
  }
  Le16(b, 'H');
  Le16(b, 'I');
  Le16(b, 900);
  Le16(b, 200);
  Le16(b, 30);
  Le16(b, 500);
  // A negative advance is stored as its two's complement, 0xFFEC, and has to come back as -20.
  Le16(b, static_cast<uint16_t>(-20));
  // A RECT's top five bits give the width of its four fields. Here it is 0, so 5 bits fill one
  // byte.
  b.push_back(0x00);
  // 0x10 starts with 00010, a width of 2: 5 + 4 x 2 = 13 bits, rounded up to two bytes.
  b.insert(b.end(), {0x10, 0x00});
  b.insert(b.end(), {0x02, 0x00, 0x41, 0x00, 0x49, 0x00, 0x05, 0x00});  // kerning carried
  return b;
}

TEST(CyrillicFontTags, AFontTagReadsAndWritesBackByteForByte) {
  for (bool wide : {false, true}) {
    // The second word equals the size of the two words themselves: 2 x 4 = 8 when wide, 2 x 2 = 4
    // when narrow.
    const Bytes body = FontBody(wide, 0, wide ? 8 : 4);
    const auto font = ReadFontTag({75, body}, 3);
    ASSERT_TRUE(font) << wide;
    EXPECT_EQ(font->tag_index, 3u);
    EXPECT_EQ(font->font_id, 7);
    EXPECT_EQ(font->name, "Ab");
    EXPECT_EQ(font->codes, (std::vector<uint16_t>{'H', 'I'}));
    EXPECT_EQ(font->advances, (std::vector<int16_t>{500, -20}));
    EXPECT_EQ(font->bounds.size(), 3u);
    EXPECT_EQ(font->tail.size(), 8u);
    EXPECT_EQ(WriteFontTag(*font), body);

    // Two glyphs appended: two more codes and advances, two zero bytes after the bounds.
    MovieFont more = *font;
    more.codes.insert(more.codes.end(), {0x0416, 0x0436});
    more.advances.insert(more.advances.end(), {600, 550});
    // The bounds are kept as raw bytes, so the writer needs this count to add a one-byte empty
    // RECT per new glyph: 3 + 2 = 5 bytes when read again.
    more.added = 2;
    const Bytes grown = WriteFontTag(more);
    const auto again = ReadFontTag({75, grown}, 3);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->codes.size(), 4u);
    EXPECT_EQ(again->advances[3], 550);
    EXPECT_EQ(again->bounds.size(), 5u);
    EXPECT_EQ(again->tail, font->tail);
  }
}

TEST(CyrillicFontTags, FontTagsBreakingARuleAreRefused) {
  EXPECT_FALSE(ReadFontTag({75, FontBody(true, 0, 4)}, 0));         // wide words must be 0 and 8
  EXPECT_FALSE(ReadFontTag({75, FontBody(false, 0, 8)}, 0));        // narrow ones 0 and 4
  EXPECT_FALSE(ReadFontTag({75, FontBody(false, 2, 4)}, 0));        // glyph shapes
  EXPECT_FALSE(ReadFontTag({75, FontBody(false, 0, 4, 0x80)}, 0));  // 8-bit codes
  EXPECT_FALSE(ReadFontTag({75, FontBody(false, 0, 4, 0x04)}, 0));  // no layout
  Bytes body = FontBody(false, 0, 4);
  // The narrow body has 39 bytes. These cuts end inside the name, the glyph count, the layout
  // words after the codes, and the second bounds RECT, whose last byte is lost at 30.
  for (size_t cut : {size_t{6}, size_t{9}, size_t{20}, body.size() - 9}) {
    EXPECT_FALSE(ReadFontTag({75, Bytes(body.begin(), body.begin() + cut)}, 0)) << cut;
  }
  // A bounds RECT that runs past the body.
  body.resize(body.size() - 10);
  // The 29 bytes left end after the first RECT. 0xF8 announces fields of 31 bits, so this RECT
  // needs 5 + 124 = 129 bits, 17 bytes, and has one.
  body.push_back(0xF8);
  EXPECT_FALSE(ReadFontTag({75, body}, 0));
}

Bytes AtlasBody() {
  // These nine bytes are checked only by the comparison of the whole body after writing.
  Bytes b = {1, 2, 3, 4, 5, 6, 2, 0xAA, 0xBB};
  Le16(b, 256);
  Le16(b, 128);
  b.push_back(2);
  Le16(b, 0xBEEF);
  Le16(b, 2);
  // Six floats a glyph, in the order left, top, right, bottom, origin u and v; the tenth value is
  // therefore the second glyph's bottom, 1.0.
  for (float f : {0.0f, 0.0f, 0.25f, 0.5f, 0.125f, 0.375f, 0.5f, 0.5f, 0.75f, 1.0f, 0.6f, 0.9f}) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    AppendU32(b, bits);
  }
  Le16(b, 2);
  // Font 7 has one link, from its glyph 0 to atlas glyph 1; font 9 has an empty list, which must
  // survive too.
  Le16(b, 7);
  Le16(b, 1);
  Le16(b, 0);
  Le16(b, 1);
  Le16(b, 9);
  Le16(b, 0);
  return b;
}

TEST(CyrillicFontTags, TheAtlasTagReadsAndWritesBack) {
  const Bytes body = AtlasBody();
  const auto tag = ReadTextureTag({1002, body}, 5);
  ASSERT_TRUE(tag);
  EXPECT_EQ(tag->width, 256);
  EXPECT_EQ(tag->height, 128);
  EXPECT_EQ(tag->pad_pixels, 2);
  EXPECT_EQ(tag->extra16, 0xBEEF);
  ASSERT_EQ(tag->glyphs.size(), 2u);
  EXPECT_EQ(tag->glyphs[1].bottom, 1.0f);
  ASSERT_EQ(tag->fonts.size(), 2u);
  EXPECT_EQ(tag->fonts[0].links[0].atlas_glyph, 1);
  EXPECT_TRUE(tag->fonts[1].links.empty());
  EXPECT_EQ(WriteTextureTag(*tag), body);
  Bytes longer = body;
  longer.push_back(0);
  EXPECT_FALSE(ReadTextureTag({1002, longer}, 0));  // must end after the last font entry
  for (size_t cut = 0; cut < body.size(); ++cut)
    EXPECT_FALSE(ReadTextureTag({1002, Bytes(body.begin(), body.begin() + cut)}, 0)) << cut;
}

TEST(CyrillicFontTags, TheMovieSplitsAndEveryTagGetsTheHeaderItNeeds) {
  // head is the expected size of the tag header. The short form keeps the length in six bits,
  // where 63 means that a 32-bit length follows, so 62 is the longest short body. Tags 75 and 1002
  // take the long form even at 10 bytes.
  struct Row {
    uint16_t code;
    size_t length;
    size_t head;
  };
  for (const Row& row : {Row{75, 10, 6}, Row{1002, 10, 6}, Row{9, 62, 2}, Row{9, 63, 6},
                         Row{26, 0, 2}, Row{0, 0, 2}}) {
    FontMovie movie;
    // The four zeros are the file length, left for the writer to fill in. 0x08 gives a RECT of 5 +
    // 4 = 9 bits, two bytes, which makes the header 14 bytes long.
    movie.header = {'G', 'F', 'X', 8, 0, 0, 0, 0, 0x08, 0, 0x18, 0x01, 1, 0};
    movie.tags.push_back({row.code, Bytes(row.length, 0x5C)});
    if (row.code != 0)
      movie.tags.push_back({0, {}});
    const Bytes file = WriteMovie(movie);
    // For tag 9 with 63 bytes: 14 + 6 + 63 + 2 = 85. The last 2 is the end tag, which the row with
    // code 0 already is.
    EXPECT_EQ(file.size(), movie.header.size() + row.head + row.length + (row.code ? 2 : 0))
        << row.code << " " << row.length;
    EXPECT_EQ(file[4] | file[5] << 8 | file[6] << 16 | file[7] << 24,
              static_cast<int>(file.size()));
    EXPECT_EQ(file[file.size() - 1], 0);
    EXPECT_EQ(file[file.size() - 2], 0);
    const auto read = ReadMovie(file.data(), file.size());
    ASSERT_TRUE(read);
    EXPECT_EQ(read->header.size(), 14u);
    ASSERT_EQ(read->tags.size(), movie.tags.size());
    EXPECT_EQ(read->tags[0].body, movie.tags[0].body);
    EXPECT_EQ(read->tags.back().code, 0);
    EXPECT_EQ(WriteMovie(*read), file);
  }
}

TEST(CyrillicFontTags, ShortOrCutMoviesAreRefused) {
  FontMovie movie;
  movie.header = {'G', 'F', 'X', 8, 0, 0, 0, 0, 0x08, 0, 0x18, 0x01, 1, 0};
  movie.tags = {{9, Bytes(70, 1)}, {0, {}}};
  const Bytes file = WriteMovie(movie);
  // Fifteen bytes hold the 14-byte header and only half of the first tag's code and length word.
  EXPECT_FALSE(ReadMovie(file.data(), 15));
  Bytes other = file;
  other[0] = 'C';
  EXPECT_FALSE(ReadMovie(other.data(), other.size()));
  EXPECT_FALSE(ReadMovie(file.data(), file.size() - 3));  // the tag runs past the end
  Bytes wide_rect = file;
  wide_rect[8] = 0xF8;  // a frame rectangle longer than the file
  // 0xF8 makes the rectangle 17 bytes long, from byte 8 to 25. The whole file of 92 bytes would
  // still hold it, so it is cut to 16.
  wide_rect.resize(16);
  EXPECT_FALSE(ReadMovie(wide_rect.data(), wide_rect.size()));
}

}  // namespace
