/*
 * Checks that a table's column layout and sort survive being saved as JSON text and read back. One
 * test pins the exact text SaveLayout writes, then changes the table and loads that text again.
 * The other feeds LoadLayout a list of good, odd and broken texts, each against a new table built
 * by MakeTarget and sorted by C descending. The small helpers turn column order and sort keys into
 * short strings, so a case can state its whole expected result in one row.
 */
#include <gtest/gtest.h>

#include <QLocale>
#include <QStringList>

#include "UI.DataTable.h"

namespace {

QString OrderPersist(const TUIDataTable& T) {
  QStringList ids;
  for (const TUIColumnDef& c : T.Columns()) ids << c.ID;
  return ids.join(u',');
}

QString Sorts(const TUIDataTable& T) {
  QStringList s;
  for (const TUISortEntry& e : T.SortCols())
    s << e.ColID + (e.Dir == TUIColumnSortDir::sdAsc ? ":asc" : e.Dir == TUIColumnSortDir::sdDesc ? ":desc" : ":none");
  return s.join(u',');
}

// The ID must exist, because the index found is used unchecked. The reference points into the
// table's own column list, so use it before columns are added or moved.
const TUIColumnDef& Col(const TUIDataTable& T, const QString& AID) {
  return T.Columns()[T.ColumnIndexOf(AID)];
}

// Columns C, A, B, D (their IDs in upper case) with rows whose B values
// order them 2, 0, 1.
void MakeTarget(TUIDataTable& T) {
  T.AddColumn("C", "C", "c", 90);
  T.AddColumn("A", "A", "a", 90);
  T.AddColumn("B", "B", "b", 90);
  T.AddColumn("D", "D", "d", 77);
  // Index 1 is A, the second column added. Its minimum of 60 is what a loaded width of -40 ends up
  // at.
  T.ColumnsForEdit()[1].MinWidth = 60;
  T.BeginRowUpdate();
  // C and D rise with the stored row while B holds m, k, z. Descending by C therefore gives 2,1,0,
  // descending by B 2,0,1 and ascending by D 0,1,2, so the view tells which sort is in force.
  T.AddMemRow({"c0", "a0", "m", "d0"});
  T.AddMemRow({"c1", "a1", "k", "d1"});
  T.AddMemRow({"c2", "a2", "z", "d2"});
  T.EndRowUpdate();
}

}  // namespace

TEST(DataTableLayout, SavedTextIsCompactAsciiInItsOrder) {
  TUIDataTable t;
  t.AddColumn("a", "A", "a", 120);
  t.AddColumn("b", "B", "b", 80);
  t.AddColumn(QString::fromUtf8("pre\xc3\xa7o/\"x\\\t"), "P", "p", 70);
  t.AddColumn("c", "C", "c", 60);
  t.ColumnsForEdit()[1].Visible = false;
  t.ColumnsForEdit()[3].Fixed = TUIColumnFixed::cfRight;  // already last
  t.SortBy("b", TUIColumnSortDir::sdDesc);
  EXPECT_EQ(t.SaveLayout(),
            "{\"version\":1,\"columns\":["
            "{\"id\":\"a\",\"width\":120,\"fixed\":\"none\",\"visible\":true},"
            "{\"id\":\"b\",\"width\":80,\"fixed\":\"none\",\"visible\":false},"
            "{\"id\":\"pre\\u00E7o/\\\"x\\\\\\t\",\"width\":70,\"fixed\":\"none\",\"visible\":true},"
            "{\"id\":\"c\",\"width\":60,\"fixed\":\"right\",\"visible\":true}],"
            "\"sort\":[{\"id\":\"b\",\"dir\":\"desc\"}]}");

  // Read back into the same columns after the user changed everything.
  const QString saved = t.SaveLayout();
  // The edits by index come before MoveColumn, while positions 0 and 1 still mean a and b.
  t.ColumnsForEdit()[0].Width = 300;
  t.ColumnsForEdit()[1].Visible = true;
  t.MoveColumn(2, 0);
  t.SortBy("a", TUIColumnSortDir::sdAsc);
  ASSERT_TRUE(t.LoadLayout(saved));
  // Comparing the whole text checks order, widths, pinning, visibility and sort at once.
  EXPECT_EQ(t.SaveLayout(), saved);
  EXPECT_EQ(Col(t, QString::fromUtf8("pre\xc3\xa7o/\"x\\\t")).Width, 70) << "the escaped ID found its column again";
}

TEST(DataTableLayout, LoadAppliesWhatItCanAndNeverRaises) {
  struct Case {
    const char* Name;
    const char* Json;
    // False is expected just for text that is not a JSON object; an object gives true even when
    // none of its members can be used.
    bool Result;
    // Named columns come first in the order given, the others follow in their old order, and
    // pinning then decides the ends. Naming A right, B left and C with an unknown pin gives
    // B,C,D,A.
    const char* Order;  // column order afterwards
    const char* Sorts;  // sort keys afterwards
    int WidthA;
    // In the case with repeated columns D stays 77: "wide" is no number, and the second entry for
    // D, with 300, is ignored.
    int WidthD;
    bool VisibleB;
    QList<int> ViewRows;  // stored rows in view order
  };
  // Before each case: order C,A,B,D; widths 90 (A's minimum 60) and D 77; sorted by C descending.
  const Case cases[] = {
      {"the saved layout of another table, IDs in other case, D not named",
       R"({"version":1,"columns":[{"id":"a","width":120,"fixed":"none","visible":true},)"
       R"({"id":"b","width":80,"fixed":"none","visible":false},{"id":"c","width":60,"fixed":"right","visible":true}],)"
       R"("sort":[{"id":"b","dir":"desc"}]})",
       true, "A,B,D,C", "B:desc", 120, 77, false, {2, 0, 1}},
      {"not JSON", "{\"columns\":[", false, "C,A,B,D", "C:desc", 90, 77, true, {2, 1, 0}},
      {"a JSON array", "[{\"id\":\"a\"}]", false, "C,A,B,D", "C:desc", 90, 77, true, {2, 1, 0}},
      {"a JSON number", "42", false, "C,A,B,D", "C:desc", 90, 77, true, {2, 1, 0}},
      {"empty text", "", false, "C,A,B,D", "C:desc", 90, 77, true, {2, 1, 0}},
      {"an empty object keeps everything", "{}", true, "C,A,B,D", "C:desc", 90, 77, true, {2, 1, 0}},
      {"an empty sort array removes the sort", R"({"sort":[]})", true, "C,A,B,D", "", 90, 77, true, {0, 1, 2}},
      {"unknown and repeated columns, members of the wrong type",
       R"({"columns":[{"id":"zz","width":500},{"id":"d","width":"wide","visible":"no","fixed":7},)"
       R"({"id":"D","width":300},5,"b",{"width":10},{"id":"b","visible":false}],"sort":"b"})",
       true, "D,B,C,A", "C:desc", 90, 77, false, {2, 1, 0}},
      {"widths below the minimum, fractional and huge",
       R"({"columns":[{"id":"A","width":-40},{"id":"D","width":1e300}]})", true, "A,D,C,B", "C:desc", 60,
       100000, true, {2, 1, 0}},
      {"fractional width rounds", R"({"columns":[{"id":"A","width":120.6}]})", true, "A,C,B,D", "C:desc", 121, 77,
       true, {2, 1, 0}},
      {"pinning names in any case; unknown ones leave it",
       R"({"columns":[{"id":"A","fixed":"RIGHT"},{"id":"B","fixed":"Left"},{"id":"C","fixed":"top"}]})", true,
       "B,C,D,A", "C:desc", 90, 77, true, {2, 1, 0}},
      {"sort keys: unknown column, unknown direction and a second level",
       R"({"sort":[{"id":"x","dir":"asc"},{"id":"c","dir":"up"},{"id":"d","dir":"ASC"},{"id":"a","dir":"desc"}]})",
       true, "C,A,B,D", "D:asc,A:desc", 90, 77, true, {0, 1, 2}},
      {"a sort naming no column clears it", R"({"sort":[{"id":"x","dir":"asc"}]})", true, "C,A,B,D", "", 90, 77,
       true, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TUIDataTable t;
    MakeTarget(t);
    t.SortBy("C", TUIColumnSortDir::sdDesc);
    EXPECT_EQ(t.LoadLayout(QString::fromUtf8(c.Json)), c.Result);
    EXPECT_EQ(OrderPersist(t), c.Order);
    EXPECT_EQ(Sorts(t), c.Sorts);
    EXPECT_EQ(Col(t, "A").Width, c.WidthA);
    EXPECT_EQ(Col(t, "D").Width, c.WidthD);
    EXPECT_EQ(Col(t, "B").Visible, c.VisibleB);
    QList<int> view;
    for (int v = 0; v < t.VisibleRowCount(); ++v) view << t.ActualRowIndex(v);
    EXPECT_EQ(view, c.ViewRows);
    // The cells still follow their columns.
    EXPECT_EQ(t.GetMemCellValue(0, t.ColumnIndexOf("D")), "d0");
  }
}
