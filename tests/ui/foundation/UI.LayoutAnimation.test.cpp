/*
 * Drives TUILayoutAnimation through its cycle: BeginCapture, Capture for the old rectangles, Place
 * for the new ones, then Play, which compares both sets. Automatic ticking is switched off, so
 * time moves only through Advance and the values in between can be checked. Offsets and opacities
 * are what a host would apply when painting.
 */
#include <gtest/gtest.h>

#include "UI.LayoutAnimation.h"
#include "UI.Theme.h"

namespace {
// Steps at 60 frames per second and stops early once the animation has settled, so the given time
// is only an upper limit.
void RunFor(TUILayoutAnimation& a, double seconds) {
  for (double t = 0; t < seconds && a.Running(); t += 1.0 / 60) a.Advance(1.0 / 60);
}
}  // namespace

TEST(UILayoutAnimation, MovesFadesAndThresholds) {
  TUILayoutAnimation a;
  a.SetAutoTick(false);
  int updates = 0, completes = 0;
  a.SetOnUpdate([&](TUILayoutAnimation*) { ++updates; });
  a.SetOnComplete([&](TUILayoutAnimation*) { ++completes; });

  // Each name takes its own path: "moved" is in both sets, "tiny" shifts too little to animate,
  // "gone" is only captured and fades out, "new" is only placed and fades in.
  a.BeginCapture();
  a.Capture(QStringLiteral("moved"), QRectF(0, 0, 10, 10));
  a.Capture(QStringLiteral("tiny"), QRectF(0, 0, 10, 10));
  a.Capture(QStringLiteral("gone"), QRectF(0, 50, 10, 10));
  a.Place(QStringLiteral("moved"), QRectF(0, 100, 10, 10));
  a.Place(QStringLiteral("tiny"), QRectF(0.4, 0.3, 10, 10));
  a.Place(QStringLiteral("new"), QRectF(0, 200, 10, 10));
  a.Play();
  EXPECT_EQ(updates, 1);
  EXPECT_TRUE(a.Running());
  EXPECT_EQ(a.Count(), 3);
  EXPECT_FALSE(a.IsAnimating(QStringLiteral("tiny")));
  // The offset is old minus new, 0 - 100, so the item first appears at its old place.
  EXPECT_EQ(a.Offset(QStringLiteral("moved")), QPointF(0, -100));
  EXPECT_EQ(a.Offset(QStringLiteral("new")), QPointF(0, 0));
  EXPECT_EQ(a.Opacity(QStringLiteral("new")), 0);
  ASSERT_EQ(a.Leaving().size(), 1u);
  EXPECT_EQ(a.Leaving()[0].Rect, QRectF(0, 50, 10, 10));
  EXPECT_EQ(a.Leaving()[0].Opacity, 1);

  a.Advance(0.05);
  const QPointF mid = a.Offset(QStringLiteral("moved"));
  EXPECT_GT(mid.y(), -100);
  EXPECT_LT(mid.y(), 0);
  EXPECT_GT(a.Opacity(QStringLiteral("new")), 0);
  EXPECT_LT(a.Leaving()[0].Opacity, 1);

  // Playing again mid-way starts from where the item is seen now.
  a.BeginCapture();
  a.Capture(QStringLiteral("moved"), QRectF(0, 100, 10, 10));
  a.Place(QStringLiteral("moved"), QRectF(0, 300, 10, 10));
  a.Play();
  // If mid.y() were -60, the item would be seen at 40, and its new offset would be 40 - 300 =
  // -260.
  EXPECT_NEAR(a.Offset(QStringLiteral("moved")).y(), 100 + mid.y() - 300, 1e-4);
  // The leaving item carries on fading from where it was.
  ASSERT_EQ(a.Leaving().size(), 1u);

  RunFor(a, 3);
  EXPECT_FALSE(a.Running());
  // The interrupted first run reports no completion; only the run that settles does.
  EXPECT_EQ(completes, 1);
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(a.Offset(QStringLiteral("moved")), QPointF());
}

TEST(UILayoutAnimation, ReturnFadeOffReducedMotionAndCancel) {
  TUILayoutAnimation a;
  a.SetAutoTick(false);
  a.BeginCapture();
  a.Capture(QStringLiteral("x"), QRectF(0, 40, 10, 10));
  a.Play();  // x leaves
  a.Advance(0.05);
  const float seen = a.Opacity(QStringLiteral("x"));
  ASSERT_GT(seen, 0);
  ASSERT_LT(seen, 1);
  a.BeginCapture();
  a.Place(QStringLiteral("x"), QRectF(0, 0, 10, 10));  // and comes back
  a.Play();
  // The item was leaving at y 40 and is now placed at 0, so it slides from there and its fade
  // resumes at the opacity last seen.
  EXPECT_EQ(a.Offset(QStringLiteral("x")), QPointF(0, 40));
  EXPECT_FLOAT_EQ(a.Opacity(QStringLiteral("x")), seen);
  EXPECT_TRUE(a.Leaving().empty());

  int completes = 0;
  a.SetOnComplete([&](TUILayoutAnimation*) { ++completes; });
  a.Cancel();
  EXPECT_FALSE(a.Running());
  EXPECT_EQ(a.Count(), 0);
  EXPECT_EQ(completes, 0);

  a.SetFadeInOut(false);
  a.BeginCapture();
  a.Place(QStringLiteral("y"), QRectF(0, 0, 10, 10));
  a.Play();
  EXPECT_FALSE(a.Running());
  EXPECT_EQ(a.Opacity(QStringLiteral("y")), 1);

  int updates = 0;
  a.SetOnUpdate([&](TUILayoutAnimation*) { ++updates; });
  TUIThemeEngine::Current()->SetReducedMotion(true);
  a.BeginCapture();
  a.Capture(QStringLiteral("z"), QRectF(0, 0, 10, 10));
  a.Place(QStringLiteral("z"), QRectF(0, 90, 10, 10));
  a.Play();
  // Restored before the checks, since the engine is shared. Play still notifies once, so the host
  // paints the final layout.
  TUIThemeEngine::Current()->SetReducedMotion(false);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(a.Offset(QStringLiteral("z")), QPointF());
}
