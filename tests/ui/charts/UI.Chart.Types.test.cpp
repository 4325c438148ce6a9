/*
 * Checks the layout functions behind the chart types by numbers, without creating a chart widget.
 * The first test pins ChartColumns and ChartValueY, and later tests use these two as yardsticks
 * for bars, boxes, candles and lines. Most tests run a table of inputs through a layout function
 * and compare the returned rectangles, points, angles or texts with hand-worked values. An
 * argument of 1 or 0 at the end of an animated layout call stands for the end or the start of the
 * enter animation. The tests share just constants and small builders, so they can run in any
 * order.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cmath>
#include <limits>

#include "TestSupport.h"
#include "UI.Chart.Types.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {

// Serves two purposes: a gap in the data, and in the stacked bar table the mark for "no bar here".
// NaN is not equal to itself, so the tests ask std::isnan instead of comparing.
constexpr double kNaNTypes = std::numeric_limits<double>::quiet_NaN();
// Turns degrees into radians: the layouts speak in degrees while std::cos and std::sin take
// radians.
constexpr double kPi = 3.14159265358979323846;

// Builds a series with colour 0 and leaves the other fields as Create sets them. Kind and Hidden
// then change a copy of it.
TUIChartSeries S(const QString& AName, std::vector<double> AData) { return TUIChartSeries::Create(AName, AData, 0); }

// Takes the series by value and returns the changed copy, so calls can be nested inside a table,
// as in Kind(S("right", {100}), skArea, yaRight).
TUIChartSeries Kind(TUIChartSeries AS, TUISeriesKind AKind, TUISeriesYAxis AAxis = TUISeriesYAxis::yaLeft) {
  AS.SeriesKind = AKind;
  AS.YAxis = AAxis;
  return AS;
}

// A hidden series stays in the list and keeps its index. The layouts are expected to return an
// entry for it that is empty, so that results can still be looked up by series number.
TUIChartSeries Hidden(TUIChartSeries AS) {
  AS.Visible = false;
  return AS;
}

// Compares the four edges one by one with EXPECT_NEAR, which does not stop the test, so a wrong
// rectangle shows all its wrong edges at once. The tolerance of 1e-6 takes up rounding.
void ExpectRect(const QRectF& A, const QRectF& B, const std::string& AWhat) {
  EXPECT_NEAR(A.left(), B.left(), 1e-6) << AWhat;
  EXPECT_NEAR(A.top(), B.top(), 1e-6) << AWhat;
  EXPECT_NEAR(A.right(), B.right(), 1e-6) << AWhat;
  EXPECT_NEAR(A.bottom(), B.bottom(), 1e-6) << AWhat;
}

// Y grows downwards, so the axis minimum lies at 210 and the maximum at 10. Neither corner is at
// the origin, which makes a layout that forgets the plot's offset fail.
const QRectF kPlot(QPointF(50, 10), QPointF(450, 210));  // 400 x 200

}  // namespace

// ---- column charts ------------------------------------------------------------------------------

TEST(ChartTypes, ColumnsKeepTheirRoomAndValuesMapOntoThePlot) {
  // One column in 400 px: a gap of 16 on both sides leaves 400 - 2 x 16 = 368, and the column
  // starts at 50 + 16 = 66.
  const TUIChartColumns one = ChartColumns(kPlot, 1);
  EXPECT_DOUBLE_EQ(one.Gap, 16);
  EXPECT_DOUBLE_EQ(one.Width, 368);
  EXPECT_DOUBLE_EQ(one.Start(0), 66);
  const TUIChartColumns many = ChartColumns(QRectF(0, 0, 900, 100), 30);
  EXPECT_GT(many.Width, 20);
  // The last column plus one gap ends on the right edge, so thirty columns fill the plot without
  // running over it.
  EXPECT_NEAR(many.Start(29) + many.Width + many.Gap, 900, 1e-9);
  // A quarter of the range is a quarter of the height above the bottom: 210 - 200 x 0.25 = 160.
  EXPECT_DOUBLE_EQ(ChartValueY(kPlot, 25, 0, 100), 160);
  EXPECT_DOUBLE_EQ(ChartValueY(kPlot, 5, 5, 5), 210);  // a span of 0 counts as 1
  // No series still counts as one category, so a width divided by this count stays finite.
  EXPECT_EQ(ChartCategoryCount({}), 1);
}

TEST(ChartTypes, StackedBarsStackPositiveValuesAndPercentagesFillTheColumn) {
  struct Case {
    const char* Name;
    std::vector<TUIChartSeries> Series;
    bool Percent;
    double WantMax;
    // series, category, bottom value, top value on the axis (NaN: no bar)
    std::vector<std::tuple<int, int, double, double>> Bars;
  };
  // In "sums" the first category adds up to 10 + 30 = 40, and the axis top becomes 50; the -5 adds
  // nothing and leaves a flat bar at 20. In "percent" the values 1 and 3 take 25 % and 75 %, while
  // a column whose total is 0 stays flat. A NaN counts as 0 and gives a flat bar, but a value past
  // the end of a shorter series gives no bar.
  const std::vector<Case> cases = {
      {"sums", {S("a", {10, 20}), S("b", {30, -5})}, false, 50, {{0, 0, 0, 10}, {1, 0, 10, 40}, {0, 1, 0, 20}, {1, 1, 20, 20}}},
      {"hidden left out", {S("a", {10}), Hidden(S("b", {90})), S("c", {5})}, false, 25, {{0, 0, 0, 10}, {1, 0, kNaNTypes, kNaNTypes}, {2, 0, 10, 15}}},
      {"percent", {S("a", {1, 0}), S("b", {3, -2})}, true, 100, {{0, 0, 0, 25}, {1, 0, 25, 100}, {0, 1, 0, 0}, {1, 1, 0, 0}}},
      {"missing values", {S("a", {kNaNTypes, 4}), S("b", {2})}, false, 5, {{0, 0, 0, 0}, {1, 0, 0, 2}, {1, 1, kNaNTypes, kNaNTypes}}},
  };
  for (const Case& c : cases) {
    double lo = 0, hi = 0;
    StackedBarRange(c.Series, 2, c.Percent, {}, lo, hi);
    EXPECT_EQ(lo, 0) << c.Name;
    EXPECT_EQ(hi, c.WantMax) << c.Name;
    const auto rects = StackedBarRects(c.Series, 2, kPlot, lo, hi, c.Percent, 1);
    // There must be one list per series, hidden ones included. The check stops the test here
    // because the loop below indexes by series number.
    ASSERT_EQ(rects.size(), c.Series.size()) << c.Name;
    for (const auto& [s, k, from, to] : c.Bars) {
      const QRectF r = rects[s][k];
      // A flat bar still has its column's width, so it is not null. QRectF::isNull therefore tells
      // "no bar" from "a bar of height 0".
      if (std::isnan(from)) {
        EXPECT_TRUE(r.isNull()) << c.Name << " " << s << "/" << k;
        continue;
      }
      EXPECT_NEAR(r.bottom(), ChartValueY(kPlot, from, lo, hi), 1e-3) << c.Name << " " << s << "/" << k;
      EXPECT_NEAR(r.top(), ChartValueY(kPlot, to, lo, hi), 1e-3) << c.Name << " " << s << "/" << k;
      // Stacked bars of all series begin at the column's own start; unlike grouped bars they do
      // not share its width.
      EXPECT_NEAR(r.left(), ChartColumns(kPlot, 2).Start(k), 1e-9);
      // No stack reaches past the top of the plot.
      EXPECT_GE(r.top(), kPlot.top() - 1e-9) << c.Name;
    }
  }
  // A reference line widens the range; at the start of the enter animation every bar is flat.
  double lo = 0, hi = 0;
  // The line at -20 moves the bottom of the axis to exactly -20, while the line at 90 goes through
  // the rounding of the top and gives 100. The data alone would stay within 0 and 10.
  StackedBarRange({S("a", {10})}, 1, false, {TUIReferenceLine::Create(-20, {}, 0, false), TUIReferenceLine::Create(90, {}, 0, false)}, lo, hi);
  EXPECT_EQ(lo, -20);
  EXPECT_EQ(hi, 100);
  for (const auto& series : StackedBarRects({S("a", {10, 20}), S("b", {5, 5})}, 2, kPlot, 0, 50, false, 0))
    for (const QRectF& r : series) EXPECT_EQ(r.height(), 0);
}

TEST(ChartTypes, WaterfallRunsThroughItsTotalsAndItsRangeHoldsZero) {
  // Totals holds one entry more than there are bars: bar k runs from Totals[k] to Totals[k + 1].
  // Labels is a number of labels, and 0 means that the data alone decides how many bars there are.
  struct Case {
    std::vector<double> Data;
    int Labels;
    std::vector<double> Totals;
    double Lo, Hi;
  };
  // First row: 0, then 100, 100 - 30 = 70 and 70 + 50 = 120, so the axis top becomes 250. The row
  // with NaN repeats the total 5, since a missing step adds nothing. When no total is above 0 the
  // top is 1, which keeps the range from being empty.
  const std::vector<Case> cases = {
      {{100, -30, 50}, 3, {0, 100, 70, 120}, 0, 250},
      {{-10, -20}, 0, {0, -10, -30}, -30, 1},  // only falling steps: 0 stays in the range
      {{0, 0}, 2, {0, 0, 0}, 0, 1},
      {{5, 5, 5, 5, 5}, 3, {0, 5, 10, 15}, 0, 25},  // cut to the labels
      {{5, kNaNTypes, 5}, 0, {0, 5, 5, 10}, 0, 10},
  };
  for (const Case& c : cases) {
    // Five values with three labels give 3 bars; two values with no labels give 2.
    const int n = WaterfallCount(int(c.Data.size()), c.Labels);
    EXPECT_EQ(WaterfallTotals(c.Data, n), c.Totals);
    double lo = 0, hi = 0;
    WaterfallRange(c.Data, c.Labels, {}, lo, hi);
    EXPECT_EQ(lo, c.Lo);
    EXPECT_EQ(hi, c.Hi);
    const std::vector<QRectF> rects = WaterfallRects(c.Data, c.Labels, kPlot, lo, hi);
    ASSERT_EQ(int(rects.size()), n);
    for (int k = 0; k < n; ++k) {
      // Y grows downwards, so the larger of the two totals is the bar's top. Taking max and min
      // makes the same check hold for rising and falling steps.
      EXPECT_NEAR(rects[k].top(), ChartValueY(kPlot, std::max(c.Totals[k], c.Totals[k + 1]), lo, hi), 1e-9) << k;
      EXPECT_NEAR(rects[k].bottom(), ChartValueY(kPlot, std::min(c.Totals[k], c.Totals[k + 1]), lo, hi), 1e-9) << k;
    }
  }
}

TEST(ChartTypes, ComboBarsHangFromZeroLinesRunOnAndRightSeriesUseTheRightRange) {
  // Two visible bar series, the first and the last, share the columns. The hidden one between them
  // takes no slot, and "bars" has no kind set but counts as a bar series.
  const std::vector<TUIChartSeries> series = {
      S("bars", {10, -10}), Kind(S("line", {5, 20, 30}), TUISeriesKind::skLine),
      Hidden(S("hidden bars", {40, 40})), Kind(S("right", {100}), TUISeriesKind::skArea, TUISeriesYAxis::yaRight),
      Kind(S("more bars", {20, 0}), TUISeriesKind::skBar)};
  // The left axis runs from -10 to 40 and the right one from 0 to 200. With 50 units on 200 px,
  // the zero line lies at 210 - 200 x 10 / 50 = 170.
  const TUIComboLayout lay = ComboLayout(series, 2, kPlot, -10, 40, true, 0, 200, 1);
  const qreal zeroY = ChartValueY(kPlot, 0, -10, 40);
  const TUIChartColumns cols = ChartColumns(kPlot, 2);
  // Two bars need three inner gaps: before, between and after them. A gap is 6 % of the column but
  // at least 1 px, so bars in narrow columns still stand apart.
  const qreal ig = std::max<qreal>(1, cols.Width * 0.06), bw = (cols.Width - 3 * ig) / 2;
  // The value 10 reaches from the zero line at 170 up to 210 - 200 x 20 / 50 = 130.
  ExpectRect(lay.Bars[0][0], QRectF(QPointF(cols.Start(0) + ig, ChartValueY(kPlot, 10, -10, 40)), QPointF(cols.Start(0) + ig + bw, zeroY)), "up");
  // The value -10 is the axis minimum, so this bar hangs from 170 down to the plot's bottom at
  // 210.
  ExpectRect(lay.Bars[0][1], QRectF(QPointF(cols.Start(1) + ig, zeroY), QPointF(cols.Start(1) + ig + bw, ChartValueY(kPlot, -10, -10, 40))), "down");
  EXPECT_NEAR(lay.Bars[4][0].left(), cols.Start(0) + 2 * ig + bw, 1e-9);  // the second visible bar series' slot
  EXPECT_TRUE(lay.Bars[2][0].isNull());
  // Three values are kept although there are two categories. The size is asserted because the next
  // lines read the third point.
  ASSERT_EQ(lay.Points[1].size(), 3u);
  EXPECT_GT(lay.Points[1][2].x(), kPlot.right());  // a longer line runs past the last column
  EXPECT_NEAR(lay.Points[1][1].x(), cols.Centre(1), 1e-9);
  // On the left range of -10 to 40 the value 100 would lie above the plot; landing on the centre
  // shows that the right range was used.
  EXPECT_NEAR(lay.Points[3][0].y(), kPlot.center().y(), 1e-9);  // 100 of 0..200 on the right axis
  // At the start of the enter animation the bars are flat on the zero line.
  const TUIComboLayout start = ComboLayout(series, 2, kPlot, -10, 40, true, 0, 200, 0);
  // The bar must be flat and also sit on the zero line. A flat bar at the plot's bottom would make
  // bars grow from the wrong place.
  EXPECT_EQ(start.Bars[0][0].height(), 0);
  EXPECT_NEAR(start.Bars[0][0].top(), zeroY, 1e-9);
}

// ---- glyph charts -------------------------------------------------------------------------------

TEST(ChartTypes, BubblesBoxesAndCandles) {
  // Four values but three sizes, drawn over two categories: this covers a value without a size and
  // values past the last category in one series.
  TUIChartSeries b = S("b", {10, 20, 30, 40});
  b.BubbleSizes = {4, 1, -3};
  const auto bubbles = BubbleLayout({b, S("no sizes", {10}), Hidden(S("h", {5}))}, 2, kPlot, 0, 50, 1);
  // The largest bubble gets 35 % of the smaller of the category width, 400 / 2 = 200, and the plot
  // height, 200: a radius of 70.
  const qreal maxR = std::min<qreal>(200, 200) * 0.35;
  EXPECT_NEAR(bubbles[0][0].Radius, maxR, 1e-9);
  // Sizes scale the area, not the radius: a size of 1 against the largest of 4 gives the square
  // root of 1/4, so half the radius, 35.
  EXPECT_NEAR(bubbles[0][1].Radius, maxR / 2, 1e-9);
  EXPECT_EQ(bubbles[0][2].Radius, 0);  // a negative size gives no bubble, not an undefined one
  EXPECT_NEAR(bubbles[0][3].Radius, maxR * std::sqrt(0.5), 1e-9);  // no size: half the area
  EXPECT_GT(bubbles[0][3].Centre.x(), kPlot.right());  // past the last category
  EXPECT_NEAR(bubbles[1][0].Radius, maxR * std::sqrt(0.5), 1e-9);
  // A hidden series keeps its entries but marks them as not valid.
  EXPECT_FALSE(bubbles[2][0].Valid);
  const auto entering = BubbleLayout({b}, 2, kPlot, 0, 50, 0);
  EXPECT_EQ(entering[0][0].Radius, 0);
  EXPECT_EQ(entering[0][0].Fade, 0);

  // Five values make a box: lowest, lower quartile, median, upper quartile, highest. Eleven values
  // give two boxes and one left over, so the third category has an entry that is not valid.
  const auto boxes = BoxPlotLayout({S("box", {1, 2, 3, 4, 5, 2, 3, 4, 5, 6, 9}), S("short", {1, 2, 3, 4})}, 3, kPlot, 0, 10);
  const qreal col = 400.0 / 3;
  ASSERT_TRUE(boxes[0][0].Valid);
  // The box spans the quartiles 2 to 4, from y 170 up to y 130, and is 40 % of the column wide, 20
  // % on each side of the column's centre.
  ExpectRect(boxes[0][0].Box, QRectF(QPointF(50 + 0.5 * col - col * 0.2, ChartValueY(kPlot, 4, 0, 10)),
                                     QPointF(50 + 0.5 * col + col * 0.2, ChartValueY(kPlot, 2, 0, 10))), "box");
  EXPECT_NEAR(boxes[0][0].MedianY, ChartValueY(kPlot, 3, 0, 10), 1e-9);
  EXPECT_NEAR(boxes[0][0].LowY, ChartValueY(kPlot, 1, 0, 10), 1e-9);
  EXPECT_NEAR(boxes[0][0].HighY, ChartValueY(kPlot, 5, 0, 10), 1e-9);
  // Half a whisker cap is 30 % of the box width, which is 0.12 of the column or 16 px here.
  EXPECT_NEAR(boxes[0][0].CapHalf, col * 0.4 * 0.3, 1e-4);
  EXPECT_TRUE(boxes[0][1].Valid);
  EXPECT_FALSE(boxes[0][2].Valid);  // an incomplete group
  EXPECT_FALSE(boxes[1][0].Valid);

  // Four values make a candle: open, high, low, close. The first opens at 10 and closes at 12, so
  // it rises; the second goes from 12 to 9 and falls. The thirteenth value is an incomplete group.
  const auto candles = CandleLayout({10, 15, 5, 12, 12, 13, 8, 9, 7, 7, 7, 7, 1}, 4, kPlot, 0, 20);
  ASSERT_EQ(candles.size(), 4u);
  EXPECT_TRUE(candles[0].Rising);
  EXPECT_NEAR(candles[0].Body.top(), ChartValueY(kPlot, 12, 0, 20), 1e-9);
  EXPECT_NEAR(candles[0].Body.bottom(), ChartValueY(kPlot, 10, 0, 20), 1e-9);
  EXPECT_NEAR(candles[0].Body.width(), 100 * 0.6, 1e-9);
  EXPECT_FALSE(candles[1].Rising);
  const qreal y7 = ChartValueY(kPlot, 7, 0, 20);
  // Open and close are equal, which would give a body without height. It is widened to 1 px on
  // both sides so that something shows, while the high and low ends stay on the value.
  ExpectRect(candles[2].Body, QRectF(QPointF(candles[2].Cx - 30, y7 - 1), QPointF(candles[2].Cx + 30, y7 + 1)), "flat candle");
  EXPECT_NEAR(candles[2].HighY, y7, 1e-9);
  EXPECT_NEAR(candles[2].LowY, y7, 1e-9);
  EXPECT_FALSE(candles[3].Valid);
}

// ---- single values -----------------------------------------------------------------------------------

TEST(ChartTypes, GaugeAnglesPinAtTheEndsAndTheValueReadsInTheLocale) {
  const QRectF content(0, 0, 400, 300);
  struct Case {
    std::vector<TUIChartSeries> Series;
    double Value, Maximum, Angle;
  };
  // The dial starts at 135 degrees and sweeps 270. The first value is shown against the second: 30
  // of 60 is half, so 135 + 135 = 270. The fraction is held between 0 and 1, hence 405 for 150 of
  // 100 and 135 for -20, but Value keeps the number as given. A maximum that is absent, 0 or NaN
  // becomes 100.
  const std::vector<Case> cases = {
      {{}, 0, 100, 135},
      {{S("g", {50})}, 50, 100, 270},
      {{S("g", {30, 60})}, 30, 60, 270},
      {{S("g", {150, 100})}, 150, 100, 405},
      {{S("g", {-20, 0})}, -20, 100, 135},
      {{S("g", {kNaNTypes, kNaNTypes})}, 0, 100, 135},
  };
  for (const Case& c : cases) {
    const TUIGaugeLayout g = GaugeLayout(content, c.Series);
    EXPECT_EQ(g.Value, c.Value);
    EXPECT_EQ(g.Maximum, c.Maximum);
    EXPECT_NEAR(g.ValueAngle, c.Angle, 1e-9);
    // Centre and radius depend on the content rectangle alone, so they are the same for each row
    // of the table.
    EXPECT_EQ(g.Centre, QPointF(200, 165));
    EXPECT_EQ(g.Radius, 136);
    // The needle ends at 72 % of the radius. With y growing downwards, 270 degrees points straight
    // up, as for 50 of 100.
    const QPointF tip = g.Centre + 0.72 * 136 * QPointF(std::cos(c.Angle * kPi / 180), std::sin(c.Angle * kPi / 180));
    EXPECT_NEAR(g.NeedleTip.x(), tip.x(), 1e-9);
    EXPECT_NEAR(g.NeedleTip.y(), tip.y(), 1e-9);
  }
  EXPECT_EQ(GaugeValueText(72.5, {}), QStringLiteral("72,5"));
  // The first label is the unit. A percent sign follows the number directly, another unit such as
  // kg after a space, and further labels are ignored.
  EXPECT_EQ(GaugeValueText(-20, {"%", "x"}), QStringLiteral("-20%"));
  EXPECT_EQ(GaugeValueText(3, {"kg"}), QStringLiteral("3 kg"));
  EXPECT_EQ(TUIChart::FormatAxisValue(1500), QStringLiteral("1,5 mil"));
}

TEST(ChartTypes, ProgressAndBulletRows) {
  const QRectF content(0, 0, 500, 200);
  // Two rows share 200 px, so row 1 covers y 100 to 200. The track starts at 22 % of the width
  // plus 8 = 118, is 500 - 110 - 60 - 16 = 314 wide, and is centred on y 150. Half of the maximum
  // fills 157.
  const TUIProgressRow half = ProgressRow(content, 2, 1, 50, 100);
  ExpectRect(half.Row, QRectF(0, 100, 500, 100), "row");
  ExpectRect(half.Track, QRectF(118, 142, 314, 16), "track");
  EXPECT_NEAR(half.Bar.width(), 157, 1e-9);
  EXPECT_TRUE(ProgressRow(content, 2, 0, 0, 100).Bar.isNull());
  // A value above the maximum fills the track and does not run past it.
  EXPECT_NEAR(ProgressRow(content, 2, 0, 250, 100).Bar.width(), 314, 1e-9);
  EXPECT_TRUE(ProgressRow(content, 2, 0, -5, 100).Bar.isNull());

  struct Scale {
    double Actual, Target;
    std::vector<double> Bands;
    double Want;
  };
  // The wanted values fit the larger of two candidates: 1.2 times the larger of actual and target,
  // and 1.05 times the highest band. For 50, 60 and bands up to 100 these are 72 and 105, so 105.
  // If nothing is positive the scale is 1, which keeps later divisions finite.
  for (const Scale& s : std::vector<Scale>{{50, 60, {}, 72}, {50, 60, {40, 80, 100}, 105}, {50, 0, {10}, 60},
                                           {-5, 0, {}, 1}, {-5, -8, {}, 1}, {0, 0, {}, 1}})
    EXPECT_NEAR(BulletScale(s.Actual, s.Target, s.Bands), s.Want, 1e-9) << s.Actual << " " << s.Target;

  // The values are actual, target, then the ends of the bands.
  const TUIBulletRow row = BulletRow(content, 1, 0, {50, 60, 40, 80, 100});
  const qreal barX = 0.22 * 500 + 8, barW = 500 - 0.22 * 500 - 0.12 * 500 - 16;
  ExpectRect(row.Bar, QRectF(barX, 88, barW, 24), "bar");
  ASSERT_EQ(row.Bands.size(), 3u);
  // The scale is 105, so the band ending at 100 covers 100 / 105 of the bar.
  EXPECT_NEAR(row.Bands[2].right(), barX + barW / 1.05, 1e-9);  // about 95 % of the bar
  EXPECT_NEAR(row.Bands[1].left(), row.Bands[0].right(), 1e-9);
  EXPECT_NEAR(row.Measure.width(), barW * 50 / 105, 1e-9);
  EXPECT_TRUE(row.HasTarget);
  EXPECT_NEAR(row.TargetX, barX + barW * 60 / 105, 1e-9);
  EXPECT_GT(row.Value.width(), 50);  // room for the value text
  // A negative actual gives no measure bar, and a target of 0 means that there is none to mark.
  const TUIBulletRow down = BulletRow(content, 1, 0, {-5, 0});
  EXPECT_TRUE(down.Measure.isNull());
  EXPECT_FALSE(down.HasTarget);
  // The label wins when it has text. An empty label, as for row 0, or a list that is too short, as
  // for row 2, falls back to the series name.
  EXPECT_EQ(ChartRowLabel({"", "Loja B"}, {S("A", {}), S("B", {}), S("C", {})}, 0), QStringLiteral("A"));
  EXPECT_EQ(ChartRowLabel({"", "Loja B"}, {S("A", {}), S("B", {}), S("C", {})}, 1), QStringLiteral("Loja B"));
  EXPECT_EQ(ChartRowLabel({"", "Loja B"}, {S("A", {}), S("B", {}), S("C", {})}, 2), QStringLiteral("C"));
}

// ---- area charts --------------------------------------------------------------------------------------

TEST(ChartTypes, RadarAndHeatmap) {
  const QRectF content(0, 0, 300, 200);  // R = 100 - 28
  EXPECT_EQ(RadarRadius(content), 72);
  // Each entry is number of axes, axis, fraction, wanted point. Axis 0 points up and the others
  // follow clockwise: with four axes, axis 1 lies at the right, 150 + 72 = 222. Axis 2 at half the
  // radius lies 36 below the centre.
  const std::vector<std::tuple<int, int, double, QPointF>> points = {
      {4, 0, 1, {150, 28}}, {4, 1, 1, {222, 100}}, {4, 2, 0.5, {150, 136}}, {3, 0, 0, {150, 100}}};
  for (const auto& [m, i, f, want] : points) {
    const QPointF got = RadarPoint(content, m, i, f);
    EXPECT_NEAR(got.x(), want.x(), 1e-9) << m << " " << i;
    EXPECT_NEAR(got.y(), want.y(), 1e-9) << m << " " << i;
  }
  // Radar values are read as parts of 100 and held between 0 and 1. NaN and an index past the end
  // both give 0, so a short series falls to the centre.
  const std::vector<double> d = {150, -5, 42, kNaNTypes};
  EXPECT_EQ(RadarFraction(d, 0), 1);
  EXPECT_EQ(RadarFraction(d, 1), 0);
  EXPECT_DOUBLE_EQ(RadarFraction(d, 2), 0.42);
  EXPECT_EQ(RadarFraction(d, 3), 0);
  EXPECT_EQ(RadarFraction(d, 9), 0);

  // The wanted steps equal cols / 8 rounded half to even, and at least 1: 12 / 8 = 1.5 gives 2,
  // and 20 / 8 = 2.5 gives 2 as well, where rounding half up would give 3.
  for (const auto& [cols, step] : std::vector<std::pair<int, int>>{{12, 2}, {20, 2}, {4, 1}, {1, 1}, {28, 4}, {36, 4}, {44, 6}})
    EXPECT_EQ(HeatmapLabelStep(cols), step) << cols;
  double lo = 0, hi = 0;
  // Equal values would give a range without width, so the top is raised by 1.
  HeatmapRange({S("a", {5, 5}), Hidden(S("b", {5, kNaNTypes}))}, lo, hi);
  EXPECT_EQ(lo, 5);
  EXPECT_EQ(hi, 6);
  EXPECT_FLOAT_EQ(HeatmapAlpha(5, lo, hi), 0.1f);  // equal values: the lowest shade
  // The shade runs from 0.1 to 0.88 over the range. The value 3 is halfway between -2 and 8, so it
  // adds half of 0.78.
  HeatmapRange({S("a", {-2, 8})}, lo, hi);
  EXPECT_FLOAT_EQ(HeatmapAlpha(8, lo, hi), 0.88f);
  EXPECT_FLOAT_EQ(HeatmapAlpha(3, lo, hi), 0.1f + 0.39f);
  // Cells leave a 44 px label column and a 22 px label band.
  ExpectRect(HeatmapCell(QRectF(0, 0, 444, 226), 2, 4, 1, 2), QRectF(QPointF(245, 105), QPointF(343, 203)), "cell");
}

TEST(ChartTypes, FunnelAndTreemap) {
  const QRectF content(0, 0, 400, 300);
  // Widths are measured against the largest stage. The widest is 72 % of the content, 288 px, and
  // the bottom of a stage has the width of the next one: 50 of 100 gives 144.
  const std::vector<TUIFunnelStage> st = FunnelLayout(content, {100, 50, 0, 25, -10});
  ASSERT_EQ(st.size(), 5u);
  // Five stages share what is left after 4 px at top and bottom and four gaps of 18: 220 / 5 = 44,
  // so a new stage starts each 62 px. A stage is never lower than 20.
  const qreal h = std::max<qreal>(20, (300 - 8 - 18 * 4) / 5.0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_NEAR(st[i].YTop, 4 + i * (h + 18), 1e-9) << i;
    // The hit area has the full 288 px for each stage, so a stage of width 0 can still be hovered.
    ExpectRect(st[i].Hit, QRectF(QPointF(200 - 144, st[i].YTop), QPointF(200 + 144, st[i].YTop + h - 2)), "hit");
  }
  EXPECT_NEAR(st[0].TopW, 288, 1e-9);
  EXPECT_NEAR(st[0].BottomW, 144, 1e-9);
  EXPECT_EQ(st[2].TopW, 0);
  EXPECT_EQ(st[4].TopW, 0);  // a negative stage has no width
  EXPECT_EQ(st[3].BottomW, 0);
  // Without a positive value there is no largest stage to measure against, so the layout is empty.
  EXPECT_TRUE(FunnelLayout(content, {0, -1}).empty());
  EXPECT_TRUE(FunnelLayout(content, {}).empty());
  EXPECT_EQ(FunnelConversionText(100, 50), QStringLiteral("↓ 50%"));
  EXPECT_EQ(FunnelConversionText(0, 25), QString());
  // An empty label is kept as it is; a label past the end of the list becomes the stage's number
  // counted from 1. The treemap counts from 0, so index 3 reads "3" there.
  EXPECT_EQ(FunnelStageName({"Visitas", ""}, 1), QString());
  EXPECT_EQ(FunnelStageName({"Visitas", ""}, 3), QStringLiteral("4"));
  EXPECT_EQ(TreemapTileName({"x"}, 3), QStringLiteral("3"));

  // A rectangle wider than it is high is cut along its width: 1 and 3 of 4 give 100 and 300 px.
  const std::vector<QRectF> wide = TreemapSliceLayout({1, 3}, QRectF(0, 0, 400, 100));
  ExpectRect(wide[0], QRectF(0, 0, 100, 100), "wide 0");
  ExpectRect(wide[1], QRectF(100, 0, 300, 100), "wide 1");
  // A taller one is cut along its height. The negative value takes no room and adds nothing to the
  // total, so both 2s get half of 400.
  const std::vector<QRectF> tall = TreemapSliceLayout({2, -1, 2}, QRectF(10, 10, 100, 400));
  ExpectRect(tall[0], QRectF(10, 10, 100, 200), "tall 0");
  EXPECT_TRUE(tall[1].isEmpty());
  ExpectRect(tall[2], QRectF(10, 210, 100, 200), "tall 2");
  for (const QRectF& r : TreemapSliceLayout({0, -1, kNaNTypes}, QRectF(0, 0, 100, 100))) EXPECT_TRUE(r.isEmpty());
  // Both limits are exclusive: text needs more than 40 px of width and more than 24 of height, and
  // the second line more than 40 of height. A tile of 50 x 40 therefore stays at level 1.
  for (const auto& [size, level] : std::vector<std::pair<QSizeF, int>>{
           {{41, 25}, 1}, {{40, 50}, 0}, {{50, 24}, 0}, {{50, 41}, 2}, {{50, 40}, 1}})
    EXPECT_EQ(TreemapTextLevel(QRectF(QPointF(0, 0), size)), level) << size.width() << "x" << size.height();
}

// ---- pie labels ----------------------------------------------------------------------------------------

namespace {

// The corners alone would not do: an edge can cross the inner hole or leave the slice while both
// of its ends lie inside.
bool InsideSector(const QRectF& R, const QPointF& C, qreal AInner, qreal AOuter, double AStart, double ASweep) {
  // Sampled along the edges, not only the corners.
  for (int k = 0; k <= 20; ++k) {
    const qreal t = k / 20.0;
    for (const QPointF& q : {QPointF(R.left() + t * R.width(), R.top()), QPointF(R.left() + t * R.width(), R.bottom()),
                             QPointF(R.left(), R.top() + t * R.height()), QPointF(R.right(), R.top() + t * R.height())}) {
      const qreal d = std::hypot(q.x() - C.x(), q.y() - C.y());
      if (d > AOuter || d < AInner) return false;
      // atan2 gives -180 to 180, while slices start at -90 and run on to 270. Full turns are added
      // until the angle is past the start: for a start of -90, a point at -100 counts as 260.
      double a = std::atan2(q.y() - C.y(), q.x() - C.x()) * 180 / kPi;
      while (a < AStart) a += 360;
      if (a > AStart + ASweep) return false;
    }
  }
  return true;
}

}  // namespace

TEST(ChartTypes, PieLabelsFitInsideGoOutsideWithALeaderOrAreLeftOut) {
  const QPointF c(200, 150);
  // The circle reaches from x 100 to 300, which leaves 100 px on both sides for outside labels and
  // their leaders.
  const QRectF bounds(0, 12, 400, 288);
  struct Case {
    const char* Name;
    qreal Inner;
    std::vector<QPointF> Angles;
    std::vector<qreal> Widths;
    std::vector<TUIPieLabelKind> Want;
  };
  using K = TUIPieLabelKind;
  // An angle pair is start and sweep in degrees. In the ring the room between the radii is 55 px,
  // too little for a label 60 wide in a quarter, while 30 fits. A label of 600 is wider than the
  // bounds and is dropped, as is the label of a slice without sweep.
  const std::vector<Case> cases = {
      {"short label in a wide slice", 0, {{-90, 180}, {90, 180}}, {30, 30}, {K::plInside, K::plInside}},
      {"wide label beside a thin slice", 0, {{-90, 340}, {250, 20}}, {30, 90}, {K::plInside, K::plOutside}},
      {"too wide for any room", 0, {{-90, 350}, {260, 10}}, {30, 600}, {K::plInside, K::plNone}},
      {"donut ring", 45, {{-90, 90}, {0, 270}}, {60, 30}, {K::plOutside, K::plInside}},
      {"empty slice", 0, {{-90, 360}, {270, 0}}, {30, 30}, {K::plInside, K::plNone}},
  };
  for (const Case& cs : cases) {
    const auto labels = PieLabelLayout(c, 100, cs.Inner, cs.Angles, cs.Widths, {}, bounds);
    ASSERT_EQ(labels.size(), cs.Want.size()) << cs.Name;
    for (size_t i = 0; i < labels.size(); ++i) EXPECT_EQ(labels[i].Kind, cs.Want[i]) << cs.Name << " " << i;
  }

  // Many thin slices with long labels: whatever is shown is whole, clear of the
  // circle, of the other labels and of the edges; inside labels lie in their slice.
  std::vector<QPointF> angles;
  std::vector<qreal> widths;
  std::vector<QRectF> percents;
  double a = -90;
  for (int i = 0; i < 24; ++i) {
    // The first slice takes 360 - 23 x 6 = 222 degrees and the others 6 each. At the rim 6 degrees
    // are about 10 px, far less than labels of 71 to 93 px, so those must go outside or be
    // dropped.
    const double sweep = i == 0 ? 360 - 23 * 6 : 6;
    angles.push_back({a, sweep});
    widths.push_back(i == 0 ? 50 : 70 + i);
    // Stands for the percentage printed in the big slice. Its label has to keep clear of it.
    percents.push_back(i == 0 ? QRectF(c.x() - 10, c.y() + 52, 20, 16) : QRectF());
    a += sweep;
  }
  const auto labels = PieLabelLayout(c, 100, 0, angles, widths, percents, bounds);
  int shown = 0, outside = 0;
  for (size_t i = 0; i < labels.size(); ++i) {
    const TUIPieLabel& l = labels[i];
    if (l.Kind == K::plNone) continue;
    ++shown;
    EXPECT_NEAR(l.Rect.width(), widths[i], 1e-9) << i;
    if (l.Kind == K::plInside) {
      EXPECT_TRUE(InsideSector(l.Rect, c, 0, 100, angles[i].x(), angles[i].y())) << i;
      EXPECT_FALSE(l.Rect.intersects(percents[i])) << i;
    } else {
      ++outside;
      EXPECT_TRUE(bounds.contains(l.Rect)) << i;
      // The distance from the centre to the nearest point of the label. A part is 0 when the
      // centre lies within the label's span in that direction, so for a label beside the circle
      // just dx counts.
      const qreal dx = std::max({l.Rect.left() - c.x(), 0.0, c.x() - l.Rect.right()});
      const qreal dy = std::max({l.Rect.top() - c.y(), 0.0, c.y() - l.Rect.bottom()});
      EXPECT_GT(std::hypot(dx, dy), 100) << i;
      // The leader ends level with the middle of the text and starts 2 px outside the circle, at
      // 102.
      EXPECT_NEAR(l.End.y(), l.Rect.center().y(), 1e-9);
      EXPECT_NEAR(std::hypot(l.Rim.x() - c.x(), l.Rim.y() - c.y()), 102, 1e-9);
    }
    // Looking back at earlier labels is enough to compare each pair once.
    for (size_t j = 0; j < i; ++j)
      if (labels[j].Kind != K::plNone) {
        EXPECT_FALSE(l.Rect.intersects(labels[j].Rect)) << i << " " << j;
      }
  }
  // A layout that dropped all labels would pass the loop above; this lower bound prevents that.
  EXPECT_GE(outside, 10);
  EXPECT_LT(shown, 24);  // the room runs out: the rest is left out, not squeezed
}
