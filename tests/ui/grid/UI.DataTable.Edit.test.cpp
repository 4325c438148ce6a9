/*
 * Drives the in-place cell editor of a data table with real mouse and key events, then checks the
 * stored texts, the change events and the undo state. Sheet shows a window with an editable
 * three-row table and records what OnCellEdited reports; Open starts the editor by double click
 * and Retype replaces its text. From there Enter validates and stores, while Escape drops the
 * text. Batch mode collects the stored edits until they are applied or cancelled together, and an
 * attached undo stack takes over Ctrl+Z from the table's own history.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"
#include "UI.UndoStack.h"

namespace {

// A shown table with columns code, name, qty and three rows; editing on.
struct Sheet {
  // Key events need the table to have focus, and focus needs an active window, so the constructor
  // shows the window and waits for it before calling setFocus.
  Sheet() {
    Window.resize(500, 300);
    // The window is the parent and owns the table, so T is never deleted by hand.
    T = new TUIDataTable(&Window);
    T->setGeometry(0, 0, 500, 300);
    T->AddColumn("code", "Código", "code", 100);
    T->AddColumn("name", "Nome", "name", 150);
    T->AddColumn("qty", "Qtd", "qty", 80);
    T->BeginRowUpdate();
    T->AddMemRow({"001", "Arroz", "3"});
    T->AddMemRow({"002", "Feijão", "5"});
    T->AddMemRow({"003", "Café", "1"});
    T->EndRowUpdate();
    T->SetAllowEdit(true);
    T->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString& AOld, const QString& ANew) {
      Edited.push_back({ARow, ACol, AOld, ANew});
    };
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    T->setFocus();
  }
  // Aims 20 pixels right of and below the cell's top left corner, so rows must be taller and
  // columns wider than that. The row counts in view order, from the first one below the header
  // area.
  QPoint Cell(int AViewRow, int ACol) const {
    return QPoint(T->ColumnX(ACol) + 20, T->TopAreaHeight() + AViewRow * T->RowHeight() + 20);
  }
  void Open(int AViewRow, int ACol) {
    QTest::mouseDClick(T, Qt::LeftButton, {}, Cell(AViewRow, ACol));
    QTest::mouseRelease(T, Qt::LeftButton, {}, Cell(AViewRow, ACol));
  }
  // Clears the open editor's text with real keys, then types.
  void Retype(const QString& AText) {
    // Backspace removes what is left of the cursor, so the cursor must be at the end first;
    // otherwise the text after it would stay and the loop would not finish.
    QTest::keyClick(T, Qt::Key_End);
    while (!T->EditValue().isEmpty()) QTest::keyClick(T, Qt::Key_Backspace);
    QTest::keyClicks(T, AText);
  }
  QWidget Window;
  TUIDataTable* T;
  std::vector<TUICellChange> Edited;
};

}  // namespace

TEST(DataTableEdit, TypingEnterCommitsOnceAndEscapeRestores) {
  Sheet S;
  QTest::keyClicks(S.T, "zz");
  EXPECT_FALSE(S.T->Editing()) << "keys alone open no editor";
  EXPECT_EQ(S.T->GetMemCellValue(0, 1), "Arroz");

  S.Open(1, 1);
  ASSERT_TRUE(S.T->Editing());
  EXPECT_EQ(std::make_pair(S.T->EditRow(), S.T->EditCol()), std::make_pair(1, 1));
  EXPECT_EQ(S.T->EditValue(), "Feijão");
  // The editor opens with the cursor behind the last of the six characters, so typing appends.
  EXPECT_EQ(S.T->EditCursor(), 6);
  QTest::keyClicks(S.T, " preto");
  QTest::keyClick(S.T, Qt::Key_Home);
  QTest::keyClick(S.T, Qt::Key_Delete);
  QTest::keyClicks(S.T, "f");
  EXPECT_EQ(S.T->EditValue(), "feijão preto");
  QTest::keyClick(S.T, Qt::Key_Return);
  EXPECT_FALSE(S.T->Editing());
  EXPECT_EQ(S.T->GetMemCellValue(1, 1), "feijão preto");
  // A whole series of keystrokes gives one event, raised by the commit and carrying the text from
  // before the editor opened.
  ASSERT_EQ(S.Edited.size(), 1u);
  EXPECT_EQ(S.Edited[0].Row, 1);
  EXPECT_EQ(S.Edited[0].Col, 1);
  EXPECT_EQ(S.Edited[0].OldValue, "Feijão");
  EXPECT_EQ(S.Edited[0].NewValue, "feijão preto");
  EXPECT_TRUE(S.T->IsCellModified(1, 1));
  QTest::keyClick(S.T, Qt::Key_Return);
  EXPECT_EQ(S.Edited.size(), 1u) << "Enter with the editor closed edits nothing";

  S.Open(2, 2);
  S.Retype("99");
  QTest::keyClick(S.T, Qt::Key_Escape);
  EXPECT_FALSE(S.T->Editing());
  EXPECT_EQ(S.T->GetMemCellValue(2, 2), "1");
  EXPECT_EQ(S.Edited.size(), 1u);

  // An unchanged commit is reported, but nothing is recorded.
  S.Open(0, 0);
  QTest::keyClick(S.T, Qt::Key_Enter);
  ASSERT_EQ(S.Edited.size(), 2u);
  EXPECT_EQ(S.Edited[1].OldValue, S.Edited[1].NewValue);
  EXPECT_EQ(S.T->ModifiedCellCount(), 1);

  // Ctrl+Z undoes the table's own history and Ctrl+Y redoes it.
  QTest::keyClick(S.T, Qt::Key_Z, Qt::ControlModifier);
  // The unchanged commit on cell (0, 0) left no step, so the first undo already reaches the edit
  // of cell (1, 1).
  EXPECT_EQ(S.T->GetMemCellValue(1, 1), "Feijão");
  EXPECT_FALSE(S.T->IsCellModified(1, 1));
  QTest::keyClick(S.T, Qt::Key_Y, Qt::ControlModifier);
  EXPECT_EQ(S.T->GetMemCellValue(1, 1), "feijão preto");

  // A handler on double click switches editing off.
  int dbl = -1;
  S.T->SetOnRowDblClick([&](QObject*, int ARow) { dbl = ARow; });
  EXPECT_FALSE(S.T->AllowEdit());
  S.Open(2, 1);
  EXPECT_EQ(dbl, 2);
  EXPECT_FALSE(S.T->Editing());
}

TEST(DataTableEdit, RefusedValueKeepsTheEditorOpenWithTheReason) {
  Sheet S;
  // The name is required and takes 3 to 8 characters. For the code column 0 and 0 set no limits:
  // the four characters of 0123 are stored below.
  S.T->SetColValidation("name", true, 3, 8, "");
  S.T->SetColValidation("code", false, 0, 0, "");
  S.T->OnValidate = [](QObject*, int, int ACol, const QString& AValue, bool& AValid, QString& AMessage) {
    if (ACol == 0 && !AValue.startsWith('0')) {
      AValid = false;
      AMessage = "Código começa com 0";
    }
    if (AValue == "silent") AValid = false;  // no message: passes
  };
  struct Case {
    int Col;
    QString Typed;
    QString Error;  // empty: stored
  };
  // Three spaces count as empty for a required column. The cases share one sheet, so a stored
  // value is the starting text of later cases on that column; silent has six characters and meets
  // the length rule, leaving only the handler to object.
  const Case cases[] = {
      {1, "   ", "Obrigatório"},        {1, "ab", "Mínimo de 3 caracteres"}, {1, "abcdefghi", "Máximo de 8 caracteres"},
      {0, "123", "Código começa com 0"}, {1, "silent", ""},    {0, "0123", ""},
  };
  for (const Case& c : cases) {
    S.Edited.clear();
    S.Open(0, c.Col);
    // Read with the editor already open: opening changes nothing in storage, so this is the text a
    // refused value must leave in place.
    const QString before = S.T->GetMemCellValue(0, c.Col);
    S.Retype(c.Typed);
    QTest::keyClick(S.T, Qt::Key_Return);
    if (c.Error.isEmpty()) {
      EXPECT_FALSE(S.T->Editing()) << c.Typed.toStdString();
      EXPECT_EQ(S.T->GetMemCellValue(0, c.Col), c.Typed);
      EXPECT_EQ(S.Edited.size(), 1u);
      continue;
    }
    EXPECT_TRUE(S.T->Editing()) << c.Typed.toStdString();
    EXPECT_EQ(S.T->EditError(), c.Error);
    EXPECT_EQ(S.T->EditValue(), c.Typed) << "the typed text stays for correction";
    EXPECT_EQ(S.T->GetMemCellValue(0, c.Col), before);
    EXPECT_TRUE(S.Edited.empty());
    QTest::keyClicks(S.T, "x");
    EXPECT_TRUE(S.T->EditError().isEmpty()) << "typing clears the reason";
    QTest::keyClick(S.T, Qt::Key_Escape);
    EXPECT_EQ(S.T->GetMemCellValue(0, c.Col), before);
  }
  EXPECT_EQ(S.T->ValidateCell(0, 9, ""), "") << "no such column: valid";
}

TEST(DataTableEdit, BatchEditsApplyOrCancelTogether) {
  Sheet S;
  S.T->SetBatchEdit(true);
  std::vector<TUICellChanges> applied;
  S.T->OnBatchApply = [&](QObject*, const TUICellChanges& AChanges) { applied.push_back(AChanges); };

  S.T->ApplyBatchEdits();
  EXPECT_TRUE(applied.empty()) << "nothing pending: no event";

  S.Open(2, 2);
  S.Retype("7");
  QTest::keyClick(S.T, Qt::Key_Return);
  S.T->EditCell(0, 1, "Arroz integral");
  S.T->EditCell(0, 1, "Arroz parboilizado");
  S.Open(1, 0);
  S.Retype("020");  // still open: committed by the apply
  const TUICellChanges pending = S.T->PendingEdits();
  // The two edits of cell (0, 1) are merged into one entry with the first old text and the last
  // new one. Entries come by row, although cell (2, 2) was edited first, and the text in the open
  // editor is not counted yet.
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_EQ(std::make_tuple(pending[0].Row, pending[0].Col, pending[0].OldValue, pending[0].NewValue),
            std::make_tuple(0, 1, QString("Arroz"), QString("Arroz parboilizado")));
  S.T->ApplyBatchEdits();
  EXPECT_FALSE(S.T->Editing());
  ASSERT_EQ(applied.size(), 1u);
  // The apply commits the open editor first, so cell (1, 0) joins as the middle entry between rows
  // 0 and 2.
  ASSERT_EQ(applied[0].size(), 3u);
  EXPECT_EQ(applied[0][1].Row, 1);
  EXPECT_EQ(applied[0][1].NewValue, "020");
  EXPECT_EQ(S.T->ModifiedCellCount(), 0);
  EXPECT_FALSE(S.T->CanUndo());
  EXPECT_EQ(S.T->GetMemCellValue(1, 0), "020") << "the texts stay as edited";

  S.T->EditCell(1, 1, "A");
  S.T->EditCell(1, 1, "B");
  S.Open(2, 1);
  S.Retype("Cha");
  // Forgets the events of the two EditCell calls, so that only those raised by the cancel are
  // counted.
  S.Edited.clear();
  S.T->CancelBatchEdits();
  EXPECT_FALSE(S.T->Editing());
  EXPECT_EQ(S.T->GetMemCellValue(1, 1), "Feijão");
  EXPECT_EQ(S.T->GetMemCellValue(2, 1), "Café");
  // Cell (1, 1) goes from B straight back to its first text, without passing through A. Cha was
  // never committed, so dropping it raises no event.
  ASSERT_EQ(S.Edited.size(), 1u) << "one event per reverted cell";
  EXPECT_EQ(S.Edited[0].NewValue, "Feijão");
  EXPECT_EQ(S.Edited[0].OldValue, "B");
}

TEST(DataTableEdit, EditsGoOntoTheUndoStack) {
  Sheet S;
  TUIUndoStack stack;
  S.T->SetUndoStack(&stack);
  S.T->SetUndoEnabled(true);
  S.Open(0, 1);
  S.Retype("Arroz 5kg");
  QTest::keyClick(S.T, Qt::Key_Return);
  S.T->EditCell(1, 2, "6");
  S.T->EditCell(1, 2, "6");  // unchanged: nothing
  EXPECT_EQ(stack.UndoCount(), 2);
  QTest::keyClick(S.T, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(S.T->GetMemCellValue(1, 2), "5");
  QTest::keyClick(S.T, Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(S.T->GetMemCellValue(0, 1), "Arroz");
  EXPECT_EQ(S.T->ModifiedCellCount(), 0) << "the pending set follows the stack";
  // Ctrl+Shift+Z is a second key for redo, next to Ctrl+Y.
  QTest::keyClick(S.T, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_EQ(S.T->GetMemCellValue(0, 1), "Arroz 5kg");
  EXPECT_TRUE(S.T->IsCellModified(0, 1));

  // Ctrl+V in the editor inserts the clipboard as one line.
  ClipboardSetText("a\r\nb\nc");
  S.Open(2, 1);
  QTest::keyClick(S.T, Qt::Key_Home);
  QTest::keyClick(S.T, Qt::Key_V, Qt::ControlModifier);
  // CR LF counts as one break here and gives one space, unlike in a copied cell. The inserted text
  // is five characters long, hence cursor position 5.
  EXPECT_EQ(S.T->EditValue(), "a b cCafé");
  EXPECT_EQ(S.T->EditCursor(), 5);
  // The stack is declared after the sheet and is destroyed before it, so undo is switched off
  // while both still exist.
  S.T->SetUndoEnabled(false);
}
