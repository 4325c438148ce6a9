/*
 * Checks the icon set both as text and as pixels. One test pins the exact SVG of one icon, the
 * path of another and the empty path outside the range; the other runs through every icon, parses
 * it with Qt's SVG renderer, compares its path with those already seen and counts its painted
 * pixels. Parser messages reach the test through a temporary Qt message handler that fills a list
 * shared by the helpers. The loop also builds a sheet of all icons and saves it as a PNG.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include "Nimbo.Icons.h"
#include "TestSupport.h"
#include "UI.Painter.h"

namespace {

// What the SVG parser complained about while reading one source.
QStringList g_svgWarnings;
void CollectWarnings(QtMsgType, const QMessageLogContext&, const QString& msg) { g_svgWarnings << msg; }

// A Qt message handler is a plain function pointer and can't capture, hence the shared list. It is
// cleared first so one icon's messages don't count against the next, and the previous handler is
// put back before returning.
QStringList ParseWarnings(const QString& svg) {
  g_svgWarnings.clear();
  QtMessageHandler old = qInstallMessageHandler(CollectWarnings);
  QSvgRenderer r(svg.toUtf8());
  qInstallMessageHandler(old);
  // An invalid document may leave the list empty, so it gets an entry of its own; otherwise the
  // caller's comparison with "" would pass.
  return r.isValid() ? g_svgWarnings : QStringList{QStringLiteral("not valid")};
}

}  // namespace

TEST(NimboIcons, SvgIsOneRoundedStrokePath) {
  EXPECT_EQ(NimboIconSvg(niPlus),
            QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" fill=\"none\" viewBox=\"0 0 24 24\" "
                           "stroke-width=\"1.5\" stroke=\"currentColor\"><path stroke-linecap=\"round\" "
                           "stroke-linejoin=\"round\" d=\"M12 4.5v15m7.5-7.5h-15\"/></svg>"));
  EXPECT_EQ(NimboIconPath(niBarcode), QStringLiteral("M3.75 4.5v15M6.75 4.5v15M9 4.5v15M12.75 4.5v15M15 4.5v15M18 4.5v15M20.25 4.5v15"));
  // Valid icons run from 0 to kNimboIconCount - 1, so the count and -1 are the nearest values
  // outside on either side.
  EXPECT_TRUE(NimboIconPath(static_cast<TNimboIcon>(kNimboIconCount)).isEmpty());
  EXPECT_TRUE(NimboIconPath(static_cast<TNimboIcon>(-1)).isEmpty());
}

// Every icon parses, has its own drawing, and paints visible strokes in the tint.
TEST(NimboIcons, EveryIconRendersInTheTint) {
  // Ten columns by four rows hold 40 icons. Icon 23 lands in column 3, row 2, at (152, 104): 8
  // units of margin centre a 32 unit icon in its 48 unit cell.
  const int cell = 48;
  QImage sheet(cell * 10, cell * 4, QImage::Format_ARGB32_Premultiplied);
  sheet.fill(Qt::white);
  QPainter sp(&sheet);
  QStringList seen;
  for (int i = 0; i < kNimboIconCount; ++i) {
    const auto icon = static_cast<TNimboIcon>(i);
    const QString svg = NimboIconSvg(icon);
    SCOPED_TRACE(i);
    EXPECT_EQ(svg.count(QStringLiteral("<path ")), 1);
    EXPECT_EQ(ParseWarnings(svg).join(u';').toStdString(), "");
    const QString path = NimboIconPath(icon);
    EXPECT_GE(path.size(), 20);
    EXPECT_FALSE(seen.contains(path));
    seen << path;

    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    {
      QPainter p(&img);
      DrawSvg(p, svg, QRectF(0, 0, 32, 32), 1, 0xFF1D4ED8);
    }
    int inked = 0, tinted = 0;
    for (int y = 0; y < img.height(); ++y)
      for (int x = 0; x < img.width(); ++x) {
        const QColor c = img.pixelColor(x, y);
        // Faint edge pixels from antialiasing are left out, since their colour is imprecise at low
        // alpha.
        if (c.alpha() < 128) continue;
        ++inked;
        // The tint has red 29 and blue 216, a gap of 187. A stroke left black has no gap, so it
        // would count as inked but not as tinted.
        if (c.blue() > c.red() + 60) ++tinted;
      }
    EXPECT_GT(inked, 15);
    EXPECT_EQ(tinted, inked);  // strokes only, all in the current colour
    DrawSvg(sp, svg, QRectF((i % 10) * cell + 8, (i / 10) * cell + 8, 32, 32), 1, 0xFF111827);
  }
  // The painter has to finish before the sheet is saved.
  sp.end();
  sheet.save(TestOutputDir(QStringLiteral("backoffice")) + QStringLiteral("/icons.png"));
}
