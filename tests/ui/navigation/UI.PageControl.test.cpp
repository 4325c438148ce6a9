/*
 * Drives a TUIPageControl through mouse clicks, key and wheel events, direct calls and painted
 * pixels, then checks tab indexes, the page on show, callback records and widget lifetime. Most
 * interactive tests build a Host, which puts the control in a real window with numbered pages and
 * logs tab changes and closes; its Shown method names the page visible in the content host. Scroll
 * checks first run the shared animation ticker to its end, and checks for freed pages run the
 * event loop, because both results arrive later than the call that causes them. Content classes
 * defined here cover a page that closes itself and a widget the caller keeps.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>

#include "TestSupport.h"
#include "UI.PageControl.h"
#include "UI.Theme.h"

namespace {

// Feeds the shared ticker 60 steps of 16 ms, 960 ms of animation time, without really waiting. The
// times start at the current clock and only grow, so animations already started see a normal
// forward run.
void SettleAnimations() {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  std::int64_t now = UIAnimClockMs();
  for (int i = 0; i < 60; ++i) ticker->Tick(now += 16);
}

// Works in the control's own coordinates. TabLeft already reflects the arrows and the scroll, so
// compute the point again after anything that moves tabs.
QPoint TabCenter(const TUIPageControl& pc, int i) {
  return QPointF(pc.TabLeft(i) + pc.TabWidth(i) / 2, pc.TabBarHeight() / 2.0).toPoint();
}

QPoint CloseCenter(const TUIPageControl& pc, int i) { return pc.CloseButtonRect(i).center().toPoint(); }

// Runs the event loop for up to two seconds, which lets deferred deletions happen, and returns at
// once if the pointer is already null. A false result means the widget outlived the wait.
bool WaitFreed(const QPointer<QWidget>& w) { return QTest::qWaitFor([&] { return w.isNull(); }, 2000); }

// A page that can close its own tab from inside its own mouse handler.
class SelfClosingPage : public QWidget {
 public:
  TUIPageControl* Control = nullptr;
  bool AliveAfterRemove = false;

 protected:
  // RemoveTab runs while this handler is still on the stack, so deleting the page at once would
  // pull the object from under its own method. The QPointer turns null on deletion, which makes
  // AliveAfterRemove a record of whether the page outlived the call.
  void mousePressEvent(QMouseEvent* AEvent) override {
    QPointer<QWidget> self(this);
    Control->RemoveTab(Control->FindTabByID(QStringLiteral("autoclose")));
    AliveAfterRemove = !self.isNull();
    setObjectName(QStringLiteral("still here"));  // touching itself after the close must be safe
    AEvent->accept();
  }
};

// Content supplied by a caller that keeps its own widget and counts releases.
class CountingContent : public IUIContainer {
 public:
  // Keeps a plain pointer and never deletes the widget, so the caller's widget must outlive every
  // use of this content.
  explicit CountingContent(QWidget* AWidget) : FWidget(AWidget) {}
  QString GetCaption() const override { return QStringLiteral("Relatório"); }
  const char* GetControlClass() const override { return "CountingPanel"; }
  QWidget* GetControl() const override { return FWidget; }
  // QWidget::setParent hides the widget, so attaching alone does not show it; SetVisible(true) has
  // to follow.
  void AttachTo(QWidget* AParent, TUIAlign AAlign) override {
    FWidget->setParent(AParent);
    ApplyAlign(FWidget, AAlign);
  }
  void SetVisible(bool AValue) override { FWidget->setVisible(AValue); }
  void BringToFront() override { FWidget->raise(); }
  // Unparenting is what hands the widget back: a QWidget deletes its children when destroyed, and
  // the tests pass widgets that live on the stack, which must not be deleted that way.
  void Release() override {
    ++Releases;
    FWidget->hide();
    FWidget->setParent(nullptr);
  }
  int Releases = 0;

 private:
  QWidget* FWidget;
};

// Fixture with a 600 by 400 window filled by the control. The pixel positions and sizes in the
// tests rest on these numbers. Pages get the IDs p0, p1 and so on, with matching captions, so a
// page can still be recognised after closes have shifted the tab indexes.
struct Host {
  explicit Host(int APages = 3) {
    Window.resize(600, 400);
    // The window is the parent and deletes the control, so no test deletes it.
    Control = new TUIPageControl(&Window);
    Control->setGeometry(0, 0, 600, 400);
    for (int i = 0; i < APages; ++i) {
      auto* page = new QWidget;
      Pages.push_back(page);
      Control->EmbedControl(QStringLiteral("p%1").arg(i), QStringLiteral("Página %1").arg(i), page);
    }
    // Set only after the pages are embedded, so activating the first tab during setup leaves no
    // entry and Changes starts empty.
    Control->OnTabChange = [this](TUIPageControl*, int i) { Changes.push_back(i); };
    // The index is logged before the answer is given, so a refused close still appears in Closes.
    // Veto is read at each call, which lets a test switch it midway.
    Control->OnTabClose = [this](TUIPageControl*, int i, bool& can) {
      Closes.push_back(i);
      can = !Veto;
    };
    Window.show();
    Window.activateWindow();
    // Keyboard focus needs an active window, so the fixture waits for it here. EXPECT is used
    // because the ASSERT macros return from the function and cannot be used in a constructor.
    EXPECT_TRUE(QTest::qWaitForWindowActive(&Window));
  }
  // Looks only at direct children of the content host and returns null when none is visible.
  // isVisible also depends on the ancestors, so the window must be shown for this to find
  // anything.
  QWidget* Shown() const {
    QWidget* found = nullptr;
    for (QObject* o : Control->ContentHost()->children()) {
      auto* w = qobject_cast<QWidget*>(o);
      // A transition's overlay lies over the pages and lets the mouse through.
      if (w && w->isVisible() && !w->testAttribute(Qt::WA_TransparentForMouseEvents)) {
        EXPECT_EQ(found, nullptr) << "one page at a time";
        found = w;
      }
    }
    return found;
  }
  QWidget Window;
  TUIPageControl* Control;
  // Guarded pointers, because closing a tab frees its page: an entry turns null instead of
  // dangling, which is what WaitFreed watches.
  std::vector<QPointer<QWidget>> Pages;
  std::vector<int> Changes, Closes;
  bool Veto = false;
};

}  // namespace

TEST(PageControl, TabIdsComeFromOneCounterAndCaptionsFromTheContent) {
  TUIPageControl a, b;
  const int first = a.AddTab(QStringLiteral("Início"));
  // Skips the four characters of "tab#" to read the number. Later expectations are relative to n
  // because the counter is shared by all controls, so its start depends on which tests ran before.
  const int n = a.Tab(first).ID.mid(4).toInt();
  ASSERT_TRUE(a.Tab(first).ID.startsWith(QStringLiteral("tab#")));
  EXPECT_GE(n, 1);
  auto* named = new QWidget;
  named->setObjectName(QStringLiteral("frmClientes"));
  // An empty caption falls back to the widget's object name. This embed also uses up n + 1, though
  // its ID does not show it, so the next tab of the other control gets n + 2.
  EXPECT_EQ(b.Tab(b.EmbedControl(QStringLiteral("clientes"), QString(), named)).ID, QStringLiteral("clientes"));
  EXPECT_EQ(b.GetTabCaption(0), QStringLiteral("frmClientes"));
  EXPECT_EQ(a.Tab(a.AddTab(QStringLiteral("x"))).ID, QStringLiteral("tab#%1").arg(n + 2))
      << "an explicit ID still takes a number";

  auto* form = new QWidget;  // a window without a name: its title
  form->setWindowTitle(QStringLiteral("Pagamentos"));
  auto* bare = new QWidget;
  const int f = b.EmbedControl(form);
  const int g = b.EmbedControl(bare);
  EXPECT_EQ(b.GetTabCaption(f), QStringLiteral("Pagamentos"));
  EXPECT_EQ(b.GetTabCaption(g), QStringLiteral("QWidget"));
  // The form took n + 3 just before, so the bare widget gets n + 4. With neither object name nor
  // title, its class name serves as both caption and ID prefix.
  EXPECT_EQ(b.Tab(g).ID, QStringLiteral("QWidget#%1").arg(n + 4));
  QWidget keep;
  auto content = std::make_shared<CountingContent>(&keep);
  const int c = b.EmbedContent(QStringLiteral("Vendas"), content);
  EXPECT_EQ(b.Tab(c).ID, QStringLiteral("Vendas#%1").arg(n + 5));
  EXPECT_EQ(b.FindTabByID(QStringLiteral("Vendas#%1").arg(n + 5)), c);
  EXPECT_EQ(b.FindTabByID(QStringLiteral("CLIENTES")), -1) << "IDs are case-sensitive";
  // Several tabs hold a plain QWidget by now; the search returns the lowest matching index.
  EXPECT_EQ(b.FindTabByControlClass(QWidget::staticMetaObject), 0);
  EXPECT_EQ(b.FindTabByControlClass(TUIPageControl::staticMetaObject), -1);
  EXPECT_EQ(b.ActiveTabIndex(), 0) << "the first tab is active from the start";
  // Null content is refused with -1 instead of adding an empty tab.
  EXPECT_EQ(b.EmbedControl(nullptr), -1);
  EXPECT_EQ(b.EmbedContent(QStringLiteral("nada"), nullptr), -1);
}

TEST(PageControl, MouseActivatesAndClosesTabsAndFreesTheirPages) {
  Host H(4);
  TUIPageControl& pc = *H.Control;
  EXPECT_EQ(H.Shown(), H.Pages[0]);
  QTest::mouseClick(&pc, Qt::LeftButton, {}, TabCenter(pc, 2));
  EXPECT_EQ(pc.ActiveTabIndex(), 2);
  EXPECT_EQ(H.Shown(), H.Pages[2]);
  EXPECT_EQ(H.Pages[2]->geometry(), pc.ContentHost()->rect()) << "the page fills the host";
  // The strip takes 44 pixels at the top, leaving 400 - 44 = 356 for the page.
  EXPECT_EQ(pc.ContentHost()->geometry(), QRect(0, 44, 600, 356));
  QTest::mouseClick(&pc, Qt::LeftButton, {}, TabCenter(pc, 2));
  EXPECT_EQ(H.Changes, std::vector<int>({2})) << "the active tab again raises nothing";

  // Closing the shown tab brings its right neighbour, and says so.
  QTest::mouseClick(&pc, Qt::LeftButton, {}, CloseCenter(pc, 2));
  EXPECT_EQ(H.Closes, std::vector<int>({2}));
  EXPECT_EQ(pc.TabCount(), 3);
  EXPECT_EQ(pc.ActiveTabIndex(), 2);
  EXPECT_EQ(H.Shown(), H.Pages[3]);
  // The second 2 is a real change: page 3 slid from index 3 into the freed index 2. The active
  // index is the same number, but another page is shown, so the callback still fires.
  EXPECT_EQ(H.Changes, std::vector<int>({2, 2}));
  EXPECT_TRUE(WaitFreed(H.Pages[2]));

  // Closing a tab before the shown one keeps that page shown.
  QTest::mouseClick(&pc, Qt::LeftButton, {}, CloseCenter(pc, 0));
  // Page 3 moves from index 2 to 1 because a tab before it went. The page on show did not change,
  // so no callback is raised and Changes keeps its two entries.
  EXPECT_EQ(pc.ActiveTabIndex(), 1);
  EXPECT_EQ(H.Shown(), H.Pages[3]);
  EXPECT_EQ(H.Changes.size(), 2u);
  EXPECT_TRUE(WaitFreed(H.Pages[0]));

  // The last tab closed brings its left neighbour.
  pc.RemoveTab(1);
  EXPECT_EQ(pc.ActiveTabIndex(), 0);
  EXPECT_EQ(H.Shown(), H.Pages[1]);
  EXPECT_EQ(H.Changes.back(), 0);
  pc.RemoveTab(0);
  EXPECT_EQ(pc.ActiveTabIndex(), -1);
  // Closing the only tab left reports -1, so handlers must accept an index that names no tab.
  EXPECT_EQ(H.Changes.back(), -1);
  EXPECT_EQ(H.Shown(), nullptr);
  for (auto& p : H.Pages) EXPECT_TRUE(WaitFreed(p));
}

TEST(PageControl, PinnedTabsAndVetoesKeepTheirPages) {
  Host H(3);
  TUIPageControl& pc = *H.Control;
  pc.SetTabPinned(0, true);
  const QPoint pinnedClose = CloseCenter(pc, 0);
  // Tab 1 is activated first so that the click on tab 0 has a visible effect to check.
  pc.SetActiveTabIndex(1);
  QTest::mouseClick(&pc, Qt::LeftButton, {}, pinnedClose);
  EXPECT_EQ(pc.ActiveTabIndex(), 0) << "a pinned tab's close spot just activates it";
  pc.RemoveTab(0);
  EXPECT_TRUE(H.Closes.empty()) << "a pinned tab is never asked to close";
  EXPECT_EQ(pc.TabCount(), 3);

  H.Veto = true;
  QTest::mouseClick(&pc, Qt::LeftButton, {}, TabCenter(pc, 1));
  QTest::mouseClick(&pc, Qt::LeftButton, {}, CloseCenter(pc, 1));
  EXPECT_EQ(H.Closes, std::vector<int>({1}));
  EXPECT_EQ(pc.TabCount(), 3);
  EXPECT_EQ(H.Shown(), H.Pages[1]);
  // Forces any pending deferred deletion to run now. Without it the page could look alive merely
  // because its deletion was still queued.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(H.Pages[1].isNull());

  // Without close buttons the spot is part of the tab.
  H.Veto = false;
  pc.SetShowCloseButton(false);
  QTest::mouseClick(&pc, Qt::LeftButton, {}, CloseCenter(pc, 2));
  EXPECT_EQ(pc.TabCount(), 3);
  EXPECT_EQ(pc.ActiveTabIndex(), 2);

  // A handler that closes another tab itself does not confuse the close.
  pc.SetShowCloseButton(true);
  // Removing tab 2 calls the handler, which removes tab 1; the flag stops the inner close from
  // recursing. The tab first asked for has then slid from index 2 to 1, so the control has to
  // follow the tab itself and not the old number. Only page 0 remains.
  bool nested = false;
  pc.OnTabClose = [&nested](TUIPageControl* s, int, bool&) {
    if (nested) return;
    nested = true;
    s->RemoveTab(1);
  };
  pc.RemoveTab(2);
  EXPECT_EQ(pc.TabCount(), 1);
  EXPECT_EQ(pc.GetTabCaption(0), QStringLiteral("Página 0"));
  EXPECT_EQ(pc.ActiveTabIndex(), 0);
  EXPECT_EQ(H.Shown(), H.Pages[0]);
}

TEST(PageControl, APageClosingItsOwnTabFromItsHandlerIsFreedAfterwards) {
  Host H(1);
  TUIPageControl& pc = *H.Control;
  auto* page = new SelfClosingPage;
  page->Control = &pc;
  QPointer<QWidget> watch(page);
  pc.SetActiveTabIndex(pc.EmbedControl(QStringLiteral("autoclose"), QStringLiteral("Auto"), page));
  ASSERT_TRUE(page->isVisible());
  // The click goes straight to the page, not through the control, so the close starts inside the
  // page's own event handling.
  QTest::mouseClick(page, Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_TRUE(page->AliveAfterRemove);
  EXPECT_EQ(pc.TabCount(), 1);
  EXPECT_EQ(H.Shown(), H.Pages[0]);
  EXPECT_TRUE(WaitFreed(watch));
}

TEST(PageControl, CallerContentIsReleasedOnCloseOnlyAndForeignDeletesEmptyTheTab) {
  QWidget panel;
  auto content = std::make_shared<CountingContent>(&panel);
  {
    Host H(2);
    TUIPageControl& pc = *H.Control;
    const int i = pc.EmbedContent(QStringLiteral("rel"), QStringLiteral("Relatório"), content);
    // Tabs 0 to 2 all hold plain widgets, and the first match wins.
    EXPECT_EQ(pc.FindTabByContainerClass(QWidget::staticMetaObject), 0);
    pc.SetActiveTabIndex(i);
    EXPECT_EQ(H.Shown(), &panel);
    pc.RemoveTab(i);
    EXPECT_EQ(content->Releases, 1);
    // The panel lives on the stack, so it must be parentless again before the host window is
    // destroyed.
    EXPECT_EQ(panel.parentWidget(), nullptr);
    // The same content can be embedded again after a release. It stays in a tab that is not
    // activated, so the host's destruction meets content still held and the final count of 1 shows
    // that no second release came.
    pc.EmbedContent(QStringLiteral("Relatório"), content);

    // A page freed elsewhere leaves its tab without content.
    delete H.Pages[0].data();
    EXPECT_EQ(pc.TabCount(), 3);
    EXPECT_EQ(pc.Tab(0).ContentControl, nullptr);
    EXPECT_EQ(pc.Tab(0).ContentContainer, nullptr);
    pc.SetActiveTabIndex(0);
    EXPECT_EQ(H.Shown(), nullptr);
    pc.RemoveTab(0);
    EXPECT_EQ(pc.TabCount(), 2);
  }
  EXPECT_EQ(content->Releases, 1) << "destroying the control only drops the content";
}

TEST(PageControl, DestroyingTheControlFreesEmbeddedPagesShownOrNot) {
  QPointer<QWidget> shown, waiting;
  {
    QWidget owner;
    // Declared after owner, so it is destroyed first, while the waiting page still has its
    // original parent.
    TUIPageControl pc;
    shown = new QWidget;
    waiting = new QWidget(&owner);  // keeps its parent until shown
    pc.EmbedControl(shown);
    pc.EmbedControl(waiting);
    EXPECT_EQ(waiting->parentWidget(), &owner);
  }
  EXPECT_TRUE(shown.isNull());
  EXPECT_TRUE(waiting.isNull());
}

TEST(PageControl, KeysMoveAmongVisibleTabsWithWrapAround) {
  Host H(4);
  TUIPageControl& pc = *H.Control;
  pc.setFocus();
  struct Step {
    Qt::Key Key;
    int Expected;
  };
  pc.SetTabVisible(2, false);
  // Starts at tab 0 with tab 2 hidden. Left wraps from 0 to 3, Right wraps back to 0, then goes to
  // 1 and skips 2 to reach 3; the last Left skips 2 again, from 3 to 1.
  for (const Step& s : {Step{Qt::Key_Left, 3}, Step{Qt::Key_Right, 0}, Step{Qt::Key_Right, 1}, Step{Qt::Key_Right, 3},
                        Step{Qt::Key_Home, 0}, Step{Qt::Key_End, 3}, Step{Qt::Key_Left, 1}}) {
    QKeyEvent e(QEvent::KeyPress, s.Key, Qt::NoModifier);
    QApplication::sendEvent(&pc, &e);
    EXPECT_TRUE(e.isAccepted()) << s.Key;
    EXPECT_EQ(pc.ActiveTabIndex(), s.Expected) << s.Key;
  }
  EXPECT_EQ(pc.PageCount(), 3);
  pc.SetTabVisible(1, false);  // hiding the active tab moves to the first visible one
  EXPECT_EQ(pc.ActiveTabIndex(), 0);
  EXPECT_EQ(pc.FirstVisibleTab(), 0);

  Host One(1);
  One.Control->setFocus();
  QKeyEvent e(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
  QApplication::sendEvent(One.Control, &e);
  EXPECT_TRUE(e.isAccepted()) << "consumed even with nothing to move to";
  EXPECT_EQ(One.Control->ActiveTabIndex(), 0);
  EXPECT_TRUE(One.Changes.empty());
}

TEST(PageControl, OutOfRangeIndexesAreIgnoredAndSettersClamp) {
  Host H(2);
  TUIPageControl& pc = *H.Control;
  // With two tabs, 2 is the first index past the end, where an off-by-one check would slip.
  // Setters must do nothing and getters must return their neutral value.
  for (int bad : {-1, 2, 99}) {
    pc.RemoveTab(bad);
    pc.SetTabCaption(bad, QStringLiteral("x"));
    pc.SetTabVisible(bad, false);
    pc.SetTabPinned(bad, true);
    pc.SetTabBadge(bad, 3);
    pc.AddTabNotification(bad, 3);
    pc.ClearTabBadge(bad);
    pc.SetTabTag(bad, QStringLiteral("novo"), 0xFF16A34A);
    pc.SetTabImageIndex(bad, 4);
    EXPECT_EQ(pc.GetTabCaption(bad), QString());
    EXPECT_FALSE(pc.GetTabVisible(bad));
    EXPECT_EQ(pc.GetTabImageIndex(bad), -1);
    EXPECT_EQ(pc.Tab(bad).ID, QString());
    EXPECT_FALSE(pc.AccItemDoAction(bad, TUIAccAction::aaSelect, QString()));
  }
  EXPECT_EQ(pc.TabCount(), 2);
  EXPECT_TRUE(H.Closes.empty());
  EXPECT_EQ(pc.PageCount(), 2);
  pc.SetActiveTabIndex(99);
  EXPECT_EQ(pc.ActiveTabIndex(), 1) << "switching clamps";
  // A negative index means no active tab, so it clamps to -1 and not to 0.
  pc.SetActiveTabIndex(-7);
  EXPECT_EQ(pc.ActiveTabIndex(), -1);

  pc.SetTabBadge(0, -3);
  EXPECT_EQ(pc.Tab(0).BadgeCount, 0);
  // Unlike SetTabBadge, which turned -3 into 0 just above, this adds to the count without a lower
  // limit: 0 + -3 gives -3.
  pc.AddTabNotification(0, -3);
  EXPECT_EQ(pc.Tab(0).BadgeCount, -3);
  pc.SetTabImageIndex(1, 4);
  EXPECT_EQ(pc.GetTabImageIndex(1), 4);
  pc.SetTabBarHeight(10);
  EXPECT_EQ(pc.TabBarHeight(), 28);
  EXPECT_EQ(pc.ContentHost()->geometry().top(), 28);
  pc.SetTabMinWidth(20);
  EXPECT_EQ(pc.TabMinWidth(), 60);
  // The maximum cannot drop below the minimum, which is 60 after the previous call, so 30 becomes
  // 60 and the tabs are left with a single possible width.
  pc.SetTabMaxWidth(30);
  EXPECT_EQ(pc.TabMaxWidth(), 60);
  EXPECT_FLOAT_EQ(pc.TabWidth(0), 60);
}

TEST(PageControl, OverflowingTabsScrollByArrowsWheelAndIntoView) {
  Host H(12);
  TUIPageControl& pc = *H.Control;
  ASSERT_TRUE(pc.NeedsScrollArrows());
  EXPECT_EQ(pc.ScrollArrowWidth(), 24);
  EXPECT_FLOAT_EQ(pc.TabLeft(0), 24);
  const float total = pc.TotalTabsWidth();
  // Two arrows of 24 leave 600 - 48 = 552 pixels for tabs; the scroll ends where the last tab
  // touches the right arrow.
  const float maxScroll = total - (600 - 48);
  // The right arrow covers x from 576 to 600 and the left one from 0 to 24, so 590 and 5 hit them.
  // One click moves the strip by 140.
  QTest::mouseClick(&pc, Qt::LeftButton, {}, QPoint(590, 20));
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), 140);
  QTest::mouseClick(&pc, Qt::LeftButton, {}, QPoint(5, 20));
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), 0);

  // A delta of -240 is two standard wheel notches of 120, so the strip moves 2 x 140 = 280, or
  // less if the end comes first.
  QWheelEvent down(QPointF(300, 20), pc.mapToGlobal(QPointF(300, 20)), {}, QPoint(0, -240), Qt::NoButton,
                   Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&pc, &down);
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), std::min(280.0f, maxScroll));
  // At y 200 the pointer is over the page, well below the 44 pixel strip.
  QWheelEvent below(QPointF(300, 200), pc.mapToGlobal(QPointF(300, 200)), {}, QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&pc, &below);
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), std::min(280.0f, maxScroll)) << "the page's wheel does not move the strip";

  pc.setFocus();
  QTest::keyClick(&pc, Qt::Key_End);
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), maxScroll) << "the last tab scrolled into view";
  QTest::keyClick(&pc, Qt::Key_Home);
  SettleAnimations();
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), 0);

  // Scrolls to the far end first, so that removing tabs from the front leaves an offset too large
  // for what remains.
  pc.SetActiveTabIndex(11);
  SettleAnimations();
  while (pc.TabCount() > 3) pc.RemoveTab(0);
  EXPECT_FALSE(pc.NeedsScrollArrows());
  EXPECT_FLOAT_EQ(pc.ScrollOffset(), 0) << "the scroll is clamped as tabs go";
}

TEST(PageControl, SwitchesRunThePageTransitionWhenAsked) {
  Host H(3);
  TUIPageControl& pc = *H.Control;
  pc.SetActiveTabIndex(1);
  EXPECT_EQ(pc.Transition(), nullptr) << "no transition without a style";
  pc.SetTransitionStyle(TUIPageTransitionStyle::ttSlide);
  pc.SetTransitionDuration(TUIPageTransitionDuration::pdSlow);
  pc.SetActiveTabIndex(2);
  ASSERT_NE(pc.Transition(), nullptr);
  EXPECT_EQ(pc.Transition()->Duration(), TUIPageTransitionDuration::pdSlow);
  EXPECT_EQ(pc.ActiveTabIndex(), 2);
  EXPECT_EQ(H.Shown(), H.Pages[2]) << "the real switch happens at once under the overlay";
  ASSERT_TRUE(pc.Transition()->Active());
  EXPECT_EQ(pc.Transition()->ActiveStyle(), TUIPageTransitionStyle::ttSlide);
  pc.resize(640, 400);
  EXPECT_FALSE(pc.Transition()->Active()) << "a resize ends the transition";

  // Made a child of the window so its position can be related to the control. As a local declared
  // after the fixture, it is destroyed first and leaves its parent before the window deletes its
  // children.
  QWidget source(&H.Window);
  source.setGeometry(10, 100, 80, 40);
  // The style set earlier is still ttSlide, but opening a tab from a source widget runs the shared
  // element transition instead.
  pc.ShowTabFrom(0, &source);
  EXPECT_EQ(H.Shown(), H.Pages[0]);
  ASSERT_TRUE(pc.Transition()->Active());
  EXPECT_EQ(pc.Transition()->ActiveStyle(), TUIPageTransitionStyle::ttSharedElement);
  pc.RemoveTab(0);
  EXPECT_FALSE(pc.Transition()->Active()) << "a close ends the transition";
  EXPECT_EQ(H.Shown(), H.Pages[1]);
}

TEST(PageControl, ScreenReadersSeeVisibleTabsAndCanSelectThem) {
  Host H(3);
  TUIPageControl& pc = *H.Control;
  TUIAccInfo info;
  pc.GetAccInfo(info);
  EXPECT_EQ(info.Role, TUIAccRole::arTab);
  pc.SetTabVisible(1, false);
  // Item numbers count visible tabs only. With tab 1 hidden, item 0 is tab 0 and item 1 is tab 2,
  // hence the caption "Página 2" and the bounds of tab 2 below.
  ASSERT_EQ(pc.AccItemCount(), 2);
  TUIAccInfo second;
  pc.GetAccItemInfo(1, second);
  EXPECT_EQ(second.Role, TUIAccRole::arTabItem);
  EXPECT_EQ(second.Name, QStringLiteral("Página 2"));
  EXPECT_TRUE(second.Actions.Has(TUIAccAction::aaSelect));
  EXPECT_FALSE(second.States.Has(TUIAccState::asSelected));
  EXPECT_FLOAT_EQ(second.Bounds.left(), pc.TabLeft(2));
  EXPECT_TRUE(pc.AccItemDoAction(1, TUIAccAction::aaSelect, QString()));
  EXPECT_FALSE(pc.AccItemDoAction(1, TUIAccAction::aaInvoke, QString()));
  EXPECT_EQ(pc.ActiveTabIndex(), 2);
  TUIAccInfo again;
  pc.GetAccItemInfo(1, again);
  EXPECT_TRUE(again.States.Has(TUIAccState::asSelected));
  TUIAccInfo none;
  pc.GetAccItemInfo(2, none);
  EXPECT_EQ(none.Role, TUIAccRole::arNone);

  pc.SetShowTabs(false);
  EXPECT_EQ(pc.AccItemCount(), 0);
  EXPECT_EQ(pc.ContentHost()->geometry(), pc.rect()) << "without the strip the host covers everything";
}

TEST(PageControl, PaintsTheStripLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    // The theme engine is shared, so the mode set here outlasts the fixture; the last line of the
    // test puts it back to light for the tests that follow.
    TUIThemeEngine::Current()->SetMode(mode);
    Host H(3);
    TUIPageControl& pc = *H.Control;
    pc.SetTabBadge(0, 7);
    pc.SetTabTag(2, QStringLiteral("Novo"), 0xFF16A34A);
    pc.SetTabPinned(1, true);
    pc.SetActiveTabIndex(1);
    pc.SetTabCaption(0, QStringLiteral("Clientes com um nome longo demais para caber"));
    // Sends the move straight to the control without touching the real cursor, so hover depends
    // only on the given point.
    auto moveTo = [&](QPoint at) {
      QMouseEvent move(QEvent::MouseMove, at, pc.mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(&pc, &move);
    };
    moveTo(CloseCenter(pc, 0));
    EXPECT_TRUE(pc.Tab(0).CloseHover && pc.Tab(0).TabHover);
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&pc, &leave);
    EXPECT_FALSE(pc.Tab(0).CloseHover || pc.Tab(0).TabHover);
    moveTo(TabCenter(pc, 2));
    EXPECT_TRUE(pc.Tab(2).TabHover && !pc.Tab(2).CloseHover);
    const QImage shot = H.Window.grab().toImage();
    const QString name = mode == TUIThemeMode::tmDark ? QStringLiteral("/pagecontrol-dark.png")
                                                      : QStringLiteral("/pagecontrol-light.png");
    shot.save(TestOutputDir(QStringLiteral("navigation")) + name);
    const TUIColorTokens& c = pc.Tokens().Color;
    auto at = [&](QPointF p) { return shot.pixel(p.toPoint()); };
    const float w0 = pc.TabWidth(0), x1 = pc.TabLeft(1), w1 = pc.TabWidth(1);
    EXPECT_FLOAT_EQ(w0, 220) << "a long caption stops at the largest width";
    // The sample lies 40 pixels past the last tab, on bare strip. Setting the top byte makes the
    // token opaque, as the grabbed pixels are; without it the comparison could fail on alpha
    // alone.
    EXPECT_EQ(at(QPointF(pc.TotalTabsWidth() + 40, 10)), c.BGSubtle | 0xFF000000u) << int(mode);
    // 42.5 rounds to 43, the bottom row of the 44 pixel strip, where the indicator is drawn.
    EXPECT_EQ(at(QPointF(x1 + w1 / 2, 42.5)), c.Primary | 0xFF000000u) << "active indicator " << int(mode);
    EXPECT_EQ(at(QPointF(x1 + 10, 10)), c.BG | 0xFF000000u) << "active tab " << int(mode);
    // Uses the tab's width as an x position, which fits only while tab 0 starts at 0; with scroll
    // arrows it would start at 24.
    EXPECT_EQ(at(QPointF(w0 - 6, 13)), c.Primary | 0xFF000000u) << "badge " << int(mode);
    // The tag pill is the tag colour over the strip at 18 %.
    const QColor tag = QColor::fromRgb(at(QPointF(pc.TabLeft(2) + pc.TabWidth(2) - 40, 22)));
    // The tag colour has red 22 and green 163, so at 18 % over a grey it adds about 25 more green
    // than red. Comparing the channels avoids fixing an exact blend for each theme.
    EXPECT_GT(tag.green(), tag.red()) << int(mode);
    EXPECT_EQ(at(QPointF(300, 300)), c.BG | 0xFF000000u) << "content area " << int(mode);
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(PageControl, CaptionsCutAtTheStripsEdgeShowWholeWhenHovered) {
  Host H(12);
  TUIPageControl& pc = *H.Control;
  ASSERT_TRUE(pc.NeedsScrollArrows());
  // The tab under the right arrow: its caption stops at the arrow, cut.
  int edge = -1;
  // Takes the first cut caption with more than 4 pixels showing, so the hover point 2 pixels in
  // from its left edge still falls on it.
  for (int i = 0; i < pc.TabCount() && edge < 0; ++i)
    if (pc.CaptionCut(i) && pc.CaptionRect(i).width() > 4) edge = i;
  ASSERT_GE(edge, 0);
  EXPECT_LE(pc.CaptionRect(edge).right(), 600 - 24);
  // Moves the mouse through the window, not by an event sent to the control, so the point must be
  // in window coordinates. The event loop then has to run before the hint is read.
  QTest::mouseMove(pc.window()->windowHandle(),
                   pc.mapTo(pc.window(), QPoint(int(pc.CaptionRect(edge).left()) + 2, 20)));
  QApplication::processEvents();
  EXPECT_EQ(pc.toolTip(), pc.GetTabCaption(edge));
  // A whole tab has no hint.
  ASSERT_FALSE(pc.CaptionCut(0));
  QTest::mouseMove(pc.window()->windowHandle(), pc.mapTo(pc.window(), QPoint(int(pc.TabLeft(0)) + 20, 20)));
  QApplication::processEvents();
  EXPECT_TRUE(pc.toolTip().isEmpty());
}

namespace {

// Every focus-in of the application, with its reason.
struct FocusLog : QObject {
  std::vector<std::pair<QObject*, Qt::FocusReason>> Ins;
  // Returning false passes the event on, so the log watches focus without altering it.
  bool eventFilter(QObject* AObj, QEvent* AEvent) override {
    if (AEvent->type() == QEvent::FocusIn) Ins.emplace_back(AObj, static_cast<QFocusEvent*>(AEvent)->reason());
    return false;
  }
};

}  // namespace

// Closing the page that holds the focus does not hand it on as if by Tab
// (which rings the next control, the sidebar in the program): the tabs keep it.
TEST(PageControl, ClosingThePageWithTheFocusKeepsItOnTheTabsWithoutARing) {
  Host H(2);
  auto* field = new QWidget(H.Pages[1]);
  field->setFocusPolicy(Qt::StrongFocus);
  // The field can take focus only once its page is visible, so the tab is activated first.
  H.Control->SetActiveTabIndex(1);
  field->setFocus(Qt::MouseFocusReason);
  ASSERT_EQ(QApplication::focusWidget(), field);
  FocusLog log;
  // Installed after the field has its focus, so the log holds only focus changes caused by the
  // close.
  qApp->installEventFilter(&log);
  H.Control->RemoveTab(1);  // as a shortcut or the program closes it
  qApp->removeEventFilter(&log);
  EXPECT_EQ(H.Control->TabCount(), 1);
  EXPECT_EQ(QApplication::focusWidget(), H.Control);
  for (const auto& [obj, reason] : log.Ins)
    EXPECT_NE(reason, Qt::TabFocusReason) << obj->metaObject()->className();
}
