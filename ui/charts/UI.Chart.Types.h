#pragma once
// Layout of the chart types beyond lines, grouped bars and pies, and of the
// pie's data labels: pure geometry, shared by the painters and their tests.
// Angles are in degrees, clockwise from the positive x axis (-90 points up).
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cmath>
#include <numbers>
#include <vector>

#include "UI.Chart.h"

// ---- shared --------------------------------------------------------------------------------

// A value that is not a number (or not finite) counts as missing.
inline bool IsChartValue(double V) { return std::isfinite(V); }
constexpr double kChartDegToRad = std::numbers::pi / 180.0;

// Category columns across a plot: Gap around and between columns Width wide.
struct TUIChartColumns {
  qreal Left = 0, Gap = 0, Width = 0;
  qreal Start(int AK) const { return Left + Gap * (AK + 1) + Width * AK; }
  qreal Centre(int AK) const { return Start(AK) + Width / 2; }
};
// Gaps of 4 % of the width each, never more than 30 % of it all together.
TUIChartColumns ChartColumns(const QRectF& APlot, int ACount);
// y of a value on a plot spanning AMin..AMax (a span of 0 counts as 1).
qreal ChartValueY(const QRectF& APlot, double AValue, double AMin, double AMax);
// Category count of the column painters: the label count, at least 1.
int ChartCategoryCount(const QStringList& ALabels);
// Point at a distance along an angle from a centre.
QPointF ChartPolar(const QPointF& ACentre, qreal ARadius, double ADegrees);

// ---- stacked bars, waterfall, combo -------------------------------------------------------------

// Value range of stacked bars: up to the tallest stack (negatives count as 0), 0..100 for percentages.
void StackedBarRange(const std::vector<TUIChartSeries>& ASeries, int ACount, bool APercent,
                     const std::vector<TUIReferenceLine>& ARefLines, double& AMin, double& AMax);
// One array of ACount rectangles per series (empty for hidden series and missing values).
std::vector<std::vector<QRectF>> StackedBarRects(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                 const QRectF& APlot, double AMin, double AMax, bool APercent,
                                                 float APhase);

// Steps drawn by a waterfall: the data, cut to the label count when there are labels.
int WaterfallCount(int ADataCount, int ALabelCount);
// Running totals t(0) = 0 .. t(n); missing steps count as 0.
std::vector<double> WaterfallTotals(const std::vector<double>& AData, int ACount);
// The range of the running totals (always with 0) and of the reference lines, top rounded up.
void WaterfallRange(const std::vector<double>& AData, int ALabelCount, const std::vector<TUIReferenceLine>& ARefLines,
                    double& AMin, double& AMax);
std::vector<QRectF> WaterfallRects(const std::vector<double>& AData, int ALabelCount, const QRectF& APlot,
                                   double AMin, double AMax);

struct TUIComboLayout {
  std::vector<std::vector<QRectF>> Bars;    // per series, per value: bar series only
  std::vector<std::vector<QPointF>> Points; // per series, per value: line and area series only
  std::vector<std::vector<bool>> Valid;     // per series, per value: a number was there
};
// Right-axis series use the right-hand range when the chart has one.
TUIComboLayout ComboLayout(const std::vector<TUIChartSeries>& ASeries, int ACount, const QRectF& APlot, double AMin,
                           double AMax, bool AHasRight, double ARightMin, double ARightMax, float APhase);

// ---- bubbles, box plots, candlesticks -------------------------------------------------------------

struct TUIBubble {
  QPointF Centre;
  qreal Radius = 0;
  float Fade = 1;
  bool Valid = false;
};
// Per series, per value; hidden series and missing values give invalid bubbles.
std::vector<std::vector<TUIBubble>> BubbleLayout(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                 const QRectF& APlot, double AMin, double AMax, float APhase);

struct TUIBoxGlyph {
  bool Valid = false;
  QRectF Box;  // lower to upper quartile
  qreal Cx = 0, Half = 0, MedianY = 0, LowY = 0, HighY = 0, CapHalf = 0;
};
// Per series, one glyph per complete group of five values (minimum, quartiles, median, maximum).
std::vector<std::vector<TUIBoxGlyph>> BoxPlotLayout(const std::vector<TUIChartSeries>& ASeries, int ACount,
                                                   const QRectF& APlot, double AMin, double AMax);

struct TUICandleGlyph {
  bool Valid = false, Rising = false;
  QRectF Body;
  qreal Cx = 0, HighY = 0, LowY = 0;
};
// One candle per complete group of four values (open, high, low, close).
std::vector<TUICandleGlyph> CandleLayout(const std::vector<double>& AData, int ACount, const QRectF& APlot,
                                         double AMin, double AMax);

// ---- gauge, progress, bullet ----------------------------------------------------------------------

// A row's label: the category label at the series' index when not empty, else the series' name.
QString ChartRowLabel(const QStringList& ALabels, const std::vector<TUIChartSeries>& ASeries, int AIndex);

struct TUIGaugeLayout {
  double Value = 0, Maximum = 100, Frac = 0;
  QPointF Centre;
  qreal Radius = 0, ArcWidth = 8;
  double ValueAngle = 135;  // needle direction
  QPointF NeedleTip;
  QRectF ValueText, SubtitleText, StartText, EndText;
};
// Value and maximum from the first series (0 and 100 when missing).
TUIGaugeLayout GaugeLayout(const QRectF& AContent, const std::vector<TUIChartSeries>& ASeries);
// The value in the application's number format, then the first label.
QString GaugeValueText(double AValue, const QStringList& ALabels);

struct TUIProgressRow {
  QRectF Row, Label, Track, Bar, Value;  // Bar empty when nothing to show
};
TUIProgressRow ProgressRow(const QRectF& AContent, int ARows, int AIndex, double AValue, double AScaleMax);

// Scale of a bullet: 1.2 x max(actual, target), widened by band limits above it; 1 when not above 0.
double BulletScale(double AActual, double ATarget, const std::vector<double>& ABands);
struct TUIBulletRow {
  QRectF Row, Label, Bar, Measure, Value;  // Measure empty when nothing to show
  std::vector<QRectF> Bands;
  bool HasTarget = false;
  qreal TargetX = 0;
};
// Data: actual, target, band limits. A value column keeps room for the actual's text.
TUIBulletRow BulletRow(const QRectF& AContent, int ARows, int AIndex, const std::vector<double>& AData);

// ---- radar, heatmap, funnel, treemap -------------------------------------------------------------------

qreal RadarRadius(const QRectF& AContent);
QPointF RadarPoint(const QRectF& AContent, int ASpokes, int AIndex, double AFraction);
// Value i of a series on the fixed 0..100 scale, clamped to 0..1 (0 when missing).
double RadarFraction(const std::vector<double>& AData, int AIndex);

// Smallest and largest value of every series (hidden ones too); hi = lo + 1 when they meet.
void HeatmapRange(const std::vector<TUIChartSeries>& ASeries, double& ALo, double& AHi);
QRectF HeatmapCell(const QRectF& AContent, int ARows, int ACols, int ARow, int ACol);
float HeatmapAlpha(double AValue, double ALo, double AHi);
// Every a-th column is labelled, a = cols / 8 rounded half to even, at least 1.
int HeatmapLabelStep(int ACols);

struct TUIFunnelStage {
  QRectF Hit;
  qreal TopW = 0, BottomW = 0, YTop = 0, YBottom = 0, Cx = 0;
};
// Stages of the values; none when the largest value is not above 0. Negative stages have no width.
std::vector<TUIFunnelStage> FunnelLayout(const QRectF& AContent, const std::vector<double>& AValues);
// Label i when it exists (even empty), else the stage number from 1.
QString FunnelStageName(const QStringList& ALabels, int AIndex);
// "↓ 42%" from a stage to the next; empty when the stage is not above 0.
QString FunnelConversionText(double AValue, double ANext);

// Vertical strips left to right when the rectangle is at least as wide as high,
// else horizontal strips top to bottom, in the order of the values (negatives count as 0).
std::vector<QRectF> TreemapSliceLayout(const std::vector<double>& AValues, const QRectF& ARect);
// Label i when it exists, else i counted from 0.
QString TreemapTileName(const QStringList& ALabels, int AIndex);
// 0: no text, 1: the name, 2: the name and the value.
int TreemapTextLevel(const QRectF& ATile);

// ---- pie data labels ----------------------------------------------------------------------------------

enum class TUIPieLabelKind { plNone, plInside, plOutside };
struct TUIPieLabel {
  TUIPieLabelKind Kind = TUIPieLabelKind::plNone;
  QRectF Rect;                    // where the text goes, as wide as the text
  QPointF Rim, Elbow, End;        // leader line of an outside label
};
// Places each slice's label inside its slice when the whole text fits there (and
// misses the percentage), else outside with a leader line, within the bounds and
// clear of the circle and of the other labels; a label that fits nowhere is left out.
std::vector<TUIPieLabel> PieLabelLayout(const QPointF& ACentre, qreal AOuter, qreal AInner,
                                        const std::vector<QPointF>& AAngles, const std::vector<qreal>& ATextWidths,
                                        const std::vector<QRectF>& APercentRects, const QRectF& ABounds);
