/*
 * Checks copying rows of a data table to the clipboard as TAB-separated lines under a header line,
 * and pasting such text back into its cells. FillClipboard loads four stored rows and Column reads
 * one stored column back, so expectations on pasted cells speak of storage rows, not of a filtered
 * or sorted view. The copy tests go through the real clipboard, while the undo tests hand literal
 * text straight to PasteText. A paste counts as one step, on the attached undo stack as well as in
 * the table's own history.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.UndoStack.h"

namespace {

// Columns: code, name, hidden note, qty; four rows.
void FillClipboard(TUIDataTable& T) {
  T.AddColumn("code", "Code", "code", 80);
  T.AddColumn("name", "Name", "name", 120);
  T.AddColumn("note", "Note", "note", 80);
  T.AddColumn("qty", "Qty", "qty", 60);
  T.ColumnsForEdit()[2].Visible = false;
  T.SetColType("qty", TUIColType::ctNumber);
  T.BeginRowUpdate();
  T.AddMemRow({"A1", "Caf\u00e9", "n0", "3"});
  T.AddMemRow({"B2", "A\u00e7\u00facar", "n1", "10"});
  T.AddMemRow({"", "Feij\u00e3o", "n2", "7"});
  T.AddMemRow({"D4", "Arroz", "n3", "1"});
  T.EndRowUpdate();
}

// Reads in storage order and takes hidden columns too, so a value that slipped into the hidden
// note would show up here.
QStringList Column(const TUIDataTable& T, int ACol) {
  QStringList out;
  for (int r = 0; r < T.MemRowCount(); ++r) out << T.GetMemCellValue(r, ACol);
  return out;
}

}  // namespace

TEST(DataTableClipboard, CopiesTheSelectionOrEveryStoredRow) {
  TUIDataTable t;
  FillClipboard(t);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  t.SetFilterText("a");  // Feijão holds no plain a
  t.SortBy("qty", TUIColumnSortDir::sdDesc);

  t.CopySelectedRows();
  EXPECT_EQ(ClipboardGetText(),
            "Code\tName\tQty\r\n"
            "A1\tCaf\u00e9\t3\r\n"
            "B2\tA\u00e7\u00facar\t10\r\n"
            "\tFeij\u00e3o\t7\r\n"  // an empty first cell keeps its TAB
            "D4\tArroz\t1\r\n")
      << "nothing selected: every stored row in storage order";

  // The view is B2 (10), A1 (3), D4 (1), so view row 1 is stored row 0 and view row 0 is stored
  // row 1.
  t.SelectRow(1);
  t.AddToSelection(0);
  t.CopySelectedRows();
  EXPECT_EQ(ClipboardGetText(),
            "Code\tName\tQty\r\n"
            "A1\tCaf\u00e9\t3\r\n"
            "B2\tA\u00e7\u00facar\t10\r\n")
      << "view rows 1 and 0 of the descending view (Feij\u00e3o has no plain a), in selection order";
}

TEST(DataTableClipboard, ATabOrLineBreakInsideACellCannotShiftAPasteBack) {
  TUIDataTable t;
  FillClipboard(t);
  // The TAB, the CR and the LF turn into one space apiece, which is why two spaces stand before
  // the last word.
  t.SetMemCellValue(0, 1, "Caf\u00e9\tforte\r\nmo\u00eddo");
  t.CopySelectedRows();
  const QString copied = ClipboardGetText();
  EXPECT_TRUE(copied.contains("A1\tCaf\u00e9 forte  mo\u00eddo\t3\r\n")) << copied.toStdString();

  TUIDataTable u;
  FillClipboard(u);
  u.SetAllowEdit(true);
  u.FocusRow(0);
  u.PasteText(copied);
  EXPECT_EQ(Column(u, 0), QStringList({"A1", "B2", "", "D4"}));
  EXPECT_EQ(Column(u, 1).first(), "Caf\u00e9 forte  mo\u00eddo");
  EXPECT_EQ(Column(u, 3), QStringList({"3", "10", "7", "1"})) << "every value landed in its own column";
}

TEST(DataTableClipboard, PasteValidatesEachCellAndIsOneUndoStep) {
  // Declared before the table, so it is destroyed after it and outlives the pointer the table was
  // given.
  TUIUndoStack stack;
  TUIDataTable t;
  FillClipboard(t);
  t.SetUndoStack(&stack);
  t.SetUndoEnabled(true);
  t.SetAllowEdit(true);
  t.ColumnsForEdit()[0].MaxLength = 2;  // code
  t.ColumnsForEdit()[1].Required = true;  // name
  t.OnValidate = [](QObject*, int, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    if (ACol == 3 && AValue.toInt() < 0) {
      AValid = false;
      AMessage = "negative";
    }
  };
  int edited = 0;
  t.OnCellEdited = [&](QObject*, int, int, const QString&, const QString&) { ++edited; };
  t.FocusRow(1);
  t.FocusColumn(0);

  // Header line skipped; the hidden note column is jumped over; the fourth
  // field has no column left; an empty line takes its row and fills nothing;
  // lines past the last row are dropped.
  t.PasteText("Code\tName\tQty\r\n"
              "XX\tMilho\t5\textra\r\n"
              "TOO LONG\t\t-3\n"
              "\r"
              "ZZ\tSal\t8\r\n");
  // The paste starts at row 1. Row 2 keeps all its cells because its three values are refused one
  // by one, the lone CR uses up row 3, and ZZ would need row 4.
  EXPECT_EQ(Column(t, 0), QStringList({"A1", "XX", "", "D4"})) << "TOO LONG is over the length limit";
  EXPECT_EQ(Column(t, 1), QStringList({"Caf\u00e9", "Milho", "Feij\u00e3o", "Arroz"})) << "an empty name is required";
  EXPECT_EQ(Column(t, 2), QStringList({"n0", "n1", "n2", "n3"})) << "hidden column untouched";
  EXPECT_EQ(Column(t, 3), QStringList({"3", "5", "7", "1"})) << "a negative quantity fails OnValidate";
  // Only XX, Milho and 5 were stored; refused cells raise no event.
  EXPECT_EQ(edited, 3);
  ASSERT_TRUE(stack.CanUndo());
  EXPECT_EQ(stack.UndoCaption(), "Colar");
  EXPECT_EQ(t.History()->UndoCount(), 1);

  ASSERT_TRUE(stack.Undo());
  EXPECT_EQ(Column(t, 0), QStringList({"A1", "B2", "", "D4"}));
  EXPECT_EQ(Column(t, 1), QStringList({"Caf\u00e9", "A\u00e7\u00facar", "Feij\u00e3o", "Arroz"}));
  EXPECT_EQ(Column(t, 3), QStringList({"3", "10", "7", "1"}));
  EXPECT_FALSE(stack.CanUndo()) << "one step undid the whole paste";
  ASSERT_TRUE(stack.Redo());
  EXPECT_EQ(Column(t, 1), QStringList({"Caf\u00e9", "Milho", "Feij\u00e3o", "Arroz"}));
}

TEST(DataTableClipboard, OneValueGoesIntoEverySelectedRow) {
  TUIUndoStack stack;
  TUIDataTable t;
  FillClipboard(t);
  t.SetUndoStack(&stack);
  t.SetUndoEnabled(true);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);

  t.FocusRow(0);
  t.PasteText("x");
  EXPECT_EQ(Column(t, 0), QStringList({"A1", "B2", "", "D4"})) << "editing is off";

  t.SetAllowEdit(true);
  t.SelectRow(0);
  t.AddToSelection(2);
  t.AddToSelection(3);
  t.FocusRow(3);
  t.FocusColumn(3);
  // The line break at the end does not make this two lines: 42 is still a single value and goes to
  // stored rows 0, 2 and 3.
  t.PasteText("42\r\n");
  EXPECT_EQ(Column(t, 3), QStringList({"42", "10", "42", "42"}));
  EXPECT_EQ(stack.UndoCaption(), "Colar");
  ASSERT_TRUE(stack.Undo());
  EXPECT_EQ(Column(t, 3), QStringList({"3", "10", "7", "1"}));
  EXPECT_FALSE(stack.CanUndo());

  // The undone paste is still there to redo, so the stack is emptied first. The focused column is
  // still the quantity, where the undo put 3 back in row 0.
  stack.Clear();
  t.ClearSelection();
  t.FocusRow(0);
  const int steps = t.History()->UndoCount();
  t.PasteText("3");
  EXPECT_FALSE(stack.CanUndo()) << "the cell already held the text: no step";
  EXPECT_EQ(t.History()->UndoCount(), steps);
}
