/*
 * Checks the toast stack's placement arithmetic without creating a window: host size, scale,
 * offset and toast heights go in, and top-left points come out.
 */
#include <gtest/gtest.h>

#include "UI.Toast.Layout.h"

TEST(ToastLayout, StacksFromTheEdgeByRealHeightsForEveryPosition) {
  // Host 1000 x 700; newest first, heights 64, 100 (a long message), 64.
  const std::vector<float> h{64, 100, 64};
  struct Case {
    TUIToastPosition pos;
    double scale;
    std::vector<QPoint> expect;
  } cases[] = {
      {TUIToastPosition::tpTopRight, 1.0, {{664, 16}, {664, 88}, {664, 196}}},
      {TUIToastPosition::tpTopLeft, 1.0, {{16, 16}, {16, 88}, {16, 196}}},
      {TUIToastPosition::tpTopCenter, 1.0, {{340, 16}, {340, 88}, {340, 196}}},
      {TUIToastPosition::tpBottomRight, 1.0, {{664, 620}, {664, 512}, {664, 440}}},
      {TUIToastPosition::tpBottomCenter, 1.5, {{260, 580}, {260, 418}, {260, 310}}},
  };
  // At scale 1 a toast is 320 wide, with a margin of 16 and a gap of 8. From the top, y runs 16,
  // 16 + 64 + 8 = 88, then 88 + 100 + 8 = 196. Scale 1.5 multiplies heights too: 700 - 24 - 96 =
  // 580.
  for (const Case& c : cases) EXPECT_EQ(ToastStackPlaces(c.pos, 1000, 700, c.scale, 0, h, {}), c.expect);

  // A dismissing toast keeps its place and the older ones close up.
  const auto places = ToastStackPlaces(TUIToastPosition::tpTopRight, 1000, 700, 1.0, 10, h, {false, true, false});
  // The offset of 10 adds to the margin. The third toast follows the first directly: 26 + 64 + 8 =
  // 98.
  EXPECT_EQ(places[0], QPoint(664, 26));
  EXPECT_EQ(places[2], QPoint(664, 98));
}

TEST(ToastLayout, SizesAndFirstPlaces) {
  EXPECT_EQ(ToastHeight(1, 14), 64);
  EXPECT_EQ(ToastHeight(3, 14), 81);
  EXPECT_EQ(ToastTextWidth(false, false), 292);
  EXPECT_EQ(ToastTextWidth(true, true), 176);
  // Index 2 lies two steps of 64 + 8 from the edge: 16 + 144 = 160.
  EXPECT_EQ(ToastFirstPlace(TUIToastPosition::tpTopRight, 2, 1000, 700, 1.0, 0, 64), QPoint(664, 160));
  EXPECT_EQ(ToastFirstPlace(TUIToastPosition::tpBottomLeft, 1, 1000, 700, 1.0, 0, 64), QPoint(16, 548));
}
