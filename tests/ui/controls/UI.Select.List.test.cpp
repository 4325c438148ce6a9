/*
 * Pins down the logic behind a select's list without creating a widget: type-ahead, filtering,
 * heights, hover, scrolling and the set of chosen items. The model test is one long sequence in
 * which steps build on the hover, offset and filter left by earlier ones. Filtering renumbers the
 * rows, so row numbers and item indices are different things once a filter is set.
 */
#include <gtest/gtest.h>

#include "UI.Select.List.h"

TEST(SelectList, TypeAheadFoldsAsciiOnlyAndRestartsAfterAPause) {
  const QStringList items{QStringLiteral("Banana"), QStringLiteral("Bergamota"), QStringLiteral("Érica"),
                          QStringLiteral("érico"), QStringLiteral("Caju")};
  struct Step {
    char16_t c;
    std::uint64_t at;
    int expect;
  };
  // One object takes all the steps, since the typed prefix and the time of the last key carry over
  // between calls.
  TUISelectTypeAhead ta;
  const Step steps[] = {
      {u'b', 0, 0},       // first item starting with "b"
      {u'e', 400, 1},     // "be" within the second: Bergamota
      {u'c', 1500, 4},    // after more than one second a new prefix "c"
      {u'é', 3000, 3},    // a lower-case accented letter does not match its capital
      {u'x', 3100, -1},   // "éx": nothing
  };
  for (const Step& s : steps) EXPECT_EQ(ta.Feed(QChar(s.c), s.at, items), s.expect) << char(s.c);
  EXPECT_EQ(TUISelectTypeAhead().Feed(QChar(u'a'), 0, {}), -1);
}

TEST(SelectList, FilterIgnoresCaseByLocaleButHighlightFoldsAsciiOnly) {
  const QStringList items{QStringLiteral("AÇÚCAR"), QStringLiteral("açúcar mascavo"), QStringLiteral("Café"),
                          QStringLiteral("Sal")};
  EXPECT_EQ(FilterSelectItems(items, QStringLiteral("açú")), (QList<int>{0, 1}));
  EXPECT_EQ(FilterSelectItems(items, QStringLiteral("CAF")), (QList<int>{2}));
  EXPECT_TRUE(FilterSelectItems(items, QStringLiteral("xyz")).isEmpty());
  EXPECT_EQ(SelectHighlightPos(items[0], QStringLiteral("açú")), -1);  // matched only through Ç/Ú
  EXPECT_EQ(SelectHighlightPos(items[1], QStringLiteral("açú")), 0);
  EXPECT_EQ(SelectHighlightPos(QStringLiteral("Mel de CAFÉ"), QStringLiteral("caf")), 7);
}

TEST(SelectList, DropdownHeights) {
  struct Case {
    int items, maxVisible;
    bool searchable;
    int expect;
  } cases[] = {{20, 5, false, 182}, {20, 0, false, 300}, {0, 0, false, 40}, {2, 0, false, 74}, {20, 0, true, 344}};
  // Five rows give 5 * 36 + 2 = 182. With no row limit, 20 rows stop at 300, and the search box
  // adds 44 on top of that cap.
  for (const Case& c : cases)
    EXPECT_EQ(SelectDropdownOpenHeight(c.items, c.maxVisible, c.searchable), c.expect) << c.items << " " << c.maxVisible;
  EXPECT_EQ(SelectDropdownRefreshHeight(0, true, true), 82);
}

TEST(SelectList, HoverMovesClampAndKeepTheRowInViewOverFilteredRows) {
  QStringList items;
  for (int i = 0; i < 30; ++i) items << QStringLiteral("Item %1").arg(i);
  TUISelectListModel m;
  m.SetItems(&items);
  const int viewport = 5 * kSelectRowHeight;
  EXPECT_TRUE(m.MoveHover(-1, viewport));  // nothing hovered: up goes to the last row
  EXPECT_EQ(m.Hover(), 29);
  EXPECT_EQ(m.Offset(), 30 * 36 - viewport);
  EXPECT_TRUE(m.HoverFirst(viewport));
  EXPECT_EQ(m.Offset(), 0);
  EXPECT_FALSE(m.MoveHover(-1, viewport));  // already at the first row
  for (int i = 0; i < 7; ++i) m.MoveHover(1, viewport);
  EXPECT_EQ(m.Hover(), 7);
  // The list scrolls just far enough to show the whole hovered row: row 7 ends at 288, and 288 -
  // 180 = 108.
  EXPECT_EQ(m.Offset(), 8 * 36 - viewport);

  m.Wheel(-120 * 100, viewport);  // cannot pass the last row
  EXPECT_EQ(m.Offset(), m.ContentHeight() - viewport);
  m.Wheel(120 * 100, viewport);
  EXPECT_EQ(m.Offset(), 0);
  m.Wheel(-30, viewport);  // a touchpad step still scrolls
  EXPECT_EQ(m.Offset(), 10);

  EXPECT_TRUE(m.SetFilter(QStringLiteral("item 2")));
  EXPECT_EQ(m.Offset(), 0);
  EXPECT_EQ(m.VisibleCount(), 11);  // 2, 20..29
  // Hover is a row number and survives filtering as such: row 7 was item 7 and is now item 26.
  EXPECT_EQ(m.Hover(), 7);
  EXPECT_EQ(m.ItemOfRow(1), 20);
  EXPECT_EQ(m.RowOfItem(29), 10);
  EXPECT_EQ(m.RowAt(36 * 10 + 5), 10);
  // Eleven rows end at 396, so that position is already past the last one.
  EXPECT_EQ(m.RowAt(36 * 11), -1);
  EXPECT_EQ(m.RowAt(-1), -1);
  EXPECT_FALSE(m.SetFilter(QStringLiteral("item 2")));
  m.SetFilter(QStringLiteral("nada"));
  EXPECT_EQ(m.Hover(), -1);  // past the rows left
  EXPECT_FALSE(m.MoveHover(1, viewport));
}

TEST(SelectList, SelectionFlagsSkipIndicesOutOfRange) {
  TUISelectionFlags f;
  f.Set({3, -1, 1, 99}, 5);
  // The indices come back in ascending order, whatever order they were set in; -1 and 99 fall
  // outside the five items and are dropped.
  EXPECT_EQ(f.Indices(), (QList<int>{1, 3}));
  f.Toggle(3);
  f.Toggle(50);
  EXPECT_EQ(f.Indices(), (QList<int>{1}));
  EXPECT_FALSE(f.IsSelected(-1));
  EXPECT_FALSE(f.IsSelected(7));
}
