// Smaller per-column and per-row features beside the row pipeline: sparkline
// series, sizing a column to its texts, totals on group header rows and the
// expandable row detail with its small detail table.
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "UI.DataTable.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"

namespace {


}  // namespace

// ---- sparklines and column sizing -------------------------------------------------------------

void TUIDataTable::SetSparklineData(const QString& AColID, TUISparklineKind AKind,
                                    const std::vector<std::vector<double>>& ARowData, TAlphaColor AColor) {
  const int c = ColumnIndexOf(AColID);
  // An unknown ID is ignored; for a known one the new series replaces the old as a whole.
  if (c < 0) return;
  TUIColumnDef& col = FColumns[size_t(c)];
  col.SparklineKind = AKind;
  col.SparklineColor = AColor;
  col.SparklineData = ARowData;
  update();
}

// The width fits the widest of the header and all stored rows, including rows a filter hides, so
// it does not depend on the current view. The header gets 44 beyond its text and a cell 24.
void TUIDataTable::AutoSizeColumn(int AColIdx) {
  if (AColIdx < 0 || AColIdx >= ColumnCount()) return;
  const TUITokens& tk = Tokens();
  const QFont font = TUIFontManager::GetFont(tk.Typography.FamilyPrimary, tk.Typography.SM.Size, 400);
  TUIColumnDef& c = FColumns[size_t(AColIdx)];
  double w = MeasureText(c.Header, font) + 24 + 20;
  for (int r = 0; r < MemRowCount(); ++r) w = std::max(w, MeasureText(GetMemCellValue(r, AColIdx), font) + 24);
  // A header text of 60 asks for 104 and a cell text of 90.5 for 114.5, so the result is 114;
  // 115.5 would become 116.
  c.Width = int(std::nearbyint(w));  // halves to even
  update();
}

void TUIDataTable::AutoSizeAllColumns() {
  // Hidden columns are sized as well. Each call measures every stored row, so the cost grows with
  // rows times columns.
  for (int i = 0; i < ColumnCount(); ++i) AutoSizeColumn(i);
}

// ---- group totals -------------------------------------------------------------------------------

QString TUIDataTable::GroupHeaderKey(int AGroupIdx) const {
  return AGroupIdx >= 0 && AGroupIdx < GroupHeaderCount() ? FGroupHeaders[size_t(AGroupIdx)].GroupKey : QString();
}

QString TUIDataTable::GroupTotalText(int AGroupIdx, const QString& AColID) const {
  if (AGroupIdx < 0 || AGroupIdx >= GroupHeaderCount()) return QString();
  const QStringList& totals = FGroupHeaders[size_t(AGroupIdx)].Totals;
  // Totals are stored by column position, so the ID is first turned into an index. The second
  // bound covers a list with fewer entries than there are columns, such as an empty one.
  for (int i = 0; i < ColumnCount() && i < totals.size(); ++i)
    if (SameTextAscii(FColumns[size_t(i)].ID, AColID)) return totals.at(i);
  return QString();
}

// Appends one entry per column, empty where there is no total. The readers rely on entry i
// belonging to column i, so leaving out a column would shift the later totals.
QStringList TUIDataTable::GroupTotalsFor(const std::vector<int>& ARows) const {
  QStringList out;
  out.reserve(ColumnCount());
  for (int i = 0; i < ColumnCount(); ++i) {
    const TUIColumnDef& col = FColumns[size_t(i)];
    double v = 0;
    if (col.FooterFn == TUIFooterFn::ffNone || !GroupAggregate(col.FooterFn, i, ARows, v)) {
      out.append(QString());
    } else if (col.FooterFn == TUIFooterFn::ffCount) {
      out.append(FormatColumnFloat(col, QStringLiteral("#,##0"), v));
    } else if (col.ColType == TUIColType::ctCurrency) {
      out.append(CurrencyText(col, v));
    } else {
      out.append(FormatColumnFloat(col, QStringLiteral("#,##0.##"), v));
    }
  }
  return out;
}

void TUIDataTable::PaintGroupTotals(QPainter& p, const QRectF& AClip, const QRectF& ARow,
                                    const TGroupHeaderRec& AGroup, double ALabelRight, const QFont& AFont,
                                    const TUIColorTokens& AColors) const {
  const QFontMetricsF fm(AFont);
  const double baseline = CentredBaseline(fm, ARow.center().y());
  const int n = std::min(int(AGroup.Totals.size()), ColumnCount());
  for (int i = 0; i < n; ++i) {
    const QString& text = AGroup.Totals.at(i);
    const TUIColumnDef& col = FColumns[size_t(i)];
    if (text.isEmpty() || !col.Visible) continue;
    const int x = ColumnX(i), w = col.Width;
    // Aligns the text to the right with a gap of 8: a column at 300, 120 wide, with a text of 50
    // starts it at 362. The test below then needs the group label to end at 354 or before.
    const double tx = x + w - 8 - MeasureText(text, AFont);
    // Never over the group's own label, nor in a column only partly in view.
    if (ALabelRight + 8 > tx || x < AClip.left() || x + w > AClip.right()) continue;
    DrawCellText(p, text, tx, baseline, AFont, AColors.FG);
  }
}

// ---- row detail --------------------------------------------------------------------------------

void TUIDataTable::SetRowDetailExpanded(int ADataIdx, bool AExpanded) {
  // Rows are remembered by stored index, not by their place in the view. Asking for the state a
  // row already has returns here and causes no repaint.
  if (ADataIdx < 0 || ADataIdx >= MemRowCount() || FExpandedRows.contains(ADataIdx) == AExpanded) return;
  if (AExpanded)
    FExpandedRows.insert(ADataIdx);
  else
    FExpandedRows.remove(ADataIdx);
  update();
}

// The handler is asked anew on each call and nothing is cached, so a slow one is felt wherever the
// detail is measured. Without a handler the result has no headers, which DetailRowSpan and
// PaintDetailTable take as having no table.
TUIDetailTable TUIDataTable::GetRowDetailTable(int ADataIdx) const {
  TUIDetailTable detail;
  if (OnGetRowDetailTable) OnGetRowDetailTable(const_cast<TUIDataTable*>(this), ADataIdx, detail);
  return detail;
}

// Gives the height of the detail in whole table rows, rounded up. With a row height of 40, three
// detail rows make 4 lines and 124 in height, so (124 + 39) / 40 gives 4. The row height must not
// be zero.
int TUIDataTable::DetailRowSpan(int ADataIdx) const {
  const TUIDetailTable detail = GetRowDetailTable(ADataIdx);
  const int h = RowHeight();
  // Adds one row even when the division is exact: a row height of 40 gives 2, and 36 gives 3.
  if (detail.Headers.isEmpty()) return 72 / h + 1;
  const int n = int(detail.Rows.size());
  // At most ten rows, the header line, and one more line for the "+ n" note when rows are left
  // over. PaintDetailTable must keep the same limit of ten, or its lines would not fit the
  // reserved space.
  const int lines = std::min(n, 10) + 1 + (n > 10 ? 1 : 0);
  return (lines * 26 + 20 + h - 1) / h;
}

void TUIDataTable::PaintDetailTable(QPainter& p, const QRectF& R, const TUIDetailTable& ADetail, const QFont& AFont,
                                    const TUIColorTokens& AColors) {
  p.fillRect(R, ToQColor(ColorWithAlpha(AColors.Primary, 0.04f)));
  p.fillRect(QRectF(QPointF(R.left() + 22, R.top() + 10), QPointF(R.left() + 25, R.bottom() - 10)),
             ToQColor(AColors.Primary));
  const int cols = int(ADetail.Headers.size());
  if (cols == 0) return;
  const QFontMetricsF fm(AFont);
  const double x0 = R.left() + 32, y0 = R.top() + 10;
  // Columns share the width equally but stop at 180. With R 600 wide, three columns would get 186
  // and are held at 180, while four get 139.5.
  const double cw = std::min(180.0, (R.width() - 32 - 10) / cols);
  auto baseline = [&](int ALine) { return CentredBaseline(fm, y0 + ALine * 26 + 13); };
  for (int i = 0; i < cols; ++i) DrawCellText(p, ADetail.Headers.at(i), x0 + i * cw + 8, baseline(0), AFont, AColors.FG);
  p.setPen(QPen(ToQColor(AColors.Border), 1));
  p.drawLine(QPointF(x0, y0 + 26), QPointF(x0 + cw * cols, y0 + 26));
  const int n = int(ADetail.Rows.size());
  for (int r = 0; r < std::min(n, 10); ++r) {
    const QStringList& row = ADetail.Rows[size_t(r)];
    // A short row leaves its last columns blank, and cells beyond the last header are not drawn.
    const int cells = std::min(cols, int(row.size()));
    for (int c = 0; c < cells; ++c)
      DrawCellText(p, row.at(c), x0 + c * cw + 8, baseline(r + 1), AFont, AColors.FGSubtle);
  }
  if (n > 10) DrawCellText(p, QStringLiteral("+ %1").arg(n - 10), x0 + 8, baseline(11), AFont, AColors.FGSubtle);
}
