/*
 * Holds a table's columns, its in-memory rows and the state of its view: selection, focus, loading
 * and scrolling. Reads and writes go from a column's position to its DataIndex and from there to a
 * cell of FMemRows, so columns can move without touching the rows. Selection and focus are kept as
 * view positions, while edits and undo steps name rows by their place in the store. Changes to the
 * set of rows end in ReloadRows, unless a row update is open, and then clamp the scroll where
 * needed. Setters mark the footer dirty when its totals may change and ask for a repaint.
 */
#include "UI.DataTable.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "DataSet.h"
#include "UI.UndoStack.h"

// Folds only a to z, so "id" matches "ID" but "é" does not match "É". The length test also keeps
// B.at(i) in range.
bool SameTextAscii(const QString& A, const QString& B) {
  if (A.size() != B.size()) return false;
  for (qsizetype i = 0; i < A.size(); ++i) {
    char16_t a = A.at(i).unicode(), b = B.at(i).unicode();
    if (a >= u'a' && a <= u'z') a = char16_t(a - 32);
    if (b >= u'a' && b <= u'z') b = char16_t(b - 32);
    if (a != b) return false;
  }
  return true;
}

// ---- construction ---------------------------------------------------------------

TUIDataTable::TUIDataTable(QWidget* AParent) : TUIBaseComponent(AParent) {
  SetComposesParent(false);
  FHistory = std::make_unique<TUIEditHistory>(0);
  FEmptyState = std::make_unique<TUIEmptyStateOptions>(TUIEmptyIllustration::eiNoData, QString(), QString());
  FEmptyState->OnChange = [this](TUIEmptyStateOptions*) { update(); };
  // The animation gets back the position actually reached, which differs from the one asked for
  // when SetScrollPosition clamps it or rounds it to whole rows.
  FSmoothScroll = std::make_unique<TUISmoothScroll>([this](int APosition) {
    SetScrollPosition(APosition);
    return ScrollPosition();
  });
  FRowFlip = std::make_unique<TUILayoutAnimation>();
  FRowFlip->SetOnUpdate([this](TUILayoutAnimation*) { update(); });
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);  // hover rows, columns and resize borders
  resize(400, 300);
}

TUIDataTable::~TUIDataTable() {
  // Set before anything else is torn down: from here on ActiveUndoStack returns null, so nothing
  // run by the teardown can push a step for a dying table.
  FDestroying = true;
  SetChooserHook(false);
  if (FUndoEnabled) UndoRemoveOwner(this);
  StopBackgroundSort(true);
  // The scroll, row and loading animations hold callbacks that capture this table, so they go
  // while its other members still exist.
  FSmoothScroll.reset();
  FRowFlip.reset();
  if (FLoadAnim) FLoadAnim->Stop();
  FLoadAnim.reset();
  FHistory.reset();
  FEmptyState.reset();
}

// ---- columns --------------------------------------------------------------------

void TUIDataTable::AddColumn(const QString& AID, const QString& AHeader, const QString& AFieldName, int AWidth,
                             bool ASortable, TUIColumnAlign AAlign) {
  TUIColumnDef c;
  c.ID = AID;
  c.Header = AHeader;
  c.FieldName = AFieldName;
  // A column starts wide enough for its header text; only a user or a layout makes it narrower.
  c.Width = AWidth > 0 && !AHeader.isEmpty() ? std::max(AWidth, int(std::ceil(MeasureText(AHeader, TableFont()) + 24)))
                                             : AWidth;
  c.Align = AAlign;
  c.Sortable = ASortable;
  // ColumnCount() is still the new column's own position here, as it has not been added yet: with
  // FFixedColCount at 2, columns 0 and 1 become fixed and column 2 does not.
  c.Fixed = ColumnCount() < FFixedColCount ? TUIColumnFixed::cfLeft : TUIColumnFixed::cfNone;
  // The new column takes the cell after the highest one in use, not the column count, so no two
  // columns share a cell even when their order or numbering has changed: indexes 0, 3, 1 give 4.
  // The first column gets 0.
  int top = -1;
  for (const TUIColumnDef& e : FColumns) top = std::max(top, e.DataIndex);
  c.DataIndex = top + 1;
  FColumns.push_back(std::move(c));
  while (FColFilters.size() < qsizetype(FColumns.size())) FColFilters.append(QString());
  NormalizeFixedOrder();
  update();
}

void TUIDataTable::ClearColumns() {
  FColumns.clear();
  FColFilters.clear();
  FScrollX = 0;
  // These are positions in FColumns, so none may outlive the columns; -1 stands for no column.
  FFocusCol = FEditCol = FActiveFilterCol = FHoverCol = FResizeCol = FDragColIdx = FHeaderPressCol = -1;
  FCtxMenuColIdx = -1;
  FFooterDirty = true;
  update();
}

bool TUIDataTable::HasColumn(const QString& AIdOrHeader) const { return ColumnByIdOrHeader(AIdOrHeader) >= 0; }

// Returns the first column that matches either way, so the header of an earlier column wins over
// the ID of a later one. ColumnIndexOf, in contrast, looks at IDs alone and minds their case.
int TUIDataTable::ColumnByIdOrHeader(const QString& AText) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (SameTextAscii(FColumns[i].ID, AText) || SameTextAscii(FColumns[i].Header, AText)) return i;
  return -1;
}

int TUIDataTable::ColumnDataIndex(int ACol) const {
  // A position without a column comes back unchanged, which lets callers reach a stored cell no
  // column shows; a negative one stays negative for them to reject.
  if (ACol < 0 || ACol >= ColumnCount()) return ACol;
  const int d = FColumns[ACol].DataIndex;
  return d >= 0 ? d : ACol;
}

int TUIDataTable::ColumnIndexOf(const QString& AID) const {
  for (int i = 0; i < ColumnCount(); ++i)
    if (FColumns[i].ID == AID) return i;
  return -1;
}

// The pointer leads into FColumns: do not keep it across AddColumn or ClearColumns.
TUIColumnDef* TUIDataTable::ColumnByID(const QString& AID) {
  const int i = ColumnIndexOf(AID);
  return i >= 0 ? &FColumns[i] : nullptr;
}

// ---- row store -------------------------------------------------------------------

QString TUIDataTable::GetMemCellValue(int ARowIdx, int AColIdx) const {
  // Row numbers are not stored but made from the row's place in the store, so store row 0 reads
  // "1" wherever the view shows it.
  if (AColIdx >= 0 && AColIdx < ColumnCount() && FColumns[AColIdx].ColType == TUIColType::ctRowNumber)
    return ARowIdx >= 0 && ARowIdx < MemRowCount() ? QString::number(ARowIdx + 1) : QString();
  const int cell = ColumnDataIndex(AColIdx);
  if (ARowIdx < 0 || ARowIdx >= MemRowCount() || cell < 0) return QString();
  const QStringList& row = FMemRows[ARowIdx];
  // Rows may be shorter than the column list; the cells they lack read as empty.
  return cell < row.size() ? row.at(cell) : QString();
}

void TUIDataTable::AddMemRow(const QStringList& AValues) {
  // Inside BeginRowUpdate and EndRowUpdate the reload is put off, so adding many rows costs one
  // reload instead of one per row.
  StoreForAppend().push_back(AValues);
  if (FUpdateCount == 0) ReloadRows();
}

void TUIDataTable::BeginRowUpdate() { ++FUpdateCount; }

void TUIDataTable::EndRowUpdate() {
  // A call without its BeginRowUpdate is ignored, which keeps the count from going negative. With
  // nested pairs only the outermost one reloads.
  if (FUpdateCount == 0) return;
  if (--FUpdateCount > 0) return;
  ReloadRows();
  update();
}

void TUIDataTable::ClearMemRows() {
  StoreForWrite().clear();
  FHistory->Clear();
  FRowTints.clear();
  DropSortOrder();
  ReloadRows();
}

void TUIDataTable::SetMemCellValue(int ARowIdx, int AColIdx, const QString& AValue) {
  SetCellValue(ARowIdx, ColumnDataIndex(AColIdx), AValue);
}

// Takes a cell of the stored row, not a column position; SetMemCellValue does that mapping. It
// records no undo step, which is why the undo callbacks can use it. A cell beyond a short row's
// end is not created: the write is dropped.
void TUIDataTable::SetCellValue(int ARowIdx, int ACell, const QString& AValue) {
  if (ARowIdx < 0 || ARowIdx >= MemRowCount() || ACell < 0 || ACell >= FMemRows[ARowIdx].size()) return;
  StoreForWrite()[ARowIdx][ACell] = AValue;
  FFooterDirty = true;
  update();
}

void TUIDataTable::InsertMemRow(int ARowIdx, const QStringList& AValues) {
  // The row count itself is allowed and appends; anything beyond it is pulled back to the end.
  ARowIdx = std::clamp(ARowIdx, 0, MemRowCount());
  StopBackgroundSort(false);  // its rows are numbered before the insert
  StoreForWrite().insert(FMemRows.begin() + ARowIdx, AValues);
  FFooterDirty = true;
  if (FUpdateCount == 0) ReloadRows();
  // Setting the same offset again fits it to the new row total and aligns the view to a whole row.
  SetScrollOffset(FScrollOffset);
}

void TUIDataTable::DeleteMemRow(int ARowIdx) {
  if (ARowIdx < 0 || ARowIdx >= MemRowCount()) return;
  if (TUIUndoStack* stack = ActiveUndoStack()) {
    // Copied before the erase, since undoing has to insert these values again.
    const QStringList values = FMemRows[ARowIdx];
    // The undo stack may outlive the table; the QPointer then turns null and the step does
    // nothing.
    QPointer<TUIDataTable> self(this);
    stack->Push(
        UITranslate(QStringLiteral("Linha excluída")),
        [self, ARowIdx, values] {
          if (self) self->InsertMemRow(ARowIdx, values);
        },
        [self, ARowIdx] {
          if (self) self->DeleteMemRow(ARowIdx);
        },
        this, true);
  }
  // The view position of the row under the mapping in force (grouped, view list or storage order).
  const int p = ViewRowOf(ARowIdx);
  StoreForWrite().erase(FMemRows.begin() + ARowIdx);
  // History entries name cells by store row, and the rows after the deleted one have just moved up
  // by one.
  FHistory->Clear();
  ReloadRows();
  if (p >= 0) {
    std::vector<int> sel;
    sel.reserve(FSelectedRows.size());
    // Selected rows are view positions, so those below the deleted one move up: deleting 5 from 2,
    // 5, 7 leaves 2, 6. A negative p means the row had no view position, and the selection stays
    // as it was.
    for (int v : FSelectedRows) {
      if (v == p) continue;
      sel.push_back(v > p ? v - 1 : v);
    }
    SetSelection(std::move(sel));
  }
  SetScrollOffset(FScrollOffset);
}

// ---- undo -----------------------------------------------------------------------

TUIUndoStack* TUIDataTable::ActiveUndoStack() const {
  // Callers must expect null: undo is off, the table is being destroyed, or it has neither its own
  // stack nor a parent through which to find the form's. Its own stack comes first.
  if (!FUndoEnabled || FDestroying) return nullptr;
  if (FUndoStack) return FUndoStack;
  if (!parentWidget()) return nullptr;
  return UndoStackFor(UndoFormOf(const_cast<TUIDataTable*>(this)));
}

void TUIDataTable::UndoRecordCell(int ADataIdx, int AColIdx, const QString& AOld, const QString& ANew) {
  TUIUndoStack* stack = ActiveUndoStack();
  if (!stack) return;
  // The cell is named by its DataIndex, which stays with the column when columns move.
  const int cell = ColumnDataIndex(AColIdx);
  QPointer<TUIDataTable> self(this);
  stack->Push(
      UITranslate(QStringLiteral("Editar célula")),
      [self, ADataIdx, cell, AOld, ANew] {
        if (!self) return;
        self->SetCellValue(ADataIdx, cell, AOld);
        // TrackValue gets the value being left first and the one being put back second, so undo
        // and redo pass them in opposite order.
        self->FHistory->TrackValue(ADataIdx, cell, ANew, AOld);
      },
      [self, ADataIdx, cell, AOld, ANew] {
        if (!self) return;
        self->SetCellValue(ADataIdx, cell, ANew);
        self->FHistory->TrackValue(ADataIdx, cell, AOld, ANew);
      },
      this, false);
}

bool TUIDataTable::UndoRedoThroughStack(bool ARedo) {
  TUIUndoStack* stack = ActiveUndoStack();
  // Refused while an editor or filter is open. True means the stack was asked, not that it had a
  // step to take.
  if (!stack || EditOrFilterActive()) return false;
  if (ARedo)
    stack->Redo();
  else
    stack->Undo();
  return true;
}

// ---- selection and focus ------------------------------------------------------------

void TUIDataTable::AccNotify(TUIAccNotifyKind AKind) { UIAccNotify(this, AKind); }

void TUIDataTable::SetSelection(std::vector<int> ARows) {
  // The list keeps the order of selection and the set mirrors it for lookups, so both must change
  // together, here. Repainting and notifying are left to the caller.
  FSelectedRows = std::move(ARows);
  FSelectedSet.clear();
  for (int v : FSelectedRows) FSelectedSet.insert(v);
  FFooterDirty = true;
}

void TUIDataTable::SelectRow(int AVisibleRow) {
  if (FSelectionMode == TUITableSelMode::tsmNone || AVisibleRow < 0 || AVisibleRow >= RowCount()) return;
  // Selected before OnRowSelect runs, so a handler that reads the selection sees the new row. The
  // handler gets the index from ActualRowIndex, not the view position.
  SetSelection({AVisibleRow});
  FLastClickRow = FFocusRow = AVisibleRow;
  if (OnRowSelect) OnRowSelect(this, ActualRowIndex(AVisibleRow));
  update();
  AccNotify(TUIAccNotifyKind::anSelection);
}

void TUIDataTable::AddToSelection(int AVisibleRow) {
  if (FSelectionMode == TUITableSelMode::tsmNone || AVisibleRow < 0 || AVisibleRow >= RowCount() ||
      IsRowSelected(AVisibleRow))
    return;
  // In single mode the list starts empty, so the new row replaces the old one. Unlike SelectRow,
  // this neither moves the focus nor calls OnRowSelect.
  std::vector<int> sel = FSelectionMode == TUITableSelMode::tsmSingle ? std::vector<int>() : FSelectedRows;
  sel.push_back(AVisibleRow);
  SetSelection(std::move(sel));
  update();
  AccNotify(TUIAccNotifyKind::anSelection);
}

void TUIDataTable::ClearSelection() {
  if (FSelectedRows.empty()) return;
  SetSelection({});
  update();
  AccNotify(TUIAccNotifyKind::anState);
}

void TUIDataTable::FocusRow(int AVisibleRow) {
  // -1 is allowed and takes the focus off the rows. Nothing is scrolled or selected here;
  // MoveFocusTo does that.
  if (AVisibleRow < -1 || AVisibleRow >= VisibleRowCount() || AVisibleRow == FFocusRow) return;
  FFocusRow = AVisibleRow;
  update();
  if (hasFocus()) AccNotify(TUIAccNotifyKind::anFocus);
}

void TUIDataTable::MoveFocusTo(int ARow) {
  const int n = VisibleRowCount();
  if (n <= 0) return;
  // Steps past either end stop at the last or first row: among 10 rows, 14 becomes 9 and -3
  // becomes 0.
  FFocusRow = std::clamp(ARow, 0, n - 1);
  // The keyboard lands on the row, never on its action buttons: only Tab
  // reaches those, walking the row's cells from its start again.
  if (FFocusCol >= 0 && FFocusCol < ColumnCount() && FColumns[FFocusCol].ColType == TUIColType::ctAction) {
    FFocusCol = 0;
    FFocusAction = -1;
    FCellFocus = false;
  }
  ScrollRowIntoView(FFocusRow);
  // Ticks in the check column are the user's own: moving ticks nothing.
  if (FSelectionMode != TUITableSelMode::tsmNone && !ShowsCheckColumn()) SelectRow(FFocusRow);
  update();
  if (hasFocus()) AccNotify(TUIAccNotifyKind::anFocus);
}

// ---- empty state and loading ------------------------------------------------------------

bool TUIDataTable::EmptyStateVisible() const {
  return FEmptyState->Enabled() && !FLoading && VisibleRowCount() == 0;
}

// Tells a table whose stored rows are all hidden from one with no stored rows, as the two may call
// for different content.
bool TUIDataTable::EmptyStateFiltered() const { return VisibleRowCount() == 0 && MemRowCount() > 0; }

TUIEmptyContent TUIDataTable::EmptyStateContent() const {
  return FEmptyState->ContentFor(EmptyStateFiltered(), false);
}

TUIEmptyButton TUIDataTable::EmptyStateButtonAt(float AX, float AY) const {
  // The layout is asked only while the empty state shows, so a point over rows or a loading table
  // hits no button.
  if (!EmptyStateVisible()) return TUIEmptyButton::ebNone;
  return FEmptyLayout.ButtonAt(QPointF(AX, AY));
}

void TUIDataTable::SetLoading(bool AValue) {
  if (AValue == FLoading) return;
  FLoading = AValue;
  if (AValue) {
    // Built on the first load and reused after that, so a table that never loads has none; the
    // destructor tests for this.
    if (!FLoadAnim) {
      FLoadAnim = std::make_unique<TUIAnimation>(0.0f, 360.0f, 900, TUIEasing::aeLinear);
      FLoadAnim->SetOnUpdate([this](float v) {
        FLoadAngle = v;
        update();
      });
      FLoadAnim->SetOnComplete([this] {
        FLoading = false;
        update();
      });
    }
    FLoadAngle = 0;
    FLoadAnim->Start();
  } else if (FLoadAnim) {
    FLoadAnim->Stop();
  }
  update();
}

// ---- properties ---------------------------------------------------------------------

void TUIDataTable::SetDataSource(DataSource* AValue) {
  if (FDataSource == AValue) return;
  FDataSource = AValue;
  ReloadRows();
  update();
}

void TUIDataTable::SetDensity(TUITableDensity AValue) { SetRepaint(FDensity, AValue); }

void TUIDataTable::SetViewMode(TUITableViewMode AValue) {
  if (FViewMode == AValue) return;
  FViewMode = AValue;
  // Modes other than tvTable scroll by whole rows, so a leftover part of a row must not carry
  // over.
  FScrollPixel = 0;
  update();
}

void TUIDataTable::SetSummaryOverSelectionOnly(bool AValue) {
  if (FSummarySelOnly == AValue) return;
  FSummarySelOnly = AValue;
  FFooterDirty = true;
  update();
}

void TUIDataTable::SetOnRowDblClick(TUIRowDblClickEvent AValue) {
  // A double-click handler takes the double click over from the editor.
  if (AValue) FAllowEdit = false;
  FOnRowDblClick = std::move(AValue);
}

float TUIDataTable::CellIndent(int, int) const { return 0; }

void TUIDataTable::PaintCellIndent(QPainter&, const QRectF&, int, const TUIColorTokens&, const TUITokens&) {}

// ---- vertical scroll ------------------------------------------------------------------

int TUIDataTable::RowHeight() const {
  switch (FDensity) {
    case TUITableDensity::tdDense:
      return 24;
    case TUITableDensity::tdCompact:
      return 36;
    case TUITableDensity::tdStandard:
      return 44;
    case TUITableDensity::tdComfortable:
      return 56;
  }
  // Reached only by a value outside the enum. The scroll code divides by this height, so it must
  // not be zero.
  return 44;
}

int TUIDataTable::HeaderHeight() const { return FDensity == TUITableDensity::tdDense ? 28 : 48; }

int TUIDataTable::TopAreaHeight() const {
  const int filterRow = FShowFilterRow ? (FDensity == TUITableDensity::tdDense ? 26 : 36) : 0;
  // Standard density with group panel, bands and filter row gives 36 + 28 + 48 + 36 = 148; dense
  // with only the filter row gives 28 + 26 = 54.
  return (FShowGroupPanel ? 36 : 0) + (FBands.empty() ? 0 : 28) + HeaderHeight() + filterRow;
}

int TUIDataTable::DataAreaHeight() const {
  return std::max(0, height() - TopAreaHeight() - FooterHeight() - (FShowStatusBar ? 24 : 0));
}

int TUIDataTable::MaxScrollPosition() const {
  // The horizontal bar covers the last row's bottom when columns scroll.
  const int raw = height() - TopAreaHeight() - FooterHeight() - (FShowStatusBar ? 24 : 0) -
                  (MaxScrollX() > 0 ? FScrollBarWidth : 0);
  // Only rows that fit whole count, so the last one can come fully into view: 450 pixels at 44 a
  // row hold 10, and 100 rows then scroll to 90 * 44 = 3960. At least one row is assumed however
  // low the table is.
  const int rows = std::max(1, raw / RowHeight());
  return std::max(0, ScrollRowTotal() - rows) * RowHeight();
}

void TUIDataTable::SetScrollPosition(int AValue) {
  int v = std::clamp(AValue, 0, MaxScrollPosition());
  // Cards and other modes drop the part of a row: at 44 a row, 100 becomes 88. A table keeps it,
  // as offset 2 and pixel 12.
  if (FViewMode != TUITableViewMode::tvTable) v -= v % RowHeight();
  if (v == ScrollPosition()) return;
  FScrollOffset = v / RowHeight();
  FScrollPixel = v % RowHeight();
  update();
  PrefetchIfNeeded();
}

// Works in whole rows and, unlike SetScrollPosition, goes through even when the value is
// unchanged, which lets callers use it to fit the offset after rows come or go.
void TUIDataTable::SetScrollOffset(int AValue) {
  const int raw = height() - TopAreaHeight() - FooterHeight() - (FShowStatusBar ? 24 : 0);
  const int rows = std::max(1, raw / RowHeight());
  FScrollOffset = std::clamp(AValue, 0, std::max(0, ScrollRowTotal() - rows));
  FScrollPixel = 0;
  update();
  PrefetchIfNeeded();
}

void TUIDataTable::ScrollRowIntoView(int ARow) {
  const int raw = height() - TopAreaHeight() - FooterHeight() - (FShowStatusBar ? 24 : 0);
  const int rows = std::max(1, raw / RowHeight());
  // A top row that is partly scrolled off counts as out of view and is aligned to the edge.
  if (ARow < FScrollOffset || (ARow == FScrollOffset && FScrollPixel > 0)) {
    FScrollOffset = ARow;
    FScrollPixel = 0;
  } else if (ARow >= FScrollOffset + rows) {
    // Moves just far enough to make the row the last whole one: with 10 rows fitting and offset 5,
    // row 14 moves nothing and row 15 gives offset 6.
    FScrollOffset = ARow - rows + 1;
    FScrollPixel = 0;
  }
  FScrollOffset = std::max(0, FScrollOffset);
  update();
}
