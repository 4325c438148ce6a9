// Copy of rows as tab-separated text and paste of such text, or of a single
// value, into the cells at the focus. A paste is one step of the edit history
// and one "Colar" step of the form's undo stack.
#include <QStringList>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.UndoStack.h"

// Moves cell text between the table and the clipboard format, one line per row and one tab per
// column step. Copying turns selected view rows into stored rows first; pasting walks down the
// view from the focus and right through visible columns, with NextVisibleColumn returning
// ColumnCount() when none is left. Each pasted value goes through PasteApplyCell, which validates,
// stores and records it, while PasteText holds the history and undo groups open around them all.
int TUIDataTable::NextVisibleColumn(int ACol) const {
  for (int c = std::max(0, ACol); c < ColumnCount(); ++c)
    if (FColumns[c].Visible) return c;
  return ColumnCount();
}

// With nothing selected it copies the rows given by StoredRowsInOrder instead of doing nothing.
void TUIDataTable::CopySelectedRows() {
  std::vector<int> rows;
  if (FSelectedRows.empty()) {
    rows = StoredRowsInOrder();
  } else {
    rows.reserve(FSelectedRows.size());
    for (int v : FSelectedRows) {
      const int d = ActualRowIndex(v);
      if (d >= 0) rows.push_back(d);  // group header rows are left out
    }
  }
  ClipboardSetText(RowsAsTsv(rows));
}

void TUIDataTable::PasteApplyCell(int ARow, int ACol, const QString& AValue, bool& AChanged) {
  if (ARow < 0 || ARow >= MemRowCount() || ACol < 0 || ACol >= ColumnCount()) return;
  // A column's position and its cell in the stored row can differ, and a stored row may be shorter
  // than the column list, so both are checked.
  const int cell = ColumnDataIndex(ACol);
  if (cell < 0 || cell >= FMemRows[ARow].size()) return;
  if (!ValidateCell(ARow, ACol, AValue).isEmpty()) return;  // skipped; the rest of the paste goes on
  // Taken as a copy, because the next write replaces the cell and the old value is still needed
  // for the history, the undo step and the event.
  const QString old = FMemRows[ARow].at(cell);
  if (old == AValue) return;
  StoreForWrite()[ARow][cell] = AValue;
  FHistory->RecordChange(ARow, cell, old, AValue);
  AChanged = true;
  // The undo step and the event take the column position, whereas the history above takes the cell
  // index.
  UndoRecordCell(ARow, ACol, old, AValue);
  if (OnCellEdited) OnCellEdited(this, ARow, ACol, old, AValue);
}

void TUIDataTable::PasteText(const QString& AText) {
  if (!FAllowEdit || FFocusRow < 0 || VisibleRowCount() <= 0) return;
  const int startCol = NextVisibleColumn(FFocusCol >= 0 ? FFocusCol : 0);
  if (startCol >= ColumnCount()) return;

  bool changed = false;
  TUIUndoStack* stack = ActiveUndoStack();
  FHistory->BeginGroup();
  if (stack) stack->BeginGroup(UITranslate(QStringLiteral("Colar")), false);
  // Closes the groups in reverse order of opening, on both the normal and the failing path, so
  // neither is left open.
  auto close = [&] {
    if (stack) stack->EndGroup();
    FHistory->EndGroup();
  };
  try {
    QString text = AText;
    // The pairs must go first; otherwise each Windows line break would become two and add an empty
    // line.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QStringList lines = text.split(QLatin1Char('\n'));
    if (!lines.isEmpty() && lines.last().isEmpty()) lines.removeLast();  // a final line break adds no line
    QStringList headers;
    for (const TUIColumnDef& c : FColumns)
      if (c.Visible) headers << c.Header;
    // A first line equal to the visible headers joined by tabs is taken as headings and not pasted
    // as data.
    if (!lines.isEmpty() && lines.first() == headers.join(QLatin1Char('\t'))) lines.removeFirst();

    if (lines.size() == 1 && !lines.first().contains(QLatin1Char('\t'))) {
      // A single value fills the start column of every selected row, or of the focused row alone.
      // The list is a copy, so an edit handler that changes the selection does not disturb the
      // loop.
      const std::vector<int> targets = FSelectedRows.empty() ? std::vector<int>{FFocusRow} : FSelectedRows;
      for (int v : targets) PasteApplyCell(ActualRowIndex(v), startCol, lines.first(), changed);
    } else {
      for (int j = 0; j < lines.size(); ++j) {
        const int v = FFocusRow + j;
        if (v >= VisibleRowCount()) break;
        const int row = ActualRowIndex(v);
        // An empty line still uses up its row and leaves it unchanged.
        if (lines.at(j).isEmpty()) continue;
        const QStringList fields = lines.at(j).split(QLatin1Char('\t'));
        int col = startCol;
        for (const QString& f : fields) {
          col = NextVisibleColumn(col);
          // Fields beyond the last visible column are dropped.
          if (col >= ColumnCount()) break;
          PasteApplyCell(row, col, f, changed);
          ++col;
        }
      }
    }
  } catch (...) {
    close();
    throw;
  }
  close();
  // Skipped when each value was rejected or equal to the old one, so a paste without effect
  // triggers no repaint.
  if (changed) {
    FFooterDirty = true;
    update();
    AccNotify(TUIAccNotifyKind::anState);
  }
}
