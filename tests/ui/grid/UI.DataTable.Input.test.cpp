/*
 * Drives the table with simulated mouse, wheel and keyboard events and checks sorting, selection,
 * focus, scrolling, dragging, resizing, links, menus and hover hints. The Grid helper supplies a
 * shown and active window, sample rows and the pixel positions of headers and cells, so the tests
 * aim by column and view row. Results are read from the table's state and from its event handlers,
 * which record their calls in local variables. Sorts started by a header click may still be
 * running when the click returns, so the tests wait with WaitSorted before they read the order.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QWheelEvent>

#include "UI.Clipboard.h"
#include "UI.DataTable.h"

namespace {

// A shown window with a table (standard density: header 48 px, rows 44 px,
// columns a, b, c, d of 100 px from x 0) and a second focusable control.
struct Grid {
  explicit Grid(int ARows, int AHeight = 300) {
    Window.resize(600, AHeight + 40);
    // The window owns the table and deletes it along with itself.
    T = new TUIDataTable(&Window);
    T->setGeometry(0, 0, 600, AHeight);
    // Without smooth scrolling the wheel changes the scroll position at once, so the tests can
    // read it right after an event.
    T->SetSmoothScroll(false);
    for (const char* id : {"a", "b", "c", "d"}) T->AddColumn(id, QString(id).toUpper(), id, 100);
    T->BeginRowUpdate();
    // Column a is shuffled: six rows give 0, 5, 4, 3, 2, 1, all different. Row counts divisible by
    // 5 repeat values. Column b has ties for sorting by two levels, and c and d carry the stored
    // row number, so a cell tells where its row came from. With 0 rows the loop does not run and
    // nothing is divided by zero.
    for (int r = 0; r < ARows; ++r)
      T->AddMemRow({QString("n%1").arg((r * 5) % ARows, 2, 10, QLatin1Char('0')), QString::number(r % 3),
                    QString("c%1").arg(r), QString("d%1").arg(r)});
    T->EndRowUpdate();
    Other = new QWidget(&Window);
    // Makes the second control reachable by Tab, so a Tab the table does not use has somewhere to
    // go.
    Other->setFocusPolicy(Qt::StrongFocus);
    Other->setGeometry(0, AHeight + 5, 100, 30);
    Window.show();
    Window.activateWindow();
    // An ASSERT cannot be used in a constructor, because it returns a value-less result; this
    // check therefore reports and goes on.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
    T->setFocus();
  }
  // The middle of a 100 px column, well away from the borders where a press would start a resize.
  QPoint Header(int ACol) const { return QPoint(T->ColumnX(ACol) + 50, T->HeaderTop() + 24); }
  // Takes a view row, not a stored one. Rows scrolled off the top are subtracted, so the point is
  // right only for rows on screen and without open details above.
  QPoint Cell(int AViewRow, int ACol) const {
    return QPoint(T->ColumnX(ACol) + 30, T->TopAreaHeight() + (AViewRow - T->ScrollOffset()) * T->RowHeight() + 20);
  }
  // The stored row index of each view row from top to bottom, which shows filtering and order in
  // one list.
  std::vector<int> View() const {
    std::vector<int> v;
    for (int i = 0; i < T->VisibleRowCount(); ++i) v.push_back(T->ActualRowIndex(i));
    return v;
  }
  QStringList Column(int ACol) const {
    QStringList out;
    for (int i = 0; i < T->VisibleRowCount(); ++i) out << T->GetMemCellValue(T->ActualRowIndex(i), ACol);
    return out;
  }
  // Waits up to five seconds for a running sort and fails the test if it does not end.
  void WaitSorted() const {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !T->SortRunning(); }, 5000));
  }
  QWidget Window;
  TUIDataTable* T;
  QWidget* Other;
};

// Reduces the sort entries to comparable pairs, in order of priority.
std::vector<std::pair<QString, TUIColumnSortDir>> Keys(const TUIDataTable& T) {
  std::vector<std::pair<QString, TUIColumnSortDir>> out;
  for (const TUISortEntry& e : T.SortCols()) out.emplace_back(e.ColID, e.Dir);
  return out;
}

void Wheel(QWidget* W, QPoint APos, QPoint AAngle, Qt::KeyboardModifiers AMods = {}) {
  // The pixel delta is left empty, so the table has to work from the angle, where 120 units are
  // one notch. The event is delivered before the function returns.
  QWheelEvent e(QPointF(APos), QPointF(W->mapToGlobal(APos)), QPoint(), AAngle, Qt::NoButton, AMods,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(W, &e);
}

// A single move goes straight to the target, so a drag has to start and reach its goal in the same
// event.
void Drag(QWidget* W, QPoint AFrom, QPoint ATo, Qt::KeyboardModifiers AMods = {}) {
  QTest::mousePress(W, Qt::LeftButton, AMods, AFrom);
  QTest::mouseMove(W, ATo);
  QTest::mouseRelease(W, Qt::LeftButton, AMods, ATo);
}

using D = TUIColumnSortDir;

}  // namespace

TEST(DataTableInput, HeaderClicksSortReverseAndAddLevels) {
  Grid G(6);
  std::vector<std::tuple<QString, D>> sorted;
  G.T->OnSort = [&](QObject*, const QString& AID, D ADir) { sorted.emplace_back(AID, ADir); };

  struct Step {
    int Col;
    Qt::KeyboardModifiers Mods;
    std::vector<std::pair<QString, D>> Keys;
  };
  // The steps build on each other: each one starts from the keys the step before it left. Shift
  // adds a level or reverses the one already there; without Shift the click replaces the list.
  const Step steps[] = {
      {0, {}, {{"a", D::sdAsc}}},
      {0, {}, {{"a", D::sdDesc}}},  // a second click reverses
      {1, Qt::ShiftModifier, {{"a", D::sdDesc}, {"b", D::sdAsc}}},
      {1, Qt::ShiftModifier, {{"a", D::sdDesc}, {"b", D::sdDesc}}},
      {2, {}, {{"c", D::sdAsc}}},  // a plain click leaves one key
  };
  for (const Step& s : steps) {
    QTest::mouseClick(G.T, Qt::LeftButton, s.Mods, G.Header(s.Col));
    G.WaitSorted();
    EXPECT_EQ(Keys(*G.T), s.Keys) << "after a click on column " << s.Col;
  }
  // One event per click, for the reversals and the added levels as well.
  ASSERT_EQ(sorted.size(), 5u);
  EXPECT_EQ(sorted[1], std::make_tuple(QString("a"), D::sdDesc));
  EXPECT_EQ(G.T->Columns()[0].SortDir, D::sdNone) << "a plain click clears the other arrows";

  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Header(0));
  G.WaitSorted();
  EXPECT_EQ(G.Column(0), QStringList({"n00", "n01", "n02", "n03", "n04", "n05"}));
  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Header(0));
  G.WaitSorted();
  EXPECT_EQ(G.Column(0), QStringList({"n05", "n04", "n03", "n02", "n01", "n00"}));

  // Two levels: b ascending, then a descending inside equal b.
  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Header(1));
  // Shift adds a ascending with the first click and reverses it with the second, leaving b's
  // direction alone.
  QTest::mouseClick(G.T, Qt::LeftButton, Qt::ShiftModifier, G.Header(0));
  QTest::mouseClick(G.T, Qt::LeftButton, Qt::ShiftModifier, G.Header(0));
  G.WaitSorted();
  EXPECT_EQ(G.Column(1), QStringList({"0", "0", "1", "1", "2", "2"}));
  const QStringList a = G.Column(0);
  // Each value of b occurs twice. For b = 0 the rows hold n00 and n03, so descending order puts
  // n03 first.
  EXPECT_GT(a[0], a[1]);
  EXPECT_GT(a[2], a[3]);
}

TEST(DataTableInput, HeaderPressTurnsIntoDragPastThreePixels) {
  // A move of 3 px still counts as a click and sorts once on column b. At 4 px it is a drag, and
  // the release must not sort.
  for (int dx : {3, 4}) {
    Grid G(4);
    int sorts = 0;
    G.T->OnSort = [&](QObject*, const QString&, D) { ++sorts; };
    Drag(G.T, G.Header(1), G.Header(1) + QPoint(dx, 0));
    G.WaitSorted();
    EXPECT_EQ(sorts, dx == 3 ? 1 : 0) << dx << " px";
  }
}

TEST(DataTableInput, ClicksSelectRows) {
  struct Click {
    int Row;
    Qt::KeyboardModifiers Mods;
    std::vector<int> Selection;
  };
  // SelectedRows keeps the order of selection. Before the Shift click the selection is {3} and the
  // last click was on row 1, so the range is 1 to 4: row 3 keeps its first place and 1, 2, 4 are
  // appended.
  const std::vector<Click> multiple = {
      {1, {}, {1}},
      {3, Qt::ControlModifier, {1, 3}},
      {1, Qt::ControlModifier, {3}},  // Ctrl toggles
      {4, Qt::ShiftModifier, {3, 1, 2, 4}},  // from the last click, the old selection stays
      {2, {}, {2}},
  };
  Grid G(6);
  G.T->SetSelectionMode(TUITableSelMode::tsmMultiple);
  std::vector<int> raised;
  G.T->OnRowSelect = [&](QObject*, int ARow) { raised.push_back(ARow); };
  for (const Click& c : multiple) {
    QTest::mouseClick(G.T, Qt::LeftButton, c.Mods, G.Cell(c.Row, 1));
    EXPECT_EQ(G.T->SelectedRows(), c.Selection) << "click on row " << c.Row;
    EXPECT_EQ(G.T->FocusedRow(), c.Row);
    EXPECT_EQ(G.T->FocusCol(), 1);
  }
  // One event per click, with the row clicked: the Ctrl click that deselects row 1 raises it too,
  // and the Shift click reports row 4 alone.
  EXPECT_EQ(raised, std::vector<int>({1, 3, 1, 4, 2}));

  Grid S(6);
  S.T->SetSelectionMode(TUITableSelMode::tsmSingle);
  QTest::mouseClick(S.T, Qt::LeftButton, {}, S.Cell(1, 0));
  QTest::mouseClick(S.T, Qt::LeftButton, Qt::ControlModifier, S.Cell(3, 0));
  EXPECT_EQ(S.T->SelectedRows(), std::vector<int>{3}) << "one row only";

  // With check boxes a plain click moves the focus only; the box toggles without OnRowSelect.
  Grid C(6);
  C.T->SetSelectionMode(TUITableSelMode::tsmMultiple);
  C.T->SetShowCheckboxes(true);
  int selects = 0;
  C.T->OnRowSelect = [&](QObject*, int) { ++selects; };
  QTest::mouseClick(C.T, Qt::LeftButton, {}, C.Cell(2, 0));
  EXPECT_TRUE(C.T->SelectedRows().empty());
  EXPECT_EQ(C.T->FocusedRow(), 2);
  // 16 px from the left of the check column, at the height of row 4.
  const QPoint box(C.T->CheckColumnLeft() + 16, C.Cell(4, 0).y());
  QTest::mouseClick(C.T, Qt::LeftButton, {}, box);
  EXPECT_EQ(C.T->SelectedRows(), std::vector<int>{4});
  QTest::mouseClick(C.T, Qt::LeftButton, {}, QPoint(C.T->CheckColumnLeft() + 16, C.T->HeaderTop() + 20));
  EXPECT_EQ(C.T->SelectedCount(), 6) << "the header box selects every row";
  // The one event is from the plain click on row 2; neither box raised any.
  EXPECT_EQ(selects, 1);
}

TEST(DataTableInput, KeysMoveTheFocusAndScrollItIntoView) {
  Grid G(30);  // 252 px of rows: five whole rows on screen
  G.T->SetSelectionMode(TUITableSelMode::tsmSingle);
  struct Key {
    int Code;
    int Focus;
  };
  // The keys run in sequence. A page is the five whole rows: 1 goes to 6 and then 11, and Page Up
  // from 29 goes to 24. Up on row 0 stays there.
  const Key keys[] = {
      {Qt::Key_Down, 0},  // no focus row yet: the first one on screen
      {Qt::Key_Down, 1},   {Qt::Key_PageDown, 6}, {Qt::Key_PageDown, 11}, {Qt::Key_Up, 10},
      {Qt::Key_End, 29},   {Qt::Key_PageUp, 24},  {Qt::Key_Home, 0},      {Qt::Key_Up, 0},
  };
  for (const Key& k : keys) {
    QTest::keyClick(G.T, Qt::Key(k.Code));
    EXPECT_EQ(G.T->FocusedRow(), k.Focus) << "key " << k.Code;
    EXPECT_EQ(G.T->SelectedRow(), k.Focus);
    EXPECT_LE(G.T->ScrollOffset(), k.Focus) << "focus row on screen";
    // With five whole rows on screen, the focus row must be one of ScrollOffset to ScrollOffset +
    // 4. The row cut off at the bottom does not count as visible.
    EXPECT_GT(G.T->ScrollOffset() + 5, k.Focus) << "focus row on screen";
  }

  // Tab walks the visible columns; at the last one it leaves the table.
  G.T->ColumnsForEdit()[2].Visible = false;
  G.T->FocusColumn(0);
  QTest::keyClick(G.T, Qt::Key_Tab);
  EXPECT_EQ(G.T->FocusCol(), 1);
  QTest::keyClick(G.T, Qt::Key_Tab);
  EXPECT_EQ(G.T->FocusCol(), 3) << "hidden column skipped";
  EXPECT_TRUE(G.T->hasFocus());
  // Qt reports Shift+Tab as its own key, Backtab, so that is what has to be sent.
  QTest::keyClick(G.T, Qt::Key_Backtab, Qt::ShiftModifier);
  EXPECT_EQ(G.T->FocusCol(), 1);
  QTest::keyClick(G.T, Qt::Key_Tab);
  // This Tab starts on the last column, so the focus column stays at 3 and the keyboard focus
  // moves on.
  QTest::keyClick(G.T, Qt::Key_Tab);
  EXPECT_EQ(G.T->FocusCol(), 3);
  EXPECT_TRUE(G.Other->hasFocus()) << "an unused Tab moves to the next control";

  // Ctrl+A selects every row, also without a selection mode.
  Grid N(4);
  QTest::keyClick(N.T, Qt::Key_A, Qt::ControlModifier);
  EXPECT_EQ(N.T->SelectedCount(), 4);
}

TEST(DataTableInput, WheelScrollsThreeRowsPerNotch) {
  Grid G(30);
  const QPoint at = G.Cell(1, 1);
  // A negative angle scrolls down. The positions add up over the three events: 3 rows, 6 more,
  // then 3 back.
  Wheel(G.T, at, QPoint(0, -120));
  EXPECT_EQ(G.T->ScrollPosition(), 3 * 44);
  Wheel(G.T, at, QPoint(0, -240));
  EXPECT_EQ(G.T->ScrollPosition(), 9 * 44);
  Wheel(G.T, at, QPoint(0, 120));
  EXPECT_EQ(G.T->ScrollPosition(), 6 * 44);

  G.T->SetSmoothScroll(true);
  Wheel(G.T, at, QPoint(0, -120));
  // Only the target is set at once, counted from row 6; the position gets there over time, hence
  // the wait below.
  EXPECT_DOUBLE_EQ(G.T->SmoothScroller()->Target(), 9 * 44) << "the smooth scroller heads three rows on";
  EXPECT_TRUE(QTest::qWaitFor([&] { return G.T->ScrollPosition() == 9 * 44; }, 3000));

  // Shift turns the wheel sideways by 48 px a notch; less than a notch does nothing.
  Grid W(3);
  // Four columns of 300 px make 1200 px in a 600 px table, enough room to scroll sideways in both
  // directions from 200.
  for (TUIColumnDef& c : W.T->ColumnsForEdit()) c.Width = 300;
  W.T->SetScrollX(200);
  Wheel(W.T, at, QPoint(0, -60), Qt::ShiftModifier);
  EXPECT_EQ(W.T->ScrollX(), 200);
  Wheel(W.T, at, QPoint(0, -120), Qt::ShiftModifier);
  EXPECT_EQ(W.T->ScrollX(), 248);
  Wheel(W.T, at, QPoint(0, 240), Qt::ShiftModifier);
  // Two notches back: 248 - 2 * 48 = 152. The half notch sent earlier was dropped and not saved
  // up, or one of the two would be lost here.
  EXPECT_EQ(W.T->ScrollX(), 152);
}

TEST(DataTableInput, DraggedColumnsStayInTheirPinningGroup) {
  struct Case {
    int From;
    int ToX;  // where the header is released
    QStringList Order;
    int Moved;  // index reached, -1: no move event
  };
  // a is pinned at the left; b, c, d scroll.
  const Case cases[] = {
      {2, 5, {"a", "c", "b", "d"}, 1},     // dragged past the pinned column: first unpinned place
      {1, 395, {"a", "c", "d", "b"}, 3},   // to the far right
      {0, 350, {"a", "b", "c", "d"}, -1},  // the pinned column cannot leave its group
      {1, 150, {"a", "b", "c", "d"}, -1},  // dropped on its own place
  };
  for (const Case& c : cases) {
    Grid G(3);
    // Pins column a, so places 1 to 3 are what the other columns can move among.
    G.T->SetFixedColCount(1);
    std::vector<std::tuple<QString, int, int>> moved;
    G.T->OnColumnMoved = [&](QObject*, const QString& AID, int AFrom, int ATo) { moved.emplace_back(AID, AFrom, ATo); };
    int sorts = 0;
    G.T->OnSort = [&](QObject*, const QString&, D) { ++sorts; };
    // Row 0 as it was before the drag, in the order a, b, c, d, to compare with afterwards.
    const QStringList cells = {G.T->GetMemCellValue(0, 0), G.T->GetMemCellValue(0, 1), G.T->GetMemCellValue(0, 2),
                               G.T->GetMemCellValue(0, 3)};
    const QPoint from = G.Header(c.From);
    QTest::mousePress(G.T, Qt::LeftButton, {}, from);
    // A first move of 10 px passes the drag threshold, so the dragged column can be checked before
    // the pointer heads for the target.
    QTest::mouseMove(G.T, from + QPoint(10, 0));
    EXPECT_EQ(G.T->DraggedColumn(), c.From);
    QTest::mouseMove(G.T, QPoint(c.ToX, from.y()));
    QTest::mouseRelease(G.T, Qt::LeftButton, {}, QPoint(c.ToX, from.y()));
    QStringList order;
    for (const TUIColumnDef& col : G.T->Columns()) order << col.ID;
    EXPECT_EQ(order, c.Order) << "drag of column " << c.From << " to x " << c.ToX;
    EXPECT_EQ(G.T->DraggedColumn(), -1);
    EXPECT_EQ(sorts, 0) << "a drag does not sort";
    if (c.Moved < 0) {
      EXPECT_TRUE(moved.empty());
    } else {
      ASSERT_EQ(moved.size(), 1u);
      // The event carries the column's ID, its old index and the index it reached.
      EXPECT_EQ(moved[0], std::make_tuple(c.Order[c.Moved], c.From, c.Moved));
    }
    for (int i = 0; i < 4; ++i)
      EXPECT_EQ(G.T->GetMemCellValue(0, i), cells[int(QStringList({"a", "b", "c", "d"}).indexOf(order[i]))])
          << "cells follow their column";
  }

  // Dropped on the group panel the column groups the rows, even with moving off.
  Grid P(6);
  P.T->SetShowGroupPanel(true);
  P.T->SetAllowColumnMove(false);
  // With the panel shown the headers lie lower. Header asks for their top at this moment, so it
  // has to be called after the panel is switched on.
  Drag(P.T, P.Header(1), QPoint(200, 10));
  EXPECT_EQ(P.T->GroupByCols(), QStringList{"b"});
  EXPECT_EQ(P.T->Columns()[1].ID, "b");
}

TEST(DataTableInput, ColumnBordersResize) {
  Grid G(3);
  std::vector<std::pair<QString, int>> resized;
  G.T->OnColumnResized = [&](QObject*, const QString& AID, int AWidth) { resized.emplace_back(AID, AWidth); };
  const int y = G.T->HeaderTop() + 20;
  // Column b spans x 100 to 200, so x 198 grabs its right border from 2 px inside. Moving 40 px
  // makes it 140 wide and puts the border at 240.
  Drag(G.T, QPoint(198, y), QPoint(238, y));
  EXPECT_EQ(G.T->Columns()[1].Width, 140);
  // 138 px to the left would leave 2 px; the width stops at the column's minimum.
  Drag(G.T, QPoint(238, y), QPoint(100, y));
  EXPECT_EQ(G.T->Columns()[1].Width, G.T->Columns()[1].MinWidth) << "never below the minimum";
  // One event per drag, with the width after clamping.
  EXPECT_EQ(resized, (std::vector<std::pair<QString, int>>{{"b", 140}, {"b", 40}}));
  EXPECT_TRUE(G.T->SortCols().empty()) << "a resize does not sort";

  G.T->SetAllowColumnResize(false);
  Drag(G.T, QPoint(100, y), QPoint(150, y));
  EXPECT_EQ(G.T->Columns()[0].Width, 100);
}

TEST(DataTableInput, RowDragMovesTheStoredRow) {
  Grid G(5);
  G.T->SetSelectionMode(TUITableSelMode::tsmSingle);
  std::vector<std::pair<int, int>> moved;
  G.T->OnRowMoved = [&](QObject*, int AOld, int ANew) { moved.emplace_back(AOld, ANew); };
  Drag(G.T, G.Cell(0, 2), G.Cell(3, 2));
  EXPECT_TRUE(moved.empty()) << "rows move only while row dragging is allowed";

  G.T->SetAllowRowDrag(true);
  G.T->SetRowTint(0, 0xFF112233);
  QTest::mousePress(G.T, Qt::LeftButton, {}, G.Cell(0, 2));
  // Stops over row 2 first, so the drag state can be read while the button is still down.
  QTest::mouseMove(G.T, G.Cell(2, 2));
  EXPECT_EQ(G.T->DraggedRow(), 0);
  EXPECT_EQ(G.T->DropTargetRow(), 2);
  QTest::mouseMove(G.T, G.Cell(3, 2));
  QTest::mouseRelease(G.T, Qt::LeftButton, {}, G.Cell(3, 2));
  EXPECT_EQ(moved, (std::vector<std::pair<int, int>>{{0, 3}}));
  QStringList c;
  for (int r = 0; r < 5; ++r) c << G.T->GetMemCellValue(r, 2);
  // The row goes to the target's index and the rows between move up by one, so c0 ends at index 3
  // and not before c3.
  EXPECT_EQ(c, QStringList({"c1", "c2", "c3", "c0", "c4"}));
  EXPECT_EQ(G.T->RowTint(3), 0xFF112233u) << "row state follows the row";
  EXPECT_EQ(G.T->SelectedRow(), 3);

  // A sorted view has no order to change.
  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Header(2));
  G.WaitSorted();
  Drag(G.T, G.Cell(0, 2), G.Cell(3, 2));
  // Still the one move from before the sort: this drag raised no event.
  EXPECT_EQ(moved.size(), 1u);
}

TEST(DataTableInput, LinksAndActionButtons) {
  Grid G(4);
  G.T->SetSelectionMode(TUITableSelMode::tsmSingle);
  G.T->SetColType("d", TUIColType::ctAction);
  G.T->AddActionToCol("d", "edit", "Editar", 0);
  G.T->AddActionToCol("d", "trash", "Excluir", 0);
  std::vector<std::pair<int, int>> actions;
  G.T->OnActionClick = [&](QObject*, int ARow, int AIdx) { actions.emplace_back(ARow, AIdx); };
  std::vector<std::pair<int, QString>> links;
  G.T->SetColLink("c", [&](QObject*, int ARow, const QString& AValue) { links.emplace_back(ARow, AValue); });
  EXPECT_EQ(G.T->Columns()[2].ColType, TUIColType::ctLink);

  const int y = G.Cell(2, 0).y();
  const int x0 = G.T->ColumnX(3);
  // Icons begin 12 px into the cell and take 28 px each: the first covers 12 to 40 and the second
  // 40 to 68. 45 px is in the second, so index 1 is reported.
  QTest::mouseClick(G.T, Qt::LeftButton, {}, QPoint(x0 + 12 + 28 + 5, y));
  EXPECT_EQ(actions, (std::vector<std::pair<int, int>>{{2, 1}}));
  EXPECT_EQ(G.T->SelectedRow(), -1) << "an action click does not select";
  // 73 px is past the last icon at 68, so the click is treated like one on an ordinary cell.
  QTest::mouseClick(G.T, Qt::LeftButton, {}, QPoint(x0 + 12 + 56 + 5, y));
  EXPECT_EQ(actions.size(), 1u);
  EXPECT_EQ(G.T->SelectedRow(), 2) << "right of the last icon the row is selected";

  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Cell(1, 2));
  EXPECT_EQ(links, (std::vector<std::pair<int, QString>>{{1, "c1"}}));
  EXPECT_EQ(G.T->SelectedRow(), 1) << "a link click goes on to select";
}

TEST(DataTableInput, RightClickMenus) {
  Grid G(4);
  G.T->SetSelectionMode(TUITableSelMode::tsmSingle);
  // Picks an item by its caption. The item rectangles exist only after a paint, so the repaint has
  // to come before they are read. The ASSERTs leave this lambda and not the whole test.
  auto pick = [&](const QString& AItem) {
    G.T->repaint();  // the painter lays the items out
    const int i = int(G.T->ContextMenuItems().indexOf(AItem));
    ASSERT_GE(i, 0) << AItem.toStdString();
    ASSERT_LT(i, int(G.T->ContextMenuItemRects().size()));
    QTest::mouseClick(G.T, Qt::LeftButton, {}, G.T->ContextMenuItemRects()[size_t(i)].center().toPoint());
    EXPECT_FALSE(G.T->ContextMenuOpen());
  };

  G.T->ColumnsForEdit()[0].Visible = false;
  // With a hidden and b emptied, the first visible cell of row 2 is blank and the copied line
  // starts at c.
  G.T->SetMemCellValue(2, 1, "");
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Cell(2, 2));
  ASSERT_TRUE(G.T->ContextMenuOpen());
  EXPECT_TRUE(G.T->ContextMenuOnCell());
  pick("Copiar linha");
  EXPECT_EQ(ClipboardGetText(), "c2\td2") << "no leading TAB for an empty first cell";
  EXPECT_EQ(G.T->SelectedRow(), -1) << "the menu press selects nothing";
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Cell(1, 2));
  pick("Filtrar por este valor");
  // Column c is different in each row, so filtering by its value leaves stored row 1 alone.
  EXPECT_EQ(G.View(), std::vector<int>{1});
  // The remaining row is now view row 0, so the menu is opened there.
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Cell(0, 2));
  pick("Limpar filtro da coluna");
  EXPECT_EQ(G.T->VisibleRowCount(), 4);

  // A press outside an open menu only closes it.
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Cell(0, 2));
  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Cell(3, 1));
  EXPECT_FALSE(G.T->ContextMenuOpen());
  EXPECT_EQ(G.T->SelectedRow(), -1);

  // Header menu: a sort from it leaves one key and sorts at once.
  QTest::mouseClick(G.T, Qt::LeftButton, {}, G.Header(1));
  // Gives the table two sort keys, so the next step can show that the menu replaces both.
  QTest::mouseClick(G.T, Qt::LeftButton, Qt::ShiftModifier, G.Header(2));
  G.WaitSorted();
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Header(3));
  EXPECT_FALSE(G.T->ContextMenuOnCell());
  pick("Ordem decrescente");
  EXPECT_EQ(Keys(*G.T), (std::vector<std::pair<QString, D>>{{"d", D::sdDesc}}));
  // Read without WaitSorted on purpose: a sort chosen in the menu is finished when the click
  // returns.
  EXPECT_EQ(G.Column(3), QStringList({"d3", "d2", "d1", "d0"}));
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Header(3));
  pick("Fixar à esquerda");
  // Pinning also moves the column to the front, so column indexes used from here on mean other
  // columns than before.
  EXPECT_EQ(G.T->Columns()[0].ID, "d");
  EXPECT_EQ(G.T->Columns()[0].Fixed, TUIColumnFixed::cfLeft);
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Header(2));
  pick("Agrupar por esta coluna");
  EXPECT_EQ(G.T->GroupByCols(), QStringList{G.T->Columns()[2].ID});

  // On a group header row no menu opens.
  QTest::mouseClick(G.T, Qt::RightButton, {}, G.Cell(0, 2));
  EXPECT_FALSE(G.T->ContextMenuOpen());
}

TEST(DataTableInput, HoverHintsFollowThePointer) {
  Grid G(0);
  TUIDataTable& t = *G.T;
  // Starts from an empty table, since the four columns made by Grid do not suit the hints tested
  // here.
  t.ClearColumns();
  t.AddColumn("nome", "Código de barras (EAN)", "nome", 60);
  // 60 px were asked for, but the header needs more and the new column is widened, to within 20 px
  // of the fit width.
  EXPECT_GE(t.Columns()[0].Width, t.HeaderFitWidth("Código de barras (EAN)") - 20) << "a new column fits its header";
  t.AddColumn("valor", "Valor", "valor", 90);
  t.AddColumn("situacao", "Situação", "situacao", 110);
  t.AddColumn("curto", "Id", "curto", 100);
  t.SetColType("valor", TUIColType::ctCurrency);
  t.SetColCurrencySymbol("valor", "R$ ");
  t.SetColType("situacao", TUIColType::ctBadge);
  t.SetValueHint("situacao", "Pago", "Quitado no caixa");
  // Wider than what the table leaves it: the sideways scroll shows it in part.
  t.AddColumn("obs", "Observação", "obs", 300);
  // The first row holds texts that are cut, the second ones that fit. With 380 px or more taken by
  // the columns before it, obs has at most 220 of its 300 px on screen.
  t.AddMemRow({"Arroz branco tipo 1 pacote de 5 quilos", "123456789", "Compra a receber", "1",
               "Entregar na portaria do prédio comercial"});
  t.AddMemRow({"Sal", "2,5", "Pago", "2", ""});
  t.ResizeColumn(0, 80);  // narrower than its header and its first cell
  QApplication::processEvents();

  struct Step {
    const char* Where;
    QPoint At;
    QString Hint;
  };
  // The pointer goes through the positions in order, and cut texts alternate with ones that fit.
  // An empty hint therefore also proves that the previous one was removed.
  const std::vector<Step> steps = {
      {"a cut text cell", G.Cell(0, 0), "Arroz branco tipo 1 pacote de 5 quilos"},
      {"a text that fits clears it", G.Cell(1, 0), ""},
      {"an amount, never cut", G.Cell(0, 1), ""},
      {"a cut badge, whole", G.Cell(0, 2), "Compra a receber"},
      {"a badge's value hint", G.Cell(1, 2), "Quitado no caixa"},
      {"a text shown in part at the edge", G.Cell(0, 4), "Entregar na portaria do prédio comercial"},
      {"a cut header", G.Header(0) - QPoint(20, 0), "Código de barras (EAN)"},
      {"a header that fits", G.Header(3), ""},
  };
  for (const Step& s : steps) {
    // Sent to the native window and not to the table, so Qt itself finds the widget under the
    // pointer and delivers the move as it would for a real mouse.
    QTest::mouseMove(t.window()->windowHandle(), t.mapTo(t.window(), s.At));
    QApplication::processEvents();
    EXPECT_EQ(t.toolTip(), s.Hint) << s.Where;
  }
  t.SetColumnHint("nome", "Código que o leitor lê");
  // The pointer leaves for a cell without a hint first, so coming back to the header makes the
  // table look up the hint again.
  QTest::mouseMove(t.window()->windowHandle(), t.mapTo(t.window(), G.Cell(1, 3)));
  QTest::mouseMove(t.window()->windowHandle(), t.mapTo(t.window(), G.Header(0) - QPoint(20, 0)));
  QApplication::processEvents();
  EXPECT_EQ(t.toolTip(), "Código que o leitor lê") << "a registered header hint comes first";
}
