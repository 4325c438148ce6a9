/*
 * Checks the raster cache behind DrawCachedRaster and DrawSvg: what counts as the same entry, what
 * is refused, how the memory budget is enforced, and whether cached pixels match direct drawing.
 * The tests draw into white images and then read either pixels or the cache counters. The cache
 * and its enabled switch are reached through free functions and outlive a test, so tests that
 * count entries clear the cache first and those that change the switch or the SVG painter put them
 * back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "Exception.h"
#include "UI.GlyphCache.h"
#include "UI.Painter.Qt.h"
#include "UI.Painter.h"

namespace {

// The square leaves a margin of 2 units in a 24-unit box, so one drawing offers both a filled
// inside and an untouched border to sample.
const QString kSquare = QStringLiteral(
    "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'>"
    "<rect x='2' y='2' width='20' height='20' fill='#000000'/></svg>");

// The radius runs from 4 to 11 and repeats every 8 values of i, so Svg(0) and Svg(8) are the same
// text.
QString Svg(int i) {
  return QStringLiteral("<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24'><circle cx='12' cy='12' r='%1' "
                        "fill='#123456'/></svg>")
      .arg(4 + i % 8);
}

QImage Blank(int w, int h) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  return img;
}

}  // namespace

TEST(UIGlyphCache, KeysBySizeAndQuarterPixelPhase) {
  ClearGlyphCache();
  auto fill = [](QPainter& p, const QRectF& r) { p.fillRect(r, Qt::black); };
  QImage img = Blank(64, 64);
  QPainter p(&img);
  struct Case {
    double x;
    int count;
  };
  // 10.05 and 10.1 share phase 0; 10.2 has phase 0.25.
  for (const Case c : {Case{10.1, 1}, Case{10.05, 1}, Case{10.2, 2}}) {
    // Name, size and scale stay the same, so only the phase can add an entry. The fraction rounds
    // to the nearest quarter: 0.1 * 4 = 0.4 goes to 0, while 0.2 * 4 = 0.8 goes to 1, which is
    // 0.25.
    EXPECT_TRUE(DrawCachedRaster(p, QStringLiteral("k"), QRectF(c.x, 4, 16, 16), 1, fill));
    EXPECT_EQ(GlyphCacheCount(), c.count) << c.x;
  }
  // Not cached: too large, rotated, empty, invisible.
  EXPECT_FALSE(DrawCachedRaster(p, QStringLiteral("k"), QRectF(0, 0, 300, 300), 1, fill));
  // The rotation is undone before the next cases, so that each is refused for its own reason and
  // not for the transform.
  p.save();
  p.rotate(30);
  EXPECT_FALSE(DrawCachedRaster(p, QStringLiteral("k"), QRectF(0, 0, 16, 16), 1, fill));
  p.restore();
  EXPECT_FALSE(DrawCachedRaster(p, QStringLiteral("k"), QRectF(0, 0, 0, 16), 1, fill));
  EXPECT_FALSE(DrawCachedRaster(p, QStringLiteral("k"), QRectF(0, 0, 16, 16), 0, fill));
  EXPECT_EQ(GlyphCacheCount(), 2);
}

TEST(UIGlyphCache, BudgetOverflowEmptiesTheCache) {
  ClearGlyphCache();
  auto fill = [](QPainter& p, const QRectF& r) { p.fillRect(r, Qt::black); };
  QImage img = Blank(300, 300);
  QPainter p(&img);
  // 256 x 256 pixels = 256 KiB each: 64 fill the 16 MiB budget exactly.
  for (int i = 0; i < 64; ++i) DrawCachedRaster(p, QString::number(i), QRectF(0, 0, 256, 256), 1, fill);
  EXPECT_EQ(GlyphCacheCount(), 64);
  EXPECT_EQ(GlyphCacheBytes(), 16 * 1024 * 1024);
  // The 65th raster does not fit. The cache drops everything instead of the oldest entry, so only
  // the new raster's 262144 bytes remain.
  DrawCachedRaster(p, QStringLiteral("mais um"), QRectF(0, 0, 256, 256), 1, fill);
  EXPECT_EQ(GlyphCacheCount(), 1);
  EXPECT_EQ(GlyphCacheBytes(), 256 * 256 * 4);
}

TEST(UIGlyphCache, SvgTintOpacityAndCachedEqualsDirect) {
  ClearGlyphCache();
  const TAlphaColor red = 0xFFCC0000;
  QImage cached = Blank(40, 40), direct = Blank(40, 40), faint = Blank(40, 40);
  for (int i = 0; i < 2; ++i) {  // the second draw comes from memory
    // A fresh image on each pass means the pixels compared later come from the second draw alone,
    // not from two draws on top of each other.
    cached = Blank(40, 40);
    QPainter p(&cached);
    DrawSvg(p, kSquare, QRectF(4.25, 4, 24, 24), 1, red);
  }
  EXPECT_EQ(GlyphCacheCount(), 1);
  // With the cache off, the same call gives the reference picture. The switch must go back on
  // afterwards, or the later draws would bypass the cache.
  SetGlyphCacheEnabled(false);
  {
    QPainter p(&direct);
    DrawSvg(p, kSquare, QRectF(4.25, 4, 24, 24), 1, red);
  }
  SetGlyphCacheEnabled(true);
  {
    QPainter p(&faint);
    DrawSvg(p, kSquare, QRectF(4, 4, 24, 24), 0.5f, red);
  }
  cached.save(TestOutputDir(QStringLiteral("painter")) + QStringLiteral("/svg-cached.png"));
  EXPECT_EQ(cached.pixel(16, 16), QColor(0xCC, 0, 0).rgb());
  EXPECT_EQ(direct.pixel(16, 16), QColor(0xCC, 0, 0).rgb());
  EXPECT_EQ(cached.pixel(1, 1), QColor(Qt::white).rgb());
  // Opacity 0.5 is alpha 128 over white.
  EXPECT_NEAR(qRed(faint.pixel(16, 16)), 255 - (255 - 0xCC) * 128 / 255, 1);
  EXPECT_NEAR(qGreen(faint.pixel(16, 16)), 127, 1);
  // Cached and direct agree everywhere, edges included.
  int worst = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) worst = std::max(worst, std::abs(qRed(cached.pixel(x, y)) - qRed(direct.pixel(x, y))) +
                                                             std::abs(qGreen(cached.pixel(x, y)) - qGreen(direct.pixel(x, y))));
  // The red and green differences of one pixel are added, so the limit of 6 leaves room only for
  // rounding at the antialiased edges.
  EXPECT_LE(worst, 6);

  // Untinted: the cached raster at a quarter-pixel phase matches Qt drawing the
  // SVG itself at that position.
  QImage c0 = Blank(40, 40), d0 = Blank(40, 40);
  {
    QPainter p(&c0);
    DrawSvg(p, kSquare, QRectF(6.25, 6.5, 20, 20), 1, 0);
  }
  SetGlyphCacheEnabled(false);
  {
    QPainter p(&d0);
    DrawSvg(p, kSquare, QRectF(6.25, 6.5, 20, 20), 1, 0);
  }
  SetGlyphCacheEnabled(true);
  worst = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) worst = std::max(worst, std::abs(qGray(c0.pixel(x, y)) - qGray(d0.pixel(x, y))));
  EXPECT_LE(worst, 8);

  // Tint 0 keeps the drawing's own colours.
  QImage own = Blank(40, 40);
  {
    QPainter p(&own);
    DrawSvg(p, Svg(4), QRectF(0, 0, 40, 40), 1, 0);
  }
  EXPECT_EQ(own.pixel(20, 20), QColor(0x12, 0x34, 0x56).rgb());
}

TEST(UIGlyphCache, RendererCacheAndMissingPainter) {
  const int before = SvgRendererCacheCount();
  for (int i = 0; i < 600; ++i) {
    QImage img = Blank(8, 8);
    QPainter p(&img);
    // Svg repeats every 8 values, so a growing tail of spaces makes all 600 texts distinct and
    // each one needs its own renderer.
    DrawSvg(p, Svg(i) + QString(i + 1, QLatin1Char(' ')), QRectF(0, 0, 8, 8), 1, 0xFF000000);
  }
  // The renderer cache empties when it is full at 512. With 2 entries before, 510 more fill it,
  // the next one clears it, and 90 remain: 2 + 600 - 512.
  EXPECT_EQ(SvgRendererCacheCount(), before + 600 - 512);

  QImage img = Blank(8, 8);
  QPainter p(&img);
  RegisterSvgPainter(nullptr);
  // Empty SVG text returns before a painter is needed, so it must not throw even with none
  // registered.
  EXPECT_NO_THROW(DrawSvg(p, QString(), QRectF(0, 0, 8, 8), 1, 0));
  try {
    DrawSvg(p, kSquare, QRectF(0, 0, 8, 8), 1, 0);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("No SVG painter registered for the current platform."));
  }
  // The painter registration outlives this test, and later tests draw SVGs through it.
  InstallQtSvgPainter();
}

namespace {
// Draws the icon inside a child widget, so the painter carries the child's offset as well as the
// icon's own position. A cached raster placed without that offset would land in the wrong spot.
class IconChild : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    DrawSvg(p, kSquare, QRectF(4, 4, 24, 24), 1, 0xFFCC0000);
  }
};
}  // namespace

TEST(UIGlyphCache, CachedIconLandsWhereTheWidgetIs) {
  ClearGlyphCache();
  QWidget window;
  window.resize(100, 80);
  window.setStyleSheet(QStringLiteral("background: white"));
  window.setAutoFillBackground(true);
  IconChild child(&window);
  child.setGeometry(30, 20, 40, 40);
  for (qreal dpr : {1.0, 1.5}) {
    for (int pass = 0; pass < 2; ++pass) {  // the second pass comes from the cache
      // The image is sized in device pixels, 150 by 120 at ratio 1.5, while render() keeps working
      // in logical units.
      QImage img(QSize(100, 80) * dpr, QImage::Format_ARGB32_Premultiplied);
      img.setDevicePixelRatio(dpr);
      img.fill(Qt::white);
      window.render(&img);
      img.save(TestOutputDir(QStringLiteral("painter")) + QStringLiteral("/icon-in-widget-%1-%2.png").arg(dpr).arg(pass));
      // The square spans 2..22 of the 24-unit icon: window 36..56 by 26..46.
      EXPECT_EQ(img.pixel(int(37 * dpr), int(27 * dpr)), QColor(0xCC, 0, 0).rgb()) << dpr << pass;
      EXPECT_EQ(img.pixel(int(55 * dpr), int(45 * dpr)), QColor(0xCC, 0, 0).rgb()) << dpr << pass;
      EXPECT_EQ(img.pixel(int(35 * dpr), int(27 * dpr)), QColor(Qt::white).rgb()) << dpr << pass;
      EXPECT_EQ(img.pixel(int(57 * dpr), int(45 * dpr)), QColor(Qt::white).rgb()) << dpr << pass;
    }
  }
  // One raster per ratio, 24 pixels wide at 1.0 and 36 at 1.5; the second passes add none.
  EXPECT_EQ(GlyphCacheCount(), 2);
}
