#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTest>
#include <QWheelEvent>

#include "TestSupport.h"
#include "UI.AppMessages.h"
#include "UI.Containers.h"
#include "UI.Sidebar.h"
#include "UI.Theme.h"

namespace {

const QString kSidebarIcon = QStringLiteral(
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\"><rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" "
    "fill=\"currentColor\"/></svg>");

// Counts presses that reach it.
class PressTarget : public QWidget {
 public:
  using QWidget::QWidget;
  int Presses = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++Presses; }
};

// The application's own handler at the bottom of the chain (the wheel router's place).
struct BaseHandler {
  int Keys = 0, Presses = 0;
  BaseHandler() {
    TUIAppMessages::Current().Install(this, [this](TUIAppMsg& m, bool&) {
      if (m.Kind == TUIAppMsgKind::amKeyDown) ++Keys;
      if (m.Kind == TUIAppMsgKind::amLButtonDown) ++Presses;
    });
  }
  ~BaseHandler() { TUIAppMessages::Current().Remove(this); }
};

// Rows with the toggle button and no header: group 48-84, dash 84-124,
// vendas 124-164, group 164-200, clientes 200-240, produtos 240-280.
// Vendas' flyout: pedidos 8-44, orcamentos 44-80, separator 80-96, relatorios 96-132.
struct FormSidebar {
  QWidget top;
  TUISidebar* bar;
  PressTarget* elsewhere;
  int Clicks = 0, Changes = 0;
  QStringList Clicked;
  explicit FormSidebar(int AHeight = 600) {
    top.resize(800, AHeight);
    bar = new TUISidebar(&top);
    bar->AddGroup(QStringLiteral("Vendas"));
    bar->AddItem(QStringLiteral("dash"), QStringLiteral("Painel"), kSidebarIcon);
    bar->AddItem(QStringLiteral("vendas"), QStringLiteral("Vendas"), kSidebarIcon);
    bar->AddSubItem(QStringLiteral("vendas"), QStringLiteral("pedidos"), QStringLiteral("Pedidos"));
    bar->AddSubItem(QStringLiteral("vendas"), QStringLiteral("orcamentos"), QStringLiteral("Orçamentos"), kSidebarIcon);
    bar->AddSubSeparator(QStringLiteral("vendas"));
    bar->AddSubItem(QStringLiteral("vendas"), QStringLiteral("relatorios"), QStringLiteral("Relatórios"));
    bar->AddNestedSubItem(QStringLiteral("vendas"), QStringLiteral("relatorios"), QStringLiteral("rel.dia"),
                          QStringLiteral("Do dia"));
    bar->AddNestedSubItem(QStringLiteral("vendas"), QStringLiteral("relatorios"), QStringLiteral("rel.mes"),
                          QStringLiteral("Do mês"));
    bar->AddGroup(QStringLiteral("Cadastros"));
    bar->AddItem(QStringLiteral("clientes"), QStringLiteral("Clientes"), kSidebarIcon);
    bar->AddItem(QStringLiteral("produtos"), QStringLiteral("Produtos"));
    bar->OnItemClick = [this](QObject*) {
      ++Clicks;
      Clicked << bar->ClickedItemID();
    };
    bar->OnChange = [this](QObject*) { ++Changes; };
    elsewhere = new PressTarget(&top);
    elsewhere->setGeometry(600, AHeight - 100, 150, 80);
    top.show();
    top.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&top));
  }
  QWindow* win() { return top.windowHandle(); }
  void Click(int x, int y) { QTest::mouseClick(win(), Qt::LeftButton, {}, QPoint(x, y)); }
  void Move(int x, int y) { QTest::mouseMove(win(), QPoint(x, y)); }
};

void SettleTweens(const std::function<bool()>& ARunning) {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  std::int64_t now = UIAnimClockMs();
  for (int i = 0; i < 200 && ARunning(); ++i) ticker->Tick(now += 16);
}

}  // namespace

TEST(Sidebar, LayoutFollowsTheBandsAndBottomStrip) {
  FormSidebar f;
  EXPECT_EQ(f.bar->geometry(), QRect(0, 0, 240, 600));  // docked left at its width
  EXPECT_EQ(f.bar->ItemsTop(), 48);
  EXPECT_EQ(f.bar->RowRect(1), QRectF(12, 84, 216, 40));
  EXPECT_EQ(f.bar->RowRect(3), QRectF(0, 164, 240, 36));
  EXPECT_EQ(f.bar->ContentHeight(), 48 + 232 + 8);
  EXPECT_EQ(f.bar->ItemAtY(90), 1);
  EXPECT_EQ(f.bar->ItemAtY(170), -1);  // group rows are never hit
  f.bar->SetAvatarInitials(QStringLiteral("MS"));
  f.bar->SetTitle(QStringLiteral("Loja Centro"));
  EXPECT_EQ(f.bar->ItemsTop(), 48 + 64 + 40);
  f.bar->SetShowToggleButton(false);
  EXPECT_EQ(f.bar->ItemsTop(), 8 + 64 + 40);
  f.bar->SetItemVisible(QStringLiteral("dash"), false);
  EXPECT_EQ(f.bar->RowRect(2).top(), 8 + 64 + 40 + 36);
  EXPECT_EQ(f.bar->NavigableCount(), 3);
  EXPECT_EQ(f.bar->NavigableID(0), QStringLiteral("vendas"));
  EXPECT_EQ(f.bar->NavigableGroup(1), QStringLiteral("Cadastros"));
  EXPECT_EQ(f.bar->NavigableLabel(9), QString());
  // A strip docked at the bottom of the sidebar is no part of the list.
  auto* strip = new QWidget(f.bar);
  strip->resize(240, 50);
  ApplyAlign(strip, TUIAlign::alBottom);
  strip->show();
  EXPECT_EQ(f.bar->ViewportHeight(), 550);
  EXPECT_EQ(f.bar->ItemAtY(560), -1);
}

TEST(Sidebar, ClickReportsTheItemOnceAndChangesOnlyOnANewItem) {
  FormSidebar f;
  f.Click(100, 104);
  EXPECT_EQ(f.Clicked, QStringList{QStringLiteral("dash")});
  EXPECT_EQ(f.bar->ClickedItemLabel(), QStringLiteral("Painel"));
  EXPECT_FALSE(f.bar->ClickedItemHasSubItems());
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("dash"));
  EXPECT_EQ(f.Changes, 1);
  f.Click(100, 104);  // the active item again: a click, no change
  EXPECT_EQ(f.Clicks, 2);
  EXPECT_EQ(f.Changes, 1);
  f.Click(100, 180);  // group caption
  f.bar->SetItemEnabled(QStringLiteral("produtos"), false);
  f.Click(100, 260);  // disabled
  EXPECT_EQ(f.Clicks, 2);
  // OnItemClick comes before the row changes anything.
  QString activeSeen;
  f.bar->OnItemClick = [&](QObject*) { activeSeen = f.bar->ActiveItemID(); };
  f.Click(100, 220);
  EXPECT_EQ(activeSeen, QStringLiteral("dash"));
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("clientes"));
  // Setting the property raises nothing.
  f.bar->SetActiveItemID(QStringLiteral("produtos"));
  EXPECT_EQ(f.Changes, 2);
}

TEST(Sidebar, CollapseAnimatesToItsWidthAndBack) {
  FormSidebar f;
  f.Click(120, 20);  // toggle button
  EXPECT_TRUE(f.bar->Collapsed());
  ASSERT_TRUE(f.bar->CollapseAnimating());
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  ticker->Tick(UIAnimClockMs() + 140);
  EXPECT_GT(f.bar->width(), 56);
  EXPECT_LT(f.bar->width(), 240);
  SettleTweens([&] { return f.bar->CollapseAnimating(); });
  EXPECT_EQ(f.bar->width(), 56);
  EXPECT_FLOAT_EQ(f.bar->WidthValue(), 56);
  EXPECT_EQ(f.bar->TextFade(), 0);
  EXPECT_EQ(f.bar->RowRect(1), QRectF(12, 84, 32, 40));
  f.bar->SetExpandedWidth(256);
  f.bar->SetCollapsed(false);
  SettleTweens([&] { return f.bar->CollapseAnimating(); });
  EXPECT_EQ(f.bar->width(), 256);
  EXPECT_EQ(f.bar->TextFade(), 1);
  // Equal widths leave nothing to divide by: the texts follow the state.
  f.bar->SetCollapsedWidth(256);
  EXPECT_EQ(f.bar->TextFade(), 1);
  f.bar->SetCollapsed(true);
  EXPECT_EQ(f.bar->TextFade(), 0);
}

TEST(Sidebar, KeyboardMovesOverNavigableRowsAndClicks) {
  FormSidebar f;
  f.bar->setFocus();
  f.bar->SetActiveItemID(QStringLiteral("clientes"));
  QTest::keyClick(f.win(), Qt::Key_Home);  // lands on the active item
  EXPECT_EQ(f.bar->HoverIndex(), 4);
  QTest::keyClick(f.win(), Qt::Key_End);
  EXPECT_EQ(f.bar->HoverIndex(), 5);
  f.bar->SetItemEnabled(QStringLiteral("produtos"), false);
  QTest::keyClick(f.win(), Qt::Key_End);
  EXPECT_EQ(f.bar->HoverIndex(), 4);
  QTest::keyClick(f.win(), Qt::Key_Up);  // over the group caption
  EXPECT_EQ(f.bar->HoverIndex(), 2);
  QTest::keyClick(f.win(), Qt::Key_Up);
  QTest::keyClick(f.win(), Qt::Key_Up);  // no wrap at the top
  EXPECT_EQ(f.bar->HoverIndex(), 1);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_EQ(f.Clicked, QStringList{QStringLiteral("dash")});
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("dash"));
  QTest::keyClick(f.win(), Qt::Key_Down);
  QTest::keyClick(f.win(), Qt::Key_Space);  // an item with sub-items opens its flyout
  ASSERT_NE(f.bar->Flyout(), nullptr);
  EXPECT_TRUE(f.bar->IsFlyoutOpenFor(2));
  // Removing a row above keeps the highlight on the same row.
  f.bar->RemoveItem(QStringLiteral("dash"));
  EXPECT_EQ(f.bar->HoverIndex(), 1);
  EXPECT_TRUE(f.bar->IsFlyoutOpenFor(1));
  EXPECT_EQ(f.bar->ActiveItemID(), QString());
  f.bar->RemoveItem(QStringLiteral("vendas"));
  EXPECT_TRUE(f.bar->Flyout()->isHidden());
  EXPECT_EQ(f.bar->HoverIndex(), -1);
}

TEST(Sidebar, TheFlyoutIsWalkedByKeysAndLetsShortcutsThrough) {
  // Below the menu, the window's shortcuts: Ctrl+K acts, every key is counted.
  struct Shortcuts {
    int Keys = 0, Acted = 0;
    Shortcuts() {
      TUIAppMessages::Current().Install(this, [this](TUIAppMsg& m, bool& h) {
        if (m.Kind != TUIAppMsgKind::amKeyDown) return;
        ++Keys;
        if (m.Key == Qt::Key_K && (m.Modifiers & Qt::ControlModifier)) h = ++Acted > 0;
      });
    }
    ~Shortcuts() { TUIAppMessages::Current().Remove(this); }
  } below;
  FormSidebar f;
  f.bar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.win(), Qt::Key_Home);
  QTest::keyClick(f.win(), Qt::Key_Down);
  ASSERT_EQ(f.bar->HoverIndex(), 2);  // "Vendas"
  // Right opens the group with the keyboard on its first entry; Down skips the separator.
  QTest::keyClick(f.win(), Qt::Key_Right);
  TUIFlyoutPanel* fly = f.bar->Flyout();
  ASSERT_TRUE(fly && !fly->isHidden());
  EXPECT_TRUE(fly->hasFocus());
  EXPECT_EQ(fly->HoverIndex(), 0);
  TUIAccInfo entry;
  fly->GetAccItemInfo(0, entry);
  EXPECT_TRUE(entry.States.Has(TUIAccState::asFocused));
  const int keys = below.Keys;
  QTest::keyClick(f.win(), Qt::Key_Down);
  QTest::keyClick(f.win(), Qt::Key_Down);
  EXPECT_EQ(fly->HoverIndex(), 3);  // "Relatórios"
  // Its children the same way; Left goes back one level, Esc closes back to the group.
  QTest::keyClick(f.win(), Qt::Key_Right);
  TUIFlyoutPanel* child = fly->ChildFlyout();
  ASSERT_TRUE(child && !child->isHidden());
  EXPECT_TRUE(child->hasFocus());
  EXPECT_EQ(child->HoverIndex(), 0);
  QTest::keyClick(f.win(), Qt::Key_Left);
  EXPECT_TRUE(child->isHidden());
  EXPECT_TRUE(fly->hasFocus());
  EXPECT_EQ(fly->HoverIndex(), 3);
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_TRUE(f.bar->hasFocus());
  EXPECT_EQ(f.bar->HoverIndex(), 2);
  EXPECT_EQ(below.Keys, keys) << "the menu's own keys and Esc are the menu's";

  // Enter opens it too; the entry the keys are on is ringed; Enter on it chooses it.
  QTest::keyClick(f.win(), Qt::Key_Return);
  ASSERT_TRUE(fly->hasFocus());
  QTest::keyClick(f.win(), Qt::Key_Down);
  SettleTweens([&] { return fly->FadeAlpha() < 1 || fly->FocusValue() < 1; });
  const QPoint beside(fly->x() + 5, fly->y() + 62);  // left of "Orçamentos", rows 44 to 80
  const QRgb ringed = f.top.grab().toImage().pixel(beside);
  QTest::keyClick(f.win(), Qt::Key_Return);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(f.Clicked.last(), QStringLiteral("orcamentos"));
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("orcamentos"));
  f.Click(100, 144);  // opened by the pointer: no ring
  SettleTweens([&] { return fly->FadeAlpha() < 1; });
  EXPECT_NE(f.top.grab().toImage().pixel(beside), ringed);

  // Any other key reaches the shortcuts below; one that acts closes the menu.
  f.bar->CloseFlyout();
  f.bar->setFocus(Qt::TabFocusReason);
  QTest::keyClick(f.win(), Qt::Key_Right);
  ASSERT_TRUE(fly->hasFocus());
  QTest::keyClick(f.win(), Qt::Key_K, Qt::ControlModifier);
  EXPECT_EQ(below.Acted, 1);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_TRUE(f.bar->hasFocus());
  // Tab leaves the menu and goes on from the sidebar.
  f.elsewhere->setFocusPolicy(Qt::StrongFocus);
  QTest::keyClick(f.win(), Qt::Key_Right);
  ASSERT_TRUE(fly->hasFocus());
  QTest::keyClick(f.win(), Qt::Key_Tab);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_TRUE(f.elsewhere->hasFocus());
}

TEST(Sidebar, WheelAndScrollBarScrollTheList) {
  FormSidebar f(200);
  ASSERT_EQ(f.bar->MaxScrollOffset(), 288 - 200);
  auto wheel = [&](int ADelta) {
    const QPointF at(100, 150);
    QWheelEvent e(at, f.bar->mapToGlobal(at), QPoint(), QPoint(0, ADelta), Qt::NoButton, Qt::NoModifier,
                  Qt::NoScrollPhase, false);
    QApplication::sendEvent(f.bar, &e);
    return e.isAccepted();
  };
  EXPECT_TRUE(wheel(-240));
  EXPECT_EQ(f.bar->ScrollOffset(), 72);
  EXPECT_GT(f.bar->ScrollBar().Opacity, 0);
  wheel(-120);
  EXPECT_EQ(f.bar->ScrollOffset(), 88);  // clamped
  wheel(60);
  EXPECT_EQ(f.bar->ScrollOffset(), 88);  // half a notch scrolls nothing yet
  wheel(60);
  EXPECT_EQ(f.bar->ScrollOffset(), 52);  // touchpad steps add up
  // Dragging the thumb at the right edge.
  QTest::mousePress(f.win(), Qt::LeftButton, {}, QPoint(235, 100));
  EXPECT_TRUE(f.bar->ScrollBar().Dragging);
  QTest::mouseMove(f.win(), QPoint(235, 0));
  EXPECT_EQ(f.bar->ScrollOffset(), 0);
  QTest::mouseRelease(f.win(), Qt::LeftButton, {}, QPoint(235, 0));
  EXPECT_FALSE(f.bar->ScrollBar().Dragging);
  EXPECT_EQ(f.Clicks, 0);
  // A list that fits passes the wheel on.
  FormSidebar g;
  const QPointF at(100, 150);
  QWheelEvent e(at, g.bar->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(g.bar, &e);
  EXPECT_FALSE(e.isAccepted());
}

TEST(Sidebar, FlyoutOpensCascadesAndReportsAChoice) {
  BaseHandler base;
  FormSidebar f;
  f.bar->SetActiveItemID(QStringLiteral("dash"));
  f.Click(100, 144);
  EXPECT_EQ(f.Clicked, QStringList{QStringLiteral("vendas")});
  EXPECT_TRUE(f.bar->ClickedItemHasSubItems());
  EXPECT_EQ(f.Changes, 0);
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("dash"));
  TUIFlyoutPanel* fly = f.bar->Flyout();
  ASSERT_NE(fly, nullptr);
  ASSERT_FALSE(fly->isHidden());
  EXPECT_EQ(fly->parentWidget(), &f.top);
  EXPECT_EQ(fly->geometry(), QRect(244, 124, 188, 16 + 3 * 36 + 16));
  EXPECT_EQ(TUIAppMessages::Current().Front(), fly);
  EXPECT_EQ(fly->AccItemCount(), 3);

  // Hovering an entry with children cascades, overlapping by 4.
  f.Move(244 + 60, 124 + 114);
  TUIFlyoutPanel* child = fly->ChildFlyout();
  ASSERT_NE(child, nullptr);
  ASSERT_FALSE(child->isHidden());
  EXPECT_EQ(child->geometry().topLeft(), QPoint(244 + 188 - 4, 124 + 96));
  EXPECT_EQ(child->height(), 2 * 36 + 16);
  EXPECT_EQ(TUIAppMessages::Current().Front(), child);
  // An entry without children closes it again; back on the parent entry it reopens.
  f.Move(244 + 60, 124 + 26);
  EXPECT_TRUE(child->isHidden());
  EXPECT_EQ(TUIAppMessages::Current().Front(), fly);
  f.Move(244 + 60, 124 + 114);
  ASSERT_FALSE(child->isHidden());

  // A nested choice: both panels close and the sidebar reports it.
  f.Move(child->x() + 40, child->y() + 62);
  f.Click(child->x() + 40, child->y() + 62);
  EXPECT_TRUE(child->isHidden());
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(f.Clicked.last(), QStringLiteral("rel.mes"));
  EXPECT_EQ(f.bar->ClickedItemLabel(), QString());
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("rel.mes"));
  EXPECT_EQ(f.bar->ActiveParentItemID(), QStringLiteral("vendas"));
  EXPECT_EQ(f.Changes, 1);
  EXPECT_EQ(TUIAppMessages::Current().Front(), &base);
  EXPECT_EQ(TUIAppMessages::Current().Count(), 1);

  // A top-level entry carries its label; choosing the active one again still changes.
  f.Click(100, 144);
  ASSERT_FALSE(fly->isHidden());
  f.Click(244 + 60, 124 + 62);
  EXPECT_EQ(f.bar->ClickedItemID(), QStringLiteral("orcamentos"));
  EXPECT_EQ(f.bar->ClickedItemLabel(), QStringLiteral("Orçamentos"));
  f.Click(100, 144);
  f.Click(244 + 60, 124 + 62);
  EXPECT_EQ(f.Changes, 3);
  // A second click on the parent closes its flyout.
  f.Click(100, 144);
  ASSERT_FALSE(fly->isHidden());
  f.Click(100, 144);
  EXPECT_TRUE(fly->isHidden());
}

TEST(Sidebar, EscapeAndOutsidePressesCloseInnermostFirst) {
  BaseHandler base;
  FormSidebar f;
  f.Click(100, 144);
  TUIFlyoutPanel* fly = f.bar->Flyout();
  ASSERT_NE(fly, nullptr);
  f.Move(244 + 60, 124 + 114);
  TUIFlyoutPanel* child = fly->ChildFlyout();
  ASSERT_TRUE(child && !child->isHidden());
  const int keys = base.Keys;
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_TRUE(child->isHidden());
  EXPECT_FALSE(fly->isHidden());
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(base.Keys, keys);  // nothing below a shown flyout runs
  QTest::keyClick(f.win(), Qt::Key_A);
  EXPECT_EQ(base.Keys, keys + 1);

  // A press on the sidebar is the sidebar's to judge; one elsewhere closes and still lands.
  f.Click(100, 144);
  ASSERT_FALSE(fly->isHidden());
  f.Click(100, 30 + 300);  // empty space below the rows: the sidebar's own rule closes
  EXPECT_TRUE(fly->isHidden());
  f.Click(100, 144);
  f.Click(650, 550);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(f.elsewhere->Presses, 1);
  // A right press elsewhere closes too; Escape then reaches the base again.
  f.Click(100, 144);
  QTest::mouseClick(f.win(), Qt::RightButton, {}, QPoint(500, 300));
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(TUIAppMessages::Current().Front(), &base);
}

TEST(Sidebar, HandlerChainSurvivesFlyoutsClosingOutOfOrder) {
  BaseHandler base;
  FormSidebar f;
  auto& chain = TUIAppMessages::Current();
  f.Click(100, 144);
  QPointer<TUIFlyoutPanel> fly = f.bar->Flyout();
  f.Move(244 + 60, 124 + 114);
  QPointer<TUIFlyoutPanel> child = fly->ChildFlyout();
  ASSERT_TRUE(child && !child->isHidden());
  // An overlay chains in front while both are shown.
  int overlaySeen = 0;
  int overlayTag = 0;
  chain.Install(&overlayTag, [&](TUIAppMsg&, bool&) { ++overlaySeen; });
  ASSERT_EQ(chain.Count(), 4);
  // The flyouts go first: the overlay stays in front of the base.
  f.bar->CloseFlyout();
  EXPECT_TRUE(child->isHidden());
  EXPECT_EQ(chain.Count(), 2);
  EXPECT_EQ(chain.Front(), &overlayTag);
  QTest::keyClick(f.win(), Qt::Key_B);
  EXPECT_EQ(overlaySeen, 1);
  chain.Remove(&overlayTag);
  EXPECT_EQ(chain.Front(), &base);

  // The child panel freed on its own while shown takes out only its own entry.
  f.Click(100, 144);
  f.Move(244 + 60, 124 + 114);
  ASSERT_TRUE(child && !child->isHidden());
  delete child.data();
  EXPECT_EQ(chain.Front(), fly.data());
  EXPECT_EQ(chain.Count(), 2);
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_TRUE(fly->isHidden());
  EXPECT_EQ(chain.Front(), &base);
  // The parent still cascades, into a new child panel.
  f.Click(100, 144);
  f.Move(244 + 60, 124 + 80);
  f.Move(244 + 60, 124 + 114);
  ASSERT_NE(fly->ChildFlyout(), nullptr);
  EXPECT_EQ(chain.Front(), fly->ChildFlyout());
  f.bar->CloseFlyout();
  EXPECT_EQ(chain.Count(), 1);
}

TEST(Sidebar, DestroyedWithAFlyoutOpenLeavesNothingDangling) {
  BaseHandler base;
  FormSidebar f;
  f.Click(100, 144);
  QPointer<TUIFlyoutPanel> fly = f.bar->Flyout();
  f.Move(244 + 60, 124 + 114);
  QPointer<TUIFlyoutPanel> child = fly->ChildFlyout();
  ASSERT_TRUE(child && !child->isHidden());
  delete f.bar;
  EXPECT_TRUE(fly.isNull());
  EXPECT_TRUE(child.isNull());
  EXPECT_EQ(TUIAppMessages::Current().Count(), 1);
  EXPECT_EQ(TUIAppMessages::Current().Front(), &base);
  const int presses = base.Presses;
  QTest::keyClick(f.win(), Qt::Key_Escape);
  f.Click(300, 200);
  EXPECT_EQ(base.Presses, presses + 1);

  // Freed with its window, flyouts shown: the chain is left as it was.
  {
    auto* top = new QWidget;
    top->resize(600, 400);
    auto* bar = new TUISidebar(top);
    bar->AddItem(QStringLiteral("a"), QStringLiteral("A"));
    bar->AddSubItem(QStringLiteral("a"), QStringLiteral("a1"), QStringLiteral("A1"));
    top->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(top));
    QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, QPoint(100, 68));
    ASSERT_TRUE(bar->Flyout() && !bar->Flyout()->isHidden());
    delete top;
  }
  EXPECT_EQ(TUIAppMessages::Current().Count(), 1);
}

TEST(Sidebar, FlyoutSizesScrollsAndSpeaks) {
  FormSidebar f(400);
  f.bar->AddItem(QStringLiteral("longa"), QStringLiteral("Longa"));
  for (int i = 0; i < 20; ++i)
    f.bar->AddSubItem(QStringLiteral("longa"), QStringLiteral("l%1").arg(i),
                      i == 3 ? QStringLiteral("Uma entrada de menu com um nome comprido demais para caber")
                             : QStringLiteral("Entrada %1").arg(i));
  f.Click(100, 300);
  TUIFlyoutPanel* fly = f.bar->Flyout();
  ASSERT_TRUE(fly && !fly->isHidden());
  EXPECT_EQ(fly->FlyoutWidth(), 340);
  EXPECT_EQ(fly->height(), 420);
  EXPECT_EQ(fly->ContentHeight(), 16 + 20 * 36);
  EXPECT_EQ(fly->y(), 0);  // moved up as far as the window allows
  // The wheel steps 32 a notch and is always consumed.
  const QPointF at(50, 50);
  QWheelEvent e(at, fly->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(fly, &e);
  EXPECT_TRUE(e.isAccepted());
  EXPECT_EQ(fly->ScrollOffset(), 32);
  // Screen readers: a list of entries; selecting one reports it.
  TUIAccInfo info;
  fly->GetAccItemInfo(0, info);
  EXPECT_EQ(info.Role, TUIAccRole::arListItem);
  EXPECT_EQ(info.Name, QStringLiteral("Entrada 0"));
  EXPECT_TRUE(info.Actions.Has(TUIAccAction::aaSelect));
  EXPECT_TRUE(fly->AccItemDoAction(1, TUIAccAction::aaSelect, QString()));
  EXPECT_EQ(f.bar->ActiveItemID(), QStringLiteral("l1"));
  EXPECT_TRUE(fly->isHidden());

  // The sidebar's own items: group captions as text, flyout parents expand.
  TUIAccInfo row;
  f.bar->GetAccItemInfo(0, row);
  EXPECT_EQ(row.Role, TUIAccRole::arText);
  ClearAccInfo(row);
  f.bar->GetAccItemInfo(6, row);
  EXPECT_EQ(row.Role, TUIAccRole::arListItem);
  EXPECT_TRUE(row.States.Has(TUIAccState::asSelected));  // holds the active entry
  EXPECT_TRUE(f.bar->AccItemDoAction(6, TUIAccAction::aaExpand, QString()));
  EXPECT_TRUE(f.bar->IsFlyoutOpenFor(6));
  ClearAccInfo(row);
  f.bar->GetAccItemInfo(6, row);
  EXPECT_TRUE(row.States.Has(TUIAccState::asExpanded));
  EXPECT_TRUE(f.bar->AccItemDoAction(6, TUIAccAction::aaCollapse, QString()));
  EXPECT_FALSE(f.bar->IsFlyoutOpenFor(6));
  EXPECT_FALSE(f.bar->AccItemDoAction(0, TUIAccAction::aaSelect, QString()));
}

TEST(Sidebar, RendersLightAndDarkExpandedAndCollapsed) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    const TUIColorTokens c = TUIThemeEngine::Current()->Tokens().Color;
    const QString name = mode == TUIThemeMode::tmDark ? QStringLiteral("dark") : QStringLiteral("light");
    FormSidebar f;
    f.bar->SetAvatarInitials(QStringLiteral("MS"));
    f.bar->SetTitle(QStringLiteral("Loja Centro"));
    f.bar->SetSubtitle(QStringLiteral("Maria Souza"));
    f.bar->SetItemBadge(QStringLiteral("clientes"), 150);
    f.bar->SetItemBadge(QStringLiteral("dash"), -1);
    f.bar->SetItemBadge(QStringLiteral("produtos"), 7);
    f.bar->SetActiveItemID(QStringLiteral("clientes"));
    // Rows now start at 152: dash 188-228, vendas 228-268, clientes 304-344, produtos 344-384.
    QImage shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) + QStringLiteral("/sidebar-%1-expanded.png").arg(name));
    const QRgb bg = shot.pixel(200, 560);
    EXPECT_EQ(bg, QColor::fromRgba(c.BGSubtle).rgb());
    EXPECT_EQ(shot.pixel(239, 560), QColor::fromRgba(c.Border).rgb());  // right edge
    EXPECT_EQ(shot.pixel(1, 324), QColor::fromRgba(c.Primary).rgb());  // accent bar of the active row
    EXPECT_EQ(shot.pixel(200, 324), QColor::fromRgba(c.PrimarySubtle).rgb());
    // The 150 badge is an 18-wide pill in the primary colour centred at (36, 317).
    EXPECT_EQ(shot.pixel(28, 317), QColor::fromRgba(c.Primary).rgb());
    EXPECT_EQ(shot.pixel(24, 312), QColor::fromRgba(c.PrimarySubtle).rgb());
    // The label is drawn beside the icon.
    bool ink = false;
    for (int x = 44; x < 110 && !ink; ++x)
      for (int y = 318; y < 332 && !ink; ++y) ink = shot.pixel(x, y) != QColor::fromRgba(c.PrimarySubtle).rgb();
    EXPECT_TRUE(ink);

    // With a flyout open for another item, the active item loses its highlight.
    f.Click(100, 248);
    ASSERT_TRUE(f.bar->IsFlyoutOpenFor(2));
    SettleTweens([&] { return f.bar->Flyout()->FadeAlpha() < 1; });
    shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) + QStringLiteral("/sidebar-%1-flyout.png").arg(name));
    EXPECT_EQ(shot.pixel(200, 324), bg);
    EXPECT_NE(shot.pixel(200, 248), bg);

    f.bar->SetCollapsed(true);
    SettleTweens([&] { return f.bar->CollapseAnimating(); });
    shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) + QStringLiteral("/sidebar-%1-collapsed.png").arg(name));
    EXPECT_EQ(f.bar->width(), 56);
    // Icons, badges and the accent bar remain; the labels are gone.
    EXPECT_EQ(shot.pixel(1, 324), QColor::fromRgba(c.Primary).rgb());
    EXPECT_EQ(shot.pixel(28, 317), QColor::fromRgba(c.Primary).rgb());
    for (int x = 44; x < 50; ++x) EXPECT_EQ(shot.pixel(x, 210), bg) << x;  // the focus ring lies beyond
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(Sidebar, KeyboardFocusRingsTheRowNotTheWholeBar) {
  FormSidebar f;
  f.bar->SetActiveItemID(QStringLiteral("clientes"));
  const QImage before = f.top.grab().toImage();
  const QRectF active = f.bar->RowRect(4);  // "Clientes"
  const QPoint beside(int(active.left()) - 2, int(active.center().y()));
  const QPoint edge(4, f.bar->height() - 40);  // along the bar's own edge, below every row
  // The focus the window handed over as it opened shows no ring.
  EXPECT_EQ(f.bar->FocusValue(), 0);
  // Focus from the keyboard: the ring shows, but only round a row.
  f.elsewhere->setFocus(Qt::MouseFocusReason);
  f.bar->setFocus(Qt::TabFocusReason);
  SettleTweens([&] { return f.bar->FocusValue() < 1; });
  QImage shot = f.top.grab().toImage();
  EXPECT_EQ(shot.pixel(edge), before.pixel(edge)) << "no frame round the whole bar";
  EXPECT_NE(shot.pixel(beside), before.pixel(beside)) << "the ring round the active row";
}
