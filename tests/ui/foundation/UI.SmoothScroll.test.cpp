#include <gtest/gtest.h>

#include <QTest>

#include "UI.SmoothScroll.h"

namespace {
struct Owner {
  int shown = 0;
  int limit = 1 << 30;
  std::vector<int> applied;
  TUISmoothScroll scroll{[this](int p) {
    applied.push_back(p);
    shown = std::min(p, limit);
    return shown;
  }};
};
}  // namespace

TEST(UISmoothScroll, NotchesGlideAndTouchpadJumps) {
  Owner o;
  EXPECT_FALSE(o.scroll.Wheel(120, 40, 0, 1000));  // already at the top
  EXPECT_FALSE(o.scroll.Active());
  EXPECT_TRUE(o.scroll.Wheel(-120, 40, 0, 1000));
  EXPECT_EQ(o.scroll.Target(), 40);
  EXPECT_TRUE(o.scroll.Active());
  int steps = 0;
  while (o.scroll.Step(8)) ++steps;
  EXPECT_EQ(o.shown, 40);
  EXPECT_NEAR((steps + 1) * 8, 200, 16);
  EXPECT_FALSE(o.scroll.Active());
  EXPECT_TRUE(std::is_sorted(o.applied.begin(), o.applied.end()));

  // A touchpad delta scrolls at once, without the ticker.
  o.applied.clear();
  EXPECT_TRUE(o.scroll.Wheel(-30, 40, 40, 1000));
  EXPECT_EQ(o.shown, 50);
  EXPECT_EQ(o.applied, std::vector<int>{50});
  EXPECT_FALSE(o.scroll.Active());

  // Past the end the target stays at the maximum; at the end an idle notch does nothing.
  EXPECT_TRUE(o.scroll.Wheel(-120 * 10, 40, 50, 100));
  EXPECT_EQ(o.scroll.Target(), 100);
  while (o.scroll.Step(8)) {}
  EXPECT_FALSE(o.scroll.Wheel(-120, 40, 100, 100));

  // The owner moved the view by itself: the next notch starts from there.
  EXPECT_TRUE(o.scroll.Wheel(-120, 40, 10, 1000));
  EXPECT_EQ(o.scroll.Target(), 50);

  // Three quick notches make one glide to 120 pixels away.
  Owner q;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.scroll.Wheel(-120, 40, q.shown, 1000));
  EXPECT_EQ(q.scroll.Target(), 120);
  while (q.scroll.Step(8)) {}
  EXPECT_EQ(q.shown, 120);

  // An owner that clamps stops the animation on its value.
  Owner c;
  c.limit = 25;
  c.scroll.Wheel(-120, 40, 0, 1000);
  while (c.scroll.Step(8)) {}
  EXPECT_EQ(c.shown, 25);
  EXPECT_EQ(c.scroll.Target(), 25);
  EXPECT_FALSE(c.scroll.Active());
}

TEST(UISmoothScroll, RunsOnItsTickerAndStopsIt) {
  Owner o;
  ASSERT_TRUE(o.scroll.Wheel(-120, 40, 0, 1000));
  ASSERT_NE(o.scroll.Ticker(), nullptr);
  EXPECT_EQ(o.scroll.Ticker()->Interval(), 8);
  EXPECT_TRUE(o.scroll.Ticker()->Enabled());
  QTest::qWait(400);
  EXPECT_EQ(o.shown, 40);
  EXPECT_FALSE(o.scroll.Ticker()->Enabled());
  o.scroll.SetSmooth(false);
  EXPECT_TRUE(o.scroll.Wheel(-120, 40, 40, 1000));
  EXPECT_EQ(o.shown, 80);
}
