/*
 * Drives a table through filtering, sorting, grouping and footer totals and checks what the view
 * shows after each step. Most checks walk the view rows and map each to its stored row with
 * ActualRowIndex, where a negative result stands for a group header. The fixture sets a Brazilian
 * default locale, since the cells hold numbers such as "1.234,5". The last two tests guard against
 * stale sort results: one compares with a freshly built table, the other with a plain stable sort
 * over hundreds of random steps.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>
#include <random>

#include "UI.DataTable.TextRank.h"
#include "UI.DataTable.h"

namespace {

class DataTablePipeline : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
  void TearDown() override { QLocale::setDefault(FSaved); }
  // Default construction copies the default locale in force before SetUp replaces it. TearDown
  // puts it back, also after the test that switches to English, so other tests in the process are
  // not affected.
  QLocale FSaved;
};

// One column of the given type holding the texts, one row each.
void OneColumn(TUIDataTable& T, TUIColType AType, const QStringList& ATexts) {
  T.AddColumn("k", "K", "k", 80);
  T.SetColType("k", AType);
  T.BeginRowUpdate();
  for (const QString& s : ATexts) T.AddMemRow({s});
  T.EndRowUpdate();
}

// Header h appears in the view as -h - 1, so -1 is header 0 and -2 is header 1; -d - 1 turns that
// back into an index. Headers are written as "#" and their key, which keeps a group of empty
// values ("#") apart from an empty cell.
QStringList ViewTexts(TUIDataTable& T, int ACol = 0) {
  QStringList out;
  for (int v = 0; v < T.VisibleRowCount(); ++v) {
    const int d = T.ActualRowIndex(v);
    out << (d < 0 ? QStringLiteral("#") + T.GroupHeaders()[-d - 1].GroupKey : T.GetMemCellValue(d, ACol));
  }
  return out;
}

}  // namespace

// Upper-casing keeps accents, so "cafe" does not find "café", but it turns ß into SS, so "SS"
// finds "straße".
TEST_F(DataTablePipeline, FiltersCompareUpperCasedTextsOfEveryColumn) {
  struct Case {
    const char* Filter;
    QStringList Found;
  } cases[] = {
      {"cafe", {"cafe"}},
      {"CAFÉ", {"café", "CAFÉ"}},
      {"SS", {"straße"}},
      {"3", {"x"}},  // row number 3 is the stored row 2
      {"", {"café", "cafe", "x", "CAFÉ", "straße"}},
  };
  for (const Case& c : cases) {
    TUIDataTable t;
    t.AddColumn("n", "Nº", "", 40);
    t.AddColumn("t", "T", "t", 80);
    t.SetColType("n", TUIColType::ctRowNumber);
    t.BeginRowUpdate();
    // The stored text under the row number column is empty, so a match for "3" can come only from
    // the number shown there.
    for (const char* s : {"café", "cafe", "x", "CAFÉ", "straße"}) t.AddMemRow({"", QString::fromUtf8(s)});
    t.EndRowUpdate();
    t.SetFilterText(QString::fromUtf8(c.Filter));
    EXPECT_EQ(ViewTexts(t, 1), c.Found) << c.Filter;
  }

  TUIDataTable t;
  t.AddColumn("a", "A", "a", 80);
  t.AddColumn("b", "B", "b", 80);
  t.BeginRowUpdate();
  for (int i = 0; i < 6; ++i) t.AddMemRow({QString::number(i), i % 2 ? "ímpar" : "par"});
  t.EndRowUpdate();
  t.ColFilter(1, "PAR");  // "ímpar" contains "par" too
  EXPECT_EQ(t.VisibleRowCount(), 6);
  t.ColFilter(1, "ÍM");
  EXPECT_EQ(ViewTexts(t), QStringList({"1", "3", "5"}));
  // The function gets the stored row index, which here equals the text in column a. Of the odd
  // rows 1, 3 and 5 it removes 3.
  t.SetRowFilter([](int r) { return r != 3; });
  EXPECT_EQ(ViewTexts(t), QStringList({"1", "5"})) << "the row filter and the column filters both hold";
  t.ColFilter(7, "x");  // no such column filter
  // This drops the column filters but leaves the row filter, so row 3 is still absent until
  // ClearAllFilters.
  t.ClearColFilters();
  EXPECT_EQ(ViewTexts(t), QStringList({"0", "1", "2", "4", "5"}));
  t.ClearAllFilters();
  EXPECT_EQ(t.VisibleRowCount(), 6);
}

// Each type sorts by a value read from the text. As numbers "1.234,5" is 1234.5 and comes last,
// while "abc" lands between -1 and 2.5. As dates 31/01/2024 precedes 01/02/2024, which plain text
// order would reverse. Booleans form two blocks, with the empty text among the false ones, and
// each block keeps its stored order.
TEST_F(DataTablePipeline, SortKeysByColumnType) {
  struct Case {
    TUIColType Type;
    TUIColumnSortDir Dir;
    QStringList Texts, Sorted;
  } cases[] = {
      {TUIColType::ctBoolean, TUIColumnSortDir::sdAsc, {"1", "0", "TRUE", "", "Yes", "no", "false"},
       {"0", "", "no", "false", "1", "TRUE", "Yes"}},
      {TUIColType::ctDate, TUIColumnSortDir::sdAsc, {"01/02/2024", "31/01/2024 10:00", "31/01/2024 09:00", "2024-01-15"},
       {"2024-01-15", "31/01/2024 09:00", "31/01/2024 10:00", "01/02/2024"}},
      {TUIColType::ctText, TUIColumnSortDir::sdAsc, {"Élida", "Zoe", "alice", "", "bob"}, {"", "alice", "bob", "Élida", "Zoe"}},
      {TUIColType::ctNumber, TUIColumnSortDir::sdAsc, {"10", "2,5", "abc", "-1", "1.234,5", "3"},
       {"-1", "abc", "2,5", "3", "10", "1.234,5"}},
      {TUIColType::ctCurrency, TUIColumnSortDir::sdDesc, {"1,50", "1.000,00", "99,99"}, {"1.000,00", "99,99", "1,50"}},
      {TUIColType::ctRowNumber, TUIColumnSortDir::sdDesc, {"b", "a", "c"}, {"c", "b", "a"}},  // by the stored text
  };
  for (const Case& c : cases) {
    TUIDataTable t;
    OneColumn(t, c.Type, c.Texts);
    t.SortBy("K", c.Dir);
    QStringList got;
    // Rows were added in the order of Texts, so a stored row index is also a position in that
    // list.
    for (int v = 0; v < t.VisibleRowCount(); ++v) got << c.Texts.at(t.ActualRowIndex(v));
    EXPECT_EQ(got, c.Sorted) << int(c.Type);
  }
}

TEST_F(DataTablePipeline, EqualKeysKeepTheirOrderAndFurtherKeysDecide) {
  TUIDataTable t;
  t.AddColumn("g", "G", "g", 80);
  t.AddColumn("n", "N", "n", 80);
  t.AddColumn("id", "Id", "id", 80);
  t.SetColType("n", TUIColType::ctNumber);
  t.BeginRowUpdate();
  // The remainders by 3 and 4 give every pair of g and n, repeating each 12 rows, so both columns
  // have many equal keys.
  for (int i = 0; i < 40; ++i) t.AddMemRow({QString(QChar(u'a' + i % 3)), QString::number(i % 4), QString::number(i)});
  t.EndRowUpdate();
  for (auto dir : {TUIColumnSortDir::sdAsc, TUIColumnSortDir::sdDesc}) {
    t.SortBy("g", dir);
    for (int v = 1; v < t.VisibleRowCount(); ++v) {
      const int a = t.ActualRowIndex(v - 1), b = t.ActualRowIndex(v);
      if (t.GetMemCellValue(a, 0) == t.GetMemCellValue(b, 0)) {
        // Holds for descending too: only the order of the keys is reversed, not the order of rows
        // with the same key.
        EXPECT_LT(a, b) << "stable at view row " << v;
      }
    }
  }
  // The first rows must have g = "a" (i divisible by 3) and n = 3 (i % 4 is 3). Below 40 those are
  // 3, 15, 27 and 39, in stored order.
  t.SetSortColumns({{"g", TUIColumnSortDir::sdAsc}, {"n", TUIColumnSortDir::sdDesc}});
  t.ApplySort();
  EXPECT_EQ(t.Columns()[1].SortDir, TUIColumnSortDir::sdDesc);
  QStringList firstRows;
  for (int v = 0; v < 4; ++v) {
    const int d = t.ActualRowIndex(v);
    firstRows << t.GetMemCellValue(d, 0) + t.GetMemCellValue(d, 1) + ":" + t.GetMemCellValue(d, 2);
  }
  EXPECT_EQ(firstRows, QStringList({"a3:3", "a3:15", "a3:27", "a3:39"}));

  t.SortBy("nada", TUIColumnSortDir::sdAsc);  // no such column: nothing changes
  EXPECT_EQ(t.SortColID(), "g");
}

TEST_F(DataTablePipeline, ClearingTheSortAndEditingCells) {
  TUIDataTable t;
  OneColumn(t, TUIColType::ctText, {"c", "a", "b", "ab"});
  t.SortBy("k", TUIColumnSortDir::sdAsc);
  EXPECT_EQ(ViewTexts(t), QStringList({"a", "ab", "b", "c"}));
  // The first argument is the stored row, not the view row. Row 1 held "a" and was shown first, so
  // "z" now stands at the top until something sorts again.
  t.SetMemCellValue(1, 0, "z");
  EXPECT_EQ(ViewTexts(t), QStringList({"z", "ab", "b", "c"})) << "a cell write does not move the row";
  t.ClearSorting();
  EXPECT_EQ(ViewTexts(t), QStringList({"c", "z", "b", "ab"})) << "unfiltered: storage order at once";
  EXPECT_EQ(t.Columns()[0].SortDir, TUIColumnSortDir::sdNone);

  t.SetFilterText("b");
  t.SortBy("k", TUIColumnSortDir::sdAsc);
  EXPECT_EQ(ViewTexts(t), QStringList({"ab", "b"}));
  t.ClearSorting();
  EXPECT_EQ(ViewTexts(t), QStringList({"ab", "b"})) << "filtered: the order stays until the filter runs";
  t.ApplyFilter();
  EXPECT_EQ(ViewTexts(t), QStringList({"b", "ab"}));
  t.SetFilterText("");
  EXPECT_EQ(ViewTexts(t), QStringList({"c", "z", "b", "ab"}));
}

TEST_F(DataTablePipeline, GroupsHeadersAndExpandedStates) {
  TUIDataTable t;
  t.AddColumn("s", "S", "s", 80);
  t.AddColumn("v", "V", "v", 80);
  t.BeginRowUpdate();
  for (auto [s, v] : std::vector<std::pair<const char*, const char*>>{
           {"A", "1,5"}, {"B", "2"}, {"A", "x"}, {"", "4"}, {"A", "3"}})
    t.AddMemRow({s, v});
  t.EndRowUpdate();
  t.SetGroupSummaryColID("v");
  t.SetGroupSummaryFn(TUIFooterFn::ffSum);
  // Grouping twice by the same column must not add a second level.
  t.GroupBy("s");
  t.GroupBy("s");
  EXPECT_EQ(t.GroupByCols().size(), 1);
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "A", "A", "A", "#B", "B", "#", ""}));
  ASSERT_EQ(t.GroupHeaders().size(), 3u);
  const TGroupHeaderRec& a = t.GroupHeaders()[0];
  EXPECT_EQ(a.ExpandKey, "0:s:A");
  EXPECT_EQ(a.Count, 3);
  EXPECT_EQ(a.StartRow, 1);
  // StartRow is the view row of a group's first member, not of its header: A takes view rows 0 to
  // 3, the header of B is row 4 and its first member row 5.
  EXPECT_EQ(t.GroupHeaders()[1].StartRow, 5);
  // Group A holds "1,5", "x" and "3", so the sum is 1.5 + 3 = 4.5.
  EXPECT_DOUBLE_EQ(a.SummaryVal, 4.5) << "cells that are not numbers are skipped";
  EXPECT_EQ(a.SummaryText, "4,5");

  t.SetSelectionMode(TUITableSelMode::tsmSingle);
  int selected = 0;
  t.OnRowSelect = [&](QObject*, int r) { selected = r; };
  t.SelectRow(4);
  EXPECT_EQ(selected, -2) << "the header of group 1";

  t.ToggleGroup(0);
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "#B", "B", "#", ""}));
  t.ReloadRows();
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "#B", "B", "#", ""})) << "states survive a reload";
  // Column v has no type set and sorts as text: x, 4, 3, 2, 1,5. Groups appear in the order their
  // first row does, so A comes first through "x", then the empty group through "4", then B. A is
  // still collapsed.
  t.SortBy("v", TUIColumnSortDir::sdDesc);
  EXPECT_EQ(ViewTexts(t, 1), QStringList({"#A", "#", "4", "#B", "2"})) << "groups follow the sort";
  t.ClearSorting();

  t.SetGroupHideEmpty(true);
  t.ExpandAllGroups();
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "A", "A", "A", "#B", "B", ""})) << "empty values after the groups";
  t.CollapseAllGroups();
  // The row with the empty value has no header now, so collapsing cannot hide it.
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "#B", ""}));
  t.SetGroupStartCollapsed(true);
  // With this default, ExpandAllGroups leaves the groups closed, so it does not force them open
  // whatever the setting.
  t.ExpandAllGroups();
  EXPECT_EQ(ViewTexts(t), QStringList({"#A", "#B", ""})) << "the default is collapsed now";

  t.SetGroupStartCollapsed(false);
  t.GroupBy("v");
  t.ExpandAllGroups();
  // The key is built from level, column ID and value, so the same value at another level or in
  // another column keeps its own expanded state.
  EXPECT_EQ(t.GroupHeaders()[1].ExpandKey, "1:v:1,5");
  EXPECT_EQ(t.GroupHeaders()[1].Level, 1);
  t.GroupBy("gone");  // an ID without a column is skipped
  // Group A takes 1 header plus three subgroups of a header and a row, 7 in all; B takes 3; the
  // row with empty s stands alone without any header: 7 + 3 + 1 = 11.
  EXPECT_EQ(t.VisibleRowCount(), 11);
  t.ClearGroups();
  EXPECT_EQ(ViewTexts(t), QStringList({"A", "B", "A", "", "A"}));
}

TEST_F(DataTablePipeline, FooterValuesOverTheViewOrTheSelection) {
  TUIDataTable t;
  t.AddColumn("v", "Valor", "v", 80);
  t.AddColumn("t", "Texto", "t", 80);
  t.BeginRowUpdate();
  for (const char* v : {"1", "2,5", "x", "4", ""}) t.AddMemRow({v, "abc"});
  t.EndRowUpdate();
  struct Case {
    TUIFooterFn Fn;
    double All;
  } cases[] = {{TUIFooterFn::ffSum, 7.5}, {TUIFooterFn::ffCount, 5}, {TUIFooterFn::ffMin, 0},
               {TUIFooterFn::ffMax, 4},   {TUIFooterFn::ffAvg, 1.5}, {TUIFooterFn::ffNone, 0}};
  for (const Case& c : cases) {
    // The column is named here by its header in other case, and below by its ID; both must reach
    // the same column. The sum is 1 + 2.5 + 4 = 7.5, and the average expected is that sum over all
    // five rows, 1.5.
    t.SetColFooterFn("VALOR", c.Fn);
    EXPECT_DOUBLE_EQ(t.FooterValue("v"), c.All) << int(c.Fn);
  }
  t.SetColFooterFn("Texto", TUIFooterFn::ffAvg);
  EXPECT_EQ(t.FooterValue("t"), 0) << "no numeric cell";
  EXPECT_EQ(t.FooterValue("nada"), 0);

  t.SetColFooterFn("v", TUIFooterFn::ffSum);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  t.SetSummaryOverSelectionOnly(true);
  t.SelectRow(1);
  EXPECT_DOUBLE_EQ(t.FooterValue("v"), 7.5) << "one selected row: the whole view";
  t.AddToSelection(3);
  // View rows 1 and 3 hold "2,5" and "4". From two selected rows on, only the selection counts.
  EXPECT_DOUBLE_EQ(t.FooterValue("v"), 6.5);
  // The selection keeps view positions, not stored rows. The single row left is view row 0, so
  // neither selected position has a value to add.
  t.SetFilterText("4");
  EXPECT_DOUBLE_EQ(t.FooterValue("v"), 0) << "view row 3 is gone, view row 1 does not exist";
}

TEST_F(DataTablePipeline, AFilterAfterAnyChangeSortsByTheTextsOfNow) {
  // The filter run takes the whole sorted order kept from the last sort when
  // nothing it depends on changed; after each change here it must give what
  // a fresh table with the same rows gives.
  auto fill = [](TUIDataTable& T, const std::vector<QStringList>& ARows, TUIColType AType) {
    T.AddColumn("k", "K", "k", 80);
    T.AddColumn("n", "N", "n", 80);
    T.SetColType("n", AType);
    T.BeginRowUpdate();
    for (const QStringList& r : ARows) T.AddMemRow(r);
    T.EndRowUpdate();
  };
  const std::vector<QStringList> rows = {{"b1", "2,5"}, {"a1", "10"}, {"c1", "1.000"}, {"a2", "-3"}, {"b2", "2,5"}};
  struct Case {
    const char* Name;
    std::function<void(TUIDataTable&)> Change;
  } cases[] = {
      {"nothing", [](TUIDataTable&) {}},
      {"a cell written", [](TUIDataTable& T) { T.SetMemCellValue(1, 1, "-99"); }},
      {"a row added", [](TUIDataTable& T) { T.AddMemRow({"a9", "0"}); }},
      {"a row inserted", [](TUIDataTable& T) { T.InsertMemRow(0, {"a8", "7"}); }},
      {"a row deleted", [](TUIDataTable& T) { T.DeleteMemRow(2); }},
      {"the column's type", [](TUIDataTable& T) { T.SetColType("n", TUIColType::ctText); }},
      {"the columns moved", [](TUIDataTable& T) { T.MoveColumn(1, 0); }},
      {"the decimal comma", [](TUIDataTable&) { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The locale case leaves English as the default, so each pass starts by setting it back.
    QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    TUIDataTable t;
    fill(t, rows, TUIColType::ctNumber);
    t.SortBy("n", TUIColumnSortDir::sdDesc);
    c.Change(t);
    t.SetFilterText("1");
    // The same rows, types and order of columns in a fresh table.
    TUIDataTable fresh;
    // Columns are copied in their present order, because the row values below are read and added
    // by position.
    for (const TUIColumnDef& col : t.Columns()) {
      fresh.AddColumn(col.ID, col.Header, col.FieldName, 80);
      fresh.SetColType(col.ID, col.ColType);
    }
    fresh.BeginRowUpdate();
    for (int r = 0; r < t.MemRowCount(); ++r) {
      QStringList values;
      for (int col = 0; col < t.ColumnCount(); ++col) values << t.GetMemCellValue(r, col);
      fresh.AddMemRow(values);
    }
    fresh.EndRowUpdate();
    // Filter first, then sort: the fresh table has no earlier sorted order that its filter run
    // could reuse.
    fresh.SetFilterText("1");
    fresh.SortBy("n", TUIColumnSortDir::sdDesc);
    QList<int> got, want;
    for (int v = 0; v < t.VisibleRowCount(); ++v) got << t.ActualRowIndex(v);
    for (int v = 0; v < fresh.VisibleRowCount(); ++v) want << fresh.ActualRowIndex(v);
    // Stored row indices can be compared directly, since the fresh table received the rows in the
    // storage order of the other.
    EXPECT_EQ(got, want);
    t.SetFilterText("");
    got.clear();
    for (int v = 0; v < t.VisibleRowCount(); ++v) got << t.ActualRowIndex(v);
    fresh.SetFilterText("");
    want.clear();
    for (int v = 0; v < fresh.VisibleRowCount(); ++v) want << fresh.ActualRowIndex(v);
    EXPECT_EQ(got, want) << "and with the filter cleared again";
  }
}

TEST_F(DataTablePipeline, SortsAgreeWithAPlainStableSortThroughChanges) {
  // Whatever the sort keeps from one run to the next, each view must be the
  // stable sort of the rows it started from: storage order, or the view
  // itself when a sort is asked for over a filtered view.
  static const char* const kTexts[] = {"produto com nome comprido 1", "Produto com nome comprido 1",
                                       "produto com nome comprido 10", "produto com nome", "abc", "",
                                       "\u00c1baco", "zeta", "ZETA", "a"};
  static const char* const kShort[] = {"a", "B", "b", "c", ""};
  // The fixed seed lets a failing step come back when the same build runs again.
  std::mt19937 rnd(1234);
  auto pick = [&rnd](int n) { return int(rnd() % unsigned(n)); };
  // Column 0 has long shared beginnings and pairs differing only in case, column 1 whole numbers
  // from -3 to 5, column 2 a few short texts. Over 300 rows this gives many ties, which is where
  // stability shows. The limits given to pick must match the array lengths.
  auto randomCell = [&](int ACol) {
    if (ACol == 0) return QString::fromUtf8(kTexts[pick(10)]);
    if (ACol == 1) return QString::number(pick(9) - 3);
    return QString::fromUtf8(kShort[pick(5)]);
  };
  TUIDataTable t;
  t.AddColumn("t", "T", "t", 80);
  t.AddColumn("n", "N", "n", 80);
  t.AddColumn("u", "U", "u", 80);
  t.SetColType("n", TUIColType::ctNumber);
  t.BeginRowUpdate();
  for (int r = 0; r < 300; ++r) t.AddMemRow({randomCell(0), randomCell(1), randomCell(2)});
  t.EndRowUpdate();
  const QStringList ids = {"t", "n", "u"};
  auto view = [&t] {
    std::vector<int> v;
    for (int i = 0; i < t.VisibleRowCount(); ++i) v.push_back(t.ActualRowIndex(i));
    return v;
  };
  // Models the text filter without the table's own view: a row stays when any upper-cased cell
  // contains the upper-cased filter, and rows keep storage order.
  auto storageFiltered = [&] {
    std::vector<int> v;
    const QString f = t.FilterText().toUpper();
    for (int r = 0; r < t.MemRowCount(); ++r) {
      bool hit = f.isEmpty();
      for (int c = 0; c < 3 && !hit; ++c) hit = t.GetMemCellValue(r, c).toUpper().contains(f);
      if (hit) v.push_back(r);
    }
    return v;
  };
  // AFrom is the order in which ties must remain, so the caller chooses storage order or the
  // earlier view. With fewer than two sort keys, the single sort column and direction are used.
  auto expected = [&](std::vector<int> AFrom) {
    const std::vector<TUISortEntry> keys =
        t.SortCols().size() >= 2 ? t.SortCols() : std::vector<TUISortEntry>{{t.SortColID(), t.SortDir()}};
    std::stable_sort(AFrom.begin(), AFrom.end(), [&](int a, int b) {
      for (const TUISortEntry& k : keys) {
        // An ID's place in ids doubles as its column index, which holds because this test never
        // moves a column.
        const int c = ids.indexOf(k.ColID);
        const QString x = t.GetMemCellValue(a, c), y = t.GetMemCellValue(b, c);
        int cmp = c == 1 ? (x.toInt() > y.toInt()) - (x.toInt() < y.toInt())
                         : UICompareTextSortKeys(TUITextSortKey(x, false), TUITextSortKey(y, false));
        cmp = (cmp > 0) - (cmp < 0);
        // The sign is flipped for each key rather than reversing the finished list, which would
        // also reverse the ties.
        if (k.Dir == TUIColumnSortDir::sdDesc) cmp = -cmp;
        if (cmp != 0) return cmp < 0;
      }
      return false;
    });
    return AFrom;
  };
  auto dir = [&] { return pick(2) ? TUIColumnSortDir::sdAsc : TUIColumnSortDir::sdDesc; };
  for (int step = 0; step < 400; ++step) {
    const int op = pick(4);
    QString keys;
    for (const TUISortEntry& e : t.SortCols()) keys += e.ColID + (e.Dir == TUIColumnSortDir::sdAsc ? "+ " : "- ");
    SCOPED_TRACE(QString("step %1 op %2 keys %3 filter '%4' sort %5").arg(step).arg(op).arg(keys, t.FilterText(), t.SortColID()).toStdString());
    const bool filtered = !t.FilterText().isEmpty();
    // Taken before the operation, because a sort over a filtered view starts from this order and
    // not from storage.
    const std::vector<int> before = view();
    if (op == 0) {
      t.SortBy(ids[pick(3)], dir());
      EXPECT_EQ(view(), expected(filtered ? before : storageFiltered()));
    } else if (op == 1) {
      // Adding 1 or 2 modulo 3 always gives another column: for a = 2, b is 0 or 1.
      const int a = pick(3), b = (a + 1 + pick(2)) % 3;
      t.SetSortColumns({{ids[a], dir()}, {ids[b], dir()}});
      t.ApplySort();
      EXPECT_EQ(view(), expected(filtered ? before : storageFiltered()));
    } else if (op == 2) {
      static const char* const kFilters[] = {"", "1", "com", "a", "zz"};
      const QString f = kFilters[pick(5)];
      // Must be read before SetFilterText overwrites the text it compares with.
      const bool same = f == t.FilterText();
      t.SetFilterText(f);
      if (same) {
        EXPECT_EQ(view(), before) << "the same filter text changes nothing";
      } else if (!t.SortColID().isEmpty()) {
        EXPECT_EQ(view(), expected(storageFiltered()));
      }
    } else {
      const int c = pick(3);
      t.SetMemCellValue(pick(t.MemRowCount()), c, randomCell(c));
      // A cell write alone does not move rows, so the filter is run to sort again. That run starts
      // from storage, and ties left by an earlier view order are gone.
      t.ApplyFilter();
      if (!t.SortColID().isEmpty()) {
        EXPECT_EQ(view(), expected(storageFiltered()));
      }
    }
  }
}
