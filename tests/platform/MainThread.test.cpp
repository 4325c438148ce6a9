#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTest>
#include <QThread>
#include <atomic>
#include <stdexcept>

#include "MainThread.h"

TEST(MainThread, WorkFromOtherThreadsRunsOnTheMainThread) {
  EXPECT_TRUE(IsMainThread());
  std::atomic<int> queuedOnMain{0};
  int syncResult = 0;
  bool workerSawMain = true;
  std::string syncError;
  QThread* worker = QThread::create([&] {
    workerSawMain = IsMainThread();
    QueueOnMainThread([&] { queuedOnMain = IsMainThread() ? 1 : 2; });
    QueueOnMainThread([] { throw std::runtime_error("caught at the boundary"); });
    RunOnMainThreadSync([&] { syncResult = IsMainThread() ? 42 : -1; });
    try {
      RunOnMainThreadSync([] { throw std::runtime_error("reaches the caller"); });
    } catch (const std::runtime_error& e) {
      syncError = e.what();
    }
  });
  worker->start();
  // The main thread keeps its event loop running while the worker waits on it.
  EXPECT_TRUE(QTest::qWaitFor([&] { return worker->isFinished(); }, 5000));
  worker->wait();
  delete worker;
  QCoreApplication::processEvents();
  EXPECT_FALSE(workerSawMain);
  EXPECT_EQ(queuedOnMain, 1);
  EXPECT_EQ(syncResult, 42);
  EXPECT_EQ(syncError, "reaches the caller");

  // On the main thread a synchronous call runs at once and a queued one later.
  int order = 0;
  QueueOnMainThread([&] { order = order * 10 + 2; });
  RunOnMainThreadSync([&] { order = order * 10 + 1; });
  EXPECT_EQ(order, 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(order, 12);
}
