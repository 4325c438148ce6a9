/*
 * Drives the scroll bar functions without a window or a running timer. They work on state and
 * numbers handed in by the caller, so the tests set fields directly, step the fade by hand and
 * compare exact results. Painting is judged by pixels of an in-memory image.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "UI.ScrollBar.h"
#include "UI.Tokens.h"

namespace {
// The tick handler is dropped, so time moves only when a test calls ScrollBarTick.
class FakeTicker : public IUITicker {
 public:
  bool En = false;
  int Iv = 0;
  bool Enabled() const override { return En; }
  int Interval() const override { return Iv; }
  void SetEnabled(bool v) override { En = v; }
  void SetInterval(int v) override { Iv = v; }
  void SetOnTick(TUITickEvent) override {}
};
}  // namespace

TEST(ScrollBar, ShownBarHoldsSixteenStepsThenFadesByTwelve) {
  FakeTicker ticker;
  TUIScrollBarState s;
  ScrollBarShow(s, &ticker);
  EXPECT_TRUE(ticker.En);
  EXPECT_EQ(ticker.Iv, 50);
  bool repaint = true;
  int steps = 0, repaints = 0;
  // The cap of 100 ends the loop should the ticker never be switched off. Only the 180 / 12 = 15
  // fading steps ask for a repaint.
  while (ticker.En && steps < 100) {
    ScrollBarTick(s, &ticker, repaint);
    ++steps;
    repaints += repaint;
    if (steps <= 16) {
      EXPECT_EQ(s.Opacity, 180);
    }
  }
  EXPECT_EQ(steps, 16 + 15);  // 180 -> 0 in fifteen fade steps
  EXPECT_EQ(repaints, 15);
  EXPECT_EQ(s.Opacity, 0);
  EXPECT_FALSE(s.Fading);

  // The boundary of the last step, a show during the fade, and a drag freezing all.
  struct Case {
    std::uint8_t opacity;
    std::uint8_t after;
    bool fading;
  } cases[] = {{12, 0, false}, {13, 1, true}, {100, 88, true}};
  for (const Case& c : cases) {
    TUIScrollBarState f;
    f.Opacity = c.opacity;
    f.Fading = true;
    ticker.En = true;
    ScrollBarTick(f, &ticker, repaint);
    EXPECT_EQ(f.Opacity, c.after);
    EXPECT_EQ(f.Fading, c.fading);
    EXPECT_EQ(ticker.En, c.fading);
    EXPECT_TRUE(repaint);
  }
  TUIScrollBarState f;
  f.Opacity = 50;
  f.Fading = true;
  ScrollBarShow(f, nullptr);
  EXPECT_EQ(f.Opacity, 180);
  EXPECT_EQ(f.Countdown, 16);
  f.Dragging = true;
  // Forty ticks outlast the 31 of a full hold and fade, so an unchanged countdown shows that
  // dragging stops it.
  for (int i = 0; i < 40; ++i) ScrollBarTick(f, nullptr, repaint);
  EXPECT_FALSE(repaint);
  EXPECT_EQ(f.Countdown, 16);
}

TEST(ScrollBar, GeometryOfTrackThumbAndHitArea) {
  const QRectF track = ScrollBarTrackRect(QRectF(0, 0, 200, 304), 26, 8, 6, 4);
  EXPECT_EQ(track, QRectF(190, 28, 6, 266));
  EXPECT_TRUE(ScrollBarThumbRect(track, 300, 0, 300).isEmpty());
  EXPECT_TRUE(ScrollBarThumbRect(track, 100, 0, 300).isEmpty());
  // Half of the content fits, so the thumb takes 266 * 266 / 532 = 133. At the largest offset its
  // top is 28 + 133 = 161.
  EXPECT_EQ(ScrollBarThumbRect(track, 532, 0, 266), QRectF(190, 28, 6, 133));
  EXPECT_EQ(ScrollBarThumbRect(track, 532, 266, 266), QRectF(190, 161, 6, 133));
  // Long content keeps 20 units; an offset past the end sits at the bottom.
  EXPECT_EQ(ScrollBarThumbRect(track, 1000000, 5000000, 266), QRectF(190, 274, 6, 20));
  EXPECT_TRUE(ScrollBarHitTest(200, 186, 6, 4));
  EXPECT_FALSE(ScrollBarHitTest(200, 185, 6, 4));

  TUIScrollBarState drag;
  drag.Dragging = true;
  drag.DragStartY = 100;
  drag.DragStartPos = 50;
  // The content scrolls 1000 - 200 = 800 while the thumb travels 200 - 40 = 160, so one pointer
  // unit is worth 5: 50 + 10 * 5 = 100.
  EXPECT_EQ(ScrollBarDragOffset(drag, 110, 1000, 200, 200, 40), 100);
  EXPECT_EQ(ScrollBarDragOffset(drag, 900, 1000, 200, 200, 40), 800);
  EXPECT_EQ(ScrollBarDragOffset(drag, -900, 1000, 200, 200, 40), 0);
}

TEST(ScrollBar, PaintsTrackFaintAndThumbStrongOnlyWhenVisible) {
  const TUITokens tokens = TUITokenFactory::BuildLight();
  QImage img(40, 100, QImage::Format_ARGB32_Premultiplied);
  const QRectF track(30, 4, 6, 92), thumb(30, 4, 6, 30);
  for (std::uint8_t opacity : {std::uint8_t(0), std::uint8_t(180)}) {
    img.fill(Qt::white);
    QPainter p(&img);
    TUIScrollBarState s;
    s.Opacity = opacity;
    ScrollBarPaint(p, track, thumb, s, tokens);
    p.end();
    // Both samples lie in the track's column: y 20 is on the thumb, which ends at 34, y 80 below
    // it.
    const QColor thumbPx = img.pixelColor(33, 20), trackPx = img.pixelColor(33, 80);
    if (opacity == 0) {
      EXPECT_EQ(thumbPx, QColor(Qt::white));
      EXPECT_EQ(trackPx, QColor(Qt::white));
    } else {
      EXPECT_LT(thumbPx.lightness(), trackPx.lightness());
      EXPECT_LT(trackPx.lightness(), 255);
    }
  }
}
