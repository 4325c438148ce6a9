// The table's own right-click menus (a cell menu and a header menu) and the
// hover hints: header hints, value hints of badge and tag cells, and the full
// text of a cell too narrow for it.
#include <QToolTip>
#include <algorithm>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.Fonts.h"

// Opens the cell or header menu for a right click, runs the item chosen and keeps the tooltip in
// step with what lies under the pointer. Opening a menu stores its mode, its column and, for a
// cell, its data row; RunMenuItem later works from those stored values and the item's caption, so
// the choice must be run before another menu opens and replaces them. Registered hints sit in two
// maps created on first use. UpdateHoverHint reads them and otherwise offers the full text of a
// header or cell too wide for its place.
void TUIDataTable::OpenTableMenu(int AX, int AY) {
  if (AY >= TopAreaHeight()) {
    const int row = RowAtY(AY), col = ColumnAtX(AX);
    const int data = row >= 0 ? ActualRowIndex(row) : -1;
    if (row < 0 || col < 0 || data < 0) return;  // an open menu stays as it is
    FCtxMenuCellMode = true;
    // The data row is kept, not the view position, because GetMemCellValue reads by data row.
    FCtxMenuCellRow = data;
    FCtxMenuColIdx = col;
    // RunMenuItem compares these captions literally, so a caption changed here must change there
    // too; "---" becomes the dividing line and has no branch there.
    OpenContextMenu(QPointF(AX, AY), {QStringLiteral("Copiar célula"), QStringLiteral("Copiar linha"), QStringLiteral("---"),
                                      QStringLiteral("Filtrar por este valor"), QStringLiteral("Limpar filtro da coluna")});
  } else {
    FCtxMenuCellMode = false;
    FCtxMenuColIdx = ColumnAtX(AX);
    OpenContextMenu(QPointF(AX, AY),
                    {QStringLiteral("Ordem crescente"), QStringLiteral("Ordem decrescente"), QStringLiteral("---"),
                     QStringLiteral("Ocultar coluna"), QStringLiteral("Agrupar por esta coluna"), QStringLiteral("Fixar à esquerda"),
                     QStringLiteral("Fixar à direita"), QStringLiteral("Soltar coluna"), QStringLiteral("Ajustar largura")});
  }
  SetChooserOpen(false);
}

// Matches the caption found at AIndex, not the index itself, so the order of the items can change
// without changing the branches below.
void TUIDataTable::RunMenuItem(int AIndex) {
  if (AIndex < 0 || AIndex >= FCtxMenuItems.size()) return;
  const QString item = FCtxMenuItems.at(AIndex);
  const int col = FCtxMenuColIdx;
  if (col < 0 || col >= ColumnCount()) return;
  if (FCtxMenuCellMode) {
    const QString value = GetMemCellValue(FCtxMenuCellRow, col);
    if (item == QStringLiteral("Copiar célula")) {
      ClipboardSetText(value);
    } else if (item == QStringLiteral("Copiar linha")) {
      QString line;
      for (int i = 0; i < ColumnCount(); ++i) {
        if (!FColumns[size_t(i)].Visible) continue;
        if (!line.isEmpty()) line += QLatin1Char('\t');
        line += GetMemCellValue(FCtxMenuCellRow, i);
      }
      ClipboardSetText(line);
    } else if (item == QStringLiteral("Filtrar por este valor") || item == QStringLiteral("Limpar filtro da coluna")) {
      // The filter list may be shorter than the column list; a column without a slot is left
      // alone.
      if (col < FColFilters.size()) {
        FColFilters[col] = item == QStringLiteral("Limpar filtro da coluna") ? QString() : value;
        ApplyFilter();
      }
    }
    return;
  }
  TUIColumnDef& c = FColumns[size_t(col)];
  if (item == QStringLiteral("Ordem crescente") || item == QStringLiteral("Ordem decrescente")) {
    const TUIColumnSortDir dir =
        item == QStringLiteral("Ordem crescente") ? TUIColumnSortDir::sdAsc : TUIColumnSortDir::sdDesc;
    // A sort from the menu replaces a sort over several columns, so the old arrows go first.
    for (TUIColumnDef& e : FColumns) e.SortDir = TUIColumnSortDir::sdNone;
    const QString id = c.ID;
    FColumns[size_t(col)].SortDir = dir;
    // PaintHeader reads the column's SortDir, FSortCols and FSortColID for its arrow, number and
    // tint, so all of them change together before the rows are sorted.
    FSortCols = {TUISortEntry{id, dir}};
    FSortColID = id;
    FSortDir = dir;
    ApplySort();
    if (OnSort) OnSort(this, id, dir);
  } else if (item == QStringLiteral("Ocultar coluna")) {
    c.Visible = false;
    FFooterDirty = true;
    if (OnColumnsChanged) OnColumnsChanged(this);
  } else if (item == QStringLiteral("Agrupar por esta coluna")) {
    GroupBy(c.ID);
  } else if (item == QStringLiteral("Fixar à esquerda") || item == QStringLiteral("Fixar à direita") ||
             item == QStringLiteral("Soltar coluna")) {
    SetColumnFixed(col, item == QStringLiteral("Fixar à esquerda")    ? TUIColumnFixed::cfLeft
                        : item == QStringLiteral("Fixar à direita") ? TUIColumnFixed::cfRight
                                                             : TUIColumnFixed::cfNone);
    if (OnColumnsChanged) OnColumnsChanged(this);
  } else if (item == QStringLiteral("Ajustar largura")) {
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

// Column and value are joined by a zero character, so "ab" with "c" and "a" with "bc" stay apart.
// An empty hint removes the entry. UpdateHoverHint must build the very same key.
void TUIDataTable::SetValueHint(const QString& AColID, const QString& AValue, const QString& AHint) {
  if (!FValueHints) FValueHints = std::make_unique<QHash<QString, QString>>();
  const QString key = AColID + QChar(0) + AValue;
  if (AHint.isEmpty())
    FValueHints->remove(key);
  else
    FValueHints->insert(key, AHint);
}

// Over the header a registered hint wins over a cut title. Over a cell the column type decides:
// badges and tags collect value hints, plain text shows itself when it does not fit, other types
// leave the tooltip alone.
void TUIDataTable::UpdateHoverHint(int ARow, int ACol, int AY) {
  const int data = ARow >= 0 ? ActualRowIndex(ARow) : -1;
  QString text;
  const QFont font = TableFont();
  if (ARow < 0 || ACol < 0 || AY < TopAreaHeight()) {
    if (AY < TopAreaHeight() && ACol >= 0) {
      const TUIColumnDef& c = FColumns[size_t(ACol)];
      if (FHeaderHints) text = FHeaderHints->value(c.ID);
      // A header cut to its column shows whole as the hint when none is registered.
      const QRectF cell(ColumnX(ACol), 0, c.Width, HeaderHeight());
      if (text.isEmpty() && MeasureText(c.Header, font) > HeaderTextRoom(ACol, cell).width()) text = c.Header;
    }
  } else if (data < 0) {
    return;  // a group header row keeps the hint
  } else {
    const TUIColumnDef& c = FColumns[size_t(ACol)];
    const QString cell = GetMemCellValue(data, ACol);
    // What the cell has to show itself in: its column, or the part the sideways scroll leaves in view.
    int room = c.Width;
    if (c.Fixed == TUIColumnFixed::cfNone && PartialCellElides(c))
      room = std::clamp(ScrollAreaRight() - ColumnX(ACol), 0, c.Width);
    switch (c.ColType) {
      case TUIColType::ctBadge:
      case TUIColType::ctTags: {
        // A badge cut to its column leads with its whole text.
        const bool cut = c.ColType == TUIColType::ctBadge && MeasureText(cell, font) > room - 24 - 12;
        if (!FValueHints && !cut) return;
        QStringList hints;
        if (cut) hints << cell;
        if (FValueHints)
          for (const QString& piece : cell.split(QLatin1Char(','))) {
            // Pieces are trimmed before the lookup: "a, b" asks for "a" and then "b", so a value
            // has to be registered without spaces around it.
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
        // Currency is measured in its formatted form, which can be wider than the raw value.
        const QString shown =
            c.ColType == TUIColType::ctCurrency ? CurrencyCellText(c, cell) : cell;
        // With a room of 100 pixels, text wider than 76 gets the hint.
        if (MeasureText(shown, font) > room - 24) {
          text = shown;
          break;
        }
        setToolTip(QString());
        return;
      }
      default:
        return;
    }
  }
  // Pointer moves that lead to the same text end here, so a tip already on screen is not hidden
  // again.
  if (text == toolTip()) return;
  setToolTip(text);
  // A tip on screen still carries the old text.
  QToolTip::hideText();
}
