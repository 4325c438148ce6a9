/*
 * Tests the chart's zoom and pan arithmetic first without a widget, then the same rules through
 * mouse and wheel events sent to a chart. Fill gives each widget its data and paints it once,
 * because the hit rectangles, hit points and legend boxes that the tests aim at come from
 * painting. After a zoom or a toggled series the tests paint again before they read those shapes.
 * Callbacks collect clicks and zoom changes, so the tests can tell which gesture caused what.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <cmath>
#include <limits>

#include "UI.Chart.h"
#include "UI.Chart.Interaction.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::pair<int, int> Window(const TUIChartView& v) { return {v.First(), v.Last()}; }

TUIChartView View(int ACount, int AFirst, int ALast) {
  TUIChartView v(ACount);
  v.Select(AFirst, ALast);
  return v;
}

// A bar chart over n categories, painted once so its hit shapes exist.
void Fill(TUIChart& c, int n, TUIChartType AType = TUIChartType::ctBar) {
  c.resize(600, 300);
  // With the enter animation off, a single grab paints the shapes at their final size and place.
  c.SetEnterAnimation(false);
  c.SetChartType(AType);
  QStringList labels;
  std::vector<double> a, b;
  for (int i = 0; i < n; ++i) {
    labels << QString::number(i);
    // The first series is 10 plus the index, so a reported value also proves which category was
    // hit.
    a.push_back(10 + i);
    b.push_back(5 + i % 3);
  }
  c.SetSeries(labels, {TUIChartSeries::Create("A", a, 0), TUIChartSeries::Create("B", b, 0)});
  c.grab();
}

void Paint(TUIChart& c) { c.grab(); }

// A plain mouse move with no button down.
void Move(TUIChart& c, QPoint APos) {
  QMouseEvent e(QEvent::MouseMove, QPointF(APos), c.mapToGlobal(QPointF(APos)), Qt::NoButton, Qt::NoButton,
                Qt::NoModifier);
  // sendEvent delivers the event before it returns, so the hover state can be checked on the very
  // next line.
  QApplication::sendEvent(&c, &e);
}

void Wheel(TUIChart& c, int ADelta, QPointF APos, bool* AAccepted = nullptr) {
  // The delta is the wheel angle in Qt's units, where 120 is one notch of an ordinary wheel.
  QWheelEvent e(APos, c.mapToGlobal(APos), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  // Accepted is set beforehand, so a false afterwards means the chart ignored the event.
  e.setAccepted(true);
  QApplication::sendEvent(&c, &e);
  if (AAccepted) *AAccepted = e.isAccepted();
}

}  // namespace

TEST(ChartView, WindowOperations) {
  TUIChartView v(10);
  EXPECT_EQ(Window(v), std::make_pair(0, 9));
  EXPECT_FALSE(v.IsZoomed());
  // The factor scales the number of visible categories: 10 * 0.8 = 8, spread around the anchor
  // 4.5, gives 1..8. Next, 8 * 0.8 = 6.4 becomes 6, which gives 2..7.
  v.ZoomAt(4.5, 0.8);
  EXPECT_EQ(Window(v), std::make_pair(1, 8));
  v.ZoomAt(4.5, 0.8);  // span 8 -> 6, the anchor keeps its place
  EXPECT_EQ(Window(v), std::make_pair(2, 7));
  EXPECT_TRUE(v.IsZoomed());

  struct Case {
    const char* Name;
    TUIChartView Start;
    std::function<void(TUIChartView&)> Op;
    int First, Last;
  };
  // A window keeps at least two categories if there are that many: selecting 5 alone gives 5..6,
  // and selecting 9, the last one, grows backwards to 8..9. Panning and EnsureVisible keep the
  // width and stop at the ends, so 2..5 has to move only to 5..8 to show 8. An empty view stays
  // 0..-1, and a zero or NaN factor changes nothing.
  const std::vector<Case> cases = {
      {"zoom out on the full window", TUIChartView(10), [](TUIChartView& w) { w.ZoomAt(4.5, 1.25); }, 0, 9},
      {"zoom in on 3 stops at 2", TUIChartView(3), [](TUIChartView& w) { w.ZoomAt(1, 0.8); w.ZoomAt(1, 0.8); }, 0, 1},
      {"select backwards", TUIChartView(10), [](TUIChartView& w) { w.Select(7, 3); }, 3, 7},
      {"select one", TUIChartView(10), [](TUIChartView& w) { w.Select(5, 5); }, 5, 6},
      {"select one at the end", TUIChartView(10), [](TUIChartView& w) { w.Select(9, 9); }, 8, 9},
      {"select out of range", TUIChartView(10), [](TUIChartView& w) { w.Select(-4, 40); }, 0, 9},
      {"pan past the start", View(10, 2, 5), [](TUIChartView& w) { w.PanBy(-10); }, 0, 3},
      {"pan past the end", View(10, 2, 5), [](TUIChartView& w) { w.PanBy(100); }, 6, 9},
      {"ensure right", View(10, 2, 5), [](TUIChartView& w) { w.EnsureVisible(8); }, 5, 8},
      {"ensure left", View(10, 2, 5), [](TUIChartView& w) { w.EnsureVisible(0); }, 0, 3},
      {"ensure inside", View(10, 2, 5), [](TUIChartView& w) { w.EnsureVisible(4); }, 2, 5},
      {"empty", TUIChartView(0), [](TUIChartView& w) { w.ZoomAt(0, 0.5); w.Select(1, 2); w.PanBy(3); }, 0, -1},
      {"one category", TUIChartView(1), [](TUIChartView& w) { w.ZoomAt(0, 0.5); }, 0, 0},
      {"bad factor", TUIChartView(10), [](TUIChartView& w) { w.ZoomAt(3, 0); w.ZoomAt(3, kNaN); }, 0, 9},
  };
  for (const Case& k : cases) {
    // Each operation works on a copy, because k is const and the operation changes its argument.
    TUIChartView w = k.Start;
    k.Op(w);
    EXPECT_EQ(Window(w), std::make_pair(k.First, k.Last)) << k.Name;
  }

  const TUIChartView w = View(10, 2, 5);
  // Four categories over 400 units make slots of 100 starting at x 100, so index 2 is centred at
  // 150 and index 3 at 250. IndexAt and XOf must undo each other for fractions too: 4.25 lies at
  // 375 and comes back as 4.25.
  EXPECT_DOUBLE_EQ(w.IndexAt(100 + 50, 100, 400), 2.0);  // the first slot's centre
  EXPECT_FLOAT_EQ(w.XOf(3, 100, 400), 100 + 150);
  EXPECT_DOUBLE_EQ(w.IndexAt(w.XOf(4.25, 100, 400), 100, 400), 4.25);

  // NaN entries are skipped but keep their index. 15 is 5 away from both 10 and 20, and the
  // earlier one wins.
  EXPECT_EQ(NearestValueIndex({kNaN, 10, 20, 30}, 15), 1);  // the first of equal distances
  EXPECT_EQ(NearestValueIndex({kNaN, 10, 20, 30}, 26), 3);
  EXPECT_EQ(NearestValueIndex({kNaN}, 26), -1);
  // (3, 4) is 5 away from the origin and beats (0, 10) at 10; the point with a NaN coordinate
  // can't win.
  EXPECT_EQ(NearestPointIndex({{kNaN, 0}, {0, 10}, {3, 4}}, QPointF(0, 0)), 2);
  // Each row is position, direction, count and expected index. From -1 a step forward enters at 0
  // and a step back at the last index; the ends hold instead of wrapping round, and a count of
  // zero gives -1.
  const std::vector<std::tuple<int, int, int, int>> steps = {
      {-1, 1, 5, 0}, {-1, -1, 5, 4}, {2, 1, 5, 3}, {4, 1, 5, 4}, {0, -1, 5, 0}, {3, 1, 0, -1}};
  for (const auto& [p, d, n, want] : steps) EXPECT_EQ(StepIndex(p, d, n), want) << p << " " << d << " " << n;
}

TEST(ChartMouse, ClickOnAZoomedChartReportsDataIndices) {
  TUIChart c;
  c.SetZoomPanEnabled(true);
  std::vector<std::tuple<int, int, double>> clicks;
  c.OnDataPointClick = [&](TUIChart*, int s, int d, double v) { clicks.emplace_back(s, d, v); };
  std::vector<std::pair<int, int>> zooms;
  c.OnZoomChanged = [&](TUIChart*, int a, int b) { zooms.emplace_back(a, b); };
  Fill(c, 30);
  c.ZoomTo(20, 29);
  ASSERT_EQ(zooms, (std::vector<std::pair<int, int>>{{20, 29}}));
  // Paint again after the zoom, or the rectangles would still belong to all 30 categories.
  Paint(c);
  ASSERT_EQ(c.HitRects()[0].size(), 10u);  // window-relative
  const QPoint third = c.HitRects()[0][2].center().toPoint();
  QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, third);
  ASSERT_EQ(clicks.size(), 1u);
  // The third visible bar is 20 + 2 = category 22, whose value in the first series is 10 + 22 =
  // 32.
  EXPECT_EQ(clicks[0], std::make_tuple(0, 22, 32.0));

  int s = -1, p = -1;
  ASSERT_TRUE(c.NearestPoint(third.x(), third.y(), s, p));
  EXPECT_EQ(s, 0);
  EXPECT_EQ(p, 22);

  // A double click in the plot resets the zoom and clicks nothing.
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(third), c.mapToGlobal(QPointF(third)), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  // Only the double click event is sent, with no press before it, so a new entry in clicks could
  // come only from the double click itself.
  QApplication::sendEvent(&c, &dbl);
  EXPECT_FALSE(c.IsZoomed());
  EXPECT_EQ(clicks.size(), 1u);
  EXPECT_EQ(zooms.back(), std::make_pair(0, 29));
}

TEST(ChartMouse, DragsPanAndShiftDragsSelectFromFourUnits) {
  TUIChart c;
  c.SetZoomPanEnabled(true);
  Fill(c, 20);
  c.ZoomTo(5, 9);
  Paint(c);
  const QRectF plot = c.PlotArea();
  const int y = int(plot.center().y());
  const int x0 = int(plot.center().x());
  // The window 5..9 shows five categories, so one column is a fifth of the plot's width.
  const double column = plot.width() / 5;

  QTest::mousePress(&c, Qt::LeftButton, Qt::NoModifier, QPoint(x0, y));
  QTest::mouseMove(&c, QPoint(x0 + 3, y));
  EXPECT_EQ(c.ViewFirst(), 5);  // 3 units: not yet panning
  // The extra unit makes up for the fraction that int() cuts off, so the drag covers two full
  // columns and the window goes from 5 to 3.
  QTest::mouseMove(&c, QPoint(x0 + int(2 * column) + 1, y));
  EXPECT_EQ(c.ViewFirst(), 3);  // dragging right shows earlier categories
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::NoModifier, QPoint(x0 + int(2 * column) + 1, y));
  EXPECT_EQ(c.ViewLast(), 7);

  Paint(c);
  QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x0, y));
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(x0 + 3, y));
  EXPECT_EQ(std::make_pair(c.ViewFirst(), c.ViewLast()), std::make_pair(3, 7));  // 3 units: no zoom
  // Centres of the first and third visible slots. With the window at 3..7 these are categories 3
  // and 5, the selection expected below.
  const int left = int(plot.left() + 0.5 * column), right = int(plot.left() + 2.5 * column);
  QTest::mousePress(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(left, y));
  QTest::mouseRelease(&c, Qt::LeftButton, Qt::ShiftModifier, QPoint(right, y));
  EXPECT_EQ(std::make_pair(c.ViewFirst(), c.ViewLast()), std::make_pair(3, 5));
}

TEST(ChartMouse, WheelZoomsPerWholeNotchAndPassesOnUnzoomedWheelDown) {
  TUIChart c;
  c.SetZoomPanEnabled(true);
  Fill(c, 10);
  const QPointF mid = c.PlotArea().center();
  bool accepted = true;
  Wheel(c, -120, mid, &accepted);
  EXPECT_FALSE(accepted);  // nothing to zoom out of: the page scrolls instead
  EXPECT_FALSE(c.IsZoomed());
  Wheel(c, 120, mid, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(c.ViewLast() - c.ViewFirst() + 1, 8);
  // Small deltas add up between events: 40 + 40 = 80 is short of 120 and zooms nothing. The third
  // 40 completes the notch and takes the span from 8 to 6.
  for (int i = 0; i < 2; ++i) Wheel(c, 40, mid);  // two thirds of a notch
  EXPECT_EQ(c.ViewLast() - c.ViewFirst() + 1, 8);
  Wheel(c, 40, mid);
  EXPECT_EQ(c.ViewLast() - c.ViewFirst() + 1, 6);
  // A notch down is accepted now because the chart is zoomed; the span goes from 6 back to 8.
  Wheel(c, -120, mid, &accepted);
  EXPECT_TRUE(accepted);
  EXPECT_EQ(c.ViewLast() - c.ViewFirst() + 1, 8);

  TUIChart off;  // zoom and pan switched off: the wheel is not the chart's
  Fill(off, 10);
  Wheel(off, 120, off.PlotArea().center(), &accepted);
  EXPECT_FALSE(accepted);
  EXPECT_FALSE(off.IsZoomed());
}

TEST(ChartMouse, LegendSwatchesToggleSeriesButNotCategories) {
  TUIChart c;
  Fill(c, 5, TUIChartType::ctLine);
  ASSERT_EQ(c.LegendRects().size(), 2u);
  // A copy, because hiding the series and painting again rebuilds the list. The second click still
  // uses it, so the swatch must not move when its series is hidden.
  const QRectF sw = c.LegendRects()[1];
  QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, sw.center().toPoint());
  EXPECT_FALSE(c.Series()[1].Visible);
  Paint(c);
  EXPECT_EQ(c.HitPts()[1][0], QPointF(0, 0));  // hidden: not drawn, not hit
  QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, sw.center().toPoint());
  EXPECT_TRUE(c.Series()[1].Visible);
  QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, QPoint(int(sw.right()) + 10, int(sw.center().y())));
  EXPECT_TRUE(c.Series()[0].Visible);  // the name is not the swatch

  // Hovering a swatch marks it as (-2, entry).
  Move(c, c.LegendRects()[0].center().toPoint());
  EXPECT_EQ(c.HoverSeries(), -2);
  EXPECT_EQ(c.HoverPoint(), 0);
  // Hovering the legend is not a highlight, so code that asks for the highlighted series still
  // gets -1.
  EXPECT_EQ(c.HighlightSeries(), -1);

  TUIChart donut;
  Fill(donut, 4, TUIChartType::ctDonut);
  // A donut lists its four categories in the legend, not its two series.
  ASSERT_EQ(donut.LegendRects().size(), 4u);
  QTest::mouseClick(&donut, Qt::LeftButton, Qt::NoModifier, donut.LegendRects()[0].center().toPoint());
  EXPECT_TRUE(donut.Series()[0].Visible);  // a category swatch hides no series
}

TEST(ChartMouse, HoverAndHitTestsPerType) {
  TUIChart c;
  Fill(c, 6, TUIChartType::ctLine);
  const QPointF pt = c.HitPts()[0][3];
  int s = -1, p = -1;
  // An offset of 5 and 6 is about 7.8 units, just inside the radius; 7 and 6 is about 9.2, outside
  // it. Cutting the point to whole units shifts both slightly.
  EXPECT_TRUE(c.ChartHitTest(int(pt.x()) + 5, int(pt.y()) + 6, s, p));  // within 8
  EXPECT_EQ(std::make_pair(s, p), std::make_pair(0, 3));
  EXPECT_FALSE(c.ChartHitTest(int(pt.x()) + 7, int(pt.y()) + 6, s, p));
  // In the rich mode the whole column hovers.
  Move(c, QPoint(int(c.ColumnX()[4]) + 3, int(c.PlotArea().top()) + 5));
  EXPECT_EQ(c.HoverPoint(), 4);
  EXPECT_GE(c.HoverSeries(), 0);
  EXPECT_EQ(c.HighlightPoint(), 4);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&c, &leave);
  EXPECT_EQ(c.HoverPoint(), -1);

  TUIChart pie;
  pie.resize(400, 300);
  pie.SetEnterAnimation(false);
  pie.SetChartType(TUIChartType::ctDonut);
  // The values sum to 100, so the slices span 180, 108 and 72 degrees.
  pie.SetSeries({"a", "b", "c"}, {TUIChartSeries::Create("s", {50, 30, 20}, 0)});
  Paint(pie);
  const QPointF ctr = pie.HitCenter();
  const float R = pie.HitRadius();
  // Turns an angle and a fraction of the radius into a widget position. Since y grows downwards,
  // angles run clockwise, with -90 at the top.
  const auto at = [&](double deg, double f) {
    return QPoint(int(std::lround(ctr.x() + f * R * std::cos(deg * M_PI / 180))),
                  int(std::lround(ctr.y() + f * R * std::sin(deg * M_PI / 180))));
  };
  // The slices start at -90, so the borders lie at 90, 198 and 270 degrees: 85 is still slice 0,
  // 100 is slice 1 and 200 is slice 2. -100 is the same direction as 260 and has to give the same
  // slice.
  const std::vector<std::pair<double, int>> angles = {{-80, 0}, {85, 0}, {100, 1}, {200, 2}, {260, 2}, {-100, 2}};
  for (const auto& [deg, want] : angles) {
    const QPoint q = at(deg, 0.8);
    ASSERT_TRUE(pie.ChartHitTest(q.x(), q.y(), s, p)) << deg;
    EXPECT_EQ(p, want) << deg;
  }
  const QPoint hole = at(30, 0.2);  // the donut hole belongs to its slice
  ASSERT_TRUE(pie.ChartHitTest(hole.x(), hole.y(), s, p));
  EXPECT_EQ(p, 0);
  const QPoint outside = at(30, 1.1);
  EXPECT_FALSE(pie.ChartHitTest(outside.x(), outside.y(), s, p));
  QPointF anchor;
  // Hit tests only answer the caller; they highlight nothing, so there is no point to anchor to.
  EXPECT_FALSE(pie.HighlightAnchor(anchor));
}
