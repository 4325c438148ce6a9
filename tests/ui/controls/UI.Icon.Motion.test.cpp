/*
 * Checks the geometry and timing of animated icons: polylines are trimmed and morphed, one motion
 * object is stepped through its phases by hand, and a glyph is painted into an image. The timeline
 * tests turn automatic ticking off and call Advance with fixed seconds, so results don't depend on
 * the real clock. They also pin the theme's shared reduced-motion flag first, because with it on
 * an animation ends inside Play.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "UI.Icon.Motion.h"
#include "UI.Theme.h"

namespace {

double Length(const TUIPolylines& Ls) {
  double s = 0;
  for (const auto& L : Ls)
    for (size_t i = 1; i < L.size(); ++i) s += std::hypot(L[i].x() - L[i - 1].x(), L[i].y() - L[i - 1].y());
  return s;
}

struct ReducedMotionMotion {
  // The old flag is read in the initializer list, before the body overwrites it, so the destructor
  // can put it back on the shared theme even when a test returns early.
  explicit ReducedMotionMotion(bool On) : Old(TUIThemeEngine::Current()->ReducedMotion()) {
    TUIThemeEngine::Current()->SetReducedMotion(On);
  }
  ~ReducedMotionMotion() { TUIThemeEngine::Current()->SetReducedMotion(Old); }
  bool Old;
};

}  // namespace

TEST(IconMotion, TrimAndMorphGeometry) {
  const auto& Check = GlyphPolylines(igCheck);
  const TUIPolylines Half = TrimPolylines(Check, 0.5f);
  ASSERT_EQ(Half.size(), 2u);
  // The second stroke starts only after the first has length in the result: at 0.5 the pieces
  // measure 6.364 and 3.71, about 10.07 of drawn line in total.
  EXPECT_NEAR(Length({Half[0]}), 6.364, 0.01);
  EXPECT_NEAR(Length({Half[1]}), 3.71, 0.01);
  EXPECT_TRUE(TrimPolylines(Check, 0).empty());
  EXPECT_EQ(TrimPolylines(Check, 1).size(), 2u);

  EXPECT_TRUE(MorphCompatible(igCheck, igX));
  EXPECT_FALSE(MorphCompatible(igCheck, igHeart));
  EXPECT_FALSE(MorphCompatible(igNone, igNone));
  const TUIPolylines Mid = MorphPolylines(igCheck, igX, 0.5f);
  EXPECT_NEAR(Mid[0][0].x(), 5.5, 1e-6);
  EXPECT_NEAR(Mid[0][0].y(), 9.25, 1e-6);
  EXPECT_EQ(GlyphPolylines(igHeart)[0].size(), 49u);
  EXPECT_EQ(GlyphPolylines(igStar)[0].size(), 11u);
  EXPECT_EQ(GlyphPolylines(igBell)[0].size(), 1u + 12 + 1 + 12 + 1 + 12 + 1 + 12);
}

TEST(IconMotion, SpinnerClosesIntoResultOnce) {
  ReducedMotionMotion Off(false);
  TUIIconMotion M;
  M.SetAutoTick(false);
  int Completed = 0;
  M.OnComplete = [&](TUIIconMotion*) { ++Completed; };
  M.Play(imSpin);
  EXPECT_EQ(M.SpinPhase(), ispSpinning);
  // 125 steps of 0.016 s make the two seconds; a spinner has no end of its own, so the phase must
  // not have moved.
  for (int i = 0; i < 125; ++i) M.Advance(0.016);  // two seconds of turning
  EXPECT_EQ(M.SpinPhase(), ispSpinning);
  EXPECT_EQ(M.SpinSweep(), 270);
  const float AngleBefore = M.SpinAngle();
  M.SpinnerTo(true);
  EXPECT_EQ(M.SpinPhase(), ispClosing);
  // Closing takes 0.25 s. Two steps of 0.125, exact in binary, land first halfway and then on the
  // end.
  M.Advance(0.125);
  EXPECT_GT(M.SpinSweep(), 270);
  EXPECT_LT(M.SpinSweep(), 360);
  EXPECT_NE(M.SpinAngle(), AngleBefore) << "still turning while closing";
  M.Advance(0.125);
  EXPECT_EQ(M.SpinPhase(), ispResult);
  EXPECT_EQ(M.SpinSweep(), 360);
  EXPECT_EQ(M.DrawProgress(), 0);
  M.SpinnerTo(false);
  EXPECT_EQ(M.SpinPhase(), ispResult) << "a spinner showing its result keeps the phase";
  EXPECT_EQ(M.ResultGlyph(), igX);
  // 0.2 s is too short to finish drawing the result; the two 0.25 s steps that follow bring it to
  // 1 and fire OnComplete.
  M.Advance(0.2);
  EXPECT_EQ(Completed, 0);
  M.Advance(0.25);
  M.Advance(0.25);
  EXPECT_EQ(M.DrawProgress(), 1);
  EXPECT_FALSE(M.Running());
  EXPECT_EQ(Completed, 1);
  M.Advance(0.1);
  EXPECT_EQ(Completed, 1);

  M.Stop();
  EXPECT_EQ(M.SpinPhase(), ispResult) << "Stop keeps a finished result visible";
  M.Play(imNone);
  EXPECT_EQ(M.SpinPhase(), ispIdle) << "Play(imNone) forgets the result first";
}

TEST(IconMotion, KindsTimelineAndFrameCap) {
  ReducedMotionMotion Off(false);
  TUIIconMotion M;
  M.SetAutoTick(false);
  M.Play(imDraw);
  EXPECT_EQ(M.DrawProgress(), 0);
  M.Advance(2.0);  // a stall advances by 0.25 s only
  // Capped at 0.25 s of a 0.45 s timeline, the progress before easing is about 0.556; uncapped,
  // 2.0 s would have finished the drawing.
  EXPECT_NEAR(M.DrawProgress(), EaseOutCubic(0.25f / 0.45f), 1e-5);
  M.Advance(0.25);
  EXPECT_EQ(M.DrawProgress(), 1);
  EXPECT_FALSE(M.Running());

  M.Play(imBell);
  M.Advance(0.05);
  EXPECT_NE(M.Angle(), 0);
  for (int i = 0; i < 6; ++i) M.Advance(0.25);
  EXPECT_EQ(M.Angle(), 0);
  EXPECT_FALSE(M.Running());

  M.Play(imPulse);
  M.Advance(0.1);
  EXPECT_GT(M.Scale(), 1);
  for (int i = 0; i < 3; ++i) M.Advance(0.25);
  EXPECT_EQ(M.Scale(), 1);

  M.Play(imPop);
  EXPECT_EQ(M.Scale(), 0);
  // The limit of 400 steps, 6.4 s, keeps a pop that never settles from hanging the test.
  for (int i = 0; i < 400 && M.Running(); ++i) M.Advance(0.016);
  EXPECT_FALSE(M.Running());
  EXPECT_EQ(M.Scale(), 1);
  EXPECT_EQ(M.Opacity(), 1);

  int Completed = 0;
  // Attached after the earlier plays, so the count covers the morph alone.
  M.OnComplete = [&](TUIIconMotion*) { ++Completed; };
  M.MorphTo(igCheck, igX);
  EXPECT_TRUE(M.Morphing());
  M.Advance(0.25);
  M.Advance(0.25);
  EXPECT_FALSE(M.Morphing());
  EXPECT_EQ(M.MorphProgress(), 1);
  EXPECT_EQ(Completed, 1);
}

TEST(IconMotion, ReducedMotionJumpsToTheEnd) {
  ReducedMotionMotion On(true);
  TUIIconMotion M;
  int Completed = 0;
  M.OnComplete = [&](TUIIconMotion*) { ++Completed; };
  M.Play(imDraw);
  EXPECT_EQ(Completed, 1);
  EXPECT_EQ(M.DrawProgress(), 1);
  EXPECT_FALSE(M.Running());
  M.Play(imSpin);
  EXPECT_EQ(Completed, 1) << "a spinner does not complete on Play";
  // No Advance follows: the result phase and its completion must both be reached inside SpinnerTo.
  M.SpinnerTo(true);
  EXPECT_EQ(Completed, 2);
  EXPECT_EQ(M.SpinPhase(), ispResult);
}

TEST(IconMotion, PaintsTheGlyph) {
  QImage Img(48, 48, QImage::Format_ARGB32_Premultiplied);
  Img.fill(Qt::white);
  {
    QPainter P(&Img);
    PaintIconGlyph(P, nullptr, igX, QRectF(0, 0, 48, 48), 0xFF000000u, 1);
  }
  EXPECT_LT(qGray(Img.pixel(24, 24)), 80) << "the cross passes through the centre";
  EXPECT_EQ(qGray(Img.pixel(24, 4)), 255);
}
