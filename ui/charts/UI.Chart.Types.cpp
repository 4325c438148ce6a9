/*
 * Lays out and paints the bar, waterfall, combo, bubble, box, candle, gauge, progress, bullet,
 * radar, heatmap, funnel and treemap charts, and places pie data labels. The free functions turn
 * series data and a rectangle into pixel geometry without touching a painter; the TUIChart paint
 * methods call them and draw the result in the theme's colours and fonts. Range functions come
 * first, because the layouts need the axis limits they produce. Painters other than the gauge also
 * store the geometry in FHitRects or FHitPts, indexed by series and then by point. Layouts leave
 * rejected values as empty or invalid entries instead of removing them, so those indices keep
 * matching the data.
 */
#include "UI.Chart.Types.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <algorithm>
#include <cmath>
#include <limits>

#include "UI.Contrast.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Painter.h"

namespace {


// A value that IsChartValue rejects counts as 0, so sums and widths built on it carry on. Code
// that must tell a gap from a real 0 asks IsChartValue itself, as PaintBullet does before it
// prints the number.
double ValueOr0(double V) { return IsChartValue(V) ? V : 0; }

// An arc of an oval; Qt runs its angles the other way round.
QPainterPath ArcPath(const QRectF& AOval, double AStart, double ASweep) {
  QPainterPath path;
  // Both angles are negated so that callers can use the same clockwise degrees as ChartPolar. The
  // move puts the path on the arc's start; without it arcTo would first draw a line from the
  // origin.
  path.arcMoveTo(AOval, -AStart);
  path.arcTo(AOval, -AStart, -ASweep);
  return path;
}

void StrokeArc(QPainter& p, const QRectF& AOval, double AStart, double ASweep, TAlphaColor AColor, qreal AWidth) {
  // The negated test also turns away NaN. It matters for a gauge at 0: with round caps an arc of
  // no length could still leave a dot.
  if (!(ASweep > 0)) return;
  QPen pen(ToQColor(AColor), AWidth);
  // Round caps reach half the pen width past each end, so arcs that meet at an angle overlap
  // slightly there.
  pen.setCapStyle(Qt::RoundCap);
  p.strokePath(ArcPath(AOval, AStart, ASweep), pen);
}

// Sets its own pen and brush and leaves the painter with neither, as the circle, rectangle and
// polygon helpers below do too. A caller that wants its previous pen or brush back must save it.
void FillCircle(QPainter& p, const QPointF& C, qreal R, TAlphaColor AColor) {
  if (!(R > 0)) return;
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(AColor));
  p.drawEllipse(C, R, R);
  p.setBrush(Qt::NoBrush);
}

void StrokeCircle(QPainter& p, const QPointF& C, qreal R, TAlphaColor AColor, qreal AWidth) {
  if (!(R > 0)) return;
  p.setPen(QPen(ToQColor(AColor), AWidth));
  p.setBrush(Qt::NoBrush);
  p.drawEllipse(C, R, R);
  p.setPen(Qt::NoPen);
}

void FillPlainRect(QPainter& p, const QRectF& R, TAlphaColor AColor) {
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(AColor));
  p.drawRect(R);
  p.setBrush(Qt::NoBrush);
}

// The pen is centred on the edge, so half of AWidth falls outside R.
void StrokePlainRect(QPainter& p, const QRectF& R, TAlphaColor AColor, qreal AWidth) {
  p.setPen(QPen(ToQColor(AColor), AWidth));
  p.setBrush(Qt::NoBrush);
  p.drawRect(R);
  p.setPen(Qt::NoPen);
}

void StrokePolygon(QPainter& p, const QPolygonF& APoly, TAlphaColor AColor, qreal AWidth) {
  QPen pen(ToQColor(AColor), AWidth);
  // Miter joins keep the corners sharp. drawPolygon closes the outline by itself, so callers don't
  // repeat the first point.
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPolygon(APoly);
  p.setPen(Qt::NoPen);
}

void FillPolygon(QPainter& p, const QPolygonF& APoly, TAlphaColor AColor) {
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(AColor));
  p.drawPolygon(APoly);
  p.setBrush(Qt::NoBrush);
}

// The nice top of a range that starts at ALo and must reach AHi.
void NiceRange(double ALo, double AHi, double& AMin, double& AMax) {
  AMin = ALo;
  // With nothing above the start the top becomes one unit higher, so the range is never handed on
  // empty: 0 to 0 is rounded as 0 to 1. AHi is a copy, so the caller's variable stays as it was.
  if (AMin >= AHi) AHi = AMin + 1;
  AMax = TUIChart::NiceCeiling(AHi, 5);
}

// Tests whether a label box fits in a ring segment by its four corners: each must lie between the
// two radii and within the sweep.
bool RectInsideSector(const QRectF& R, const QPointF& C, qreal AInner, qreal AOuter, double AStart, double ASweep) {
  for (const QPointF& q : {R.topLeft(), R.topRight(), R.bottomLeft(), R.bottomRight()}) {
    const qreal d = std::hypot(q.x() - C.x(), q.y() - C.y());
    if (d > AOuter || d < AInner) return false;
    // A full circle has no straight sides to cross, so the radii decide alone.
    if (ASweep >= 360) continue;
    // atan2 gives -180 to 180, while a sector may run past 360, so the angle is moved by whole
    // turns into the 360 degrees that begin at AStart. For a sector from 350 with sweep 40, a
    // corner at 10 becomes 370, which is below 390 and so inside.
    double a = std::atan2(q.y() - C.y(), q.x() - C.x()) / kChartDegToRad;
    while (a < AStart) a += 360;
    while (a >= AStart + 360) a -= 360;
    if (a > AStart + ASweep) return false;
  }
  return true;
}

// Distance from P to the nearest point of R, and 0 when P is inside: each axis adds only the part
// by which P misses the rectangle. From (0, 0) to a rectangle starting at (3, 4) it is 5.
qreal DistanceToRect(const QPointF& P, const QRectF& R) {
  const qreal dx = std::max({R.left() - P.x(), 0.0, P.x() - R.right()});
  const qreal dy = std::max({R.top() - P.y(), 0.0, P.y() - R.bottom()});
  return std::hypot(dx, dy);
}

}  // namespace

// ---- shared geometry ------------------------------------------------------------------------

TUIChartColumns ChartColumns(const QRectF& APlot, int ACount) {
  // At least one column, so that the division below holds for an empty chart.
  const int n = std::max(1, ACount);
  const qreal W = APlot.width();
  TUIChartColumns c;
  c.Left = APlot.left();
  // With many categories a fixed share per gap would leave the columns no room.
  c.Gap = std::min(W * 0.04, W * 0.3 / (n + 1));
  // n columns and n + 1 gaps fill the width exactly. For W = 500 and 4 categories the gap is 20
  // and a column is 100; for 20 categories the gap shrinks to about 7.1 and a column is 17.5. The
  // gaps together never take more than 30% of the width.
  c.Width = (W - c.Gap * (n + 1)) / n;
  return c;
}

// Maps a value to a pixel row; larger values lie higher and so get a smaller y. In a plot from 0
// to 200 with the range 0 to 50, the value 20 lands at 200 - 200 * 20 / 50 = 120. Values outside
// the range are not clamped and land outside the plot.
qreal ChartValueY(const QRectF& APlot, double AValue, double AMin, double AMax) {
  // Equal limits would divide by zero, so the range then counts as 1.
  const double range = AMax - AMin != 0 ? AMax - AMin : 1;
  return APlot.bottom() - APlot.height() * (AValue - AMin) / range;
}

// A chart without labels still has one category.
int ChartCategoryCount(const QStringList& ALabels) { return std::max(1, int(ALabels.size())); }

// Degrees run clockwise from the right because y grows downwards: 0 is right, 90 is below the
// centre and -90 is above it.
QPointF ChartPolar(const QPointF& ACentre, qreal ARadius, double ADegrees) {
  return QPointF(ACentre.x() + ARadius * std::cos(ADegrees * kChartDegToRad),
                 ACentre.y() + ARadius * std::sin(ADegrees * kChartDegToRad));
}

// ---- stacked bars ----------------------------------------------------------------------------

void StackedBarRange(const std::vector<TUIChartSeries>& ASeries, int ACount, bool APercent,
                     const std::vector<TUIReferenceLine>& ARefLines, double& AMin, double& AMax) {
  // Percent stacks have a fixed axis; reference lines don't widen it.
  if (APercent) {
    AMin = 0;
    AMax = 100;
    return;
  }
  // Both limits start at 0, so the baseline is in the range whatever the data holds.
  double lo = 0, hi = 0;
  std::vector<double> sums(std::max(0, ACount), 0.0);
  // The axis must reach the tallest stack, not the largest single value, so visible series are
  // summed per category: {10, 20} and {5, 30} give 15 and 50, and hi becomes 50. Negative values
  // are left out because StackedBarRects gives them no height.
  for (const TUIChartSeries& s : ASeries) {
    if (!s.Visible) continue;
    for (int k = 0; k < ACount && k < int(s.Data.size()); ++k)
      if (IsChartValue(s.Data[k]) && s.Data[k] > 0) sums[k] += s.Data[k];
  }
  for (double v : sums)
    if (IsChartValue(v)) hi = std::max(hi, v);
  // A reference line may lie beyond the bars, and one below 0 pulls the bottom of the axis down
  // with it.
  for (const TUIReferenceLine& r : ARefLines) {
    if (!IsChartValue(r.Value)) continue;
    lo = std::min(lo, r.Value);
    hi = std::max(hi, r.Value);
  }
  NiceRange(lo, hi, AMin, AMax);
}

std::vector<std::vector<QRectF>> StackedBarRects(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                 const QRectF& APlot, double AMin, double AMax, bool APercent,
                                                 float APhase) {
  // The same floor as in ChartColumns, so the arrays here and the column positions agree on the
  // count.
  const int n = std::max(1, ACount);
  // One entry per series, hidden ones included, and one per category. Whatever isn't filled stays
  // an empty rectangle, which the painter skips by its height.
  std::vector<std::vector<QRectF>> rects(ASeries.size(), std::vector<QRectF>(n));
  // total is the sum of a category and serves percent mode only; acc is the height already stacked
  // in a category, in axis units.
  std::vector<double> total(n, 0.0), acc(n, 0.0);
  if (APercent)
    for (const TUIChartSeries& s : ASeries) {
      if (!s.Visible) continue;
      for (int k = 0; k < n && k < int(s.Data.size()); ++k)
        if (IsChartValue(s.Data[k])) total[k] += std::max(0.0, s.Data[k]);
    }
  const TUIChartColumns cols = ChartColumns(APlot, n);
  const qreal bottom = APlot.bottom();
  for (size_t j = 0; j < ASeries.size(); ++j) {
    const TUIChartSeries& s = ASeries[j];
    if (!s.Visible) continue;
    for (int k = 0; k < n && k < int(s.Data.size()); ++k) {
      double v = std::max(0.0, ValueOr0(s.Data[k]));
      // In percent mode each value is scaled by its category's total: 30 and 90 add up to 120 and
      // become 25 and 75. A category with a total of 0 gets a factor of 0 and so bars without
      // height, instead of a division by zero.
      if (APercent) v *= total[k] > 0 && std::isfinite(total[k]) ? double(float(100 / total[k])) : 0.0;
      const qreal x = cols.Start(k);
      const qreal yBase = ChartValueY(APlot, acc[k], AMin, AMax);
      const qreal yTop = ChartValueY(APlot, acc[k] + v, AMin, AMax);
      const float p = BarEnterProgress(APhase, k, n);
      // Both edges move from the plot's bottom by the same share, so the segments of a stack stay
      // joined while it grows. With the bottom at 200, edges at 100 and 150 and p at 0.5, the
      // segment is drawn from 150 to 175.
      const qreal top = bottom - (bottom - yTop) * p, base = bottom - (bottom - yBase) * p;
      if (std::isfinite(top) && std::isfinite(base)) rects[j][k] = QRectF(QPointF(x, top), QPointF(x + cols.Width, base));
      // The stack grows by the full value, not the animated one; the animation is applied to
      // pixels above, and applying it here too would count it twice.
      acc[k] += v;
    }
  }
  return rects;
}

// ---- waterfall ---------------------------------------------------------------------------------

int WaterfallCount(int ADataCount, int ALabelCount) {
  // Labels limit the steps when there are any: 5 values with 3 labels make 3 steps, while 5 values
  // without labels make 5.
  return ALabelCount > 0 ? std::min(ADataCount, ALabelCount) : ADataCount;
}

// Running totals with one more entry than there are steps: t[k] is the level before step k and t[k
// + 1] the level after it. {50, -20, 30} gives {0, 50, 30, 60}. A missing number repeats the level
// before it.
std::vector<double> WaterfallTotals(const std::vector<double>& AData, int ACount) {
  std::vector<double> t(size_t(std::max(0, ACount)) + 1, 0.0);
  for (int k = 0; k < ACount && k < int(AData.size()); ++k) t[k + 1] = t[k] + ValueOr0(AData[k]);
  return t;
}

void WaterfallRange(const std::vector<double>& AData, int ALabelCount, const std::vector<TUIReferenceLine>& ARefLines,
                    double& AMin, double& AMax) {
  double lo = 0, hi = 0;
  // The axis has to hold the levels the steps reach, not the steps themselves: {50, -20, 30} needs
  // 60, though no value is above 50. Only the steps that get a column are counted, as in
  // WaterfallRects.
  for (double t : WaterfallTotals(AData, WaterfallCount(int(AData.size()), ALabelCount)))
    if (IsChartValue(t)) {
      lo = std::min(lo, t);
      hi = std::max(hi, t);
    }
  for (const TUIReferenceLine& r : ARefLines)
    if (IsChartValue(r.Value)) {
      lo = std::min(lo, r.Value);
      hi = std::max(hi, r.Value);
    }
  NiceRange(lo, hi, AMin, AMax);
}

std::vector<QRectF> WaterfallRects(const std::vector<double>& AData, int ALabelCount, const QRectF& APlot,
                                   double AMin, double AMax) {
  const int n = WaterfallCount(int(AData.size()), ALabelCount);
  std::vector<QRectF> rects(std::max(0, n));
  // Leaves before ChartColumns, which would lay out one column even for no steps.
  if (n <= 0) return rects;
  const std::vector<double> t = WaterfallTotals(AData, n);
  const TUIChartColumns cols = ChartColumns(APlot, n);
  for (int k = 0; k < n; ++k) {
    // Taking the higher level as the top gives rising and falling steps the same upright
    // rectangle. A step of -20 from 50 spans 30 to 50, and the painter shows its direction by
    // colour.
    const qreal top = ChartValueY(APlot, std::max(t[k], t[k + 1]), AMin, AMax);
    const qreal foot = ChartValueY(APlot, std::min(t[k], t[k + 1]), AMin, AMax);
    if (std::isfinite(top) && std::isfinite(foot))
      rects[k] = QRectF(QPointF(cols.Start(k), top), QPointF(cols.Start(k) + cols.Width, foot));
  }
  return rects;
}

// ---- combo --------------------------------------------------------------------------------------

TUIComboLayout ComboLayout(const std::vector<TUIChartSeries>& ASeries, int ACount, const QRectF& APlot, double AMin,
                           double AMax, bool AHasRight, double ARightMin, double ARightMax, float APhase) {
  const int n = std::max(1, ACount);
  TUIComboLayout out;
  // The three arrays run parallel to ASeries, and inside to each series' Data, so one pair of
  // indices fits them all.
  out.Bars.resize(ASeries.size());
  out.Points.resize(ASeries.size());
  out.Valid.resize(ASeries.size());
  // Only visible bar series share a column, so hiding one widens the others.
  int nb = 0;
  for (const TUIChartSeries& s : ASeries)
    if (s.Visible && s.SeriesKind == TUISeriesKind::skBar) ++nb;
  // Keeps the division below valid when the chart has lines only.
  nb = std::max(1, nb);
  const TUIChartColumns cols = ChartColumns(APlot, n);
  const qreal ig = std::max<qreal>(1, cols.Width * 0.06);
  // nb bars and nb + 1 inner gaps fill the column. With a column of 100 and 2 bars the gap is 6
  // and a bar (100 - 18) / 2 = 41, so the bars start at 6 and 53 and the second ends at 94.
  const qreal bw = (cols.Width - ig * (nb + 1)) / nb;
  int slot = 0;
  for (size_t j = 0; j < ASeries.size(); ++j) {
    const TUIChartSeries& s = ASeries[j];
    const size_t m = s.Data.size();
    out.Bars[j].assign(m, QRectF());
    out.Points[j].assign(m, QPointF(0, 0));
    out.Valid[j].assign(m, false);
    if (!s.Visible) continue;
    double lo = AMin, hi = AMax;
    // Without a right axis, a series that asks for it is measured on the left one.
    if (AHasRight && s.YAxis == TUISeriesYAxis::yaRight) {
      lo = ARightMin;
      hi = ARightMax;
    }
    // Bars grow from the zero line of their own axis, which may lie at another height than that of
    // the other axis.
    const qreal zeroY = ChartValueY(APlot, 0, lo, hi);
    if (s.SeriesKind == TUISeriesKind::skBar) {
      for (int k = 0; k < n && k < int(m); ++k) {
        const double v = s.Data[k];
        const qreal yv = ChartValueY(APlot, v, lo, hi);
        if (!IsChartValue(v) || !std::isfinite(yv)) continue;
        const qreal x = cols.Start(k) + ig * (slot + 1) + bw * slot;
        const float p = BarEnterProgress(APhase, k, n);
        qreal top, height;
        // Positive bars rise from the zero line and negative ones hang from it, so the zero edge
        // stays still during the animation. With zero at 150 and p at 0.5, a value at y = 100
        // gives top 125 and height 25; one at y = 180 gives top 150 and height 15.
        if (v >= 0) {
          height = (zeroY - yv) * p;
          top = zeroY - height;
        } else {
          top = zeroY;
          height = (yv - zeroY) * p;
        }
        // With many bar series the inner gaps, at least 1 pixel each, can use up the column and
        // make bw negative; the width then stops at 0.
        out.Bars[j][k] = QRectF(x, top, std::max<qreal>(0, bw), height);
        // Valid is what tells a real entry from a gap, since a gap keeps its default rectangle or
        // the point (0, 0).
        out.Valid[j][k] = true;
      }
      // Only visible bar series get this far, so lines and hidden series leave no empty slot in
      // the column.
      ++slot;
    } else {
      for (size_t k = 0; k < m; ++k) {
        const double v = s.Data[k];
        const qreal y = ChartValueY(APlot, v, lo, hi);
        if (!IsChartValue(v) || !std::isfinite(y)) continue;
        // Points sit in the middle of the column, in line with the bar groups. They don't move
        // with APhase; PaintCombo uncovers the lines with a clip instead.
        out.Points[j][k] = QPointF(cols.Start(int(k)) + cols.Width / 2, y);
        out.Valid[j][k] = true;
      }
    }
  }
  return out;
}

// ---- bubbles, box plots, candles -----------------------------------------------------------------

std::vector<std::vector<TUIBubble>> BubbleLayout(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                 const QRectF& APlot, double AMin, double AMax, float APhase) {
  const int n = std::max(1, ACount);
  const qreal col = APlot.width() / n;
  // The largest size is taken over all series, hidden ones too, so bubbles keep their size when a
  // series is switched off.
  double maxSize = 0;
  for (const TUIChartSeries& s : ASeries)
    for (double b : s.BubbleSizes)
      if (IsChartValue(b)) maxSize = std::max(maxSize, b);
  // With no size above 0 the divisor becomes 1, and sizes of 0 then give a radius of 0.
  if (maxSize <= 0) maxSize = 1;
  // The largest radius is 35% of the column width or the plot height, whichever is smaller. In a
  // column of 100 that is 35, a diameter of 70, so bubbles of one series in neighbouring columns
  // don't touch.
  const qreal maxR = std::max<qreal>(0, std::min(col, APlot.height()) * 0.35);
  std::vector<std::vector<TUIBubble>> out(ASeries.size());
  for (size_t i = 0; i < ASeries.size(); ++i) {
    const TUIChartSeries& s = ASeries[i];
    const int m = int(s.Data.size());
    out[i].resize(m);
    if (!s.Visible) continue;
    for (int j = 0; j < m; ++j) {
      const qreal y = ChartValueY(APlot, s.Data[j], AMin, AMax);
      if (!IsChartValue(s.Data[j]) || !std::isfinite(y)) continue;
      TUIBubble& b = out[i][j];
      b.Valid = true;
      b.Centre = QPointF(APlot.left() + (j + 0.5) * col, y);
      // Sizes below 0 (or missing numbers) give no area rather than an undefined one.
      double size = j < int(s.BubbleSizes.size()) ? ValueOr0(s.BubbleSizes[j]) / maxSize : 0.5;
      size = std::clamp(size, 0.0, 1.0);
      const TUIPointEnter pe = PointEnterProgress(APhase, j, m);
      // The root makes the area, not the radius, follow the size: a size of 25 against a maximum
      // of 100 gives half the largest radius. A point without a size entry counts as 0.5 and gets
      // about 71% of it.
      b.Radius = maxR * std::sqrt(size) * pe.Scale;
      b.Fade = pe.Alpha;
    }
  }
  return out;
}

std::vector<std::vector<TUIBoxGlyph>> BoxPlotLayout(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                   const QRectF& APlot, double AMin, double AMax) {
  // Data is read as a flat run of five numbers per category: low, first quartile, median, third
  // quartile, high.
  const int n = std::max(1, ACount);
  const qreal col = APlot.width() / n;
  std::vector<std::vector<TUIBoxGlyph>> out(ASeries.size());
  for (size_t j = 0; j < ASeries.size(); ++j) {
    const TUIChartSeries& s = ASeries[j];
    // One entry per number, which is more than there are boxes; the entries past the last box stay
    // invalid and callers have to test Valid.
    out[j].resize(s.Data.size());
    if (!s.Visible) continue;
    // A last group with fewer than five numbers gets no box: 12 numbers give 2 boxes.
    for (int k = 0; k < n && int(s.Data.size()) >= 5 * (k + 1); ++k) {
      const double* v = &s.Data[5 * k];
      if (!std::all_of(v, v + 5, IsChartValue)) continue;
      TUIBoxGlyph& g = out[j][k];
      // For a column of 100 the box is 40 wide, and each whisker cap reaches 12 to either side of
      // the centre.
      const qreal bw = col * 0.4;
      g.Cx = APlot.left() + (k + 0.5) * col;
      g.Half = bw / 2;
      g.CapHalf = bw * 0.3;
      g.LowY = ChartValueY(APlot, v[0], AMin, AMax);
      const qreal q1 = ChartValueY(APlot, v[1], AMin, AMax);
      g.MedianY = ChartValueY(APlot, v[2], AMin, AMax);
      const qreal q3 = ChartValueY(APlot, v[3], AMin, AMax);
      g.HighY = ChartValueY(APlot, v[4], AMin, AMax);
      // One test covers all five rows, as a sum that holds NaN or an infinity is never finite.
      // Valid is set only after it.
      if (!std::isfinite(g.LowY + q1 + g.MedianY + q3 + g.HighY)) continue;
      // The third quartile is the upper edge, because larger values have a smaller y.
      g.Box = QRectF(QPointF(g.Cx - g.Half, q3), QPointF(g.Cx + g.Half, q1));
      g.Valid = true;
    }
  }
  return out;
}

std::vector<TUICandleGlyph> CandleLayout(const std::vector<double>& AData, int ACount, const QRectF& APlot,
                                         double AMin, double AMax) {
  // Unlike box plots, candles get one slot per category; slots without a full group of four
  // numbers stay invalid.
  const int n = std::max(1, ACount);
  const qreal col = APlot.width() / n, cw = col * 0.6;
  std::vector<TUICandleGlyph> out(n);
  for (int k = 0; k < n && int(AData.size()) >= 4 * (k + 1); ++k) {
    const double* v = &AData[4 * k];  // open, high, low, close
    if (!std::all_of(v, v + 4, IsChartValue)) continue;
    TUICandleGlyph& g = out[k];
    g.Cx = APlot.left() + (k + 0.5) * col;
    // A close equal to the open counts as rising.
    g.Rising = v[3] >= v[0];
    const qreal yo = ChartValueY(APlot, v[0], AMin, AMax), yc = ChartValueY(APlot, v[3], AMin, AMax);
    g.HighY = ChartValueY(APlot, v[1], AMin, AMax);
    g.LowY = ChartValueY(APlot, v[2], AMin, AMax);
    if (!std::isfinite(yo + yc + g.HighY + g.LowY)) continue;
    const qreal top = std::min(yo, yc), bottom = std::max(yo, yc);
    // A body thinner than 1 pixel would vanish when open and close are nearly equal, and would
    // leave nothing to hover. It becomes 2 pixels high around its top: with both at 100 it runs
    // from 99 to 101.
    g.Body = bottom - top < 1 ? QRectF(QPointF(g.Cx - cw / 2, top - 1), QPointF(g.Cx + cw / 2, top + 1))
                              : QRectF(QPointF(g.Cx - cw / 2, top), QPointF(g.Cx + cw / 2, bottom));
    g.Valid = true;
  }
  return out;
}

// ---- gauge, progress, bullet --------------------------------------------------------------------

QString ChartRowLabel(const QStringList& ALabels, const std::vector<TUIChartSeries>& ASeries, int AIndex) {
  // An empty label counts as none, and the series name takes its place. AIndex must not be
  // negative.
  if (AIndex < ALabels.size() && !ALabels[AIndex].isEmpty()) return ALabels[AIndex];
  return AIndex < int(ASeries.size()) ? ASeries[AIndex].Name : QString();
}

TUIGaugeLayout GaugeLayout(const QRectF& AContent, const std::vector<TUIChartSeries>& ASeries) {
  TUIGaugeLayout g;
  // The first series carries the value and then, if present, the maximum. A maximum that is
  // missing or not above 0 becomes 100, so a single number reads as a percentage.
  if (!ASeries.empty()) {
    const std::vector<double>& d = ASeries[0].Data;
    g.Value = d.empty() ? 0 : ValueOr0(d[0]);
    g.Maximum = d.size() > 1 && IsChartValue(d[1]) && d[1] > 0 ? d[1] : 100;
  }
  // The needle stops at either end of the scale, while Value keeps the number as given for the
  // text.
  g.Frac = std::clamp(g.Value / g.Maximum, 0.0, 1.0);
  // clamp lets NaN through, because comparisons with it are false, so it is caught afterwards.
  if (!std::isfinite(g.Frac)) g.Frac = 0;
  const qreal W = AContent.width(), H = AContent.height();
  g.Centre = QPointF(AContent.center().x(), AContent.center().y() + H * 0.05);
  // The 14 pixels left around the arc match the distance at which the scale's end texts are placed
  // below.
  g.Radius = std::max<qreal>(0, std::min(W, H) / 2 - 14);
  g.ArcWidth = std::max<qreal>(8, g.Radius * 0.14);
  // The scale runs from 135, at the lower left, clockwise over the top to 405, at the lower right.
  // Half of the maximum gives 270, which points straight up.
  g.ValueAngle = 135 + 270 * g.Frac;
  g.NeedleTip = ChartPolar(g.Centre, 0.72 * g.Radius, g.ValueAngle);
  const qreal cx = g.Centre.x(), cy = g.Centre.y(), r = g.Radius;
  // Value and subtitle sit one below the other under the centre, at heights that follow the
  // radius: for a radius of 100 they take 10 to 38 and 38 to 58 below it.
  g.ValueText = QRectF(QPointF(cx - 48, cy + r * 0.1), QPointF(cx + 48, cy + r * 0.38));
  g.SubtitleText = QRectF(QPointF(cx - 60, cy + r * 0.38), QPointF(cx + 60, cy + r * 0.58));
  const QPointF s = ChartPolar(g.Centre, r + 14, 135), e = ChartPolar(g.Centre, r + 14, 405);
  g.StartText = QRectF(s.x() - 12, s.y() - 8, 24, 16);
  g.EndText = QRectF(e.x() - 20, e.y() - 8, 40, 16);
  return g;
}

QString GaugeValueText(double AValue, const QStringList& ALabels) {
  // One decimal only when the value has a fraction: 72 stays 72 and 72.5 keeps its 5.
  // QString::number writes a point in any locale, so the next line can replace it.
  QString text = QString::number(AValue, 'f', AValue != std::trunc(AValue) ? 1 : 0);
  text.replace(QLatin1Char('.'), UIFormatSettings().DecimalSeparator);
  // A percentage is written as on every other chart (72,5%); other units after a blank.
  if (!ALabels.isEmpty()) text += (ALabels[0] == QLatin1String("%") ? QString() : QStringLiteral(" ")) + ALabels[0];
  return text;
}

TUIProgressRow ProgressRow(const QRectF& AContent, int ARows, int AIndex, double AValue, double AScaleMax) {
  TUIProgressRow row;
  const qreal W = AContent.width(), left = AContent.left(), top = AContent.top();
  // Rows share the height equally, and the track is at most 16 high and centred in its row. With 4
  // rows in a height of 200, row 1 has its middle at 75 and its track at 67 to 83.
  const qreal rowH = AContent.height() / std::max(1, ARows);
  const qreal trackH = std::min<qreal>(16, rowH * 0.45), labelW = W * 0.22, valueW = W * 0.12;
  // From left to right: label, 8 pixels, track, 6 pixels, value. For a width of 400 the label
  // takes 88, the track runs from 96 to 344 and the value from 350 to the right edge.
  const qreal trackX = left + labelW + 8, trackW = W - labelW - valueW - 16;
  const qreal trackTop = top + (AIndex + 0.5) * rowH - trackH / 2;
  // A quotient that isn't finite, such as 0 / 0, gives an empty bar, and a value above the scale
  // fills the track and no more.
  const double frac = std::isfinite(AValue / AScaleMax) ? std::clamp(AValue / AScaleMax, 0.0, 1.0) : 0.0;
  row.Row = QRectF(QPointF(left, top + AIndex * rowH), QPointF(AContent.right(), top + (AIndex + 1) * rowH));
  row.Label = QRectF(QPointF(left, trackTop - 2), QPointF(left + labelW, trackTop + trackH + 2));
  row.Track = QRectF(trackX, trackTop, trackW, trackH);
  // The bar stays an empty rectangle at 0; PaintProgress tests for that.
  if (trackW * frac > 0) row.Bar = QRectF(trackX, trackTop, trackW * frac, trackH);
  row.Value = QRectF(QPointF(trackX + trackW + 6, trackTop - 2), QPointF(AContent.right(), trackTop + trackH + 2));
  return row;
}

double BulletScale(double AActual, double ATarget, const std::vector<double>& ABands) {
  // The scale leaves 20% above the larger of actual and target, and a band limit beyond that
  // raises it to 5% above the limit. Actual 80, target 100 and limits 50, 75, 150 give 120 first
  // and then 157.5.
  double u = std::max(ValueOr0(AActual), ValueOr0(ATarget)) * 1.2;
  for (double b : ABands)
    if (IsChartValue(b) && u < b) u = b * 1.05;
  // A scale that is not above 0 would turn a negative actual into a positive measure.
  return u > 0 && std::isfinite(u) ? u : 1;
}

// AData holds the actual value, the target, and then the upper limits of the bands. The label, bar
// and value columns are split as in ProgressRow, but with a taller bar.
TUIBulletRow BulletRow(const QRectF& AContent, int ARows, int AIndex, const std::vector<double>& AData) {
  TUIBulletRow row;
  const qreal W = AContent.width(), left = AContent.left(), top = AContent.top();
  const qreal labelW = W * 0.22, valueW = W * 0.12;
  const qreal barX = left + labelW + 8, barW = W - labelW - valueW - 16;
  const qreal rowH = AContent.height() / std::max(1, ARows), barH = std::min<qreal>(24, rowH * 0.4);
  const qreal barTop = top + (AIndex + 0.5) * rowH - barH / 2;
  row.Row = QRectF(QPointF(left, top + AIndex * rowH), QPointF(AContent.right(), top + (AIndex + 1) * rowH));
  row.Label = QRectF(left, barTop, labelW, barH);
  row.Bar = QRectF(barX, barTop, barW, barH);
  row.Value = QRectF(QPointF(barX + barW + 6, barTop), QPointF(AContent.right(), barTop + barH));
  // Without data the row still has its frame rectangles, only no bands, measure or target.
  if (AData.empty()) return row;
  const double actual = ValueOr0(AData[0]), target = AData.size() > 1 ? ValueOr0(AData[1]) : 0;
  // The start is held to the size of the data, so a row with only an actual value gives an empty
  // list rather than an iterator past the end.
  const std::vector<double> bands(AData.begin() + std::min<size_t>(2, AData.size()), AData.end());
  const double u = BulletScale(actual, target, bands);
  qreal x0 = barX;
  // Each band runs from the end of the one before to its own limit. With a scale of 157.5 on a bar
  // 315 wide, the limits 50, 75 and 150 end at 100, 150 and 300. A limit that doesn't rise gives a
  // band with no positive width; it stays in the list, so the later ones keep their colours, and
  // the painter skips it.
  for (double b : bands) {
    const qreal x1 = barX + barW * std::min(1.0, ValueOr0(b) / u);
    row.Bands.push_back(QRectF(QPointF(x0, barTop), QPointF(x1, barTop + barH)));
    x0 = x1;
  }
  const qreal mh = barH * 0.55, mTop = barTop + (barH - mh) / 2;
  // The measure ends at the bar's end, and a negative actual value gives a negative length and so
  // no measure.
  const qreal L = barW * std::min(1.0, actual / u);
  if (L > 0) row.Measure = QRectF(barX, mTop, L, mh);
  // A target that is missing, 0 or negative gets no marker.
  if (target > 0) {
    row.HasTarget = true;
    row.TargetX = barX + barW * std::min(1.0, target / u);
  }
  return row;
}

// ---- radar, heatmap, funnel, treemap ----------------------------------------------------------------

qreal RadarRadius(const QRectF& AContent) {
  // The 28 pixels around the radar make room for the spoke labels, which PaintRadar centres 16
  // pixels outside the rim.
  return std::max<qreal>(0, std::min(AContent.width(), AContent.height()) / 2 - 28);
}

QPointF RadarPoint(const QRectF& AContent, int ASpokes, int AIndex, double AFraction) {
  // The first spoke points straight up, hence the -90, and the others follow clockwise. Five
  // spokes are 72 degrees apart, so the second is at -18. A fraction of 1 lies on the rim, and a
  // larger one outside it.
  const double step = 360.0 / std::max(1, ASpokes);
  return ChartPolar(AContent.center(), RadarRadius(AContent) * AFraction, step * AIndex - 90);
}

// Radar values are read on a fixed scale of 0 to 100: 75 gives 0.75 and 130 gives 1. A missing
// value goes to the centre, so the polygon keeps one corner per spoke.
double RadarFraction(const std::vector<double>& AData, int AIndex) {
  if (AIndex < 0 || AIndex >= int(AData.size()) || !IsChartValue(AData[AIndex])) return 0;
  return std::clamp(AData[AIndex] / 100, 0.0, 1.0);
}

void HeatmapRange(const std::vector<TUIChartSeries>& ASeries, double& ALo, double& AHi) {
  // The limits start crossed over, so the first accepted value replaces both, and limits still
  // crossed afterwards mean that there was none.
  ALo = std::numeric_limits<double>::max();
  AHi = std::numeric_limits<double>::lowest();
  for (const TUIChartSeries& s : ASeries)
    for (double v : s.Data)
      if (IsChartValue(v)) {
        ALo = std::min(ALo, v);
        AHi = std::max(AHi, v);
      }
  if (ALo > AHi) ALo = AHi = 0;
  // Equal limits, or a spread too large for a double, would spoil the division in HeatmapAlpha.
  // The range becomes one unit instead, and values that are all equal then get the palest tint.
  if (ALo >= AHi || !std::isfinite(AHi - ALo)) AHi = ALo + 1;
}

QRectF HeatmapCell(const QRectF& AContent, int ARows, int ACols, int ARow, int ACol) {
  // 44 pixels on the left hold the row names, 4 stay free on top and 22 at the bottom hold the
  // column labels. PaintHeatmap repeats these numbers to place its texts, so they must change
  // together.
  const qreal cellW = (AContent.width() - 44) / std::max(1, ACols);
  const qreal rowH = (AContent.height() - 4 - 22) / std::max(1, ARows);
  const qreal x = AContent.left() + 44 + ACol * cellW, y = AContent.top() + 4 + ARow * rowH;
  // An inset of 1 on each side leaves 2 pixels between cells. With cells of 50 by 50 and the
  // content at (0, 0), row 1, column 2 runs from (145, 55) to (193, 103).
  return QRectF(QPointF(x + 1, y + 1), QPointF(x + cellW - 1, y + rowH - 1));
}

float HeatmapAlpha(double AValue, double ALo, double AHi) {
  const double f = AHi > ALo ? (AValue - ALo) / (AHi - ALo) : 0;
  // Runs from 0.1 to 0.88, so the lowest value still shows a tint and can be told from an empty
  // cell. The value 25 in a range of 0 to 50 gives 0.49.
  return float(0.1 + 0.78 * std::clamp(std::isfinite(f) ? f : 0.0, 0.0, 1.0));
}

// Aims at about eight labels: 30 columns give 3.75 and so every 4th one. The floor of 1 keeps the
// painter's loop moving when few columns round to 0.
int HeatmapLabelStep(int ACols) { return std::max(1, int(std::nearbyint(ACols / 8.0))); }

std::vector<TUIFunnelStage> FunnelLayout(const QRectF& AContent, const std::vector<double>& AValues) {
  std::vector<TUIFunnelStage> out;
  const int c = int(AValues.size());
  double maxV = 0;
  for (double v : AValues)
    if (IsChartValue(v)) maxV = std::max(maxV, v);
  // Without a positive value there is nothing to scale by, so no stages are returned and
  // PaintFunnel stops there.
  if (c == 0 || !(maxV > 0)) return out;
  // 72% of the width goes to the widest stage, which leaves 14% on each side for the names and
  // values.
  const qreal cx = AContent.center().x(), maxW = AContent.width() * 0.72;
  // The height is shared among the stages after 18 pixels for each step between them: 4 stages in
  // a height of 400 get 84.5 each. A stage keeps at least 20, even if the stack then grows past
  // the content.
  const qreal h = std::max<qreal>(20, (AContent.height() - 8 - 18.0 * (c - 1)) / c);
  const auto width = [&](double v) { return std::max<qreal>(0, maxW * ValueOr0(v) / maxV); };
  out.resize(c);
  for (int i = 0; i < c; ++i) {
    TUIFunnelStage& s = out[i];
    s.Cx = cx;
    s.TopW = width(AValues[i]);
    // Each stage narrows to the width of the next, so the sides lead the eye on; the last one has
    // no successor and narrows to 60%. For 100, 60, 30 and a largest width of 360 the tops are
    // 360, 216 and 108, and the last bottom is 64.8.
    s.BottomW = i + 1 < c ? width(AValues[i + 1]) : s.TopW * 0.6;
    s.YTop = AContent.top() + 4 + i * (h + 18);
    // The 2 pixels taken off widen the visible gap to 20, where the painter writes the conversion
    // text.
    s.YBottom = s.YTop + h - 2;
    // The hit area has the full width for every stage, so a very narrow one can still be pointed
    // at.
    s.Hit = QRectF(QPointF(cx - maxW / 2, s.YTop), QPointF(cx + maxW / 2, s.YBottom));
  }
  return out;
}

QString FunnelStageName(const QStringList& ALabels, int AIndex) {
  // Stages without a label are numbered from 1.
  return AIndex < ALabels.size() ? ALabels[AIndex] : QString::number(AIndex + 1);
}

QString FunnelConversionText(double AValue, double ANext) {
  // There is no rate to state from a stage that is missing, 0 or negative, and the empty text then
  // draws nothing. From 200 to 50 it reads 25%; a missing next value counts as 0.
  if (!(AValue > 0) || !IsChartValue(AValue)) return QString();
  const double pct = 100 * ValueOr0(ANext) / AValue;
  if (!std::isfinite(pct)) return QString();
  return QStringLiteral("↓ %1%").arg(QString::number(pct, 'f', 0));
}

std::vector<QRectF> TreemapSliceLayout(const std::vector<double>& AValues, const QRectF& ARect) {
  // One rectangle per value; those without a share stay empty, so the tile index is still the data
  // index.
  std::vector<QRectF> out(AValues.size());
  double sum = 0;
  for (double v : AValues) sum += std::max(0.0, ValueOr0(v));
  if (!(sum > 0) || !std::isfinite(sum)) return out;
  // Cuts across the longer side in a single row, in data order and without sorting. The values 50,
  // 30 and 20 in 200 by 100 give tiles 100, 60 and 40 wide, each of the full height.
  const bool vertical = ARect.width() >= ARect.height();
  qreal pos = vertical ? ARect.left() : ARect.top();
  for (size_t i = 0; i < AValues.size(); ++i) {
    const double share = std::max(0.0, ValueOr0(AValues[i])) / sum;
    if (vertical) {
      const qreal w = ARect.width() * share;
      if (w > 0) out[i] = QRectF(pos, ARect.top(), w, ARect.height());
      pos += w;
    } else {
      const qreal h = ARect.height() * share;
      if (h > 0) out[i] = QRectF(ARect.left(), pos, ARect.width(), h);
      pos += h;
    }
  }
  return out;
}

QString TreemapTileName(const QStringList& ALabels, int AIndex) {
  // Tiles without a label show their index, counted from 0.
  return AIndex < ALabels.size() ? ALabels[AIndex] : QString::number(AIndex);
}

int TreemapTextLevel(const QRectF& ATile) {
  // Returns how many lines of text the tile holds. The painter puts the name at 4 to 20 below the
  // top and the value at 20 to 36, so a height of 30 takes the name only, and the value needs more
  // than 40.
  if (!(ATile.width() > 40) || !(ATile.height() > 24)) return 0;
  return ATile.height() > 40 ? 2 : 1;
}

// ---- pie data labels -------------------------------------------------------------------------------

std::vector<TUIPieLabel> PieLabelLayout(const QPointF& ACentre, qreal AOuter, qreal AInner,
                                        const std::vector<QPointF>& AAngles, const std::vector<qreal>& ATextWidths,
                                        const std::vector<QRectF>& APercentRects, const QRectF& ABounds) {
  // An angle pair holds the start in x and the sweep in y, both in clockwise degrees. A label is
  // tried inside its slice first; those that don't fit are collected and placed beside the pie,
  // one side at a time.
  constexpr qreal kH = 14, kPad = 2;
  const size_t n = AAngles.size();
  // An entry that finds no place keeps its default state, so the result always has one entry per
  // slice.
  std::vector<TUIPieLabel> out(n);
  std::vector<size_t> outside;
  for (size_t i = 0; i < n && i < ATextWidths.size(); ++i) {
    const double start = AAngles[i].x(), sweep = AAngles[i].y();
    if (!(sweep > 0) || !(AOuter > 0)) continue;
    const double m = start + sweep / 2;
    const qreal w = ATextWidths[i];
    // The label is centred on the slice's middle angle at 78% of the outer radius, and tested with
    // 2 pixels of padding on either side of the text.
    const QPointF c = ChartPolar(ACentre, 0.78 * AOuter, m);
    const QRectF inside(c.x() - w / 2 - kPad, c.y() - kH / 2, w + 2 * kPad, kH);
    const bool hitsPercent = i < APercentRects.size() && !APercentRects[i].isEmpty() &&
                             inside.intersects(APercentRects[i]);
    // The radii are drawn in by 1 so the text doesn't touch the rim or the hole. Overlapping the
    // slice's percentage also sends the label outside.
    if (!hitsPercent && RectInsideSector(inside, ACentre, AInner + 1, AOuter - 1, start, sweep)) {
      out[i].Kind = TUIPieLabelKind::plInside;
      // The padding served the test only; the text gets its exact width back.
      out[i].Rect = inside.adjusted(kPad, 0, -kPad, 0);
      continue;
    }
    TUIPieLabel& l = out[i];
    // The leader starts just off the rim and bends 8 pixels out; its end is known only once the
    // label has its height.
    l.Rim = ChartPolar(ACentre, AOuter + 2, m);
    l.Elbow = ChartPolar(ACentre, AOuter + 8, m);
    outside.push_back(i);
  }
  // Outside labels of each side keep their order from top to bottom: pushed down
  // below the one before, then up above the one after when the bottom is reached.
  for (int side : {1, -1}) {
    std::vector<size_t> mine;
    // The side follows from the elbow, and an elbow exactly above or below the centre counts as
    // right.
    for (size_t i : outside)
      if ((out[i].Elbow.x() >= ACentre.x() ? 1 : -1) == side) mine.push_back(i);
    // Both passes below rely on this order from top to bottom.
    std::sort(mine.begin(), mine.end(), [&](size_t a, size_t b) { return out[a].Elbow.y() < out[b].Elbow.y(); });
    std::vector<qreal> tops(mine.size());
    qreal floor = ABounds.top();
    for (size_t k = 0; k < mine.size(); ++k) {
      // Labels are 14 high with 2 between them. Elbows at 100, 105 and 130 ask for tops of 93, 98
      // and 123 and get 93, 109 and 125.
      tops[k] = std::max(out[mine[k]].Elbow.y() - kH / 2, floor);
      floor = tops[k] + kH + 2;
    }
    qreal ceiling = ABounds.bottom();
    // Going back up from a bottom bound of 135, those tops become 121, 105 and 89. The first
    // labels may be pushed above the upper bound in this way; the bounds test further down then
    // drops them.
    for (size_t k = mine.size(); k-- > 0;) {
      tops[k] = std::min(tops[k], ceiling - kH);
      ceiling = tops[k] - 2;
    }
    for (size_t k = 0; k < mine.size(); ++k) {
      TUIPieLabel& l = out[mine[k]];
      const qreal w = ATextWidths[mine[k]];
      const qreal top = tops[k];
      // Beside the leader's elbow, and far enough sideways to clear the circle at that height.
      const qreal dy = std::max({top - ACentre.y(), 0.0, ACentre.y() - (top + kH)});
      // Half the width of a circle 4 pixels larger than the pie, at the label's nearest height.
      // With an outer radius of 96 and dy = 60 it is the root of 100² - 60², which is 80, so the
      // leader ends at least 80 from the centre line.
      const qreal clear = dy < AOuter + 4 ? std::sqrt((AOuter + 4) * (AOuter + 4) - dy * dy) : 0;
      const qreal nearX = side > 0 ? std::max(l.Elbow.x() + 8, ACentre.x() + clear)
                                   : std::min(l.Elbow.x() - 8, ACentre.x() - clear);
      const QRectF r = side > 0 ? QRectF(nearX + 3, top, w, kH) : QRectF(nearX - 3 - w, top, w, kH);
      const bool inBounds = r.left() >= ABounds.left() && r.right() <= ABounds.right() && r.top() >= ABounds.top() &&
                            r.bottom() <= ABounds.bottom();
      if (!inBounds || DistanceToRect(ACentre, r) <= AOuter + 2) {
        // A label that leaves the bounds or comes too close to the pie is dropped. The reset also
        // clears its rim and elbow points, so no leader without a text remains.
        l = TUIPieLabel();
        continue;
      }
      l.Kind = TUIPieLabelKind::plOutside;
      l.Rect = r;
      // The leader stops 3 pixels before the text, at half its height.
      l.End = QPointF(nearX, r.center().y());
    }
  }
  return out;
}

// ---- painters ----------------------------------------------------------------------------------------

void TUIChart::PaintStackedBars(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  if (FSeries.empty()) return;
  const bool percent = FBarMode == TUIBarMode::bmStacked100;
  const int n = ChartCategoryCount(FLabels);
  // The stored rectangles are the animated ones, so hit areas grow together with the bars.
  FHitRects = StackedBarRects(FSeries, n, APlot, AMin, AMax, percent, FAnimPhase);
  QFont lf;
  if (FShowDataLabels)
    lf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, T.Typography.WeightMedium);
  for (int j = 0; j < int(FSeries.size()); ++j) {
    const TUIChartSeries& s = FSeries[j];
    if (!s.Visible) continue;
    const TAlphaColor c = ColorWithAlpha(SeriesColor(j, T), 0.85f);
    for (int k = 0; k < n && k < int(s.Data.size()); ++k) {
      const QRectF& r = FHitRects[j][k];
      // Hidden series were passed over above, and missing or zero values have no height, so what
      // is left is a visible segment.
      if (r.height() > 0) FillRoundRect(p, r, 2, c);
      if (FShowDataLabels && IsChartValue(s.Data[k]) && r.height() > 0)
        DrawTextInRect(p, ValueText(s.Data[k]), QRectF(QPointF(r.left(), r.top() + 2), QPointF(r.right(), r.top() + 14)),
                       lf, 0xFFFFFFFF, TUITextAlign::taCenter, true);
    }
  }
}

void TUIChart::PaintWaterfall(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  if (FSeries.empty() || FSeries[0].Data.empty()) return;
  const std::vector<double>& data = FSeries[0].Data;
  const int n = WaterfallCount(int(data.size()), int(FLabels.size()));
  // Only the first series is drawn, so the outer list has a single entry.
  FHitRects.assign(1, WaterfallRects(data, int(FLabels.size()), APlot, AMin, AMax));
  const std::vector<double> t = WaterfallTotals(data, n);
  const TUIChartColumns cols = ChartColumns(APlot, n);
  QFont lf;
  if (FShowDataLabels)
    lf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, T.Typography.WeightMedium);
  for (int k = 0; k < n; ++k) {
    const QRectF& r = FHitRects[0][k];
    const double v = ValueOr0(data[k]);
    if (r.height() > 0) FillRoundRect(p, r, 2, ColorWithAlpha(v >= 0 ? T.Color.Success : T.Color.Error, 0.85f));
    // A step of 0 has no bar but still gets its number, while a missing value gets neither.
    if (FShowDataLabels && IsChartValue(data[k]))
      DrawTextInRect(p, ValueText(data[k]), QRectF(QPointF(r.left() - 4, r.top() - 16), QPointF(r.right() + 4, r.top() - 2)),
                     lf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  }
  const TAlphaColor lc = ColorWithAlpha(T.Color.FGSubtle, 0.5f);
  // Joins the levels after each step from column centre to column centre. With totals {0, 50, 30,
  // 60} the line goes from 50 to 30 and then to 60.
  for (int k = 1; k < n; ++k) {
    const QPointF a(cols.Centre(k - 1), ChartValueY(APlot, t[k], AMin, AMax));
    const QPointF b(cols.Centre(k), ChartValueY(APlot, t[k + 1], AMin, AMax));
    if (std::isfinite(a.y()) && std::isfinite(b.y())) StrokeLine(p, a, b, lc, 1.5f, false);
  }
}

void TUIChart::PaintCombo(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  if (FSeries.empty()) return;
  const int n = ChartCategoryCount(FLabels);
  const TUIComboLayout lay =
      ComboLayout(FSeries, n, APlot, AMin, AMax, FHasRightAxis, FRightMinY, FRightMaxY, FAnimPhase);
  FHitRects = lay.Bars;
  FHitPts = lay.Points;
  const qreal zeroY = ChartValueY(APlot, 0, AMin, AMax);
  // When the axis starts at 0, the zero line is the plot's lower edge and needs no line of its
  // own. Antialiasing is off so that the line stays crisp, and save and restore keep that from
  // spreading to the bars.
  if (AMin < 0) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, false);
    StrokeLine(p, {APlot.left(), zeroY}, {APlot.right(), zeroY}, ColorWithAlpha(T.Color.FG, 0.25f), 1, false);
    p.restore();
  }
  // All bars are painted before the first line or area, so no bar covers a line whatever the order
  // of the series.
  for (int j = 0; j < int(FSeries.size()); ++j) {
    const TUIChartSeries& s = FSeries[j];
    if (!s.Visible || s.SeriesKind != TUISeriesKind::skBar) continue;
    for (size_t k = 0; k < lay.Bars[j].size(); ++k) {
      const QRectF& r = lay.Bars[j][k];
      if (!lay.Valid[j][k] || !(r.height() > 0)) continue;
      const bool hovered = FHoverSeries == j && FHoverPoint == int(k);
      FillRoundRect(p, r, 2, ColorWithAlpha(SeriesColor(j, T), hovered ? 1.0f : 0.82f));
    }
  }
  const float e = LineRevealProgress(FAnimPhase);
  p.save();
  // The clip set here must not outlive this block, so an exception restores the painter too before
  // it travels on.
  try {
    // Uncovers lines and areas from left to right: at e = 0.5 the left half of the plot shows. The
    // 8 extra pixels keep markers at the edges whole, and once the reveal is complete there is no
    // clip at all.
    if (e < 1)
      p.setClipRect(QRectF(QPointF(APlot.left() - 8, APlot.top() - 8), QPointF(APlot.left() + APlot.width() * e, APlot.bottom() + 8)));
    for (int j = 0; j < int(FSeries.size()); ++j) {
      const TUIChartSeries& s = FSeries[j];
      if (!s.Visible || s.SeriesKind == TUISeriesKind::skBar || s.Data.empty()) continue;
      const TAlphaColor c = SeriesColor(j, T);
      double lo = AMin, hi = AMax;
      // The same choice of axis as in ComboLayout; otherwise the foot of an area would not match
      // its points.
      if (FHasRightAxis && s.YAxis == TUISeriesYAxis::yaRight) {
        lo = FRightMinY;
        hi = FRightMaxY;
      }
      const qreal z = ChartValueY(APlot, 0, lo, hi);
      // Gaps are left out of this list, so the line runs straight from the last value before a gap
      // to the first after it.
      std::vector<QPointF> pts;
      for (size_t k = 0; k < lay.Points[j].size(); ++k)
        if (lay.Valid[j][k]) pts.push_back(lay.Points[j][k]);
      if (pts.empty()) continue;
      if (s.SeriesKind == TUISeriesKind::skArea) {
        // The area starts and ends on the zero line of its axis, under its first and last point.
        QPainterPath area(QPointF(pts.front().x(), z));
        for (const QPointF& q : pts) area.lineTo(q);
        area.lineTo(pts.back().x(), z);
        area.closeSubpath();
        // The gradient spans the plot and not the area, so the same height has the same strength
        // in every area series.
        QLinearGradient g(QPointF(0, APlot.top()), QPointF(0, APlot.bottom()));
        g.setColorAt(0, ToQColor(ColorWithAlpha(c, 0.3f)));
        g.setColorAt(1, ToQColor(ColorWithAlpha(c, 0.02f)));
        p.fillPath(area, g);
      }
      // A single value has no line to draw and shows as a marker only.
      if (pts.size() > 1) {
        QPainterPath line(pts.front());
        for (size_t k = 1; k < pts.size(); ++k) line.lineTo(pts[k]);
        QPen pen(ToQColor(c), 2);
        pen.setCapStyle(Qt::FlatCap);
        pen.setJoinStyle(Qt::MiterJoin);
        p.strokePath(line, pen);
      }
      // Goes by the data index rather than through pts, because FHoverPoint counts gaps as well.
      for (size_t k = 0; k < lay.Points[j].size(); ++k)
        if (lay.Valid[j][k])
          FillCircle(p, lay.Points[j][k], FHoverSeries == j && FHoverPoint == int(k) ? 5 : 3.5, c);
    }
  } catch (...) {
    p.restore();
    throw;
  }
  p.restore();
}

void TUIChart::PaintBubbles(QPainter& p, const QRectF& APlot, const TUITokens& T) {
  if (FSeries.empty()) return;
  double lo = 0, hi = 1;
  // Bubbles work out their own range here instead of receiving one, and the axes below must be
  // drawn with the same limits.
  ComputeValueRange(lo, hi);
  const std::vector<std::vector<TUIBubble>> lay =
      BubbleLayout(FSeries, ChartCategoryCount(FLabels), APlot, lo, hi, FAnimPhase);
  FHitPts.assign(FSeries.size(), {});
  for (int i = 0; i < int(FSeries.size()); ++i) {
    FHitPts[i].assign(lay[i].size(), QPointF(0, 0));
    const TAlphaColor c = SeriesColor(i, T);
    for (int j = 0; j < int(lay[i].size()); ++j) {
      const TUIBubble& b = lay[i][j];
      if (!b.Valid) continue;
      FHitPts[i][j] = b.Centre;
      const bool hovered = FHoverSeries == i && FHoverPoint == j;
      // Fade multiplies each alpha, so a bubble enters gradually whether or not it is hovered.
      FillCircle(p, b.Centre, b.Radius, ColorWithAlpha(c, (hovered ? 0.7f : 0.5f) * b.Fade));
      StrokeCircle(p, b.Centre, b.Radius, ColorWithAlpha(c, hovered ? b.Fade : 0.8f * b.Fade), hovered ? 2 : 1);
    }
  }
  // Grid and axes over the bubbles.
  PaintValueAxis(p, APlot, T, lo, hi);
  PaintCategoryAxis(p, APlot, T);
}

void TUIChart::PaintBoxPlot(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  if (FSeries.empty()) return;
  const std::vector<std::vector<TUIBoxGlyph>> lay = BoxPlotLayout(FSeries, ChartCategoryCount(FLabels), APlot, AMin, AMax);
  FHitRects.assign(FSeries.size(), {});
  for (int j = 0; j < int(FSeries.size()); ++j) {
    // Sized like the layout, with empty rectangles for the entries that hold no box.
    FHitRects[j].assign(lay[j].size(), QRectF());
    const TAlphaColor c = SeriesColor(j, T);
    for (int k = 0; k < int(lay[j].size()); ++k) {
      const TUIBoxGlyph& g = lay[j][k];
      if (!g.Valid) continue;
      // Only the box reacts to the pointer, not its whiskers.
      FHitRects[j][k] = g.Box;
      const bool hovered = FHoverSeries == j && FHoverPoint == k;
      FillPlainRect(p, g.Box, ColorWithAlpha(c, hovered ? 0.3f : 0.15f));
      StrokePlainRect(p, g.Box, c, hovered ? 2 : 1.5);
      StrokeLine(p, {g.Cx - g.Half, g.MedianY}, {g.Cx + g.Half, g.MedianY}, c, 2.5f, false);
      // The whiskers start at the box's edges, because its fill is translucent and a line drawn
      // through it would show.
      StrokeLine(p, {g.Cx, g.Box.bottom()}, {g.Cx, g.LowY}, c, 1.5f, false);
      StrokeLine(p, {g.Cx, g.Box.top()}, {g.Cx, g.HighY}, c, 1.5f, false);
      StrokeLine(p, {g.Cx - g.CapHalf, g.LowY}, {g.Cx + g.CapHalf, g.LowY}, c, 1.5f, false);
      StrokeLine(p, {g.Cx - g.CapHalf, g.HighY}, {g.Cx + g.CapHalf, g.HighY}, c, 1.5f, false);
    }
  }
}

void TUIChart::PaintCandlesticks(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  if (FSeries.empty()) return;
  const std::vector<TUICandleGlyph> lay = CandleLayout(FSeries[0].Data, ChartCategoryCount(FLabels), APlot, AMin, AMax);
  FHitRects.assign(1, std::vector<QRectF>(lay.size()));
  for (int k = 0; k < int(lay.size()); ++k) {
    const TUICandleGlyph& g = lay[k];
    if (!g.Valid) continue;
    FHitRects[0][k] = g.Body;
    const bool hovered = FHoverSeries == 0 && FHoverPoint == k;
    const TAlphaColor c = ColorWithAlpha(g.Rising ? T.Color.Success : T.Color.Error, hovered ? 1.0f : 0.85f);
    FillRoundRect(p, g.Body, 1, c);
    // The wick is drawn in two parts that stop at the body. The colour is translucent, so a line
    // running behind the body would show through.
    StrokeLine(p, {g.Cx, g.HighY}, {g.Cx, g.Body.top()}, c, 1.2f, false);
    StrokeLine(p, {g.Cx, g.Body.bottom()}, {g.Cx, g.LowY}, c, 1.2f, false);
  }
}

void TUIChart::PaintGauge(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  const TUIGaugeLayout g = GaugeLayout(AContent, FSeries);
  if (!(g.Radius > 0)) return;
  const QRectF oval(g.Centre.x() - g.Radius, g.Centre.y() - g.Radius, 2 * g.Radius, 2 * g.Radius);
  StrokeArc(p, oval, 135, 270, ColorWithAlpha(T.Color.Border, 0.2f), g.ArcWidth);
  // The zones end at 60%, 80% and 100% of the scale, which puts them at 135 to 297, 297 to 351 and
  // 351 to 405 degrees. They are painted before the value's arc, which covers them as far as it
  // reaches.
  const struct {
    double A, B;
    TAlphaColor C;
  } zones[] = {{0, 0.6, T.Color.Success}, {0.6, 0.8, T.Color.Warning}, {0.8, 1, T.Color.Error}};
  for (const auto& z : zones) StrokeArc(p, oval, 135 + 270 * z.A, 270 * (z.B - z.A), ColorWithAlpha(z.C, 0.2f), g.ArcWidth);
  StrokeArc(p, oval, 135, 270 * g.Frac, ColorWithAlpha(SeriesColor(0, T), 0.95f), g.ArcWidth);
  StrokeLine(p, g.Centre, g.NeedleTip, T.Color.FG, 2.5f, false);
  // The disc is drawn after the needle and covers its inner end.
  FillCircle(p, g.Centre, 5, T.Color.FG);
  const QFont vf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.LG.Size, T.Typography.WeightSemiBold);
  DrawTextInRect(p, GaugeValueText(g.Value, FLabels), g.ValueText, vf, T.Color.FG, TUITextAlign::taCenter, true);
  if (!FSubtitle.isEmpty()) {
    const QFont rf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
    DrawTextInRect(p, FSubtitle, g.SubtitleText, rf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  }
  const QFont sf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, 400);
  DrawTextInRect(p, QStringLiteral("0"), g.StartText, sf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  DrawTextInRect(p, FormatAxisValue(g.Maximum), g.EndText, sf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
}

void TUIChart::PaintProgress(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  if (FSeries.empty()) return;
  const int n = int(FSeries.size());
  double lo = 0, scaleMax = 1;
  ComputeValueRange(lo, scaleMax);
  // The scale is a divisor in ProgressRow, so it must be above 0.
  if (!(scaleMax > 0)) scaleMax = 1;
  const QFont rf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
  FHitRects.assign(n, {});
  for (int i = 0; i < n; ++i) {
    const TUIChartSeries& s = FSeries[i];
    const double v = s.Data.empty() ? 0 : ValueOr0(s.Data[0]);
    // Rows are counted over all series, so hiding one leaves its place empty and the other rows
    // stay where they are.
    const TUIProgressRow row = ProgressRow(AContent, n, i, v, scaleMax);
    FHitRects[i].assign(1, QRectF());
    if (!s.Visible) continue;
    FHitRects[i][0] = row.Row;
    // Half the height as corner radius gives the track round ends.
    const qreal radius = row.Track.height() / 2;
    DrawTextInRect(p, ChartRowLabel(FLabels, FSeries, i), row.Label, rf, T.Color.FGSubtle, TUITextAlign::taRight, true);
    FillRoundRect(p, row.Track, float(radius), ColorWithAlpha(T.Color.Border, 0.2f));
    if (!row.Bar.isEmpty()) FillRoundRect(p, row.Bar, float(radius), ColorWithAlpha(SeriesColor(i, T), 0.9f));
    DrawTextInRect(p, ValueText(v), row.Value, rf, T.Color.FG, TUITextAlign::taLeft, true);
  }
}

void TUIChart::PaintBullet(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  if (FSeries.empty()) return;
  const int n = int(FSeries.size());
  const QFont rf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
  // Colours go by band position. A fourth band and those after it repeat the third colour, as the
  // index is held at 2 below.
  const TAlphaColor bandColours[] = {T.Color.Error, T.Color.Warning, T.Color.Success};
  FHitRects.assign(n, {});
  for (int i = 0; i < n; ++i) {
    const TUIChartSeries& s = FSeries[i];
    FHitRects[i].assign(1, QRectF());
    if (!s.Visible || s.Data.empty()) continue;
    const TUIBulletRow row = BulletRow(AContent, n, i, s.Data);
    FHitRects[i][0] = row.Row;
    DrawTextInRect(p, ChartRowLabel(FLabels, FSeries, i), row.Label, rf, T.Color.FGSubtle, TUITextAlign::taRight, true);
    FillRoundRect(p, row.Bar, 3, ColorWithAlpha(T.Color.FG, 0.08f));
    for (size_t b = 0; b < row.Bands.size(); ++b)
      if (row.Bands[b].width() > 0)
        FillRoundRect(p, row.Bands[b], 3, ColorWithAlpha(bandColours[std::min<size_t>(b, 2)], 0.2f));
    if (!row.Measure.isEmpty()) FillRoundRect(p, row.Measure, 2, ColorWithAlpha(SeriesColor(i, T), 0.9f));
    if (row.HasTarget)
      StrokeLine(p, {row.TargetX, row.Bar.top() - 2}, {row.TargetX, row.Bar.bottom() + 2}, T.Color.FG, 2.5f, false);
    if (IsChartValue(s.Data[0]))
      DrawTextInRect(p, ValueText(s.Data[0]), row.Value, rf, T.Color.FG, TUITextAlign::taLeft, true);
  }
}

void TUIChart::PaintRadar(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  const int m = int(FLabels.size());
  // Fewer than three spokes enclose no area.
  if (m <= 2 || FSeries.empty() || !(RadarRadius(AContent) > 0)) return;
  // Grid rings and series go through the same function, so their corners lie on the same spokes.
  const auto polygon = [&](const std::function<double(int)>& AFraction) {
    QPolygonF poly;
    for (int i = 0; i < m; ++i) poly << RadarPoint(AContent, m, i, AFraction(i));
    return poly;
  };
  // Rings at 20% to 100% of the radius, a little stronger towards the rim: the alpha goes from
  // 0.34 to 0.5.
  for (int k = 1; k <= 5; ++k)
    StrokePolygon(p, polygon([k](int) { return k / 5.0; }), ColorWithAlpha(T.Color.Border, 0.3f + 0.04f * k), 0.5);
  for (int i = 0; i < m; ++i)
    StrokeLine(p, AContent.center(), RadarPoint(AContent, m, i, 1), ColorWithAlpha(T.Color.Border, 0.4f), 0.5f, false);
  const QFont rf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
  const qreal R = RadarRadius(AContent);
  for (int i = 0; i < m; ++i) {
    // Each label reads outward from its spoke and is pushed back inside the chart.
    const QPointF at = RadarPoint(AContent, m, i, (R + 16) / R);
    // Holding the width to the content also keeps the clamp below valid, since its lower limit
    // must not exceed its upper one.
    const qreal w = std::min<qreal>(MeasureText(FLabels[i], rf) + 2, AContent.width());
    const qreal dx = at.x() - AContent.center().x();
    // Labels within 4 pixels of the middle, as on the top spoke, are centred; those on the left
    // end at their point and those on the right begin there.
    qreal left = std::abs(dx) < 4 ? at.x() - w / 2 : dx < 0 ? at.x() - w : at.x();
    left = std::clamp(left, AContent.left(), AContent.right() - w);
    DrawTextInRect(p, FLabels[i], QRectF(left, at.y() - 9, w, 18), rf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  }
  FHitPts.assign(FSeries.size(), {});
  for (int s = 0; s < int(FSeries.size()); ++s) {
    if (!FSeries[s].Visible) continue;
    const TAlphaColor c = SeriesColor(s, T);
    const std::vector<double>& d = FSeries[s].Data;
    const QPolygonF poly = polygon([&](int i) { return RadarFraction(d, i); });
    FillPolygon(p, poly, ColorWithAlpha(c, 0.15f));
    StrokePolygon(p, poly, c, 1.8);
    // The polygon's corners double as hit points, one per spoke; a hidden series keeps an empty
    // list.
    FHitPts[s].assign(poly.begin(), poly.end());
    for (int i = 0; i < m; ++i) {
      if (FHoverSeries == s && FHoverPoint == i) FillCircle(p, poly[i], 7, ColorWithAlpha(c, 0.3f));
      FillCircle(p, poly[i], 3, c);
    }
  }
}

void TUIChart::PaintHeatmap(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  const int rows = int(FSeries.size()), cols = int(FLabels.size());
  if (rows == 0 || cols == 0) return;
  double lo = 0, hi = 1;
  HeatmapRange(FSeries, lo, hi);
  const QFont sf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, 400);
  FHitRects.assign(rows, std::vector<QRectF>(cols));
  for (int i = 0; i < rows; ++i) {
    const std::vector<double>& d = FSeries[i].Data;
    for (int j = 0; j < cols && j < int(d.size()); ++j) {
      // A missing value leaves its cell unpainted and its hit rectangle empty.
      if (!IsChartValue(d[j])) continue;
      const QRectF cell = HeatmapCell(AContent, rows, cols, i, j);
      if (!(cell.width() > 0) || !(cell.height() > 0)) continue;
      FHitRects[i][j] = cell;
      // The tint is translucent, so a base colour goes under it for the tint to blend with.
      FillRoundRect(p, cell, 2, T.Color.BGSubtle);
      FillRoundRect(p, cell, 2, ColorWithAlpha(T.Color.Primary, HeatmapAlpha(d[j], lo, hi)));
      if (FHoverSeries == i && FHoverPoint == j) {
        QPainterPath path;
        path.addRoundedRect(cell, 2, 2);
        p.strokePath(path, QPen(ToQColor(T.Color.FG), 1.5));
      }
    }
    const qreal rowH = (AContent.height() - 4 - 22) / rows;
    const qreal yc = AContent.top() + 4 + (i + 0.5) * rowH;
    DrawTextInRect(p, FSeries[i].Name, QRectF(QPointF(AContent.left(), yc - 9), QPointF(AContent.left() + 40, yc + 9)), sf,
                   T.Color.FG, TUITextAlign::taRight, true);
  }
  const qreal cellW = (AContent.width() - 44) / cols;
  // The step skips labels only; the columns themselves are all drawn above.
  for (int j = 0; j < cols; j += HeatmapLabelStep(cols)) {
    const qreal xc = AContent.left() + 44 + (j + 0.5) * cellW;
    DrawTextInRect(p, FLabels[j], QRectF(QPointF(xc - 22, AContent.bottom() - 20), QPointF(xc + 22, AContent.bottom())),
                   sf, T.Color.FG, TUITextAlign::taCenter, true);
  }
}

void TUIChart::PaintFunnel(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  if (FSeries.empty() || FSeries[0].Data.empty()) return;
  const std::vector<double>& d = FSeries[0].Data;
  const std::vector<TUIFunnelStage> stages = FunnelLayout(AContent, d);
  if (stages.empty()) return;
  const QFont rf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
  FHitRects.assign(1, std::vector<QRectF>(stages.size()));
  for (int i = 0; i < int(stages.size()); ++i) {
    const TUIFunnelStage& s = stages[i];
    FHitRects[0][i] = s.Hit;
    const qreal cx = s.Cx;
    QPolygonF shape;
    shape << QPointF(cx - s.TopW / 2, s.YTop) << QPointF(cx + s.TopW / 2, s.YTop) << QPointF(cx + s.BottomW / 2, s.YBottom)
          << QPointF(cx - s.BottomW / 2, s.YBottom);
    // Colours go by stage here, as the whole funnel is one series.
    FillPolygon(p, shape, ColorWithAlpha(SeriesColor(i, T), 0.82f));
    // The name ends 6 pixels left of the stage's upper edge and the value starts 6 pixels right of
    // it, so both follow the shape as it narrows.
    DrawTextInRect(p, FunnelStageName(FLabels, i),
                   QRectF(QPointF(AContent.left(), s.YTop + 2), QPointF(cx - s.TopW / 2 - 6, s.YBottom - 2)), rf,
                   T.Color.FGSubtle, TUITextAlign::taRight, true);
    const QString value = IsChartValue(d[i]) ? ValueText(d[i]) : QString();
    DrawTextInRect(p, value, QRectF(QPointF(cx + s.TopW / 2 + 6, s.YTop + 2), QPointF(AContent.right(), s.YBottom - 2)),
                   rf, T.Color.FG, TUITextAlign::taLeft, true);
    if (i + 1 < int(stages.size()))
      DrawTextInRect(p, FunnelConversionText(d[i], d[i + 1]),
                     QRectF(QPointF(cx - 30, s.YBottom + 2), QPointF(cx + 30, s.YBottom + 16)), rf, T.Color.FGSubtle,
                     TUITextAlign::taCenter, true);
    // Data labels repeat the value inside the shape, in addition to the one beside it.
    if (FShowDataLabels)
      DrawTextInRect(p, value, QRectF(QPointF(cx - 32, s.YTop + 2), QPointF(cx + 32, s.YBottom - 2)), rf, 0xFFFFFFFF,
                     TUITextAlign::taCenter, true);
  }
}

void TUIChart::PaintTreemap(QPainter& p, const QRectF& AContent, const TUITokens& T) {
  if (FSeries.empty() || FSeries[0].Data.empty()) return;
  const std::vector<double>& d = FSeries[0].Data;
  const std::vector<QRectF> tiles = TreemapSliceLayout(d, AContent);
  const QFont nf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightMedium);
  const QFont sf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, 400);
  FHitRects.assign(1, tiles);
  for (int i = 0; i < int(tiles.size()); ++i) {
    const QRectF& r = tiles[i];
    // Values without a share have empty tiles and are passed over, but they still count in i, so
    // colours and labels stay with their values.
    if (r.isEmpty()) continue;
    const bool hovered = FHoverSeries == 0 && FHoverPoint == i;
    const TAlphaColor fill = MixColor(T.Color.BG, SeriesColor(i, T), hovered ? 0.85f : 0.7f);
    FillRoundRect(p, r, 3, fill);
    // The tile's text in whichever of the page's ink and background reads on it.
    const TAlphaColor ink =
        ContrastRatio(T.Color.BG, fill) >= ContrastRatio(T.Color.FG, fill) ? T.Color.BG : T.Color.FG;
    // Tiles touch each other, and this outline in the background colour makes the gap between them
    // visible.
    QPainterPath border;
    border.addRoundedRect(r, 3, 3);
    p.strokePath(border, QPen(ToQColor(T.Color.BG), 1.5));
    const int level = TreemapTextLevel(r);
    if (level >= 1)
      DrawTextInRect(p, TreemapTileName(FLabels, i),
                     QRectF(QPointF(r.left() + 4, r.top() + 4), QPointF(r.right() - 4, r.top() + 20)), nf, ink,
                     TUITextAlign::taLeft, true);
    if (level >= 2)
      DrawTextInRect(p, FormatAxisValue(std::max(0.0, ValueOr0(d[i]))),
                     QRectF(QPointF(r.left() + 4, r.top() + 20), QPointF(r.right() - 4, r.top() + 36)), sf,
                     ink, TUITextAlign::taLeft, true);
  }
}
