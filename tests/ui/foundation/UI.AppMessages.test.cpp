#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QWidget>

#include "UI.AppMessages.h"

namespace {

class KeyCounter : public QWidget {
 public:
  using QWidget::QWidget;
  int Keys = 0, Presses = 0;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    ++Keys;
    e->ignore();  // let it travel up the parents: the chain must still see it once
  }
  void mousePressEvent(QMouseEvent* e) override {
    ++Presses;
    e->ignore();
  }
};

struct Window {
  QWidget top;
  KeyCounter* child;
  Window() {
    top.resize(300, 200);
    child = new KeyCounter(&top);
    child->setGeometry(50, 50, 100, 60);
    child->setFocusPolicy(Qt::StrongFocus);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
    child->setFocus();
  }
};

}  // namespace

TEST(AppMessages, EachInputReachesTheChainOnceWithItsTargetBeforeTheWidgets) {
  Window w;
  auto& hook = TUIAppMessages::Current();
  std::vector<TUIAppMsg> seen;
  bool swallowEsc = true;
  int tag = 0;
  hook.Install(&tag, [&](TUIAppMsg& m, bool& handled) {
    seen.push_back(m);
    if (m.Kind == TUIAppMsgKind::amKeyDown && m.Key == Qt::Key_Escape && swallowEsc) handled = true;
  });

  QTest::mouseClick(w.top.windowHandle(), Qt::LeftButton, {}, QPoint(60, 60));
  QTest::mouseClick(w.top.windowHandle(), Qt::RightButton, {}, QPoint(10, 10));
  QTest::keyClick(w.top.windowHandle(), Qt::Key_A);
  QTest::keyClick(w.top.windowHandle(), Qt::Key_Escape);
  QTest::keyClick(w.top.windowHandle(), Qt::Key_X, Qt::AltModifier);

  ASSERT_EQ(seen.size(), 6u);  // the Alt key itself comes as a system key too
  EXPECT_EQ(seen[0].Kind, TUIAppMsgKind::amLButtonDown);
  EXPECT_EQ(seen[0].Target, w.child);
  EXPECT_EQ(seen[1].Kind, TUIAppMsgKind::amRButtonDown);
  EXPECT_EQ(seen[1].Target, &w.top);
  EXPECT_EQ(seen[2].Key, Qt::Key_A);
  EXPECT_EQ(seen[2].Target, w.child);
  EXPECT_EQ(seen[4].Kind, TUIAppMsgKind::amSysKeyDown);
  EXPECT_EQ(seen[5].Kind, TUIAppMsgKind::amSysKeyDown);
  EXPECT_EQ(seen[5].Key, Qt::Key_X);
  // The swallowed Esc never reached the widget; the others did.
  EXPECT_EQ(w.child->Keys, 3);
  EXPECT_EQ(w.child->Presses, 1);
  hook.Remove(&tag);
  EXPECT_EQ(hook.Count(), 0);
}

TEST(AppMessages, ChainRunsSavedHandlersFirstAndRemovalTakesOnlyTheOwnEntry) {
  auto& hook = TUIAppMessages::Current();
  std::string order;
  int router = 0, overlay = 0, dropdown = 0, flyout = 0;
  auto logger = [&](char c) { return [&order, c](TUIAppMsg&, bool&) { order += c; }; };
  hook.Install(&router, logger('R'), false);
  hook.Install(&overlay, logger('O'));
  hook.Install(&dropdown, logger('D'));
  TUIAppMsg msg;
  hook.Deliver(msg);
  EXPECT_EQ(order, "ROD");

  // A replacing handler hides everything below it while it is in front.
  hook.Install(&flyout, logger('F'), false);
  order.clear();
  hook.Deliver(msg);
  EXPECT_EQ(order, "F");
  hook.Remove(&flyout);

  // Closing out of order: the overlay leaves first, the drop-down still
  // chains to the router; then the drop-down leaves and the router is back.
  hook.Remove(&overlay);
  order.clear();
  hook.Deliver(msg);
  EXPECT_EQ(order, "RD");
  hook.Remove(&dropdown);
  hook.Remove(&dropdown);  // a second removal changes nothing
  EXPECT_EQ(hook.Front(), &router);
  order.clear();
  hook.Deliver(msg);
  EXPECT_EQ(order, "R");

  // A handler that takes a later one out during a delivery: the removed one
  // does not run for that message.
  hook.Install(&overlay, [&](TUIAppMsg&, bool&) { order += 'O'; hook.Remove(&dropdown); });
  hook.Install(&dropdown, logger('D'));
  order.clear();
  hook.Deliver(msg);
  EXPECT_EQ(order, "RO");
  hook.Remove(&overlay);
  hook.Remove(&router);
  EXPECT_EQ(hook.Count(), 0);
}

namespace {
// Stands for the accessibility bridge: holds every key from the window system
// back and hands the window a copy of it, no longer spontaneous.
class HoldingBridge : public QObject {
 public:
  using QObject::QObject;
  int Held = 0;

 protected:
  bool eventFilter(QObject* AReceiver, QEvent* AEvent) override {
    if (!AEvent->spontaneous() || !AReceiver->isWindowType()) return false;
    if (AEvent->type() != QEvent::KeyPress && AEvent->type() != QEvent::KeyRelease) return false;
    auto* k = static_cast<QKeyEvent*>(AEvent);
    ++Held;
    QKeyEvent copy(k->type(), k->key(), k->modifiers(), k->text(), k->isAutoRepeat(), k->count());
    QCoreApplication::sendEvent(AReceiver, &copy);
    return true;
  }
};
}  // namespace

TEST(AppMessages, KeysHandedBackByTheAccessibilityBridgeReachTheChainOnce) {
  Window w;
  auto& hook = TUIAppMessages::Current();
  std::vector<int> keys;
  int tag = 0;
  hook.Install(&tag, [&](TUIAppMsg& m, bool& handled) {
    if (m.Kind != TUIAppMsgKind::amKeyDown) return;
    keys.push_back(m.Key);
    EXPECT_EQ(m.Target, w.child);
    if (m.Key == Qt::Key_F2) handled = true;
  });
  QWindow* win = w.top.windowHandle();
  // The bridge's filter seen after the chain's (on the window) and before it
  // (on the application): either way each key arrives once.
  for (bool beforeChain : {false, true}) {
    keys.clear();
    w.child->Keys = 0;
    HoldingBridge bridge;
    if (beforeChain)
      qApp->installEventFilter(&bridge);
    else
      win->installEventFilter(&bridge);
    QTest::keyClick(win, Qt::Key_A);
    QTest::keyClick(win, Qt::Key_F2);
    QTest::keyClick(win, Qt::Key_A);
    EXPECT_EQ(keys, (std::vector<int>{Qt::Key_A, Qt::Key_F2, Qt::Key_A})) << beforeChain;
    EXPECT_EQ(w.child->Keys, 2) << beforeChain;  // the handled F2 never reached the widget
    EXPECT_GE(bridge.Held, 4) << beforeChain;
  }
  hook.Remove(&tag);
}
