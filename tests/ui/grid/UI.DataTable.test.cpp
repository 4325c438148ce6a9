/*
 * Drives the grid's table and its edit history through their public calls and checks what the
 * view, the selection and the undo stack report back. Two row numberings meet here: cell access,
 * deletion and the history use stored rows, while the selection and the focus hold view rows,
 * which ActualRowIndex turns into stored ones. FillDataTable builds the usual rows, and its update
 * bracket matters because the view list is rebuilt at the outermost end only. Undo has two layers:
 * the history tracks changed cells, and the stack holds the commands that put cells and rows back.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "DataSet.h"
#include "UI.Animations.h"
#include "UI.DataTable.h"
#include "UI.UndoStack.h"

namespace {

// Columns a, b, c and rows "r0a r0b r0c", … inside one update bracket.
void FillDataTable(TUIDataTable& T, int ARows) {
  // Columns are added to a table without any, so a refill after ClearMemRows brings rows back
  // without doubling the columns.
  if (T.ColumnCount() == 0) {
    T.AddColumn("a", "A", "fa", 80);
    T.AddColumn("b", "B", "fb", 80);
    T.AddColumn("c", "C", "fc", 80);
  }
  T.BeginRowUpdate();
  for (int r = 0; r < ARows; ++r)
    T.AddMemRow({QString("r%1a").arg(r), QString("r%1b").arg(r), QString("r%1c").arg(r)});
  T.EndRowUpdate();
}

// Lists the stored row behind each view position, which makes the sort order comparable: three
// rows sorted descending give 2, 1, 0.
std::vector<int> ViewRows(TUIDataTable& T) {
  std::vector<int> v;
  for (int i = 0; i < T.VisibleRowCount(); ++i) v.push_back(T.ActualRowIndex(i));
  return v;
}

}  // namespace

TEST(EditHistory, StepsGroupsAndPendingSet) {
  // A limit of zero or less falls back to 500 steps instead of switching the history off.
  for (int limit : {0, -5}) EXPECT_EQ(TUIEditHistory(limit).MaxSteps(), 500);

  TUIEditHistory h3(3);
  // Four changes against a limit of 3 drop the one in column 0, and the first undo answers the
  // newest, column 3.
  for (int i = 0; i < 4; ++i) h3.RecordChange(0, i, "x", "y");
  EXPECT_EQ(h3.UndoCount(), 3) << "the oldest step goes on the fourth change";
  EXPECT_EQ(h3.Undo().front().Col, 3);

  TUIEditHistory h;
  // Equal old and new texts are no change: neither a step nor a pending cell comes of it.
  h.RecordChange(1, 1, "same", "same");
  EXPECT_FALSE(h.CanUndo());
  EXPECT_EQ(h.PendingCount(), 0);

  h.RecordChange(1, 1, "A", "B");
  h.RecordChange(1, 1, "B", "A");
  EXPECT_EQ(h.UndoCount(), 2);
  EXPECT_EQ(h.PendingCount(), 0) << "back to its first text: not pending";

  h.EndGroup();  // without BeginGroup: nothing
  // Groups nest by count. The change to (1, 2) comes after the inner EndGroup and still joins the
  // step of (2, 1), because only the outer EndGroup pushes.
  h.BeginGroup();
  h.BeginGroup();
  h.RecordChange(2, 1, "p", "q");
  h.EndGroup();
  h.RecordChange(1, 2, "m", "n");
  EXPECT_EQ(h.UndoCount(), 2) << "nothing pushed before the outermost EndGroup";
  EXPECT_TRUE(h.IsModified(2, 1)) << "pending at once";
  h.EndGroup();
  EXPECT_EQ(h.UndoCount(), 3);

  // Pending cells come out by row and then column, so (1, 2) precedes (2, 1) although it was
  // recorded later. Undo, below, keeps the recorded order instead.
  const TUICellChanges pending = h.PendingChanges();
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(std::make_pair(pending[0].Row, pending[0].Col), std::make_pair(1, 2));
  EXPECT_EQ(std::make_pair(pending[1].Row, pending[1].Col), std::make_pair(2, 1));
  EXPECT_NE(TUIEditHistory::CellKey(1, 2), TUIEditHistory::CellKey(2, 1));
  // 70000 needs more than 16 bits, so large coordinates must stay distinct as well when row and
  // column are swapped.
  EXPECT_NE(TUIEditHistory::CellKey(70000, 1), TUIEditHistory::CellKey(1, 70000));

  const TUICellChanges undone = h.Undo();
  ASSERT_EQ(undone.size(), 2u);
  EXPECT_EQ(undone[0].Row, 2) << "recorded order";
  EXPECT_EQ(undone[1].Row, 1);
  EXPECT_EQ(h.PendingCount(), 0) << "pending set as before the step";
  EXPECT_EQ(h.Redo().size(), 2u);
  EXPECT_EQ(h.OriginalValue(2, 1), "p");
  // Leaves a step in the redo list, so that the next change has something to empty. The undo count
  // falls to 2 here and the change makes it 3.
  h.Undo();
  h.RecordChange(5, 5, "a", "b");
  EXPECT_FALSE(h.CanRedo()) << "a new change empties the redo list";
  h.TrackValue(5, 5, "b", "a");
  EXPECT_FALSE(h.IsModified(5, 5));
  EXPECT_EQ(h.UndoCount(), 3) << "TrackValue adds no step";
  h.Clear();
  EXPECT_FALSE(h.CanUndo());
}

TEST(DataTable, CellsFollowTheirColumnsAndBadIndexesAreIgnored) {
  TUIDataTable t;
  // Set before any column exists, so the pinning has to reach columns as they are added.
  t.SetFixedColCount(2);
  FillDataTable(t, 3);
  t.AddColumn("n", "Nº", "", 40);
  t.AddMemRow({"short"});  // a row shorter than the columns
  EXPECT_EQ(t.Columns()[0].Fixed, TUIColumnFixed::cfLeft);
  EXPECT_EQ(t.Columns()[1].Fixed, TUIColumnFixed::cfLeft);
  EXPECT_EQ(t.Columns()[2].Fixed, TUIColumnFixed::cfNone);
  EXPECT_EQ(t.Columns()[3].DataIndex, 3);
  EXPECT_EQ(t.GetMemCellValue(1, 2), "r1c");
  EXPECT_EQ(t.GetMemCellValue(3, 1), "");
  // A row-number column answers the stored row plus one and needs no cell: row 2 reads "3"
  // although its data ends at index 2.
  t.SetColType("n", TUIColType::ctRowNumber);
  EXPECT_EQ(t.GetMemCellValue(2, 3), "3");
  EXPECT_EQ(t.GetMemCellValue(4, 3), "") << "no such stored row";

  t.SetFixedColCount(0);  // unpinned, so c may move to the front
  // Moving changes the position only; DataIndex travels with the column, so position 0 now reads
  // the third stored cell. The order is c, a, b, n from here on.
  t.MoveColumn(2, 0);
  EXPECT_EQ(t.Columns()[0].ID, "c");
  EXPECT_EQ(t.GetMemCellValue(1, 0), "r1c");
  EXPECT_EQ(t.MemCellValue(1, 1), "r1a");

  // The last pair lies inside the grid: row 3 holds one cell, while position 0 is c with data
  // index 2.
  for (auto [row, col] : std::vector<std::pair<int, int>>{{-1, 0}, {99, 0}, {0, -1}, {0, 99}, {3, 0}}) {
    EXPECT_EQ(t.GetMemCellValue(row, col), "") << row << "," << col;
    t.SetMemCellValue(row, col, "x");
  }
  EXPECT_EQ(t.GetMemCellValue(3, 0), "") << "a cell beyond the row's end is not created";
  t.DeleteMemRow(-1);
  t.DeleteMemRow(4);
  EXPECT_EQ(t.MemRowCount(), 4);
  // Insert positions are clamped, unlike delete positions, which are ignored when out of range: -7
  // becomes the front and 99 the end, index 5 of six rows.
  t.InsertMemRow(-7, {"first"});
  t.InsertMemRow(99, {"last"});
  EXPECT_EQ(t.GetMemCellValue(0, 1), "first");
  EXPECT_EQ(t.GetMemCellValue(5, 1), "last");
  // The ID of this column is "n", so the match comes from its title, with case ignored.
  EXPECT_TRUE(t.HasColumn("nº"));
  EXPECT_TRUE(t.HasColumn("B"));
  EXPECT_FALSE(t.HasColumn("x"));
}

TEST(DataTable, UpdateBracketReloadsOnceAtTheOutermostEnd) {
  TUIDataTable t;
  t.resize(400, 200);
  FillDataTable(t, 30);
  t.SetScrollOffset(10);
  EXPECT_EQ(t.ScrollOffset(), 10);
  const int before = t.ReloadCount();
  // A count below zero would make the next BeginRowUpdate reach 0 and look like no bracket at all.
  t.EndRowUpdate();  // unmatched: nothing
  EXPECT_EQ(t.UpdateCount(), 0);
  t.BeginRowUpdate();
  t.BeginRowUpdate();
  for (int i = 0; i < 5; ++i) t.AddMemRow({"x"});
  t.EndRowUpdate();
  EXPECT_EQ(t.ReloadCount(), before);
  EXPECT_EQ(t.VisibleRowCount(), 30) << "the view is stale inside the bracket";
  t.EndRowUpdate();
  EXPECT_EQ(t.ReloadCount(), before + 1);
  EXPECT_EQ(t.VisibleRowCount(), 35);
  EXPECT_EQ(t.ScrollOffset(), 0);
}

TEST(DataTable, SelectionAndFocusKeepViewRows) {
  TUIDataTable t;
  FillDataTable(t, 6);
  std::vector<int> raised;
  t.OnRowSelect = [&](QObject*, int r) { raised.push_back(r); };
  t.SelectRow(2);
  EXPECT_EQ(t.SelectedCount(), 0) << "tsmNone selects nothing";

  t.SetSelectionMode(TUITableSelMode::tsmSingle);
  t.SelectRow(2);
  t.AddToSelection(4);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({4})) << "single: replaces";
  // With six rows the view ends at 5, so 6 and -1 both leave the selection as it was.
  t.AddToSelection(6);
  t.SelectRow(-1);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({4}));
  // Only the SelectRow(2) in single mode raised the event; AddToSelection, the refused rows and
  // the call under tsmNone did not.
  EXPECT_EQ(raised, std::vector<int>({2}));

  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  t.SelectRow(2);
  t.AddToSelection(3);
  t.AddToSelection(3);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({2, 3}));
  EXPECT_EQ(t.FocusedRow(), 2);
  t.ClearMemRows();
  FillDataTable(t, 6);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({2, 3})) << "view rows kept over a refill";

  t.FocusRow(5);
  EXPECT_EQ(t.FocusedRow(), 5);
  // 6 is past the end and ignored, whereas -1 below is accepted and takes the focus row away.
  t.FocusRow(6);
  EXPECT_EQ(t.FocusedRow(), 5);
  t.FocusRow(-1);
  EXPECT_EQ(t.FocusedRow(), 2) << "without a focus row: the first selected";
  // MoveFocusTo clamps, 99 to 5, and selects the row too, which FocusRow does not.
  t.MoveFocusTo(99);
  EXPECT_EQ(t.FocusedRow(), 5);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({5}));
  t.ClearSelection();
  EXPECT_EQ(t.SelectedRow(), -1);

  // A reload with fewer rows leaves selected view rows without a stored row.
  t.SelectRow(5);
  t.ClearMemRows();
  FillDataTable(t, 2);
  // Whoever reads the stored row of a selection has to expect -1 here.
  EXPECT_EQ(t.ActualRowIndex(t.SelectedRow()), -1);
}

TEST(DataTable, DeletedRowGoesToTheUndoStackAndTheSelectionFollows) {
  TUIUndoStack stack;
  TUIDataTable t;
  t.SetUndoStack(&stack);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  FillDataTable(t, 5);
  t.DeleteMemRow(0);
  EXPECT_EQ(stack.UndoCount(), 0) << "undo is off";
  // Puts the row back by hand, since no command was recorded that could do it.
  t.InsertMemRow(0, {"r0a", "r0b", "r0c"});

  t.SetUndoEnabled(true);
  // Selected are 1, 3 and 4. Deleting 3 removes it and moves 4 up to 3, which leaves 1 and 3.
  t.SelectRow(1);
  t.AddToSelection(3);
  t.AddToSelection(4);
  t.History()->RecordChange(0, 0, "x", "y");
  t.DeleteMemRow(3);
  EXPECT_EQ(stack.UndoCaption(), "Linha excluída");
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({1, 3}));
  EXPECT_FALSE(t.History()->CanUndo()) << "stored-row numbers of the history are void";
  EXPECT_EQ(t.GetMemCellValue(3, 0), "r4a");
  ASSERT_TRUE(stack.Undo());
  EXPECT_EQ(t.MemRowCount(), 5);
  EXPECT_EQ(t.GetMemCellValue(3, 0), "r3a");
  ASSERT_TRUE(stack.Redo());
  EXPECT_EQ(t.GetMemCellValue(3, 0), "r4a");

  // After a sort is cleared the view is storage order again, whatever order the old list held.
  t.SortBy("a", TUIColumnSortDir::sdDesc);
  t.ClearSorting();
  t.ClearSelection();
  // Four rows remain. In the old descending list stored row 0 stood at view row 3; a deletion that
  // trusted that list would drop 3 from the selection and keep 0, instead of turning 3 into 2.
  t.SelectRow(0);
  t.AddToSelection(3);
  t.DeleteMemRow(0);
  EXPECT_EQ(t.SelectedRows(), std::vector<int>({2}));
}

TEST(DataTable, CellChangesRecordedAsUndoCommands) {
  QWidget form;
  MarkUndoForm(&form);
  auto* t = new TUIDataTable(&form);
  FillDataTable(*t, 2);
  TUIUndoStack* stack = UndoStackFor(UndoFormOf(t));
  ASSERT_NE(stack, nullptr);
  EXPECT_EQ(t->ActiveUndoStack(), nullptr);
  EXPECT_FALSE(t->UndoRedoThroughStack(false));
  t->SetUndoEnabled(true);
  EXPECT_EQ(t->ActiveUndoStack(), stack) << "the form's stack";

  t->SetMemCellValue(1, 1, "new");
  // The history names the cell by data index, so (1, 1) still means column b below, after the
  // column has moved to position 0.
  t->History()->RecordChange(1, t->ColumnDataIndex(1), "r1b", "new");
  t->UndoRecordCell(1, 1, "r1b", "new");
  EXPECT_EQ(stack->UndoCaption(), "Editar célula");
  t->MoveColumn(1, 0);  // the command still finds the cell of column b
  // False undoes and true redoes; both also bring the history's pending state in line with the
  // cell.
  EXPECT_TRUE(t->UndoRedoThroughStack(false));
  EXPECT_EQ(t->GetMemCellValue(1, 0), "r1b");
  EXPECT_FALSE(t->History()->IsModified(1, 1));
  EXPECT_TRUE(t->UndoRedoThroughStack(true));
  EXPECT_EQ(t->GetMemCellValue(1, 0), "new");
  EXPECT_EQ(t->History()->OriginalValue(1, 1), "r1b");
  // Deleting a child takes it off its parent, so the form does not free it a second time.
  delete t;
  EXPECT_EQ(stack->UndoCount(), 0) << "the table's commands leave with it";
}

TEST(DataTable, EmptyStateLoadingAndDataSource) {
  TUIDataTable t;
  EXPECT_TRUE(t.EmptyStateVisible());
  EXPECT_FALSE(t.EmptyStateFiltered());
  FillDataTable(t, 3);
  EXPECT_FALSE(t.EmptyStateVisible());
  t.SetFilterText("nada");
  EXPECT_TRUE(t.EmptyStateVisible());
  EXPECT_TRUE(t.EmptyStateFiltered());
  EXPECT_FALSE(t.EmptyStateContent().PrimaryAction.isEmpty()) << "offers to clear the filter";
  int cleared = 0;
  t.OnFilterCleared = [&](QObject*) { ++cleared; };
  t.ClearAllFilters();
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(t.VisibleRowCount(), 3);

  t.ClearMemRows();
  // The clock is read before loading starts and the ticks are given made-up times, so no real
  // waiting is needed: 450 ms is half a turn, 1000 ms is past its end.
  const std::int64_t t0 = UIAnimClockMs();
  t.SetLoading(true);
  EXPECT_FALSE(t.EmptyStateVisible()) << "hidden while loading";
  TUIAnimationTicker::Current()->Tick(t0 + 450);
  EXPECT_TRUE(t.Loading());
  EXPECT_GT(t.LoadAngle(), 90);
  TUIAnimationTicker::Current()->Tick(t0 + 1000);
  EXPECT_FALSE(t.Loading()) << "one turn of 900 ms";
  EXPECT_TRUE(t.EmptyStateVisible());

  DataSet ds({"x"});
  for (int i = 0; i < 4; ++i) ds.AppendRecord({i});
  DataSource src;
  src.SetDataSet(&ds);
  t.SetDataSource(&src);
  EXPECT_EQ(t.VisibleRowCount(), 0) << "the data set is not open";
  // The table is not touched again after SetDataSource; opening the data set alone brings the four
  // rows into view.
  ds.Open();
  EXPECT_EQ(t.VisibleRowCount(), 4);
  t.SetFilterText("x");
  EXPECT_EQ(t.VisibleRowCount(), 0) << "a filter makes the view list count";
}

TEST(DataTable, ClearColumnsKeepsRowsAndSort) {
  TUIDataTable t;
  FillDataTable(t, 3);
  // Sorted by "A", yet SortColID later answers "a", and the sort outlives its column.
  t.SortBy("A", TUIColumnSortDir::sdDesc);
  EXPECT_EQ(ViewRows(t), std::vector<int>({2, 1, 0}));
  t.ClearColumns();
  EXPECT_EQ(t.ColumnCount(), 0);
  EXPECT_EQ(t.MemRowCount(), 3);
  EXPECT_EQ(t.SortColID(), "a") << "the column's own ID";
  EXPECT_EQ(t.ColFilterText(0), "");
}
