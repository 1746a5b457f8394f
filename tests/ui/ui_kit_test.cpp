// The kit's scale, colour and easing functions.
#include "ui/ui_kit.h"

#include <gtest/gtest.h>

namespace {

class UiKitTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_ = ImGui::CreateContext();
    ImGui::GetIO().Fonts->AddFontDefault();
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
  }
  void TearDown() override { ImGui::DestroyContext(context_); }
  float ScaleAt(float height) {
    ImGui::GetIO().DisplaySize = ImVec2(1920.0f, height);
    ImGui::GetIO().DeltaTime = 0.5f;
    ImGui::NewFrame();
    float scale = qel::ui::Scale();
    ImGui::EndFrame();
    return scale;
  }
  ImGuiContext* context_ = nullptr;
};

TEST_F(UiKitTest, ScaleFollowsTheScreenHeightWithinItsLimits) {
  struct Case {
    float height, scale;
  };
  for (Case c : {Case{720, 0.7f}, Case{1080, 1.0f}, Case{2160, 2.0f}, Case{3240, 2.5f}})
    EXPECT_FLOAT_EQ(ScaleAt(c.height), c.scale) << c.height;
}

TEST_F(UiKitTest, WithAlphaScalesAndClampsTheFactor) {
  ImU32 opaque = IM_COL32(10, 20, 30, 255);
  EXPECT_EQ(qel::ui::WithAlpha(opaque, 0.5f), IM_COL32(10, 20, 30, 128));
  EXPECT_EQ(qel::ui::WithAlpha(opaque, 2.0f), IM_COL32(10, 20, 30, 255));
  EXPECT_EQ(qel::ui::WithAlpha(opaque, -1.0f), IM_COL32(10, 20, 30, 0));
}

TEST_F(UiKitTest, EasingSettlesAtItsEnds) {
  EXPECT_NEAR(qel::ui::EaseOutBack(0.5f), 1.0877f, 1e-4f);
  EXPECT_FLOAT_EQ(qel::ui::EaseOutBack(1.0f), 1.0f);
  EXPECT_FLOAT_EQ(qel::ui::EaseOutBack(3.0f), 1.0f);
  EXPECT_NEAR(qel::ui::EaseOutBack(0.0f), 0.0f, 1e-6f);
  EXPECT_NEAR(qel::ui::EaseOutBack(-1.0f), 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(qel::ui::EaseOutCubic(0.5f), 0.875f);
}

TEST_F(UiKitTest, LerpColorMixesEveryChannel) {
  EXPECT_EQ(qel::ui::LerpColor(IM_COL32(0, 0, 0, 0), IM_COL32(255, 100, 10, 255), 0.5f),
            IM_COL32(128, 50, 5, 128));
  EXPECT_EQ(qel::ui::LerpColor(IM_COL32(1, 2, 3, 4), IM_COL32(9, 9, 9, 9), 7.0f),
            IM_COL32(9, 9, 9, 9));
}

}  // namespace
