// Layout of the data table: region metrics, the geometry of pinned and
// scrolling columns with its hit tests, vertical and horizontal scrolling,
// scroll-bar rectangles, column widths, pinning, moves and the column chooser.
#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "UI.DataTable.h"
#include "UI.Fonts.h"
#include "UI.Theme.h"

// ---- metrics -----------------------------------------------------------------------

int TUIDataTable::FilterRowHeight() const {
  // A hidden filter row has height 0, so FilterRowRect collapses to an empty strip at the header's
  // bottom edge without a check of its own.
  if (!FShowFilterRow) return 0;
  return FDensity == TUITableDensity::tdDense ? 26 : 36;
}

// Checkboxes only make sense when several rows can be selected, so the setting alone is not
// enough: in other selection modes the column stays away.
bool TUIDataTable::ShowsCheckColumn() const {
  return FShowCheckboxes && FSelectionMode == TUITableSelMode::tsmMultiple;
}

QRectF TUIDataTable::GroupPanelRect() const { return QRectF(0, 0, width(), GroupPanelHeight()); }

QRectF TUIDataTable::HeaderRect() const { return QRectF(0, HeaderTop(), width(), HeaderHeight()); }

QRectF TUIDataTable::FilterRowRect() const {
  return QRectF(0, HeaderTop() + HeaderHeight(), width(), FilterRowHeight());
}

QRectF TUIDataTable::DataAreaRect() const { return QRectF(0, TopAreaHeight(), width(), DataAreaHeight()); }

QRectF TUIDataTable::FooterRect() const {
  return QRectF(0, TopAreaHeight() + DataAreaHeight(), width(), FooterHeight());
}

// The regions are stacked, each top being the sum of the heights above it. A region that changes
// height therefore moves the ones below it with no stored positions to refresh.
QRectF TUIDataTable::StatusBarRect() const {
  return QRectF(0, TopAreaHeight() + DataAreaHeight() + FooterHeight(), width(), StatusBarHeight());
}

// ---- horizontal geometry ---------------------------------------------------------------

int TUIDataTable::VisibleColumnCount() const {
  int n = 0;
  for (const TUIColumnDef& c : FColumns) n += c.Visible ? 1 : 0;
  return n;
}

// Hidden columns count for nothing here, so a pinning group whose columns are all hidden has width
// 0 and is treated as absent by the geometry below.
int TUIDataTable::FixedColumnsWidth(TUIColumnFixed AKind) const {
  int w = 0;
  for (const TUIColumnDef& c : FColumns)
    if (c.Visible && c.Fixed == AKind) w += c.Width;
  return w;
}

// Gives the first and last index of a group, hidden columns included, or {-1, -1} when the group
// is empty. The pair describes an unbroken run only because NormalizeFixedOrder keeps the groups
// contiguous; for left, left, none, none, right the scrolling group is {2, 3}.
std::pair<int, int> TUIDataTable::FixedColumnRange(TUIColumnFixed AKind) const {
  int first = -1, last = -1;
  for (int i = 0; i < ColumnCount(); ++i) {
    if (FColumns[i].Fixed != AKind) continue;
    if (first < 0) first = i;
    last = i;
  }
  return {first, last};
}

int TUIDataTable::ScrollAreaLeft() const { return LeftGutterWidth() + FixedColumnsWidth(TUIColumnFixed::cfLeft); }

// The right-pinned group is laid out back from the view's right edge. With a width of 1000, 150 of
// pinned columns and row actions shown it starts at 1000 - 150 - 32 - 72 = 746.
int TUIDataTable::RightFixedLeft() const {
  return width() - FixedColumnsWidth(TUIColumnFixed::cfRight) - 32 - (FShowRowActions ? 72 : 0);
}

// With right-pinned columns the scrolling area ends where they begin; without them it ends before
// the scroll bar and the row actions.
int TUIDataTable::ScrollAreaRight() const {
  if (FixedColumnsWidth(TUIColumnFixed::cfRight) > 0) return RightFixedLeft();
  return width() - FScrollBarWidth - (FShowRowActions ? 72 : 0);
}

// The amount by which the scrolling columns overflow their area. With 900 of columns in an area
// from 200 to 800 the limit is 900 + 200 - 800 = 300; when they fit it is 0.
int TUIDataTable::MaxScrollX() const {
  return std::max(0, FixedColumnsWidth(TUIColumnFixed::cfNone) + ScrollAreaLeft() - ScrollAreaRight());
}

// Adds the widths of the visible columns of the same group that come before AIndex. An index
// outside the range is treated as a scrolling column, so ColumnCount() yields the right end of the
// scrolling columns.
int TUIDataTable::ColumnX(int AIndex) const {
  const TUIColumnFixed kind =
      AIndex >= 0 && AIndex < ColumnCount() ? FColumns[AIndex].Fixed : TUIColumnFixed::cfNone;
  // Only the scrolling group subtracts FScrollX, which is what keeps pinned columns in place while
  // the rest moves.
  int x = kind == TUIColumnFixed::cfLeft    ? LeftGutterWidth()
          : kind == TUIColumnFixed::cfRight ? RightFixedLeft()
                                            : ScrollAreaLeft() - FScrollX;
  const int end = std::min(AIndex, ColumnCount());
  for (int i = 0; i < end; ++i)
    if (FColumns[i].Visible && FColumns[i].Fixed == kind) x += FColumns[i].Width;
  return x;
}

int TUIDataTable::ColumnAtX(int AX) const {
  // Pinned columns lie over the scrolled ones, so they are asked first.
  for (int i = 0; i < ColumnCount(); ++i) {
    const TUIColumnDef& c = FColumns[i];
    if (!c.Visible || c.Fixed == TUIColumnFixed::cfNone) continue;
    const int x = ColumnX(i);
    if (AX >= x && AX < x + c.Width) return i;
  }
  // Beyond the pinned columns, a point outside the scrolling area is rejected before the scrolling
  // columns are tried. Otherwise a column scrolled beneath the gutter or a pinned group would
  // still be hit there.
  if (AX < ScrollAreaLeft() || AX >= ScrollAreaRight()) return -1;
  for (int i = 0; i < ColumnCount(); ++i) {
    const TUIColumnDef& c = FColumns[i];
    if (!c.Visible || c.Fixed != TUIColumnFixed::cfNone) continue;
    const int x = ColumnX(i);
    // The right edge is exclusive, so a point on the border of two columns belongs to the right
    // one and no point matches both.
    if (AX >= x && AX < x + c.Width) return i;
  }
  return -1;
}

// ---- rows under a point ------------------------------------------------------------------

int TUIDataTable::RowAtY(int AY) const {
  if (AY < TopAreaHeight()) return -1;
  // FScrollPixel is the part of the top row already scrolled out of view. With rows 30 high and 15
  // scrolled out, a point 50 below the data area's top falls in unit (50 + 15) / 30 = 2.
  const int u = (AY - TopAreaHeight() + FScrollPixel) / RowHeight();
  // An expanded row covers several units, so units and rows no longer run in step and RowAtUnit
  // has to walk them. With nothing expanded a plain addition does.
  const int row = FShowRowExpand && !FExpandedRows.isEmpty() ? RowAtUnit(u) : FScrollOffset + u;
  return row >= 0 && row < VisibleRowCount() ? row : -1;
}

// Turns a unit, counted in row heights from the first scrolled row, into a view row. If row 10 is
// first and its detail spans 3, it owns units 0 to 3 and unit 4 is row 11; a point on a detail
// thus resolves to the row it belongs to.
int TUIDataTable::RowAtUnit(int AUnit) const {
  const int n = VisibleRowCount();
  int units = 0;
  for (int v = FScrollOffset; v < n; ++v) {
    int span = 1;
    // FExpandedRows is keyed by data row, not view row, hence the translation. A negative result
    // has no data row and counts as one unit.
    const int d = ActualRowIndex(v);
    if (d >= 0 && FExpandedRows.contains(d)) span += DetailRowSpan(d);
    if (AUnit < units + span) return v;
    units += span;
  }
  return -1;
}

int TUIDataTable::RowTop(int AViewRow) const {
  return TopAreaHeight() + (AViewRow - FScrollOffset) * RowHeight() - FScrollPixel;
}

// Gives an empty rectangle for an index out of range or a hidden column. The rectangle is not
// clipped: a cell scrolled partly under a pinned group still reports its full width.
QRectF TUIDataTable::CellRect(int AViewRow, int ACol) const {
  if (AViewRow < 0 || AViewRow >= VisibleRowCount() || ACol < 0 || ACol >= ColumnCount() ||
      !FColumns[ACol].Visible)
    return QRectF();
  return QRectF(ColumnX(ACol), RowTop(AViewRow), FColumns[ACol].Width, RowHeight());
}

QRectF TUIDataTable::HeaderCellRect(int ACol) const {
  if (ACol < 0 || ACol >= ColumnCount() || !FColumns[ACol].Visible) return QRectF();
  return QRectF(ColumnX(ACol), HeaderTop(), FColumns[ACol].Width, HeaderHeight());
}

QRectF TUIDataTable::FilterCellRect(int ACol) const {
  if (!FShowFilterRow || ACol < 0 || ACol >= ColumnCount() || !FColumns[ACol].Visible) return QRectF();
  return QRectF(ColumnX(ACol), HeaderTop() + HeaderHeight(), FColumns[ACol].Width, FilterRowHeight());
}

// ---- vertical scroll ------------------------------------------------------------------------

void TUIDataTable::ScrollRows(int ADelta) {
  const int raw = height() - TopAreaHeight() - FooterHeight() - StatusBarHeight();
  // The division rounds down so that the last row can be scrolled fully into view. With 310 of
  // space and rows 30 high, 10 rows count as shown, and of 100 rows the largest offset is 90.
  const int rows = raw / RowHeight();
  // std::clamp needs its upper bound not to be below the lower one, so the limit is held at 0 when
  // all rows fit.
  FScrollOffset = std::clamp(FScrollOffset + ADelta, 0, std::max(0, ScrollRowTotal() - rows));
  // Scrolling by rows lands on a row edge, so any partial offset left by smooth scrolling is
  // dropped.
  FScrollPixel = 0;
  update();
}

void TUIDataTable::WheelScroll(int AWheelDelta) {
  // Outside the table view scrolling goes by whole rows. A glide still running is stopped first,
  // so that it does not go on moving the position.
  if (FViewMode != TUITableViewMode::tvTable) {
    FSmoothScroll->Stop();
    // A wheel notch is 120 units and moves three rows; a delta of 240 gives -6, which is towards
    // the start.
    if (std::abs(AWheelDelta) >= 120) ScrollRows(-3 * (AWheelDelta / 120));
    return;
  }
  FSmoothScroll->Wheel(AWheelDelta, WheelStep(), ScrollPosition(), MaxScrollPosition());
}

// ---- horizontal scroll -----------------------------------------------------------------------

void TUIDataTable::SetScrollX(int AValue) {
  // Other methods call SetScrollX(FScrollX) after changing widths or pinning, relying on this
  // clamp to pull the offset back inside a smaller MaxScrollX. Since an unchanged offset returns
  // without a repaint, they call update() themselves.
  const int v = std::clamp(AValue, 0, MaxScrollX());
  if (v == FScrollX) return;
  FScrollX = v;
  update();
}

void TUIDataTable::ScrollColumnIntoView(int AIndex) {
  if (AIndex < 0 || AIndex >= ColumnCount()) return;
  const TUIColumnDef& c = FColumns[AIndex];
  // Pinned columns do not move with FScrollX, so there is nothing to scroll for them.
  if (!c.Visible || c.Fixed != TUIColumnFixed::cfNone) return;
  // The right edge is handled first and the left edge is then checked against the new offset, so a
  // column wider than the area ends up showing its start. In an area from 200 to 800, a column at
  // 750 that is 100 wide scrolls by 50.
  if (ColumnX(AIndex) + c.Width > ScrollAreaRight())
    SetScrollX(FScrollX + (ColumnX(AIndex) + c.Width - ScrollAreaRight()));
  if (ColumnX(AIndex) < ScrollAreaLeft()) SetScrollX(FScrollX + (ColumnX(AIndex) - ScrollAreaLeft()));
}

// ---- scroll bars -----------------------------------------------------------------------------

TUIDataTable::TScrollBarRects TUIDataTable::VScrollBarRects(const QRectF& R) const {
  const double w = FScrollBarWidth;
  TScrollBarRects r;
  r.Track = QRectF(R.right() - w, R.top(), w, R.height());
  const int n = std::max(1, VisibleRowCount());
  const double shown = R.height() / RowHeight();
  // The thumb is the visible share of the track, but at least 24 high so it can still be grabbed.
  // A track of 300 with rows 30 high and 100 rows shows 10 of them and gets a thumb of 30.
  const double thumbH = std::max(24.0, R.height() * shown / n);
  // The number of rows that can scroll past, kept at 1 or more so that the next line never divides
  // by zero when all rows fit.
  const double range = std::max(1.0, n - shown);
  // Adding the partial row lets the thumb glide along with smooth scrolling instead of jumping at
  // each row.
  const double pos = (FScrollOffset + double(FScrollPixel) / RowHeight()) / range;
  r.Thumb = QRectF(r.Track.left() + 2, R.top() + (R.height() - thumbH) * pos, w - 4, thumbH);
  return r;
}

TUIDataTable::TScrollBarRects TUIDataTable::HScrollBarRects(const QRectF& R) const {
  const double w = FScrollBarWidth;
  TScrollBarRects r;
  // The track covers only the scrolling area, since pinned columns take no part in horizontal
  // scrolling.
  const int left = ScrollAreaLeft(), right = ScrollAreaRight();
  r.Track = QRectF(R.left() + left, R.bottom() - w, std::max(0, right - left), w);
  const double visible = std::max(1, right - left);
  const double content = std::max(visible, double(FixedColumnsWidth(TUIColumnFixed::cfNone)));
  const double trackW = r.Track.width();
  // The outer minimum wins over the 24 minimum, so the thumb never outgrows a very narrow track. A
  // track of 600 for 900 of columns gives a thumb of 400.
  const double thumbW = std::min(trackW, std::max(24.0, trackW * visible / content));
  // The thumb travels over what it leaves free of the track: with 200 free and FScrollX at 150 of
  // 300 it sits 100 in. The lower bound of 1 avoids a division by zero when nothing scrolls.
  const double thumbL = r.Track.left() + (trackW - thumbW) * FScrollX / std::max(1, MaxScrollX());
  r.Thumb = QRectF(thumbL, r.Track.top() + 2, thumbW, w - 4);
  return r;
}

// State 0 is an empty outlined box, state 2 a filled box with a dash, and any other value a filled
// box with a tick.
void TUIDataTable::PaintCheckGlyph(QPainter& p, const QRectF& R, int AState, const TUIColorTokens& AColors) {
  const QPointF c = R.center();
  const QRectF box(c.x() - 8, c.y() - 8, 16, 16);
  if (AState == 0) {
    DrawRoundBorder(p, box, 4, AColors.FGSubtle, 1.5f);
    return;
  }
  FillRoundRect(p, box, 4, AColors.Primary);
  QPainterPath path;
  if (AState == 2) {
    path.moveTo(box.left() + 4, c.y());
    path.lineTo(box.right() - 4, c.y());
  } else {
    path.moveTo(box.left() + 3.5, c.y());
    path.lineTo(box.left() + 6.5, box.bottom() - 4);
    path.lineTo(box.right() - 3.5, box.top() + 4);
  }
  // The hint, brush and pen set below belong to this glyph alone; restoring the painter keeps them
  // out of whatever the caller draws next.
  p.save();
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(ToQColor(AColors.PrimaryFG), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawPath(path);
  p.restore();
}

// ---- column widths ----------------------------------------------------------------------------

void TUIDataTable::FitColumnsToWidth(int AAvailableWidth) {
  const int n = VisibleColumnCount();
  if (n == 0 || AAvailableWidth <= 0) return;
  // Each visible column gets an equal share, rounded down, so 1000 over three columns is 333 each
  // and one pixel stays unused. Floors larger than the share can push the total beyond the
  // available width, in which case the table scrolls.
  const int share = AAvailableWidth / n;
  for (TUIColumnDef& c : FColumns)
    if (c.Visible) c.Width = std::max(share, c.FloorWidth());
  update();
}

void TUIDataTable::SetColumnAutoWidth(bool AValue) {
  // Turning the mode off leaves the current widths as they are; only turning it on refits them.
  if (FColumnAutoWidth == AValue) return;
  FColumnAutoWidth = AValue;
  if (AValue) FitColumnsToWidth(width());
  update();
}

void TUIDataTable::resizeEvent(QResizeEvent* AEvent) {
  TUIBaseComponent::resizeEvent(AEvent);
  if (FColumnAutoWidth) FitColumnsToWidth(width());
}

void TUIDataTable::customEvent(QEvent* AEvent) {
  // UpdateFigureWidths sends this event after raising widths; it has an effect only while columns
  // follow the view's width.
  if (AEvent->type() == RefitColumnsEvent() && FColumnAutoWidth) FitColumnsToWidth(width());
  TUIBaseComponent::customEvent(AEvent);
}

// Sets the width but raises no callback, so a caller that must report the change does so itself,
// as AutoFitColumn does.
void TUIDataTable::ResizeColumn(int AIndex, int AWidth) {
  if (AIndex < 0 || AIndex >= ColumnCount()) return;
  FColumns[AIndex].Width = std::max({AWidth, FColumns[AIndex].FloorWidth(), 24});
  // A narrower column shrinks the scroll range, so the offset is clamped again.
  SetScrollX(FScrollX);
  update();
}

namespace {

// The text a cell shows, as the width fit measures it.
QString FitWidthText(const TUIDataTable& T, int ADataRow, int ACol) {
  const TUIColumnDef& c = T.Columns()[ACol];
  const QString s = T.GetMemCellValue(ADataRow, ACol);
  switch (c.ColType) {
    case TUIColType::ctCurrency:
      return TUIDataTable::CurrencyText(c, UIStrToFloatDef(s, 0));
    case TUIColType::ctBoolean: {
      // Anything other than "1", "true" or "yes" counts as off, an empty cell included.
      const bool on = s == QLatin1String("1") || SameTextAscii(s, QStringLiteral("true")) ||
                      SameTextAscii(s, QStringLiteral("yes"));
      return UITranslate(on ? QStringLiteral("Sim") : QStringLiteral("Não"));
    }
    case TUIColType::ctProgress: {
      // Without a positive maximum the value is read as a part of 100. The ratio is clamped, so 45
      // of 60 gives 0.75 and 150 of 100 gives 1.
      const double m = c.MaxValue > 0 ? c.MaxValue : 100;
      return TUIDataTable::PercentText(c, std::clamp(UIStrToFloatDef(s, 0) / m, 0.0, 1.0));
    }
    case TUIColType::ctRating:
      // Without a positive maximum the scale is 5, so 3.6 is measured as "4/5".
      return QStringLiteral("%1/%2").arg(qRound(UIStrToFloatDef(s, 0))).arg(c.MaxValue > 0 ? qRound(c.MaxValue) : 5);
    case TUIColType::ctAction: {
      QStringList tips;
      for (const TUIActionDef& a : c.Actions) tips.append(a.Tooltip);
      return tips.join(QStringLiteral(", "));
    }
    default:
      return s;
  }
}

}  // namespace

int TUIDataTable::HeaderFitWidth(const QString& AHeader) const {
  // An empty title asks for no width. The final 20 is room that ColumnNeedWidth takes back for
  // every column but the sorted one.
  return AHeader.isEmpty() ? 0 : int(std::ceil(MeasureText(AHeader, TableFont()) + 24 + 20));
}

double TUIDataTable::RowsFitWidth(int AIndex) const {
  const TUITokens& tk = Tokens();
  const QFont font = TUIFontManager::GetFont(tk.Typography.FamilyPrimary, tk.Typography.SM.Size, 400);
  double w = 0;
  // Only the rows on screen are measured, never the whole store.
  const int shown = int(std::ceil(double(height() - TopAreaHeight() - FooterHeight()) / RowHeight()));
  // A view too short for its header and footer gives a negative count, which is held at 0 so that
  // no row is measured.
  const int last = std::min(FScrollOffset + std::max(0, shown), VisibleRowCount());
  for (int v = FScrollOffset; v < last; ++v) {
    const int d = ActualRowIndex(v);
    if (d >= 0) w = std::max(w, MeasureText(FitWidthText(*this, d, AIndex), font) + 24);
  }
  // A badge's pill is 12 wider than its text.
  return w > 0 && FColumns[AIndex].ColType == TUIColType::ctBadge ? w + 12 : w;
}

// The width at which title and rows in view both fit. It depends on the scroll position, as
// RowsFitWidth looks only at the rows on screen.
int TUIDataTable::ColumnFitWidth(int AIndex) const {
  if (AIndex < 0 || AIndex >= ColumnCount()) return 0;
  const TUIColumnDef& c = FColumns[AIndex];
  const double w = std::max<double>(HeaderFitWidth(c.Header), RowsFitWidth(AIndex));
  return std::max({int(std::ceil(w)), c.FloorWidth(), 24});
}

// The least width that cuts neither the title nor the rows in view. KeepFiguresWhole uses it to
// tell how much a text column can give up without loss.
int TUIDataTable::ColumnNeedWidth(int AIndex) const {
  if (AIndex < 0 || AIndex >= ColumnCount()) return 0;
  const TUIColumnDef& c = FColumns[AIndex];
  // A title measuring 80 has a fit width of 124 but needs 104 here, unless the table is sorted by
  // this column. An empty title goes negative, which the maximum below absorbs.
  const int title = HeaderFitWidth(c.Header) - (c.ID == FSortColID ? 0 : 20);
  return std::max({int(std::ceil(RowsFitWidth(AIndex))), title, c.FloorWidth(), 24});
}

namespace {

// An amount, a quantity or a count as a cell shows it: digits with their
// separators and sign, maybe "R$" before, "%" or a short unit after ("0,721 kg").
bool IsFigureText(const QString& S) {
  // Reads the text from left to right in one pass: sign, currency mark, spaces, figure, then
  // suffix. In "0,721 kg" the loop passes "0,721 ", stops at the k and accepts two letters; "12
  // boxes" fails on its five.
  qsizetype i = 0;
  const qsizetype n = S.size();
  if (i < n && (S[i] == u'-' || S[i] == u'+')) ++i;
  if (i + 1 < n && S[i] == u'R' && S[i + 1] == u'$') i += 2;
  while (i < n && S[i] == u' ') ++i;
  bool digits = false;
  for (; i < n; ++i) {
    const QChar c = S[i];
    if (c.isDigit()) digits = true;
    else if (c != u'.' && c != u',' && c != u'-' && c != u' ' && c != u'\u00A0') break;
  }
  if (!digits) return false;
  if (i < n && S[i] == u'%') ++i;
  const qsizetype unit = i;
  while (i < n && S[i].isLetter()) ++i;
  // The whole text must have been consumed, so anything after the unit disqualifies it.
  return i == n && i - unit <= 3;
}

// Text aligned to the right is taken to hold figures as well, so such a column gets a FigureWidth
// and is not squeezed by KeepFiguresWhole.
bool IsFigureColumn(const TUIColumnDef& C) {
  return C.ColType == TUIColType::ctCurrency || C.ColType == TUIColType::ctNumber ||
         (C.ColType == TUIColType::ctText && C.Align == TUIColumnAlign::caRight);
}

// Text its page keeps whole (an access key, a CNPJ) is drawn unelided: cut by
// the view's edge it would lose characters, as a figure would.
bool KeptWhole(const TUIColumnDef& C) {
  return IsFigureColumn(C) ||
         ((C.ColType == TUIColType::ctText || C.ColType == TUIColType::ctLink) && !PartialCellElides(C));
}

}  // namespace

QEvent::Type TUIDataTable::RefitColumnsEvent() {
  // The type is registered once, on the first call, and shared by all tables; registering per call
  // would use up Qt's limited range of event numbers.
  static const QEvent::Type type = QEvent::Type(QEvent::registerEventType());
  return type;
}

void TUIDataTable::UpdateFigureWidths() {
  // Nothing is done until the store's stamp changes. The stamp is recorded before the work starts,
  // so a call that comes back in through the refit event below returns at once.
  if (FFigureStamp == FStoreStamp) return;
  FFigureStamp = FStoreStamp;
  const QFont font = TableFont();
  FFigureScans.resize(FColumns.size());
  for (int col = 0; col < ColumnCount(); ++col) {
    TUIColumnDef& c = FColumns[col];
    TFigureScan& scan = FFigureScans[size_t(col)];
    if (!IsFigureColumn(c)) {
      scan = TFigureScan();
      c.FigureWidth = 0;
      continue;
    }
    const int cell = ColumnDataIndex(col);
    // The key holds what the measured width depends on besides the rows: column type, data column,
    // currency symbol and font. If it changes, or there are fewer rows than were scanned, the scan
    // starts over; otherwise only the rows added since are read.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(int(c.ColType)).arg(cell).arg(c.CurrencySymbol, font.key());
    if (scan.Key != key || scan.Rows > FMemRows.size()) {
      scan = TFigureScan();
      scan.Key = key;
    }
    // Returns a pointer to avoid copying each cell, and null for a row too short to have one.
    const auto text = [cell](const QStringList& ARow) -> const QString* {
      return cell >= 0 && cell < ARow.size() ? &ARow.at(cell) : nullptr;
    };
    // The widest figure is among the longest ones.
    for (size_t r = scan.Rows; r < FMemRows.size(); ++r)
      if (const QString* t = text(FMemRows[r]); t && t->size() > scan.Longest && IsFigureText(*t)) scan.Longest = t->size();
    // A figure's width depends on its shape alone (where its digits, separators and sign
    // are): one figure of each shape is formatted and measured.
    for (size_t r = scan.Rows; r < FMemRows.size() && scan.Figures < 64; ++r) {
      const QString* t = text(FMemRows[r]);
      // Texts more than one character shorter than the longest are skipped: with a longest of 9,
      // lengths 8 and 9 are measured. The slack is there because a text with fewer narrow
      // separators can be the wider one.
      if (!t || t->size() + 1 < scan.Longest) continue;
      quint64 shape = 1469598103934665603ull;
      // Every digit is hashed as 0 while other characters count as themselves, so "12,50" and
      // "98,76" share a shape and "1.250" has another.
      for (const QChar ch : *t) shape = (shape ^ (ch >= u'0' && ch <= u'9' ? u'0' : ch.unicode())) * 1099511628211ull;
      if (scan.Shapes.contains(shape)) continue;
      // The shape is recorded before the figure test, so a shape that is no figure is rejected
      // only once and does not use up the limit of 64.
      scan.Shapes.insert(shape);
      if (!IsFigureText(*t)) continue;
      const QString shown = c.ColType == TUIColType::ctCurrency ? CurrencyCellText(c, *t) : *t;
      scan.Width = std::max(scan.Width, MeasureText(WidestDigitShape(shown, font), font));
      ++scan.Figures;
    }
    scan.Rows = FMemRows.size();
    c.FigureWidth = scan.Width > 0 ? int(std::ceil(scan.Width)) + 24 + 1 : 0;  // the cell's padding, and rounding
    // The width is only ever raised, so a column that is already wider keeps its size.
    c.Width = std::max(c.Width, c.FigureWidth);
  }
  QEvent refit(RefitColumnsEvent());
  // The event is sent rather than posted, so the refit has finished by the time the repaint is
  // requested.
  QCoreApplication::sendEvent(this, &refit);
  update();
}

void TUIDataTable::KeepFiguresWhole() {
  const int right = ScrollAreaRight();
  // When all scrolling columns fit, the edge cuts none of them and no width has to change.
  if (FixedColumnsWidth(TUIColumnFixed::cfNone) + ScrollAreaLeft() <= right) return;
  // Columns that may be narrowed: visible scrolling ones, apart from actions and those that must
  // be shown whole.
  const auto gives = [this](const TUIColumnDef& c) {
    return c.Visible && c.Fixed == TUIColumnFixed::cfNone && c.ColType != TUIColType::ctAction && !KeptWhole(c);
  };
  // Takes up to AWanted from the text columns before AEnd, each in proportion
  // to what it has above ALeast; returns what it took.
  const auto take = [&](int AWanted, int AEnd, const std::function<int(int)>& ALeast) {
    std::vector<int> spare(FColumns.size(), 0);
    int total = 0;
    for (int i = 0; i < AEnd; ++i)
      if (gives(FColumns[size_t(i)])) total += spare[size_t(i)] = std::max(0, FColumns[size_t(i)].Width - ALeast(i));
    const int want = std::min(AWanted, total);
    // This also covers a total of 0, by which the loop below would otherwise divide.
    if (want <= 0) return 0;
    int taken = 0;
    for (int i = 0; i < AEnd; ++i) {
      // The product is formed in 64 bits because two widths multiplied could overflow an int.
      // Wanting 45 from spares of 60 and 30 takes 30 and 15.
      const int t = int(qint64(want) * spare[size_t(i)] / total);
      FColumns[size_t(i)].Width -= t;
      spare[size_t(i)] -= t;
      taken += t;
    }
    // The rounding's few pixels from the last that have some left.
    for (int i = AEnd - 1; i >= 0 && taken < want; --i) {
      // Rounding down can leave a few pixels short: 10 wanted from three spares of 7 takes 3 each,
      // and the last column then gives the missing one.
      const int t = std::min(want - taken, spare[size_t(i)]);
      FColumns[size_t(i)].Width -= t;
      taken += t;
    }
    return taken;
  };
  // The column of figures the edge cuts, if any.
  int x = ScrollAreaLeft(), cut = -1, text = -1;
  // Positions are summed as if the view were scrolled fully to the left, whatever FScrollX is.
  // After the break x is the left edge of the column the view's edge cuts, and text the last
  // column before it that can give width.
  for (int i = 0; i < ColumnCount(); ++i) {
    const TUIColumnDef& c = FColumns[size_t(i)];
    if (!c.Visible || c.Fixed != TUIColumnFixed::cfNone) continue;
    if (x < right && x + c.Width > right) {
      if (KeptWhole(c)) cut = i;
      break;
    }
    if (gives(c)) text = i;
    x += c.Width;
  }
  // The edge falls on a column that may be cut, or between two columns, so nothing is adjusted.
  if (cut < 0) return;
  // The text before it gives up first what its title and rows in view do not
  // need, then, down to its title and a useful width, some of what they do (a
  // longer text ends in "…" and shows whole on hover), to bring it whole into
  // view; where that is not enough, it starts just past the edge.
  int wanted = x + FColumns[size_t(cut)].Width - right;
  const int spared = take(wanted, cut, [this](int i) { return ColumnNeedWidth(i); });
  wanted -= spared;
  // All the width taken lies before the cut column, so that column moves left by exactly this
  // much.
  x -= spared;
  const auto least = [this](int i) {
    const TUIColumnDef& c = FColumns[size_t(i)];
    return std::max({HeaderFitWidth(c.Header) - (c.ID == FSortColID ? 0 : 20), c.FloorWidth(), 96});
  };
  // What the second round could yield is summed before anything is taken. Text is thus not
  // shortened when the column would be cut all the same.
  int room = 0;
  for (int i = 0; i < cut; ++i)
    if (gives(FColumns[size_t(i)])) room += std::max(0, FColumns[size_t(i)].Width - least(i));
  // If there is not enough room, the last text column before it grows by the distance to the edge
  // instead: with x at 690 and the edge at 800 it gains 110, and the figures begin exactly at the
  // edge.
  if (wanted > 0 && room >= wanted) take(wanted, cut, least);
  else if (wanted > 0 && text >= 0) FColumns[size_t(text)].Width += right - x;
  SetScrollX(FScrollX);
  update();
}

void TUIDataTable::AutoFitColumn(int AIndex) {
  if (AIndex < 0 || AIndex >= ColumnCount()) return;
  const int w = ColumnFitWidth(AIndex);
  // A column that already fits raises no callbacks; otherwise they run after the resize and so see
  // the new width.
  if (w == FColumns[AIndex].Width) return;
  ResizeColumn(AIndex, w);
  if (OnColumnResized) OnColumnResized(this, FColumns[AIndex].ID, FColumns[AIndex].Width);
  if (OnColumnsChanged) OnColumnsChanged(this);
}

// ---- pinning and order ---------------------------------------------------------------------------

void TUIDataTable::SetFixedColCount(int AValue) {
  FFixedColCount = std::max(AValue, 0);
  for (int i = 0; i < ColumnCount(); ++i) {
    TUIColumnDef& c = FColumns[i];
    // Pins the first columns by their current position, even ones that were pinned right, and
    // releases later ones that were pinned left. Right pins beyond the count are kept.
    if (i < FFixedColCount)
      c.Fixed = TUIColumnFixed::cfLeft;
    else if (c.Fixed == TUIColumnFixed::cfLeft)
      c.Fixed = TUIColumnFixed::cfNone;
  }
  NormalizeFixedOrder();
  SetScrollX(FScrollX);
  update();
}

void TUIDataTable::SetColumnFixed(int AIndex, TUIColumnFixed AKind) {
  if (AIndex < 0 || AIndex >= ColumnCount() || FColumns[AIndex].Fixed == AKind) return;
  FColumns[AIndex].Fixed = AKind;
  // This may move the column to another place, so AIndex can name a different column once the
  // method returns.
  NormalizeFixedOrder();
  SetScrollX(FScrollX);
  update();
}

void TUIDataTable::NormalizeFixedOrder() {
  // Left-pinned columns first and right-pinned last, each group keeping its order.
  std::vector<int> order;
  order.reserve(FColumns.size());
  for (TUIColumnFixed kind : {TUIColumnFixed::cfLeft, TUIColumnFixed::cfNone, TUIColumnFixed::cfRight})
    for (int i = 0; i < ColumnCount(); ++i)
      if (FColumns[i].Fixed == kind) order.push_back(i);
  // The order lists the old index for each new place: none, left, right, none gives {1, 0, 3, 2}.
  // If it matches the present order, ApplyColumnOrder is skipped.
  for (int i = 0; i < int(order.size()); ++i)
    if (order[i] != i) {
      ApplyColumnOrder(order);
      return;
    }
}

void TUIDataTable::ApplyColumnOrder(const std::vector<int>& AOrder) {
  const int n = ColumnCount();
  if (int(AOrder.size()) != n) return;
  // The inverse of AOrder, used below to translate stored indices. For {2, 0, 1} the old column 2
  // goes to place 0, and newOf is {1, 2, 0}.
  std::vector<int> newOf(n, -1);
  for (int i = 0; i < n; ++i) {
    const int old = AOrder[i];
    // An index out of range or listed twice ends the call before anything has been moved, so a bad
    // order leaves the table as it was. This matters because the columns are moved out of FColumns
    // further down.
    if (old < 0 || old >= n || newOf[old] >= 0) return;
    newOf[old] = i;
  }
  while (FColFilters.size() < n) FColFilters.append(QString());
  while (FColFilters.size() > n) FColFilters.removeLast();
  // FColFilters now has exactly one entry per column, so each filter text can travel with its
  // column.
  std::vector<TUIColumnDef> cols;
  cols.reserve(n);
  QStringList filters;
  for (int i = 0; i < n; ++i) {
    cols.push_back(std::move(FColumns[AOrder[i]]));
    filters.append(FColFilters.at(AOrder[i]));
  }
  FColumns = std::move(cols);
  FColFilters = filters;
  // Focus, editor, menu, hover, resize and drag state hold plain indices, so each is pointed at
  // the new place of its column. Unset values such as -1 are left alone.
  for (int* idx : {&FFocusCol, &FEditCol, &FActiveFilterCol, &FCtxMenuColIdx, &FHoverCol, &FResizeCol,
                   &FDragColIdx, &FHeaderPressCol})
    if (*idx >= 0 && *idx < n) *idx = newOf[*idx];
  FChooserItemRects.clear();
  FFooterDirty = true;
  update();
}

// ---- moving columns ---------------------------------------------------------------------------------

int TUIDataTable::MoveColumn(int AFrom, int ATo) {
  const int n = ColumnCount();
  if (AFrom < 0 || AFrom >= n) return -1;
  // A column never leaves its pinning group.
  const auto [first, last] = FixedColumnRange(FColumns[AFrom].Fixed);
  // Clamping is valid because the column itself belongs to the group, so first is never -1 here.
  ATo = std::clamp(ATo, first, last);
  if (ATo != AFrom) {
    std::vector<int> order;
    order.reserve(n);
    for (int i = 0; i < n; ++i)
      if (i != AFrom) order.push_back(i);
    // ATo is the place the column has after the move, counted with it taken out. Moving 1 to 3
    // among five columns makes {0, 2, 3, 4} and then {0, 2, 3, 1, 4}.
    order.insert(order.begin() + ATo, AFrom);
    ApplyColumnOrder(order);
  }
  return ATo;
}

// Refuses a target outside the column's group, where MoveColumn would clamp it. MoveFocusedColumn
// needs this to notice that a limit has been reached.
bool TUIDataTable::CanMoveColumn(int AFrom, int ATo) const {
  const int n = ColumnCount();
  if (AFrom < 0 || AFrom >= n || ATo < 0 || ATo >= n) return false;
  const auto [first, last] = FixedColumnRange(FColumns[AFrom].Fixed);
  return ATo >= first && ATo <= last;
}

int TUIDataTable::ColumnDropIndex(int AFrom, int AX) const {
  if (AFrom < 0 || AFrom >= ColumnCount()) return AFrom;
  const TUIColumnFixed kind = FColumns[AFrom].Fixed;
  int lo, hi;
  switch (kind) {
    case TUIColumnFixed::cfLeft:
      lo = LeftGutterWidth();
      hi = ScrollAreaLeft();
      break;
    case TUIColumnFixed::cfRight:
      lo = RightFixedLeft();
      hi = lo + FixedColumnsWidth(TUIColumnFixed::cfRight);
      break;
    default:
      lo = ScrollAreaLeft();
      hi = ScrollAreaRight();
      break;
  }
  // A pointer dragged outside the group is pulled back to its nearest edge, so the drop lands at
  // that end. The inner maximum keeps the bounds in order when the scrolling area has shrunk to
  // nothing.
  const int x = std::clamp(AX, lo, std::max(lo, hi));
  for (int i = 0; i < ColumnCount(); ++i) {
    const TUIColumnDef& c = FColumns[i];
    if (i == AFrom || !c.Visible || c.Fixed != kind) continue;
    // The drop goes before the first column whose middle is right of the pointer. Coming from the
    // left, taking the column out shifts the others down by one: before column 3, a column from 1
    // lands at 2 and one from 4 lands at 3.
    if (ColumnX(i) + c.Width / 2.0 > x) return AFrom < i ? i - 1 : i;
  }
  return FixedColumnRange(kind).second;
}

void TUIDataTable::FocusColumn(int AIndex) {
  // -1 is accepted and clears the focus; ScrollColumnIntoView ignores it.
  if (AIndex < -1 || AIndex >= ColumnCount()) return;
  FFocusCol = AIndex;
  ScrollColumnIntoView(AIndex);
  update();
}

bool TUIDataTable::MoveFocusedColumn(int ADelta) {
  const int n = ColumnCount();
  if (ADelta == 0 || FFocusCol < 0 || FFocusCol >= n) return false;
  const QString header = FColumns[FFocusCol].Header;
  // Only the sign of ADelta counts, so each call moves the column by one visible place.
  const int step = ADelta > 0 ? 1 : -1;
  int target = FFocusCol;
  // Hidden columns are jumped over, as a move past one would change nothing on screen. At either
  // end the target becomes -1 or the column count, which CanMoveColumn turns down.
  do target += step;
  while (target >= 0 && target < n && !FColumns[target].Visible);
  if (!CanMoveColumn(FFocusCol, target)) {
    UIAccNotify(this, TUIAccNotifyKind::anAnnounce,
                UITranslateFmt(QStringLiteral("Coluna %s já está no limite"), {header}));
    return false;
  }
  // Index and ID are saved now because FFocusCol changes during the move and the callback needs
  // the old place.
  const int from = FFocusCol;
  const QString id = FColumns[from].ID;
  MoveColumn(from, target);  // the focus follows the column
  ScrollColumnIntoView(FFocusCol);
  // The announced position starts at 1 and counts visible columns only, to match the total given
  // with it.
  int position = 0;
  for (int i = 0; i <= FFocusCol; ++i) position += FColumns[i].Visible ? 1 : 0;
  if (OnColumnMoved) OnColumnMoved(this, id, from, FFocusCol);
  if (OnColumnsChanged) OnColumnsChanged(this);
  UIAccNotify(this, TUIAccNotifyKind::anAnnounce,
              UITranslateFmt(QStringLiteral("Coluna %s movida para a posição %d de %d"),
                             {header, position, VisibleColumnCount()}));
  return true;
}

// ---- column chooser ------------------------------------------------------------------------------------

namespace {

// At most one chooser is open in the whole application. The QPointer becomes null by itself if its
// table is destroyed.
QPointer<TUIDataTable> GChooserTable;

// Closes the open chooser when a button goes down anywhere outside its table,
// after that click has been delivered; the click itself is never taken.
class TChooserOutsideClick : public QObject {
 public:
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override {
    const QEvent::Type t = AEvent->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::NonClientAreaMouseButtonPress) return false;
    TUIDataTable* table = GChooserTable.data();
    auto* w = qobject_cast<QWidget*>(AWatched);
    // A filter on the application sees events for every kind of object; those that are not widgets
    // are passed over.
    if (!table || !w) return false;
    if (w == table || table->isAncestorOf(w)) return false;
    // A press the table passed on to its parents is still a press inside it.
    if (t == QEvent::MouseButtonPress && w->window() == table->window()) {
      // The press was delivered to another widget, so its position is taken in global coordinates
      // and mapped into the table.
      const QPointF g = static_cast<QMouseEvent*>(AEvent)->globalPosition();
      if (table->isVisible() && table->rect().contains(table->mapFromGlobal(g.toPoint()))) return false;
    }
    QPointer<TUIDataTable> target(table);
    // Closing deletes this filter object, so it must not happen while the filter is running. With
    // the table as context the call is dropped if the table is destroyed, and the check inside
    // skips it if the chooser has since closed or another table has opened one.
    QTimer::singleShot(0, table, [target] {
      if (target && GChooserTable.data() == target.data()) target->SetChooserOpen(false);
    });
    return false;
  }
};

// The filter exists only while a chooser is open, so other mouse presses in the application cost
// nothing.
TChooserOutsideClick* GChooserHook = nullptr;

}  // namespace

TUIDataTable* TUIDataTable::OpenChooserTable() { return GChooserTable.data(); }

void TUIDataTable::SetChooserOpen(bool AValue) {
  // Makes repeated calls harmless: a second close neither touches the hook nor repaints.
  if (FChooserOpen == AValue) return;
  FChooserOpen = AValue;
  SetChooserHook(AValue);
  update();
}

void TUIDataTable::SetChooserHook(bool AValue) {
  if (AValue) {
    // The other table must be closed before GChooserTable is reassigned. Its closing clears the
    // pointer and deletes the hook, both of which are then set up afresh for this table.
    if (GChooserTable && GChooserTable.data() != this) GChooserTable->SetChooserOpen(false);
    GChooserTable = this;
    if (!GChooserHook && qApp) {
      GChooserHook = new TChooserOutsideClick;
      qApp->installEventFilter(GChooserHook);
    }
    return;
  }
  // Only the table that owns the open chooser may remove the hook, so a late close from another
  // one cannot disable it.
  if (GChooserTable.data() != this) return;
  GChooserTable = nullptr;
  if (GChooserHook) {
    if (qApp) qApp->removeEventFilter(GChooserHook);
    delete GChooserHook;
    GChooserHook = nullptr;
  }
}
