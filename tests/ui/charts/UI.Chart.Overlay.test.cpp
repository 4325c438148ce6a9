/*
 * Checks what the chart draws on top of its data: the tooltip, the crosshair and the band of a
 * shift drag. The placement of the tooltip is tested as plain arithmetic; the rest mostly compares
 * a rendering taken before a gesture with one taken after it, pixel by pixel. For that to work the
 * chart is painted without its enter animation and in the light theme, whose tokens give the
 * expected colours.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QTest>

#include "UI.Chart.h"
#include "UI.Theme.h"

namespace {

TUIChartSeries Series(const QString& AName, std::vector<double> AData) {
  return TUIChartSeries::Create(AName, AData, 0);
}

QStringList Labels(int n) {
  QStringList l;
  for (int i = 0; i < n; ++i) l << QStringLiteral("Dia %1").arg(i + 1);
  return l;
}

void FillChart(TUIChart& c, TUIChartType AType, const std::vector<TUIChartSeries>& ASeries, int ALabels = 8) {
  // The mode belongs to the shared theme engine and may have been changed by another test, so it
  // is set for each chart before anything is painted.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  c.resize(600, 320);
  c.SetEnterAnimation(false);
  c.SetChartType(AType);
  c.SetSeries(Labels(ALabels), ASeries);
  // This first paint produces the plot area, columns and legend boxes that the tests use for their
  // mouse positions.
  c.grab();
}

QImage Render(TUIChart& c) { return c.grab().toImage(); }

// A mouse move as the window system sends it, with buttons and keys held.
void MoveOverlay(TUIChart& c, QPointF APos, Qt::MouseButtons AButtons = Qt::NoButton,
          Qt::KeyboardModifiers AMods = Qt::NoModifier) {
  QMouseEvent e(QEvent::MouseMove, APos, c.mapToGlobal(APos), Qt::NoButton, AButtons, AMods);
  QApplication::sendEvent(&c, &e);
}

const TUITokens& Tokens() { return TUIThemeEngine::Current()->Tokens(); }

// A colour at an alpha laid over an opaque pixel.
QColor Over(TAlphaColor AColor, float AAlpha, QColor ABelow) {
  const QColor f = QColor::fromRgba(AColor);
  // Mixes one channel and rounds to the nearest whole number: black at 0.12 over white gives 255 *
  // 0.88 + 0.5 = 224.9, cut to 224.
  const auto mix = [&](int a, int b) { return int(a * AAlpha + b * (1 - AAlpha) + 0.5); };
  return QColor(mix(f.red(), ABelow.red()), mix(f.green(), ABelow.green()), mix(f.blue(), ABelow.blue()));
}

// Compares channel by channel and ignores alpha. The tolerance absorbs rounding differences
// between this mix and the painter's own blending.
bool Near(QColor A, QColor B, int ATol = 2) {
  return std::abs(A.red() - B.red()) <= ATol && std::abs(A.green() - B.green()) <= ATol &&
         std::abs(A.blue() - B.blue()) <= ATol;
}

// Pixels of a column band [x0, x1] between two heights that differ between two images.
int Changed(const QImage& A, const QImage& B, int x0, int x1, int y0, int y1) {
  // Both ends of each range count. The caller has to keep the band inside both images.
  int n = 0;
  for (int x = x0; x <= x1; ++x)
    for (int y = y0; y <= y1; ++y)
      if (A.pixel(x, y) != B.pixel(x, y)) ++n;
  return n;
}

}  // namespace

TEST(ChartOverlay, TooltipPlacementFlipsAndStaysInside) {
  const QRectF b(0, 0, 400, 300);
  // The box goes 14 right of the anchor and 4 above it: 100 + 14 = 114 and 100 - 4 - 40 = 56. At
  // the right edge 350 + 14 + 80 passes 400, so it flips to 350 - 14 - 80 = 256. Near the top it
  // drops to 20 + 4 = 24; with a height of 290 that would pass 300, so it ends 4 short of the
  // bottom, at 6. If neither side fits, it keeps 4 from the left edge.
  const struct {
    const char* Name;
    QPointF Anchor;
    double W, H;
    QRectF Bounds;
    QPointF Want;
  } cases[] = {
      {"right of and above the anchor", {100, 100}, 80, 40, b, {114, 56}},
      {"left of it at the right edge", {350, 100}, 80, 40, b, {256, 56}},
      {"below it at the top", {100, 20}, 80, 40, b, {114, 24}},
      {"pushed up when taller than the room below", {100, 20}, 80, 290, b, {114, 6}},
      {"kept off the left edge when neither side fits", {50, 100}, 80, 40, QRectF(0, 0, 100, 300), {4, 56}},
  };
  for (const auto& k : cases) {
    const QRectF r = PlaceChartTooltip(k.Anchor, k.W, k.H, k.Bounds);
    EXPECT_EQ(r.topLeft(), k.Want) << k.Name;
    EXPECT_EQ(r.size(), QSizeF(k.W, k.H)) << k.Name;
  }
}

TEST(ChartOverlay, HoveringABarShowsTheColumnTooltipWithItsCrosshair) {
  TUIChart c;
  c.SetShowLegend(true);
  FillChart(c, TUIChartType::ctBar, {Series("Vendas", {30, 5, 40, 8, 20, 10, 25, 12})});
  // Taken before any hover, as the reference for every comparison below.
  const QImage before = Render(c);
  const QRectF plot = c.PlotArea();
  const QRectF full(0, 0, c.width(), c.height());
  // Column 1 has a short bar: the crosshair shows above it.
  const double cx = c.ColumnX()[1];
  MoveOverlay(c, QPointF(cx + 3, plot.bottom() - 4));
  EXPECT_EQ(c.HoverSeries(), 0);
  EXPECT_EQ(c.HoverPoint(), 1);
  bool multi = false;
  const QRectF box = c.TooltipRect(full, &multi);
  EXPECT_TRUE(multi) << "the rich tooltip: category header and a row per series";
  // One series is one row of 17 plus a fixed 28.
  EXPECT_EQ(box.height(), 17 + 28);
  EXPECT_EQ(box.left(), cx + 14) << "anchored on the column, not on the mouse";
  const QImage after = Render(c);
  // The box body, away from its texts, and its shadow two units down and right.
  EXPECT_EQ(after.pixelColor(QPointF(box.left() + 3, box.bottom() - 3).toPoint()).rgb(),
            QColor::fromRgba(Tokens().Color.BGSubtle).rgb());
  const QPoint shadow = QPointF(box.center().x(), box.bottom() + 1).toPoint();
  // The shadow is see-through, so the expected colour is black at 12% over whatever the earlier
  // image had at that pixel.
  EXPECT_TRUE(Near(after.pixelColor(shadow), Over(0xFF000000, 0.12f, before.pixelColor(shadow)), 3));
  const int xs = int(cx);
  // Stops 4 units above the short bar, so a change in the bar itself doesn't count as crosshair.
  const int top = int(plot.top()) + 2, low = int(c.HitRects()[0][1].top()) - 4;
  const int dashed = Changed(before, after, xs - 1, xs + 1, top, low);
  // The dashes leave gaps, so only a third of the height is demanded. The tooltip starts 14 units
  // to the right and can't add to the count.
  EXPECT_GT(dashed, (low - top) / 3) << "a dashed line down the column";

  // Over a legend swatch: the slice or series is marked, no tooltip.
  MoveOverlay(c, c.LegendRects()[0].center());
  EXPECT_EQ(c.HoverSeries(), -2);
  EXPECT_TRUE(c.TooltipRect(full).isEmpty());
  const QImage legend = Render(c);
  EXPECT_EQ(Changed(before, legend, xs - 1, xs + 1, top, low), 0) << "and no crosshair";

  // Near the right edge the box goes left of the column.
  MoveOverlay(c, QPointF(c.ColumnX()[7], plot.bottom() - 4));
  const QRectF right = c.TooltipRect(full);
  // To the right of the last column the box would leave the chart, so its right edge ends 14 units
  // left of that column.
  EXPECT_EQ(right.right(), c.ColumnX()[7] - 14);
}

TEST(ChartOverlay, TooltipFormPerTypeAndSwitches) {
  // Hover taken from the keyboard (first point of the first visible series),
  // so that every type gets one the same way.
  const struct {
    const char* Name;
    TUIChartType Type;
    // In these cases the rich switch gives the column form even for one series, while the multi
    // switch needs more than one. Donut, pie and gauge keep the single form whichever switch is
    // on.
    bool Rich, Multi;
    int SeriesCount;
    bool WantMulti;
    // The column form is 17 per visible series plus 28, so two rows make 62. The single form is 40
    // with both a name and a label.
    double WantHeight;
  } cases[] = {
      {"bar, rich, one series", TUIChartType::ctBar, true, false, 1, true, 17 + 28},
      {"line, rich, a hidden series gets no row", TUIChartType::ctLine, true, false, 3, true, 2 * 17 + 28},
      {"donut keeps the single form", TUIChartType::ctDonut, true, true, 2, false, 40},
      {"pie with multi keeps the single form", TUIChartType::ctPie, false, true, 2, false, 40},
      {"line, multi, several series", TUIChartType::ctLine, false, true, 3, true, 2 * 17 + 28},
      {"line, multi, one series", TUIChartType::ctLine, false, true, 1, false, 40},
      {"gauge with multi", TUIChartType::ctGauge, false, true, 2, false, 40},
      {"combo, rich", TUIChartType::ctCombo, true, false, 2, true, 2 * 17 + 28},
  };
  for (const auto& k : cases) {
    TUIChart c;
    c.SetRichTooltip(k.Rich);
    c.SetMultiTooltip(k.Multi);
    std::vector<TUIChartSeries> series;
    for (int i = 0; i < k.SeriesCount; ++i) series.push_back(Series(QStringLiteral("S%1").arg(i), {3, 4, 5, 6}));
    FillChart(c, k.Type, series, 4);
    // A count of three marks the case with a hidden series: two rows remain, and the height must
    // follow the visible ones.
    if (k.SeriesCount == 3) {
      // Hide the middle series through its legend swatch.
      QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, c.LegendRects()[1].center().toPoint());
      ASSERT_FALSE(c.Series()[1].Visible) << k.Name;
    }
    // Called directly, so the chart needs neither a shown window nor keyboard focus.
    ASSERT_TRUE(c.HandleNavKey(Qt::Key_Right)) << k.Name;
    Render(c);
    bool multi = false;
    const QRectF box = c.TooltipRect(QRectF(0, 0, c.width(), c.height()), &multi);
    EXPECT_EQ(multi, k.WantMulti) << k.Name;
    EXPECT_EQ(box.height(), k.WantHeight) << k.Name;
  }

  // Single form without a series name and without a label: just the value, 28 high.
  TUIChart bare;
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  bare.resize(400, 300);
  bare.SetEnterAnimation(false);
  bare.SetChartType(TUIChartType::ctPie);
  bare.SetSeries({}, {Series("", {3, 4})});
  ASSERT_TRUE(bare.HandleNavKey(Qt::Key_Right));
  Render(bare);
  EXPECT_EQ(bare.TooltipRect(QRectF(0, 0, 400, 300)).height(), 28);
  bare.SetShowTooltip(false);
  // The highlight stays while the switch changes, so the tooltip is all that can differ between
  // the two images.
  const QImage off = Render(bare);
  bare.SetShowTooltip(true);
  EXPECT_NE(Render(bare), off) << "ShowTooltip draws it";
}

TEST(ChartOverlay, ShiftDragShowsTheBandClampedToThePlot) {
  TUIChart c;
  c.SetZoomPanEnabled(true);
  // Without this the tooltip would change pixels too and spoil the comparisons with the earlier
  // image.
  c.SetShowTooltip(false);
  FillChart(c, TUIChartType::ctLine, {Series("A", {3, 8, 2, 9, 4, 7, 5, 6, 1, 4, 6, 2})}, 12);
  const QRectF plot = c.PlotArea();
  const QImage before = Render(c);
  const int y = int(plot.top() + plot.height() * 0.3);
  const int x0 = int(plot.center().x()), x1 = x0 + 100;
  const QColor tint = QColor::fromRgba(Tokens().Color.Primary);

  QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x0, y));
  MoveOverlay(c, QPointF(x1, y), Qt::LeftButton, Qt::ShiftModifier);
  ASSERT_TRUE(c.Selecting());
  const QImage right = Render(c);
  // The samples lie just inside both edges and in the middle. Each is compared with the tint at
  // 14% over its own earlier pixel, so grid and line under the band don't matter.
  for (int x : {x0 + 1, x0 + 50, x1 - 1}) {
    const QPoint at(x, int(plot.top()) + 40);
    EXPECT_TRUE(Near(right.pixelColor(at), Over(tint.rgba(), 0.14f, before.pixelColor(at))))
        << x << " " << right.pixelColor(at).name().toStdString();
  }
  for (int x : {x0 - 2, x1 + 2}) {
    const QPoint at(x, int(plot.top()) + 40);
    EXPECT_EQ(right.pixel(at), before.pixel(at)) << "outside the band " << x;
  }
  // The release point decides, not the farthest point of the drag: the band was 100 wide, but the
  // release is only 2 units from the press.
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x0 + 2, y));  // under 4 units: no zoom
  EXPECT_FALSE(c.Selecting());
  EXPECT_FALSE(c.IsZoomed());
  EXPECT_EQ(Render(c), before) << "the band goes with the drag";

  // Dragged leftwards: the same band.
  QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x1, y));
  MoveOverlay(c, QPointF(x0, y), Qt::LeftButton, Qt::ShiftModifier);
  // The whole image has to match, so the band must come out the same whichever end the drag began
  // at.
  EXPECT_EQ(Render(c), right);
  // Releasing where the drag began cancels it, which leaves the chart unzoomed for the next step.
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x1, y));

  // Past the plot's right edge the band stops at the edge.
  QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x0, y));
  MoveOverlay(c, QPointF(c.width() - 2, y), Qt::LeftButton, Qt::ShiftModifier);
  const QImage past = Render(c);
  const QPoint inside(int(plot.right()) - 2, int(plot.top()) + 40), outside(int(plot.right()) + 2, int(plot.top()) + 40);
  EXPECT_TRUE(Near(past.pixelColor(inside), Over(tint.rgba(), 0.14f, before.pixelColor(inside))));
  EXPECT_EQ(past.pixel(outside), before.pixel(outside));
  // Released far enough: the band becomes the zoom window.
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(c.width() - 2, y));
  EXPECT_TRUE(c.IsZoomed());
  // The release lies beyond the plot, yet the selection ends at the last of the twelve categories,
  // index 11.
  EXPECT_EQ(c.ViewLast(), 11);
}

TEST(ChartOverlay, MouseCrosshairFollowsTheMouseOnLinesWithoutTheRichTooltip) {
  TUIChart c;
  c.SetRichTooltip(false);
  c.SetShowCrosshair(true);
  c.SetShowTooltip(false);
  // Only the last value is high, so the line runs low across most of the plot and the upper part,
  // where the crosshair is looked for, stays empty.
  FillChart(c, TUIChartType::ctLine, {Series("A", {1, 1, 1, 1, 1, 1, 1, 10})});
  const QRectF plot = c.PlotArea();
  const QImage before = Render(c);
  const int x = int(plot.left() + plot.width() * 0.37);
  MoveOverlay(c, QPointF(x, plot.top() + 10));
  const QImage after = Render(c);
  const int top = int(plot.top()) + 2, low = int(plot.top() + plot.height() * 0.6);
  // Two pixel columns are counted because a thin line on a whole coordinate can fall on either
  // side of it.
  EXPECT_GT(Changed(before, after, x - 1, x, top, low), (low - top) / 3);
  EXPECT_EQ(Changed(before, after, x + 3, x + 20, top, low), 0);
  c.SetShowCrosshair(false);
  // With the crosshair off the image equals the one before the move, so the mouse had changed
  // nothing else.
  EXPECT_EQ(Render(c), before);
}

TEST(ChartOverlay, CrosshairIsDashedAndDrawnOnThePlotEdgesOnly) {
  TUIChart c;
  const TUITokens& t = Tokens();
  const QRectF plot(10, 10, 80, 70);
  const struct {
    // The plot spans 10 to 90. Both edges still draw; half a unit beyond either of them nothing
    // does.
    float X;
    bool Drawn;
  } cases[] = {{10, true}, {90, true}, {50.5f, true}, {9.5f, false}, {90.5f, false}};
  for (const auto& k : cases) {
    QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::white);
    {
      // The inner scope ends the painter before the pixels are read.
      QPainter p(&img);
      c.PaintCrosshair(p, plot, t, k.X);
    }
    int changed = 0, column = 0;
    for (int x = 0; x < 100; ++x)
      for (int y = 0; y < 100; ++y)
        if (img.pixel(x, y) != qRgb(255, 255, 255)) {
          ++changed;
          EXPECT_TRUE(y >= 10 && y < 80) << "inside the plot's height";
        }
    // On and off: 4 on, 3 off down the 70 units of the plot.
    const int px = k.X == 50.5f ? 50 : -1;
    EXPECT_EQ(changed > 0, k.Drawn) << k.X;
    // Only 50.5 is counted exactly: a line one unit wide centred there fills pixel column 50,
    // while at a whole coordinate it would straddle two columns.
    if (px >= 0) {
      for (int y = 10; y < 80; ++y) column += img.pixel(px, y) != qRgb(255, 255, 255);
      EXPECT_EQ(column, 40) << "ten dashes of four";
    }
  }
  QImage img(100, 100, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::white);
  {
    QPainter p(&img);
    // An empty plot draws nothing, even though x 0 lies on both of its edges.
    c.PaintCrosshair(p, QRectF(), t, 0);
  }
  EXPECT_EQ(img.pixel(0, 0), qRgb(255, 255, 255));
}
