/*
 * Checks the binding between the controls' own accessibility records and Qt's, in both directions.
 * Queries go through QAccessibleInterface to GetAccInfo, and client actions come back through
 * AccDoAction, where the fakes log them. Changes told with UIAccNotify wait for the event loop and
 * then reach Capture, which files them in Seen() for EventsOf and HasEvent to search. A test
 * therefore acts, calls processEvents and only then reads events, clearing Seen() where an earlier
 * step would blur the result. Fakes cover the rules first; real buttons, inputs, selects and
 * toggles follow.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "UI.Accessibility.Qt.h"
#include "UI.Button.h"
#include "UI.Core.h"
#include "UI.Input.h"
#include "UI.Accessibility.Uia.h"
#include "UI.Select.h"
#include "UI.Toggle.h"

namespace {
// A control made of open data: a test fills Info and Items, and each query copies out what they
// hold at that moment. No signal goes out when a test edits them, so it must call UIAccNotify
// itself where an event is expected.
class FakeWidget : public QWidget, public IUIAccessible {
 public:
  TUIAccInfo Info;
  std::vector<TUIAccInfo> Items;
  std::vector<QString> Log;

  // A plain QWidget has the NoFocus policy, while the cases expect enabled fakes to offer
  // SetFocus.
  explicit FakeWidget(QWidget* AParent = nullptr) : QWidget(AParent) { setFocusPolicy(Qt::StrongFocus); }
  void GetAccInfo(TUIAccInfo& AInfo) override { AInfo = Info; }
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override {
    // The action's enum number, a colon, then the value: an invoke without a value logs "0:", a
    // range set to 1.5 logs "6:1.5".
    Log.push_back(QStringLiteral("%1:%2").arg(int(AAction)).arg(AValue));
    if (AAction == TUIAccAction::aaToggle) {
      if (Info.States.Has(TUIAccState::asChecked)) Info.States.Exclude(TUIAccState::asChecked);
      else Info.States.Include(TUIAccState::asChecked);
      // Told after the flag has flipped, so that whoever reads Info in response finds the new
      // state.
      UIAccNotify(this, TUIAccNotifyKind::anState);
    }
    return true;
  }
  int AccItemCount() override { return int(Items.size()); }
  // AIndex must lie below AccItemCount(); it is used as it comes.
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override { AInfo = Items[size_t(AIndex)]; }
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) override {
    Log.push_back(QStringLiteral("item %1:%2").arg(AIndex).arg(int(AAction)));
    return true;
  }
};

// A text control whose Text and Info.Value must hold the same string, as the binding can ask for
// either. SetText keeps them equal, so the tests change the text through it and not by assigning
// Text.
class FakeEdit : public FakeWidget, public IUIAccessibleText, public IUIAccessibleTextFormat {
 public:
  QString Text;
  int Caret = 0, SelStart = 0, SelLength = 0;
  FakeEdit() {
    Info.Role = TUIAccRole::arEdit;
    Info.Actions = {TUIAccAction::aaSetValue};
  }
  void SetText(const QString& AText) {
    Text = AText;
    Info.Value = AText;
  }
  // Takes AValue as the complete new text whatever the action is. Inserting "XY" at 3 in "abcdef"
  // must thus arrive as "abcXYdef", not as the two new letters.
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override {
    FakeWidget::AccDoAction(AAction, AValue);
    SetText(AValue);
    return true;
  }
  QString GetAccText() override { return Text; }
  int AccCaret() override { return Caret; }
  // Without a selection the start is the caret, since SelStart may still hold an older position:
  // Caret 2 and SelLength 0 give 2 and 0.
  void GetAccSelection(int& AStart, int& ALength) override {
    AStart = SelLength ? SelStart : Caret;
    ALength = SelLength;
  }
  // The caret goes to the end of the selection: start 4 and length 2 put it at 6. A length of 0
  // just moves the caret.
  void SetAccSelection(int AStart, int ALength) override {
    SelStart = AStart;
    SelLength = ALength;
    Caret = AStart + ALength;
  }
  // Runs are start, length and style: the first four characters are regular and the rest bold, so
  // nine characters give 0+4 and 4+5. The text needs at least four characters, or the second
  // length turns negative.
  TUIAccTextRuns AccTextRuns() override {
    TUIAccTextStyle bold = MakeAccTextStyle(QStringLiteral("Inter"), 10.5, true, false, 0xFF102030, 0);
    return {{0, 4, MakeAccTextStyle(QStringLiteral("Inter"), 10.5, false, false, 0xFF102030, 0)},
            {4, int(Text.size()) - 4, bold}};
  }
};

// A table of two columns where item 0 is the header and items 1 to 3 are the rows. This numbering
// counts the header while Qt's table rows do not, so table row 1 is item 2 here. Items are 20 high
// and stacked; cells are 100 wide.
class FakeGrid : public FakeWidget, public IUIAccessibleGrid {
 public:
  FakeGrid() {
    Info.Role = TUIAccRole::arTable;
    Items.resize(4);  // header + 3 rows
    for (size_t i = 0; i < Items.size(); ++i) {
      Items[i].Role = i == 0 ? TUIAccRole::arHeader : TUIAccRole::arDataItem;
      Items[i].Actions = {TUIAccAction::aaSelect};
      Items[i].Bounds = QRectF(0, 20.0 * double(i), 200, 20);
    }
    // Item 2 is the row that Qt must report as selected row 1.
    Items[2].States.Include(TUIAccState::asSelected);
  }
  int AccColumnCount() override { return 2; }
  // Given in item numbers, so the first visible row after the header is 1, not 0.
  void GetAccVisibleRows(int& AFirst, int& ACount) override {
    AFirst = 1;
    ACount = 3;
  }
  // ARow is an item number, with 0 for the header. Table row 1, column 1 is therefore asked for as
  // item 2 and answers "r2c1" with bounds 100, 40, 100 x 20 inside the grid.
  void GetAccCellInfo(int ARow, int ACol, TUIAccInfo& AInfo) override {
    AInfo.Role = ARow == 0 ? TUIAccRole::arHeaderItem : TUIAccRole::arCell;
    AInfo.Name = ARow == 0 ? (ACol == 0 ? QStringLiteral("Produto") : QStringLiteral("Preço"))
                           : QStringLiteral("r%1c%2").arg(ARow).arg(ACol);
    AInfo.Bounds = QRectF(100.0 * ACol, 20.0 * ARow, 100, 20);
  }
  void AccCellScrollIntoView(int) override {}
};

// What the tests need from an event, copied out because the event itself belongs to the caller of
// the handler. Object is only compared by address, so it may outlive the widget it points to.
struct SeenEvent {
  QAccessible::Event Type;
  QObject* Object;
  QAccessible::Id Id;
  QString Detail;
};
// One list for the whole process, created at first use; SetUp empties it, so no test sees the
// events of the one before.
std::vector<SeenEvent>& Seen() {
  static std::vector<SeenEvent> seen;
  return seen;
}

void Capture(QAccessibleEvent* AEvent) {
  SeenEvent e{AEvent->type(), AEvent->object(), 0, QString()};
  // Rows and cells have no QObject of their own, so the interface's id is what tells one item from
  // another. It stays 0 when the event carries no interface.
  if (QAccessibleInterface* iface = AEvent->accessibleInterface()) e.Id = QAccessible::uniqueId(iface);
  switch (AEvent->type()) {
    case QAccessible::StateChanged: {
      // These flags say which states changed, not what they are now: checked=1 also stands for a
      // box that has just been cleared.
      auto s = static_cast<QAccessibleStateChangeEvent*>(AEvent)->changedStates();
      e.Detail = QStringLiteral("checked=%1 expanded=%2 selected=%3").arg(s.checked).arg(s.expanded).arg(s.selected);
      break;
    }
    case QAccessible::ValueChanged:
      e.Detail = static_cast<QAccessibleValueChangeEvent*>(AEvent)->value().toString();
      break;
    case QAccessible::TextUpdated: {
      auto* u = static_cast<QAccessibleTextUpdateEvent*>(AEvent);
      // Position, removed text, inserted text: "2-cd+XY" means that "cd" at offset 2 gave way to
      // "XY". An insertion alone is written "6+g" and a removal alone "4-ef".
      e.Detail = QStringLiteral("%1-%2+%3").arg(u->changePosition()).arg(u->textRemoved(), u->textInserted());
      break;
    }
    case QAccessible::TextInserted: {
      auto* u = static_cast<QAccessibleTextInsertEvent*>(AEvent);
      e.Detail = QStringLiteral("%1+%2").arg(u->changePosition()).arg(u->textInserted());
      break;
    }
    case QAccessible::TextRemoved: {
      auto* u = static_cast<QAccessibleTextRemoveEvent*>(AEvent);
      e.Detail = QStringLiteral("%1-%2").arg(u->changePosition()).arg(u->textRemoved());
      break;
    }
    case QAccessible::TextCaretMoved:
      e.Detail = QString::number(static_cast<QAccessibleTextCursorEvent*>(AEvent)->cursorPosition());
      break;
    // Focus and selection events keep an empty Detail; their Type and Id say enough.
    default:
      break;
  }
  Seen().push_back(e);
}

// Routes the binding's events to Capture for one test and puts things back afterwards. Every case
// here that reads Seen() depends on this set-up.
class UIAccessibilityQt : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallQtAccessibility();  // other tests may have replaced the hook
    Seen().clear();
    // Qt's own gate stays shut without a platform bridge; the binding's
    // events are caught where it hands them to Qt.
    FPrevious = SetQtAccessibilityEventHandler(Capture);
    // The binding raises nothing while accessibility is inactive, so this has to be on before a
    // test acts.
    QAccessible::setActive(true);
  }
  void TearDown() override {
    QAccessible::setActive(false);
    // Hands back the handler found in SetUp, so that events of later tests do not end up in
    // Seen().
    SetQtAccessibilityEventHandler(FPrevious);
  }
  TUIAccQtEventHandler FPrevious = nullptr;
};

// Returns copies in order of arrival, so the result stays usable after Seen() is cleared.
std::vector<SeenEvent> EventsOf(QObject* AObject) {
  std::vector<SeenEvent> out;
  for (const auto& e : Seen())
    if (e.Object == AObject) out.push_back(e);
  return out;
}
}  // namespace

// Builds one fake for each kind of control and compares everything Qt reports about it with a
// table. The widgets differ in role, actions and states alone, so a wrong answer points to the
// translation of that one trait.
TEST_F(UIAccessibilityQt, ControlsDescribeThemselves) {
  QWidget window;
  auto* button = new FakeWidget(&window);
  button->Info.Role = TUIAccRole::arButton;
  button->setToolTip(QStringLiteral("Gravar a venda"));  // no name: the hint is the name
  button->Info.Actions = {TUIAccAction::aaInvoke};
  auto* toggle = new FakeWidget(&window);
  toggle->Info.Role = TUIAccRole::arCheckBox;
  toggle->Info.Name = QStringLiteral("Ativo");
  toggle->Info.Actions = {TUIAccAction::aaToggle};
  toggle->Info.States = {TUIAccState::asChecked};
  auto* edit = new FakeEdit;
  // FakeEdit takes no parent in its constructor, so it joins the window here, which then also
  // deletes it.
  edit->setParent(&window);
  edit->Info.Name = QStringLiteral("Descrição");
  edit->SetText(QStringLiteral("Café"));
  auto* select = new FakeWidget(&window);
  select->Info.Role = TUIAccRole::arComboBox;
  select->Info.Name = QStringLiteral("Forma de pagamento");
  select->Info.Value = QStringLiteral("Pix");
  select->Info.Actions = {TUIAccAction::aaExpand, TUIAccAction::aaSetValue};
  auto* slider = new FakeWidget(&window);
  slider->Info.Role = TUIAccRole::arSlider;
  slider->Info.Actions = {TUIAccAction::aaSetRange};
  slider->Info.RangeMin = 0;
  slider->Info.RangeMax = 10;
  slider->Info.RangeValue = 4;
  auto* disabled = new FakeWidget(&window);
  disabled->Info.Role = TUIAccRole::arButton;
  disabled->Info.Name = QStringLiteral("Cancelar");
  disabled->setEnabled(false);
  auto* panel = new FakeWidget(&window);  // role arNone: not exposed as ours
  window.resize(400, 300);
  window.show();

  // Value is the text Qt reports, while Value_ and Text tell whether a value or a text interface
  // is offered at all. Action names are compared in order. aaSetValue and aaSetRange give no name
  // there, and a disabled control does not even list SetFocus.
  struct Case {
    QWidget* Widget;
    QAccessible::Role Role;
    QString Name, Value;
    QStringList Actions;
    bool Checked, Expandable, Disabled, Value_, Text;
  } cases[] = {
      {button, QAccessible::PushButton, "Gravar a venda", "", {"Press", "SetFocus"}, false, false, false, false, false},
      {toggle, QAccessible::CheckBox, "Ativo", "", {"Toggle", "SetFocus"}, true, false, false, false, false},
      {edit, QAccessible::EditableText, "Descrição", "Café", {"SetFocus"}, false, false, false, false, true},
      {select, QAccessible::ComboBox, "Forma de pagamento", "Pix", {"expand", "SetFocus"}, false, true, false, false, true},
      {slider, QAccessible::Slider, "", "", {"SetFocus"}, false, false, false, true, false},
      {disabled, QAccessible::PushButton, "Cancelar", "", {}, false, false, true, false, false},
  };
  for (const auto& c : cases) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(c.Widget);
    ASSERT_NE(iface, nullptr);
    EXPECT_EQ(iface->role(), c.Role) << c.Name.toStdString();
    EXPECT_EQ(iface->text(QAccessible::Name), c.Name);
    EXPECT_EQ(iface->text(QAccessible::Value), c.Value);
    EXPECT_EQ(iface->actionInterface()->actionNames(), c.Actions) << c.Name.toStdString();
    const QAccessible::State s = iface->state();
    EXPECT_EQ(bool(s.checked), c.Checked);
    EXPECT_EQ(bool(s.expandable), c.Expandable);
    // Nothing in the table is open, so whatever can expand must also report itself collapsed.
    EXPECT_EQ(bool(s.collapsed), c.Expandable);
    EXPECT_EQ(bool(s.disabled), c.Disabled);
    EXPECT_EQ(iface->valueInterface() != nullptr, c.Value_);
    EXPECT_EQ(iface->textInterface() != nullptr, c.Text);
    EXPECT_EQ(iface->tableInterface(), nullptr);
  }
  QAccessibleInterface* range = QAccessible::queryAccessibleInterface(slider);
  EXPECT_EQ(range->valueInterface()->currentValue().toDouble(), 4);
  EXPECT_EQ(range->valueInterface()->maximumValue().toDouble(), 10);
  // The test sets no step, and a range of 0 to 10 then has to answer 1.
  EXPECT_EQ(range->valueInterface()->minimumStepSize().toDouble(), 1);
  // With role arNone the binding makes no node, yet Qt still answers for the widget with a plain
  // Client interface of its own.
  EXPECT_EQ(MakeQtAccNode(panel), nullptr);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(panel)->role(), QAccessible::Client);
}

// Sends client requests through Qt's action, value and text interfaces and checks what arrives at
// the control. A press waits for the event loop; setting a range or editing text takes effect
// before the call returns.
TEST_F(UIAccessibilityQt, ActionsReachTheControl) {
  FakeWidget button;
  button.Info.Role = TUIAccRole::arButton;
  button.Info.Actions = {TUIAccAction::aaInvoke};
  FakeWidget slider;
  slider.Info.Role = TUIAccRole::arSlider;
  slider.Info.Actions = {TUIAccAction::aaSetRange};
  FakeEdit edit;
  edit.SetText(QStringLiteral("abcdef"));
  button.show();

  QAccessibleInterface* b = QAccessible::queryAccessibleInterface(&button);
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_TRUE(button.Log.empty());  // the press runs from the event loop
  QApplication::processEvents();
  // The 0 is aaInvoke's enum number, as the 6 below is aaSetRange's; reordering that enum means
  // changing these strings.
  EXPECT_EQ(button.Log, std::vector<QString>{"0:"});
  b->actionInterface()->doAction(QAccessibleActionInterface::setFocusAction());
  EXPECT_TRUE(button.hasFocus());

  QAccessible::queryAccessibleInterface(&slider)->valueInterface()->setCurrentValue(1.5);
  EXPECT_EQ(slider.Log, std::vector<QString>{"6:1.5"});

  QAccessibleInterface* e = QAccessible::queryAccessibleInterface(&edit);
  ASSERT_NE(e->editableTextInterface(), nullptr);
  // Offsets count from 0 and the end is exclusive: inserting at 3 gives "abcXYdef", and deleting 0
  // to 3 then leaves "XYdef".
  e->editableTextInterface()->insertText(3, QStringLiteral("XY"));
  EXPECT_EQ(edit.Text, QStringLiteral("abcXYdef"));
  e->editableTextInterface()->deleteText(0, 3);
  EXPECT_EQ(edit.Text, QStringLiteral("XYdef"));
  e->setText(QAccessible::Value, QStringLiteral("novo"));
  EXPECT_EQ(edit.Text, QStringLiteral("novo"));
  // The same interface now answers differently, so it reads the flags on each call. A client must
  // ask for the editable interface again instead of keeping it.
  edit.Info.States.Include(TUIAccState::asReadOnly);
  EXPECT_EQ(e->editableTextInterface(), nullptr);
  EXPECT_TRUE(e->state().readOnly);
}

// The text has 9 characters, the line break at offset 6 included. Its word units start at 0 for
// "ab", 2 for the comma with its space, and 4 for "cd"; the second paragraph starts at 7.
TEST_F(UIAccessibilityQt, TextInterface) {
  FakeEdit edit;
  edit.SetText(QStringLiteral("ab, cd\nef"));
  QAccessibleTextInterface* t = QAccessible::queryAccessibleInterface(&edit)->textInterface();
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->characterCount(), 9);
  // Each row asks for the unit at Offset and for the ones before and after it. Offset 3 lies in
  // the comma unit, so the starts are 2, then 0 before it and 4 after it.
  struct Case {
    int Offset;
    QAccessible::TextBoundaryType Type;
    int At, Before, After;  // start offsets; −1 for none
  } cases[] = {
      {1, QAccessible::WordBoundary, 0, -1, 2},
      {3, QAccessible::WordBoundary, 2, 0, 4},
      {5, QAccessible::LineBoundary, 0, -1, 7},  // no visual lines: paragraphs
      {8, QAccessible::CharBoundary, 8, 7, -1},
  };
  for (const auto& c : cases) {
    int s = -1, e = -1;
    t->textAtOffset(c.Offset, c.Type, &s, &e);
    EXPECT_EQ(s, c.At) << c.Offset;
    const QString before = t->textBeforeOffset(c.Offset, c.Type, &s, &e);
    // An empty result means that there is no such unit; s is then ignored, as it may still hold
    // the start from the call before.
    EXPECT_EQ(before.isEmpty() ? -1 : s, c.Before) << c.Offset;
    const QString after = t->textAfterOffset(c.Offset, c.Type, &s, &e);
    EXPECT_EQ(after.isEmpty() ? -1 : s, c.After) << c.Offset;
  }
  EXPECT_EQ(t->text(2, 6), QStringLiteral(", cd"));
  // Qt passes a start and an end, the control takes a start and a length: 4 to 6 must arrive as 4
  // and 2.
  t->setSelection(0, 4, 6);
  EXPECT_EQ(std::make_pair(edit.SelStart, edit.SelLength), std::make_pair(4, 2));
  EXPECT_EQ(t->selectionCount(), 1);
  // Moving the caret goes through SetAccSelection with length 0, which is why the selection is
  // gone afterwards.
  t->setCursorPosition(2);
  EXPECT_EQ(t->cursorPosition(), 2);
  EXPECT_EQ(t->selectionCount(), 0);
  int s = 0, e = 0;
  // Offset 5 falls in the bold run, reported from 4 to 9 with the end exclusive. Bold becomes
  // weight 700, and the colour 0xFF102030 is split into 16, 32 and 48 without its alpha.
  EXPECT_EQ(t->attributes(5, &s, &e),
            QStringLiteral("font-family:\"Inter\";font-size:10.5pt;font-weight:700;color:rgb(16,32,48)"));
  EXPECT_EQ(std::make_pair(s, e), std::make_pair(4, 9));
}

// Reads the grid both as a tree of rows and cells and as a Qt table. The tree counts the header as
// child 0 while the table leaves it out, so child n is table row n - 1. The grid is on the heap
// because the case deletes it before its end.
TEST_F(UIAccessibilityQt, GridRowsAndCells) {
  auto* grid = new FakeGrid;
  grid->resize(200, 100);
  grid->show();
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(grid);
  QAccessibleTableInterface* table = g->tableInterface();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->rowCount(), 3);
  EXPECT_EQ(table->columnCount(), 2);
  EXPECT_EQ(table->columnDescription(1), QStringLiteral("Preço"));
  EXPECT_EQ(g->childCount(), 4);  // the header row and three rows
  EXPECT_EQ(g->child(0)->role(), QAccessible::Row);
  EXPECT_EQ(g->child(0)->child(1)->role(), QAccessible::ColumnHeader);
  EXPECT_EQ(g->indexOfChild(g->child(2)), 2);
  // The fake marks item 2 as selected, which is row 1 once the header is left out.
  EXPECT_EQ(table->selectedRows(), QList<int>{1});

  QAccessibleInterface* cell = table->cellAt(1, 1);
  ASSERT_NE(cell, nullptr);
  EXPECT_EQ(cell->text(QAccessible::Name), QStringLiteral("r2c1"));
  // Asking twice must give the same object, whether by table or by tree, because clients recognise
  // a cell by its id.
  EXPECT_EQ(QAccessible::uniqueId(cell), QAccessible::uniqueId(table->cellAt(1, 1)));  // same interface
  EXPECT_EQ(cell, g->child(2)->child(1));
  EXPECT_EQ(cell->tableCellInterface()->rowIndex(), 1);
  EXPECT_EQ(cell->tableCellInterface()->columnHeaderCells().at(0)->text(QAccessible::Name),
            QStringLiteral("Preço"));
  EXPECT_EQ(cell->parent()->parent(), g);
  EXPECT_EQ(table->cellAt(3, 0), nullptr);
  const QPoint origin = grid->mapToGlobal(QPoint(0, 0));
  // Qt wants screen coordinates: the cell's own 100, 40 is moved by the grid's position on the
  // screen.
  EXPECT_EQ(cell->rect(), QRect(origin + QPoint(100, 40), QSize(100, 20)));
  // The point 150, 45 lies in column 1, from 100 to 200, and in item 2, from 40 to 60.
  EXPECT_EQ(g->childAt(origin.x() + 150, origin.y() + 45), cell);

  EXPECT_TRUE(table->selectRow(0));
  // Table row 0 reaches the control as item 1; the 3 is aaSelect's enum number.
  EXPECT_EQ(grid->Log, std::vector<QString>{"item 1:3"});

  // Kept as a number because the cell pointer may not be used once the grid is deleted; the lookup
  // by id then shows that the interface went with it.
  const QAccessible::Id cellId = QAccessible::uniqueId(cell);
  // Two items leave the header and item 1, so the cell of item 2 has nothing behind it. Its
  // interface still exists and must say that it is no longer valid.
  grid->Items.resize(2);  // the grid shrank: the cell is gone
  EXPECT_FALSE(cell->isValid());
  delete grid;
  EXPECT_EQ(QAccessible::accessibleInterface(cellId), nullptr);
}

// Follows notifications from UIAccNotify to the events Qt receives: dropped without a client,
// queued until the loop runs, and turned into an event that fits the control. Text steps build on
// each other, since a change is told as the difference from the text last known.
TEST_F(UIAccessibilityQt, NotificationsBecomeEvents) {
  FakeWidget toggle;
  toggle.Info.Role = TUIAccRole::arCheckBox;
  toggle.Info.Actions = {TUIAccAction::aaToggle};
  FakeEdit edit;
  edit.SetText(QStringLiteral("abcdef"));
  edit.show();
  QAccessibleInterface* t = QAccessible::queryAccessibleInterface(&toggle);
  // Asked for its side effect: the binding meets the edit while it still holds "abcdef", the text
  // against which the change below is measured.
  QAccessible::queryAccessibleInterface(&edit);

  // Nothing while no client listens.
  QAccessible::setActive(false);
  UIAccNotify(&toggle, TUIAccNotifyKind::anState);
  QApplication::processEvents();
  EXPECT_TRUE(EventsOf(&toggle).empty());
  QAccessible::setActive(true);

  t->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  // The start "ab" and the end "ef" are shared with the old text, so what is told is "cd" at
  // offset 2 replaced by "XY".
  edit.SetText(QStringLiteral("abXYef"));
  UIAccNotify(&edit, TUIAccNotifyKind::anText);
  edit.Caret = 4;
  UIAccNotify(&edit, TUIAccNotifyKind::anTextSelection);
  EXPECT_TRUE(EventsOf(&toggle).empty());  // raised from the event loop
  QApplication::processEvents();
  const auto toggled = EventsOf(&toggle);
  ASSERT_EQ(toggled.size(), 1u);
  EXPECT_EQ(toggled[0].Type, QAccessible::StateChanged);
  // The flag that changed is checked alone; the fake's AccDoAction flipped it and sent the
  // notification.
  EXPECT_EQ(toggled[0].Detail, QStringLiteral("checked=1 expanded=0 selected=0"));
  EXPECT_TRUE(t->state().checked);
  // An edit has no value interface: its new text goes as a text change only
  // (a value change there makes the platform bridge complain).
  const auto edited = EventsOf(&edit);
  ASSERT_EQ(edited.size(), 2u);
  EXPECT_EQ(edited[0].Type, QAccessible::TextUpdated);
  EXPECT_EQ(edited[0].Detail, QStringLiteral("2-cd+XY"));
  EXPECT_EQ(edited[1].Type, QAccessible::TextCaretMoved);
  EXPECT_EQ(edited[1].Detail, QStringLiteral("4"));
  // A value set in code and told as a state change is a text change too,
  // sent as screen readers echo it: typing inserts, erasing removes.
  const struct {
    const char* Text;
    QAccessible::Event Type;
    const char* Detail;
  } changes[] = {{"abXYefg", QAccessible::TextInserted, "6+g"},
                 {"abXYg", QAccessible::TextRemoved, "4-ef"},
                 {"a12g", QAccessible::TextUpdated, "1-bXY+12"}};
  // The order of the rows matters, as each one starts from the text of the row before: "abXYef"
  // gains "g" at 6, then loses "ef" at 4, and then "bXY" at 1 becomes "12". Running the loop
  // inside keeps the steps from merging into one change.
  for (const auto& c : changes) {
    Seen().clear();
    edit.SetText(QString::fromUtf8(c.Text));
    UIAccNotify(&edit, TUIAccNotifyKind::anState);
    QApplication::processEvents();
    const auto stated = EventsOf(&edit);
    ASSERT_EQ(stated.size(), 1u) << c.Text;
    EXPECT_EQ(stated[0].Type, c.Type) << c.Text;
    EXPECT_EQ(stated[0].Detail, QString::fromUtf8(c.Detail));
  }
  // Gone from the screen (an editor closed before its typing was told), it tells nothing.
  Seen().clear();
  edit.hide();
  edit.SetText(QStringLiteral("fechado"));
  UIAccNotify(&edit, TUIAccNotifyKind::anState);
  QApplication::processEvents();
  EXPECT_TRUE(EventsOf(&edit).empty());

  // A control destroyed before the loop runs raises nothing.
  Seen().clear();
  auto* gone = new FakeWidget;
  gone->Info.Role = TUIAccRole::arButton;
  // Makes the binding know the widget, so that the two notifications below are really pending when
  // it is deleted.
  QAccessible::queryAccessibleInterface(gone);
  UIAccNotify(gone, TUIAccNotifyKind::anFocus);
  UIAccNotify(gone, TUIAccNotifyKind::anAnnounce, QStringLiteral("Venda gravada"));
  delete gone;
  QApplication::processEvents();
  EXPECT_TRUE(Seen().empty());

  // Item selection and focus report the item.
  FakeGrid grid;
  QAccessibleInterface* g = QAccessible::queryAccessibleInterface(&grid);
  // The grid now has item 2 selected and item 3 focused, so the two events must name different
  // children.
  grid.Items[3].States.Include(TUIAccState::asFocused);
  UIAccNotify(&grid, TUIAccNotifyKind::anSelection);
  UIAccNotify(&grid, TUIAccNotifyKind::anFocus);
  UIAccNotify(&grid, TUIAccNotifyKind::anAnnounce, QStringLiteral("3 itens"));
  QApplication::processEvents();
  // Three notifications but two events: the announcement does not pass through the handler and is
  // looked for among the grid's child widgets below.
  ASSERT_EQ(Seen().size(), 2u);
  EXPECT_EQ(Seen()[0].Type, QAccessible::Selection);
  EXPECT_EQ(Seen()[0].Id, QAccessible::uniqueId(g->child(2)));
  EXPECT_EQ(Seen()[1].Type, QAccessible::Focus);
  EXPECT_EQ(Seen()[1].Id, QAccessible::uniqueId(g->child(3)));
  // An announcement is a notification that appears in the speaker's window.
  QStringList heard;
  for (QWidget* w : grid.findChildren<QWidget*>())
    if (QAccessibleInterface* i = QAccessible::queryAccessibleInterface(w); i->role() == QAccessible::Notification)
      heard << i->text(QAccessible::Name);
  EXPECT_EQ(heard, QStringList{QStringLiteral("3 itens")});
}

namespace {
// The smallest real control: a switch on the base component.
class TestSwitch : public TUIBaseComponent {
 public:
  // The single source of the state: GetAccInfo works out asChecked from it on every query, so
  // there is no second copy to keep in step.
  bool On = false;
  using TUIBaseComponent::TUIBaseComponent;
  void GetAccInfo(TUIAccInfo& AInfo) override {
    AInfo.Role = TUIAccRole::arCheckBox;
    AInfo.Name = QStringLiteral("Som");
    AInfo.Actions = {TUIAccAction::aaToggle};
    if (On) AInfo.States.Include(TUIAccState::asChecked);
  }
  // Returns false for anything but a toggle, which tells the caller that the action was not taken.
  bool AccDoAction(TUIAccAction AAction, const QString&) override {
    if (AAction != TUIAccAction::aaToggle) return false;
    Flip();
    return true;
  }
  // The one way to change the state, used by the Space key and by clients alike, so both raise the
  // same notification. On changes before it is told.
  void Flip() {
    On = !On;
    UIAccNotify(this, TUIAccNotifyKind::anState);
    update();
  }

 protected:
  void DrawComponent(QPainter&, const QRectF&, float) override {}
  // Other keys go on to the base class, which would otherwise never see them.
  void keyPressEvent(QKeyEvent* AEvent) override {
    if (AEvent->key() == Qt::Key_Space) Flip();
    else TUIBaseComponent::keyPressEvent(AEvent);
  }
};

// Does not override GetAccInfo, so it keeps the base component's answer, for which no node may be
// made.
class TestPanel : public TUIBaseComponent {
 public:
  using TUIBaseComponent::TUIBaseComponent;

 protected:
  void DrawComponent(QPainter&, const QRectF&, float) override {}
};
}  // namespace

// Repeats the basic checks on controls derived from TUIBaseComponent instead of the plain fakes:
// one that describes itself and one that does not.
TEST_F(UIAccessibilityQt, BaseComponentControls) {
  QWidget window;
  auto* panel = new TestPanel(&window);  // says nothing about itself: not exposed
  auto* sw = new TestSwitch(&window);
  sw->setGeometry(10, 10, 60, 30);
  window.resize(200, 100);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(sw);
  ASSERT_NE(MakeQtAccNode(sw), nullptr);
  EXPECT_EQ(iface->role(), QAccessible::CheckBox);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Som"));
  EXPECT_EQ(iface->rect(), QRect(sw->mapToGlobal(QPoint(0, 0)), QSize(60, 30)));
  EXPECT_FALSE(iface->state().checked);

  // A key press of the user and a client's toggle both raise a state change.
  sw->setFocus();
  QTest::keyClick(sw, Qt::Key_Space);
  // Runs the loop between the two flips so that each is told on its own; the check below counts on
  // two separate events.
  QApplication::processEvents();
  EXPECT_TRUE(iface->state().checked);
  iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  QApplication::processEvents();
  EXPECT_FALSE(iface->state().checked);
  const auto events = EventsOf(sw);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].Type, QAccessible::StateChanged);
  EXPECT_EQ(events[1].Type, QAccessible::StateChanged);

  // The component's own way of disabling must show through the interface that was fetched while it
  // was still enabled.
  sw->SetDisabled(true);
  EXPECT_TRUE(iface->state().disabled);
  EXPECT_FALSE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
  iface->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
  EXPECT_FALSE(sw->On);
  EXPECT_EQ(MakeQtAccNode(panel), nullptr);
}

// Takes a real button and a real text input through press, insertion by a client, typing,
// read-only and disabled. The interfaces are fetched once and have to follow every later change of
// their control.
TEST_F(UIAccessibilityQt, ButtonAndInput) {
  QWidget window;
  window.resize(400, 200);
  auto* button = new TUIButton(&window);
  button->SetCaption(QStringLiteral("Gravar"));
  button->setGeometry(10, 10, 120, 40);
  int clicks = 0;
  button->OnClick = [&](TUIButton*) { ++clicks; };
  auto* input = new TUIInput(&window);
  input->SetLabelText(QStringLiteral("Cliente"));
  input->setGeometry(10, 60, 240, 56);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QAccessibleInterface* b = QAccessible::queryAccessibleInterface(button);
  EXPECT_EQ(b->role(), QAccessible::PushButton);
  EXPECT_EQ(b->text(QAccessible::Name), QStringLiteral("Gravar"));
  b->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
  EXPECT_EQ(clicks, 0);  // pressed from the event loop
  // Waits with the loop running, for up to a second, since the press is not bound to finish in the
  // first turn.
  EXPECT_TRUE(QTest::qWaitFor([&] { return clicks == 1; }, 1000));

  QAccessibleInterface* in = QAccessible::queryAccessibleInterface(input);
  EXPECT_EQ(in->role(), QAccessible::EditableText);
  EXPECT_EQ(in->text(QAccessible::Name), QStringLiteral("Cliente"));
  ASSERT_NE(in->editableTextInterface(), nullptr);
  in->editableTextInterface()->insertText(0, QStringLiteral("Ana"));
  EXPECT_EQ(input->Value(), QStringLiteral("Ana"));
  EXPECT_EQ(in->text(QAccessible::Value), QStringLiteral("Ana"));
  EXPECT_EQ(in->textInterface()->characterCount(), 3);

  // Flushes the events of the insertion above before clearing; otherwise they could arrive later
  // and mix with those of the typed key.
  QApplication::processEvents();
  Seen().clear();
  input->setFocus();
  // End puts the caret behind "Ana", which is why the typed letter must be told as "3+B".
  QTest::keyClick(input, Qt::Key_End);
  QTest::keyClicks(input, QStringLiteral("B"));
  QApplication::processEvents();
  EXPECT_EQ(input->Value(), QStringLiteral("AnaB"));
  // Each insertion event overwrites the result, so the last one decides.
  bool inserted = false;
  for (const auto& e : EventsOf(input))
    if (e.Type == QAccessible::TextInserted) inserted = e.Detail == QStringLiteral("3+B");
  EXPECT_TRUE(inserted);
  input->SetReadOnly(true);
  EXPECT_EQ(in->editableTextInterface(), nullptr);
  EXPECT_TRUE(in->state().readOnly);

  // A disabled control cannot take the focus, whatever its focus policy.
  EXPECT_TRUE(b->state().focusable);
  button->setEnabled(false);
  EXPECT_TRUE(b->state().disabled);
  EXPECT_FALSE(b->state().focusable);
}

namespace {
// Needs at least one child; with none it would ask for index -1.
QAccessibleInterface* LastChild(QAccessibleInterface* AIface) { return AIface->child(AIface->childCount() - 1); }

// A null ADetail accepts any detail. An empty string that is not null still has to match, so the
// default argument must stay QString().
bool HasEvent(QObject* AObject, QAccessible::Event AType, const QString& ADetail = QString()) {
  for (const auto& e : EventsOf(AObject))
    if (e.Type == AType && (ADetail.isNull() || e.Detail == ADetail)) return true;
  return false;
}
}  // namespace

// Walks a select through its whole life as a screen reader meets it: closed, opened, item chosen,
// several values, then a list with a search box. The keys go to the select throughout, and
// focusChild() tells which part of the open list the reader is on.
TEST_F(UIAccessibilityQt, SelectShowsItsValueAndTheItemsOfItsList) {
  QWidget window;
  window.resize(400, 400);
  auto* sel = new TUISelect(&window);
  sel->SetCaption(QStringLiteral("Forma de pagamento"));
  sel->SetItems({QStringLiteral("Dinheiro"), QStringLiteral("Cartão"), QStringLiteral("Pix")});
  sel->setGeometry(10, 10, 220, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  sel->setFocus();

  QAccessibleInterface* s = QAccessible::queryAccessibleInterface(sel);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->role(), QAccessible::ComboBox);
  EXPECT_EQ(s->text(QAccessible::Name), QStringLiteral("Forma de pagamento"));
  // The value reads as text, as a combo box's does; nothing to type into.
  ASSERT_NE(s->textInterface(), nullptr);
  EXPECT_EQ(s->editableTextInterface(), nullptr);
  EXPECT_EQ(s->textInterface()->characterCount(), 0);
  // Counted before opening, so that the list can be recognised as exactly one more child and its
  // removal checked later.
  const int closedChildren = s->childCount();

  // A change by the user is heard as a value change.
  QTest::keyClick(sel, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_EQ(s->text(QAccessible::Value), QStringLiteral("Dinheiro"));
  EXPECT_EQ(s->textInterface()->text(0, s->textInterface()->characterCount()), QStringLiteral("Dinheiro"));
  EXPECT_TRUE(HasEvent(sel, QAccessible::ValueChanged, QStringLiteral("Dinheiro")));

  // Opened, its list is its last child: items with their names, chosen state
  // and a select action.
  s->actionInterface()->doAction(QStringLiteral("expand"));
  // The expand action opens the list from the event loop, so the test has to wait before it looks
  // for children.
  ASSERT_TRUE(QTest::qWaitFor([&] { return sel->ActiveDropdown() != nullptr; }, 1000));
  EXPECT_TRUE(s->state().expanded);
  ASSERT_EQ(s->childCount(), closedChildren + 1);
  QAccessibleInterface* list = LastChild(s);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->role(), QAccessible::List);
  EXPECT_EQ(list->parent(), s);
  EXPECT_EQ(s->indexOfChild(list), closedChildren);
  ASSERT_GE(list->childCount(), 3);
  const QStringList names = {QStringLiteral("Dinheiro"), QStringLiteral("Cartão"), QStringLiteral("Pix")};
  for (int i = 0; i < 3; ++i) {
    QAccessibleInterface* item = list->child(i);
    EXPECT_EQ(item->role(), QAccessible::ListItem);
    EXPECT_EQ(item->text(QAccessible::Name), names[i]);
    EXPECT_TRUE(item->state().selectable);
    // Item 0 was chosen by the Down key before the list opened.
    EXPECT_EQ(item->state().selected, i == 0);
    EXPECT_TRUE(item->actionInterface()->actionNames().contains(QStringLiteral("select")));
    // Rows are 36 high, and row 0 starts at 1 instead of 0: the tops are 1, 36 and 72 below the
    // top of the list.
    EXPECT_EQ(item->rect().top(), list->rect().top() + std::max(1, 36 * i)) << i;  // row 0 below the border
  }

  // Arrows move through the list: the row under the keys is the focused one.
  Seen().clear();
  // Two presses end on row 1 and not on row 2, although item 0 is the chosen one.
  QTest::keyClick(sel, Qt::Key_Down);
  QTest::keyClick(sel, Qt::Key_Down);
  QApplication::processEvents();
  EXPECT_TRUE(list->child(1)->state().focused);
  EXPECT_EQ(s->focusChild(), list->child(1));
  bool focusHeard = false;
  for (const auto& e : Seen())
    if (e.Type == QAccessible::Focus && e.Id == QAccessible::uniqueId(list->child(1))) focusHeard = true;
  EXPECT_TRUE(focusHeard);

  // A client chooses an item: the list closes and the new value is heard.
  Seen().clear();
  // Choosing closes the list, so the list pointer and its items are not used past this point.
  list->child(2)->actionInterface()->doAction(QStringLiteral("select"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return sel->ActiveDropdown() == nullptr; }, 1000));
  QApplication::processEvents();
  EXPECT_EQ(sel->ItemIndex(), 2);
  EXPECT_EQ(s->text(QAccessible::Value), QStringLiteral("Pix"));
  EXPECT_TRUE(HasEvent(sel, QAccessible::ValueChanged, QStringLiteral("Pix")));
  EXPECT_EQ(s->childCount(), closedChildren);

  // Several chosen: the value lists them, and each change is heard.
  sel->SetMultiSelect(true);
  Seen().clear();
  // Set from code and not by a key, and still heard; the value joins the chosen names with a comma
  // and a space.
  sel->SetSelectedIndices({0, 2});
  QApplication::processEvents();
  EXPECT_EQ(s->text(QAccessible::Value), QStringLiteral("Dinheiro, Pix"));
  EXPECT_TRUE(HasEvent(sel, QAccessible::ValueChanged, QStringLiteral("Dinheiro, Pix")));

  // A searchable list opens with the reader in its search box: an editable
  // text named as the select, each key heard going in or out.
  sel->SetMultiSelect(false);
  sel->SetSearchable(true);
  // A minute's delay keeps the filter from running within the test, so the typed letters do not
  // change the rows that the arrows walk through later.
  sel->SetSearchDebounceMs(60000);  // the rows stay as they are
  Seen().clear();
  QTest::keyClick(sel, Qt::Key_Space);
  ASSERT_NE(sel->ActiveDropdown(), nullptr);
  QApplication::processEvents();
  QAccessibleInterface* box = s->focusChild();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->role(), QAccessible::EditableText);
  EXPECT_EQ(box->text(QAccessible::Name), QStringLiteral("Forma de pagamento"));
  EXPECT_TRUE(box->state().focused);
  EXPECT_TRUE(box->state().editable);
  EXPECT_EQ(box->parent(), LastChild(s));
  EXPECT_TRUE(HasEvent(box->object(), QAccessible::Focus));
  Seen().clear();
  // Typing p and i inserts at 0 and 1, and Backspace removes the i at 1. That leaves "p" with the
  // caret at 1, where the next insertion starts.
  for (const int key : {int(Qt::Key_P), int(Qt::Key_I), int(Qt::Key_Backspace)}) {
    QTest::keyClick(sel, Qt::Key(key));
    QApplication::processEvents();  // each key is told in its own turn
  }
  QStringList told;
  for (const auto& e : EventsOf(box->object()))
    if (e.Type == QAccessible::TextInserted || e.Type == QAccessible::TextRemoved) told << e.Detail;
  EXPECT_EQ(told, (QStringList{"0+p", "1+i", "1-i"}));
  EXPECT_EQ(box->text(QAccessible::Value), QStringLiteral("p"));
  EXPECT_EQ(box->textInterface()->cursorPosition(), 1);
  // A screen reader types through it too.
  box->editableTextInterface()->insertText(1, QStringLiteral("ix"));
  // The client's "ix" behind the remaining "p" must reach the list's own buffer, not just the
  // accessible text.
  EXPECT_EQ(sel->ActiveDropdown()->List()->SearchBuffer(), QStringLiteral("pix"));

  // Arrows take the reader to the rows; the next key brings it back.
  QTest::keyClick(sel, Qt::Key_Down);
  QApplication::processEvents();
  ASSERT_NE(s->focusChild(), nullptr);
  EXPECT_EQ(s->focusChild()->role(), QAccessible::ListItem);
  EXPECT_FALSE(box->state().focused);
  Seen().clear();
  // The list has stayed open, so the box fetched earlier is still the same interface and can be
  // compared by pointer.
  QTest::keyClick(sel, Qt::Key_Backspace);
  QApplication::processEvents();
  EXPECT_EQ(s->focusChild(), box);
  EXPECT_TRUE(HasEvent(box->object(), QAccessible::Focus));

  // Closed, the reader is back on the select.
  Seen().clear();
  QTest::keyClick(sel, Qt::Key_Escape);
  QApplication::processEvents();
  EXPECT_EQ(sel->ActiveDropdown(), nullptr);
  EXPECT_TRUE(HasEvent(sel, QAccessible::Focus));
}

// Checks two flags through both faces of the binding, Qt's interface and the UIA properties of the
// node. Required has to show up in each, and a disabled control must be focusable in neither.
TEST_F(UIAccessibilityQt, RequiredFieldsAndDisabledControls) {
  QWidget window;
  window.resize(500, 300);
  auto* name = new TUIInput(&window);
  name->SetLabelText(QStringLiteral("Nome"));
  name->setGeometry(10, 10, 240, 56);
  auto* cpf = new TUIInput(&window);
  cpf->SetLabelText(QStringLiteral("CPF"));
  cpf->SetHintText(QStringLiteral("Somente números"));
  // A validation rule makes the field required just as SetRequired does. The description then
  // holds the hint first and the required mark after a comma.
  cpf->Rules().Required(QString());
  cpf->setGeometry(10, 70, 240, 56);
  auto* payment = new TUISelect(&window);
  payment->setGeometry(260, 10, 200, 40);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  // Required: in the state set, and as Qt has no such state, in the description.
  QAccessibleInterface* n = QAccessible::queryAccessibleInterface(name);
  TUIAccInfo info;
  name->GetAccInfo(info);
  EXPECT_FALSE(info.States.Has(TUIAccState::asRequired));
  EXPECT_EQ(n->text(QAccessible::Description), QString());
  name->SetRequired(true);
  // GetAccInfo fills in a record that the caller provides, so what the first call left is cleared
  // before it is used again.
  ClearAccInfo(info);
  name->GetAccInfo(info);
  EXPECT_TRUE(info.States.Has(TUIAccState::asRequired));
  EXPECT_EQ(n->text(QAccessible::Description), QStringLiteral("obrigatório"));
  EXPECT_EQ(QAccessible::queryAccessibleInterface(cpf)->text(QAccessible::Description),
            QStringLiteral("Somente números, obrigatório"));
  payment->SetRequired(true);
  EXPECT_EQ(QAccessible::queryAccessibleInterface(payment)->text(QAccessible::Description),
            QStringLiteral("obrigatório"));
  QVariant required;
  MakeQtAccNode(name)->GetPropertyValue(UiaId::IsRequiredForFormProperty, required);
  EXPECT_TRUE(required.toBool());

  // No disabled control offers itself to the keyboard.
  auto* button = new TUIButton(&window);
  button->SetCaption(QStringLiteral("Gravar"));
  auto* toggle = new TUIToggle(&window);
  // Each control is checked while enabled first, so that the later refusal comes from disabling
  // it. The button and the toggle were added after window.show() and are never shown, which must
  // not affect the answer.
  for (QWidget* w : std::initializer_list<QWidget*>{name, payment, button, toggle}) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    ASSERT_NE(iface, nullptr);
    EXPECT_TRUE(iface->state().focusable) << iface->text(QAccessible::Name).toStdString();
    w->setEnabled(false);
    EXPECT_TRUE(iface->state().disabled);
    EXPECT_FALSE(iface->state().focusable) << iface->text(QAccessible::Name).toStdString();
    EXPECT_FALSE(iface->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
    QVariant focusable;
    MakeQtAccNode(w)->GetPropertyValue(UiaId::IsKeyboardFocusableProperty, focusable);
    EXPECT_FALSE(focusable.toBool());
  }
  // A control that reports itself disabled while its widget is enabled.
  FakeWidget fake(&window);
  fake.Info.Role = TUIAccRole::arButton;
  // The widget stays enabled, so the result must come from the control's own flag: either source
  // alone is enough to count as disabled.
  fake.Info.States.Include(TUIAccState::asDisabled);
  QAccessibleInterface* f = QAccessible::queryAccessibleInterface(&fake);
  EXPECT_TRUE(f->state().disabled);
  EXPECT_FALSE(f->state().focusable);
  EXPECT_FALSE(f->actionInterface()->actionNames().contains(QAccessibleActionInterface::setFocusAction()));
  QVariant focusable;
  MakeQtAccNode(&fake)->GetPropertyValue(UiaId::IsKeyboardFocusableProperty, focusable);
  EXPECT_FALSE(focusable.toBool());
}

// Checks which plain widgets enter the tree and in what role: a top-level one is a Window named by
// its title, a nested one a Client, and a hidden one is left out together with its fields.
TEST_F(UIAccessibilityQt, WindowsAreFramesAndHiddenPanelsStayOutOfTheTree) {
  QWidget window;
  window.setWindowTitle(QStringLiteral("Lojaflux — Loja"));
  auto* shown = new FakeWidget(&window);
  shown->Info.Role = TUIAccRole::arButton;
  shown->Info.Name = QStringLiteral("Entrar");
  auto* box = new QWidget(&window);  // a panel with fields, shown later
  auto* field = new FakeWidget(box);
  field->Info.Role = TUIAccRole::arEdit;
  field->Info.Name = QStringLiteral("Servidor");
  // Hidden before the window is shown, because window.show() would otherwise bring the panel up
  // with it.
  box->hide();
  window.resize(300, 200);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

  QAccessibleInterface* w = QAccessible::queryAccessibleInterface(&window);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->role(), QAccessible::Window);
  EXPECT_EQ(w->text(QAccessible::Name), QStringLiteral("Lojaflux — Loja"));
  ASSERT_EQ(w->childCount(), 1) << "the hidden panel is not there";
  EXPECT_EQ(w->child(0)->text(QAccessible::Name), QStringLiteral("Entrar"));

  // The children are counted anew on each call, so the interface fetched before sees the panel as
  // soon as it is shown.
  box->show();
  ASSERT_EQ(w->childCount(), 2);
  QAccessibleInterface* panel = w->child(1);
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->role(), QAccessible::Client) << "a plain panel inside a window is no window";
  EXPECT_EQ(w->indexOfChild(panel), 1);
  ASSERT_EQ(panel->childCount(), 1);
  // The field was never hidden itself, so it appears along with its panel and is reached through
  // it, not as a child of the window.
  EXPECT_EQ(panel->child(0)->text(QAccessible::Name), QStringLiteral("Servidor"));
}
