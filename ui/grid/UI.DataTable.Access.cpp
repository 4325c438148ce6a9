// The table as screen readers see it: one item per view row plus the header
// row (item 0), cells by visible column. Everything is read from the current
// view and scroll position on every call.
#include <cmath>

#include "UI.DataTable.h"
#include "UI.Locale.h"

namespace {
bool IsTrueText(const QString& AText) {
  return AText == QLatin1String("1") || AText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
         AText.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

void AppendName(QString& AName, const QString& AText) {
  if (!AName.isEmpty()) AName += QStringLiteral(", ");
  AName += AText;
}
}  // namespace

// The group header a view row shows, -1 for a data row or no row.
static int GroupHeaderAt(const std::vector<int>& AGrouped, int AViewRow) {
  if (AViewRow < 0 || AViewRow >= int(AGrouped.size()) || AGrouped[AViewRow] >= 0) return -1;
  return -(AGrouped[AViewRow] + 1);
}

int TUIDataTable::AccRowCount() const {
  const int area = int(PixelsToLogical(height())) - TopAreaHeight() - FooterHeight();
  const int rh = RowHeight();
  const int n = area > 0 ? (area + rh - 1) / rh : area / rh;
  return std::max(0, std::min(n, VisibleRowCount() - FScrollOffset));
}

QRectF TUIDataTable::AccCellRect(int ARow, int ACol) const {
  const double w = PixelsToLogical(width());
  double top = 0, h = 0;
  if (ARow > 0) {
    const int r = ARow - 1;
    if (r < FScrollOffset || r >= FScrollOffset + AccRowCount()) return QRectF();
    top = TopAreaHeight() + (r - FScrollOffset) * RowHeight() - FScrollPixel;
    h = RowHeight();
  } else if (ARow == 0) {
    top = TopAreaHeight() - HeaderHeight() - (FShowFilterRow ? FilterRowHeight() : 0);
    h = HeaderHeight();
  } else {
    return QRectF();
  }
  if (ACol == -1) return QRectF(0, top, w, h);
  if (ACol < 0 || ACol >= ColumnCount()) return QRectF();
  const TUIColumnDef& c = FColumns[ACol];
  double left = ColumnX(ACol), right = left + c.Width;
  if (c.Fixed != TUIColumnFixed::cfNone) {
    left = std::max(left, double(LeftGutterWidth()));
    right = std::min(right, w - FScrollBarWidth);
  } else {
    left = std::max(left, double(ScrollAreaLeft()));
    right = std::min(right, double(ScrollAreaRight()));
  }
  if (left >= right) return QRectF();
  return QRectF(left, top, right - left, h);
}

QString TUIDataTable::AccCellText(int ADataRow, int ACol) const {
  if (ACol < 0 || ACol >= ColumnCount()) return QString();
  const TUIColumnDef& c = FColumns[ACol];
  const QString text = GetMemCellValue(ADataRow, ACol);
  switch (c.ColType) {
    case TUIColType::ctCurrency:
      return CurrencyCellText(c, text);
    case TUIColType::ctBoolean:
      return IsTrueText(text) ? UITranslate(QStringLiteral("Sim")) : UITranslate(QStringLiteral("Não"));
    case TUIColType::ctProgress: {
      const double max = c.MaxValue <= 0 ? 100 : c.MaxValue;
      return PercentText(c, std::clamp(UIStrToFloatDef(text, 0) / max, 0.0, 1.0));
    }
    case TUIColType::ctRating: {
      const double max = c.MaxValue <= 0 ? 5 : c.MaxValue;
      return QStringLiteral("%1/%2")
          .arg(qint64(std::nearbyint(UIStrToFloatDef(text, 0))))
          .arg(qint64(std::nearbyint(max)));
    }
    case TUIColType::ctAction: {
      QStringList tips;
      for (const TUIActionDef& a : c.Actions) tips << a.Tooltip;
      return tips.join(QStringLiteral(", "));
    }
    default:
      return text;
  }
}

void TUIDataTable::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arTable;
  if (EmptyStateVisible()) {
    const TUIEmptyContent content = EmptyStateContent();
    AInfo.HelpText = content.Title + QStringLiteral(". ") + content.Description;
  }
}

int TUIDataTable::AccItemCount() { return VisibleRowCount() + 1; }

void TUIDataTable::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  if (AIndex <= 0) {
    AInfo.Role = TUIAccRole::arHeader;
    for (const TUIColumnDef& c : FColumns)
      if (c.Visible) AppendName(AInfo.Name, c.Header);
    AInfo.Bounds = AccCellRect(0, -1);
    return;
  }
  const int r = AIndex - 1;
  AInfo.Role = TUIAccRole::arDataItem;
  const int data = ActualRowIndex(r);
  if (data >= 0) {
    for (int i = 0; i < ColumnCount(); ++i)
      if (FColumns[i].Visible) AppendName(AInfo.Name, AccCellText(data, i));
  } else {
    const int k = FGroupByCols.isEmpty() ? -1 : GroupHeaderAt(FGroupedDataIdx, r);
    if (k >= 0 && k < int(FGroupHeaders.size())) AInfo.Name = FGroupHeaders[k].GroupKey;
  }
  AInfo.Bounds = AccCellRect(AIndex, -1);
  if (FSelectionMode != TUITableSelMode::tsmNone) AInfo.Actions.Include(TUIAccAction::aaSelect);
  if (IsRowSelected(r)) AInfo.States.Include(TUIAccState::asSelected);
  if (hasFocus() && r == FFocusRow) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUIDataTable::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaSelect || AIndex <= 0 || FSelectionMode == TUITableSelMode::tsmNone) return false;
  ScrollRowIntoView(AIndex - 1);
  SelectRow(AIndex - 1);
  return true;
}

int TUIDataTable::AccColumnCount() { return VisibleColumnCount(); }

void TUIDataTable::GetAccVisibleRows(int& AFirst, int& ACount) {
  AFirst = FScrollOffset + 1;
  ACount = AccRowCount();
}

void TUIDataTable::GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) {
  int col = -1;
  for (int i = 0, seen = 0; i < ColumnCount(); ++i) {
    if (!FColumns[i].Visible) continue;
    if (seen++ == ACol) {
      col = i;
      break;
    }
  }
  if (col < 0 || ACol < 0) return;
  AInfo.Bounds = AccCellRect(ARow, col);
  if (ARow <= 0) {
    AInfo.Role = TUIAccRole::arHeaderItem;
    AInfo.Name = FColumns[col].Header;
    return;
  }
  AInfo.Role = TUIAccRole::arCell;
  const int r = ARow - 1;
  const int data = ActualRowIndex(r);
  if (data >= 0) {
    AInfo.Name = AccCellText(data, col);
  } else if (ACol == 0) {
    const int k = FGroupByCols.isEmpty() ? -1 : GroupHeaderAt(FGroupedDataIdx, r);
    if (k >= 0 && k < int(FGroupHeaders.size())) AInfo.Name = FGroupHeaders[k].GroupKey;
  }
  if (hasFocus() && FAllowEdit && r == FFocusRow && col == FFocusCol) AInfo.States.Include(TUIAccState::asFocused);
}

void TUIDataTable::AccCellScrollIntoView(int ARow) {
  if (ARow > 0) ScrollRowIntoView(ARow - 1);
}

// ---- row actions from the keyboard and for screen readers -----------------------------------

int TUIDataTable::FocusedAction() const {
  if (FFocusRow < 0 || FFocusRow >= VisibleRowCount() || FFocusCol < 0 || FFocusCol >= ColumnCount()) return -1;
  const TUIColumnDef& c = FColumns[FFocusCol];
  if (!c.Visible || c.ColType != TUIColType::ctAction) return -1;
  return FFocusAction >= 0 && FFocusAction < int(c.Actions.size()) ? FFocusAction : -1;
}

bool TUIDataTable::RunFocusedAction() {
  const int action = FocusedAction();
  const int data = action >= 0 ? ActualRowIndex(FFocusRow) : -1;
  if (data < 0) return false;
  if (OnActionClick) OnActionClick(this, data, action);
  update();
  return true;
}

namespace {
// The action column of a row: the first visible one, as the screen shows it.
int ActionColumnOf(const std::vector<TUIColumnDef>& AColumns) {
  for (int i = 0; i < int(AColumns.size()); ++i)
    if (AColumns[size_t(i)].Visible && AColumns[size_t(i)].ColType == TUIColType::ctAction &&
        !AColumns[size_t(i)].Actions.empty())
      return i;
  return -1;
}
}  // namespace

QStringList TUIDataTable::AccItemActionNames(int AIndex, int ACol) {
  QStringList names;
  const int col = ActionColumnOf(FColumns);
  if (AIndex <= 0 || col < 0 || ActualRowIndex(AIndex - 1) < 0) return names;
  // A cell offers them only in the action column; the row always does.
  if (ACol >= 0) {
    int seen = 0;
    for (int i = 0; i < col; ++i)
      if (FColumns[size_t(i)].Visible) ++seen;
    if (ACol != seen) return names;
  }
  for (const TUIActionDef& a : FColumns[size_t(col)].Actions)
    if (!a.Tooltip.isEmpty()) names << a.Tooltip;
  return names;
}

bool TUIDataTable::AccItemDoNamedAction(int AIndex, int ACol, const QString& AName) {
  if (AName.isEmpty() || !AccItemActionNames(AIndex, ACol).contains(AName)) return false;
  int idx = -1;
  const std::vector<TUIActionDef>& actions = FColumns[size_t(ActionColumnOf(FColumns))].Actions;
  for (int i = 0; i < int(actions.size()) && idx < 0; ++i)
    if (actions[size_t(i)].Tooltip == AName) idx = i;
  const int data = ActualRowIndex(AIndex - 1);
  if (OnActionClick) OnActionClick(this, data, idx);
  update();
  return true;
}
