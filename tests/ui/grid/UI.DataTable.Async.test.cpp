#include <gtest/gtest.h>

#include <QLocale>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <algorithm>
#include <iterator>
#include <cstring>
#include <new>

#include "UI.DataTable.h"

namespace {

class DataTableAsync : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
  void TearDown() override { QLocale::setDefault(FSaved); }
  QLocale FSaved;
};

// Column "t" holds text, column "n" numbers; a few thousand rows in scrambled order.
void Fill(TUIDataTable& T, int ARows) {
  T.AddColumn("t", "T", "t", 80);
  T.AddColumn("n", "N", "n", 80);
  T.SetColType("n", TUIColType::ctNumber);
  T.BeginRowUpdate();
  for (int i = 0; i < ARows; ++i) {
    const int h = int((i * 2654435761u) % 1000003u);
    T.AddMemRow({QStringLiteral("item %1").arg(h % 7919), QStringLiteral("%1,%2").arg(h % 5000).arg(h % 10)});
  }
  T.EndRowUpdate();
}

// What a header click does before it hands the sort over.
void HeaderClick(TUIDataTable& T, const QString& AColID, TUIColumnSortDir ADir) {
  T.SetSortColumns({{AColID, ADir}});
  T.DoSortAsync(AColID, ADir);
}

bool SortedBy(TUIDataTable& T, int ACol, bool ANumeric, bool ADesc) {
  for (int v = 1; v < T.VisibleRowCount(); ++v) {
    const QString a = T.GetMemCellValue(T.ActualRowIndex(v - 1), ACol),
                  b = T.GetMemCellValue(T.ActualRowIndex(v), ACol);
    const int c = ANumeric ? (UIStrToFloatDef(a) < UIStrToFloatDef(b) ? -1 : UIStrToFloatDef(a) > UIStrToFloatDef(b))
                           : QString::compare(a.toUpper(), b.toUpper());
    if (ADesc ? c < 0 : c > 0) return false;
  }
  return true;
}

}  // namespace

TEST_F(DataTableAsync, OnlyTheNewestHeaderSortReachesTheView) {
  TUIDataTable t;
  Fill(t, 60000);
  HeaderClick(t, "t", TUIColumnSortDir::sdAsc);
  EXPECT_TRUE(t.SortRunning());
  EXPECT_EQ(t.ActualRowIndex(0), 0) << "the old order until the hand-back";
  EXPECT_EQ(t.Columns()[0].SortDir, TUIColumnSortDir::sdAsc) << "the arrows at once";
  HeaderClick(t, "n", TUIColumnSortDir::sdDesc);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.SortRunning(); }, 20000));
  QTest::qWait(100);  // a late hand-back of the first sort would land now
  EXPECT_TRUE(SortedBy(t, 1, true, true));
  EXPECT_EQ(t.VisibleRowCount(), 60000);

  t.SetAsyncSort(false);
  HeaderClick(t, "t", TUIColumnSortDir::sdAsc);
  EXPECT_FALSE(t.SortRunning());
  EXPECT_TRUE(SortedBy(t, 0, false, false)) << "sorted before the call returns";
}

TEST_F(DataTableAsync, AFilterTypedDuringTheSortIsKept) {
  TUIDataTable t;
  Fill(t, 60000);
  HeaderClick(t, "n", TUIColumnSortDir::sdAsc);
  t.SetFilterText("item 7");
  const int filtered = t.VisibleRowCount();
  EXPECT_LT(filtered, 60000);
  EXPECT_FALSE(t.SortRunning()) << "the filter's own sort replaced it";
  QTest::qWait(300);
  EXPECT_EQ(t.VisibleRowCount(), filtered) << "the filtered view is not replaced by the sort's rows";
  for (int v = 0; v < t.VisibleRowCount(); ++v)
    ASSERT_TRUE(t.GetMemCellValue(t.ActualRowIndex(v), 0).contains("item 7"));
  EXPECT_TRUE(SortedBy(t, 1, true, false)) << "sorted by the filter's own run";
}

TEST_F(DataTableAsync, NothingReachesADestroyedTable) {
  // The table lives in storage that is filled with a pattern after its
  // destructor: a hand-back that applied its rows would write into it (or
  // crash on the pattern). Once the sort is still running at destruction,
  // once its result is already queued.
  for (int rows : {200000, 500}) {
    alignas(TUIDataTable) static unsigned char storage[sizeof(TUIDataTable)];
    auto* t = new (storage) TUIDataTable();
    Fill(*t, rows);
    HeaderClick(*t, "t", TUIColumnSortDir::sdDesc);
    ASSERT_TRUE(t->SortRunning());
    if (rows < 1000) QThreadPool::globalInstance()->waitForDone();  // the hand-back waits in the queue
    t->~TUIDataTable();  // waits for a running worker, which stops at its cancel flag
    QThreadPool::globalInstance()->waitForDone();
    std::memset(storage, 0xA5, sizeof storage);
    // Queued after the hand-back: once it has run, the hand-back has had its turn.
    bool marker = false;
    QMetaObject::invokeMethod(qApp, [&marker] { marker = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 5000));
    const bool untouched = std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0xA5; });
    EXPECT_TRUE(untouched) << rows << " rows: the destroyed table was written to";
    std::memset(storage, 0, sizeof storage);
  }
}
