// The immediate drawer: what the ImGui drawer turns each ImGui frame into. A graphics system
// implements it; the ImGui drawer makes textures for its pictures and, per frame, calls Begin,
// then for each batch of vertices and indices BeginDrawBatch, its Draws and EndDrawBatch, and
// finally End.
#pragma once

#include <cstdint>
#include <memory>

namespace rex::ui {

class ImmediateDrawer;
class Presenter;

enum class ImmediateTextureFilter : uint32_t { kNearest, kLinear };

enum class ImmediatePrimitiveType : uint32_t { kLines = 0, kTriangles = 1 };

// One vertex as the ImGui drawer writes it (20 bytes).
struct ImmediateVertex {
  float x, y;
  float u, v;
  uint8_t color[4];  // red, green, blue, alpha
};
static_assert(sizeof(ImmediateVertex) == 20, "the vertex stride is 20 bytes");

// A picture made by an immediate drawer; the ImGui drawer drops it when it is no longer used.
class ImmediateTexture {
 public:
  ImmediateTexture(uint32_t width, uint32_t height) : width_(width), height_(height) {}
  virtual ~ImmediateTexture() = default;
  ImmediateTexture(const ImmediateTexture&) = delete;
  ImmediateTexture& operator=(const ImmediateTexture&) = delete;
  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }

 private:
  uint32_t width_;
  uint32_t height_;
};

// What a frame is drawn for (the window's paint of the ImGui layer).
struct ImmediateDrawContext {
  void* target = nullptr;
};

struct ImmediateDrawBatch {
  const ImmediateVertex* vertices = nullptr;
  int32_t vertex_count = 0;
  const uint16_t* indices = nullptr;
  int32_t index_count = 0;
};

// One draw of the current batch; index offset and base vertex count from the batch's start.
struct ImmediateDraw {
  ImmediatePrimitiveType primitive_type = ImmediatePrimitiveType::kTriangles;
  int32_t count = 0;
  int32_t index_offset = 0;
  int32_t base_vertex = 0;
  ImmediateTexture* texture = nullptr;
  bool scissor = false;
  float scissor_rect[4] = {0, 0, 0, 0};  // left, top, right, bottom
};

class ImmediateDrawer {
 public:
  ImmediateDrawer() = default;
  virtual ~ImmediateDrawer() = default;
  ImmediateDrawer(const ImmediateDrawer&) = delete;
  ImmediateDrawer& operator=(const ImmediateDrawer&) = delete;

  // pixels: width x height RGBA8 texels, rows top to bottom; null on failure.
  virtual std::unique_ptr<ImmediateTexture> CreateTexture(uint32_t width, uint32_t height,
                                                          ImmediateTextureFilter filter,
                                                          bool repeat, const uint8_t* pixels) = 0;
  // Records the context and the coordinate space of the frame.
  virtual void Begin(ImmediateDrawContext& context, float coordinate_width,
                     float coordinate_height) {
    context_ = &context;
    coordinate_width_ = coordinate_width;
    coordinate_height_ = coordinate_height;
  }
  virtual void BeginDrawBatch(const ImmediateDrawBatch& batch) = 0;
  virtual void Draw(const ImmediateDraw& draw) = 0;
  virtual void EndDrawBatch() = 0;
  virtual void End() { context_ = nullptr; }
  // The window's size changed, and the presenter that showed the frames went away; nothing to do
  // for a drawer that keeps no window resources.
  virtual void OnResize() {}
  virtual void OnLost() {}

  // The presenter that shows what the drawer draws (none for an overlay of a graphics system).
  void SetPresenter(Presenter* presenter) { presenter_ = presenter; }
  Presenter* presenter() const { return presenter_; }

 protected:
  ImmediateDrawContext* context() const { return context_; }
  float coordinate_width() const { return coordinate_width_; }
  float coordinate_height() const { return coordinate_height_; }

 private:
  Presenter* presenter_ = nullptr;
  ImmediateDrawContext* context_ = nullptr;
  float coordinate_width_ = 0.0f;
  float coordinate_height_ = 0.0f;
};

}  // namespace rex::ui
