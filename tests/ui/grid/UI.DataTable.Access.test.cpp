#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QEventLoop>
#include <QLocale>
#include <QTest>
#include <QTimer>
#include <set>

#include "UI.Accessibility.Qt.h"
#include "UI.DataTable.h"

namespace {

struct Seen {
  QAccessible::Event Type;
  QObject* Object;
  QAccessible::Id Id;
  bool Checked = false;  // a state change of the checked state
  QString Text;          // a text change: "position+inserted" or "position-removed"
};

std::vector<Seen>& Events() {
  static std::vector<Seen> events;
  return events;
}

void Capture(QAccessibleEvent* AEvent) {
  QAccessibleInterface* iface = AEvent->accessibleInterface();
  Seen e{AEvent->type(), AEvent->object(), iface ? QAccessible::uniqueId(iface) : 0, false, QString()};
  if (AEvent->type() == QAccessible::StateChanged)
    e.Checked = static_cast<QAccessibleStateChangeEvent*>(AEvent)->changedStates().checked;
  if (AEvent->type() == QAccessible::TextInserted) {
    auto* t = static_cast<QAccessibleTextInsertEvent*>(AEvent);
    e.Text = QStringLiteral("%1+%2").arg(t->changePosition()).arg(t->textInserted());
  } else if (AEvent->type() == QAccessible::TextRemoved) {
    auto* t = static_cast<QAccessibleTextRemoveEvent*>(AEvent);
    e.Text = QStringLiteral("%1-%2").arg(t->changePosition()).arg(t->textRemoved());
  }
  Events().push_back(e);
}

class DataTableAccess : public ::testing::Test {
 protected:
  void SetUp() override {
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    InstallQtAccessibility();
    Events().clear();
    FPrevious = SetQtAccessibilityEventHandler(Capture);
    QAccessible::setActive(true);
    Window.resize(600, 340);
    T = new TUIDataTable(&Window);
    T->setGeometry(0, 0, 500, 300);  // 48 px header, five whole rows of 44 px and a part of the sixth
    T->AddColumn("prod", "Produto", "prod", 150);
    T->AddColumn("hidden", "Oculta", "hidden", 80);
    T->AddColumn("price", "Preço", "price", 100);
    T->AddColumn("ok", "Ativo", "ok", 60);
    T->AddColumn("stars", "Nota", "stars", 60);
    T->ColumnsForEdit()[1].Visible = false;
    T->SetColType("price", TUIColType::ctCurrency);
    T->SetColCurrencySymbol("price", "R$ ");
    T->SetColType("ok", TUIColType::ctBoolean);
    T->SetColType("stars", TUIColType::ctRating, 0);
    T->BeginRowUpdate();
    for (int r = 0; r < 20; ++r)
      T->AddMemRow({QString("Item %1").arg(r), "x", QString("%1,50").arg(r), r % 2 ? "TRUE" : "0", "3,6"});
    T->EndRowUpdate();
    T->SetSelectionMode(TUITableSelMode::tsmMultiple);
    Window.show();
    Window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    T->setFocus();
    QApplication::processEvents();
    Events().clear();
  }
  void TearDown() override {
    QAccessible::setActive(false);
    SetQtAccessibilityEventHandler(FPrevious);
    QLocale::setDefault(FSavedLocale);
  }
  QLocale FSavedLocale;
  std::vector<Seen> Of(QAccessible::Event AType) {
    QApplication::processEvents();
    std::vector<Seen> out;
    for (const Seen& s : Events())
      if (s.Type == AType) out.push_back(s);  // item events carry no object
    return out;
  }
  TUIAccQtEventHandler FPrevious = nullptr;
  QWidget Window;
  TUIDataTable* T = nullptr;
};

}  // namespace

TEST_F(DataTableAccess, CountsNamesAndRectangles) {
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->role(), QAccessible::Table);
  QAccessibleTableInterface* table = g->tableInterface();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount(), 20);
  EXPECT_EQ(table->columnCount(), 4) << "hidden columns are not counted";
  EXPECT_EQ(T->AccItemCount(), 21);
  EXPECT_EQ(table->columnDescription(1), "Preço");
  EXPECT_EQ(g->childCount(), 1 + 6) << "the header row and the rows on screen";

  TUIAccInfo header;
  T->GetAccItemInfo(0, header);
  EXPECT_EQ(header.Role, TUIAccRole::arHeader);
  EXPECT_EQ(header.Name, "Produto, Preço, Ativo, Nota");

  struct Cell {
    int Row, Col;
    QString Name;
  };
  const Cell cells[] = {
      {1, 0, "Item 1"}, {2, 1, "R$ 2,50"}, {1, 2, "Sim"}, {2, 2, "Não"}, {0, 3, "4/5"},
  };
  for (const Cell& c : cells) {
    QAccessibleInterface* cell = table->cellAt(c.Row, c.Col);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->text(QAccessible::Name), c.Name) << c.Row << "," << c.Col;
    EXPECT_EQ(cell->role(), QAccessible::Cell);
  }
  TUIAccInfo row;
  T->GetAccItemInfo(2, row);
  EXPECT_EQ(row.Name, "Item 1, R$ 1,50, Sim, 4/5");
  EXPECT_EQ(row.Bounds, QRectF(0, 48 + 44, 500, 44));
  EXPECT_TRUE(row.Actions.Has(TUIAccAction::aaSelect));

  // A partly scrolled row keeps its height above the body; a row scrolled away has no rectangle.
  T->SetScrollPosition(44 + 10);
  EXPECT_EQ(T->AccCellRect(2, -1), QRectF(0, 48 - 10, 500, 44));
  EXPECT_TRUE(T->AccCellRect(1, -1).isEmpty());
  TUIAccInfo price;
  T->GetAccCellInfo(2, 1, price);
  EXPECT_EQ(price.Bounds, QRectF(150, 38, 100, 44)) << "the hidden column leaves no gap";
  int first = 0, count = 0;
  T->GetAccVisibleRows(first, count);
  EXPECT_EQ(std::make_pair(first, count), std::make_pair(2, 6));
  T->AccCellScrollIntoView(20);
  EXPECT_LE(T->ScrollOffset(), 19);
  EXPECT_GT(T->ScrollOffset() + 5, 19);

  // Selecting through the row's action selects and reports the data row.
  int selected = -1;
  T->OnRowSelect = [&](QObject*, int ARow) { selected = ARow; };
  EXPECT_TRUE(table->selectRow(3));
  EXPECT_EQ(T->SelectedRows(), std::vector<int>{3});
  EXPECT_EQ(selected, 3);
  EXPECT_FALSE(T->AccItemDoAction(0, TUIAccAction::aaSelect, QString()));
  T->SetSelectionMode(TUITableSelMode::tsmNone);
  EXPECT_FALSE(T->AccItemDoAction(2, TUIAccAction::aaSelect, QString()));

  // With no rows the table describes its empty state.
  T->EmptyState().SetTitle("Nenhum produto");
  T->ClearMemRows();
  TUIAccInfo info;
  T->GetAccInfo(info);
  EXPECT_TRUE(info.HelpText.startsWith("Nenhum produto. ")) << info.HelpText.toStdString();
  EXPECT_EQ(T->AccItemCount(), 1);
}

TEST_F(DataTableAccess, FocusAndSelectionChangesAreReported) {
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  ASSERT_TRUE(T->hasFocus());
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Down);
  const auto focus = Of(QAccessible::Focus);
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().Id, QAccessible::uniqueId(g->child(2))) << "the focused row, item 2";
  const auto selection = Of(QAccessible::Selection);
  ASSERT_FALSE(selection.empty());
  EXPECT_EQ(selection.back().Id, QAccessible::uniqueId(g->child(2)));
  EXPECT_TRUE(g->child(2)->state().focused);
  EXPECT_TRUE(g->child(2)->state().selected);
  EXPECT_FALSE(g->child(1)->state().selected);

  // A click on a row reports the new selection and focus.
  Events().clear();
  QTest::mouseClick(T, Qt::LeftButton, {}, QPoint(60, 48 + 3 * 44 + 10));
  EXPECT_EQ(T->SelectedRows(), std::vector<int>{3});
  ASSERT_FALSE(Of(QAccessible::Selection).empty());
  EXPECT_EQ(Of(QAccessible::Selection).back().Id, QAccessible::uniqueId(g->child(4)));
  ASSERT_FALSE(Of(QAccessible::Focus).empty());

  // Tab moves the focus column; with editing on the focused cell says so.
  T->SetAllowEdit(true);
  Events().clear();
  QTest::keyClick(T, Qt::Key_Tab);
  EXPECT_EQ(T->FocusCol(), 2) << "the hidden column is skipped";
  ASSERT_FALSE(Of(QAccessible::Focus).empty());
  QAccessibleInterface* cell = g->tableInterface()->cellAt(3, 1);
  EXPECT_TRUE(cell->state().focused);
  EXPECT_EQ(Of(QAccessible::Focus).back().Id, QAccessible::uniqueId(cell));
}

TEST_F(DataTableAccess, RowActionsRunFromTheKeyboardAndThroughAccessibleActions) {
  // A column of row actions: "Baixar", a blank spacer, "Excluir".
  T->AddColumn("_acoes", "", "_acoes", 100, false);
  T->SetColType("_acoes", TUIColType::ctAction);
  T->ColumnsForEdit().back().Actions = {{"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "Baixar", 0},
                                        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "", 0},
                                        {"<svg xmlns=\"http://www.w3.org/2000/svg\"/>", "Excluir", 0}};
  T->SetSelectionMode(TUITableSelMode::tsmSingle);
  std::vector<std::pair<int, int>> runs;
  T->OnActionClick = [&](QObject*, int ARow, int AAction) { runs.emplace_back(ARow, AAction); };

  // Down to a row, Tab along its cells onto each named action, Enter or Space runs it.
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Down);
  for (int i = 0; i < 4; ++i) QTest::keyClick(T, Qt::Key_Tab);  // Preço, Ativo, Nota, Baixar
  EXPECT_EQ(T->FocusedAction(), 0);
  QTest::keyClick(T, Qt::Key_Return);
  QTest::keyClick(T, Qt::Key_Tab);  // over the spacer
  EXPECT_EQ(T->FocusedAction(), 2);
  QTest::keyClick(T, Qt::Key_Space);
  QTest::keyClick(T, Qt::Key_Tab, Qt::ShiftModifier);
  EXPECT_EQ(T->FocusedAction(), 0);
  // Tab past the last action leaves the table.
  QTest::keyClick(T, Qt::Key_Tab);
  QTest::keyClick(T, Qt::Key_Tab);
  EXPECT_EQ(T->FocusedAction(), -1);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{1, 0}, {1, 2}}));

  // Screen readers get them as named actions of the row and of its action cell.
  runs.clear();
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  QAccessibleInterface* row = g->child(3);  // the header, then view rows 0, 1, 2
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->actionInterface(), nullptr);
  const QStringList names = row->actionInterface()->actionNames();
  EXPECT_TRUE(names.contains("Baixar") && names.contains("Excluir")) << names.join(',').toStdString();
  EXPECT_FALSE(names.contains(QString()));
  row->actionInterface()->doAction("Excluir");
  QAccessibleInterface* cell = g->tableInterface()->cellAt(4, 4);
  ASSERT_NE(cell, nullptr);
  EXPECT_TRUE(cell->actionInterface()->actionNames().contains("Baixar"));
  cell->actionInterface()->doAction("Baixar");
  EXPECT_FALSE(g->tableInterface()->cellAt(4, 0)->actionInterface()->actionNames().contains("Baixar"));
  EXPECT_TRUE(runs.empty()) << "answered before the actions run";
  QApplication::processEvents();
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{2, 2}, {4, 0}}));
}

namespace {
// Adds the row actions of a receivables list: "Baixar", a blank spacer,
// "Estornar baixa", "Cancelar título"; the column has no caption on screen.
void AddTitleActions(TUIDataTable* T) {
  T->AddColumn("_acoes", "", "_acoes", 140, false);
  T->SetColType("_acoes", TUIColType::ctAction);
  const QString svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  T->ColumnsForEdit().back().Actions = {
      {svg, "Baixar", 0}, {svg, "", 0}, {svg, "Estornar baixa", 0}, {svg, QString::fromUtf8("Cancelar título"), 0}};
}
}  // namespace

TEST_F(DataTableAccess, EachStopOfTabIsItsOwnNamedElement) {
  AddTitleActions(T);
  T->SetSelectionMode(TUITableSelMode::tsmSingle);
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  // Names leave no gap for the spacer; the actions' column is named.
  TUIAccInfo row;
  T->GetAccItemInfo(1, row);
  EXPECT_EQ(row.Name, QString::fromUtf8("Item 0, R$ 0,50, Não, 4/5, Baixar, Estornar baixa, Cancelar título"));
  EXPECT_EQ(g->tableInterface()->columnDescription(4), QString::fromUtf8("Ações"));
  TUIAccInfo header;
  T->GetAccItemInfo(0, header);
  EXPECT_EQ(header.Name, QString::fromUtf8("Produto, Preço, Ativo, Nota, Ações"));

  QTest::keyClick(T, Qt::Key_Down);
  QApplication::processEvents();
  struct Stop {
    QAccessible::Role Role;
    QString Name;
  };
  const std::vector<Stop> stops = {
      {QAccessible::Cell, "R$ 0,50"},  {QAccessible::Cell, QString::fromUtf8("Não")},
      {QAccessible::Cell, "4/5"},      {QAccessible::PushButton, "Baixar"},
      {QAccessible::PushButton, "Estornar baixa"}, {QAccessible::PushButton, QString::fromUtf8("Cancelar título")},
  };
  std::set<QAccessible::Id> ids;
  for (const Stop& s : stops) {
    Events().clear();
    QTest::keyClick(T, Qt::Key_Tab);
    const auto focus = Of(QAccessible::Focus);
    ASSERT_EQ(focus.size(), 1u) << s.Name.toStdString();
    QAccessibleInterface* at = QAccessible::accessibleInterface(focus.back().Id);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->role(), s.Role) << s.Name.toStdString();
    EXPECT_EQ(at->text(QAccessible::Name), s.Name);
    EXPECT_TRUE(at->state().focused) << s.Name.toStdString();
    EXPECT_EQ(g->focusChild(), at) << s.Name.toStdString();
    ids.insert(focus.back().Id);
    if (s.Role == QAccessible::PushButton) {
      // The button lies inside the row's action cell.
      ASSERT_NE(at->parent(), nullptr);
      EXPECT_EQ(at->parent()->role(), QAccessible::Cell);
      EXPECT_GE(at->parent()->indexOfChild(at), 0);
      EXPECT_FALSE(at->rect().isEmpty());
    }
  }
  EXPECT_EQ(ids.size(), stops.size()) << "every stop is heard as a different element";
}

TEST_F(DataTableAccess, AccessibleActionsAnswerBeforeTheyRun) {
  AddTitleActions(T);
  // An action that opens a dialog: it holds the event loop until closed.
  std::vector<std::pair<int, int>> runs;
  bool answered = false, answeredFirst = true;
  T->OnActionClick = [&](QObject*, int ARow, int AAction) {
    answeredFirst = answeredFirst && answered;
    runs.emplace_back(ARow, AAction);
    QEventLoop dialog;
    QTimer::singleShot(0, &dialog, &QEventLoop::quit);
    dialog.exec();
  };
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  QAccessibleInterface* row = g->child(2);
  row->actionInterface()->doAction(QString::fromUtf8("Cancelar título"));
  answered = true;
  EXPECT_TRUE(runs.empty());
  QApplication::processEvents();
  // The button inside the cell answers its press the same way.
  answered = false;
  QAccessibleInterface* cell = g->tableInterface()->cellAt(3, 4);
  ASSERT_EQ(cell->childCount(), 3);
  QAccessibleInterface* estornar = cell->child(1);
  EXPECT_EQ(estornar->text(QAccessible::Name), "Estornar baixa");
  estornar->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  answered = true;
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_TRUE(QTest::qWaitFor([&] { return runs.size() == 2; }, 2000));
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{1, 3}, {3, 2}}));
  EXPECT_TRUE(answeredFirst);
}

TEST_F(DataTableAccess, TicksAreCheckBoxesTheUserSets) {
  T->SetShowCheckboxes(true);  // multiple selection already
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  QAccessibleTableInterface* table = g->tableInterface();
  EXPECT_EQ(table->columnCount(), 5) << "the check column and the four visible ones";
  EXPECT_EQ(table->cellAt(0, 1)->text(QAccessible::Name), "Item 0") << "columns after the check column";

  // Moving ticks nothing; Space ticks the row the keyboard is on.
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Up);
  EXPECT_TRUE(T->SelectedRows().empty());
  EXPECT_EQ(T->FocusedRow(), 0);
  Events().clear();
  QTest::keyClick(T, Qt::Key_Space);
  EXPECT_EQ(T->SelectedRows(), std::vector<int>{0});
  QAccessibleInterface* row = g->child(1);
  EXPECT_TRUE(row->state().checkable);
  EXPECT_TRUE(row->state().checked);
  // The row and its tick box, the control that changed, each tell it.
  QAccessibleInterface* box = table->cellAt(0, 0);
  std::set<QAccessible::Id> told;
  for (const Seen& s : Of(QAccessible::StateChanged))
    if (s.Checked) told.insert(s.Id);
  EXPECT_EQ(told, (std::set<QAccessible::Id>{QAccessible::uniqueId(row), QAccessible::uniqueId(box)}));

  EXPECT_EQ(box->role(), QAccessible::CheckBox);
  EXPECT_EQ(box->text(QAccessible::Name), "Marcar");
  EXPECT_TRUE(box->state().checked);
  EXPECT_FALSE(table->cellAt(1, 0)->state().checked);
  EXPECT_EQ(table->columnDescription(0), "Marcar");
  // A screen reader ticks through the box or the row.
  table->cellAt(2, 0)->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QApplication::processEvents();
  row->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QApplication::processEvents();
  EXPECT_EQ(T->SelectedRows(), std::vector<int>{2});
  QTest::keyClick(T, Qt::Key_Space);
  EXPECT_EQ(T->SelectedRows(), (std::vector<int>{2, 0}));
}

TEST_F(DataTableAccess, EnterAndTheRowsDefaultActionOpenWhatADoubleClickOpens) {
  // A receivables list: ticks, row actions, and a row that opens on a double click.
  AddTitleActions(T);
  T->SetShowCheckboxes(true);
  std::vector<int> opened;
  std::vector<std::pair<int, int>> runs;
  T->SetOnRowDblClick([&](QObject*, int ARow) { opened.push_back(ARow); });
  T->OnActionClick = [&](QObject*, int ARow, int AAction) { runs.emplace_back(ARow, AAction); };
  T->SetFilterText("Item 1");  // view rows 0, 1, 2 … show stored rows 1, 10, 11 …

  // Enter opens the stored row the keyboard is on; Space ticks it.
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Down);
  QTest::keyClick(T, Qt::Key_Return);
  EXPECT_EQ(opened, std::vector<int>{10});
  QTest::keyClick(T, Qt::Key_Space);
  EXPECT_EQ(T->SelectedRows(), std::vector<int>{1});
  // On a row action, Enter runs the action instead.
  for (int i = 0; i < 4; ++i) QTest::keyClick(T, Qt::Key_Tab);  // Preço, Ativo, Nota, Baixar
  ASSERT_EQ(T->FocusedAction(), 0);
  QTest::keyClick(T, Qt::Key_Return);
  EXPECT_EQ(runs, (std::vector<std::pair<int, int>>{{10, 0}}));
  // Arrows land on the next row, not on its action: Space ticks, Enter opens, Tab starts the row again.
  QTest::keyClick(T, Qt::Key_Down);
  EXPECT_EQ(T->FocusedAction(), -1);
  QTest::keyClick(T, Qt::Key_Space);
  EXPECT_EQ(T->SelectedRows(), (std::vector<int>{1, 2}));
  QTest::keyClick(T, Qt::Key_Return);
  EXPECT_EQ(runs.size(), 1u);
  EXPECT_EQ(opened, (std::vector<int>{10, 11}));
  QTest::keyClick(T, Qt::Key_Tab);
  EXPECT_EQ(T->FocusCol(), 2) << "Preço, the row's first cell after Produto";
  // The double click opens the same.
  const QPointF at = T->AccCellRect(3, 0).center();
  QTest::mouseDClick(T, Qt::LeftButton, {}, at.toPoint());
  EXPECT_EQ(opened, (std::vector<int>{10, 11, 11}));

  // A screen reader's default action is the first one the row offers: it answers, then opens, on that row.
  QAccessibleInterface* row = QAccessible::queryAccessibleInterface(T)->child(4);  // the header, then view rows
  ASSERT_NE(row, nullptr);
  ASSERT_FALSE(row->actionInterface()->actionNames().isEmpty());
  EXPECT_EQ(row->actionInterface()->actionNames().first(), QAccessibleActionInterface::pressAction());
  row->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(opened.size(), 3u) << "answered before the record opens";
  QApplication::processEvents();
  EXPECT_EQ(opened.back(), 12);
  EXPECT_EQ(T->FocusedRow(), 3);

  // A list that opens nothing offers nothing to open and leaves Enter alone.
  T->SetOnRowDblClick(nullptr);
  EXPECT_FALSE(row->actionInterface()->actionNames().contains(QAccessibleActionInterface::pressAction()));
  QTest::keyClick(T, Qt::Key_Return);
  EXPECT_EQ(opened.size(), 4u);
}

TEST_F(DataTableAccess, TheTableIsNamedAndItsEmptyTextEndsInOneStop) {
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  T->setAccessibleName("Contas a receber");
  EXPECT_EQ(g->text(QAccessible::Name), "Contas a receber");
  T->ClearMemRows();
  struct Case {
    const char* Title;
    const char* Description;
    const char* Help;
  };
  const Case cases[] = {
      // Without a description of its own the table's default one follows.
      {"Nenhum item. Digite o código e tecle Enter.", "",
       "Nenhum item. Digite o código e tecle Enter. Quando houver registros, eles aparecem aqui."},
      {"Nenhum produto", "Cadastre o primeiro", "Nenhum produto. Cadastre o primeiro."},
      {"Sem variações", "Informe tamanhos e cores.", "Sem variações. Informe tamanhos e cores."},
  };
  for (const Case& c : cases) {
    T->EmptyState().SetTitle(QString::fromUtf8(c.Title));
    T->EmptyState().SetDescription(QString::fromUtf8(c.Description));
    EXPECT_EQ(g->text(QAccessible::Description).toStdString(), c.Help);
  }
}

namespace {
// What the table's window has announced so far.
QStringList Announced(QWidget& AWindow) {
  QStringList out;
  for (QWidget* w : AWindow.findChildren<QWidget*>())
    if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w); i && i->role() == QAccessible::Notification)
      out << i->text(QAccessible::Name);
  return out;
}
}  // namespace

TEST_F(DataTableAccess, TheCellEditorIsAnEditableTextFollowedUntilItIsStoredOrRefused) {
  T->SetAllowEdit(true);
  T->OnValidate = [](QObject*, int, int, const QString& AValue, bool& AValid, QString& AMessage) {
    AValid = !AValue.startsWith(QLatin1Char('x'));
    if (!AValid) AMessage = QStringLiteral("EAN-13 inválido");
  };
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(T);
  QAccessibleInterface* cell = g->tableInterface()->cellAt(0, 0);
  QTest::keyClick(T, Qt::Key_Down);
  const auto typed = [&](const QString& AKeys) {
    for (QChar c : AKeys) {
      QTest::keyClick(T, c.toLatin1());
      QApplication::processEvents();
    }
  };

  // Typing on the cell opens its editor: the keyboard is in an editable text
  // named by the column, holding what is typed, told key by key.
  Events().clear();
  typed(QStringLiteral("12"));
  ASSERT_TRUE(T->Editing());
  QAccessibleInterface* editor = g->focusChild();
  ASSERT_NE(editor, nullptr);
  ASSERT_NE(editor, cell);
  EXPECT_EQ(editor->role(), QAccessible::EditableText);
  EXPECT_EQ(editor->text(QAccessible::Name), "Produto");
  EXPECT_EQ(editor->text(QAccessible::Value), "12");
  ASSERT_NE(editor->textInterface(), nullptr);
  EXPECT_EQ(editor->textInterface()->text(0, 2), "12");
  EXPECT_EQ(editor->textInterface()->cursorPosition(), 2);
  EXPECT_TRUE(editor->state().focused);
  EXPECT_TRUE(editor->state().editable);
  EXPECT_FALSE(cell->state().focused);
  EXPECT_EQ(cell->text(QAccessible::Name), "Item 0") << "the cell holds what is stored";
  const auto focus = Of(QAccessible::Focus);
  ASSERT_FALSE(focus.empty());
  EXPECT_EQ(focus.back().Id, QAccessible::uniqueId(editor));
  std::vector<QString> texts;
  for (const Seen& e : Events())
    if (!e.Text.isEmpty()) texts.push_back(e.Text);
  EXPECT_EQ(texts, std::vector<QString>{"1+2"}) << "the first key came with the focus";
  Events().clear();
  QTest::keyClick(T, Qt::Key_Backspace);
  QApplication::processEvents();
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].Text, "1-2");
  // A screen reader types through it too.
  ASSERT_NE(editor->editableTextInterface(), nullptr);
  editor->editableTextInterface()->insertText(1, QStringLiteral("2"));
  EXPECT_EQ(T->EditValue(), "12");

  // Enter stores it: the reader is back on the cell, which reads the new text.
  Events().clear();
  QTest::keyClick(T, Qt::Key_Return);
  EXPECT_FALSE(T->Editing());
  EXPECT_EQ(Of(QAccessible::Focus).back().Id, QAccessible::uniqueId(cell));
  EXPECT_EQ(cell->text(QAccessible::Name), "12");
  EXPECT_EQ(g->focusChild(), cell);

  // A refusal is announced and kept in the editor's description; Tab does not
  // leave it behind but tells the reason again; Escape gives the cell back.
  typed(QStringLiteral("x9"));
  Events().clear();
  QTest::keyClick(T, Qt::Key_Return);
  QApplication::processEvents();
  ASSERT_TRUE(T->Editing());
  EXPECT_EQ(editor->text(QAccessible::Description), "EAN-13 inválido");
  bool described = false;
  for (const Seen& e : Events()) described |= e.Type == QAccessible::DescriptionChanged && e.Id == QAccessible::uniqueId(editor);
  EXPECT_TRUE(described);
  EXPECT_EQ(Announced(Window), QStringList{"EAN-13 inválido"});
  QTest::keyClick(T, Qt::Key_Tab);
  QApplication::processEvents();
  EXPECT_TRUE(T->Editing());
  EXPECT_TRUE(T->hasFocus());
  EXPECT_EQ(T->EditValue(), "x9");
  EXPECT_EQ(g->focusChild(), editor);
  EXPECT_EQ(Announced(Window), (QStringList{"EAN-13 inválido", "EAN-13 inválido"}));
  QTest::keyClick(T, Qt::Key_Escape);
  EXPECT_FALSE(T->Editing());
  EXPECT_EQ(cell->text(QAccessible::Name), "12");

  // Tab stores an accepted text as Enter does, and goes on to the next column.
  typed(QStringLiteral("34"));
  QTest::keyClick(T, Qt::Key_Tab);
  EXPECT_FALSE(T->Editing());
  EXPECT_EQ(cell->text(QAccessible::Name), "34");
  EXPECT_EQ(T->FocusedColumn(), 2);
}
