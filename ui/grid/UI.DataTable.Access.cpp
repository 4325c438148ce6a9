// The table as screen readers see it: one item per view row plus the header
// row (item 0), cells by visible column. Everything is read from the current
// view and scroll position on every call.
#include <QPointer>
#include <QWidget>
#include <algorithm>
#include <cmath>

#include "UI.Accessibility.Inline.h"
#include "UI.Core.Qt.h"
#include "UI.DataTable.h"
#include "UI.Locale.h"

namespace {
bool IsTrueText(const QString& AText) {
  return AText == QLatin1String("1") || AText.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0 ||
         AText.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
}

// An empty text (a blank cell, an unnamed spacer) leaves no gap in a name.
void AppendName(QString& AName, const QString& AText) {
  if (AText.isEmpty()) return;
  if (!AName.isEmpty()) AName += QStringLiteral(", ");
  AName += AText;
}

// A header as read aloud: the row actions' column has no caption on screen.
QString HeaderName(const TUIColumnDef& AColumn) {
  if (AColumn.Header.isEmpty() && AColumn.ColType == TUIColType::ctAction)
    return UITranslate(QStringLiteral("Ações"));
  return AColumn.Header;
}

// The actions a screen reader and the keyboard stop on: blank spacers are none.
std::vector<int> NamedActions(const TUIColumnDef& AColumn) {
  std::vector<int> out;
  for (int i = 0; i < int(AColumn.Actions.size()); ++i)
    if (!AColumn.Actions[size_t(i)].Tooltip.isEmpty()) out.push_back(i);
  return out;
}

QString TickName() { return UITranslate(QStringLiteral("Marcar")); }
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
      QString tips;
      for (const TUIActionDef& a : c.Actions) AppendName(tips, a.Tooltip);
      return tips;
    }
    default:
      return text;
  }
}

void TUIDataTable::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arTable;
  AInfo.Name = accessibleName();
  if (EmptyStateVisible()) {
    // One sentence after the other, each ending in one stop.
    const TUIEmptyContent content = EmptyStateContent();
    for (QString part : {content.Title.trimmed(), content.Description.trimmed()}) {
      if (part.isEmpty()) continue;
      if (!part.endsWith(QLatin1Char('.')) && !part.endsWith(QLatin1Char('!')) && !part.endsWith(QLatin1Char('?')))
        part += QLatin1Char('.');
      if (!AInfo.HelpText.isEmpty()) AInfo.HelpText += QLatin1Char(' ');
      AInfo.HelpText += part;
    }
  }
}

int TUIDataTable::AccItemCount() { return VisibleRowCount() + 1; }

void TUIDataTable::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  if (AIndex <= 0) {
    AInfo.Role = TUIAccRole::arHeader;
    for (const TUIColumnDef& c : FColumns)
      if (c.Visible) AppendName(AInfo.Name, HeaderName(c));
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
  // Opening the record comes first: it is the row's default action, as a double click.
  if (data >= 0 && FOnRowDblClick) AInfo.Actions.Include(TUIAccAction::aaInvoke);
  if (FSelectionMode != TUITableSelMode::tsmNone) AInfo.Actions.Include(TUIAccAction::aaSelect);
  if (IsRowSelected(r)) AInfo.States.Include(TUIAccState::asSelected);
  // An open editor has the focus instead (its own element).
  if (hasFocus() && r == FFocusRow && !Editing()) AInfo.States.Include(TUIAccState::asFocused);
  // A row of a table with check boxes is ticked or not.
  if (ShowsCheckColumn() && data >= 0) {
    AInfo.Actions.Include(TUIAccAction::aaToggle);
    if (IsRowSelected(r)) AInfo.States.Include(TUIAccState::asChecked);
  }
}

bool TUIDataTable::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  if (AIndex <= 0 || AIndex > VisibleRowCount()) return false;
  if (AAction == TUIAccAction::aaToggle) {
    if (!ShowsCheckColumn() || ActualRowIndex(AIndex - 1) < 0) return false;
    ToggleTick(AIndex - 1);
    return true;
  }
  if (AAction == TUIAccAction::aaInvoke) {
    const int data = ActualRowIndex(AIndex - 1);
    if (data < 0 || !FOnRowDblClick) return false;
    // The keyboard goes to the row first, so that closing the record comes back to it.
    MoveFocusTo(AIndex - 1);
    FOnRowDblClick(this, data);
    return true;
  }
  if (AAction != TUIAccAction::aaSelect || FSelectionMode == TUITableSelMode::tsmNone) return false;
  ScrollRowIntoView(AIndex - 1);
  SelectRow(AIndex - 1);
  return true;
}

int TUIDataTable::AccColumnAt(int AAccCol) const {
  if (AAccCol < 0) return -2;
  if (ShowsCheckColumn()) {
    if (AAccCol == 0) return -1;
    --AAccCol;
  }
  for (int i = 0, seen = 0; i < ColumnCount(); ++i) {
    if (!FColumns[size_t(i)].Visible) continue;
    if (seen++ == AAccCol) return i;
  }
  return -2;
}

int TUIDataTable::AccColumnCount() { return VisibleColumnCount() + (ShowsCheckColumn() ? 1 : 0); }

void TUIDataTable::GetAccVisibleRows(int& AFirst, int& ACount) {
  AFirst = FScrollOffset + 1;
  ACount = AccRowCount();
}

void TUIDataTable::GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) {
  const int col = AccColumnAt(ACol);
  if (col == -1) {
    // The check column: a check box per row.
    const QRectF row = AccCellRect(ARow, -1);
    if (!row.isEmpty()) AInfo.Bounds = QRectF(CheckColumnLeft(), row.top(), 32, row.height());
    AInfo.Name = TickName();
    if (ARow <= 0) {
      AInfo.Role = TUIAccRole::arHeaderItem;
      return;
    }
    AInfo.Role = TUIAccRole::arCheckBox;
    if (ActualRowIndex(ARow - 1) < 0) {
      AInfo.Role = TUIAccRole::arCell;
      AInfo.Name.clear();
      return;
    }
    AInfo.Actions.Include(TUIAccAction::aaToggle);
    if (IsRowSelected(ARow - 1)) AInfo.States.Include(TUIAccState::asChecked);
    return;
  }
  if (col < 0) return;
  AInfo.Bounds = AccCellRect(ARow, col);
  if (ARow <= 0) {
    AInfo.Role = TUIAccRole::arHeaderItem;
    AInfo.Name = HeaderName(FColumns[col]);
    return;
  }
  AInfo.Role = TUIAccRole::arCell;
  const int r = ARow - 1;
  const int data = ActualRowIndex(r);
  if (data >= 0) {
    AInfo.Name = AccCellText(data, col);
  } else if (ACol == (ShowsCheckColumn() ? 1 : 0)) {
    const int k = FGroupByCols.isEmpty() ? -1 : GroupHeaderAt(FGroupedDataIdx, r);
    if (k >= 0 && k < int(FGroupHeaders.size())) AInfo.Name = FGroupHeaders[k].GroupKey;
  }
  // The cell is where the user is once the keyboard went to it: editing
  // allowed, Tab along the row, or a row action to run.
  if (hasFocus() && r == FFocusRow && col == FFocusCol && (FAllowEdit || FCellFocus || FocusedAction() >= 0) &&
      !Editing())
    AInfo.States.Include(TUIAccState::asFocused);
}

// ---- the inline editor for screen readers ------------------------------------------------------

void TUIDataTable::SyncEditorAcc() {
  const bool open = FEditRow >= 0 && FEditCol >= 0 && FEditCol < ColumnCount();
  if (!open) {
    // Closed by Enter, Tab or Escape: the reader is back on the cell, which
    // now reads as stored.
    if (FEditorAcc && FEditorAcc->Close() && hasFocus()) UIAccNotify(this, TUIAccNotifyKind::anFocus);
    return;
  }
  if (!FEditorAcc) {
    // An editable text over the edited cell, named by its column, holding what
    // is typed and the reason of a refusal. The table keeps the keys and draws
    // the editor.
    FEditorAcc = new TUIAccInlineText(this);
    FEditorAcc->Read = [this] {
      TUIAccInlineState s;
      if (FEditCol >= 0 && FEditCol < ColumnCount()) s.Name = HeaderName(FColumns[size_t(FEditCol)]);
      s.Text = FEditValue;
      s.Caret = FEditCursor;
      s.Error = FEditError;
      s.Focused = Editing() && hasFocus();
      return s;
    };
    FEditorAcc->OnSetText = [this](const QString& AValue) {
      if (!Editing()) return false;
      FEditValue = AValue;
      FEditCursor = int(AValue.size());
      FEditError.clear();
      update();
      SyncEditorAcc();
      return true;
    };
    FEditorAcc->OnSetCaret = [this](int APos) {
      if (!Editing()) return;
      FEditCursor = std::clamp(APos, 0, int(FEditValue.size()));
      update();
      SyncEditorAcc();
    };
  }
  QRect where;
  if (const int view = ViewRowOf(FEditRow); view >= 0)
    if (const QRectF cell = AccCellRect(view + 1, FEditCol); !cell.isEmpty())
      where = QRect(QPoint(LogicalToPixels(float(cell.left())), LogicalToPixels(float(cell.top()))),
                    QPoint(LogicalToPixels(float(cell.right())), LogicalToPixels(float(cell.bottom()))));
  FEditorAcc->Open(where);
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
  if (ACol >= 0 && AccColumnAt(ACol) != col) return names;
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
  // Answered before the action runs: an action that opens a dialog must not
  // hold the screen reader until the dialog closes.
  QPointer<TUIDataTable> self(this);
  QMetaObject::invokeMethod(
      this,
      [self, data, idx] {
        if (!self) return;
        UIGuarded(self.data(), "action", [&] {
          if (self->OnActionClick) self->OnActionClick(self.data(), data, idx);
          if (self) self->update();
        });
      },
      Qt::QueuedConnection);
  return true;
}

// ---- the named actions of an action cell as elements of their own ----------------------------

int TUIDataTable::AccCellPartCount(int ARow, int ACol) {
  const int col = AccColumnAt(ACol);
  if (ARow <= 0 || col < 0 || FColumns[size_t(col)].ColType != TUIColType::ctAction || ARow > VisibleRowCount() ||
      ActualRowIndex(ARow - 1) < 0)
    return 0;
  return int(NamedActions(FColumns[size_t(col)]).size());
}

void TUIDataTable::GetAccCellPartInfo(int ARow, int ACol, int APart, TUIAccInfo& AInfo) {
  if (APart < 0 || APart >= AccCellPartCount(ARow, ACol)) return;
  const int col = AccColumnAt(ACol);
  const TUIColumnDef& c = FColumns[size_t(col)];
  const int action = NamedActions(c)[size_t(APart)];
  AInfo.Role = TUIAccRole::arButton;
  AInfo.Name = c.Actions[size_t(action)].Tooltip;
  AInfo.Actions.Include(TUIAccAction::aaInvoke);
  const QRectF cell = AccCellRect(ARow, col);
  if (!cell.isEmpty())
    AInfo.Bounds = QRectF(ColumnX(col) + 12 + action * 28, cell.top(), 28, cell.height()).intersected(cell);
  if (hasFocus() && ARow - 1 == FFocusRow && col == FFocusCol && FocusedAction() == action)
    AInfo.States.Include(TUIAccState::asFocused);
}

bool TUIDataTable::AccCellPartDoAction(int ARow, int ACol, int APart, TUIAccAction AAction) {
  if (AAction != TUIAccAction::aaInvoke || APart < 0 || APart >= AccCellPartCount(ARow, ACol)) return false;
  const int action = NamedActions(FColumns[size_t(AccColumnAt(ACol))])[size_t(APart)];
  const int data = ActualRowIndex(ARow - 1);
  if (OnActionClick) OnActionClick(this, data, action);
  update();
  return true;
}
