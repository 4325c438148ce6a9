/*
 * Drives a select widget with key and mouse events and checks what it chose, what its popup shows
 * and what is left once it closes or dies. Each test builds its own Form, a shown window holding
 * the focused select; input sent to that window passes through Qt's routing by focus and position.
 * The popup is a child of the same window, so fixed coordinates reach its rows. The theme engine
 * is shared between tests, so the one that changes the mode sets it back.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include "TestSupport.h"
#include "UI.AppMessages.h"
#include "UI.Select.h"
#include "UI.Theme.h"

namespace {

// Typed characters, accented ones included (as an input method delivers them).
void TypeText(QWidget* w, const QString& s) {
  for (QChar c : s) {
    // With key code 0 the event's text is all that says what was typed, so the widget has to go by
    // the text and not by the key.
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

struct Form {
  QWidget top;
  TUISelect* select;
  QWidget* elsewhere;
  Form() {
    top.resize(600, 500);
    select = new TUISelect(&top);
    select->move(40, 40);
    select->resize(260, 40);
    // The tests refer to items by index: Crédito is 2, PIX 3, Crediário 4, Vale troca 5. Crédito
    // and Crediário part only at the accented letter, which the filter test relies on.
    select->SetItems({QStringLiteral("Dinheiro"), QStringLiteral("Débito"), QStringLiteral("Crédito"),
                      QStringLiteral("PIX"), QStringLiteral("Crediário"), QStringLiteral("Vale troca")});
    elsewhere = new QWidget(&top);
    elsewhere->setGeometry(400, 400, 100, 50);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    // Keys sent to the window go to its focus widget, so the select must hold the focus before a
    // test types.
    select->setFocus();
  }
  QWindow* win() { return top.windowHandle(); }
};

}  // namespace

TEST(Select, FiltersAndPicksByKeyboard) {
  Form f;
  f.select->SetSearchable(true);
  f.select->SetSearchDebounceMs(30);
  int changes = 0;
  f.select->OnChange = [&](QObject*) { ++changes; };

  QTest::keyClick(f.win(), Qt::Key_Down);  // closed: Down from nothing chooses the first
  EXPECT_EQ(f.select->ItemIndex(), 0);
  QTest::keyClick(f.win(), Qt::Key_Space);  // opens
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->parentWidget(), &f.top);
  EXPECT_EQ(d->focusPolicy(), Qt::NoFocus);
  EXPECT_EQ(QApplication::focusWidget(), f.select);  // the select keeps the keyboard
  // 80 is the select's bottom edge (40 + 40). The height is 6 rows of 36, 2 more pixels and 44 for
  // the search box, 262 in all.
  EXPECT_EQ(d->geometry(), QRect(40, 80, 260, 6 * 36 + 2 + 44));

  TypeText(f.select, QStringLiteral("CRÉ"));
  EXPECT_EQ(d->List()->SearchBuffer(), QStringLiteral("CRÉ"));
  // The rows follow the buffer only after the 30 ms debounce, hence the wait. Case is ignored but
  // the accent counts: the plain "e" of Crediário does not match "É".
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->List()->Model().VisibleCount() == 1; }, 2000));  // Crédito
  QTest::keyClick(f.win(), Qt::Key_Backspace);  // "CR": Crédito, Crediário
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->List()->Model().VisibleCount() == 2; }, 2000));
  QTest::keyClick(f.win(), Qt::Key_End);
  EXPECT_EQ(d->List()->Model().Hover(), 1);
  QTest::keyClick(f.win(), Qt::Key_Up);
  QTest::keyClick(f.win(), Qt::Key_Return);
  // Up went from visible row 1 to row 0, and the answer is the index in the full list, not in the
  // filtered one.
  EXPECT_EQ(f.select->ItemIndex(), 2);  // Crédito
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  // One change came from Down while closed, one from this pick; moving the hover adds none.
  EXPECT_EQ(changes, 2);

  // Enter with no hovered row closes without a change.
  QTest::keyClick(f.win(), Qt::Key_Return);
  ASSERT_NE(f.select->ActiveDropdown(), nullptr);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  EXPECT_EQ(changes, 2);
}

TEST(Select, TypeAheadWhileClosed) {
  Form f;
  std::uint64_t now = 10000;
  f.select->Clock = [&] { return now; };
  QTest::keyClicks(f.select, QStringLiteral("cr"));
  EXPECT_EQ(f.select->ItemIndex(), 2);
  now += 1500;
  // After 1500 ms the search text starts over. Had "p" been added to "cr", nothing would match
  // "crp" and the choice would still be 2.
  QTest::keyClicks(f.select, QStringLiteral("p"));
  EXPECT_EQ(f.select->ItemIndex(), 3);
  now += 100;
  QTest::keyClicks(f.select, QStringLiteral("x"));  // "px": nothing, the choice stays
  EXPECT_EQ(f.select->ItemIndex(), 3);
  TUIAccInfo info;
  f.select->GetAccInfo(info);
  EXPECT_EQ(info.Value, QStringLiteral("PIX"));
  EXPECT_FALSE(f.select->AccDoAction(TUIAccAction::aaSetValue, QStringLiteral("Cheque")));
  EXPECT_TRUE(f.select->AccDoAction(TUIAccAction::aaSetValue, QStringLiteral("Vale troca")));
  EXPECT_EQ(f.select->ItemIndex(), 5);
}

TEST(Select, MouseOpensPicksAndAnOutsidePressCloses) {
  Form f;
  f.select->SetMultiSelect(true);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 60));
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  // Two rows picked; multi mode stays open.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 80 + 1 + 36 * 1 + 18));
  // Aims at the middle of row 3: 80 + 1 + 108 + 18 = 207, with no 44 because this select has no
  // search box.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 80 + 1 + 36 * 3 + 18));
  EXPECT_EQ(f.select->SelectedIndices(), (QList<int>{1, 3}));
  EXPECT_EQ(f.select->ActiveDropdown(), d);
  // A press elsewhere closes; a press on the select itself toggles it.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(450, 420));
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 60));
  ASSERT_NE(f.select->ActiveDropdown(), nullptr);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 60));
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(TUIAppMessages::Current().Count(), 0);
}

TEST(Select, DestroyedWhileOpenLeavesNothingBehind) {
  Form f;
  QTest::keyClick(f.win(), Qt::Key_Space);
  QPointer<TUISelectDropdown> d = f.select->ActiveDropdown();
  ASSERT_FALSE(d.isNull());
  // Also from inside its own change handler.
  f.select->OnChange = [&](QObject*) { delete f.select; f.select = nullptr; };
  // Return picks the row, so the handler deletes the select while its own key handling is still on
  // the stack.
  QTest::keyClick(f.win(), Qt::Key_Down);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select, nullptr);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(d.isNull());
  EXPECT_EQ(TUIAppMessages::Current().Count(), 0);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(450, 420));  // nothing dangling answers
}

TEST(Select, RendersLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    Form f;
    f.select->SetSearchable(true);
    f.select->SetItemIndex(3);
    QTest::keyClick(f.win(), Qt::Key_Space);
    QTest::keyClick(f.win(), Qt::Key_Down);
    QTest::qWait(30);
    const QImage shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/select-dark.png") : QStringLiteral("/select-light.png")));
    const QColor bg = shot.pixelColor(5, 5);
    // Middle of row 3 (PIX), below the search box: 80 + 44 + 108 + 18 = 250.
    const QColor chosenRow = shot.pixelColor(250, 80 + 44 + 36 * 3 + 18);
    EXPECT_NE(chosenRow, bg);
    f.select->ActiveDropdown()->HideAndFree();
  }
  // The loop ends in dark mode, which would otherwise carry over to later tests in this program.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
