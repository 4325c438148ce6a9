// Cell painters of the data table: what one cell shows for each column type.
// Backgrounds, bars, borders and focus are the row painter's business.
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStaticText>
#include <algorithm>
#include <cmath>
#include <memory>

#include "UI.Badge.h"
#include "UI.DataTable.h"
#include "UI.Painter.h"

namespace {

// Draws the content of a single table cell inside the rectangle it is given. PaintCell switches on
// the column type, and text, figures, dates, links and badges are cut to width by FitCellText
// before they are placed on a baseline centred on the cell. Text ends up in DrawCellText, which
// keeps shaped strings per font in a static cache shared by all tables, so painting has to stay on
// the main thread. Sparklines and tags have painters of their own, called from the same switch.
// Pen, brush and font are not restored afterwards, so a painter must set what it relies on.
const QString KEllipsis = QStringLiteral("\u2026");

// The path has to use 24 by 24 units, the same size action icons are drawn at, so there one path
// unit is one pixel.
QString GlyphSvg(const char* APath) {
  return QStringLiteral("<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><path d=\"%1\"/></svg>")
      .arg(QLatin1String(APath));
}



// Shaped texts by font: a frame shows mostly what the previous one showed, so
// shaping each text once saves most of the cost of drawing it.
struct TShapedTexts {
  // The cache key: texts shaped with one font are not valid for another.
  QFont Font;
  // Callers give a baseline but drawStaticText wants the top of the text, so the ascent is kept to
  // convert between them.
  double Ascent = 0;
  QHash<QString, QStaticText> Texts;
};

// The pen is switched off so the shape keeps its exact size, with no outline around it.
void Polygon(QPainter& p, const std::vector<QPointF>& APoints, TAlphaColor AColor) {
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(AColor));
  p.drawPolygon(APoints.data(), int(APoints.size()));
}

// The brush is cleared first, since a brush left by an earlier painter would fill the area the
// open path encloses.
void Stroke(QPainter& p, const QPainterPath& APath, TAlphaColor AColor, double AWidth) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ToQColor(AColor), AWidth, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(APath);
}

// Text that is not a number counts as 0, which gives an empty progress bar or a rating with no
// filled star.
double CellNumber(const QString& AText) { return UIStrToFloatDef(AText, 0); }

// A badge's pill, with its text centred on it drawn through the shaped-text cache.
void PaintPill(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AFill, const QString& AText,
               const QFont& AFont, TAlphaColor ATextColor) {
  // The pill is painted with an empty text so that the label is drawn once, by the cached call
  // below.
  PaintBadgePill(p, R, ARadius, AFill, QString(), AFont, ATextColor);
  const QFontMetricsF fm(AFont);
  TUIDataTable::DrawCellText(p, AText, R.left() + (R.width() - MeasureText(AText, AFont)) / 2,
                             CentredBaseline(fm, R.center().y()), AFont, ATextColor);
}

}  // namespace

// AX is the left edge of the text and ABaseline its baseline, not its top. Empty text returns
// before the cache is touched.
void TUIDataTable::DrawCellText(QPainter& p, const QString& AText, double AX, double ABaseline, const QFont& AFont,
                                TAlphaColor AColor) {
  if (AText.isEmpty()) return;
  // The entries are held by pointer, so the one in use keeps its address when the vector shifts or
  // grows.
  static std::vector<std::unique_ptr<TShapedTexts>> caches;  // main thread only
  TShapedTexts* cache = nullptr;
  for (const auto& c : caches)
    if (c->Font == AFont) {
      cache = c.get();
      break;
    }
  if (!cache) {
    // At most eight fonts are kept. The one added first is dropped, however recently it was used,
    // and its texts are shaped again when that font comes back.
    if (caches.size() >= 8) caches.erase(caches.begin());
    caches.push_back(std::make_unique<TShapedTexts>());
    cache = caches.back().get();
    cache->Font = AFont;
    cache->Ascent = QFontMetricsF(AFont).ascent();
  }
  auto it = cache->Texts.constFind(AText);
  if (it == cache->Texts.constEnd()) {
    // The limit is enforced by emptying the whole table rather than tracking use. This must come
    // before the insert, because clearing would invalidate the iterator drawn from below.
    if (cache->Texts.size() >= 4096) cache->Texts.clear();
    QStaticText shaped(AText);
    // Without this QStaticText guesses the format, and a cell value holding tags would be rendered
    // as rich text instead of shown as typed.
    shaped.setTextFormat(Qt::PlainText);
    shaped.prepare(QTransform(), AFont);
    it = cache->Texts.insert(AText, shaped);
  }
  if (!(p.font() == AFont)) p.setFont(AFont);  // setting a font costs even when it is the same one
  const QColor color = ToQColor(AColor);
  // The style is checked as well as the colour, because the shape painters leave the pen at NoPen,
  // which would make the text invisible.
  if (p.pen().color() != color || p.pen().style() != Qt::SolidLine) p.setPen(color);
  // With a baseline at 30 and an ascent of 12 the text is placed with its top at 18.
  p.drawStaticText(QPointF(AX, ABaseline - cache->Ascent), *it);
}

// Returns either a static glyph or, when the icon is itself SVG markup, a reference to the
// argument, so the result must not outlive AIcon. A name that matches nothing, the empty one
// included, gives the pencil.
const QString& TUIDataTable::ActionGlyphSvg(const QString& AIcon) {
  static const QString pencil = GlyphSvg(
      "M3 17.25V21h3.75L17.81 9.94l-3.75-3.75L3 17.25zM20.71 7.04a1 1 0 0 0 0-1.41l-2.34-2.34a1 1 0 0 0-1.41 "
      "0l-1.83 1.83 3.75 3.75 1.83-1.83z");
  static const QString trash =
      GlyphSvg("M6 19c0 1.1.9 2 2 2h8c1.1 0 2-.9 2-2V7H6v12zM19 4h-3.5l-1-1h-5l-1 1H5v2h14V4z");
  static const QString eye = GlyphSvg(
      "M12 4.5C7 4.5 2.73 7.61 1 12c1.73 4.39 6 7.5 11 7.5s9.27-3.11 11-7.5c-1.73-4.39-6-7.5-11-7.5zM12 17c-2.76 "
      "0-5-2.24-5-5s2.24-5 5-5 5 2.24 5 5-2.24 5-5 5zM12 9c-1.66 0-3 1.34-3 3s1.34 3 3 3 3-1.34 3-3-1.34-3-3-3z");
  static const QString star =
      GlyphSvg("M12 17.27L18.18 21l-1.64-7.03L22 9.24l-7.19-.61L12 2 9.19 8.63 2 9.24l5.46 4.73L5.82 21z");
  if (SameTextAscii(AIcon, QStringLiteral("delete"))) return trash;
  if (SameTextAscii(AIcon, QStringLiteral("view"))) return eye;
  if (SameTextAscii(AIcon, QStringLiteral("star"))) return star;
  if (AIcon.startsWith(u'<')) return AIcon;
  return pencil;
}

bool PartialCellElides(const TUIColumnDef& ACol) {
  const TUIColType t = ACol.ColType;
  // Read from a default-constructed column so the test follows the declared default if that
  // changes.
  static const int kDefaultMin = TUIColumnDef().MinWidth;
  // A column holding figures scrolls them into view whole, as one of amounts does.
  return ACol.MinWidth <= kDefaultMin && ACol.FigureWidth == 0 &&
         (t == TUIColType::ctText || t == TUIColType::ctDate || t == TUIColType::ctLink || t == TUIColType::ctBadge);
}

// Gives the text back unchanged when it fits or when AWidth is zero or negative. Otherwise it
// searches prefix lengths from 1 to one less than the full length, which is already known not to
// fit. With ten characters of which six fit, it tries 5, 7 and 6 and keeps 6.
QString TUIDataTable::FitCellText(const QString& AText, const QFont& AFont, double AWidth) {
  if (AWidth <= 0 || MeasureText(AText, AFont) <= AWidth) return AText;
  // The longest prefix that fits with the ellipsis; widths grow with the
  // length, so a binary search finds what dropping one character at a time would.
  int lo = 1, hi = int(AText.size()) - 1;
  auto fits = [&](int k) { return MeasureText(AText.left(k) + KEllipsis, AFont) <= AWidth; };
  // Starting at 1 means a column too narrow even for one character and the ellipsis still gets
  // both, so the result can be wider than AWidth.
  int keep = 1;
  while (lo <= hi) {
    const int mid = (lo + hi) / 2;
    if (fits(mid)) {
      keep = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  if (keep > 1 && AText.at(keep - 1).isHighSurrogate()) --keep;  // never half a character
  // Spaces at the cut are removed so the ellipsis sits directly against the last word.
  QString s = AText.left(std::max(1, keep));
  while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
  ReportTextCut(AText);
  return s + KEllipsis;
}

// The text is not trimmed, and whatever matches none of the three spellings is false, so an empty
// boolean cell shows the cross.
bool TUIDataTable::CellTruthy(const QString& AText) {
  return AText == QLatin1String("1") || SameTextAscii(AText, QStringLiteral("true")) ||
         SameTextAscii(AText, QStringLiteral("yes"));
}

// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 stars and 3.5 gives 4.
// The result is not clamped; the star loop simply fills all stars or none when it is out of range.
int TUIDataTable::RatingStars(double AValue) { return int(std::nearbyint(AValue)); }

// ADataRow matters only to sparklines, whose values live in the column and not in AText, and
// AHovered only to links.
void TUIDataTable::PaintCell(QPainter& p, const QRectF& C, const QString& AText, const TUIColumnDef& ACol,
                             const QFont& AFont, int ADataRow, bool AHovered, const TUIColorTokens& AColors) {
  const QFontMetricsF fm(AFont);
  const double cy = C.center().y();
  const double base = CentredBaseline(fm, cy);
  p.setRenderHint(QPainter::Antialiasing, true);
  switch (ACol.ColType) {
    case TUIColType::ctText: {
      // The 24 is the 12 pixel padding on both sides; the x positions below use the same 12, so
      // the two must change together.
      const QString s = FitCellText(AText, AFont, C.width() - 24);
      double x = C.left() + 12;
      if (ACol.Align != TUIColumnAlign::caLeft) {
        const double w = MeasureText(s, AFont);
        x = ACol.Align == TUIColumnAlign::caCenter ? C.center().x() - w / 2 : C.right() - 12 - w;
      }
      TUIDataTable::DrawCellText(p, s, x, base, AFont, AColors.FG);
      break;
    }
    case TUIColType::ctNumber:
    case TUIColType::ctCurrency: {
      // Cut like text rather than run into the next column; the hover hint has it whole.
      const QString s = FitCellText(ACol.ColType == TUIColType::ctCurrency ? CurrencyCellText(ACol, AText) : AText,
                                    AFont, C.width() - 24);
      // Figures are set against the right padding whatever the column's Align says, so their last
      // digits line up.
      TUIDataTable::DrawCellText(p, s, C.right() - 12 - MeasureText(s, AFont), base, AFont, AColors.FG);
      break;
    }
    case TUIColType::ctDate:
      TUIDataTable::DrawCellText(p, FitCellText(AText, AFont, C.width() - 24), C.left() + 12, base, AFont, AColors.FG);
      break;
    case TUIColType::ctBoolean: {
      const QPointF c = C.center();
      QPainterPath path;
      const bool on = CellTruthy(AText);
      if (on) {
        path.moveTo(c.x() - 5, c.y());
        path.lineTo(c.x() - 1, c.y() + 4);
        path.lineTo(c.x() + 5, c.y() - 4);
      } else {
        path.moveTo(c.x() - 4, c.y() - 4);
        path.lineTo(c.x() + 4, c.y() + 4);
        path.moveTo(c.x() + 4, c.y() - 4);
        path.lineTo(c.x() - 4, c.y() + 4);
      }
      Stroke(p, path, on ? AColors.Success : AColors.Error, 2);
      break;
    }
    case TUIColType::ctBadge: {
      if (AText.isEmpty()) break;
      TAlphaColor bg = AColors.BGMuted, fg = AColors.FG;
      // The first mapping that matches wins, so their order matters; with no match the muted
      // colours stay.
      for (const TUIBadgeMapping& m : ACol.BadgeMaps)
        if (BadgeMatch(m.Value, AText)) {
          bg = m.BgColor;
          fg = m.TextColor;
          break;
        }
      // The extra 12 is the pill's own padding, 6 on each side. In a cell 100 wide the text gets
      // at most 64 and the pill at most 76, which is the cell less its padding.
      const QString shown = FitCellText(AText, AFont, C.width() - 24 - 12);
      const QRectF pill(C.left() + 12, cy - 10, MeasureText(shown, AFont) + 12, 20);
      PaintPill(p, pill, 10, bg, shown, AFont, fg);
      break;
    }
    case TUIColType::ctProgress: {
      // A maximum that is not set or not positive becomes 100, which also keeps the division below
      // from dividing by zero.
      const double max = ACol.MaxValue > 0 ? ACol.MaxValue : 100;
      const double f = std::clamp(CellNumber(AText) / max, 0.0, 1.0);
      const QString label = PercentText(ACol, f);
      // Room is reserved for the label of a full bar, not for this row's label, so tracks have the
      // same length in every row. A cell 160 wide with a 34 wide full label leaves 160 - 24 - 34 -
      // 6 = 96.
      const double b = C.width() - 24 - MeasureText(PercentText(ACol, 1), AFont) - 6;
      // Below 16 pixels a bar would say little, so only the percentage is drawn.
      if (b >= 16) {
        const QRectF track(C.left() + 12, cy - 5, b, 10);
        FillRoundRect(p, track, 5, AColors.BGMuted);
        // A share above zero is drawn at least 10 wide, twice the corner radius, so its ends stay
        // round: 1% of a 96 pixel track shows as 10, not 0.96. Zero draws no fill at all.
        if (f > 0)
          FillRoundRect(p, QRectF(track.left(), track.top(), std::min(b, std::max(10.0, b * f)), 10), 5,
                        AColors.Primary);
      }
      TUIDataTable::DrawCellText(p, label, C.right() - 12 - MeasureText(label, AFont), base, AFont, AColors.FG);
      break;
    }
    case TUIColType::ctRating: {
      const int n = ACol.MaxValue > 0 ? int(std::lround(ACol.MaxValue)) : 5;
      const int v = RatingStars(CellNumber(AText));
      for (int i = 1; i <= n; ++i) {
        const double x = C.left() + 12 + (i - 1) * 16;
        std::vector<QPointF> pts;
        pts.reserve(10);
        for (int k = 0; k < 10; ++k) {
          // Ten points, 36 degrees apart, alternate between the outer radius 7 and the inner 2.8.
          // Sine for x and minus cosine for y put the first tip straight up, at cy - 7.
          const double a = k * M_PI / 5, r = k % 2 == 0 ? 7 : 2.8;
          pts.emplace_back(x + std::sin(a) * r, cy - std::cos(a) * r);
        }
        Polygon(p, pts, i <= v ? 0xFFFBBF24u : AColors.Border);
      }
      break;
    }
    case TUIColType::ctSparkline:
      PaintSparkline(p, C, ACol, ADataRow, AColors, AFont);
      break;
    case TUIColType::ctAction: {
      double x = C.left() + 12;
      for (const TUIActionDef& a : ACol.Actions) {
        // A colour of 0 means the action has none of its own.
        DrawSvg(p, ActionGlyphSvg(a.Icon), QRectF(x, cy - 12, 24, 24), 1, a.Color ? a.Color : AColors.FGSubtle);
        // A 24 pixel icon plus a gap of 4.
        x += 28;
      }
      break;
    }
    case TUIColType::ctTags:
      PaintTags(p, C, AText, ACol, AFont, AColors);
      break;
    case TUIColType::ctLink: {
      const double x = C.left() + 12;
      const QString shown = FitCellText(AText, AFont, C.width() - 24);
      TUIDataTable::DrawCellText(p, shown, x, base, AFont, AColors.Primary);
      if (AHovered) {
        // Under the baseline, where an underline belongs, on a whole pixel row.
        const double u = std::floor(base + 2) + 0.5;
        QPainterPath line;
        line.moveTo(x, u);
        line.lineTo(x + MeasureText(shown, AFont), u);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(ToQColor(AColors.Primary), 1));
        p.drawPath(line);
      }
      break;
    }
    case TUIColType::ctRowNumber:
      break;
  }
}

// Draws one row's series from the column's SparklineData, indexed by data row and not by position
// in the view. A row with no series, or with fewer than two points, shows a dash; the line chart
// depends on this, as it divides by n - 1.
void TUIDataTable::PaintSparkline(QPainter& p, const QRectF& C, const TUIColumnDef& ACol, int ADataRow,
                                  const TUIColorTokens& AColors, const QFont& AFont) {
  const TAlphaColor s = ACol.SparklineColor ? ACol.SparklineColor : AColors.Primary;
  if (ADataRow < 0 || ADataRow >= int(ACol.SparklineData.size()) || ACol.SparklineData[ADataRow].size() < 2) {
    TUIDataTable::DrawCellText(p, QStringLiteral("\u2014"), C.left() + 12, CentredBaseline(QFontMetricsF(AFont), C.center().y()), AFont,
         AColors.FGMuted);
    return;
  }
  const std::vector<double>& v = ACol.SparklineData[ADataRow];
  const QRectF P(C.left() + 12, C.top() + 6, C.width() - 24, C.height() - 12);
  if (P.width() < 4) return;
  const auto [mn, mx] = std::minmax_element(v.begin(), v.end());
  const double lo = *mn, hi = *mx;
  // A flat series would divide by zero, so its range is taken as 1; its values then sit at the
  // bottom of the plot.
  const double range = hi - lo < 0.001 ? 1 : hi - lo;
  const int n = int(v.size());
  p.setPen(Qt::NoPen);
  switch (ACol.SparklineKind) {
    case TUISparklineKind::slBar: {
      // Each bar gives up one pixel for the gap after it: ten bars in 110 pixels are 10 wide and
      // start every 11.
      const double w = std::max(1.0, (P.width() - n) / n);
      p.setBrush(ToQColor(s));
      for (int j = 0; j < n; ++j) {
        // The lowest value would have no height at all, so every bar is at least 2 pixels tall.
        const double h = std::max(2.0, P.height() * (v[j] - lo) / range);
        p.drawRect(QRectF(P.left() + j * (w + 1), P.bottom() - h, w, h));
      }
      break;
    }
    case TUISparklineKind::slWinLoss: {
      const double w = std::max(1.0, (P.width() - n) / n);
      const double m = P.center().y();
      for (int j = 0; j < n; ++j) {
        // A zero is neither a win nor a loss and leaves its slot blank.
        if (v[j] == 0) continue;
        p.setBrush(ToQColor(v[j] > 0 ? AColors.Success : AColors.Error));
        // Only the sign counts: wins rise 8 pixels from the middle and losses hang 8 below it,
        // whatever their size.
        p.drawRect(QRectF(P.left() + j * (w + 1), v[j] > 0 ? m - 8 : m, w, 8));
      }
      break;
    }
    case TUISparklineKind::slLine:
    case TUISparklineKind::slArea: {
      // Values are scaled between the series' own minimum and maximum, with y growing downwards:
      // in 10, 20, 30 the 20 lands halfway down the plot.
      std::vector<QPointF> pts;
      pts.reserve(n + 2);
      for (int j = 0; j < n; ++j)
        pts.emplace_back(P.left() + j * P.width() / (n - 1), P.top() + (1 - (v[j] - lo) / range) * P.height());
      if (ACol.SparklineKind == TUISparklineKind::slArea) {
        // A copy is closed along the bottom edge for the fill, so the line drawn later does not
        // run around the base.
        std::vector<QPointF> area = pts;
        area.emplace_back(P.right(), P.bottom());
        area.emplace_back(P.left(), P.bottom());
        Polygon(p, area, ColorWithAlpha(s, 0.25f));
      }
      QPainterPath line;
      line.moveTo(pts[0]);
      for (int j = 1; j < n; ++j) line.lineTo(pts[j]);
      Stroke(p, line, s, 1.5);
      // Stroke left its pen set, which would outline the dots.
      p.setPen(Qt::NoPen);
      for (int j = 0; j < n; ++j) {
        // Every point equal to the highest or lowest value gets a dot, not just the first. In a
        // flat series each point is both, and the top colour wins.
        const bool top = std::abs(v[j] - hi) < 0.001, bottom = std::abs(v[j] - lo) < 0.001;
        if (!top && !bottom) continue;
        p.setBrush(ToQColor(top ? AColors.Success : AColors.Error));
        p.drawEllipse(pts[j], 2.5, 2.5);
      }
      break;
    }
  }
}

// Lays out comma-separated tags from left to right and stops at the first that does not fit; the
// rest are summed up in one "+N" pill.
void TUIDataTable::PaintTags(QPainter& p, const QRectF& C, const QString& AText, const TUIColumnDef& ACol,
                             const QFont& AFont, const TUIColorTokens& AColors) {
  const QStringList parts = AText.split(u',');
  const double cy = C.center().y();
  double x = C.left() + 12;
  // Besides the padding, 20 pixels are held back for the "+N" pill, even when it turns out not to
  // be needed.
  const double limit = C.right() - 12 - 20;
  int hidden = 0;
  for (int i = 0; i < parts.size(); ++i) {
    const QString part = parts[i].trimmed();
    if (part.isEmpty()) continue;
    if (i > 0) x += 4;
    const double w = MeasureText(part, AFont) + 14;
    if (x + w > limit) {
      // The current tag counts as hidden too: if the third of five does not fit, i is 2 and the
      // pill reads "+3".
      hidden = int(parts.size()) - i;
      break;
    }
    TAlphaColor bg = ColorWithAlpha(AColors.Primary, 0.15f), fg = AColors.Primary;
    for (const TUIBadgeMapping& m : ACol.BadgeMaps)
      if (BadgeMatch(m.Value, part)) {
        bg = m.BgColor;
        fg = m.TextColor;
        break;
      }
    PaintPill(p, QRectF(x, cy - 9, w, 18), 9, bg, part, AFont, fg);
    x += w;
  }
  if (hidden > 0) {
    const QString more = QStringLiteral("+%1").arg(hidden);
    PaintPill(p, QRectF(x + 4, cy - 9, MeasureText(more, AFont) + 10, 18), 9, AColors.BGMuted, more, AFont,
              AColors.FGSubtle);
  }
}
