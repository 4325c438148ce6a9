#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWindow>

#include "UI.DataTable.h"
#include "KeysSentAgain.h"

namespace {

// How a key reaches the window: from the window system, or handed back by the
// accessibility bridge (sent again, not spontaneous, with its text).
enum class TDelivery { Direct, Bridge };

void Key(QWindow* AWindow, TDelivery AHow, int AKey, const QString& AText = QString()) {
  if (AHow == TDelivery::Direct) {
    QTest::keyClick(AWindow, Qt::Key(AKey), Qt::NoModifier);
    return;
  }
  SendKeyAgain(AWindow, AKey, AText);
}

void Type(QWindow* AWindow, TDelivery AHow, const QString& AText) {
  for (QChar c : AText) {
    const int key = c.isDigit() ? Qt::Key_0 + c.digitValue() : c == u',' ? int(Qt::Key_Comma) : int(c.toUpper().unicode());
    if (AHow == TDelivery::Direct)
      QTest::keyClick(AWindow, c.toLatin1());
    else
      Key(AWindow, AHow, key, QString(c));
  }
}

// A shown table of products: code, name, counted quantity (the one column
// typed into) and a row action.
struct Counts {
  Counts() {
    Window.resize(620, 300);
    T = new TUIDataTable(&Window);
    T->setGeometry(0, 0, 600, 280);
    T->AddColumn("code", "Código", "code", 100);
    T->AddColumn("name", "Produto", "name", 200);
    T->AddColumn("qty", "Contado", "qty", 100);
    T->AddColumn("_acoes", "", "_acoes", 60, false);
    T->SetColType("_acoes", TUIColType::ctAction);
    T->AddActionToCol("_acoes", "<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "Remover", 0);
    T->BeginRowUpdate();
    T->AddMemRow({"001", "Arroz", "", ""});
    T->AddMemRow({"002", "Feijão", "5", ""});
    T->AddMemRow({"003", "Café", "", ""});
    T->EndRowUpdate();
    T->SetAllowEdit(true);
    T->SetEditableColumns({"qty"});
    T->OnCellEdited = [this](QObject*, int ARow, int ACol, const QString&, const QString& ANew) {
      Edited << QString("%1:%2=%3").arg(ARow).arg(ACol).arg(ANew);
    };
    T->OnKeyDown = [this](QObject*, int AKey, Qt::KeyboardModifiers) { Seen << AKey; };
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    T->setFocus();
  }
  QWindow* Win() { return Window.windowHandle(); }
  QWidget Window;
  TUIDataTable* T;
  QStringList Edited;
  QList<int> Seen;
};

}  // namespace

TEST(DataTableKeyEdit, TypingAndF2EditTheCellEnterCommitsEscCancels) {
  for (TDelivery how : {TDelivery::Direct, TDelivery::Bridge}) {
    SCOPED_TRACE(how == TDelivery::Direct ? "direct" : "bridge");
    Counts C;
    // On the first row, whose focus cell ("Código") is not typed into: a
    // digit opens the row's count with that digit.
    Key(C.Win(), how, Qt::Key_Down);
    ASSERT_EQ(C.T->FocusedRow(), 0);
    Type(C.Win(), how, "12,5");
    ASSERT_TRUE(C.T->Editing());
    EXPECT_EQ(C.T->EditCol(), 2);
    EXPECT_EQ(C.T->FocusCol(), 2) << "the keyboard is on the cell being typed";
    EXPECT_EQ(C.T->EditValue(), "12,5");
    Key(C.Win(), how, Qt::Key_Return, "\r");
    EXPECT_FALSE(C.T->Editing());
    EXPECT_EQ(C.T->GetMemCellValue(0, 2), "12,5");

    // F2 keeps the text and puts the caret at its end; Esc drops what was typed.
    Key(C.Win(), how, Qt::Key_Down);
    Key(C.Win(), how, Qt::Key_F2);
    ASSERT_TRUE(C.T->Editing());
    EXPECT_EQ(std::make_pair(C.T->EditRow(), C.T->EditValue()), std::make_pair(1, QString("5")));
    Key(C.Win(), how, Qt::Key_Backspace, "\b");
    Type(C.Win(), how, "9");
    EXPECT_EQ(C.T->EditValue(), "9");
    Key(C.Win(), how, Qt::Key_Escape, "\x1b");
    EXPECT_FALSE(C.T->Editing());
    EXPECT_EQ(C.T->GetMemCellValue(1, 2), "5");

    // Space is no text to start with: it runs nothing here and opens nothing.
    Key(C.Win(), how, Qt::Key_Space, " ");
    EXPECT_FALSE(C.T->Editing());
    EXPECT_EQ(C.Edited, QStringList{"0:2=12,5"});
    EXPECT_TRUE(C.Seen.contains(Qt::Key_Space)) << "a key the table did not use reaches its page";
  }
}

TEST(DataTableKeyEdit, OnlyEditableCellsOpenByKeyOrDoubleClick) {
  Counts C;
  // A double click on a read-only cell opens nothing; on the count it does.
  const auto cell = [&](int ARow, int ACol) {
    return QPoint(C.T->ColumnX(ACol) + 20, C.T->TopAreaHeight() + ARow * C.T->RowHeight() + 20);
  };
  QTest::mouseDClick(C.T, Qt::LeftButton, {}, cell(0, 1));
  EXPECT_FALSE(C.T->Editing());
  QTest::mouseDClick(C.T, Qt::LeftButton, {}, cell(0, 2));
  EXPECT_TRUE(C.T->Editing());
  QTest::keyClick(C.T, Qt::Key_Escape);

  // Without editing allowed, or with no column to type into, keys open nothing
  // and the page sees them as before.
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0) C.T->SetAllowEdit(false);
    else {
      C.T->SetAllowEdit(true);
      C.T->SetEditableColumns({});
    }
    C.Seen.clear();
    QTest::keyClick(C.T, Qt::Key_F2);
    QTest::keyClicks(C.T, "7");
    EXPECT_FALSE(C.T->Editing()) << pass;
    EXPECT_EQ(C.Seen, (QList<int>{Qt::Key_F2, Qt::Key_7})) << pass;
  }
}
