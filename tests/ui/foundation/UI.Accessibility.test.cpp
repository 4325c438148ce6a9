/*
 * Exercises the accessibility helpers: notifications, state records, text navigation by unit,
 * styled text runs and number formatting. One process-wide hook receives notifications; calls on
 * the main thread reach it at once, while those from a worker wait until the main thread processes
 * events. The text functions are pure: they take a string, positions, a unit number and optional
 * line starts, and move or widen the positions passed by reference. The style functions report
 * differences as a bit mask, one bit per attribute.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include "UI.Accessibility.h"

TEST(UIAccessibility, NotifyHookRunsOnTheMainThread) {
  RegisterAccNotifyHook(nullptr);
  UIAccNotify(nullptr, TUIAccNotifyKind::anAnnounce, QStringLiteral("nada"));  // no hook: nothing happens

  std::vector<std::tuple<QObject*, TUIAccNotifyKind, QString, bool>> seen;
  RegisterAccNotifyHook([&](QObject* s, TUIAccNotifyKind k, const QString& t) {
    seen.emplace_back(s, k, t, QThread::currentThread() == qApp->thread());
  });
  QObject sender;
  // Already on the main thread, so the hook has run when the call returns and no event processing
  // is needed.
  UIAccNotify(&sender, TUIAccNotifyKind::anState);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(std::get<0>(seen[0]), &sender);

  // From another thread the call waits for the main thread's event loop.
  auto* gone = new QObject;
  std::thread worker([&] {
    UIAccNotify(&sender, TUIAccNotifyKind::anAnnounce, QStringLiteral("Venda gravada"));
    UIAccNotify(gone, TUIAccNotifyKind::anFocus);
  });
  // The join returns although the main loop is not running, which shows that the worker queues its
  // notification and does not block on it. A blocking call would deadlock here.
  worker.join();
  EXPECT_EQ(seen.size(), 1u);
  delete gone;  // a sender freed before delivery is not reported
  QCoreApplication::processEvents();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(std::get<2>(seen[1]), QStringLiteral("Venda gravada"));
  EXPECT_TRUE(std::get<3>(seen[1]));
  // The hook captures a local vector by reference, so it has to go before the test returns.
  RegisterAccNotifyHook(nullptr);
}

TEST(UIAccessibility, RecordsAndSets) {
  TUIAccInfo info;
  info.Role = TUIAccRole::arButton;
  info.Name = QStringLiteral("Salvar");
  info.States.Include(TUIAccState::asFocused);
  info.Actions = {TUIAccAction::aaInvoke};
  info.Bounds = QRectF(1, 2, 3, 4);
  ClearAccInfo(info);
  EXPECT_EQ(info.Role, TUIAccRole::arNone);
  EXPECT_TRUE(info.Name.isEmpty());
  EXPECT_TRUE(info.States.IsEmpty());
  EXPECT_TRUE(info.Actions.IsEmpty());
  EXPECT_TRUE(info.Bounds.isNull());
  EXPECT_EQ(int(TUIAccRole::arLink), 30);
  TUIAccStates st{TUIAccState::asChecked, TUIAccState::asFocused};
  EXPECT_EQ(st.Bits, 0x81);
  EXPECT_TRUE(st.Has(TUIAccState::asFocused));
  EXPECT_FALSE(st.Has(TUIAccState::asMixed));
}

TEST(UIAccessibility, TextUnitTable) {
  const QString t = QStringLiteral("ab, cd");
  const std::vector<int> none;
  std::vector<int> words;
  for (int i = 0; i <= t.size(); ++i)
    if (AccIsUnitBoundary(t, i, 2, none)) words.push_back(i);
  // Boundaries fall at "ab" (0), the comma (2), "cd" (4) and the end (6). The space at 3 belongs
  // to the comma's unit and starts none of its own.
  EXPECT_EQ(words, (std::vector<int>{0, 2, 4, 6}));

  const QString lines = QStringLiteral("um\ndois\ntres");
  for (int i = 0; i <= lines.size(); ++i)
    EXPECT_EQ(AccIsUnitBoundary(lines, i, 3, none), AccIsUnitBoundary(lines, i, 4, none)) << i;

  struct Expand {
    int unit, start, expStart, expEnd;
  };
  // The three lines start at 0, 3 and 8, and the text ends at 12. A caret at 12 has nothing after
  // it, so unit 3 widens back to the last line, while unit 0 stays empty. Position 4 lies in
  // "dois" and widens to 3..8, line feed included.
  for (const Expand e : {Expand{3, 12, 8, 12}, Expand{0, 12, 12, 12}, Expand{2, 4, 3, 8}, Expand{4, 5, 3, 8}}) {
    int s = e.start, en = e.start;
    AccExpandToUnit(lines, s, en, e.unit, none);
    EXPECT_EQ(s, e.expStart) << e.unit << "@" << e.start;
    EXPECT_EQ(en, e.expEnd) << e.unit << "@" << e.start;
  }

  int s = 4, e = 6;  // the last word
  // With no further word the move returns 0 and leaves both ends untouched, so the range does not
  // collapse at the end of the text.
  EXPECT_EQ(AccMoveRange(t, s, e, 2, 1, none), 0);
  EXPECT_EQ(s, 4);
  EXPECT_EQ(e, 6);
  int pos = 1;
  // The result is the signed number of steps really made: three back are asked for from 1, one is
  // possible.
  EXPECT_EQ(AccMoveBoundary(t, pos, 0, -3, none), -1);
  EXPECT_EQ(pos, 0);
  s = 0, e = 2;
  EXPECT_EQ(AccMoveRange(t, s, e, 2, 1, none), 1);
  EXPECT_EQ(s, 2);
  EXPECT_EQ(e, 4);
  // Given line starts win over line feeds.
  EXPECT_TRUE(AccIsUnitBoundary(t, 3, 3, {3}));
  // Position 3 follows a line feed in this text, yet the given starts list just 5, so it does not
  // count.
  EXPECT_FALSE(AccIsUnitBoundary(lines, 3, 3, {5}));
}

TEST(UIAccessibility, TextRunStyles) {
  const TUIAccTextStyle a = MakeAccTextStyle(QStringLiteral("Inter"), 14, true, false, 0xFF000000, 0xFFFFFFFF);
  TUIAccTextStyle b = a;
  b.ForeColor = 0xFFFF0000;
  TUIAccTextStyle c = a;
  c.FontName = QStringLiteral("INTER");
  // Font names compare without regard to case and a size difference of 0.005 is tolerated, so c
  // counts as equal to a.
  c.FontSize = 14.005;
  EXPECT_EQ(a.FontWeight, 700);
  EXPECT_EQ(AccTextStyleDiff(a, b), 1 << 6);
  EXPECT_EQ(AccTextStyleDiff(a, c), 0);

  // The runs cover 2..5 and 5..9. The range 3..7 touches both: the style comes from the first, and
  // the mask flags the foreground colour as mixed.
  const TUIAccTextRuns runs = {{2, 3, a}, {5, 4, b}};
  TUIAccTextStyle got;
  std::uint8_t mixed = 0;
  EXPECT_TRUE(AccStyleOfRange(runs, 3, 7, got, mixed));
  EXPECT_EQ(got, a);
  EXPECT_EQ(mixed, 1 << 6);
  // Positions outside the runs take the nearest one: 20 gives the last style, 0 the first.
  EXPECT_TRUE(AccStyleAt(runs, 20, got));
  EXPECT_EQ(got, b);
  EXPECT_TRUE(AccStyleAt(runs, 0, got));
  EXPECT_EQ(got, a);
  EXPECT_TRUE(AccStyleOfRange(runs, 6, 6, got, mixed));  // empty range inside the second run
  EXPECT_EQ(got, b);
  EXPECT_EQ(mixed, 0);
  EXPECT_FALSE(AccStyleAt({}, 0, got));
  EXPECT_EQ(SingleAccTextRun(9, a).front().Length, 9);
}

TEST(UIAccessibility, NumbersAndChartSummary) {
  EXPECT_EQ(AccInvariantFloat(0.5), QStringLiteral("0.5"));
  EXPECT_EQ(AccInvariantFloat(1234567.25), QStringLiteral("1234567.25"));
  EXPECT_EQ(AccFormatNumber(2.5), QStringLiteral("2,5"));
  EXPECT_EQ(AccFormatNumber(3), QStringLiteral("3"));
  // At most two decimals are kept, rounded, with a decimal comma; whole numbers get no decimals.
  EXPECT_EQ(AccFormatNumber(1.006), QStringLiteral("1,01"));
  EXPECT_TRUE(AccChartSummary(QStringLiteral("Vendas"), {}).endsWith(QStringLiteral("sem dados")));
  EXPECT_EQ(AccChartSummary(QStringLiteral("Vendas"), {3, 1, 2}),
            QStringLiteral("Vendas: mínimo 1, máximo 3, último 2"));
}
