/*
 * Pins the colour, inset, hit-test and gradient arithmetic to worked values, then draws shapes
 * into images and samples chosen pixels. The sample positions are derived from each shape's
 * rectangle, so moving a rectangle means moving its samples too. Each painter lives in an inner
 * scope and so ends before its image is read. The images are also saved to the test output folder
 * for viewing, but no check reads them back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "UI.Painter.h"

namespace {

// The pixel size is the logical size times dpr, so 200 x 200 at 1.5 is 300 x 300 pixels. Painters
// keep working in logical units, while pixel() takes device pixels and its callers must scale.
QImage Canvas(int w, int h, qreal dpr = 1) {
  QImage img(int(w * dpr), int(h * dpr), QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(dpr);
  img.fill(Qt::white);
  return img;
}

void Save(const QImage& img, const char* name) {
  img.save(TestOutputDir(QStringLiteral("painter")) + QLatin1Char('/') + QLatin1String(name) + QStringLiteral(".png"));
}

// Compares red, green and blue, each within tol; alpha is ignored.
bool IsColor(QRgb px, QRgb want, int tol = 2) {
  return std::abs(qRed(px) - qRed(want)) <= tol && std::abs(qGreen(px) - qGreen(want)) <= tol &&
         std::abs(qBlue(px) - qBlue(want)) <= tol;
}

const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlue = qRgb(0x22, 0x55, 0xCC);

}  // namespace

TEST(UIPainter, ColourAndGeometryTable) {
  // Half of 255 is 127.5, rounded up to 0x80. The factors 2 and -1 below are held to 1 and 0.
  EXPECT_EQ(ColorWithAlpha(0xFF112233, 0.5f), 0x80112233u);
  EXPECT_EQ(ColorWithAlpha(0xFF112233, 2.0f), 0xFF112233u);
  EXPECT_EQ(ColorWithAlpha(0xFF112233, -1.0f), 0x00112233u);
  // 0.45 * 255 = 114.75, which rounds to 115, or 0x73.
  EXPECT_EQ(LerpColor(0xFF000000, 0xFFFFFFFF, 0.45f), 0xFF737373u);
  EXPECT_EQ(LerpColor(0xFF000000, 0xFFFFFFFF, 7.0f), 0xFFFFFFFFu);

  TUIElevationDef e;
  e.Key = {12, 0, 4, 0.2f};
  e.Color = 0xFF000000;
  const TUIShadowInsets i = ElevationInsets(e);
  // Blur 12 moved down by 4: 12 - 4 = 8 above, 12 + 4 = 16 below, and 12 at each side.
  EXPECT_TRUE(i.SameAs({12, 8, 12, 16}));
  EXPECT_TRUE(ElevationInsets(TUIElevationDef()).IsEmpty());
  e.Ambient = {20, 0, 0, 0.1f};
  // Each side takes the larger need of the two layers, and 20 exceeds 12, 8, 12 and 16.
  EXPECT_TRUE(ElevationInsets(e).SameAs({20, 20, 20, 20}));

  // The side insets need 16 but only 10 is there: the left edge still moves to 8 and the width
  // stops at 0 instead of going negative. The height is 40 - 16 = 24.
  const QRectF narrow = TUIShadowInsets{8, 8, 8, 8}.Deflate(QRectF(0, 0, 10, 40));
  EXPECT_EQ(narrow.left(), 8);
  EXPECT_EQ(narrow.width(), 0);
  EXPECT_EQ(narrow.height(), 24);
  // The order is left, top, right, bottom: the width grows by 1 + 3 and the height by 2 + 4.
  EXPECT_EQ(TUIShadowInsets({1, 2, 3, 4}).Inflate(QRectF(10, 10, 10, 10)), QRectF(9, 8, 14, 16));
  // Equality has a tolerance that lies between 0.00005 and 0.001.
  EXPECT_TRUE(TUIShadowInsets({1, 1, 1, 1}).SameAs({1.00005f, 1, 1, 1}));
  EXPECT_FALSE(TUIShadowInsets({1, 1, 1, 1}).SameAs({1.001f, 1, 1, 1}));

  struct Pt {
    double x, y;
    bool in;
  };
  // The left and top edges belong to the shape, the right and bottom ones do not. Near the corner
  // the distance to (8, 8) decides: (3, 3) is 7.07 away and inside the radius of 8, (0.5, 0.5) is
  // 10.6 away and outside.
  const QRectF r(0, 0, 40, 20);
  for (const Pt& p : {Pt{20, 10, true}, Pt{0, 10, true}, Pt{40, 10, false}, Pt{20, 20, false}, Pt{0.5, 0.5, false},
                      Pt{3, 3, true}, Pt{39.5, 19.5, false}, Pt{-0.1, 10, false}})
    EXPECT_EQ(PointInRoundRect(r, 8, QPointF(p.x, p.y)), p.in) << p.x << "," << p.y;
  EXPECT_TRUE(PointInRoundRect(r, 0, QPointF(0, 0)));

  struct G {
    float angle;
    QPointF a, b;
  };
  // Angle 90 runs left to right, 0 top to bottom and 180 bottom to top.
  for (const G& g : {G{90, {0, 10}, {40, 10}}, G{0, {20, 0}, {20, 20}}, G{180, {20, 20}, {20, 0}}}) {
    QPointF a, b;
    GradientPoints(r, g.angle, a, b);
    EXPECT_NEAR(a.x(), g.a.x(), 1e-9);
    EXPECT_NEAR(a.y(), g.a.y(), 1e-9);
    EXPECT_NEAR(b.x(), g.b.x(), 1e-9);
    EXPECT_NEAR(b.y(), g.b.y(), 1e-9);
  }
}

TEST(UIPainter, BordersRingsAndDashes) {
  QImage img = Canvas(200, 100);
  {
    QPainter p(&img);
    // A border wider than its radius: the inside corner is square.
    DrawRoundBorder(p, QRectF(10, 10, 60, 60), 4, 0xFF2255CC, 10);
    // Focus ring around a body at (110,10)-(170,50): band from 1 to 3 units outside.
    FillRoundRect(p, QRectF(110, 10, 60, 40), 6, 0xFFDDDDDD);
    DrawFocusRing(p, QRectF(110, 10, 60, 40), 6, 0xFF2255CC, 2, 2);
    DrawDashedRoundRect(p, QRectF(110, 60, 80, 30), 0, 0xFF000000, 2, 6, 6);
  }
  Save(img, "borders");
  EXPECT_TRUE(IsColor(img.pixel(20, 20), kWhite));     // inner corner: square, not rounded
  EXPECT_TRUE(IsColor(img.pixel(19, 19), kBlue));      // just inside the band
  EXPECT_TRUE(IsColor(img.pixel(40, 15), kBlue));
  EXPECT_TRUE(IsColor(img.pixel(40, 40), kWhite));
  EXPECT_TRUE(IsColor(img.pixel(140, 8), kBlue));      // ring band y in [7, 9)
  EXPECT_TRUE(IsColor(img.pixel(140, 6), kWhite));
  EXPECT_TRUE(IsColor(img.pixel(140, 11), qRgb(0xDD, 0xDD, 0xDD)));
  EXPECT_TRUE(IsColor(img.pixel(172, 30), kBlue));
  // Dashes: ink then gap along the top edge.
  int ink = 0, gaps = 0;
  // Takes 78 samples along the dashed top edge. Dashes and gaps of 6 share them about evenly, near
  // 39 each, so a bound of 25 leaves room for where the pattern starts.
  for (int x = 111; x < 189; ++x) (qGray(img.pixel(x, 60)) < 128 ? ink : gaps)++;
  EXPECT_GT(ink, 25);
  EXPECT_GT(gaps, 25);
}

TEST(UIPainter, GradientRippleAndGlow) {
  QImage img = Canvas(240, 80);
  {
    QPainter p(&img);
    FillGradientRoundRect(p, QRectF(0, 0, 100, 40), 8, TUIGradientDef{0xFFFF0000, 0xFF0000FF, 90, true});
    // With the last field false the start colour fills the whole shape; a live gradient would be
    // halfway to blue at x = 50.
    FillGradientRoundRect(p, QRectF(0, 40, 100, 40), 8, TUIGradientDef{0xFF00AA00, 0xFF0000FF, 90, false});
    DrawRipple(p, QPointF(140, 40), 0.5f, 40, 0xFF000000, 0.18f);
    DrawGlow(p, QPointF(210, 40), 0.2f, 30, 0xFF0000FF, 0.45f);
  }
  Save(img, "gradient-ripple-glow");
  EXPECT_GT(qRed(img.pixel(10, 20)), 200);
  EXPECT_GT(qBlue(img.pixel(90, 20)), 200);
  EXPECT_GT(qRed(img.pixel(1, 1)), 200);  // the rounded corner stays white-ish
  EXPECT_GT(qGreen(img.pixel(1, 1)), 150);
  EXPECT_TRUE(IsColor(img.pixel(50, 60), qRgb(0, 0xAA, 0)));
  // Ripple at t = 0.5: radius 20, alpha 0.09 of black.
  EXPECT_NEAR(qRed(img.pixel(140, 40)), 255 * (1 - 0.09), 2);
  // 22 units below the centre, outside the radius of 20.
  EXPECT_TRUE(IsColor(img.pixel(140, 62), kWhite));
  // Glow: strongest at the centre, fading to nothing at the rim.
  EXPECT_LT(qRed(img.pixel(210, 40)), qRed(img.pixel(220, 40)));
  EXPECT_TRUE(IsColor(img.pixel(210, 40 + 18), kWhite, 3));
}

TEST(UIPainter, ShadowIsAGaussianBlurThatFollowsTheScale) {
  const TUIShadowDef def{16, 0, 0, 1.0f};  // sigma 8
  for (qreal dpr : {1.0, 1.5}) {
    QImage img = Canvas(200, 200, dpr);
    {
      QPainter p(&img);
      DrawShadow(p, QRectF(50, 50, 100, 100), 0, def);
    }
    Save(img, dpr == 1 ? "shadow-1x" : "shadow-1.5x");
    // The shadow is black on white, so one minus red gives its alpha. Row 100 crosses the middle
    // of the shape, far from its top and bottom edges, so only the side edge matters.
    auto alphaAt = [&](double x) { return 1 - qRed(img.pixel(int(x * dpr), int(100 * dpr))) / 255.0; };
    // At the edge of the shape half of the ink; one sigma out about 16 %, three out nearly none.
    EXPECT_NEAR(alphaAt(50), 0.5, 0.06) << dpr;
    EXPECT_NEAR(alphaAt(42), 0.16, 0.05) << dpr;
    EXPECT_LT(alphaAt(26), 0.02) << dpr;
    EXPECT_GT(alphaAt(100), 0.97) << dpr;
  }
  // Elevation draws two layers; the halo clears the body.
  TUIElevationDef e{{8, 0, 2, 0.3f}, {4, 0, 1, 0.5f}, 0xFF000000};
  // Starts transparent so that alpha alone shows where the halo has drawn.
  QImage halo(120, 120, QImage::Format_ARGB32_Premultiplied);
  halo.fill(Qt::transparent);
  {
    QPainter p(&halo);
    DrawElevationHalo(p, QRectF(30, 30, 60, 60), 8, e);
  }
  Save(halo, "halo");
  EXPECT_EQ(qAlpha(halo.pixel(60, 60)), 0);
  // The body ends at y = 90, so this is just below it, within the halo.
  EXPECT_GT(qAlpha(halo.pixel(60, 92)), 20);
  EXPECT_EQ(qAlpha(halo.pixel(2, 2)), 0);
}
