// The table's own right-click menus (a cell menu and a header menu) and the
// hover hints: header hints, value hints of badge and tag cells, and the full
// text of a cell too narrow for it.
#include <QToolTip>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.Fonts.h"

void TUIDataTable::OpenTableMenu(int AX, int AY) {
  if (AY >= TopAreaHeight()) {
    const int row = RowAtY(AY), col = ColumnAtX(AX);
    const int data = row >= 0 ? ActualRowIndex(row) : -1;
    if (row < 0 || col < 0 || data < 0) return;  // an open menu stays as it is
    FCtxMenuCellMode = true;
    FCtxMenuCellRow = data;
    FCtxMenuColIdx = col;
    OpenContextMenu(QPointF(AX, AY), {QStringLiteral("Copy Cell"), QStringLiteral("Copy Row"), QStringLiteral("---"),
                                      QStringLiteral("Filter by this Value"), QStringLiteral("Clear Column Filter")});
  } else {
    FCtxMenuCellMode = false;
    FCtxMenuColIdx = ColumnAtX(AX);
    OpenContextMenu(QPointF(AX, AY),
                    {QStringLiteral("Sort Ascending"), QStringLiteral("Sort Descending"), QStringLiteral("---"),
                     QStringLiteral("Hide Column"), QStringLiteral("Group by this"), QStringLiteral("Pin Left"),
                     QStringLiteral("Pin Right"), QStringLiteral("Unpin"), QStringLiteral("Best Fit")});
  }
  SetChooserOpen(false);
}

void TUIDataTable::RunMenuItem(int AIndex) {
  if (AIndex < 0 || AIndex >= FCtxMenuItems.size()) return;
  const QString item = FCtxMenuItems.at(AIndex);
  const int col = FCtxMenuColIdx;
  if (col < 0 || col >= ColumnCount()) return;
  if (FCtxMenuCellMode) {
    const QString value = GetMemCellValue(FCtxMenuCellRow, col);
    if (item == QLatin1String("Copy Cell")) {
      ClipboardSetText(value);
    } else if (item == QLatin1String("Copy Row")) {
      QString line;
      for (int i = 0; i < ColumnCount(); ++i) {
        if (!FColumns[size_t(i)].Visible) continue;
        if (!line.isEmpty()) line += QLatin1Char('\t');
        line += GetMemCellValue(FCtxMenuCellRow, i);
      }
      ClipboardSetText(line);
    } else if (item == QLatin1String("Filter by this Value") || item == QLatin1String("Clear Column Filter")) {
      if (col < FColFilters.size()) {
        FColFilters[col] = item == QLatin1String("Clear Column Filter") ? QString() : value;
        ApplyFilter();
      }
    }
    return;
  }
  TUIColumnDef& c = FColumns[size_t(col)];
  if (item == QLatin1String("Sort Ascending") || item == QLatin1String("Sort Descending")) {
    const TUIColumnSortDir dir =
        item == QLatin1String("Sort Ascending") ? TUIColumnSortDir::sdAsc : TUIColumnSortDir::sdDesc;
    for (TUIColumnDef& e : FColumns) e.SortDir = TUIColumnSortDir::sdNone;
    const QString id = c.ID;
    FColumns[size_t(col)].SortDir = dir;
    FSortCols = {TUISortEntry{id, dir}};
    FSortColID = id;
    FSortDir = dir;
    ApplySort();
    if (OnSort) OnSort(this, id, dir);
  } else if (item == QLatin1String("Hide Column")) {
    c.Visible = false;
    FFooterDirty = true;
    if (OnColumnsChanged) OnColumnsChanged(this);
  } else if (item == QLatin1String("Group by this")) {
    GroupBy(c.ID);
  } else if (item == QLatin1String("Pin Left") || item == QLatin1String("Pin Right") ||
             item == QLatin1String("Unpin")) {
    SetColumnFixed(col, item == QLatin1String("Pin Left")    ? TUIColumnFixed::cfLeft
                        : item == QLatin1String("Pin Right") ? TUIColumnFixed::cfRight
                                                             : TUIColumnFixed::cfNone);
    if (OnColumnsChanged) OnColumnsChanged(this);
  } else if (item == QLatin1String("Best Fit")) {
    AutoFitColumn(col);
  }
}

// ---- hints -----------------------------------------------------------------------------------

void TUIDataTable::SetColumnHint(const QString& AColID, const QString& AHint) {
  if (!FHeaderHints) FHeaderHints = std::make_unique<QHash<QString, QString>>();
  if (AHint.isEmpty())
    FHeaderHints->remove(AColID);
  else
    FHeaderHints->insert(AColID, AHint);
}

void TUIDataTable::SetValueHint(const QString& AColID, const QString& AValue, const QString& AHint) {
  if (!FValueHints) FValueHints = std::make_unique<QHash<QString, QString>>();
  const QString key = AColID + QChar(0) + AValue;
  if (AHint.isEmpty())
    FValueHints->remove(key);
  else
    FValueHints->insert(key, AHint);
}

void TUIDataTable::UpdateHoverHint(int ARow, int ACol, int AY) {
  const int data = ARow >= 0 ? ActualRowIndex(ARow) : -1;
  QString text;
  if (ARow < 0 || ACol < 0 || AY < TopAreaHeight()) {
    if (FHeaderHints && AY < TopAreaHeight() && ACol >= 0) text = FHeaderHints->value(FColumns[size_t(ACol)].ID);
  } else if (data < 0) {
    return;  // a group header row keeps the hint
  } else {
    const TUIColumnDef& c = FColumns[size_t(ACol)];
    const QString cell = GetMemCellValue(data, ACol);
    switch (c.ColType) {
      case TUIColType::ctBadge:
      case TUIColType::ctTags: {
        if (!FValueHints) return;
        QStringList hints;
        for (const QString& piece : cell.split(QLatin1Char(','))) {
          const auto it = FValueHints->constFind(c.ID + QChar(0) + piece.trimmed());
          if (it != FValueHints->constEnd()) hints << it.value();
        }
        text = hints.join(QStringLiteral("\r\n"));
        break;
      }
      case TUIColType::ctText:
      case TUIColType::ctNumber:
      case TUIColType::ctCurrency:
      case TUIColType::ctDate:
      case TUIColType::ctLink: {
        const TUITokens& tk = Tokens();
        const QFont font = TUIFontManager::GetFont(tk.Typography.FamilyPrimary, tk.Typography.SM.Size, 400);
        if (MeasureText(cell, font) > c.Width - 24) {
          text = cell;
          break;
        }
        setToolTip(QString());
        return;
      }
      default:
        return;
    }
  }
  if (text == toolTip()) return;
  setToolTip(text);
  QToolTip::hideText();
}
