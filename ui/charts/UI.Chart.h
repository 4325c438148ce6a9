#pragma once
// The framework's chart control: category labels, numeric series and
// horizontal reference lines drawn as one of eighteen chart types, with an
// enter animation for new data and a value tween for data of the same shape.
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

#include "Exception.h"
#include "UI.Chart.Interaction.h"
#include "UI.Core.h"
#include "UI.Ticker.h"

class DataSource;
class TUIChart;

// Chart data that cannot be taken (bad JSON, missing fields).
LOJAFLUX_DECLARE_EXCEPTION(EUIChartData, Exception);

enum class TUIChartType {
  ctLine, ctBar, ctPie, ctDonut, ctArea, ctScatter, ctGauge, ctRadar, ctHeatmap,
  ctWaterfall, ctFunnel, ctProgress, ctCombo, ctBubble, ctBullet, ctBoxPlot, ctTreemap, ctCandlestick
};
enum class TUIBarMode { bmGrouped, bmStacked, bmStacked100 };
enum class TUIChartBackend { cbAuto, cbEdge, cbCEF, cbSkia };
enum class TUISeriesKind { skBar, skLine, skArea };
enum class TUISeriesYAxis { yaLeft, yaRight };

struct TUIChartSeries {
  QString Name;
  std::vector<double> Data;  // one value per category
  TAlphaColor Color = 0;     // 0: the palette rule
  bool Visible = true;
  TUISeriesKind SeriesKind = TUISeriesKind::skBar;
  std::vector<double> BubbleSizes;
  TUISeriesYAxis YAxis = TUISeriesYAxis::yaLeft;

  static TUIChartSeries Create(const QString& AName, const std::vector<double>& AData, TAlphaColor AColor);
};

struct TUIReferenceLine {
  double Value = 0;
  QString Caption;
  TAlphaColor Color = 0;  // 0: the theme's warning colour
  bool Dash = false;

  static TUIReferenceLine Create(double AValue, const QString& ACaption, TAlphaColor AColor, bool ADash);
};

// The ink of a label inside a pie or donut slice, which is painted at 90 %
// over ABackground: reads at 4.5:1 whatever the slice's colour.
TAlphaColor ChartSliceInk(TAlphaColor ASlice, TAlphaColor ABackground);

using TUIChartClickEvent = std::function<void(TUIChart* ASender, int ASeriesIndex, int ADataIndex, double AValue)>;
using TUIChartZoomEvent = std::function<void(TUIChart* ASender, int AFirst, int ALast)>;
using TUIFormatTickEvent = std::function<void(TUIChart* ASender, double AValue, QString& AText)>;
using TUIFormatAccValueEvent = std::function<QString(TUIChart* ASender, double AValue)>;

class TUIChart : public TUIBaseComponent {
  Q_OBJECT
 public:
  explicit TUIChart(QWidget* AParent = nullptr);
  ~TUIChart() override;

  // ---- properties ----
  TUIChartType ChartType() const { return FChartType; }
  void SetChartType(TUIChartType AValue);
  const QString& Title() const { return FTitle; }
  void SetTitle(const QString& AValue);
  const QString& Subtitle() const { return FSubtitle; }
  void SetSubtitle(const QString& AValue);
  bool IsDark() const { return FIsDark; }
  void SetIsDark(bool AValue) { SetTheme(AValue); }
  TUIBarMode BarMode() const { return FBarMode; }
  void SetBarMode(TUIBarMode AValue);
  bool ShowDataLabels() const { return FShowDataLabels; }
  void SetShowDataLabels(bool AValue);
  bool ShowLegend() const { return FShowLegend; }
  void SetShowLegend(bool AValue);
  bool ShowTooltip() const { return FShowTooltip; }
  void SetShowTooltip(bool AValue) { FShowTooltip = AValue; }
  bool ShowCrosshair() const { return FShowCrosshair; }
  void SetShowCrosshair(bool AValue) { FShowCrosshair = AValue; }
  bool MultiTooltip() const { return FMultiTooltip; }
  void SetMultiTooltip(bool AValue) { FMultiTooltip = AValue; }
  bool RichTooltip() const { return FRichTooltip; }
  void SetRichTooltip(bool AValue) { FRichTooltip = AValue; }
  bool ZoomPanEnabled() const { return FZoomPanEnabled; }
  void SetZoomPanEnabled(bool AValue) { FZoomPanEnabled = AValue; }
  bool AnimEnabled() const { return FAnimEnabled; }
  void SetAnimEnabled(bool AValue) { FAnimEnabled = AValue; }
  bool EnterAnimation() const { return FEnterAnimation; }
  void SetEnterAnimation(bool AValue) { FEnterAnimation = AValue; }
  bool ReducedMotion() const { return FReducedMotion; }
  void SetReducedMotion(bool AValue);
  const std::vector<TAlphaColor>& ColorPalette() const { return FColorPalette; }
  void SetColorPalette(const std::vector<TAlphaColor>& AValue);
  TUIChartBackend Backend() const { return FBackend; }
  void SetBackend(TUIChartBackend AValue);
  TUIChartBackend ActiveBackend() const { return FActiveBackend; }
  float EnterProgress() const { return FAnimPhase; }

  TUIChartClickEvent OnDataPointClick;
  TUIFormatTickEvent OnFormatAxisTick;
  // The text a screen reader hears for a value (money as money, say); unset,
  // the axis text or the plain number.
  TUIFormatAccValueEvent OnFormatAccValue;
  TUIChartZoomEvent OnZoomChanged;

  // ---- data ----
  const QStringList& Labels() const { return FLabels; }
  const std::vector<TUIChartSeries>& Series() const { return FSeries; }
  const std::vector<TUIReferenceLine>& ReferenceLines() const { return FRefLines; }
  void SetSeries(const QStringList& ALabels, const std::vector<TUIChartSeries>& ASeries);
  void AddReferenceLine(double AValue, const QString& ACaption, TAlphaColor AColor, bool ADash);
  void ClearReferenceLines();
  // Labels are the distinct x texts; a series per distinct key (or one named
  // after the y field), each value at its label's index. Raises EUIChartData
  // for a missing field or a y that is not a number, and changes nothing then.
  void SetDataFromDataset(DataSource* ASource, const QString& AXField, const QString& AYField,
                          const QString& ASeriesField);
  // {"labels": [...], "series": [{"name": ..., "data": [numbers]}]}; raises
  // EUIChartData for text that is not such an object and changes nothing then.
  void SetDataFromJSON(const QString& AJson);
  void Refresh();
  void PlayEnterAnimation();
  // Stores the chart's dark flag and redraws; the application's theme mode is not touched.
  void SetTheme(bool AIsDark);

  bool TweenActive() const { return FTweenActive; }
  float TweenPhase() const { return FTweenPhase; }
  bool EnterPending() const { return FEnterPending; }
  void SetEnterPhase(float AP);

  // ---- shared rules of the painters ----
  void ComputeValueRange(double& AMin, double& AMax) const;
  static double NiceCeiling(double AX, int AN);
  void ComputeRightAxisRange();
  TAlphaColor SeriesColor(int AIndex, const TUITokens& ATokens) const;
  // Invariant number text of an axis value: 2.5M, -2K, 1.5K, 999, 12.5.
  static QString FormatAxisValue(double AValue);
  // FormatAxisValue passed through OnFormatAxisTick.
  QString ValueText(double AValue);
  // First step of the category-axis label thinning that fits labels AWidest wide into slots ASlot wide.
  static int CategoryAxisStep(qreal AWidest, qreal ASlot);
  // Rows of a centred category legend: items per row and row count for item widths in a width.
  static void CategoryLegendRows(const std::vector<qreal>& AItemW, qreal AFullWidth, int& APerRow, int& ARowCount);
  static bool IsCategoryType(TUIChartType AType);
  bool IsCategoryChart() const { return IsCategoryType(FChartType); }
  bool IsWindowed() const { return IsCategoryChart() && FView.IsZoomed(); }
  int WindowOffset() const { return IsWindowed() ? FView.First() : 0; }

  // ---- what the last paint left ----
  const std::vector<std::vector<QRectF>>& HitRects() const { return FHitRects; }
  const std::vector<std::vector<QPointF>>& HitPts() const { return FHitPts; }
  const std::vector<QPointF>& HitAngles() const { return FHitAngles; }
  QPointF HitCenter() const { return FHitCenter; }
  float HitRadius() const { return FHitRadius; }
  const std::vector<QRectF>& LegendRects() const { return FLegendRects; }
  QRectF PlotArea() const { return FPlotArea; }
  const std::vector<double>& ColumnX() const { return FColumnX; }
  bool HasRightAxis() const { return FHasRightAxis; }
  double RightMinY() const { return FRightMinY; }
  double RightMaxY() const { return FRightMaxY; }
  // The value-axis tick texts of the last paint, bottom to top.
  const QStringList& TickTexts() const { return FTickTexts; }
  int HoverSeries() const { return FHoverSeries; }
  int HoverPoint() const { return FHoverPoint; }

  // ---- zoom window and hit queries ----
  void ResetZoom();
  void ZoomTo(int AFirst, int ALast);
  int ViewFirst();
  int ViewLast();
  bool IsZoomed();
  // The highlighted point as data indices, -1 when none.
  int HighlightSeries() const;
  int HighlightPoint() const;
  // The data point nearest to (X, Y) in logical units, as data indices.
  bool NearestPoint(float AX, float AY, int& ASeries, int& APoint);
  // (series, window-relative point) under (X, Y), or false.
  bool ChartHitTest(int AX, int AY, int& ASeries, int& APoint) const;
  int LegendHitTest(float AX, float AY) const;
  int NearestSeriesAt(int AIndex, const QPointF& AP) const;
  int FirstVisibleSeries() const;
  bool HighlightAnchor(QPointF& AAnchor) const;
  bool UseRichTooltip() const { return FRichTooltip && IsCategoryChart(); }
  bool CanZoomPan() const;
  bool IsCategoryLegend() const;

  // ---- overlays: crosshair, selection band, tooltip ----
  void PaintCrosshair(QPainter& p, const QRectF& APlot, const TUITokens& T, float AX);
  void PaintSelectionBand(QPainter& p, const TUITokens& T);
  void PaintTooltip(QPainter& p, const QRectF& ABounds, const TUITokens& T);
  // Where the tooltip goes within ABounds with the hover as it is; empty when none shows.
  QRectF TooltipRect(const QRectF& ABounds, bool* AMultiRow = nullptr);
  bool Selecting() const { return FSelecting; }

  // ---- keyboard navigation and accessibility ----
  // Arrows, Home, End and Escape (Qt key codes); true when the key was used.
  bool HandleNavKey(int AKey);
  int NavPointCount() const;
  int NextVisibleSeries(int AFrom, int AD) const;
  // A value as the announcement reads it.
  QString FormatValueText(double AValue);
  // What a screen reader hears of one series, by the chart's type.
  QString SeriesSummary(const TUIChartSeries& ASeries);
  bool KeyNav() const { return FKeyNav; }
  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseDoubleClickEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;

 private:
  static bool SameShape(const std::vector<TUIChartSeries>& AOld, const std::vector<TUIChartSeries>& ANew);
  bool MotionAllowed() const;
  bool CanPlayEnter() const;
  void StartTween(const std::vector<TUIChartSeries>& ATarget);
  void StopTween();
  void TweenTick();
  void StartEnterAnimation();
  void EnterTick();
  void ClearHitShapes();
  void ComputeColumnX();

  // Painters of the other chart types (UI.Chart.Types.cpp).
  void PaintStackedBars(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintWaterfall(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintCombo(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintBubbles(QPainter& p, const QRectF& APlot, const TUITokens& T);
  void PaintBoxPlot(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintCandlesticks(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintGauge(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintProgress(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintBullet(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintRadar(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintHeatmap(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintFunnel(QPainter& p, const QRectF& AContent, const TUITokens& T);
  void PaintTreemap(QPainter& p, const QRectF& AContent, const TUITokens& T);

  void PaintChart(QPainter& p, const QRectF& AFull);
  void PaintTitle(QPainter& p, const QRectF& AFull, const TUITokens& T, QRectF& AContent);
  void PaintLegend(QPainter& p, const QRectF& AFull, const TUITokens& T, QRectF& AContent);
  void PaintValueAxis(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintCategoryAxis(QPainter& p, const QRectF& APlot, const TUITokens& T);
  void PaintReferenceLines(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintLineSeries(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax, bool AArea);
  void PaintGroupedBars(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax);
  void PaintPie(QPainter& p, const QRectF& AContent, const TUITokens& T, bool ADonut);

  void SyncView();
  void ApplyView(const TUIChartView& AView);
  void SetHover(int ASeries, int APoint);
  void ChartMouseDown(Qt::MouseButton AButton, bool AShift, bool ADouble, const QPointF& APos);
  void ChartMouseMove(const QPointF& APos);
  void ChartMouseUp(const QPointF& APos);
  // After the chart-type painter: crosshair, selection band, focus ring and tooltip.
  void PaintOverlays(QPainter& p, const QRectF& AFull, const TUITokens& T);
  void AnnounceHighlight();

  // content
  TUIChartType FChartType = TUIChartType::ctLine;
  QString FTitle, FSubtitle;
  QStringList FLabels;
  std::vector<TUIChartSeries> FSeries;
  std::vector<TUIReferenceLine> FRefLines;
  std::vector<TAlphaColor> FColorPalette;
  TUIBarMode FBarMode = TUIBarMode::bmGrouped;
  // switches
  bool FShowDataLabels = false, FShowLegend = true, FShowTooltip = true, FShowCrosshair = false;
  bool FMultiTooltip = false, FRichTooltip = true, FZoomPanEnabled = false, FAnimEnabled = false;
  bool FEnterAnimation = true, FReducedMotion = false, FIsDark = false;
  TUIChartBackend FBackend = TUIChartBackend::cbAuto, FActiveBackend = TUIChartBackend::cbSkia;
  // value tween
  std::vector<std::vector<double>> FSeriesPrev, FSeriesTarget;
  float FTweenPhase = 0;
  IUITickerPtr FTweenTimer;
  bool FTweenActive = false;
  // enter animation
  float FAnimPhase = 1;
  IUITickerPtr FAnimTimer;
  bool FEnterPending = false;
  std::int64_t FEnterStart = 0;
  // written by every paint
  std::vector<std::vector<QRectF>> FHitRects;
  std::vector<std::vector<QPointF>> FHitPts;
  std::vector<QPointF> FHitAngles;
  QPointF FHitCenter;
  float FHitRadius = 0;
  std::vector<QRectF> FLegendRects;
  QRectF FPlotArea;
  std::vector<double> FColumnX;
  double FRightMinY = 0, FRightMaxY = 1;
  bool FHasRightAxis = false;
  QStringList FTickTexts;
  // interaction
  int FHoverSeries = -1, FHoverPoint = -1;
  int FMouseX = 0, FMouseY = 0;
  bool FKeyNav = false;
  TUIChartView FView, FPanView;
  bool FPanArmed = false, FIsPanning = false, FSelecting = false;
  int FPanStartX = 0, FSelStartX = 0;
  int FWheelAccum = 0;
};
