// What the chart draws over its chart-type painter: the dashed crosshair, the
// band of a zoom selection being dragged, the keyboard focus ring and the hover
// tooltip (one value, or a row per series at the hovered category).
#include <QPainter>
#include <QPainterPath>
#include <algorithm>

#include "UI.Chart.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"

namespace {


// Shadow, body and border of the tooltip box, without antialiasing.
void PaintTooltipBox(QPainter& p, const QRectF& ABox, qreal ARadius, const TUITokens& T) {
  // The saved state brings back the caller's antialiasing, pen and brush. The shadow goes first,
  // shifted by 2 each way, so that only its right and bottom edges show past the body.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(ColorWithAlpha(0xFF000000, 0.12f)));
  p.drawRoundedRect(ABox.translated(2, 2), ARadius, ARadius);
  p.setBrush(ToQColor(T.Color.BGSubtle));
  p.drawRoundedRect(ABox, ARadius, ARadius);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ToQColor(ColorWithAlpha(T.Color.Border, 0.4f)), 0.75));
  p.drawRoundedRect(ABox, ARadius, ARadius);
  p.restore();
}

bool IsMultiTooltipType(TUIChartType AType) {
  return AType == TUIChartType::ctLine || AType == TUIChartType::ctBar || AType == TUIChartType::ctArea ||
         AType == TUIChartType::ctScatter;
}

}  // namespace

// Draws the overlays in stacking order: crosshair, selection band, focus ring, and the tooltip
// last so that nothing here covers it. At most one crosshair appears, since the mouse version
// requires the rich mode to be off and the column version requires it to be on.
void TUIChart::PaintOverlays(QPainter& p, const QRectF& AFull, const TUITokens& T) {
  // The mouse crosshair of the line and combo charts.
  const bool lineLike = FChartType == TUIChartType::ctLine || FChartType == TUIChartType::ctArea ||
                        FChartType == TUIChartType::ctScatter || FChartType == TUIChartType::ctCombo;
  if (lineLike && FShowCrosshair && !UseRichTooltip()) PaintCrosshair(p, FPlotArea, T, float(FMouseX));
  // In the rich mode the hovered column gets it.
  if (UseRichTooltip() && FHoverSeries >= 0 && FHoverPoint >= 0 && FHoverPoint < int(FColumnX.size()))
    PaintCrosshair(p, FPlotArea, T, float(FColumnX[std::size_t(FHoverPoint)]));
  if (FSelecting) PaintSelectionBand(p, T);
  // The ring needs both keyboard navigation and focus, so a chart focused by a click alone does
  // not show it.
  if (FKeyNav && hasFocus())
    DrawFocusRing(p, AFull.adjusted(4, 4, -4, -4), 6, T.Color.Primary, 2, 2);
  if (FShowTooltip) PaintTooltip(p, AFull, T);
}

void TUIChart::PaintCrosshair(QPainter& p, const QRectF& APlot, const TUITokens& T, float AX) {
  // A position outside the plot draws nothing rather than being pulled to the edge, so the line
  // vanishes when the mouse is over the axes.
  if (APlot.isEmpty() || AX < APlot.left() || AX > APlot.right()) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  QPen pen(ToQColor(ColorWithAlpha(T.Color.FGSubtle, 0.45f)), 1);
  pen.setCapStyle(Qt::FlatCap);
  pen.setDashPattern({4, 3});  // in pen widths, and the pen is 1 wide
  pen.setDashOffset(0);
  p.setPen(pen);
  p.drawLine(QPointF(AX, APlot.top()), QPointF(AX, APlot.bottom()));
  p.restore();
}

void TUIChart::PaintSelectionBand(QPainter& p, const TUITokens& T) {
  if (FPlotArea.isEmpty()) return;
  const double l = FPlotArea.left(), r = FPlotArea.right();
  // Taking the smaller and larger x lets the drag run either way, and the clamp keeps the band in
  // the plot when the mouse leaves it.
  const double x1 = std::clamp<double>(std::min(FSelStartX, FMouseX), l, r);
  const double x2 = std::clamp<double>(std::max(FSelStartX, FMouseX), l, r);
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  p.fillRect(QRectF(QPointF(x1, FPlotArea.top()), QPointF(x2, FPlotArea.bottom())),
             ToQColor(ColorWithAlpha(T.Color.Primary, 0.14f)));
  p.restore();
}

// Measures the tooltip and places it, without painting. PaintTooltip calls it for the box and the
// layout choice, then lays out the same content inside, so fonts, row height and margins must be
// changed in both. An empty rectangle means nothing is hovered.
QRectF TUIChart::TooltipRect(const QRectF& ABounds, bool* AMultiRow) {
  if (AMultiRow) *AMultiRow = false;
  if (FHoverSeries < 0 || FHoverPoint < 0) return QRectF();
  const TUITokens& T = Tokens();
  // The anchor starts at the mouse. During keyboard navigation the highlighted point replaces it
  // if it has an anchor; in the rich mode the column's centre then overrides x alone, leaving y as
  // it was.
  QPointF anchor(FMouseX, FMouseY);
  QPointF keyAnchor;
  if (FKeyNav && HighlightAnchor(keyAnchor)) anchor = keyAnchor;
  if (UseRichTooltip() && FHoverPoint < int(FColumnX.size())) anchor.setX(FColumnX[std::size_t(FHoverPoint)]);
  // Outside the rich mode, rows need the option, a suitable chart type and more than one series;
  // hidden series count towards that number although they get no row.
  const bool multi = UseRichTooltip() || (FMultiTooltip && IsMultiTooltipType(FChartType) && FSeries.size() > 1);
  if (AMultiRow) *AMultiRow = multi;
  const QString family = T.Typography.FamilyPrimary;
  const float xs = T.Typography.XS.Size;
  const QFont strong = TUIFontManager::GetFont(family, xs, T.Typography.WeightSemiBold);
  double w = 0, h = 0;
  if (multi) {
    const QString header = FHoverPoint < FLabels.size() ? FLabels[FHoverPoint] : QString();
    const QFont small = TUIFontManager::GetFont(family, xs - 1, 400);
    double nameW = 0, valueW = 0;
    int n = 0;
    for (const TUIChartSeries& s : FSeries) {
      if (!s.Visible) continue;
      ++n;
      // A series too short for the hovered point is measured as 0, the same value PaintTooltip
      // prints for it.
      const double v = FHoverPoint < int(s.Data.size()) ? s.Data[std::size_t(FHoverPoint)] : 0;
      nameW = std::max<double>(nameW, MeasureText(s.Name, small));
      valueW = std::max<double>(valueW, MeasureText(ValueText(v), strong));
    }
    // Wide enough for the header or for the widest name beside the widest value, whichever needs
    // more. Names start at 26, after the colour dot. With header 50, name 60 and value 40, the
    // choice is between 78 and 150, so 150 is used.
    w = std::max<double>(MeasureText(header, strong) + 28, nameW + 26 + 14 + valueW + 10);
    // Each visible series takes 17, with 22 above the rows for the header and 6 below: three
    // series make 79.
    h = 17.0 * n + 28;
  } else {
    const QFont regular = TUIFontManager::GetFont(family, xs, 400);
    const QString name = FHoverSeries < int(FSeries.size()) ? FSeries[std::size_t(FHoverSeries)].Name : QString();
    const QString label = FHoverPoint < FLabels.size() ? FLabels[FHoverPoint] : QString();
    double v = 0;
    if (FHoverSeries < int(FSeries.size()) && FHoverPoint < int(FSeries[std::size_t(FHoverSeries)].Data.size()))
      v = FSeries[std::size_t(FHoverSeries)].Data[std::size_t(FHoverPoint)];
    const QString value = ValueText(v);
    const QString line = label.isEmpty() ? value : label + QStringLiteral(": ") + value;
    w = MeasureText(line, regular) + 28;
    if (!name.isEmpty()) w = std::max<double>(w, MeasureText(name, regular) + 28);
    // One line when the series has no name, two when it has.
    h = name.isEmpty() ? 28 : 40;
  }
  return PlaceChartTooltip(anchor, w, h, ABounds);
}

void TUIChart::PaintTooltip(QPainter& p, const QRectF& ABounds, const TUITokens& T) {
  bool multi = false;
  const QRectF box = TooltipRect(ABounds, &multi);
  // Covers the case where TooltipRect found no hovered series or point.
  if (box.isEmpty()) return;
  const double x = box.left(), y = box.top(), w = box.width(), h = box.height();
  const QString family = T.Typography.FamilyPrimary;
  const float xs = T.Typography.XS.Size;
  const QFont strong = TUIFontManager::GetFont(family, xs, T.Typography.WeightSemiBold);
  if (multi) {
    PaintTooltipBox(p, box, 7, T);
    const QFont small = TUIFontManager::GetFont(family, xs - 1, 400);
    const QString header = FHoverPoint < FLabels.size() ? FLabels[FHoverPoint] : QString();
    if (!header.isEmpty())
      DrawTextInRect(p, header, QRectF(QPointF(x + 12, y + 4), QPointF(x + w - 4, y + 20)), strong, T.Color.FG,
                     TUITextAlign::taLeft, true);
    // Rows start below the header band even when the header is empty, to match the height
    // TooltipRect reserved.
    double rowTop = y + 22;
    for (int i = 0; i < int(FSeries.size()); ++i) {
      const TUIChartSeries& s = FSeries[std::size_t(i)];
      // Hidden series are skipped without moving rowTop, so no gap is left. The index i still
      // counts them, which keeps SeriesColor and the hovered-row test on the right series.
      if (!s.Visible) continue;
      const double v = FHoverPoint < int(s.Data.size()) ? s.Data[std::size_t(FHoverPoint)] : 0;
      const QString value = ValueText(v);
      const double vw = MeasureText(value, strong);
      // Antialiasing is switched on for the round dot only, and the restore drops the brush and
      // pen before the text is drawn.
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      p.setPen(Qt::NoPen);
      p.setBrush(ToQColor(SeriesColor(i, T)));
      p.drawEllipse(QPointF(x + 17, rowTop + 8.5), 4, 4);
      p.restore();
      // The name is clipped 4 short of this row's value column, so a long name cannot run into the
      // number. The hovered series gets the full text colour and the others the subtle one.
      DrawTextInRect(p, s.Name, QRectF(QPointF(x + 26, rowTop), QPointF(x + w - vw - 18, rowTop + 17)), small,
                     i == FHoverSeries ? T.Color.FG : T.Color.FGSubtle, TUITextAlign::taLeft, true);
      DrawTextInRect(p, value, QRectF(QPointF(x + w - vw - 14, rowTop), QPointF(x + w - 4, rowTop + 17)), strong,
                     T.Color.FG, TUITextAlign::taRight, true);
      rowTop += 17;
    }
    return;
  }
  PaintTooltipBox(p, box, 6, T);
  const QFont regular = TUIFontManager::GetFont(family, xs, 400);
  const QString name = FHoverSeries < int(FSeries.size()) ? FSeries[std::size_t(FHoverSeries)].Name : QString();
  const QString label = FHoverPoint < FLabels.size() ? FLabels[FHoverPoint] : QString();
  double v = 0;
  if (FHoverSeries < int(FSeries.size()) && FHoverPoint < int(FSeries[std::size_t(FHoverSeries)].Data.size()))
    v = FSeries[std::size_t(FHoverSeries)].Data[std::size_t(FHoverPoint)];
  const QString value = ValueText(v);
  // With a name, the first line is the name in the subtle colour and the second the value,
  // followed by the label if there is one. Without a name, label and value share a single line.
  if (!name.isEmpty()) {
    DrawTextInRect(p, name, QRectF(QPointF(x + 12, y + 4), QPointF(x + w - 4, y + 18)), regular, T.Color.FGSubtle,
                   TUITextAlign::taLeft, true);
    const QString second = label.isEmpty() ? value : value + QStringLiteral(" · ") + label;
    DrawTextInRect(p, second, QRectF(QPointF(x + 12, y + 18), QPointF(x + w - 4, y + h - 2)), strong, T.Color.FG,
                   TUITextAlign::taLeft, true);
  } else {
    const QString line = label.isEmpty() ? value : label + QStringLiteral(": ") + value;
    DrawTextInRect(p, line, QRectF(QPointF(x + 12, y + 4), QPointF(x + w - 4, y + h - 2)), regular, T.Color.FG,
                   TUITextAlign::taLeft, true);
  }
}
