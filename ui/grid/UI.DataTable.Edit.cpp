// Inline editing, the table's own undo and redo over its edit history, batch
// edits, cell validation and the icons of action columns.
#include <QToolTip>

#include "UI.DataTable.h"

// ---- the inline editor ------------------------------------------------------------------

void TUIDataTable::BeginEdit(int ADataIdx, int AColIdx) {
  // Both indexes are absolute: a stored row and a position in FColumns, not a place in the view.
  // CanEditColumn is not asked here, so a caller that must respect read-only columns checks first,
  // as BeginEditByKey does.
  if (ADataIdx < 0 || ADataIdx >= MemRowCount() || AColIdx < 0 || AColIdx >= ColumnCount()) return;
  FEditRow = ADataIdx;
  FEditCol = AColIdx;
  FEditValue = GetMemCellValue(ADataIdx, AColIdx);
  FEditCursor = int(FEditValue.size());
  FEditError.clear();
  update();
  SyncEditorAcc();
}

// Needs the table-wide FAllowEdit as well as a visible, writable column. Action, row number and
// sparkline columns are refused whatever their ReadOnly flag says.
bool TUIDataTable::CanEditColumn(int AColIdx) const {
  if (!FAllowEdit || AColIdx < 0 || AColIdx >= ColumnCount()) return false;
  const TUIColumnDef& c = FColumns[size_t(AColIdx)];
  return c.Visible && !c.ReadOnly && c.ColType != TUIColType::ctAction && c.ColType != TUIColType::ctRowNumber &&
         c.ColType != TUIColType::ctSparkline;
}

void TUIDataTable::SetEditableColumns(const QStringList& AColIDs) {
  // The list is the complete set: a column left out becomes read-only even if it was editable
  // before, and an empty list locks them all. Being listed does not override the other conditions
  // in CanEditColumn.
  for (TUIColumnDef& c : FColumns) c.ReadOnly = !AColIDs.contains(c.ID);
}

// Returns false with nothing changed when editing is off, an editor or column filter is already
// active, no row is focused, or no column can be edited. The focus moves only after all those
// tests have passed.
bool TUIDataTable::BeginEditByKey(QChar AFirst) {
  if (!FAllowEdit || FEditRow >= 0 || FActiveFilterCol >= 0) return false;
  const int view = FocusedRow();
  // The focused row is a position in the view, while the editor works on stored rows, so the index
  // has to be mapped first. A result below zero means there is no stored row to edit.
  const int data = view >= 0 && view < VisibleRowCount() ? ActualRowIndex(view) : -1;
  if (data < 0) return false;
  // The focused column wins if it can be edited; otherwise the loop takes the first editable one
  // from the left, which may lie before the focus.
  int col = CanEditColumn(FFocusCol) ? FFocusCol : -1;
  for (int i = 0; col < 0 && i < ColumnCount(); ++i)
    if (CanEditColumn(i)) col = i;
  if (col < 0) return false;
  FFocusRow = view;
  FFocusCol = col;
  FFocusAction = -1;
  FCellFocus = true;
  ScrollRowIntoView(view);
  ScrollColumnIntoView(col);
  // BeginEdit loads the cell's present text, so a typed character has to be put in afterwards or
  // it would be overwritten.
  BeginEdit(data, col);
  if (!AFirst.isNull()) {
    // A typed character replaces the text, as in a spreadsheet.
    FEditValue = QString(AFirst);
    FEditCursor = 1;
  }
  update();
  // The call inside BeginEdit ran before the typed character was set; this one sees the final text
  // and cursor.
  SyncEditorAcc();
  return true;
}

void TUIDataTable::CloseEditor() {
  FEditRow = FEditCol = -1;
  FEditValue.clear();
  FEditCursor = 0;
  // Tested before the error is cleared, because the error is the only sign that a refused commit
  // may have put up a tooltip. Qt has one tooltip for the whole application, so hiding it without
  // cause could close another widget's.
  if (!FEditError.isEmpty()) QToolTip::hideText();
  FEditError.clear();
  SyncEditorAcc();
}

void TUIDataTable::CommitEdit() {
  if (FEditRow < 0 || FEditCol < 0) return;
  // Copied up front because the handlers called below run while the editor is still open and could
  // change these fields.
  const int row = FEditRow, col = FEditCol;
  const QString value = FEditValue;
  const QString old = GetMemCellValue(row, col);
  const int cell = ColumnDataIndex(col);
  // False when the row or column is gone by now, or when the column has no stored cell in this
  // row. Nothing is validated or written then, but OnCellEdited still receives the typed text.
  const bool stored = row < MemRowCount() && col < ColumnCount() && cell >= 0 && cell < FMemRows[row].size();
  // A changed text is checked before it is stored; a refused one keeps the
  // editor open with the reason, and the cell its old text.
  if (stored && old != value) {
    const QString error = ValidateCell(row, col, value);
    if (!error.isEmpty()) {
      FEditError = error;
      update();
      const QRectF r = CellRect(ViewRowOf(row), col);
      // The tooltip needs a cell on screen; the announcement below is made either way.
      if (!r.isEmpty() && isVisible()) QToolTip::showText(mapToGlobal(r.bottomLeft().toPoint()), error, this);
      UIAccNotify(this, TUIAccNotifyKind::anAnnounce, error);
      SyncEditorAcc();
      return;
    }
  }
  if (stored) {
    StoreForWrite()[row][cell] = value;
    FFooterDirty = true;
    // The history is keyed by stored cell index, while the handler and UndoRecordCell take the
    // column index. RecordChange ignores equal texts, so committing an untouched cell adds no undo
    // step.
    FHistory->RecordChange(row, cell, old, value);
  }
  if (OnCellEdited) OnCellEdited(this, row, col, old, value);
  if (old != value) UndoRecordCell(row, col, old, value);
  CloseEditor();
  AfterCellChange();
}

void TUIDataTable::CancelEdit() {
  CloseEditor();
  update();
}

// Writes a cell without opening the editor and without calling ValidateCell. An index out of range
// or an unchanged text returns early, so it leaves no history entry and raises no event.
void TUIDataTable::EditCell(int ADataIdx, int AColIdx, const QString& AValue) {
  if (ADataIdx < 0 || ADataIdx >= MemRowCount() || AColIdx < 0 || AColIdx >= ColumnCount()) return;
  const int cell = ColumnDataIndex(AColIdx);
  if (cell < 0 || cell >= FMemRows[ADataIdx].size()) return;
  const QString old = FMemRows[ADataIdx][cell];
  if (old == AValue) return;
  StoreForWrite()[ADataIdx][cell] = AValue;
  FFooterDirty = true;
  FHistory->RecordChange(ADataIdx, cell, old, AValue);
  UndoRecordCell(ADataIdx, AColIdx, old, AValue);
  if (OnCellEdited) OnCellEdited(this, ADataIdx, AColIdx, old, AValue);
  AfterCellChange();
}

// ---- history ------------------------------------------------------------------------------

int TUIDataTable::ColumnOfCell(int ACell) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (ColumnDataIndex(i) == ACell) return i;
  return -1;
}

// Puts one value from the history back into the store. It must not call RecordChange: that would
// push a new step and clear the redo stack in the middle of an undo or redo. OnCellEdited gets
// column -1 when no column shows the cell.
void TUIDataTable::ApplyHistoryValue(int ADataIdx, int ACell, const QString& AValue) {
  if (ADataIdx < 0 || ADataIdx >= MemRowCount() || ACell < 0 || ACell >= FMemRows[ADataIdx].size()) return;
  const QString old = FMemRows[ADataIdx][ACell];
  StoreForWrite()[ADataIdx][ACell] = AValue;
  FFooterDirty = true;
  if (OnCellEdited) OnCellEdited(this, ADataIdx, ColumnOfCell(ACell), old, AValue);
}

// Run once after a whole step rather than per cell, since regrouping goes over the table again.
// The groups are rebuilt because the new text may move a row to another group or alter a total.
void TUIDataTable::AfterCellChange() {
  FFooterDirty = true;
  if (!FGroupByCols.isEmpty()) BuildGroups();
  update();
  UIAccNotify(this, TUIAccNotifyKind::anState);
}

bool TUIDataTable::Undo() {
  if (EditOrFilterActive()) return false;
  const TUICellChanges step = FHistory->Undo();
  // Backwards, so that a step which changed one cell from A to B and then from B to C ends by
  // writing A. Going forwards would leave B.
  for (auto it = step.rbegin(); it != step.rend(); ++it) ApplyHistoryValue(it->Row, it->Col, it->OldValue);
  if (!step.empty()) AfterCellChange();
  return !step.empty();
}

bool TUIDataTable::Redo() {
  if (EditOrFilterActive()) return false;
  const TUICellChanges step = FHistory->Redo();
  // Forwards, so the same step ends on C.
  for (const TUICellChange& c : step) ApplyHistoryValue(c.Row, c.Col, c.NewValue);
  if (!step.empty()) AfterCellChange();
  return !step.empty();
}

bool TUIDataTable::IsCellModified(int ADataIdx, int AColIdx) const {
  return FHistory->IsModified(ADataIdx, ColumnDataIndex(AColIdx));
}

TUICellChanges TUIDataTable::PendingEdits() const {
  TUICellChanges changes = FHistory->PendingChanges();
  // The list was sorted by stored cell index and is not sorted again, so column indexes within a
  // row need not ascend.
  for (TUICellChange& c : changes) c.Col = ColumnOfCell(c.Col);
  return changes;
}

// ---- batch edits ---------------------------------------------------------------------------

void TUIDataTable::ApplyBatchEdits() {
  if (FEditRow >= 0) CommitEdit();
  const TUICellChanges changes = PendingEdits();
  // The store already holds the new texts. The handler gets the net change of each cell, so A to B
  // to C arrives as A to C, and it is not called when nothing differs.
  if (!changes.empty() && OnBatchApply) OnBatchApply(this, changes);
  FHistory->Clear();
  update();
}

void TUIDataTable::CancelBatchEdits() {
  if (FEditRow >= 0) CancelEdit();
  const TUICellChanges pending = FHistory->PendingChanges();
  // Each pending entry holds the text from before the cell's first change, so one write per cell
  // is enough however many steps there were. Cells whose undo steps have been trimmed are restored
  // too.
  for (const TUICellChange& c : pending) ApplyHistoryValue(c.Row, c.Col, c.OldValue);
  FHistory->Clear();
  AfterCellChange();
}

// ---- validation and actions -------------------------------------------------------------------

void TUIDataTable::SetColValidation(const QString& AColID, bool ARequired, int AMinLen, int AMaxLen,
                                    const QString& APattern) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->Required = ARequired;
  c->MinLength = AMinLen;
  c->MaxLength = AMaxLen;
  c->Pattern = APattern;
}

// An empty result means the text is accepted. The built-in rules run before OnValidate and the
// first failure ends the check; a length limit of 0 or below is off. The required test trims but
// the lengths do not: three spaces fail Required, yet satisfy a minimum of 3.
QString TUIDataTable::ValidateCell(int ARowIdx, int AColIdx, const QString& AValue) {
  if (AColIdx < 0 || AColIdx >= ColumnCount()) return QString();
  const TUIColumnDef& c = FColumns[AColIdx];
  if (c.Required && AValue.trimmed().isEmpty()) return QStringLiteral("Obrigatório");
  if (c.MinLength > 0 && AValue.size() < c.MinLength)
    return QStringLiteral("Mínimo de ") + UICount(c.MinLength, QStringLiteral("caractere"), QStringLiteral("caracteres"));
  if (c.MaxLength > 0 && AValue.size() > c.MaxLength)
    return QStringLiteral("Máximo de ") + UICount(c.MaxLength, QStringLiteral("caractere"), QStringLiteral("caracteres"));
  if (OnValidate) {
    bool valid = true;
    QString message;
    OnValidate(this, ARowIdx, AColIdx, AValue, valid, message);
    if (!valid) return message;
  }
  return QString();
}

void TUIDataTable::AddActionToCol(const QString& AColID, const QString& AIcon, const QString& ATooltip,
                                  TAlphaColor AColor) {
  TUIColumnDef* c = ColumnByID(AColID);
  if (!c) return;
  c->Actions.push_back(TUIActionDef{AIcon, ATooltip, AColor});
  update();
}
