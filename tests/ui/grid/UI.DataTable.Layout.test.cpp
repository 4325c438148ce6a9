/*
 * Drives TUIDataTable through its public calls and checks the geometry it reports: region
 * rectangles, column and row hit tests, scroll limits, column order and column widths. Most tests
 * size a widget, fill it with Build and compare pixel values, so the expected numbers follow from
 * widths and heights chosen in the test itself. Order turns the column sequence into a short
 * string for comparing moves. Later tests add painting, resize events and mouse presses, which
 * need a shown widget. Settings such as the pinned count may come before Build, and then apply to
 * the columns it adds. Callbacks and hooks capture locals by reference, so they have to go before
 * those locals do.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>
#include <QWidget>

#include "UI.Accessibility.h"
#include "UI.DataTable.h"
#include "UI.Painter.h"

namespace {

// Notes whether the open chooser was still open when a press reached it.
class TPressProbe : public QWidget {
 public:
  std::function<void()> OnPress;

 protected:
  // OnPress runs inside the press event, ahead of the base handler, so whatever it inspects is the
  // state at the moment of delivery.
  void mousePressEvent(QMouseEvent* E) override {
    if (OnPress) OnPress();
    QWidget::mousePressEvent(E);
  }
};

// Columns named by the letters of AIds, AWidth wide, and ARows rows.
void Build(TUIDataTable& T, const QString& AIds, int AWidth, int ARows) {
  // Column IDs are single letters, which lets a whole order be written as one string such as
  // "abcde". The columns are appended to those the table already has.
  for (QChar c : AIds) T.AddColumn(QString(c), QString(c).toUpper(), QString(c), AWidth);
  T.BeginRowUpdate();
  for (int r = 0; r < ARows; ++r) {
    QStringList row;
    // A cell holds its column's letter and its row number, so row 1 of column b reads "b1". The
    // move test relies on this to tell whether cells travelled with their column.
    for (QChar c : AIds) row << QString("%1%2").arg(c).arg(r);
    T.AddMemRow(row);
  }
  T.EndRowUpdate();
}

QString Order(const TUIDataTable& T) {
  QString s;
  // Hidden columns are included, so the string shows stored positions and not just what is on
  // screen.
  for (const TUIColumnDef& c : T.Columns()) s += c.ID;
  return s;
}

}  // namespace

TEST(DataTableLayout, RegionMetricsAndGutters) {
  struct Case {
    TUITableDensity Density;
    bool Numbers, Expand, Checks;
    TUITableSelMode Mode;
    int Top, FirstX;
  };
  // The gutters add up: checkboxes take 32 px (third case) and the expander 24 (fourth), which
  // leaves 48 of the first case's 104 for row numbers. In single selection the checkbox gutter
  // goes away although checkboxes are switched on: 104 - 32 = 72. With 64 px above the header, a
  // top of 148 leaves 84 for header and filter row, and the dense 118 leaves 54.
  const Case cases[] = {
      {TUITableDensity::tdStandard, true, true, true, TUITableSelMode::tsmMultiple, 148, 104},
      {TUITableDensity::tdDense, true, true, true, TUITableSelMode::tsmSingle, 118, 72},
      {TUITableDensity::tdComfortable, false, false, true, TUITableSelMode::tsmMultiple, 148, 32},
      {TUITableDensity::tdCompact, false, true, false, TUITableSelMode::tsmMultiple, 148, 24},
  };
  for (const Case& c : cases) {
    TUIDataTable t;
    t.resize(800, 600);
    t.SetDensity(c.Density);
    t.SetShowGroupPanel(true);
    // The band refers to column a by ID before Build has added that column, so the two may come in
    // either order.
    t.AddBand("Banda", {"a"});
    t.SetShowFilterRow(true);
    t.SetShowRowNumbers(c.Numbers);
    t.SetShowRowExpand(c.Expand);
    t.SetShowCheckboxes(c.Checks);
    t.SetSelectionMode(c.Mode);
    Build(t, "ab", 100, 3);
    EXPECT_EQ(t.TopAreaHeight(), c.Top);
    EXPECT_EQ(t.ColumnX(0), c.FirstX);
    EXPECT_EQ(t.ColumnAtX(c.FirstX), 0);
    EXPECT_EQ(t.ColumnAtX(c.FirstX - 1), -1) << "the gutter holds no column";
    EXPECT_EQ(t.HeaderRect(), QRectF(0, 64, 800, t.HeaderHeight()));
    EXPECT_EQ(t.FilterCellRect(1), QRectF(c.FirstX + 100, 64 + t.HeaderHeight(), 100, t.FilterRowHeight()));
  }

  TUIDataTable t;
  t.resize(500, 300);
  Build(t, "ab", 100, 3);
  // Taken before the footer and status bar are shown, as the base for the differences below: 36 px
  // of footer and 24 px of status bar cost the body 60. The footer lies directly above the status
  // bar.
  const int body = t.DataAreaHeight();
  t.SetShowFooter(true);
  t.SetShowStatusBar(true);
  EXPECT_EQ(t.DataAreaHeight(), body - 60);
  EXPECT_EQ(t.FooterRect(), QRectF(0, 48 + body - 60, 500, 36));
  EXPECT_EQ(t.StatusBarRect(), QRectF(0, 48 + body - 24, 500, 24));
  t.resize(500, 40);
  EXPECT_EQ(t.DataAreaHeight(), 0) << "a control shorter than its top area has no body";
}

TEST(DataTableLayout, PinnedAndScrollingColumns) {
  TUIDataTable t;
  t.resize(800, 400);
  Build(t, "abcde", 200, 5);
  // 800 - 10. The bar's width is kept free even though five 44 px rows fit in this body without
  // scrolling.
  EXPECT_EQ(t.ScrollAreaRight(), 790) << "the vertical bar's width is left free";
  t.SetShowRowActions(true);
  // The row actions take 72 px more: 790 - 72 = 718.
  EXPECT_EQ(t.ScrollAreaRight(), 718);
  t.SetShowRowActions(false);

  // Indices refer to the order at the time of the call. After b has gone to the end, index 3 is e,
  // which is what the next call pins.
  t.SetColumnFixed(1, TUIColumnFixed::cfRight);  // b goes to the end: a c d e b
  t.SetColumnFixed(3, TUIColumnFixed::cfLeft);   // e goes to the front
  EXPECT_EQ(Order(t), "eacdb");
  // With a column pinned right, a 32 px strip stays free beyond it. Row actions widen that strip
  // by their 72 px to 104.
  EXPECT_EQ(t.RightFixedLeft(), 800 - 200 - 32);
  EXPECT_EQ(t.ScrollAreaRight(), t.RightFixedLeft());
  t.SetShowRowActions(true);
  EXPECT_EQ(t.RightFixedLeft(), 800 - 200 - 104);
  t.SetShowRowActions(false);

  // Unpinned: a c d, 600 px in 568 - 200 = 368.
  EXPECT_EQ(t.ScrollAreaLeft(), 200);
  // 600 px of unpinned columns less the 368 px they are shown in. SetScrollX clamps to 0..232.
  EXPECT_EQ(t.MaxScrollX(), 232);
  t.SetScrollX(10'000);
  EXPECT_EQ(t.ScrollX(), 232);
  t.SetScrollX(-5);
  EXPECT_EQ(t.ScrollX(), 0);

  // Scrolled so that a lies half under the left pinned column.
  t.SetScrollX(100);
  // Column a starts at 200 unscrolled and so at 100 here, spanning 100 to 300. The pinned e covers
  // 0 to 200, so x 150 belongs to e and x 200 is the first pixel that hits a.
  EXPECT_EQ(t.ColumnX(1), 100);
  EXPECT_EQ(t.ColumnAtX(150), 0) << "the pinned column wins where an unpinned one is scrolled beneath";
  EXPECT_EQ(t.ColumnAtX(200), 1);
  EXPECT_EQ(t.ColumnAtX(t.RightFixedLeft() + 5), 4) << "the right-pinned column";
  // Column d spans 500 to 700 and runs on beneath the right-pinned b, which starts at 568. At 567
  // the hit is still d.
  EXPECT_EQ(t.ColumnAtX(t.RightFixedLeft() - 1), 3);
  EXPECT_EQ(t.ColumnAtX(799), -1) << "the strip right of the pinned columns";
  // Narrowing c from 200 to 40 leaves 440 px of unpinned columns, and 440 - 368 = 72 is the new
  // limit for the old scroll of 100.
  t.ResizeColumn(2, 40);
  EXPECT_EQ(t.ScrollX(), 72) << "a narrower column re-clamps the scroll";

  // Everything fits: no horizontal scroll, whatever is written.
  t.resize(2000, 400);
  t.SetScrollX(30);
  EXPECT_EQ(t.MaxScrollX(), 0);
  EXPECT_EQ(t.ScrollX(), 0);

  // Hiding a column closes its gap.
  t.ColumnsForEdit()[1].Visible = false;
  EXPECT_EQ(t.ColumnX(2), t.ScrollAreaLeft());
  EXPECT_EQ(t.VisibleColumnCount(), 4);
  EXPECT_EQ(t.CellRect(0, 1), QRectF()) << "a hidden column has no cell";
}

TEST(DataTableLayout, ScrollColumnIntoView) {
  TUIDataTable t;
  t.resize(500, 300);
  // Set while the table has no columns yet: Build's first column becomes the pinned one.
  t.SetFixedColCount(1);
  Build(t, "abcdef", 120, 3);
  // Only as much scrolling as needed: column 5 ends at 720 unscrolled and the area ends at 490, so
  // the scroll becomes 230. Going back to column 1 aligns its left edge with the pinned column and
  // returns the scroll to 0.
  t.FocusColumn(5);
  EXPECT_EQ(t.ColumnX(5) + 120, t.ScrollAreaRight()) << "the last column's right edge meets the area's end";
  t.FocusColumn(1);
  EXPECT_EQ(t.ColumnX(1), t.ScrollAreaLeft());
  EXPECT_EQ(t.ScrollX(), 0);
  const int before = t.ScrollX();
  t.FocusColumn(0);  // pinned: no scrolling
  EXPECT_EQ(t.ScrollX(), before);
  EXPECT_EQ(t.FocusedColumn(), 0);
}

TEST(DataTableLayout, RowAtYAtEdgesAndScrolled) {
  TUIDataTable t;  // standard: header 48, rows 44
  t.resize(400, 48 + 5 * 44);
  Build(t, "ab", 100, 20);
  struct Case {
    int ScrollPos, Y, Row;
  };
  // A row is (Y - 48 + scroll) / 44 rounded down, for Y within the body. At scroll 142, Y 81 gives
  // 175 / 44, row 3, and Y 82 gives 176 / 44, exactly row 4. Y 47 is still header and yields -1
  // whatever the scroll.
  const Case cases[] = {
      {0, 47, -1},  {0, 48, 0},   {0, 91, 0},   {0, 92, 1},   {0, -10, -1},
      {142, 48, 3}, {142, 81, 3}, {142, 82, 4}, {142, 47, -1},  // 3 rows and 10 px scrolled away
  };
  for (const Case& c : cases) {
    t.SetScrollPosition(c.ScrollPos);
    EXPECT_EQ(t.RowAtY(c.Y), c.Row) << "scroll " << c.ScrollPos << " y " << c.Y;
  }
  t.SetScrollPosition(1'000'000);
  EXPECT_EQ(t.ScrollPosition(), (20 - 5) * 44) << "the last row ends on the body's bottom";
  EXPECT_EQ(t.RowAtY(48 + 4 * 44), 19);
  EXPECT_EQ(t.RowAtY(48 + 5 * 44), -1) << "past the last row";
  EXPECT_EQ(t.RowTop(15), 48);

  // An open detail takes slots below its row.
  t.SetShowRowExpand(true);
  // The detail is counted in whole row slots, rounded up: 72 / 44 is about 1.6, hence 2. The span
  // follows the density, so it has to be asked for again after a density change.
  EXPECT_EQ(t.DetailRowSpan(0), 2) << "72 px of text detail in 44 px rows";
  t.SetDensity(TUITableDensity::tdDense);
  EXPECT_EQ(t.DetailRowSpan(0), 4);
}

TEST(DataTableLayout, VerticalScrollAndWheel) {
  TUIDataTable t;
  t.resize(400, 48 + 5 * 44);
  Build(t, "ab", 100, 30);

  t.SetScrollPosition(2 * 44 + 20);  // row 2 half scrolled out at the top
  t.ScrollRowIntoView(2);
  // The offset counts whole rows and already was 2 before the call. What ScrollRowIntoView removes
  // is the 20 px remainder, bringing 108 down to 88.
  EXPECT_EQ(t.ScrollOffset(), 2);
  EXPECT_EQ(t.ScrollPosition(), 88) << "no pixel remainder";
  t.ScrollRowIntoView(10);
  // Five rows fit, so row 10 is last when the first one shown is 10 - 5 + 1 = 6.
  EXPECT_EQ(t.ScrollOffset(), 6) << "the row becomes the last one shown";
  t.ScrollRows(-100);
  EXPECT_EQ(t.ScrollOffset(), 0);
  t.ScrollRows(1000);
  // Both ends clamp: 30 rows less the 5 in view leave 25 as the largest offset.
  EXPECT_EQ(t.ScrollOffset(), 25);

  EXPECT_EQ(t.WheelStep(), 132);
  // Without smoothing the position changes within WheelScroll and can be read at once. With
  // smoothing only the scroller's target is fixed at that point, so the target is compared and the
  // animation is then stopped, to keep it from moving the table during the card checks.
  t.SetSmoothScroll(false);
  t.SetScrollOffset(0);
  t.WheelScroll(-120);
  EXPECT_EQ(t.ScrollPosition(), 132) << "one notch moves three rows";
  t.SetSmoothScroll(true);
  t.SetScrollOffset(0);
  t.WheelScroll(-120);
  EXPECT_DOUBLE_EQ(t.SmoothScroller()->Target(), 132) << "the smooth scroller is asked for three rows";
  t.SmoothScroller()->Stop();

  // Smooth scrolling is still on here, yet cards step by whole rows immediately. The final 240 is
  // two notches, six rows up from 3, and clamps at 0.
  t.SetViewMode(TUITableViewMode::tvCards);
  t.SetScrollOffset(0);
  t.WheelScroll(-120);
  EXPECT_EQ(t.ScrollOffset(), 3) << "cards move three rows at once";
  t.WheelScroll(-60);
  EXPECT_EQ(t.ScrollOffset(), 3) << "less than a notch does nothing";
  t.WheelScroll(240);
  EXPECT_EQ(t.ScrollOffset(), 0);
}

TEST(DataTableLayout, ScrollBarRectangles) {
  TUIDataTable t;
  t.resize(400, 48 + 10 * 44);
  Build(t, "ab", 100, 40);
  const QRectF body(0, 48, 400, 440);
  auto v = t.VScrollBarRects(body);
  EXPECT_EQ(v.Track, QRectF(390, 48, 10, 440));
  // The thumb's share of the track is the share of rows in view: 10 of 40 gives 110 px of 440. It
  // is inset 2 px from the track's left edge, 392 against 390.
  EXPECT_DOUBLE_EQ(v.Thumb.height(), 440.0 * 10 / 40);
  EXPECT_DOUBLE_EQ(v.Thumb.top(), 48);
  EXPECT_DOUBLE_EQ(v.Thumb.left(), 392);
  t.SetScrollOffset(30);  // the last page
  v = t.VScrollBarRects(body);
  EXPECT_DOUBLE_EQ(v.Thumb.bottom(), body.bottom());

  // The columns now total 600 px. The horizontal track stops 10 px short of the right edge, where
  // the vertical bar is, so 390 px are in view and the thumb is 390 * 390 / 600 = 253.5 px.
  t.AddColumn("c", "C", "c", 400);
  auto h = t.HScrollBarRects(body);
  EXPECT_EQ(h.Track, QRectF(0, body.bottom() - 10, 390, 10));
  EXPECT_DOUBLE_EQ(h.Thumb.width(), 390.0 * 390 / 600);
  t.SetScrollX(t.MaxScrollX());
  h = t.HScrollBarRects(body);
  EXPECT_DOUBLE_EQ(h.Thumb.right(), h.Track.right());
}

TEST(DataTableLayout, MovesStayInTheirPinningGroup) {
  // a b pinned left, c d e unpinned, f pinned right.
  struct Case {
    int From, To, Reached;
    const char* Order;
  };
  // Reached is the index MoveColumn returns: the target limited to the column's own pinning group,
  // or -1 for a From that is no column. For {3, 0}, d stops at 2, the first place after the pinned
  // a and b.
  const Case cases[] = {
      {0, 4, 1, "bacdef"},  // a left-pinned column stops at the last left-pinned place
      {3, 0, 2, "abdcef"},  // an unpinned one stops at the first unpinned place
      {5, 0, 5, "abcdef"},  // the only right-pinned column stays
      {2, 4, 4, "abdecf"},  {4, 3, 3, "abcedf"}, {1, 1, 1, "abcdef"},
      {-1, 2, -1, "abcdef"}, {6, 0, -1, "abcdef"},
  };
  for (const Case& c : cases) {
    TUIDataTable t;
    t.SetFixedColCount(2);
    Build(t, "abcdef", 80, 2);
    t.SetColumnFixed(5, TUIColumnFixed::cfRight);
    // For a From out of range, the filter and focus are put on column 0, and the checks below then
    // confirm that the refused move left them there.
    t.ColFilter(c.From >= 0 && c.From < 6 ? c.From : 0, "x");
    t.FocusColumn(c.From >= 0 && c.From < 6 ? c.From : 0);
    EXPECT_EQ(t.MoveColumn(c.From, c.To), c.Reached) << c.From << "->" << c.To;
    EXPECT_EQ(Order(t), c.Order) << c.From << "->" << c.To;
    const int at = c.Reached >= 0 ? c.Reached : 0;
    EXPECT_EQ(t.FocusedColumn(), at) << "the focus follows the column";
    EXPECT_EQ(t.ColFilterText(at), "x") << "the filter follows the column";
    EXPECT_EQ(t.GetMemCellValue(1, at), QString(t.Columns()[at].ID) + "1") << "the cells follow the column";
    // Place 2 lies in the unpinned group, so the answer depends on the group of the column asked
    // about. It is true for an unpinned column already at 2 as well.
    EXPECT_EQ(t.CanMoveColumn(at, 2), t.Columns()[at].Fixed == TUIColumnFixed::cfNone);
  }
}

TEST(DataTableLayout, ApplyColumnOrderRefusesBadOrders) {
  TUIDataTable t;
  Build(t, "abc", 80, 1);
  // Too short, a duplicate, an index past the end, and too long. Anything but a full permutation
  // leaves the order alone.
  for (const std::vector<int>& bad : std::vector<std::vector<int>>{{0, 1}, {0, 1, 1}, {0, 1, 3}, {2, 1, 0, 3}}) {
    t.ApplyColumnOrder(bad);
    EXPECT_EQ(Order(t), "abc");
  }
  t.FocusColumn(0);
  // The list gives, for each new place, the old index that goes there. Old column 0 ends up at
  // place 1, and the focus goes with it.
  t.ApplyColumnOrder({2, 0, 1});
  EXPECT_EQ(Order(t), "cab");
  EXPECT_EQ(t.FocusedColumn(), 1);
}

TEST(DataTableLayout, DropIndexFollowsMidpoints) {
  TUIDataTable t;  // gutter 0, five unpinned columns of 100 from x 0
  t.resize(1000, 300);
  Build(t, "abcde", 100, 1);
  struct Case {
    int From, X, Drop;
  };
  // The drop index is the number of other columns whose midpoint lies left of X. Dragging d (3) to
  // 360 passes the midpoints 50, 150 and 250 and gives 3; at 460 it has passed e's 450 too and
  // gives 4. A From that is no column comes back unchanged, as 9 does.
  const Case cases[] = {
      {0, 10, 0},   {0, 160, 1}, {0, 260, 2}, {0, 990, 4}, {3, 10, 0},
      {3, 140, 1},  {3, 360, 3}, {3, 460, 4}, {9, 50, 9},  {1, -500, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(t.ColumnDropIndex(c.From, c.X), c.Drop) << c.From << " at " << c.X;

  t.SetFixedColCount(2);  // a b pinned: a pinned column drops inside its group only
  // The midpoint count is limited to the dragged column's group: 0 to 1 for the pinned a, 2 and up
  // for the unpinned d.
  EXPECT_EQ(t.ColumnDropIndex(0, 900), 1);
  EXPECT_EQ(t.ColumnDropIndex(3, 0), 2);
}

TEST(DataTableLayout, MovingTheFocusedColumnAnnounces) {
  QStringList said;
  // The hook is not tied to a table and holds a reference to said, so it is unregistered at the
  // end of the test.
  RegisterAccNotifyHook([&](QObject*, TUIAccNotifyKind k, const QString& s) {
    if (k == TUIAccNotifyKind::anAnnounce) said << s;
  });
  TUIDataTable t;
  t.resize(1000, 300);
  t.SetFixedColCount(1);
  Build(t, "abcd", 100, 1);
  t.ColumnsForEdit()[2].Visible = false;  // c is skipped
  std::vector<std::tuple<QString, int, int>> moved;
  t.OnColumnMoved = [&](QObject*, const QString& id, int from, int to) { moved.emplace_back(id, from, to); };
  int changed = 0;
  t.OnColumnsChanged = [&](QObject*) { ++changed; };

  t.FocusColumn(1);
  EXPECT_TRUE(t.MoveFocusedColumn(+1));
  EXPECT_EQ(Order(t), "acdb") << "b passes the hidden c and lands after d";
  EXPECT_EQ(t.FocusedColumn(), 3);
  ASSERT_EQ(moved.size(), 1u);
  // The event carries stored indices, with the hidden c counted. The spoken position counts
  // visible columns only: a, d, b makes b third of three.
  EXPECT_EQ(moved[0], std::make_tuple(QString("b"), 1, 3));
  EXPECT_EQ(said.value(0), "Coluna B movida para a posição 3 de 3");

  EXPECT_FALSE(t.MoveFocusedColumn(+1));
  EXPECT_EQ(said.value(1), "Coluna B já está no limite");
  t.FocusColumn(2);
  EXPECT_FALSE(t.MoveFocusedColumn(-1)) << "d cannot pass the hidden c into the pinned group";
  EXPECT_EQ(said.value(2), "Coluna D já está no limite");
  // The two refused moves were announced but did not raise OnColumnsChanged.
  EXPECT_EQ(changed, 1);
  // With no focused column there is nothing to name, so the move fails without an announcement and
  // the count stays at 3.
  t.FocusColumn(-1);
  EXPECT_FALSE(t.MoveFocusedColumn(1));
  EXPECT_EQ(said.size(), 3);
  RegisterAccNotifyHook(nullptr);
}

TEST(DataTableLayout, WidthsFitResizeAndAutoFit) {
  TUIDataTable t;
  t.resize(600, 300);
  t.show();  // resize events reach shown widgets only
  Build(t, "abcde", 100, 3);
  t.ColumnsForEdit()[4].Visible = false;
  t.ColumnsForEdit()[3].MinWidth = 300;
  t.FitColumnsToWidth(1000);
  std::vector<int> w;
  for (const TUIColumnDef& c : t.Columns()) w.push_back(c.Width);
  // The width is split evenly among the four visible columns, 1000 / 4 = 250, and d is then raised
  // to its minimum of 300. The excess is not taken from the others, so the sum is 1050. The hidden
  // e keeps its 100.
  EXPECT_EQ(w, (std::vector<int>{250, 250, 250, 300, 100}));
  // A width of 0 is ignored and does not collapse the columns.
  t.FitColumnsToWidth(0);
  EXPECT_EQ(t.Columns()[0].Width, 250);

  struct Case {
    int MinWidth, Asked, Got;
  };
  // MinWidth is the lower limit, and where it is 0 the limit is 24. There is no upper limit at
  // 500.
  for (const Case& c : {Case{40, 10, 40}, Case{0, 10, 24}, Case{0, 500, 500}, Case{60, 59, 60}}) {
    t.ColumnsForEdit()[0].MinWidth = c.MinWidth;
    t.ResizeColumn(0, c.Asked);
    EXPECT_EQ(t.Columns()[0].Width, c.Got) << c.MinWidth << " " << c.Asked;
  }
  t.ResizeColumn(99, 10);  // no such column: nothing happens

  // Switching this on fits at once: 600 / 4 = 150. Column d still stands at its 300 minimum.
  t.SetColumnAutoWidth(true);
  EXPECT_EQ(t.Columns()[0].Width, 150);
  t.resize(800, 300);
  EXPECT_EQ(t.Columns()[0].Width, 200) << "a resize fits the columns again";

  // Auto-fit measures the header and the rows on screen.
  t.SetColumnAutoWidth(false);
  // Auto width is off by now, so the width that AutoFitColumn sets is not spread out again.
  t.SetMemCellValue(1, 1, "um texto bem mais comprido que a coluna");
  std::vector<std::pair<QString, int>> resized;
  t.OnColumnResized = [&](QObject*, const QString& id, int width) { resized.emplace_back(id, width); };
  const int fit = t.ColumnFitWidth(1);
  EXPECT_GT(fit, 200);
  t.AutoFitColumn(1);
  EXPECT_EQ(t.Columns()[1].Width, fit);
  ASSERT_EQ(resized.size(), 1u);
  EXPECT_EQ(resized[0], std::make_pair(QString("b"), fit));
  t.AutoFitColumn(1);
  EXPECT_EQ(resized.size(), 1u) << "no event when the width is already right";
  EXPECT_EQ(t.ColumnFitWidth(-1), 0);
}

// A column of amounts, quantities or counts is as wide as its widest figure,
// among all the stored rows and not only those in view; names are not, nor a
// right-aligned text that is no figure. A shown figure never ends in "…".
TEST(DataTableLayout, FigureColumnsAreAsWideAsTheirWidestFigure) {
  // Saved is initialised with the current default before the constructor body replaces it, and the
  // destructor puts it back, so later tests see the locale they had. The figures below use a
  // decimal comma and dots between thousands.
  struct TPtBr {
    QLocale Saved;
    TPtBr() { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
    ~TPtBr() { QLocale::setDefault(Saved); }
  } ptBr;
  TUIDataTable t;
  t.resize(900, 120);  // room for two rows: the widest lies further down
  const auto col = [&](const char* AId, TUIColumnAlign AAlign) {
    // 30 px is narrower than the figures, and the header is empty, so growth in a column can come
    // only from its cells.
    t.AddColumn(QString::fromLatin1(AId), QString(), QString::fromLatin1(AId), 30, true, AAlign);
  };
  col("nome", TUIColumnAlign::caLeft);
  col("valor", TUIColumnAlign::caRight);
  col("qtd", TUIColumnAlign::caRight);
  col("nota", TUIColumnAlign::caRight);
  col("contagem", TUIColumnAlign::caRight);
  t.SetColType("valor", TUIColType::ctCurrency);
  t.SetColCurrencySymbol("valor", "R$ ");
  t.SetColType("contagem", TUIColType::ctNumber);
  int refits = 0;
  // Counts the refit event on its way to the table and returns false, which lets it through. The
  // count is checked with no event loop turn in between, so the event has to be sent directly and
  // not posted.
  struct TRefits : QObject {
    int* Count;
    bool eventFilter(QObject*, QEvent* AEvent) override {
      if (AEvent->type() == TUIDataTable::RefitColumnsEvent()) ++*Count;
      return false;
    }
  } filter;
  filter.Count = &refits;
  t.installEventFilter(&filter);
  t.BeginRowUpdate();
  for (int i = 0; i < 50; ++i) t.AddMemRow({"Arroz branco tipo 1", "0,01", "1", "vence amanhã à tarde", "7"});
  // This is row 50, far below the two in view. The amount is stored plain and measured as shown,
  // "-R$ 9.999.999,99", and "0,721 kg" counts as a figure despite its unit.
  t.AddMemRow({"Picanha", "-9999999,99", "0,721 kg", "", "1.234"});
  t.EndRowUpdate();
  EXPECT_EQ(refits, 1) << "those that fit the columns are told once the rows are in";
  const QFont font = t.TableFont();
  // 24 px stands for the cell's space around the text. The check allows up to 12 px more.
  const auto need = [&](const QString& AText) { return MeasureText(AText, font) + 24; };
  struct Case {
    int Col;
    QString Widest;  // "" for a column left as it was
  } cases[] = {{0, ""}, {1, "-R$ 9.999.999,99"}, {2, "0,721 kg"}, {3, ""}, {4, "1.234"}};
  for (const Case& c : cases) {
    const TUIColumnDef& d = t.Columns()[size_t(c.Col)];
    SCOPED_TRACE(d.ID.toStdString());
    if (c.Widest.isEmpty()) {
      EXPECT_EQ(d.FigureWidth, 0);
      EXPECT_EQ(d.Width, 30);
    } else {
      EXPECT_GE(d.FigureWidth, need(c.Widest));
      EXPECT_LE(d.FigureWidth, need(c.Widest) + 12) << "about the figure, not more";
      EXPECT_EQ(d.Width, d.FigureWidth);
      EXPECT_EQ(d.FloorWidth(), d.FigureWidth);
    }
  }
  // A row added later, wider still, widens the column; one written over, narrower, narrows it.
  const int before = t.Columns()[1].FigureWidth;
  // Added outside a row update, so the widths are current as soon as the call returns.
  t.AddMemRow({"Lote", "123456789,00", "2", "", "3"});
  EXPECT_GE(t.Columns()[1].FigureWidth, need(QStringLiteral("R$ 123.456.789,00")));
  // Row 51 is the one just added. With its amount reduced, the widest is again the one in row 50,
  // which is why the width returns to before.
  t.SetMemCellValue(51, 1, "1,00");
  t.UpdateFigureWidths();  // as painting does
  EXPECT_EQ(t.Columns()[1].FigureWidth, before);
  // No fit goes below it, and a user's narrowing neither.
  t.FitColumnsToWidth(100);
  t.ResizeColumn(1, 10);
  EXPECT_EQ(t.Columns()[1].Width, t.Columns()[1].FigureWidth);
  // Painted, no figure is cut.
  QStringList cut;
  // The probe collects texts that were cut while painting. Two grabs are needed, one at the top
  // and one at the end, because the wide figures are in the last rows.
  SetTextCutProbe([&](const QString& AText) { cut << AText; });
  t.show();
  t.grab();
  t.ScrollRows(50);
  t.grab();
  SetTextCutProbe({});
  for (const char* name : {"Arroz branco tipo 1", "Picanha", "Lote", "vence amanhã à tarde"})
    cut.removeAll(QString::fromUtf8(name));  // names give way
  EXPECT_TRUE(cut.isEmpty()) << cut.join(u'|').toStdString();
  // Without its widest rows the floor comes down again.
  t.DeleteMemRow(50);
  EXPECT_LT(t.Columns()[1].FigureWidth, need(QStringLiteral("R$ 9.999,99")));
  t.ClearMemRows();
  EXPECT_EQ(t.Columns()[2].FigureWidth, 0);
}

// Columns wider than the view: text gives way first, so that the view's right
// edge never cuts a column of figures; where text cannot give enough, that
// column starts just past the edge, to be reached whole by scrolling.
TEST(DataTableLayout, TheViewsEdgeNeverCutsAColumnOfFigures) {
  const QString longText = QStringLiteral("Distribuidora Paulista de Alimentos e Bebidas Ltda");
  struct Case {
    const char* Name;
    std::vector<int> Widths;  // a text column, then columns of amounts
    QString Text;
    bool Scrolls;
    // The area ends at 490. The first case exceeds it by 20 px and the second by 10, which the
    // name can give. The third totals 550, 60 too many, while a 150 px name can give only 54
    // before it reaches 96. The fourth is 160 over with 104 to give.
    bool LastIsKey = false;  // the last column an identifier its page keeps whole
  } cases[] = {
      {"short names give up their spare room", {300, 120, 90}, QStringLiteral("Ana"), false},
      {"a long name ends in an ellipsis to bring the amounts in", {260, 120, 120}, longText, false},
      {"too little to give: the last amount waits past the edge", {150, 120, 120, 160}, longText, true},
      {"an access key kept whole waits past the edge too", {200, 120, 330}, longText, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TUIDataTable t;
    t.resize(500, 200);
    t.AddColumn(QStringLiteral("nome"), QString(), QStringLiteral("nome"), c.Widths[0], true, TUIColumnAlign::caLeft);
    QStringList row{c.Text};
    for (size_t i = 1; i < c.Widths.size(); ++i) {
      const QString id = QStringLiteral("v%1").arg(i);
      t.AddColumn(id, QString(), id, c.Widths[i], true, TUIColumnAlign::caRight);
      t.SetColType(id, TUIColType::ctCurrency);
      row << QStringLiteral("12,50");
    }
    std::vector<TUIColumnDef>& cols = t.ColumnsForEdit();
    if (c.LastIsKey) {
      // Turns the last column into left-aligned text, so what protects it is its MinWidth and not
      // a figure width.
      cols.back().ColType = TUIColType::ctText;
      cols.back().Align = TUIColumnAlign::caLeft;
      cols.back().MinWidth = c.Widths.back();
      row.back() = QString(44, u'3');
    }
    t.AddMemRow(row);
    // Adding the row can widen the figure columns, so the case's widths are written back right
    // before KeepFiguresWhole. The cols reference stays valid because no column is added after it
    // was taken.
    for (size_t i = 0; i < cols.size(); ++i) cols[i].Width = c.Widths[i];
    t.KeepFiguresWhole();
    EXPECT_EQ(t.MaxScrollX() > 0, c.Scrolls);
    for (int i = 1; i < t.ColumnCount(); ++i) {
      const int x = t.ColumnX(i), right = x + t.Columns()[size_t(i)].Width;
      // Either the column ends within the area or it starts at or beyond its edge; straddling the
      // edge is the one outcome ruled out.
      EXPECT_TRUE(right <= t.ScrollAreaRight() || x >= t.ScrollAreaRight()) << i << ": " << x << "-" << right;
    }
    // The name never narrower than a useful width.
    EXPECT_GE(t.Columns()[0].Width, std::min(96, c.Widths[0]));
  }
}

TEST(DataTableLayout, FixedColCountRepins) {
  TUIDataTable t;
  Build(t, "abcd", 80, 1);
  t.SetColumnFixed(0, TUIColumnFixed::cfRight);
  EXPECT_EQ(Order(t), "bcda");
  // Pins the first two columns in the current order, b and c. Column a was first when the table
  // was built but now stands at the end and stays pinned right.
  t.SetFixedColCount(2);
  EXPECT_EQ(Order(t), "bcda");
  EXPECT_EQ(t.Columns()[0].Fixed, TUIColumnFixed::cfLeft);
  EXPECT_EQ(t.Columns()[1].Fixed, TUIColumnFixed::cfLeft);
  EXPECT_EQ(t.Columns()[3].Fixed, TUIColumnFixed::cfRight) << "right-pinned keeps its pinning";
  t.SetFixedColCount(1);
  EXPECT_EQ(t.Columns()[1].Fixed, TUIColumnFixed::cfNone);
  t.SetFixedColCount(-3);
  // A negative count is taken as 0.
  EXPECT_EQ(t.FixedColCount(), 0);
  EXPECT_EQ(t.Columns()[0].Fixed, TUIColumnFixed::cfNone);
  EXPECT_EQ(t.FixedColumnRange(TUIColumnFixed::cfLeft), std::make_pair(-1, -1));
  // Ranges are inclusive index pairs, so (0, 2) is b, c and d. An empty group gives (-1, -1).
  EXPECT_EQ(t.FixedColumnRange(TUIColumnFixed::cfNone), std::make_pair(0, 2));
}

TEST(DataTableLayout, ChooserClosesOnOutsideClicks) {
  QWidget form;
  auto* lay = new QVBoxLayout(&form);
  auto* a = new TUIDataTable;
  auto* b = new TUIDataTable;
  auto* button = new TPressProbe;
  button->setMinimumHeight(40);
  // Adding the widgets to the form's layout makes the form their parent, so it deletes those still
  // alive at the end.
  lay->addWidget(a);
  lay->addWidget(b);
  lay->addWidget(button);
  form.resize(500, 900);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
  Build(*a, "ab", 100, 2);

  a->SetChooserOpen(true);
  EXPECT_EQ(TUIDataTable::OpenChooserTable(), a);
  b->SetChooserOpen(true);
  EXPECT_FALSE(a->ChooserOpen()) << "one chooser in the process";
  EXPECT_EQ(TUIDataTable::OpenChooserTable(), b);

  int pressed = 0;
  button->OnPress = [&] {
    ++pressed;
    EXPECT_TRUE(b->ChooserOpen()) << "the press is delivered before the chooser closes";
  };
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(pressed, 1);
  // Closing follows the delivery of the press and may need a turn of the event loop, so the check
  // waits for it.
  QTRY_VERIFY(!b->ChooserOpen());
  EXPECT_EQ(TUIDataTable::OpenChooserTable(), nullptr);

  b->SetChooserOpen(true);
  // Deleting the child takes it off the form, so the form does not delete it a second time. The
  // chooser is reopened first so that the table dies while it is the registered one.
  delete b;
  EXPECT_EQ(TUIDataTable::OpenChooserTable(), nullptr) << "a destroyed table leaves no chooser behind";
}
