/*
 * Exercises the Qt ticker against a running event loop, since ticks arrive only while events are
 * processed. The tests pin when the timer is active, how ids are handed out, and what happens when
 * a handler releases its ticker or throws.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "Exception.h"
#include "UI.Ticker.Qt.h"

namespace {
// Runs the event loop until the condition holds or the time is up.
bool WaitFor(const std::function<bool()>& ACondition, int AMs = 2000) {
  // The condition is asked once more after the loop, so a change during the last wait still
  // counts.
  QElapsedTimer t;
  t.start();
  while (!ACondition() && t.elapsed() < AMs) QTest::qWait(5);
  return ACondition();
}
}  // namespace

TEST(QtTicker, TimerRunsOnlyWhenEnabledWithIntervalAndHandler) {
  IUITickerPtr t = CreateTicker();
  t->SetInterval(5);
  EXPECT_EQ(QtTickerId(t.get()), 0u);  // never enabled: not registered
  int ticks = 0;
  t->SetEnabled(true);
  const std::uint64_t id = QtTickerId(t.get());
  EXPECT_NE(id, 0u);
  EXPECT_FALSE(QtTickerTimerActive(t.get()));  // no handler yet
  t->SetOnTick([&](IUITicker* s) {
    EXPECT_EQ(s, t.get());
    ++ticks;
  });
  EXPECT_TRUE(QtTickerTimerActive(t.get()));
  EXPECT_TRUE(WaitFor([&] { return ticks >= 2; }));
  // An interval of zero stops the timer although the ticker stays enabled and keeps its handler; a
  // positive interval restarts it without another SetEnabled.
  t->SetInterval(0);
  EXPECT_FALSE(QtTickerTimerActive(t.get()));
  const int before = ticks;
  QTest::qWait(30);
  EXPECT_EQ(ticks, before);
  t->SetInterval(5);
  EXPECT_TRUE(WaitFor([&] { return ticks > before; }));
  t->SetEnabled(false);
  EXPECT_FALSE(QtTickerTimerActive(t.get()));
  t->SetEnabled(true);
  // The id from the first enabling survives a disable, and the next ticker to be enabled gets the
  // following number.
  EXPECT_EQ(QtTickerId(t.get()), id);

  IUITickerPtr second = CreateTicker();
  second->SetEnabled(true);
  EXPECT_EQ(QtTickerId(second.get()), id + 1);
}

TEST(QtTicker, ReleasedInsideItsOwnTick) {
  IUITickerPtr t = CreateTicker();
  bool ticked = false;
  t->SetInterval(1);
  t->SetOnTick([&](IUITicker*) {
    ticked = true;
    // The flag is set before the reset because the handler may not rely on the ticker's lifetime
    // afterwards.
    t.reset();  // the last reference goes away inside the tick
  });
  t->SetEnabled(true);
  EXPECT_TRUE(WaitFor([&] { return ticked; }));
  EXPECT_EQ(t, nullptr);
  // Gives leftover timer events time to arrive after the release.
  QTest::qWait(10);
}

TEST(QtTicker, FailingHandlerIsReportedOnceAndKeepsTicking) {
  QStringList reports;
  // The error handler is shared by all tickers and this one captures a local list, so the previous
  // handler must be put back before the test returns.
  const TUITickErrorHandler saved =
      SetTickErrorHandler([&](IUITicker*, const QString& AMessage) { reports << AMessage; });
  IUITickerPtr t = CreateTicker();
  int ticks = 0;
  t->SetInterval(2);
  t->SetOnTick([&](IUITicker*) {
    ++ticks;
    throw Exception(QStringLiteral("quebrou"));
  });
  t->SetEnabled(true);
  // Four ticks prove that the timer outlives the first exception, while the list still holds a
  // single report.
  EXPECT_TRUE(WaitFor([&] { return ticks >= 4; }));
  EXPECT_EQ(reports, QStringList{QStringLiteral("quebrou")});
  t.reset();
  SetTickErrorHandler(saved);
}
