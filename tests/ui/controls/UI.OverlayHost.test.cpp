#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QTest>

#include "TestSupport.h"
#include "UI.AppMessages.h"
#include "UI.OverlayHost.h"
#include "UI.Theme.h"
#include "UI.Tokens.h"

namespace {

class Receiver : public QWidget {
 public:
  using QWidget::QWidget;
  int Presses = 0, Keys = 0;

 protected:
  void mousePressEvent(QMouseEvent*) override { ++Presses; }
  void keyPressEvent(QKeyEvent*) override { ++Keys; }
};

struct FormOverlayHost {
  QWidget top;
  Receiver* button;
  Receiver* other;
  FormOverlayHost() {
    top.resize(500, 400);
    button = new Receiver(&top);
    button->setGeometry(20, 20, 80, 30);
    button->setFocusPolicy(Qt::StrongFocus);
    other = new Receiver(&top);
    other->setGeometry(300, 300, 100, 50);
    top.show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&top));
  }
  QWindow* win() { return top.windowHandle(); }
};

struct Opened {
  QPointer<TUIOverlayHost> overlay;
  int hides = 0;
};

Opened Open(FormOverlayHost& f, QRect bounds, QWidget* owner = nullptr) {
  Opened o;
  o.overlay = new TUIOverlayHost;
  o.overlay->SetAnimateOpen(false);
  auto* hides = new int(0);
  o.overlay->OnHide = [hides](TUIOverlayHost*) { ++*hides; };
  QObject::connect(o.overlay.data(), &QObject::destroyed, [hides] { delete hides; });
  o.overlay->ShowInHostForm(&f.top, bounds, owner);
  return o;
}

void FlushDeletes() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

}  // namespace

TEST(OverlayHost, ClosesByItsRulesAndFreesAfterwards) {
  FormOverlayHost f;
  auto& hook = TUIAppMessages::Current();
  // An outside press closes and still reaches its target; a press inside does not.
  {
    Opened o = Open(f, QRect(100, 100, 150, 120), f.button);
    auto* inner = new Receiver(o.overlay);
    inner->setGeometry(10, 10, 50, 50);
    inner->show();
    EXPECT_EQ(o.overlay->parentWidget(), &f.top);
    EXPECT_FALSE(o.overlay->isWindow());
    QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(120, 120));
    EXPECT_TRUE(o.overlay->isVisible());
    EXPECT_EQ(inner->Presses, 1);
    QTest::mouseClick(f.win(), Qt::RightButton, {}, QPoint(320, 320));
    EXPECT_EQ(f.other->Presses, 1);
    EXPECT_TRUE(o.overlay.isNull() || !o.overlay->isVisible());  // hidden at once, freed from the loop
    EXPECT_EQ(QApplication::focusWidget(), f.button);  // focus back to the owner
    FlushDeletes();
    EXPECT_TRUE(o.overlay.isNull());
  }
  // Esc closes and is swallowed.
  {
    f.button->setFocus();
    Opened o = Open(f, QRect(100, 100, 150, 120));
    QTest::keyClick(f.win(), Qt::Key_Escape);
    EXPECT_EQ(f.button->Keys, 0);
    FlushDeletes();
    EXPECT_TRUE(o.overlay.isNull());
    QTest::keyClick(f.win(), Qt::Key_Escape);
    EXPECT_EQ(f.button->Keys, 1);
  }
  // Application deactivation, delivered as the message it becomes.
  {
    Opened o = Open(f, QRect(100, 100, 150, 120));
    TUIAppMsg msg;
    msg.Kind = TUIAppMsgKind::amAppDeactivate;
    hook.Deliver(msg);
    FlushDeletes();
    EXPECT_TRUE(o.overlay.isNull());
  }
  // Anchor hidden: closed on the tracker's next tick; an anchor that moves is followed.
  {
    Opened o = Open(f, QRect(20, 50, 150, 120));
    o.overlay->AnchorTo(f.button);
    f.button->move(40, 30);
    EXPECT_TRUE(QTest::qWaitFor([&] { return o.overlay && o.overlay->pos() == QPoint(40, 60); }, 2000));
    f.button->hide();
    EXPECT_TRUE(QTest::qWaitFor([&] { return o.overlay.isNull(); }, 2000));
    f.button->setGeometry(20, 20, 80, 30);
    f.button->show();
  }
  EXPECT_EQ(TUIOverlayHost::OpenCount(), 0);
  EXPECT_EQ(hook.Count(), 0);
}

TEST(OverlayHost, NestedOverlaysCloseInOrderAndGiveTheChainBack) {
  FormOverlayHost f;
  auto& hook = TUIAppMessages::Current();
  int router = 0, routed = 0;
  hook.Install(&router, [&](TUIAppMsg&, bool&) { ++routed; }, false);

  Opened a = Open(f, QRect(50, 100, 100, 100));
  Opened b = Open(f, QRect(200, 100, 100, 100), f.button);
  b.overlay->SetIgnoreOwnerClick(true);
  a.overlay->LinkedOverlay = b.overlay;
  EXPECT_EQ(hook.Count(), 2);  // router + one dispatcher for all overlays

  // Owner press: B ignores it; A counts B as inside but the owner is outside A.
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(30, 30));
  EXPECT_TRUE(a.overlay.isNull() || !a.overlay->isVisible());
  EXPECT_TRUE(b.overlay && b.overlay->isVisible());
  FlushDeletes();

  // Two again: one Esc closes only the older one and goes no further.
  Opened c = Open(f, QRect(50, 100, 100, 100));
  c.overlay->SetAnimateOpen(false);
  const int before = routed;
  QTest::keyClick(f.win(), Qt::Key_Escape);
  EXPECT_EQ(routed, before + 1);  // the router still saw it, first
  EXPECT_TRUE(b.overlay.isNull() || !b.overlay->isVisible());
  ASSERT_TRUE(c.overlay && c.overlay->isVisible());

  // Something replaces the handler meanwhile: closing the last overlay leaves it in place.
  int flyout = 0;
  hook.Install(&flyout, [](TUIAppMsg&, bool&) {}, false);
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, QPoint(350, 350));  // reaches only the flyout
  ASSERT_TRUE(c.overlay && c.overlay->isVisible());
  c.overlay->HideAndFree();
  EXPECT_EQ(hook.Front(), &flyout);
  hook.Remove(&flyout);
  EXPECT_EQ(hook.Front(), &router);
  FlushDeletes();
  EXPECT_EQ(TUIOverlayHost::OpenCount(), 0);
  hook.Remove(&router);
}

TEST(OverlayHost, HideFiresOnceAndAnOverlayMayBeFreedFromItsOwnHandler) {
  FormOverlayHost f;
  Opened o = Open(f, QRect(100, 100, 150, 120));
  int hides = 0;
  o.overlay->OnHide = [&](TUIOverlayHost* s) {
    ++hides;
    s->HideAndFree();  // re-entrant close from the hide handler
  };
  o.overlay->HideAndFree();
  o.overlay->HideAndFree();
  EXPECT_EQ(hides, 1);
  FlushDeletes();
  EXPECT_TRUE(o.overlay.isNull());
}

TEST(OverlayHost, RevealsOnASpringFromSmallAndTransparent) {
  FormOverlayHost f;
  auto* ov = new TUIOverlayHost;
  QPointer<TUIOverlayHost> guard(ov);
  ov->SetCornerRadius(8);
  ov->ShowInHostForm(&f.top, QRect(100, 100, 200, 100), nullptr);
  EXPECT_LT(ov->OpenOpacity(), 1.0f);
  EXPECT_TRUE(QTest::qWaitFor([&] { return ov->OpenOpacity() >= 1.0f; }, 3000));
  EXPECT_FLOAT_EQ(ov->RevealScale(), 1.0f);
  // Rounded corners at rest: the corner pixel is outside the shape.
  EXPECT_FALSE(ov->mask().contains(QPoint(0, 0)));
  EXPECT_TRUE(ov->mask().contains(QPoint(100, 50)));
  ov->HideAnimated();
  ov->HideAnimated();  // one fade only
  EXPECT_TRUE(ov->Closing());
  EXPECT_TRUE(QTest::qWaitFor([&] { return guard.isNull(); }, 3000));

  UIReducedMotion = true;
  auto* quick = new TUIOverlayHost;
  QPointer<TUIOverlayHost> g2(quick);
  quick->ShowInHostForm(&f.top, QRect(100, 100, 200, 100), nullptr);
  EXPECT_FLOAT_EQ(quick->OpenOpacity(), 1.0f);
  quick->HideAnimated();
  FlushDeletes();
  EXPECT_TRUE(g2.isNull());
  UIReducedMotion = false;
}

namespace {

int StackIndex(QWidget* w) { return static_cast<int>(w->parentWidget()->children().indexOf(w)); }

// Shadow just below its target among the siblings.
bool JustBelow(QWidget* shadow, QWidget* target) {
  return shadow->parentWidget() == target->parentWidget() && StackIndex(shadow) == StackIndex(target) - 1;
}

}  // namespace

TEST(OverlayHost, ShadowFollowsItsOverlayTakesNoClicksAndGoesWithIt) {
  FormOverlayHost f;
  // A receiver under the bottom edge, where the shadow falls.
  f.other->setGeometry(90, 215, 200, 40);
  Opened o = Open(f, QRect(100, 100, 150, 120));
  EXPECT_EQ(o.overlay->Shadow(), nullptr);  // no elevation, no shadow
  o.overlay->SetCloseOnOutsideClick(false);
  o.overlay->SetShadowRadius(8);
  o.overlay->SetElevation(3);
  QPointer<TUIPopupShadow> shadow = o.overlay->Shadow();
  ASSERT_FALSE(shadow.isNull());
  auto placed = [&] {
    const QRect s = shadow->geometry(), t = o.overlay->geometry();
    return shadow->isVisible() && s.contains(t) && s.bottom() - t.bottom() > s.top() - t.top() &&
           JustBelow(shadow, o.overlay);
  };
  EXPECT_TRUE(placed());
  EXPECT_FALSE(shadow->isWindow());
  EXPECT_EQ(shadow->focusPolicy(), Qt::NoFocus);

  // A press where only the shadow lies reaches what is under it.
  const QPoint underShadow(175, o.overlay->geometry().bottom() + 6);
  ASSERT_TRUE(shadow->geometry().contains(underShadow));
  QTest::mouseClick(f.win(), Qt::LeftButton, {}, underShadow);
  EXPECT_EQ(f.other->Presses, 1);
  EXPECT_TRUE(placed());  // still below, although the receiver was raised above nothing

  // Moves, resizes, restacking, hiding and the elevation are followed.
  const QPoint delta = shadow->pos() - o.overlay->pos();
  o.overlay->move(140, 60);
  EXPECT_EQ(shadow->pos() - o.overlay->pos(), delta);
  const QSize grow = shadow->size() - o.overlay->size();
  o.overlay->resize(220, 90);
  EXPECT_EQ(shadow->size() - o.overlay->size(), grow);
  f.other->raise();
  o.overlay->raise();
  EXPECT_TRUE(placed());
  o.overlay->hide();
  EXPECT_FALSE(shadow->isVisible());
  o.overlay->show();
  EXPECT_TRUE(placed());
  o.overlay->SetElevation(0);
  EXPECT_FALSE(shadow->isVisible());
  o.overlay->SetElevation(2);
  EXPECT_TRUE(placed());

  // Closing hides it at once; freeing the overlay frees it.
  o.overlay->HideAndFree();
  EXPECT_FALSE(shadow->isVisible());
  FlushDeletes();
  EXPECT_TRUE(o.overlay.isNull());
  EXPECT_TRUE(shadow.isNull());

  // Also when the overlay is deleted outright, and when a second one opens on a circular reveal.
  Opened p = Open(f, QRect(100, 100, 150, 120));
  p.overlay->SetElevation(3);
  shadow = p.overlay->Shadow();
  ASSERT_FALSE(shadow.isNull());
  delete p.overlay.data();
  EXPECT_TRUE(shadow.isNull());
  for (QObject* c : f.top.children()) EXPECT_EQ(dynamic_cast<TUIPopupShadow*>(c), nullptr);

  auto* round = new TUIOverlayHost;
  QPointer<TUIOverlayHost> g(round);
  round->SetElevation(3);
  round->SetRevealOrigin(QPoint(0, 0));
  round->ShowInHostForm(&f.top, QRect(100, 100, 150, 120), nullptr);
  ASSERT_NE(round->Shadow(), nullptr);
  EXPECT_FALSE(round->Shadow()->isVisible());  // hidden while the circle grows
  EXPECT_TRUE(QTest::qWaitFor([&] { return round->Shadow()->isVisible(); }, 3000));
  EXPECT_NEAR(round->Shadow()->Alpha(), std::lround(round->OpenOpacity() * 255), 1);
  round->HideAndFree();
  FlushDeletes();
  EXPECT_TRUE(g.isNull());
}

TEST(OverlayHost, ShadowIsDrawnAroundAnOverlayLightAndDark) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    const TUITokens& t = TUIThemeEngine::Current()->Tokens();
    FormOverlayHost f;
    QPalette pal = f.top.palette();
    pal.setColor(QPalette::Window, QColor::fromRgba(t.Color.BGSubtle));
    f.top.setPalette(pal);
    f.top.setAutoFillBackground(true);
    Opened o = Open(f, QRect(120, 100, 200, 120));
    o.overlay->SetCornerRadius(static_cast<int>(t.Radius.LG));
    o.overlay->SetShadowRadius(t.Radius.LG);
    auto* body = new QWidget(o.overlay);
    QPalette bp = body->palette();
    bp.setColor(QPalette::Window, QColor::fromRgba(t.Color.BG));
    body->setPalette(bp);
    body->setAutoFillBackground(true);
    body->setGeometry(0, 0, 200, 120);
    body->show();
    const QImage before = f.top.grab().toImage();
    o.overlay->SetElevation(4);
    const QImage shot = f.top.grab().toImage();
    shot.save(TestOutputDir(QStringLiteral("controls")) + (mode == TUIThemeMode::tmDark
                                                               ? QStringLiteral("/overlay-shadow-dark.png")
                                                               : QStringLiteral("/overlay-shadow-light.png")));
    auto luma = [](const QImage& img, QPoint p) { return qGray(img.pixel(p)); };
    // Below the bottom edge the shadow darkens the page, most near the edge;
    // beside it less (the key light falls from above); far away nothing.
    const QPoint below(220, 222), further(220, 236), far(450, 350), inside(220, 160);
    EXPECT_LT(luma(shot, below), luma(before, below));
    EXPECT_LE(luma(shot, below), luma(shot, further));
    EXPECT_EQ(luma(shot, far), luma(before, far));
    EXPECT_EQ(shot.pixel(inside), before.pixel(inside));  // the body itself is untouched
    o.overlay->HideAndFree();
    FlushDeletes();
  }
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}
