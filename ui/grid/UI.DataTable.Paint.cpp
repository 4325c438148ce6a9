// Painting of the data table: frame, header area, body rows, pinned-column
// shadows, drag feedback, footer and status bar, card and tile views, loading,
// skeleton and empty states, chooser and context-menu panels. Painting never
// changes the rows; it only records the hit rectangles the pointer uses.
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "UI.DataTable.h"
#include "UI.Painter.h"
#include "UI.Fonts.h"
#include "UI.ScrollBar.h"

namespace {



// Flat caps end the line exactly at its two points, so separators do not stick out by half their
// width.
void Line(QPainter& p, double AX0, double AY0, double AX1, double AY1, TAlphaColor AColor, double AWidth) {
  p.setPen(QPen(ToQColor(AColor), AWidth, Qt::SolidLine, Qt::FlatCap));
  p.drawLine(QPointF(AX0, AY0), QPointF(AX1, AY1));
}

void Fill(QPainter& p, const QRectF& R, TAlphaColor AColor) { p.fillRect(R, ToQColor(AColor)); }

// The pen is switched off, so the shape keeps its exact size; pen and brush stay changed
// afterwards, and callers set their own before drawing on.
void Triangle(QPainter& p, QPointF A, QPointF B, QPointF C, TAlphaColor AColor) {
  const QPointF pts[3] = {A, B, C};
  p.setPen(Qt::NoPen);
  p.setBrush(ToQColor(AColor));
  p.drawPolygon(pts, 3);
}

// Chevron of a group header or a row detail, pointing right (closed) or down (open).
void Chevron(QPainter& p, double AX, double ACy, bool AOpen, TAlphaColor AColor) {
  // The open chevron is 10 wide and 7 high, the closed one 7 wide and 10 high; both stay within 5
  // pixels of AX and ACy, so toggling does not shift the row's layout.
  if (AOpen)
    Triangle(p, {AX - 5, ACy - 3}, {AX + 5, ACy - 3}, {AX, ACy + 4}, AColor);
  else
    Triangle(p, {AX - 3, ACy - 5}, {AX + 4, ACy}, {AX - 3, ACy + 5}, AColor);
}

}  // namespace

// ---- paint entry ---------------------------------------------------------------------------

QFont TUIDataTable::TableFont() const {
  const TUITokens& t = Tokens();
  return TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.SM.Size, 400);
}

// Paints the table from top to bottom with y as the running edge: each optional section moves y by
// its own height, and the body gets what is left. The rows must start where TopAreaHeight puts
// them for the pointer code, so a section added here has to be counted there as well. Chooser and
// context menu come last and lie over everything else.
void TUIDataTable::DrawComponent(QPainter& p, const QRectF& ADest, float) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const QFont font = TableFont();
  // Both calls update table state instead of drawing, so they run before header, body and footer
  // read it.
  NormalizeFixedOrder();
  UpdateFigureWidths();
  p.setRenderHint(QPainter::Antialiasing, true);
  FillRoundRect(p, ADest, t.Radius.SM, c.BG);
  DrawRoundBorder(p, ADest, t.Radius.SM, c.Border, t.Size.BorderWidth);
  double y = ADest.top();
  const double w = ADest.width(), left = ADest.left();
  if (FShowGroupPanel) {
    PaintGroupPanel(p, QRectF(left, y, w, 36), font);
    y += 36;
  }
  if (!FBands.empty()) {
    PaintBandRow(p, QRectF(left, y, w, 28), font);
    y += 28;
  }
  const double headerTop = y;
  PaintHeader(p, QRectF(left, y, w, HeaderHeight()), font);
  y += HeaderHeight();
  if (FShowFilterRow) {
    PaintFilterRow(p, QRectF(left, y, w, FilterRowHeight()), font);
    y += FilterRowHeight();
  }
  // The footer and status bar are reserved before they are painted. With 400 pixels in all, 40
  // used above, a footer of 36 and a status bar of 24, the body gets 300; a table too low for its
  // sections gets 0, not a negative height.
  const double bodyH = std::max(0.0, ADest.bottom() - y - FooterHeight() - StatusBarHeight());
  const QRectF body(left, y, w, bodyH);
  p.save();
  p.setClipRect(ADest, Qt::IntersectClip);
  // Loading takes the place of the body in whichever view mode is set; header and footer are still
  // painted.
  if (FLoading)
    PaintLoading(p, body);
  else if (FViewMode == TUITableViewMode::tvCards)
    PaintCards(p, body, font);
  else if (FViewMode == TUITableViewMode::tvTiles)
    PaintTiles(p, body, font);
  else
    PaintBody(p, body, font);
  // The body's height is added whichever branch painted it, so the footer does not depend on how
  // many rows there were.
  y += bodyH;
  if (FShowFooter) {
    PaintFooter(p, QRectF(left, y, w, 36), font);
    y += 36;
  }
  // By now y is below the footer, so the pinned-column shadows and the drop marker run through
  // header, body and footer in one piece. Cards and tiles have no columns to pin or drag.
  if (FViewMode == TUITableViewMode::tvTable) {
    PaintFixedShadows(p, headerTop, y);
    PaintDragFeedback(p, headerTop, y, font);
  }
  if (FShowStatusBar) PaintStatusBar(p, QRectF(left, y, w, 24), font);
  p.restore();
  // Painted after the restore, so the clip set for the body no longer applies and the panels cover
  // the rows.
  if (FChooserOpen) PaintChooser(p, ADest, font);
  if (FCtxMenuOpen) PaintContextMenu(p, ADest, font);
}

// ---- body rows -----------------------------------------------------------------------------------

void TUIDataTable::PaintBody(QPainter& p, const QRectF& B, const QFont& AFont) {
  const TUIColorTokens& c = Tokens().Color;
  const int n = VisibleRowCount();
  const int rh = RowHeight();
  // With no rows yet, placeholders stand in while there are skeleton rows to show; otherwise the
  // empty state fills the body. Neither path paints scroll bars.
  if (n == 0) {
    if (SkeletonRowsShown() > 0)
      PaintSkeletonRows(p, B, B.top());
    else
      PaintEmptyStateIn(p, B);
    return;
  }
  p.save();
  p.setClipRect(B, Qt::IntersectClip);
  const bool flip = FRowFlip && FRowFlip->Running();
  if (flip) {
    // Rows on their way out are painted first, so the rows that remain slide over them. Their
    // rectangles are relative to the top of the body.
    for (const TUILayoutLeavingItem& item : FRowFlip->Leaving()) {
      bool ok = false;
      // The key is the data row number as text, as built again for the remaining rows below. The
      // row may have gone from memory since the animation began, hence the check against
      // MemRowCount.
      const int d = item.Key.toInt(&ok);
      const int alpha = int(std::lround(item.Opacity * 255));
      if (!ok || d < 0 || d >= MemRowCount() || alpha <= 0) continue;
      const double y = B.top() + item.Rect.top();
      p.save();
      if (alpha < 255) p.setOpacity(p.opacity() * alpha / 255.0);
      // View position -2 matches no real row, so a leaving row shows no selection, hover or focus.
      // Its slot comes from its old top, which keeps the stripe it had: a top of 120 with rows of
      // 40 gives slot 3.
      PaintRow(p, B, -2, int(std::lround(item.Rect.top() / rh)), d, y, AFont);
      p.restore();
    }
  }
  // Two counters run here: i is the view position, k the slot on screen. They drift apart when an
  // open detail takes slots of its own.
  int k = 0;
  for (int i = FScrollOffset; i < n && B.height() + rh > double(k) * rh; ++i) {
    const int d = ActualRowIndex(i);
    // FScrollOffset counts whole rows and FScrollPixel the rest. With rows of 40 and a scroll
    // position of 490, i starts at 12 and the first row sits 10 pixels above the body, where the
    // clip cuts it.
    const double y = B.top() + k * rh - FScrollPixel;
    if (y > B.bottom()) break;
    const QRectF row(B.left(), y, B.width() - FScrollBarWidth, rh);
    // A negative index marks a group header: -1 is group 0, -3 is group 2. It takes one slot like
    // a data row.
    if (d < 0) {
      PaintGroupRow(p, B, row, -d - 1, AFont);
      ++k;
      continue;
    }
    if (flip) {
      const QString key = QString::number(d);
      // A row still fully transparent is not painted, but its slot is counted below, so the rows
      // after it keep their places.
      const int alpha = int(std::lround(FRowFlip->Opacity(key) * 255));
      if (alpha > 0) {
        p.save();
        // The offset moves the painter, not the row's y, so everything PaintRow draws travels
        // together, clips included.
        p.translate(FRowFlip->Offset(key));
        if (alpha < 255) p.setOpacity(p.opacity() * alpha / 255.0);
        PaintRow(p, B, i, k, d, y, AFont);
        p.restore();
      }
    } else {
      PaintRow(p, B, i, k, d, y, AFont);
    }
    ++k;
    // The detail covers a whole number of row slots, and k skips them so that the next row starts
    // below it. FExpandedRows holds data rows, so a detail stays with its record when the sort
    // changes.
    if (FShowRowExpand && FExpandedRows.contains(d)) {
      const double dy = B.top() + k * rh - FScrollPixel;
      const int span = DetailRowSpan(d);
      PaintRowDetail(p, QRectF(B.left(), dy, row.width(), span * rh), d, AFont, c);
      k += span;
    }
  }
  // While a further page loads, placeholder rows follow directly after the last real one. With 20
  // rows, an offset of 15 and rows of 40, they begin 200 pixels below the body's top, less
  // FScrollPixel.
  if (SkeletonRowsShown() > 0) PaintSkeletonRows(p, B, B.top() + (n - FScrollOffset) * rh - FScrollPixel);
  p.restore();
  // Called after the restore, so the bars lie over the rows and outside the row clip.
  PaintScrollBars(p, B, MaxScrollX() > 0);
}

void TUIDataTable::PaintScrollBars(QPainter& p, const QRectF& B, bool AHorizontal) {
  TUIScrollBarState state;
  state.Opacity = 180;
  const TScrollBarRects v = VScrollBarRects(B);
  ScrollBarPaint(p, v.Track, v.Thumb, state, Tokens());
  if (AHorizontal) {
    const TScrollBarRects h = HScrollBarRects(B);
    ScrollBarPaint(p, h.Track, h.Thumb, state, Tokens());
  }
}

// The label is GroupRowText, and the totals are told where it ends so they can keep clear of it.
// The tint is laid before the index is checked, so a number outside FGroupHeaders gives an empty
// tinted row.
void TUIDataTable::PaintGroupRow(QPainter& p, const QRectF& AClip, const QRectF& R, int AGroup, const QFont& AFont) {
  const TUIColorTokens& c = Tokens().Color;
  Fill(p, R, ColorWithAlpha(c.Primary, 0.08f));
  if (AGroup < 0 || AGroup >= int(FGroupHeaders.size())) return;
  const TGroupHeaderRec& g = FGroupHeaders[AGroup];
  // Each level moves chevron and label by 20 pixels: at level 2 the chevron is centred 56 from the
  // left and the label starts at 68.
  const double indent = g.Level * 20;
  const double cy = R.center().y();
  Chevron(p, R.left() + 16 + indent, cy, g.Expanded, c.Primary);
  const QString label = GroupRowText(g);
  const double labelX = R.left() + 28 + indent;
  TUIDataTable::DrawCellText(p, label, labelX, CentredBaseline(QFontMetricsF(AFont), cy), AFont, c.FGSubtle);
  if (FShowGroupTotals) PaintGroupTotals(p, AClip, R, g, labelX + MeasureText(label, AFont), AFont, c);
}

// A key "Norte" with 12 rows gives "Norte  (12)"; a summary follows after a bullet only when there
// is one.
QString TUIDataTable::GroupRowText(const TGroupHeaderRec& AGroup) {
  QString s = AGroup.GroupKey + QStringLiteral("  (") + QString::number(AGroup.Count) + u')';
  if (!AGroup.SummaryText.isEmpty()) s += QStringLiteral("  \u2022  ") + AGroup.SummaryText;
  return s;
}

void TUIDataTable::PaintRowDetail(QPainter& p, const QRectF& R, int ADataRow, const QFont& AFont,
                                  const TUIColorTokens& AColors) {
  const TUIDetailTable detail = GetRowDetailTable(ADataRow);
  // A detail table with headers takes the whole rectangle and wins over the text form below.
  if (!detail.Headers.isEmpty()) {
    PaintDetailTable(p, R, detail, AFont, AColors);
    return;
  }
  Fill(p, QRectF(R.left(), R.top(), R.width(), 72), ColorWithAlpha(AColors.Primary, 0.04f));
  QString text = QStringLiteral("Detalhe da linha");
  // The default caption is cleared before the callback, so a callback that sets nothing leaves the
  // band blank.
  if (OnGetRowDetail) {
    text.clear();
    OnGetRowDetail(this, ADataRow, text);
  }
  TUIDataTable::DrawCellText(p, text, R.left() + 16, R.top() + 16, AFont, AColors.FGSubtle);
}

// Paints one row in layers: state tint, row tint, gutter, scrolling cells, pinned cells, focus,
// actions, lines. The order matters, since each layer covers the one before. AView is the view
// position used for selection, hover and focus, ASlot decides the stripe, and ADataRow finds the
// values and whatever belongs to the record.
void TUIDataTable::PaintRow(QPainter& p, const QRectF& B, int AView, int ASlot, int ADataRow, double AY,
                            const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const int rh = RowHeight();
  const QRectF R(B.left(), AY, B.width() - FScrollBarWidth, rh);
  const QFontMetricsF fm(AFont);
  const double cy = AY + rh / 2.0;
  const bool selected = AView >= 0 && FSelectedSet.contains(AView);
  const bool hovered = AView >= 0 && AView == FHoverRow;
  // One state tint at most: selection wins over hover, and hover over the stripe.
  if (selected)
    Fill(p, R, ColorWithAlpha(c.Primary, 0.12f));
  else if (hovered)
    Fill(p, R, ColorWithAlpha(c.FG, 0.04f));
  else if (FShowStripes && ASlot % 2 == 1)
    Fill(p, R, ColorWithAlpha(c.FG, 0.02f));
  // A missing entry reads as 0, which means no tint. The tint is laid over the state colour at low
  // strength, so a selected row still shows as selected.
  if (const TAlphaColor tint = FRowTints.value(ADataRow, 0)) Fill(p, R, ColorWithAlpha(tint, 0.16f));

  if (FShowRowNumbers) {
    // The number belongs to the data row, so it stays with the record after sorting or filtering:
    // data row 0 shows 1 wherever it stands.
    const QString num = QString::number(ADataRow + 1);
    TUIDataTable::DrawCellText(p, num, B.left() + 24 - MeasureText(num, AFont) / 2, CentredBaseline(fm, cy), AFont, c.FGMuted);
  }
  if (ShowsCheckColumn())
    PaintCheckGlyph(p, QRectF(B.left() + CheckColumnLeft(), AY, 32, rh), selected ? 1 : 0, c);
  if (FShowRowExpand) Chevron(p, B.left() + RowNumberWidth() + 12, cy, FExpandedRows.contains(ADataRow), c.FGSubtle);

  const int areaL = ScrollAreaLeft(), areaR = ScrollAreaRight();
  const int gutter = LeftGutterWidth();
  // Scrolling columns come first, clipped to the area between the pinned ones; pinned columns
  // follow under their own clip. Without the two clips a column scrolled sideways would show
  // through beneath a pinned one. Header, filter row and footer use the same two passes and have
  // to stay in line with this one.
  for (int pass = 0; pass < 2; ++pass) {
    const bool fixedPass = pass == 1;
    p.save();
    if (fixedPass)
      p.setClipRect(QRectF(gutter, AY, std::max(0.0, B.width() - gutter - FScrollBarWidth), rh), Qt::IntersectClip);
    else
      p.setClipRect(QRectF(areaL, AY, std::max(0, areaR - areaL), rh), Qt::IntersectClip);
    for (int col = 0; col < ColumnCount(); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible || (def.Fixed != TUIColumnFixed::cfNone) != fixedPass) continue;
      QRectF C(ColumnX(col), AY, def.Width, rh);
      // Cells out of sight are dropped before their style and value are looked up, which keeps
      // wide tables quick to paint.
      if (C.right() <= B.left() || C.left() >= B.right()) continue;
      if (!fixedPass && (C.right() <= areaL || C.left() >= areaR)) continue;
      const TUICondStyle style = CondStyleFor(ADataRow, col);
      if (style.BG) Fill(p, C, style.BG);
      // The bar is a strip 4 pixels high along the cell's bottom edge: a fraction of 0.25 in a
      // cell 120 wide gives 30 pixels.
      if (style.HasBar && style.BarFrac > 0)
        Fill(p, QRectF(C.left(), C.bottom() - 4, C.width() * style.BarFrac, 4), ColorWithAlpha(c.Primary, 0.5f));
      // The history is asked by the column's DataIndex, not by col, which is only its present
      // place in FColumns.
      if (FBatchEdit && FHistory->IsModified(ADataRow, def.DataIndex)) {
        Fill(p, C, ColorWithAlpha(c.Warning, 0.12f));
        Triangle(p, C.topLeft(), {C.left() + 7, C.top()}, {C.left(), C.top() + 7}, c.Warning);
      }
      // Backgrounds, bar and changed mark are already painted over the full cell; the indent
      // narrows C for the content alone.
      const float indent = CellIndent(ADataRow, col);
      if (indent > 0) {
        PaintCellIndent(p, C, ADataRow, c, t);
        C.setLeft(C.left() + indent);
      }
      // A text column the sideways scroll shows only in part ends in "…" at the
      // edge (whole on hover), not cut mid-letter; figures and columns kept whole
      // (identifiers, with a minimum width) keep their place and scroll into view.
      if (!fixedPass && C.right() > areaR && PartialCellElides(def)) C.setRight(areaR);
      // The cell being edited shows the edit buffer instead of its stored value and skips
      // PaintCell altogether.
      if (ADataRow == FEditRow && col == FEditCol) {
        Fill(p, C, c.BG);
        DrawRoundBorder(p, C.adjusted(1, 1, -1, -1), 4, c.Primary, 2);
        // The caret is a character put into the text: "abc" with the cursor at 1 shows as "a|bc".
        // The clamp keeps a cursor beyond the text at its end.
        const int cur = std::clamp(FEditCursor, 0, int(FEditValue.size()));
        DrawTextRuns(p, FEditValue.left(cur) + u'|' + FEditValue.mid(cur), C.left() + 12, CentredBaseline(fm, cy), AFont,
                     c.FG);
        continue;
      }
      p.save();
      p.setClipRect(C, Qt::IntersectClip);
      // The colours are copied only for a styled cell, and only FG is replaced, so the shared
      // tokens stay as they are for the other cells.
      if (style.BG || style.FG) {
        TUIColorTokens styled = c;
        styled.FG = CondTextColor(style, c);
        PaintCell(p, C, GetMemCellValue(ADataRow, col), def, AFont, ADataRow, hovered, styled);
      } else {
        PaintCell(p, C, GetMemCellValue(ADataRow, col), def, AFont, ADataRow, hovered, c);
      }
      p.restore();
    }
    p.restore();
  }

  // The focus frame follows the cells because their backgrounds would cover it. The half pixel
  // inset puts a pen of width 1 on whole pixels.
  if (AView >= 0 && AView == FFocusRow) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(ToQColor(ColorWithAlpha(c.Primary, 0.5f)), 1));
    p.drawRect(R.adjusted(0.5, 0.5, -0.5, -0.5));
    if (FAllowEdit && FFocusCol >= 0 && FFocusCol < ColumnCount() && FColumns[FFocusCol].Visible) {
      const TUIColumnDef& def = FColumns[FFocusCol];
      p.save();
      // The frame around a scrolling cell is clipped to the scrolling area, or it would run across
      // the pinned columns.
      if (def.Fixed == TUIColumnFixed::cfNone)
        p.setClipRect(QRectF(areaL, AY, std::max(0, areaR - areaL), rh), Qt::IntersectClip);
      p.setPen(QPen(ToQColor(c.Primary), 2));
      p.drawRect(QRectF(B.left() + ColumnX(FFocusCol) + 1, AY + 1, def.Width - 2, rh - 2));
      p.restore();
    }
    // Without keyboard focus the table asks for no action, so no ring is drawn.
    const int action = hasFocus() ? FocusedAction() : -1;
    if (action >= 0) {
      // The ring on the row action the keyboard is on.
      const QRectF icon(B.left() + ColumnX(FFocusCol) + 12 + action * 28 - 2, AY + rh / 2.0 - 14, 28, 28);
      p.save();
      p.setRenderHint(QPainter::Antialiasing, true);
      DrawFocusRing(p, icon, 6, c.Primary, 0, 2);
      p.restore();
    }
  }
  if (FShowRowActions) {
    // The two icons lie in a strip of 72 pixels at the row's right end, edit 4 and delete 30
    // pixels into it. They are painted over whatever cells reach that far.
    const double a = R.right() - 72, top = AY + (rh - 20) / 2.0;
    DrawSvg(p, ActionGlyphSvg(QStringLiteral("edit")), QRectF(a + 4, top, 20, 20), 1, c.FGSubtle);
    DrawSvg(p, ActionGlyphSvg(QStringLiteral("delete")), QRectF(a + 30, top, 20, 20), 1, c.Error);
  }
  Line(p, R.left(), R.bottom(), R.right(), R.bottom(), c.Border, 0.5);
  if (FShowColLines) {
    for (int col = 0; col < ColumnCount(); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible) continue;
      const double x = ColumnX(col) + def.Width;
      if (x <= R.left() || x >= R.right()) continue;
      // The edge of a scrolling column that has moved under a pinned one gets no line, since it
      // would cross the pinned cells.
      if (def.Fixed == TUIColumnFixed::cfNone && (x <= areaL || x >= areaR)) continue;
      Line(p, x, R.top(), x, R.bottom(), c.Border, 0.5);
    }
  }
}

// ---- pinned-column shadows and column drag ---------------------------------------------------------

void TUIDataTable::PaintFixedShadows(QPainter& p, double ATop, double ABottom) {
  // The gradient on either side appears only while that side hides something: on the left once
  // FScrollX is above 0, on the right until it reaches MaxScrollX. The thin border line stays as
  // long as there are pinned columns on that side.
  if (ATop >= ABottom) return;
  const TUIColorTokens& c = Tokens().Color;
  const QColor shadow = ToQColor(ColorWithAlpha(0xFF000000u, 0.16f));
  const QColor clear(0, 0, 0, 0);
  if (FixedColumnsWidth(TUIColumnFixed::cfLeft) > 0) {
    const double x = ScrollAreaLeft();
    if (FScrollX > 0) {
      QLinearGradient g(x, 0, x + 8, 0);
      g.setColorAt(0, shadow);
      g.setColorAt(1, clear);
      p.fillRect(QRectF(x, ATop, 8, ABottom - ATop), g);
    }
    Line(p, x - 0.5, ATop, x - 0.5, ABottom, c.Border, 1);
  }
  if (FixedColumnsWidth(TUIColumnFixed::cfRight) > 0) {
    const double x = RightFixedLeft();
    if (FScrollX < MaxScrollX()) {
      // The gradient runs from the pinned edge outwards, so on the right it goes from x to x - 8
      // and darkens the scrolling cells, not the pinned ones.
      QLinearGradient g(x, 0, x - 8, 0);
      g.setColorAt(0, shadow);
      g.setColorAt(1, clear);
      p.fillRect(QRectF(x - 8, ATop, 8, ABottom - ATop), g);
    }
    Line(p, x + 0.5, ATop, x + 0.5, ABottom, c.Border, 1);
  }
}

void TUIDataTable::PaintDragFeedback(QPainter& p, double ATop, double ABottom, const QFont& AFont) {
  // No column is being dragged when the index is outside the columns.
  if (FDragColIdx < 0 || FDragColIdx >= ColumnCount()) return;
  const TUIColorTokens& c = Tokens().Color;
  if (FAllowColumnMove && FDropIndex >= 0 && FDropIndex < ColumnCount() && FDropIndex != FDragColIdx) {
    // The marker shows where the column will land: moving left it stands at the target's left
    // edge, moving right at the target's right edge. Dropping on itself shows none.
    const double x = FDropIndex < FDragColIdx ? ColumnX(FDropIndex) : ColumnX(FDropIndex) + FColumns[FDropIndex].Width;
    Fill(p, QRectF(x - 1, ATop, 2, ABottom - ATop), c.Primary);
  }
  const TUIColumnDef& def = FColumns[FDragColIdx];
  // The ghost hangs from the point where the header was gripped: pointer at 340, gripped 25 pixels
  // in, left edge at 315.
  const QRectF ghost(FDragCurrentX - FDragGrabOffset, HeaderTop(), def.Width, HeaderHeight());
  FillRoundRect(p, ghost, 4, ColorWithAlpha(c.BG, 0.9f));
  // Two fills: the first hides most of what is beneath so the title stays readable, the second
  // adds the accent colour.
  FillRoundRect(p, ghost, 4, ColorWithAlpha(c.Primary, 0.12f));
  DrawRoundBorder(p, ghost, 4, c.Primary, 1);
  p.save();
  p.setClipRect(ghost, Qt::IntersectClip);
  DrawTextRuns(p, def.Header, ghost.left() + 12, CentredBaseline(QFontMetricsF(AFont), ghost.center().y()), AFont, c.FG);
  p.restore();
}

// ---- header area ----------------------------------------------------------------------------------

void TUIDataTable::PaintGroupPanel(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUIColorTokens& c = Tokens().Color;
  const QFontMetricsF fm(AFont);
  const double cy = R.center().y(), base = CentredBaseline(fm, cy);
  Fill(p, R, c.BGMuted);
  if (FDragOverGroupPanel) {
    Fill(p, R, ColorWithAlpha(c.Primary, 0.08f));
    DrawRoundBorder(p, R, 0, c.Primary, 1.5f);
  }
  TUIDataTable::DrawCellText(p, QStringLiteral("Agrupar por:"), R.left() + 8, base, AFont, c.FGSubtle);
  // One close rectangle per grouped column, at the same index as in FGroupByCols. The list is
  // rebuilt at each paint, so no rectangle of a removed chip stays behind.
  FGroupChipCloseRects.assign(FGroupByCols.size(), QRectF());
  double x = R.left() + 70;
  for (int i = 0; i < FGroupByCols.size(); ++i) {
    const QString& id = FGroupByCols[i];
    // The 46 pixels beyond the text hold its 8 pixel margin and the cross. A name 60 wide gives a
    // chip of 106, and the next one starts 112 further on.
    const QRectF chip(x, cy - 11, MeasureText(id, AFont) + 46, 22);
    FillRoundRect(p, chip, 11, ColorWithAlpha(c.Primary, 0.15f));
    DrawRoundBorder(p, chip, 11, c.Primary, 1);
    TUIDataTable::DrawCellText(p, id, chip.left() + 8, base, AFont, c.Primary);
    const QPointF m(chip.right() - 11, chip.center().y());
    p.setPen(QPen(ToQColor(c.Primary), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(m + QPointF(-4, -4), m + QPointF(4, 4));
    p.drawLine(m + QPointF(4, -4), m + QPointF(-4, 4));
    // The rectangle to press is 16 by 16 round a cross only 8 wide, so it is easier to hit.
    FGroupChipCloseRects[i] = QRectF(m.x() - 8, m.y() - 8, 16, 16);
    x += chip.width() + 6;
  }
  if (FGroupByCols.isEmpty())
    TUIDataTable::DrawCellText(p, QStringLiteral("Arraste o título de uma coluna para cá para agrupar..."), R.left() + 70, base, AFont, c.FGMuted);
}

void TUIDataTable::PaintBandRow(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const QFontMetricsF fm(AFont);
  Fill(p, R, c.BGSubtle);
  for (const TUIColumnBand& band : FBands) {
    // The edges start the wrong way round, so any visible column corrects them. A band whose
    // columns are all hidden or unknown keeps l above r and is skipped.
    double l = R.right(), r = R.left();
    for (const QString& id : band.ColIDs) {
      const int i = ColumnIndexOf(id);
      if (i < 0 || !FColumns[i].Visible) continue;
      // The band covers everything from its leftmost to its rightmost column: columns at 100 to
      // 180 and 180 to 300 give 100 to 300. A foreign column standing between them is covered too.
      l = std::min<double>(l, ColumnX(i));
      r = std::max<double>(r, ColumnX(i) + FColumns[i].Width);
    }
    if (l >= r) continue;
    const QRectF span(l, R.top(), r - l, 28);
    // A colour of 0 means the band has none of its own and takes the light accent.
    Fill(p, span, band.Color ? band.Color : ColorWithAlpha(c.Primary, 0.08f));
    DrawRoundBorder(p, span, 0, c.Border, t.Size.BorderWidth);
    TUIDataTable::DrawCellText(p, band.Caption, span.center().x() - MeasureText(band.Caption, AFont) / 2, CentredBaseline(fm, span.center().y()),
         AFont, c.FG);
  }
}

// Returns 0 for nothing selected, 1 for everything shown and 2 for a part; PaintHeader hands the
// value to PaintCheckGlyph.
int TUIDataTable::HeaderCheckState() const {
  if (FSelectedRows.empty()) return 0;
  return SelectedCount() >= VisibleRowCount() ? 1 : 2;
}

// AY is the middle of the arrow, which is 8 wide and 6 high. A column without a sort draws
// nothing.
void TUIDataTable::PaintSortArrow(QPainter& p, double AX, double AY, TUIColumnSortDir ADir, TAlphaColor AColor) {
  if (ADir == TUIColumnSortDir::sdAsc)
    Triangle(p, {AX, AY - 4}, {AX + 4, AY + 2}, {AX - 4, AY + 2}, AColor);
  else if (ADir == TUIColumnSortDir::sdDesc)
    Triangle(p, {AX, AY + 4}, {AX + 4, AY - 2}, {AX - 4, AY - 2}, AColor);
}

// Where a header's text may go: inside its cell, clear of the sort arrow and
// of the column chooser at the header's right end.
QRectF TUIDataTable::HeaderTextRoom(int ACol, const QRectF& ACell) const {
  const TUIColumnDef& def = FColumns[size_t(ACol)];
  double right = ACell.right() - 12;
  // The space kept free depends on whether the arrow carries a number. For a cell from 100 to 220
  // the text ends at 208 unsorted, at 200 with an arrow and at 194 in a sort over several columns.
  if (def.Sortable && def.SortDir != TUIColumnSortDir::sdNone) right = ACell.right() - (FSortCols.size() > 1 ? 26 : 20);
  // The chooser button is 32 wide and gets 6 pixels of air, so in a table 600 wide no title goes
  // past 562.
  right = std::min(right, double(width()) - 32 - 6);
  // A cell with too little space gives a room of width 0, not a negative one; PaintHeader tests
  // for that.
  return QRectF(QPointF(ACell.left() + 12, ACell.top()), QPointF(std::max(ACell.left() + 12, right), ACell.bottom()));
}

// Paints the titles in the same two passes as the rows and then the chooser button over the right
// end, storing its rectangle for the pointer. Titles are fitted to HeaderTextRoom, which
// UpdateHoverHint also uses, so a title gets a hover hint exactly when it is wider than that room.
void TUIDataTable::PaintHeader(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const QFontMetricsF fm(AFont);
  const double cy = R.center().y(), base = CentredBaseline(fm, cy);
  const double h = R.height();
  Fill(p, R, c.BGSubtle);
  if (ShowsCheckColumn()) PaintCheckGlyph(p, QRectF(R.left() + CheckColumnLeft(), R.top(), 32, h), HeaderCheckState(), c);
  if (FShowRowNumbers) TUIDataTable::DrawCellText(p, QStringLiteral("#"), R.left() + 24 - 4, base, AFont, c.FGSubtle);
  const int areaL = ScrollAreaLeft(), areaR = ScrollAreaRight(), gutter = LeftGutterWidth();
  const bool multi = FSortCols.size() > 1;
  for (int pass = 0; pass < 2; ++pass) {
    const bool fixedPass = pass == 1;
    p.save();
    if (fixedPass)
      p.setClipRect(QRectF(gutter, R.top(), std::max(0.0, R.width() - gutter - 32), h), Qt::IntersectClip);
    else
      p.setClipRect(QRectF(areaL, R.top(), std::max(0.0, std::min<double>(areaR, R.width() - 32) - areaL), h),
                    Qt::IntersectClip);
    for (int col = 0; col < ColumnCount(); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible || (def.Fixed != TUIColumnFixed::cfNone) != fixedPass) continue;
      const QRectF cell(ColumnX(col), R.top(), def.Width, h);
      if (cell.right() <= R.left() || cell.left() >= R.right()) continue;
      Line(p, cell.right() - 0.5, R.top() + 8, cell.right() - 0.5, R.bottom() - 8, c.Border, 1);
      // The position in FSortCols becomes the number beside the arrow; -1 means the column has no
      // part in the sort list.
      int sortPos = -1;
      for (int s = 0; s < int(FSortCols.size()); ++s)
        if (SameTextAscii(FSortCols[s].ColID, def.ID)) {
          sortPos = s;
          break;
        }
      if ((!FSortColID.isEmpty() && def.ID == FSortColID) || sortPos >= 0)
        Fill(p, cell, ColorWithAlpha(c.Primary, 0.08f));
      const QRectF room = HeaderTextRoom(col, cell);
      QString header = FitCellText(def.Header, AFont, room.width());
      // A title never runs into its neighbour: a column the chooser leaves
      // too little room shows what fits of it, or nothing (the hover has it whole).
      if (room.width() < 1 || MeasureText(header, AFont) > room.width() + 0.5)
        header = MeasureText(QStringLiteral("\u2026"), AFont) <= room.width() ? QStringLiteral("\u2026") : QString();
      const double tw = MeasureText(header, AFont);
      double x = room.left();
      // Alignment works inside the room, not the cell, so a right-aligned title ends before the
      // arrow instead of under it.
      if (def.Align != TUIColumnAlign::caLeft)
        x = def.Align == TUIColumnAlign::caCenter ? room.center().x() - tw / 2 : room.right() - tw;
      if (!header.isEmpty()) {
        // Half a pixel is allowed for rounding in the measurement before an overflow is reported.
        if (x < room.left() - 0.5 || x + tw > room.right() + 0.5) ReportTextOverflow(header, room, tw);
        TUIDataTable::DrawCellText(p, header, x, base, AFont, c.FG);
      }
      if (def.Sortable && def.SortDir != TUIColumnSortDir::sdNone) {
        const bool numbered = multi && sortPos >= 0;
        // Arrow and text room belong together: the arrow reaches 4 pixels left of ax, so with ax
        // 14 from the edge it begins at 18, and HeaderTextRoom stops the text at 20. A number
        // moves both by 6.
        const double ax = cell.right() - (numbered ? 20 : 14);
        PaintSortArrow(p, ax, cy, def.SortDir, c.Primary);
        if (numbered)
          TUIDataTable::DrawCellText(p, QString::number(sortPos + 1), ax + 7, cy + 1,
               TUIFontManager::GetFont(t.Typography.FamilyPrimary, 8, 400), c.Primary);
      }
      if (col == FDragColIdx) Fill(p, cell, ColorWithAlpha(c.Primary, 0.08f));
    }
    p.restore();
  }
  // Column chooser button.
  const QRectF button(R.right() - 32, R.top(), 32, h);
  if (FHoverChooser)
    FillRoundRect(p, button, 4, ColorWithAlpha(c.Primary, 0.12f));
  else
    FillRoundRect(p, button, 0, c.BGSubtle);
  const QPointF m = button.center();
  const QRectF g(m.x() - 7, m.y() - 5.5, 14, 11);
  QPainterPath glyph;
  glyph.addRect(g);
  glyph.moveTo(g.left(), g.top() + 3.5);
  glyph.lineTo(g.right(), g.top() + 3.5);
  for (double dx : {14.0 / 3, 28.0 / 3}) {
    glyph.moveTo(g.left() + dx, g.top() + 3.5);
    glyph.lineTo(g.left() + dx, g.bottom());
  }
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ToQColor(FHoverChooser ? c.Primary : c.FGSubtle), 1.4, Qt::SolidLine, Qt::RoundCap));
  p.drawPath(glyph);
  // Kept from the last paint, so the pointer finds the button where it was drawn.
  FChooserRect = button;
  Line(p, R.left(), R.bottom() - 0.5, R.right(), R.bottom() - 0.5, c.Border, 1);
}

void TUIDataTable::PaintFilterRow(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUIColorTokens& c = Tokens().Color;
  const QFontMetricsF fm(AFont);
  const double h = R.height();
  Fill(p, R, c.BG);
  const int areaL = ScrollAreaLeft(), areaR = ScrollAreaRight(), gutter = LeftGutterWidth();
  // The filter boxes follow the columns, so they scroll, clip and hide just as the cells below
  // them do.
  for (int pass = 0; pass < 2; ++pass) {
    const bool fixedPass = pass == 1;
    p.save();
    if (fixedPass)
      p.setClipRect(QRectF(gutter, R.top(), std::max(0.0, R.width() - gutter), h), Qt::IntersectClip);
    else
      p.setClipRect(QRectF(areaL, R.top(), std::max(0, areaR - areaL), h), Qt::IntersectClip);
    for (int col = 0; col < ColumnCount(); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible || (def.Fixed != TUIColumnFixed::cfNone) != fixedPass) continue;
      const QRectF box(ColumnX(col) + 4, R.top() + 4, def.Width - 8, h - 8);
      const bool active = col == FActiveFilterCol;
      FillRoundRect(p, box, 4, c.BGSubtle);
      DrawRoundBorder(p, box, 4, active ? c.Primary : c.Border, 1);
      const QString text = ColFilterText(col);
      const double base = CentredBaseline(fm, box.center().y());
      if (text.isEmpty())
        DrawTextRuns(p, QStringLiteral("Filtrar..."), box.left() + 6, base, AFont, c.FGMuted);
      else
        DrawTextRuns(p, text, box.left() + 6, base, AFont, c.FG);
      if (active) {
        // The caret stands behind the end of the text. While the filter is empty its width is 0,
        // so the caret stands at the start, over the "Filtrar..." prompt.
        const double x = box.left() + 6 + MeasureText(text, AFont) + 1;
        Line(p, x, box.top() + 4, x, box.bottom() - 4, c.Primary, 1.5);
      }
    }
    p.restore();
  }
}

// ---- footer and status bar -------------------------------------------------------------------------

QString TUIDataTable::FooterText(int ACol) const {
  // FFooterAcc is filled by RecomputeFooter and may be shorter than the columns until then; a
  // column without figures gives an empty text.
  if (ACol < 0 || ACol >= ColumnCount() || ACol >= int(FFooterAcc.size())) return QString();
  const TUIColumnDef& def = FColumns[ACol];
  const TUIFooterAcc& a = FFooterAcc[ACol];
  const QString pic = QStringLiteral("#,##0.##");
  switch (def.FooterFn) {
    case TUIFooterFn::ffSum:
      return FormatColumnFloat(def, pic, a.Sum);
    case TUIFooterFn::ffCount:
      return QStringLiteral("Contagem: ") + QString::number(a.Count);
    case TUIFooterFn::ffMin:
      // Without a valid figure there is no smallest or largest value, so 0 is shown instead of
      // whatever the accumulator holds.
      return FormatColumnFloat(def, pic, a.Valid ? a.Min : 0);
    case TUIFooterFn::ffMax:
      return FormatColumnFloat(def, pic, a.Valid ? a.Max : 0);
    case TUIFooterFn::ffAvg:
      // The count is tested before the division: a sum of 30 over 4 values gives 7.5, no values
      // give 0.
      return QStringLiteral("Média: ") + FormatColumnFloat(def, pic, a.Count < 1 ? 0 : a.Sum / double(a.Count));
    case TUIFooterFn::ffNone:
      break;
  }
  return QString();
}

void TUIDataTable::PaintFooter(QPainter& p, const QRectF& R, const QFont& AFont) {
  // Totals are worked out only when something marked them as out of date, such as hiding a column
  // from the menu, so scrolling does not add up the rows again.
  if (FFooterDirty) RecomputeFooter();
  const TUIColorTokens& c = Tokens().Color;
  Fill(p, R, c.BGSubtle);
  Line(p, R.left(), R.top() + 0.5, R.right(), R.top() + 0.5, c.Border, 1);
  const double base = CentredBaseline(QFontMetricsF(AFont), R.center().y());
  const int areaL = ScrollAreaLeft(), areaR = ScrollAreaRight(), gutter = LeftGutterWidth();
  for (int pass = 0; pass < 2; ++pass) {
    const bool fixedPass = pass == 1;
    p.save();
    if (fixedPass)
      p.setClipRect(QRectF(gutter, R.top(), std::max(0.0, R.width() - gutter), 36), Qt::IntersectClip);
    else
      p.setClipRect(QRectF(areaL, R.top(), std::max(0, areaR - areaL), 36), Qt::IntersectClip);
    for (int col = 0; col < ColumnCount(); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible || def.FooterFn == TUIFooterFn::ffNone || (def.Fixed != TUIColumnFixed::cfNone) != fixedPass)
        continue;
      const QString s = FooterText(col);
      // Totals end 12 pixels before the column's right edge whatever its alignment, so figures
      // line up at their last digit.
      TUIDataTable::DrawCellText(p, s, ColumnX(col) + def.Width - 12 - MeasureText(s, AFont), base, AFont, c.FG);
    }
    p.restore();
  }
}

int TUIDataTable::ShownDataRowCount() const {
  // With grouping on, the view also holds the group header rows, so VisibleRowCount would count
  // too many. The filtered list is used as soon as a filter, a sort or a shorter list shows that
  // it is in use; otherwise every row in memory counts.
  if (!FGroupByCols.isEmpty() && VisibleRowCount() > 0) {
    if (!FFilterText.isEmpty() || !FSortColID.isEmpty() || int(FFilteredRows.size()) < MemRowCount())
      return int(FFilteredRows.size());
    return MemRowCount();
  }
  return VisibleRowCount();
}

QString TUIDataTable::StatusBarText() const {
  const int total = MemRowCount(), shown = ShownDataRowCount(), sel = SelectedCount();
  const QString rows = UICount(total, UITranslate(QStringLiteral("linha")), UITranslate(QStringLiteral("linhas")));
  // A selection takes precedence: shown and total rows appear along with the selected count even
  // when nothing is filtered. Without a selection, the total stands alone unless a filter leaves
  // fewer rows.
  if (sel > 0)
    return UIFormat(QStringLiteral("%s de %s  |  %s"),
                    {UIFormat(QStringLiteral("%.0n"), {double(shown)}), rows,
                     UICount(sel, UITranslate(QStringLiteral("selecionada")), UITranslate(QStringLiteral("selecionadas")))});
  if (shown == total) return rows;
  return UIFormat(QStringLiteral("%s de %s (filtradas)"), {UIFormat(QStringLiteral("%.0n"), {double(shown)}), rows});
}

void TUIDataTable::PaintStatusBar(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUIColorTokens& c = Tokens().Color;
  Fill(p, R, c.BGSubtle);
  TUIDataTable::DrawCellText(p, StatusBarText(), R.left() + 12, CentredBaseline(QFontMetricsF(AFont), R.center().y()), AFont, c.FGSubtle);
}

// ---- loading, skeleton and empty state ------------------------------------------------------------

void TUIDataTable::PaintLoading(QPainter& p, const QRectF& B) {
  // An arc of three quarters of a circle turns with FLoadAngle. Both angles are negated, so it
  // starts at that angle and runs clockwise.
  const QPointF m = B.center();
  const QRectF square(m.x() - 20, m.y() - 20, 40, 40);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ToQColor(Tokens().Color.Primary), 3, Qt::SolidLine, Qt::RoundCap));
  // Qt counts angles anticlockwise in sixteenths of a degree.
  p.drawArc(square, int(std::lround(-FLoadAngle * 16)), -270 * 16);
}

void TUIDataTable::PaintSkeletonRows(QPainter& p, const QRectF& AClip, double ATop) {
  const int rows = SkeletonRowsShown();
  const int h = RowHeight();
  // The sine is brought to 0 to 1 and then to an opacity of 0.06 to 0.12. One pass of FSkelPhase
  // from 0 to 1 is a full wave, so the animation can start over without a jump.
  const TAlphaColor shimmer =
      ColorWithAlpha(Tokens().Color.FG, float((std::sin(FSkelPhase * 2 * M_PI) * 0.5 + 0.5) * 0.06 + 0.06));
  static const double factor[4] = {0.85, 0.6, 0.72, 0.5};
  for (int i = 0; i < rows; ++i) {
    const double y = ATop + i * h;
    // Rows below the body end the loop, while rows above it are only skipped, since later ones may
    // still be in view.
    if (y > AClip.bottom()) break;
    if (y + h < AClip.top()) continue;
    for (int j = 0; j < ColumnCount(); ++j) {
      const TUIColumnDef& def = FColumns[j];
      if (!def.Visible) continue;
      // The bars vary in length so they look like text. Row 1, column 2 takes the last factor, so
      // a column 120 wide gets a bar of 50. A column of 20 pixels or less gets none.
      const double w = (def.Width - 20) * factor[(i + j) % 4];
      if (w <= 0) continue;
      const double x = ColumnX(j) + 10;
      FillRoundRect(p, QRectF(x, y + (h - 10) / 2.0, w, 10), 5, shimmer);
    }
  }
}

void TUIDataTable::PaintEmptyStateIn(QPainter& p, const QRectF& B) {
  // The old layout is dropped first, so a disabled empty state leaves no button areas behind.
  FEmptyLayout = TUIEmptyLayout();
  if (!FEmptyState->Enabled()) return;
  const TUIEmptyContent content = EmptyStateContent();
  FEmptyLayout = BuildEmptyLayout(B, content, Tokens());
  p.save();
  p.setClipRect(B, Qt::IntersectClip);
  PaintEmptyState(p, FEmptyLayout, content, 1, FEmptyHot, TUIEmptyButton::ebNone, 0);
  p.restore();
}

// ---- card and tile views ----------------------------------------------------------------------------

int TUIDataTable::CardsPerLine(double ABodyWidth) { return std::max(1, int((ABodyWidth - 16) / 296)); }

// A tile is 180 wide with 12 between tiles: a body of 972 holds five, and there is always at least
// one.
int TUIDataTable::TilesPerLine(double ABodyWidth) { return std::max(1, int((ABodyWidth - 12) / 192)); }

void TUIDataTable::PaintCards(QPainter& p, const QRectF& B, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const int n = VisibleRowCount();
  if (n == 0) {
    PaintEmptyStateIn(p, B);
    return;
  }
  const QFontMetricsF fm(AFont);
  const int per = CardsPerLine(B.width());
  p.save();
  p.setClipRect(B, Qt::IntersectClip);
  for (int i = FScrollOffset; i < n; ++i) {
    const int k = i - FScrollOffset;
    // Slots count from the first item shown. With four to a line, slot 6 stands on the second line
    // in the third place.
    const double top = B.top() + 16 + (k / per) * 176;
    if (top > B.bottom()) break;
    const int d = ActualRowIndex(i);
    // A group header has no card, but its slot stays empty, because k follows i.
    if (d < 0) continue;
    const QRectF card(B.left() + 16 + (k % per) * 296, top, 280, 160);
    FillRoundRect(p, card, t.Radius.MD, c.BG);
    DrawRoundBorder(p, card, t.Radius.MD, c.Border, t.Size.BorderWidth);
    if (FSelectedSet.contains(i)) DrawRoundBorder(p, card, t.Radius.MD, c.Primary, 2);
    double y = top + 12;
    // Only the first five columns are considered. A hidden one among them is not replaced by a
    // later column, so the card then has fewer lines.
    for (int col = 0; col < std::min(5, ColumnCount()); ++col) {
      const TUIColumnDef& def = FColumns[col];
      if (!def.Visible) continue;
      const QString label = def.Header + QStringLiteral(": ");
      const double base = CentredBaseline(fm, y);
      TUIDataTable::DrawCellText(p, label, card.left() + 12, base, AFont, c.FGMuted);
      TUIDataTable::DrawCellText(p, GetMemCellValue(d, col), card.left() + 12 + MeasureText(label, AFont), base, AFont, c.FG);
      y += 20;
    }
  }
  p.restore();
  PaintScrollBars(p, B, false);
}

void TUIDataTable::PaintTiles(QPainter& p, const QRectF& B, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  const int n = VisibleRowCount();
  if (n == 0) {
    PaintEmptyStateIn(p, B);
    return;
  }
  const int per = TilesPerLine(B.width());
  p.save();
  p.setClipRect(B, Qt::IntersectClip);
  for (int i = FScrollOffset; i < n; ++i) {
    const int k = i - FScrollOffset;
    const double top = B.top() + 12 + (k / per) * 132;
    if (top > B.bottom()) break;
    const int d = ActualRowIndex(i);
    if (d < 0) continue;
    const QRectF tile(B.left() + 12 + (k % per) * 192, top, 180, 120);
    FillRoundRect(p, tile, t.Radius.MD, c.BGSubtle);
    DrawRoundBorder(p, tile, t.Radius.MD, c.Border, t.Size.BorderWidth);
    // The selection tint lies over the tile's own fill and border but under its text.
    if (FSelectedSet.contains(i)) FillRoundRect(p, tile, t.Radius.MD, ColorWithAlpha(c.Primary, 0.1f));
    // A tile shows the values of columns 1 and 2, counted from 0, and does without whichever of
    // them the table lacks.
    if (ColumnCount() > 1) TUIDataTable::DrawCellText(p, GetMemCellValue(d, 1), tile.left() + 8, top + 20, AFont, c.FG);
    if (ColumnCount() > 2) TUIDataTable::DrawCellText(p, GetMemCellValue(d, 2), tile.left() + 8, top + 40, AFont, c.FGSubtle);
  }
  p.restore();
  PaintScrollBars(p, B, false);
}

// ---- chooser and context menu -------------------------------------------------------------------------

TUIDataTable::TChooserGrid TUIDataTable::ChooserGrid(int AListed, double AHeight) const {
  TChooserGrid g;
  if (AListed <= 0) return g;
  // This many entries of 28 pixels fit below the header area: a height of 260 with 108 above
  // leaves 140 after the margin, which makes 5.
  const int r0 = int((AHeight - TopAreaHeight() - 12) / 28);
  g.Rows = std::max(1, std::min(AListed, r0));
  g.Columns = (AListed + g.Rows - 1) / g.Rows;
  // The rows are worked out again from the columns to even them out. Nine entries with space for
  // four rows need three columns, and three columns need only three rows.
  g.Rows = (AListed + g.Columns - 1) / g.Columns;
  return g;
}

void TUIDataTable::PaintChooser(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  int listed = 0;
  for (const TUIColumnDef& def : FColumns) listed += def.VisibleForCustomization ? 1 : 0;
  if (listed == 0) {
    FChooserItemRects.clear();
    return;
  }
  const TChooserGrid g = ChooserGrid(listed, R.bottom());
  // The panel is as wide as its columns but stays inside the table, down to a least width of 180.
  const double w = std::min<double>(g.Columns * 180, std::max(180.0, R.width() - 8));
  const QRectF panel(R.right() - w - 4, TopAreaHeight(), w, g.Rows * 28 + 8);
  FillRoundRect(p, panel, t.Radius.MD, c.BG);
  DrawRoundBorder(p, panel, t.Radius.MD, c.Border, t.Size.BorderWidth);
  const QFontMetricsF fm(AFont);
  // The list has one place per table column, so an index is a column number. Columns not offered
  // keep an empty rectangle.
  FChooserItemRects.assign(FColumns.size(), QRectF());
  int j = 0;
  for (int col = 0; col < ColumnCount(); ++col) {
    const TUIColumnDef& def = FColumns[col];
    if (!def.VisibleForCustomization) continue;
    // Entries run down a column before the next one begins: with three rows, entry 4 is the second
    // in the second column.
    const QRectF item(panel.left() + 4 + (j / g.Rows) * 180, panel.top() + 4 + (j % g.Rows) * 28, 172, 24);
    ++j;
    // A column of entries the panel has no width for is neither drawn nor given a rectangle. The
    // count j has already moved on, so the others keep their places.
    if (item.right() > panel.right()) continue;
    FChooserItemRects[col] = item;
    const QRectF box(item.left() + 4, item.center().y() - 6, 12, 12);
    if (def.Visible) {
      FillRoundRect(p, item, 4, ColorWithAlpha(c.Primary, 0.1f));
      FillRoundRect(p, box, 2, c.Primary);
      QPainterPath tick;
      tick.moveTo(box.left() + 2.5, box.top() + 6);
      tick.lineTo(box.left() + 5, box.top() + 9);
      tick.lineTo(box.left() + 10, box.top() + 3);
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(Qt::white, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.drawPath(tick);
    } else {
      DrawRoundBorder(p, box, 2, c.Border, 1.2f);
    }
    TUIDataTable::DrawCellText(p, def.Header, item.left() + 22, CentredBaseline(fm, item.center().y()), AFont, c.FG);
  }
}

namespace {
// "---" in a menu's items is a dividing line, thinner than an item.
const QString kMenuDivider = QStringLiteral("---");
// These heights serve both ContextMenuRect and PaintContextMenu, so the panel always fits its
// items. The text compared must be the one OpenTableMenu puts in its lists.
double MenuItemHeight(const QString& AItem) { return AItem == kMenuDivider ? 9 : 28; }
}  // namespace

QRectF TUIDataTable::ContextMenuRect(const QRectF& R) const {
  double h = 8;
  for (const QString& item : FCtxMenuItems) h += MenuItemHeight(item);
  // A menu opened near the right or bottom edge is pushed back to keep 4 pixels clear; elsewhere
  // it opens at the pointer.
  return QRectF(std::min(FCtxMenuPos.x(), R.right() - 160 - 4), std::min(FCtxMenuPos.y(), R.bottom() - h - 4), 160, h);
}

void TUIDataTable::PaintContextMenu(QPainter& p, const QRectF& R, const QFont& AFont) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  FCtxMenuRect = ContextMenuRect(R);
  FillRoundRect(p, FCtxMenuRect, t.Radius.MD, c.BG);
  DrawRoundBorder(p, FCtxMenuRect, t.Radius.MD, c.Border, t.Size.BorderWidth);
  const QFontMetricsF fm(AFont);
  // Each item has a rectangle at its own index, the index RunMenuItem expects. The dividing line
  // keeps an empty one so that the items after it are not shifted.
  FCtxMenuRects.assign(FCtxMenuItems.size(), QRectF());
  double y = FCtxMenuRect.top() + 4;
  for (int i = 0; i < FCtxMenuItems.size(); ++i) {
    const double h = MenuItemHeight(FCtxMenuItems[i]);
    if (FCtxMenuItems[i] == kMenuDivider) {
      // No action and no rectangle to press: a press there only closes the menu.
      p.fillRect(QRectF(FCtxMenuRect.left() + 8, y + 2, FCtxMenuRect.width() - 16, 1),
                 QColor::fromRgba(c.Border));
    } else {
      // The area to press is 24 high within a step of 28, which leaves 4 pixels between
      // neighbours.
      const QRectF item(FCtxMenuRect.left() + 4, y, 152, 24);
      FCtxMenuRects[i] = item;
      TUIDataTable::DrawCellText(p, FCtxMenuItems[i], item.left() + 8, CentredBaseline(fm, item.center().y()), AFont,
                                 c.FG);
    }
    y += h;
  }
}

// The rectangles are not set here but by the next paint, which the update asks for. An empty list
// leaves the menu closed.
void TUIDataTable::OpenContextMenu(const QPointF& APos, const QStringList& AItems) {
  FCtxMenuPos = APos;
  FCtxMenuItems = AItems;
  FCtxMenuOpen = !AItems.isEmpty();
  update();
}

// The items themselves are kept, so RunMenuItem can still look up its index once the menu has
// closed. Closing a menu that is not open asks for no repaint.
void TUIDataTable::CloseContextMenu() {
  if (!FCtxMenuOpen) return;
  FCtxMenuOpen = false;
  FCtxMenuRects.clear();
  update();
}
