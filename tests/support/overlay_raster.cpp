/*
 * Draws recorded overlay frames on the CPU and saves pictures as PNG. Each draw's vertices are
 * scaled from the frame's coordinates to pixels, its scissor becomes a pixel rectangle, and every
 * covered pixel centre gets the interpolated vertex colour times a bilinear texture sample,
 * blended over what is there. Draws and triangles are handled in recorded order, which matters
 * because each blend reads the earlier result.
 */
#include "support/overlay_raster.h"

#include <png.h>

#include <algorithm>
#include <cmath>

namespace qel::test {
namespace {

struct Sample {
  float r, g, b, a;
};

Sample Texel(const qel::gpu::overlay::Texture& texture, int x, int y) {
  x = std::clamp(x, 0, static_cast<int>(texture.width) - 1);
  y = std::clamp(y, 0, static_cast<int>(texture.height) - 1);
  const uint8_t* p = &texture.pixels[(static_cast<size_t>(y) * texture.width + x) * 4];
  return {p[0] / 255.0f, p[1] / 255.0f, p[2] / 255.0f, p[3] / 255.0f};
}

// Bilinear, clamped to the edges (the overlay's textures are made without repeat).
Sample SampleTexture(const qel::gpu::overlay::Texture& texture, float u, float v) {
  // Texel centres lie at half positions, so half a texel is taken off. With a width of 4, u =
  // 0.125 gives x = 0, exactly the first texel; u = 0 gives -0.5, and both neighbours clamp to
  // that same texel.
  const float x = u * static_cast<float>(texture.width) - 0.5f;
  const float y = v * static_cast<float>(texture.height) - 0.5f;
  const int x0 = static_cast<int>(std::floor(x));
  const int y0 = static_cast<int>(std::floor(y));
  const float fx = x - static_cast<float>(x0);
  const float fy = y - static_cast<float>(y0);
  Sample s[4] = {Texel(texture, x0, y0), Texel(texture, x0 + 1, y0), Texel(texture, x0, y0 + 1),
                 Texel(texture, x0 + 1, y0 + 1)};
  auto mix = [&](float Sample::*c) {
    float top = s[0].*c + (s[1].*c - s[0].*c) * fx;
    float bottom = s[2].*c + (s[3].*c - s[2].*c) * fx;
    return top + (bottom - top) * fy;
  };
  return {mix(&Sample::r), mix(&Sample::g), mix(&Sample::b), mix(&Sample::a)};
}

struct Point {
  float x, y;
};

// Twice the signed area of a, b, p: positive when they run clockwise on screen with y pointing
// down, zero when p lies on the line through a and b.
float Edge(Point a, Point b, Point p) {
  return (b.x - a.x) * (p.y - a.y) - (b.y - a.y) * (p.x - a.x);
}

// Top-left fill rule for a triangle wound so that its area is positive in y-down space: a pixel
// centre on an edge belongs to the triangle only for a top or a left edge, so two triangles that
// share an edge never both cover its pixels.
bool Owns(float w, Point a, Point b) {
  if (w > 0.0f)
    return true;
  if (w < 0.0f)
    return false;
  const float dy = b.y - a.y;
  const float dx = b.x - a.x;
  // In a triangle that is clockwise on screen, left edges run upwards and top edges run to the
  // right.
  return dy < 0.0f || (dy == 0.0f && dx > 0.0f);
}

// Source-over with straight alpha, rounded to the nearest value: black at alpha 0.5 over 255
// leaves 128. An opaque destination stays opaque.
void Blend(uint8_t* dst, Sample src) {
  const float a = std::clamp(src.a, 0.0f, 1.0f);
  auto channel = [&](int i, float s) {
    float d = dst[i] / 255.0f;
    float out = std::clamp(s, 0.0f, 1.0f) * a + d * (1.0f - a);
    dst[i] = static_cast<uint8_t>(out * 255.0f + 0.5f);
  };
  channel(0, src.r);
  channel(1, src.g);
  channel(2, src.b);
  const float da = dst[3] / 255.0f;
  dst[3] = static_cast<uint8_t>((a + da * (1.0f - a)) * 255.0f + 0.5f);
}

}  // namespace

Picture::Picture(uint32_t w, uint32_t h, uint32_t fill_rgb) : width(w), height(h) {
  rgba.resize(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < rgba.size(); i += 4) {
    rgba[i] = static_cast<uint8_t>(fill_rgb >> 16);
    rgba[i + 1] = static_cast<uint8_t>(fill_rgb >> 8);
    rgba[i + 2] = static_cast<uint8_t>(fill_rgb);
    rgba[i + 3] = 255;
  }
}

uint32_t Picture::Rgb(uint32_t x, uint32_t y) const {
  if (x >= width || y >= height)
    return 0;
  const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

void RasteriseFrame(const qel::gpu::overlay::Frame& frame,
                    const qel::gpu::overlay::TextureMap& textures, Picture* picture) {
  if (!picture || frame.coordinate_width <= 0.0f || frame.coordinate_height <= 0.0f)
    return;
  const float sx = static_cast<float>(picture->width) / frame.coordinate_width;
  const float sy = static_cast<float>(picture->height) / frame.coordinate_height;
  for (const qel::gpu::overlay::DrawCommand& draw : frame.draws) {
    auto found = textures.find(draw.texture_id);
    if (found == textures.end() || !found->second)
      continue;
    const qel::gpu::overlay::Texture& texture = *found->second;
    // Fractional scissor edges are rounded outwards, so a pixel that is partly inside the
    // rectangle stays drawable.
    const int clip_x0 = std::max(0, static_cast<int>(std::floor(draw.scissor[0] * sx)));
    const int clip_y0 = std::max(0, static_cast<int>(std::floor(draw.scissor[1] * sy)));
    const int clip_x1 = std::min(static_cast<int>(picture->width),
                                 static_cast<int>(std::ceil(draw.scissor[2] * sx)));
    const int clip_y1 = std::min(static_cast<int>(picture->height),
                                 static_cast<int>(std::ceil(draw.scissor[3] * sy)));
    // One or two indices left over at the end of a draw form no triangle and are ignored.
    for (uint32_t i = 0; i + 2 < draw.index_count; i += 3) {
      const qel::gpu::overlay::Vertex* v[3];
      bool valid = true;
      for (int k = 0; k < 3; ++k) {
        const size_t index_at = size_t{draw.firstIndex} + i + k;
        if (index_at >= frame.indices.size()) {
          valid = false;
          break;
        }
        // Computed in 64 bits so that a negative sum is seen as such and not wrapped into a valid
        // index. One bad index drops its triangle, not the whole draw.
        const int64_t vertex = int64_t{draw.base_vertex} + frame.indices[index_at];
        if (vertex < 0 || static_cast<size_t>(vertex) >= frame.vertices.size()) {
          valid = false;
          break;
        }
        v[k] = &frame.vertices[static_cast<size_t>(vertex)];
      }
      if (!valid)
        continue;
      Point p[3];
      for (int k = 0; k < 3; ++k)
        p[k] = {v[k]->x * sx, v[k]->y * sy};
      float area = Edge(p[0], p[1], p[2]);
      if (area == 0.0f)
        continue;
      // Both windings are drawn. Owns needs a positive area, so two corners are exchanged, in p
      // and v alike; otherwise colours and texture coordinates would go to the wrong corners.
      if (area < 0.0f) {
        std::swap(p[1], p[2]);
        std::swap(v[1], v[2]);
        area = -area;
      }
      // Only the part of the triangle's bounding box inside the scissor is visited, which also
      // keeps the pixel writes within the picture.
      const int x0 =
          std::max(clip_x0, static_cast<int>(std::floor(std::min({p[0].x, p[1].x, p[2].x}))));
      const int y0 =
          std::max(clip_y0, static_cast<int>(std::floor(std::min({p[0].y, p[1].y, p[2].y}))));
      const int x1 =
          std::min(clip_x1, static_cast<int>(std::ceil(std::max({p[0].x, p[1].x, p[2].x}))));
      const int y1 =
          std::min(clip_y1, static_cast<int>(std::ceil(std::max({p[0].y, p[1].y, p[2].y}))));
      for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
          const Point c{static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f};
          const float w0 = Edge(p[1], p[2], c);
          const float w1 = Edge(p[2], p[0], c);
          const float w2 = Edge(p[0], p[1], c);
          if (!Owns(w0, p[1], p[2]) || !Owns(w1, p[2], p[0]) || !Owns(w2, p[0], p[1]))
            continue;
          // Each edge value belongs to the corner opposite that edge, and divided by the area the
          // three add up to 1. At a corner its own weight is 1 and the others are 0.
          const float b0 = w0 / area, b1 = w1 / area, b2 = w2 / area;
          const float u = b0 * v[0]->u + b1 * v[1]->u + b2 * v[2]->u;
          const float t = b0 * v[0]->v + b1 * v[1]->v + b2 * v[2]->v;
          Sample colour{};
          // The channels are filled by index, so Sample's fields must stay in the order of the
          // vertex colour: red, green, blue, alpha.
          float* out = &colour.r;
          for (int ch = 0; ch < 4; ++ch) {
            out[ch] = (b0 * v[0]->color[ch] + b1 * v[1]->color[ch] + b2 * v[2]->color[ch]) / 255.0f;
          }
          const Sample tex = SampleTexture(texture, u, t);
          Blend(&picture->rgba[(static_cast<size_t>(y) * picture->width + x) * 4],
                {colour.r * tex.r, colour.g * tex.g, colour.b * tex.b, colour.a * tex.a});
        }
      }
    }
  }
}

bool WritePng(const Picture& picture, const std::string& path) {
  png_image image = {};
  image.version = PNG_IMAGE_VERSION;
  image.width = picture.width;
  image.height = picture.height;
  image.format = PNG_FORMAT_RGB;
  std::vector<uint8_t> rgb(static_cast<size_t>(picture.width) * picture.height * 3);
  // Alpha is dropped, not multiplied in: the stored colours are already blended.
  for (size_t i = 0, j = 0; i < picture.rgba.size(); i += 4, j += 3) {
    rgb[j] = picture.rgba[i];
    rgb[j + 1] = picture.rgba[i + 1];
    rgb[j + 2] = picture.rgba[i + 2];
  }
  // A row stride of 0 tells libpng that the rows are packed without gaps, as they are here.
  const int ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr);
  png_image_free(&image);
  return ok != 0;
}

}  // namespace qel::test
