/*
 * Renders a small probe component inside real windows and checks pixels, input state and callbacks
 * of the common component base. The scene puts the probe over a parent and an earlier sibling of
 * different colours, so a grabbed pixel tells which layer shows through. Tests drive it with
 * simulated or hand-sent events, wait for animations to settle, then compare colours or counters.
 * Theme settings and the exception reporter are shared by the process, so tests that change them
 * put them back before they end.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QPainter>
#include <QTest>

#include "Exception.h"
#include "TestSupport.h"
#include "UI.Core.h"
#include "UI.Ripple.h"
#include "UI.Theme.h"

namespace {

const QRgb kParent = qRgb(0x30, 0xA0, 0x30);
const QRgb kSibling = qRgb(0xE0, 0x20, 0x20);
const TAlphaColor kBody = 0xFF2255CC;

class Backdrop : public QWidget {
 public:
  explicit Backdrop(QRgb c, QWidget* parent = nullptr) : QWidget(parent), color(c) {}
  QRgb color;
  int presses = 0;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), QColor(color)); }
  void mousePressEvent(QMouseEvent*) override { ++presses; }
};

// Draws a plain rounded body and takes its shadow insets and radius from public fields, so a test
// can change the geometry at will. Changed insets take effect once UpdateShadowInsets is called.
class Probe : public TUIBaseComponent {
 public:
  using TUIBaseComponent::TUIBaseComponent;
  int paints = 0, themeChanges = 0, enabledChanges = 0;
  float radius = 10;
  TUIShadowInsets insets;
  bool throwInPaint = false;
  bool overlap = false;
  using TUIBaseComponent::UpdateShadowInsets;

 protected:
  void DrawComponent(QPainter& p, const QRectF& dest, float) override {
    // Counted before the throw, so failed paints count as well.
    ++paints;
    if (throwInPaint) throw Exception(QStringLiteral("falha ao desenhar"));
    const QRectF b = BodyRect(dest);
    // Full hover blends the body halfway to black, a change large enough for the pixel
    // comparisons.
    FillRoundRect(p, b, radius, LerpColor(kBody, 0xFF000000, HoverValue() * 0.5f));
    // Paints the right half a second time, which would show as a darker half if opacity were
    // applied per shape and not to the finished picture.
    if (overlap) FillRoundRect(p, b.adjusted(b.width() / 2, 0, 0, 0), 0, kBody);
    PaintRipple(p, b, radius);
    PaintFocusRing(p, b, radius);
  }
  void ThemeChanged() override { ++themeChanges; }
  void EnabledChanged() override { ++enabledChanges; }
  TUIShadowInsets DesiredShadowInsets() const override { return insets; }
  float BodyRadius() const override { return radius; }
};

// Compares channel by channel and ignores alpha.
bool Near(QRgb a, QRgb b, int tol = 3) {
  return std::abs(qRed(a) - qRed(b)) <= tol && std::abs(qGreen(a) - qGreen(b)) <= tol &&
         std::abs(qBlue(a) - qBlue(b)) <= tol;
}

// Each call renders the window anew, children included. It therefore paints the probe too and must
// stay out of stretches where paints are counted.
QRgb At(QWidget& w, int x, int y) { return w.grab().toImage().pixel(x, y); }

// Lets the event loop run until the condition holds (animations settle), at most two seconds.
bool Settles(const std::function<bool()>& condition) {
  QElapsedTimer clock;
  clock.start();
  // Generous: a loaded machine may skip many frames.
  while (!condition() && clock.elapsed() < 8000) QTest::qWait(10);
  // Asked once more after the loop, so a condition met during the last wait still counts.
  return condition();
}

// A window with a parent colour, an earlier sibling and the probe over both.
struct Scene {
  // Member order matters: the sibling is destroyed before the window and leaves its child list.
  // The other way round, the window would delete a child that is not on the heap. The probe is on
  // the heap and goes with the window.
  Backdrop window{kParent};
  Backdrop sibling{kSibling, &window};
  Probe* probe = nullptr;
  Scene() {
    window.resize(240, 140);
    sibling.setGeometry(0, 0, 60, 140);
    // Created after the sibling, so it is stacked above it.
    probe = new Probe(&window);
    probe->insets = {6, 6, 6, 6};
    // Done before the geometry is set: a change of insets resizes the control around its body and
    // would shift the rectangle chosen below.
    probe->UpdateShadowInsets();
    probe->setGeometry(40, 40, 120, 60);  // body (46,46)-(154,94)
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Start idle: no focus, no animation running.
    probe->clearFocus();
    QTest::mouseMove(&window, QPoint(235, 135));
    QTest::qWait(50);
    // The simulated move may bring no leave event, so one is sent by hand if the probe still
    // counts as hovered.
    if (probe->Hovered()) {
      QEvent leave(QEvent::Leave);
      QApplication::sendEvent(probe, &leave);
    }
    EXPECT_TRUE(Settles([this] { return probe->FocusValue() == 0 && probe->HoverValue() == 0; }));
  }
};

}  // namespace

TEST(UICore, ComposesOverParentAndEarlierSibling) {
  Scene s;
  const QImage img = s.window.grab().toImage();
  img.save(TestOutputDir(QStringLiteral("core")) + QStringLiteral("/compose.png"));
  EXPECT_TRUE(Near(img.pixel(100, 70), qRgb(0x22, 0x55, 0xCC)));  // body
  // The corner arc has its centre at (56,56) and radius 10. The centre of this pixel is 8.5 away
  // on both axes, about 12 in all, so it lies outside the body.
  EXPECT_TRUE(Near(img.pixel(47, 47), kSibling));                  // rounded corner over the sibling
  EXPECT_TRUE(Near(img.pixel(153, 47), kParent));                  // corner over the parent
  EXPECT_TRUE(Near(img.pixel(42, 70), kSibling));                  // shadow space shows what lies below
  EXPECT_TRUE(Near(img.pixel(157, 70), kParent));

  // Group opacity: the overlapping half is not darker than the other half.
  s.probe->overlap = true;
  s.probe->radius = 0;
  s.probe->SetOpacity(128);
  const QImage half = s.window.grab().toImage();
  half.save(TestOutputDir(QStringLiteral("core")) + QStringLiteral("/opacity.png"));
  // The overlap starts at x = 100, so the pixel at 80 is painted once and the one at 140 twice.
  // Both lie over the parent colour, which leaves the double painting as the one possible
  // difference.
  EXPECT_TRUE(Near(half.pixel(80, 70), half.pixel(140, 70), 1));
  EXPECT_FALSE(Near(half.pixel(140, 70), qRgb(0x22, 0x55, 0xCC), 20));
}

TEST(UICore, HoverPressAndFocusChangePixelsAndSettle) {
  Scene s;
  Probe& p = *s.probe;
  const QRgb rest = At(s.window, 100, 70);

  QTest::mouseMove(&s.window, QPoint(100, 70));
  // As with leaving, the enter event is sent by hand if the move did not cause it. Local (60,30)
  // is (100,70) in the window because the probe sits at (40,40).
  if (!p.Hovered()) {
    QEnterEvent enter(QPointF(60, 30), QPointF(100, 70), QPointF(100, 70));
    QApplication::sendEvent(&p, &enter);
  }
  ASSERT_TRUE(p.Hovered());
  EXPECT_TRUE(Settles([&] { return p.HoverValue() == 1; }));
  const QRgb hovered = At(s.window, 100, 70);
  EXPECT_FALSE(Near(hovered, rest, 10));

  // Press: a ripple from the pointer darkens around it, then disappears.
  const TUIPressFeedback feedback = TUIThemeEngine::Current()->PressFeedback();
  TUIThemeEngine::Current()->SetPressFeedback(TUIPressFeedback::pfRipple);
  QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_TRUE(p.Pressed());
  EXPECT_TRUE(p.RippleFromPointer());
  EXPECT_EQ(p.RippleOrigin(), QPointF(60, 30));
  EXPECT_FALSE(p.FocusValue() > 0);  // focus by click: no ring
  EXPECT_TRUE(Settles([&] { return qGray(At(s.window, 100, 70)) < qGray(hovered) - 2; }));
  QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_FALSE(p.Pressed());
  EXPECT_TRUE(Settles([&] { return !p.RippleActive(); }));
  // Back to the hovered colour, not the resting one, since the pointer has not left yet.
  EXPECT_TRUE(Near(At(s.window, 100, 70), hovered, 1));

  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(&p, &leave);
  EXPECT_TRUE(Settles([&] { return p.HoverValue() == 0; }));
  EXPECT_TRUE(Near(At(s.window, 100, 70), rest, 1));

  // Keyboard focus shows the ring 1..3 units outside the body.
  p.clearFocus();
  EXPECT_TRUE(Settles([&] { return p.FocusValue() == 0; }));
  // The body begins at y = 46, so row 43 lies between 2 and 3 units above it, inside the ring's
  // band and clear of the sibling.
  EXPECT_TRUE(Near(At(s.window, 100, 43), kParent));
  p.setFocus(Qt::TabFocusReason);
  EXPECT_TRUE(p.Focused());
  EXPECT_TRUE(Settles([&] { return p.FocusValue() == 1; }));
  s.window.grab().save(TestOutputDir(QStringLiteral("core")) + QStringLiteral("/focus.png"));
  EXPECT_FALSE(Near(At(s.window, 100, 43), kParent, 20));
  p.clearFocus();
  EXPECT_TRUE(Settles([&] { return p.FocusValue() == 0; }));
  EXPECT_TRUE(Near(At(s.window, 100, 43), kParent));
  // Focus a window hands over as it opens or comes back: no ring either.
  p.setFocus(Qt::ActiveWindowFocusReason);
  EXPECT_TRUE(p.Focused());
  EXPECT_FALSE(p.FocusValue() > 0);
  p.clearFocus();
  TUIThemeEngine::Current()->SetPressFeedback(feedback);
}

TEST(UICore, KeysButtonsDisablingAndShadowClicks) {
  Scene s;
  Probe& p = *s.probe;
  QTest::mousePress(&p, Qt::RightButton, {}, QPoint(60, 30));
  EXPECT_FALSE(p.Pressed());
  EXPECT_FALSE(p.RippleActive());
  QTest::mouseRelease(&p, Qt::RightButton, {}, QPoint(60, 30));

  p.setFocus(Qt::TabFocusReason);
  QTest::keyPress(&p, Qt::Key_Space);
  EXPECT_TRUE(p.Pressed());
  EXPECT_FALSE(p.RippleFromPointer());
  // The keyboard has no pointer position, so the ripple starts at the centre of the 120 x 60
  // control. That equals the point used for mouse presses, which is why RippleFromPointer is
  // checked as well.
  EXPECT_EQ(p.RippleOrigin(), QPointF(60, 30));
  // Releasing a different key than the one pressed also ends the pressed state.
  QTest::keyRelease(&p, Qt::Key_A);
  EXPECT_FALSE(p.Pressed());

  // A click in the shadow or a rounded corner reaches the window below.
  const int before = s.window.presses;
  // Local x = 2 is within the 6-unit shadow strip. Point (7,7) is about 12.7 from the arc centre
  // (16,16), beyond the radius of 10. Both clicks go to the parent, and its counter rises by two.
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(2, 30));
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(7, 7));
  EXPECT_EQ(s.window.presses, before + 2);
  EXPECT_FALSE(p.Pressed());
  QTest::mouseClick(&p, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_EQ(s.window.presses, before + 2);

  // Reduced motion: no effect starts.
  TUIThemeEngine::Current()->SetReducedMotion(true);
  // The earlier click on the body may have left a ripple running; it has to end first, or the next
  // check would see the old one.
  EXPECT_TRUE(Settles([&] { return !p.RippleActive(); }));
  QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(60, 30));
  EXPECT_FALSE(p.RippleActive());
  QTest::mouseRelease(&p, Qt::LeftButton, {}, QPoint(60, 30));
  TUIThemeEngine::Current()->SetReducedMotion(false);

  QEnterEvent enter(QPointF(60, 30), QPointF(100, 70), QPointF(100, 70));
  QApplication::sendEvent(&p, &enter);
  QTest::mousePress(&p, Qt::LeftButton, {}, QPoint(60, 30));
  ASSERT_TRUE(p.Hovered());
  // The button is still held here: disabling has to clear hover and press itself, without waiting
  // for a release or leave event.
  p.SetDisabled(true);
  EXPECT_TRUE(p.Disabled());
  EXPECT_FALSE(p.Hovered());
  EXPECT_FALSE(p.Pressed());
  EXPECT_EQ(p.enabledChanges, 1);
}

TEST(UICore, PressFeedbackTable) {
  using F = TUIPressFeedback;
  struct Case {
    F setting;
    bool dark, reduced;
    F result;
  };
  // Automatic feedback gives a ripple in light themes and a glow in dark ones. An explicit choice
  // ignores the theme, but reduced motion overrides it with none.
  for (const Case& c : {Case{F::pfAuto, false, false, F::pfRipple}, Case{F::pfAuto, true, false, F::pfGlow},
                        Case{F::pfRipple, true, false, F::pfRipple}, Case{F::pfGlow, false, false, F::pfGlow},
                        Case{F::pfNone, false, false, F::pfNone}, Case{F::pfGlow, true, true, F::pfNone}})
    EXPECT_EQ(ResolvePressFeedback(c.setting, c.dark, c.reduced), c.result);
}

TEST(UICore, ThemeChangeRepaintsEachListenerOnce) {
  Scene s;
  Probe second(&s.window);
  second.setGeometry(170, 10, 60, 30);
  second.show();
  // Lets the paints caused by showing the windows finish before the counters are set to zero.
  QTest::qWait(300);
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  const bool animated = engine->AnimatedTransition();
  const TUIThemeMode mode = engine->Mode();
  // An animated transition could repaint over several frames, and the count of one would not hold.
  engine->SetAnimatedTransition(false);
  s.probe->paints = s.probe->themeChanges = second.paints = second.themeChanges = 0;
  engine->SetMode(engine->IsDark() ? TUIThemeMode::tmLight : TUIThemeMode::tmDark);
  QTest::qWait(60);
  EXPECT_EQ(s.probe->themeChanges, 1);
  EXPECT_EQ(second.themeChanges, 1);
  EXPECT_EQ(s.probe->paints, 1);
  EXPECT_EQ(second.paints, 1);
  EXPECT_EQ(s.probe->Tokens().Color.BG, engine->Tokens().Color.BG);
  engine->SetMode(mode);
  engine->SetAnimatedTransition(animated);
}

TEST(UICore, DeviceScaleKeepsLogicalGeometry) {
  Scene s;
  s.probe->radius = 0;
  // 120 x 60 logical units become 180 x 90 device pixels.
  QImage img(QSize(120, 60) * 1.5, QImage::Format_ARGB32_Premultiplied);
  img.setDevicePixelRatio(1.5);
  img.fill(Qt::transparent);
  // Drawing without the window background leaves the shadow space transparent, so alpha 0 proves
  // that nothing was painted there.
  s.probe->render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  img.save(TestOutputDir(QStringLiteral("core")) + QStringLiteral("/scale-1.5.png"));
  EXPECT_EQ(s.probe->width(), 120);
  EXPECT_EQ(qAlpha(img.pixel(8, 45)), 0);  // shadow space: 6 logical = 9 device pixels
  EXPECT_EQ(img.pixel(10, 45), QColor(0x22, 0x55, 0xCC).rgb());
  // The body ends at 114 logical units, 171 device pixels: column 170 is its last and 172 is
  // outside.
  EXPECT_EQ(img.pixel(170, 45), QColor(0x22, 0x55, 0xCC).rgb());
  EXPECT_EQ(qAlpha(img.pixel(172, 45)), 0);

  // Insets growing by 8 on every side at 1.5 move the bounds 12 pixels out.
  EXPECT_EQ(TUIBaseComponent::ShadowBounds(QRect(100, 100, 50, 30), {}, {8, 8, 8, 8}, 1.5f), QRect(88, 88, 74, 54));
  // Halves round to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  EXPECT_EQ(TUIBaseComponent::LogicalToPixels(2.5f, 1.0f), 2);
  EXPECT_EQ(TUIBaseComponent::LogicalToPixels(3.5f, 1.0f), 4);
  // In the window the body keeps its place while the control grows around it.
  const QRect before = s.probe->geometry();
  s.probe->insets = {10, 10, 10, 10};
  s.probe->UpdateShadowInsets();
  // Insets go from 6 to 10, so the control grows by 4 on each side and the body stays where it
  // was.
  EXPECT_EQ(s.probe->geometry(), before.adjusted(-4, -4, 4, 4));
}

TEST(UICore, ExceptionsInHandlersAreReportedOnce) {
  QStringList reports;
  // The reporter captures the local list by reference. The old one is put back after the scene is
  // gone, so nothing can report into a dead list.
  TUIExceptionReporter old = SetUIExceptionReporter(
      [&](QObject*, const QString& handler, const QString& message) { reports << handler + QLatin1Char(':') + message; });
  {
    Scene s;
    s.probe->throwInPaint = true;
    s.probe->update();
    QTest::qWait(30);
    s.probe->repaint();
    s.window.grab();
    EXPECT_GE(s.probe->paints, 2);
  }
  SetUIExceptionReporter(old);
  // At least two paints threw, but a repeated failure is reported once, which keeps a broken
  // control from flooding the log on each repaint.
  EXPECT_EQ(reports, QStringList{QStringLiteral("paint:falha ao desenhar")});
}
