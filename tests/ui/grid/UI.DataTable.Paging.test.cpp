// Paged loading against a real table: each fetch runs its own query on a
// pool thread.
#include <gtest/gtest.h>

#include <QTest>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <mutex>
#include <new>

#include "PgConnection.h"
#include "TestDb.h"
#include "UI.DataTable.h"

namespace {

class DataTablePaging : public DbTest {
 protected:
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    auto db = NewConnection();
    db->Exec("CREATE TABLE grade_itens (id integer PRIMARY KEY, nome text NOT NULL)");
    db->Exec("INSERT INTO grade_itens SELECT i, 'Item ' || i FROM generate_series(1, 1000) AS i");
  }

  // Records the start of every fetch; a fetch may be held until released.
  struct Fetches {
    std::mutex Lock;
    std::vector<int> Starts;
    std::atomic<bool> Hold{false};
    std::vector<int> Seen() {
      std::lock_guard<std::mutex> g(Lock);
      return Starts;
    }
  };

  static TUIDataTable::TUIRowPageFetch Fetch(std::shared_ptr<Fetches> AFetches, const QString& APrefix = {}) {
    return [AFetches, APrefix](int AStart, int ACount) {
      {
        std::lock_guard<std::mutex> g(AFetches->Lock);
        AFetches->Starts.push_back(AStart);
      }
      while (AFetches->Hold.load()) QThread::msleep(2);
      auto db = NewConnection();
      auto ds = db->Open("SELECT id, nome FROM grade_itens ORDER BY id LIMIT :n OFFSET :s", {ACount, AStart});
      std::vector<QStringList> rows;
      for (ds->First(); !ds->Eof(); ds->Next())
        rows.push_back({ds->Fields(0).AsString(), APrefix + ds->Fields(1).AsString()});
      return rows;
    };
  }

  static void Columns(TUIDataTable& T) {
    T.AddColumn("id", "Id", "id", 60);
    T.AddColumn("nome", "Nome", "nome", 200);
  }
};

}  // namespace

TEST_F(DataTablePaging, FirstPageAtOnceThenOnlyThePagesScrolledTo) {
  TUIDataTable t;
  Columns(t);
  t.resize(400, 300);
  auto fetches = std::make_shared<Fetches>();
  int loaded = 0;
  t.OnPageLoaded = [&](QObject*, int, int ACount) { loaded += ACount; };
  t.LoadIncremental(Fetch(fetches), 100);
  EXPECT_TRUE(t.IsLoadingPage());
  EXPECT_GT(t.ScrollRowTotal(), t.VisibleRowCount()) << "placeholder rows while the page is on its way";
  ASSERT_TRUE(QTest::qWaitFor([&] { return !t.IsLoadingPage(); }, 20000));
  EXPECT_EQ(t.MemRowCount(), 100);
  EXPECT_EQ(loaded, 100);
  EXPECT_EQ(fetches->Seen(), std::vector<int>({0})) << "nothing beyond the first page yet";
  EXPECT_TRUE(t.HasMorePages());
  EXPECT_EQ(t.GetMemCellValue(99, 1), "Item 100");

  // Scrolling near the end of what is loaded asks for the next page only;
  // the user's place stays where it was when the page arrives.
  for (int page = 1; page <= 3; ++page) {
    const int target = t.VisibleRowCount() - 12;
    t.SetScrollOffset(target);
    EXPECT_TRUE(t.IsLoadingPage());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.IsLoadingPage(); }, 20000));
    EXPECT_EQ(t.ScrollOffset(), target);
    EXPECT_EQ(t.MemRowCount(), 100 * (page + 1));
  }
  EXPECT_EQ(fetches->Seen(), std::vector<int>({0, 100, 200, 300}));
  for (int r = 0; r < t.MemRowCount(); ++r)
    ASSERT_EQ(t.GetMemCellValue(r, 0), QString::number(r + 1)) << "pages appended in order";

  // To the very end: ten full pages, then an empty one ends the loading.
  while (t.HasMorePages()) {
    t.SetScrollOffset(t.VisibleRowCount());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.IsLoadingPage(); }, 20000));
  }
  EXPECT_EQ(t.MemRowCount(), 1000);
  EXPECT_EQ(fetches->Seen().size(), 11u);
  EXPECT_FALSE(t.LoadNextPage());
}

TEST_F(DataTablePaging, APageOfAnEarlierLoadOrOfAFreedTableIsDropped) {
  // A second load while the first one's page is on its way shows only its own rows.
  {
    TUIDataTable t;
    Columns(t);
    auto first = std::make_shared<Fetches>();
    first->Hold = true;
    t.LoadIncremental(Fetch(first, "old "), 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !first->Seen().empty(); }, 5000));
    auto second = std::make_shared<Fetches>();
    t.LoadIncremental(Fetch(second, "new "), 50);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !t.IsLoadingPage(); }, 20000));
    first->Hold = false;
    QThreadPool::globalInstance()->waitForDone();
    QTest::qWait(50);
    QCoreApplication::processEvents();
    EXPECT_EQ(t.MemRowCount(), 50);
    for (int r = 0; r < t.MemRowCount(); ++r) ASSERT_TRUE(t.GetMemCellValue(r, 1).startsWith("new "));
  }
  // A table freed while its page is on its way: the table's storage is
  // filled with a pattern after the destructor, and nothing may write it.
  alignas(TUIDataTable) static unsigned char storage[sizeof(TUIDataTable)];
  auto* t = new (storage) TUIDataTable();
  Columns(*t);
  auto fetches = std::make_shared<Fetches>();
  fetches->Hold = true;
  t->LoadIncremental(Fetch(fetches), 50);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !fetches->Seen().empty(); }, 5000));
  t->~TUIDataTable();
  std::memset(storage, 0xA5, sizeof storage);
  fetches->Hold = false;
  QThreadPool::globalInstance()->waitForDone();
  bool marker = false;  // queued after the page's hand-back
  QMetaObject::invokeMethod(qApp, [&marker] { marker = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(QTest::qWaitFor([&] { return marker; }, 5000));
  EXPECT_TRUE(std::all_of(std::begin(storage), std::end(storage), [](unsigned char b) { return b == 0xA5; }));
  std::memset(storage, 0, sizeof storage);
}

TEST_F(DataTablePaging, SynchronousPagesArriveBeforeTheCallReturns) {
  TUIDataTable t;
  Columns(t);
  t.SetSynchronousPages(true);
  auto fetches = std::make_shared<Fetches>();
  t.LoadIncremental(Fetch(fetches), 100);
  EXPECT_EQ(t.MemRowCount(), 100);
  EXPECT_FALSE(t.IsLoadingPage());
  EXPECT_EQ(t.ScrollRowTotal(), t.VisibleRowCount()) << "no placeholder rows once the page is in";
  t.SetScrollOffset(95);
  EXPECT_EQ(t.MemRowCount(), 200) << "the prefetch ran inside the scroll";
}
