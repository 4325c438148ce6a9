#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Exception.h"
#include "MainThread.h"
#include "UI.IncrementalLoader.h"

namespace {
bool WaitFor(const std::function<bool()>& ACondition, int AMs = 3000) {
  QElapsedTimer t;
  t.start();
  while (!ACondition() && t.elapsed() < AMs) QTest::qWait(2);
  return ACondition();
}

// Holds pool tasks until the test opens it (never longer than a few seconds,
// so a failing test cannot hang the pool).
class Gate {
 public:
  void Open() {
    std::lock_guard lock(FMutex);
    FOpen = true;
    FCond.notify_all();
  }
  void Wait() {
    std::unique_lock lock(FMutex);
    ++FWaiting;
    FCond.notify_all();
    FCond.wait_for(lock, std::chrono::seconds(5), [&] { return FOpen; });
  }
  int Waiting() {
    std::lock_guard lock(FMutex);
    return FWaiting;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FCond;
  bool FOpen = false;
  int FWaiting = 0;
};

using Loader = TUIIncrementalLoader<int>;

std::vector<int> Range(int AStart, int ACount) {
  std::vector<int> v;
  for (int i = 0; i < ACount; ++i) v.push_back(AStart + i);
  return v;
}

// Records what a loader reports, in order.
struct Recorder {
  std::vector<QString> Events;
  std::vector<int> Items;
  Loader* L = nullptr;
  TUIPageReady<int> Page() {
    return [this](int AStart, const std::vector<int>& AItems) {
      Events.push_back(QStringLiteral("page %1+%2 in %3").arg(AStart).arg(AItems.size()).arg(int(L->State())));
      Items.insert(Items.end(), AItems.begin(), AItems.end());
    };
  }
  std::function<void()> State() {
    return [this] { Events.push_back(QStringLiteral("state %1").arg(int(L->State()))); };
  }
};
}  // namespace

TEST(UILoaderLife, AliveUntilKilled) {
  IUILoaderLifePtr life = NewLoaderLife();
  EXPECT_TRUE(life->Alive());
  life->Kill();
  EXPECT_FALSE(life->Alive());
  life->Kill();
  EXPECT_FALSE(life->Alive());
}

TEST(UIRunInBackground, WorkOnPoolThenOnMainThread) {
  bool workOnMain = true, thenOnMain = false, done = false;
  UIRunInBackground([&] { workOnMain = IsMainThread(); },
                    [&] {
                      thenOnMain = IsMainThread();
                      done = true;
                    });
  EXPECT_FALSE(done);  // never synchronous
  ASSERT_TRUE(WaitFor([&] { return done; }));
  EXPECT_FALSE(workOnMain);
  EXPECT_TRUE(thenOnMain);
}

TEST(UIRunInBackground, ExceptionIsReportedOnMainThreadAndFollowUpSkipped) {
  struct Case {
    std::function<void()> Work;
    QString Expected;
  };
  const std::vector<Case> cases = {
      {[] { throw Exception(QStringLiteral("Falha na consulta")); }, QStringLiteral("Falha na consulta")},
      {[] { throw std::runtime_error("disco cheio"); }, QStringLiteral("disco cheio")},
      {[] { throw 42; }, QStringLiteral("Erro desconhecido em tarefa de fundo.")},
      {[] { throw Exception(QString()); }, QStringLiteral("Erro desconhecido em tarefa de fundo.")},
  };
  for (const auto& c : cases) {
    bool thenRan = false, reported = false, onMain = false;
    QString message;
    UIRunInBackground(c.Work, [&] { thenRan = true; },
                      [&](const QString& AMessage) {
                        reported = true;
                        onMain = IsMainThread();
                        message = AMessage;
                      });
    ASSERT_TRUE(WaitFor([&] { return reported; })) << c.Expected.toStdString();
    EXPECT_TRUE(onMain);
    EXPECT_EQ(message, c.Expected);
    QTest::qWait(10);
    EXPECT_FALSE(thenRan);
  }

  // Without a handler the error still reaches the log.
  static QStringList warnings;
  warnings.clear();
  auto previous = qInstallMessageHandler([](QtMsgType AType, const QMessageLogContext&, const QString& AMsg) {
    if (AType == QtWarningMsg) warnings << AMsg;
  });
  bool after = false;
  UIRunInBackground([] { throw Exception(QStringLiteral("sem conexão")); }, [] {});
  QueueOnMainThread([] {});  // keeps the loop busy until the pool reports
  UIRunInBackground([] {}, [&] { after = true; });
  const bool logged = WaitFor([&] { return warnings.join(u'\n').contains(QStringLiteral("sem conexão")); });
  WaitFor([&] { return after; });
  qInstallMessageHandler(previous);
  EXPECT_TRUE(logged) << warnings.join(u'\n').toStdString();
}

TEST(UIIncrementalLoader, SynchronousPagesAndStates) {
  for (int size : {0, -1}) {
    Loader l([](int, int) { return std::vector<int>{}; }, size, nullptr, nullptr);
    EXPECT_EQ(l.PageSize(), 100);
  }

  int fetches = 0;
  Recorder r;
  Loader l(
      [&](int AStart, int ACount) {
        ++fetches;
        EXPECT_TRUE(IsMainThread());
        return Range(AStart, AStart == 0 ? ACount : 1);  // a full page, then a short one
      },
      3, r.Page(), r.State());
  r.L = &l;
  l.SetSynchronous(true);
  EXPECT_TRUE(l.HasMore());
  l.Start();
  // The page is there before Start returns; inside the page handler the new
  // state already shows; the state handler comes after it.
  const std::vector<QString> first = {"state 1", "page 0+3 in 0", "state 0"};
  EXPECT_EQ(r.Events, first);
  EXPECT_EQ(l.Loaded(), 3);
  EXPECT_TRUE(l.HasMore());

  r.Events.clear();
  EXPECT_TRUE(l.LoadNext());
  const std::vector<QString> second = {"state 1", "page 3+1 in 2", "state 2"};
  EXPECT_EQ(r.Events, second);
  EXPECT_EQ(l.State(), TUILoaderState::lsDone);
  EXPECT_FALSE(l.HasMore());
  EXPECT_EQ(l.Loaded(), 4);
  EXPECT_FALSE(l.LoadNext());  // nothing after the last page
  EXPECT_EQ(fetches, 2);
  EXPECT_EQ(r.Items, (std::vector<int>{0, 1, 2, 3}));

  l.Start();  // only Start leaves lsDone, from 0 again
  EXPECT_EQ(fetches, 3);
  EXPECT_EQ(l.Loaded(), 3);
}

TEST(UIIncrementalLoader, FailedFetchIsAnErrorAndCanBeRetried) {
  // A fetch that raises, also without any message, is an error, never taken
  // for the last page.
  const std::vector<std::function<void()>> throwers = {
      [] { throw Exception(QStringLiteral("Tempo esgotado")); },
      [] { throw Exception(QString()); },
      [] { throw 1; },
  };
  for (const auto& thrower : throwers) {
    for (bool sync : {true, false}) {
      bool fail = true;
      int pages = 0, calls = 0;
      Loader l(
          [&](int AStart, int ACount) {
            ++calls;
            if (fail) thrower();
            return Range(AStart, ACount);
          },
          2, [&](int, const std::vector<int>&) { ++pages; }, nullptr);
      l.SetSynchronous(sync);
      l.Start();
      ASSERT_TRUE(WaitFor([&] { return l.State() == TUILoaderState::lsError; }));
      EXPECT_FALSE(l.Error().isEmpty());
      EXPECT_EQ(pages, 0);
      EXPECT_EQ(l.Loaded(), 0);
      EXPECT_TRUE(l.HasMore());

      fail = false;
      EXPECT_TRUE(l.LoadNext());  // a retry of the same start
      ASSERT_TRUE(WaitFor([&] { return l.State() == TUILoaderState::lsIdle; }));
      EXPECT_TRUE(l.Error().isEmpty());
      EXPECT_EQ(pages, 1);
      EXPECT_EQ(l.Loaded(), 2);
      EXPECT_EQ(calls, 2);
    }
  }
}

TEST(UIIncrementalLoader, BackgroundFetchOffMainThreadOnePageAtATime) {
  Gate gate;
  bool fetchOnMain = true, pageOnMain = false;
  std::vector<int> got;
  Loader l(
      [&](int AStart, int ACount) {
        fetchOnMain = IsMainThread();
        gate.Wait();
        return Range(AStart, ACount);
      },
      5,
      [&](int, const std::vector<int>& AItems) {
        pageOnMain = IsMainThread();
        got = AItems;
      },
      nullptr);
  l.Start();
  EXPECT_EQ(l.State(), TUILoaderState::lsLoading);
  ASSERT_TRUE(WaitFor([&] { return gate.Waiting() == 1; }));
  EXPECT_FALSE(l.LoadNext());  // one page at a time
  gate.Open();
  ASSERT_TRUE(WaitFor([&] { return l.State() == TUILoaderState::lsIdle; }));
  EXPECT_FALSE(fetchOnMain);
  EXPECT_TRUE(pageOnMain);
  EXPECT_EQ(got, Range(0, 5));
  EXPECT_EQ(l.Loaded(), 5);
}

TEST(UIIncrementalLoader, CancelAndRestartDropLatePages) {
  // Cancel: idle at once, the late page is ignored, the next request asks
  // for the same start. Start: the late page of the old generation is
  // ignored, the new first page starts at 0.
  for (bool restart : {false, true}) {
    auto gate = std::make_shared<Gate>();
    auto calls = std::make_shared<std::atomic<int>>(0);
    std::vector<std::pair<int, int>> pages;
    // Only the first request blocks.
    Loader loader(
        [gate, calls](int AStart, int ACount) {
          if (calls->fetch_add(1) == 0) gate->Wait();
          return Range(AStart, ACount);
        },
        4, [&](int AStart, const std::vector<int>& AItems) { pages.push_back({AStart, int(AItems.size())}); },
        nullptr);
    loader.Start();
    ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
    if (restart) {
      loader.Start();
      EXPECT_EQ(loader.State(), TUILoaderState::lsLoading);
      ASSERT_TRUE(WaitFor([&] { return pages.size() == 1; }));
      gate->Open();
      QTest::qWait(30);
      // Only the new generation's page arrived.
      EXPECT_EQ(pages, (std::vector<std::pair<int, int>>{{0, 4}}));
      EXPECT_EQ(loader.Loaded(), 4);
    } else {
      loader.Cancel();
      EXPECT_EQ(loader.State(), TUILoaderState::lsIdle);
      gate->Open();
      QTest::qWait(30);
      EXPECT_TRUE(pages.empty());
      EXPECT_EQ(loader.Loaded(), 0);
      EXPECT_EQ(loader.State(), TUILoaderState::lsIdle);
      EXPECT_TRUE(loader.LoadNext());
      ASSERT_TRUE(WaitFor([&] { return pages.size() == 1; }));
      EXPECT_EQ(pages[0], (std::pair<int, int>{0, 4}));
    }
  }
}

TEST(UIIncrementalLoader, DestroyedLoaderGetsNothing) {
  // The loader dies while its fetch runs on the real pool; the fetch's own
  // state (captured by value) outlives it and the late page is dropped.
  auto gate = std::make_shared<Gate>();
  auto fetchState = std::make_shared<std::vector<int>>(std::vector<int>{7, 8, 9});
  bool paged = false, stateAfterDeath = false, fetchDone = false;
  bool dead = false;
  auto l = std::make_unique<Loader>(
      [gate, fetchState](int, int) {
        gate->Wait();
        return *fetchState;
      },
      3, [&](int, const std::vector<int>&) { paged = true; },
      [&] {
        if (dead) stateAfterDeath = true;
      });
  fetchState.reset();
  l->Start();
  ASSERT_TRUE(WaitFor([&] { return gate->Waiting() == 1; }));
  l.reset();
  dead = true;
  gate->Open();
  UIRunInBackground([] {}, [&] { fetchDone = true; });
  ASSERT_TRUE(WaitFor([&] { return fetchDone; }));
  QTest::qWait(30);
  EXPECT_FALSE(paged);
  EXPECT_FALSE(stateAfterDeath);
}

TEST(UIIncrementalLoader, HandlerMayFreeTheLoader) {
  // A page handler that frees its loader (a page closing, say) ends the
  // delivery there: no state handler is called on the freed loader.
  for (bool sync : {true, false}) {
    std::unique_ptr<Loader> l;
    int states = 0;
    bool paged = false;
    l = std::make_unique<Loader>([](int AStart, int ACount) { return Range(AStart, ACount); }, 2,
                                 [&](int, const std::vector<int>&) {
                                   paged = true;
                                   l.reset();
                                 },
                                 [&] { ++states; });
    l->SetSynchronous(sync);
    l->Start();
    ASSERT_TRUE(WaitFor([&] { return paged; }));
    EXPECT_EQ(l, nullptr);
    EXPECT_EQ(states, 1);  // only the change to lsLoading
  }
}
