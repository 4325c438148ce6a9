#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QDate>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QWheelEvent>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "TestSupport.h"
#include "DataSet.h"
#include "UI.Accessibility.Qt.h"
#include "UI.AppMessages.h"
#include "UI.Select.h"
#include "UI.Theme.h"
#include "KeysSentAgain.h"

namespace {

// Typed characters, accented ones included (as an input method delivers them).
void TypeText(QWidget* w, const QString& s) {
  for (QChar c : s) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &press);
    QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(w, &release);
  }
}

struct FormSelect {
  QWidget top;
  TUISelect* select;
  QWidget* elsewhere;
  FormSelect() {
    top.resize(600, 500);
    select = new TUISelect(&top);
    select->move(40, 40);
    select->resize(260, 40);
    select->SetItems({QStringLiteral("Dinheiro"), QStringLiteral("Débito"), QStringLiteral("Crédito"),
                      QStringLiteral("PIX"), QStringLiteral("Crediário"), QStringLiteral("Vale troca")});
    elsewhere = new QWidget(&top);
    elsewhere->setGeometry(400, 400, 100, 50);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    select->setFocus();
  }
  QWindow* win() { return top.windowHandle(); }
};

}  // namespace

TEST(Select, FiltersAndPicksByKeyboard) {
  FormSelect f;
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
  EXPECT_EQ(d->geometry(), QRect(40, 80, 260, 6 * 36 + 2 + 44));

  TypeText(f.select, QStringLiteral("CRÉ"));
  EXPECT_EQ(d->List()->SearchBuffer(), QStringLiteral("CRÉ"));
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->List()->Model().VisibleCount() == 1; }, 2000));  // Crédito
  QTest::keyClick(f.win(), Qt::Key_Backspace);  // "CR": Crédito, Crediário
  EXPECT_TRUE(QTest::qWaitFor([&] { return d->List()->Model().VisibleCount() == 2; }, 2000));
  QTest::keyClick(f.win(), Qt::Key_End);
  EXPECT_EQ(d->List()->Model().Hover(), 1);
  QTest::keyClick(f.win(), Qt::Key_Up);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select->ItemIndex(), 2);  // Crédito
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  EXPECT_EQ(changes, 2);

  // Enter with no hovered row closes without a change.
  QTest::keyClick(f.win(), Qt::Key_Return);
  ASSERT_NE(f.select->ActiveDropdown(), nullptr);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  EXPECT_EQ(changes, 2);
}

TEST(Select, TypeAheadWhileClosed) {
  FormSelect f;
  std::uint64_t now = 10000;
  f.select->Clock = [&] { return now; };
  QTest::keyClicks(f.select, QStringLiteral("cr"));
  EXPECT_EQ(f.select->ItemIndex(), 2);
  now += 1500;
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
  FormSelect f;
  f.select->SetMultiSelect(true);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 60));
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  // Two rows picked; multi mode stays open.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(100, 80 + 1 + 36 * 1 + 18));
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
  FormSelect f;
  QTest::keyClick(f.win(), Qt::Key_Space);
  QPointer<TUISelectDropdown> d = f.select->ActiveDropdown();
  ASSERT_FALSE(d.isNull());
  // Its shadow lies just below it, on the same window, and takes no clicks.
  QPointer<TUIPopupShadow> shadow = d->Shadow();
  ASSERT_FALSE(shadow.isNull());
  EXPECT_TRUE(shadow->isVisible());
  EXPECT_EQ(shadow->parentWidget(), &f.top);
  EXPECT_EQ(f.top.children().indexOf(shadow), f.top.children().indexOf(d) - 1);
  EXPECT_TRUE(shadow->geometry().contains(d->geometry()));
  EXPECT_TRUE(shadow->testAttribute(Qt::WA_TransparentForMouseEvents));
  // Also from inside its own change handler.
  f.select->OnChange = [&](QObject*) { delete f.select; f.select = nullptr; };
  QTest::keyClick(f.win(), Qt::Key_Down);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select, nullptr);
  EXPECT_TRUE(shadow.isNull() || !shadow->isVisible());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(d.isNull());
  EXPECT_TRUE(shadow.isNull());
  EXPECT_EQ(TUIAppMessages::Current().Count(), 0);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(450, 420));  // nothing dangling answers
}

TEST(Select, RendersLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    FormSelect f;
    f.select->SetSearchable(true);
    f.select->SetItemIndex(3);
    QTest::keyClick(f.win(), Qt::Key_Space);
    QTest::keyClick(f.win(), Qt::Key_Down);
    QTest::qWait(30);
    const QImage shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) +
              (mode == TUIThemeMode::tmDark ? QStringLiteral("/select-dark.png") : QStringLiteral("/select-light.png")));
    const QColor bg = shot.pixelColor(5, 5);
    const QColor chosenRow = shot.pixelColor(250, 80 + 44 + 36 * 3 + 18);
    EXPECT_NE(chosenRow, bg);
    // The shadow darkens the window just under the list, and not further down.
    const int bottom = f.select->ActiveDropdown()->geometry().bottom();
    EXPECT_LT(qGray(shot.pixel(170, bottom + 4)), qGray(shot.pixel(170, bottom + 40)));
    EXPECT_EQ(shot.pixel(170, bottom + 40), shot.pixel(5, 5));
    f.select->ActiveDropdown()->HideAndFree();
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

namespace {

void WheelSelect(QWidget* w, int ANotches) {
  const QPointF at(w->width() / 2.0, w->height() - 20.0);
  for (int i = 0; i < ANotches; ++i) {
    QWheelEvent e(at, w->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                  false);
    QApplication::sendEvent(w, &e);
  }
}

}  // namespace

TEST(Select, FillsFromADataSetAsItOpensAndCloses) {
  FormSelect f;
  f.select->SetItems({});
  DataSet ds({QStringLiteral("id"), QStringLiteral("nome"), QStringLiteral("desde")});
  ds.AppendRecord({1, QStringLiteral("Ana"), QDate(2024, 3, 1)});
  ds.AppendRecord({2, QStringLiteral("Bruno"), QDate(2025, 11, 20)});
  ds.AppendRecord({3, QStringLiteral("Carla"), QVariant()});
  auto* src = new DataSource;
  int changes = 0;
  f.select->OnChange = [&](QObject*) { ++changes; };
  f.select->SetKeyField(QStringLiteral("id"));
  f.select->SetDisplayField(QStringLiteral("nome"));
  f.select->SetDataSource(src);
  EXPECT_TRUE(f.select->Items().isEmpty());
  src->SetDataSet(&ds);  // bound, still closed
  EXPECT_TRUE(f.select->Items().isEmpty());
  ds.Open();
  EXPECT_EQ(f.select->Items(), (QStringList{QStringLiteral("Ana"), QStringLiteral("Bruno"), QStringLiteral("Carla")}));

  // Reopening refills and drops the choice without an OnChange.
  f.select->SetItemIndex(1);
  ds.Close();
  EXPECT_TRUE(f.select->Items().isEmpty());
  ds.Open();
  EXPECT_EQ(f.select->Items().size(), 3);
  EXPECT_EQ(f.select->ItemIndex(), -1);
  EXPECT_EQ(changes, 1);

  // Another field, as the user reads it; a missing one leaves the list empty.
  f.select->SetDisplayField(QStringLiteral("desde"));
  EXPECT_EQ(f.select->Items(), (QStringList{QStringLiteral("01/03/2024"), QStringLiteral("20/11/2025"), QString()}));
  f.select->SetDisplayField(QStringLiteral("apelido"));
  EXPECT_TRUE(f.select->Items().isEmpty());
  f.select->SetDisplayField(QStringLiteral("nome"));

  // Closed while the list is open: the list empties at once, then refills and regrows with its shadow.
  QTest::keyClick(f.win(), Qt::Key_Space);
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  ASSERT_NE(d->Shadow(), nullptr);
  const int grow = d->Shadow()->height() - d->height();
  ds.Close();
  EXPECT_EQ(d->List()->Model().VisibleCount(), 0);
  EXPECT_EQ(d->height(), 40);
  QTest::qWait(20);  // paints the empty list
  ds.Open();
  EXPECT_EQ(d->List()->Model().VisibleCount(), 3);
  EXPECT_EQ(d->height(), 3 * 36 + 2);
  EXPECT_EQ(d->Shadow()->height() - d->height(), grow);
  QTest::keyClick(f.win(), Qt::Key_End);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select->ItemIndex(), 2);

  // The source goes away: the select lets go of it.
  delete src;
  EXPECT_EQ(f.select->GetDataSource(), nullptr);
  ds.Close();
  ds.Open();
  EXPECT_EQ(f.select->ItemIndex(), 2);
}

TEST(Select, PagesInRecordsAsTheListScrollsAndSearchesTheDataSet) {
  FormSelect f;
  f.select->SetItems({});
  // The records the page queries from, 20 at a time.
  QStringList all;
  for (int i = 1; i <= 45; ++i) all << QStringLiteral("Cliente %1").arg(i, 2, 10, QLatin1Char('0'));
  all[27] = QStringLiteral("Padaria São João");
  all[33] = QStringLiteral("João Pereira");
  all[40] = QStringLiteral("MERCADO JOÃO");
  DataSource src;
  std::vector<std::unique_ptr<DataSet>> pages;
  QStringList requests;
  QString lastSearch;
  int shown = 0;
  auto answer = [&] {
    const QString search = requests.last();
    if (search != lastSearch) shown = 0;
    lastSearch = search;
    QStringList matches;
    for (const QString& n : all)
      if (n.contains(search, Qt::CaseInsensitive)) matches << n;
    shown = std::min<int>(shown + 20, matches.size());
    auto ds = std::make_unique<DataSet>(QStringList{QStringLiteral("nome")});
    for (int i = 0; i < shown; ++i) ds->AppendRecord({matches[i]});
    ds->Open();
    src.SetDataSet(ds.get());
    pages.push_back(std::move(ds));
    f.select->SetHasMoreItems(shown < matches.size());
    f.select->ItemsLoaded();
  };
  f.select->SetSearchable(true);
  f.select->SetSearchDebounceMs(30);
  f.select->SetDisplayField(QStringLiteral("nome"));
  f.select->SetDataSource(&src);
  f.select->SetHasMoreItems(true);
  f.select->OnLoadMore = [&](QObject*, const QString& s) { requests << s; };

  // Empty: opening asks for the first page at once, with the loading dots.
  QTest::keyClick(f.win(), Qt::Key_Space);
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(requests, QStringList{QString()});
  EXPECT_TRUE(d->Loading());
  EXPECT_EQ(d->height(), 40 + 44);
  answer();
  EXPECT_FALSE(d->Loading());
  EXPECT_EQ(f.select->Items().size(), 20);
  EXPECT_EQ(d->height(), 300 + 44);
  QTest::qWait(30);
  EXPECT_EQ(requests.size(), 1);  // the top of the list asks for nothing

  // Scrolling to the end asks once, however often it paints before the answer.
  TUIDropList* list = d->List();
  WheelSelect(list, 20);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }, 2000));
  WheelSelect(list, 3);
  QTest::qWait(30);
  ASSERT_EQ(requests.size(), 2);
  EXPECT_TRUE(d->Loading());
  answer();
  EXPECT_EQ(f.select->Items().size(), 40);
  EXPECT_EQ(f.select->Items()[39], QStringLiteral("Cliente 40"));
  WheelSelect(list, 30);
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 3; }, 2000));
  answer();
  EXPECT_EQ(f.select->Items().size(), 45);
  EXPECT_FALSE(f.select->HasMoreItems());
  WheelSelect(list, 30);
  QTest::qWait(30);
  EXPECT_EQ(requests.size(), 3);  // nothing more to page in

  // The page starts over with its first page while the list is scrolled to the end:
  // the list is not left scrolled past its shorter content, and, at its end, asks again.
  requests.clear();
  lastSearch.clear();
  shown = 0;
  requests << QString();
  answer();
  ASSERT_TRUE(f.select->HasMoreItems());
  EXPECT_EQ(list->Model().Offset(), 20 * 36 - list->ViewportHeight());
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 2; }, 2000));
  answer();
  QTest::keyClick(f.win(), Qt::Key_Home);
  QTest::qWait(30);
  EXPECT_EQ(requests.size(), 2);

  // A search filters what is loaded and, while more can come, asks the page with the text.
  TypeText(f.select, QStringLiteral("joão"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return requests.size() == 3; }, 2000));
  EXPECT_EQ(requests.last(), QStringLiteral("joão"));
  EXPECT_EQ(d->List()->Model().VisibleCount(), 2);  // the two among the forty loaded
  answer();
  EXPECT_EQ(f.select->Items(), (QStringList{all[27], all[33], all[40]}));
  EXPECT_EQ(d->List()->Model().VisibleCount(), 3);  // also the upper-case one
  QTest::keyClick(f.win(), Qt::Key_Home);
  QTest::keyClick(f.win(), Qt::Key_Down);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.select->ItemIndex(), 1);
  TUIAccInfo info;
  f.select->GetAccInfo(info);
  EXPECT_EQ(info.Value, QStringLiteral("João Pereira"));
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  f.select->SetDataSource(nullptr);
}

TEST(Select, IsNamedByItsLabelNotByItsPlaceholder) {
  FormSelect f;
  f.select->SetPlaceholder(QStringLiteral("Selecione..."));
  f.select->SetItemIndex(-1);
  TUIAccInfo info;
  f.select->GetAccInfo(info);
  EXPECT_EQ(info.Name, QStringLiteral("Selecione..."));  // nothing better to go by
  struct Case {
    const char* Label;
    int Index;
    const char* Name;
    const char* Help;
  } cases[] = {{"Cliente", -1, "Cliente", "Selecione..."}, {"Forma de pagamento", 3, "Forma de pagamento", ""}};
  for (const Case& c : cases) {
    f.select->SetLabelText(QString::fromUtf8(c.Label));
    f.select->SetItemIndex(c.Index);
    info = {};
    f.select->GetAccInfo(info);
    EXPECT_EQ(info.Name, QString::fromUtf8(c.Name));
    EXPECT_EQ(info.HelpText, QString::fromUtf8(c.Help));
  }
  InstallQtAccessibility();
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.select);
  ASSERT_NE(iface, nullptr);
  EXPECT_EQ(iface->text(QAccessible::Name), QStringLiteral("Forma de pagamento"));
}

namespace {
std::vector<std::pair<QAccessible::Event, QObject*>>& SelectEvents() {
  static std::vector<std::pair<QAccessible::Event, QObject*>> events;
  return events;
}
void CaptureSelectEvent(QAccessibleEvent* AEvent) { SelectEvents().emplace_back(AEvent->type(), AEvent->object()); }
}  // namespace

TEST(Select, EnterPicksTheFirstMatchOfWhatWasTypedAndStaysOpenWithoutOne) {
  FormSelect f;
  f.select->SetLabelText(QStringLiteral("Forma de pagamento"));
  f.select->SetSearchable(true);
  f.select->SetSearchDebounceMs(60000);  // what was typed counts at Enter, filtered or not yet
  InstallQtAccessibility();
  const TUIAccQtEventHandler previous = SetQtAccessibilityEventHandler(CaptureSelectEvent);
  QAccessible::setActive(true);
  QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(f.select);
  ASSERT_NE(iface, nullptr);
  // Enter as the window system sends it, and as the accessibility bridge sends it again.
  const auto enter = [&](bool AResent) {
    if (!AResent) return QTest::keyClick(f.win(), Qt::Key_Return);
    SendKeyAgain(f.win(), Qt::Key_Return);
  };
  for (const bool resent : {false, true}) {
    SCOPED_TRACE(resent ? "sent again" : "from the window system");
    f.select->SetItemIndex(-1);
    enter(resent);
    TUISelectDropdown* d = f.select->ActiveDropdown();
    ASSERT_NE(d, nullptr);
    // The open list is named as its select.
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(d);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->text(QAccessible::Name), QStringLiteral("Forma de pagamento"));

    // Nothing matches: Enter keeps the list open with the text, and picks nothing.
    TypeText(f.select, QStringLiteral("cheque"));
    enter(resent);
    EXPECT_EQ(f.select->ActiveDropdown(), d);
    EXPECT_EQ(f.select->ItemIndex(), -1);
    EXPECT_EQ(d->List()->SearchBuffer(), QStringLiteral("cheque"));

    // Typed and Enter: the first match is taken, the list closes and the
    // reader is back on the select, which now says the value.
    for (int i = 0; i < 6; ++i) QTest::keyClick(f.win(), Qt::Key_Backspace);
    TypeText(f.select, QStringLiteral("cr"));
    SelectEvents().clear();
    enter(resent);
    EXPECT_EQ(f.select->ItemIndex(), 2);  // Crédito, the first of Crédito and Crediário
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
    EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), f.select);
    bool focusBack = false;
    for (const auto& [type, object] : SelectEvents()) focusBack = focusBack || (type == QAccessible::Focus && object == f.select);
    EXPECT_TRUE(focusBack);
    EXPECT_EQ(iface->text(QAccessible::Value), QStringLiteral("Crédito"));
  }
  QAccessible::setActive(false);
  SetQtAccessibilityEventHandler(previous);
}

namespace {

// A long list searched off the window's thread, as a page's query would: what
// each search was asked, from which thread, and a gate that holds the ones
// whose text it names until it opens.
struct TSearchedList {
  std::mutex Lock;
  std::condition_variable Opened;
  QStringList Asked;  // "text@offset+count"
  std::atomic<bool> OnWindowThread{false};
  std::optional<QString> HeldText;
  std::atomic<bool> Held{false};
  QStringList All;
  TSearchedList() {
    for (int i = 1; i <= 500; ++i) All << QStringLiteral("Cliente %1").arg(i, 3, 10, QLatin1Char('0'));
    All[120] = QStringLiteral("João Pereira");
    All[321] = QStringLiteral("MERCADO JOÃO");
  }
  TUISelectOptions Find(const QString& AText, int AOffset, int ACount) {
    std::unique_lock<std::mutex> l(Lock);
    Asked << QStringLiteral("%1@%2+%3").arg(AText).arg(AOffset).arg(ACount);
    if (QThread::currentThread() == qApp->thread()) OnWindowThread = true;
    if (HeldText && AText == *HeldText) {
      Held = true;
      Opened.wait(l, [&] { return !HeldText; });
    }
    TUISelectOptions found;
    for (int i = 0; i < All.size(); ++i)
      if (All[i].contains(AText, Qt::CaseInsensitive)) found.append({i + 1, All[i]});
    return found.mid(AOffset, ACount);
  }
  void Hold(const QString& AText) {
    std::lock_guard<std::mutex> l(Lock);
    HeldText = AText;
  }
  void Release() {
    std::lock_guard<std::mutex> l(Lock);
    HeldText.reset();
    Held = false;
    Opened.notify_all();
  }
  QStringList AskedNow() {
    std::lock_guard<std::mutex> l(Lock);
    return Asked;
  }
};

}  // namespace

TEST(Select, SearchesALongListAsTypedOffTheWindowsThreadAndTheNewestSearchWins) {
  FormSelect f;
  auto list = std::make_shared<TSearchedList>();
  f.select->SetSearch([list](const QString& t, int o, int n) { return list->Find(t, o, n); }, 20);
  f.select->SetSearchDebounceMs(20);
  f.select->SetLabelText(QStringLiteral("Cliente"));
  EXPECT_TRUE(f.select->Items().isEmpty());

  // A record's value shows without reading the list.
  f.select->SetChosen(7, QStringLiteral("Cliente 007"));
  int changes = 0;
  f.select->OnChange = [&](QObject*) { ++changes; };
  TUIAccInfo info;
  f.select->GetAccInfo(info);
  EXPECT_EQ(info.Value, QStringLiteral("Cliente 007"));
  EXPECT_TRUE(list->AskedNow().isEmpty());

  // Opening asks for a page (one more than it shows, to know whether more
  // follow) and does not wait for it.
  list->Hold(QString());
  QTest::keyClick(f.win(), Qt::Key_Space);
  TUISelectDropdown* d = f.select->ActiveDropdown();
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Held.load(); }, 5000));
  EXPECT_TRUE(d->Loading());
  EXPECT_TRUE(f.select->Searching());
  EXPECT_TRUE(f.select->Items().isEmpty());
  list->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.select->Searching(); }, 5000));
  EXPECT_EQ(list->AskedNow(), QStringList{QStringLiteral("@0+21")});
  EXPECT_FALSE(list->OnWindowThread);
  EXPECT_EQ(f.select->Items().size(), 20);
  EXPECT_EQ(f.select->ItemIndex(), 6);  // the choice among what was found
  EXPECT_TRUE(f.select->HasMoreItems());
  // Scrolling to the end asks for the next page.
  WheelSelect(d->List(), 30);
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.select->Items().size() == 40; }, 5000));
  EXPECT_EQ(list->AskedNow().last(), QStringLiteral("@20+21"));

  // "jo" is slow to answer; "joão", typed after it, answers first and stays.
  list->Hold(QStringLiteral("jo"));
  TypeText(f.select, QStringLiteral("jo"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Held.load(); }, 5000));
  TypeText(f.select, QStringLiteral("ão"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->AskedNow().last() == QStringLiteral("joão@0+21"); }, 5000));
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.select->Items().size() == 2; }, 5000));
  list->Release();
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.select->Items(), (QStringList{QStringLiteral("João Pereira"), QStringLiteral("MERCADO JOÃO")}));
  EXPECT_EQ(d->List()->Model().VisibleCount(), 2);  // the upper-case one too: the search decides, not the list

  // Nothing found: said so, and Enter keeps the list open with what was typed.
  TypeText(f.select, QStringLiteral("x"));
  QTest::keyClick(f.win(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !f.select->Searching(); }, 5000));
  EXPECT_EQ(f.select->ActiveDropdown(), d);
  EXPECT_EQ(d->List()->Model().VisibleCount(), 0);
  EXPECT_EQ(f.select->ChosenKey(), 7);
  EXPECT_EQ(changes, 0);

  // Typed and Enter before the answer: the first match of the answer is taken.
  list->Hold(QStringLiteral("joão"));
  QTest::keyClick(f.win(), Qt::Key_Backspace);
  QTest::keyClick(f.win(), Qt::Key_Return);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Held.load(); }, 5000));
  EXPECT_EQ(f.select->ActiveDropdown(), d);
  list->Release();
  ASSERT_TRUE(QTest::qWaitFor([&] { return f.select->ActiveDropdown() == nullptr; }, 5000));
  EXPECT_EQ(f.select->ChosenKey(), 121);
  EXPECT_EQ(f.select->ChosenText(), QStringLiteral("João Pereira"));
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(QApplication::focusWidget(), f.select);

  // Esc closes the list only; an answer still coming finds nothing to fill.
  list->Hold(QStringLiteral("c"));
  TypeText(f.select, QStringLiteral("c"));  // closed: the list opens searching for it
  ASSERT_NE(f.select->ActiveDropdown(), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return list->Held.load(); }, 5000));
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_EQ(f.select->ActiveDropdown(), nullptr);
  EXPECT_FALSE(f.select->Searching());
  list->Release();
  QTest::qWait(50);
  QCoreApplication::processEvents();
  EXPECT_EQ(f.select->ChosenText(), QStringLiteral("João Pereira"));
  EXPECT_EQ(changes, 1);
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

TEST(Select, ASearchThatFailsOrOutlivesItsSelectLeavesNothingBehind) {
  std::atomic<bool> gate{false};
  {
    FormSelect f;
    QString failed;
    f.select->SetSearch([](const QString&, int, int) -> TUISelectOptions { throw std::runtime_error("sem conexão"); });
    f.select->OnSearchError = [&](TUISelect*, const QString& AMessage) { failed = AMessage; };
    QTest::keyClick(f.win(), Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failed.isEmpty(); }, 5000));
    EXPECT_EQ(failed, QStringLiteral("sem conexão"));
    ASSERT_NE(f.select->ActiveDropdown(), nullptr);
    EXPECT_FALSE(f.select->ActiveDropdown()->Loading());

    // The select goes while a search runs: its answer is dropped.
    f.select->SetSearch([&gate](const QString&, int, int) {
      while (!gate) QThread::msleep(2);
      return TUISelectOptions{{1, QStringLiteral("Ana")}};
    });
    QTest::keyClick(f.win(), Qt::Key_Space);
    ASSERT_TRUE(f.select->Searching());
  }
  gate = true;
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_EQ(TUIAppMessages::Current().Count(), 0);
}
