/*
 * Checks page transitions at three levels: the pure frame geometry, the order in which a run calls
 * its host, and the result on real widgets. A run captures the old page, covers the window with
 * it, performs the switch underneath and then animates until the duration is over. Hosts come from
 * a registered factory, which the sequence test replaces with a recording one. Ticking is manual,
 * so Step alone moves the animation.
 */
#include <gtest/gtest.h>

#include <QWidget>

#include "UI.PageTransition.Qt.h"
#include "UI.PageTransition.h"
#include "UI.Theme.h"

namespace {
// Records each host call in a log owned by the test. Successive hosts share that log, so the order
// between an old run's hide and a new run's capture can be seen.
struct FakePageHost : IUIPageTransitionHost {
  std::vector<QString>* Log;
  bool CanCaptureNew = true;
  explicit FakePageHost(std::vector<QString>* ALog) : Log(ALog) {}
  QSizeF Size() override { return {1000, 600}; }
  bool CaptureOld() override {
    Log->push_back("old");
    return true;
  }
  bool CaptureNew() override {
    Log->push_back("new");
    return CanCaptureNew;
  }
  void Render(const TUIPageTransitionFrame& F) override { Log->push_back(QStringLiteral("render %1").arg(F.OldOpacity)); }
  void Flush() override { Log->push_back("flush"); }
  void Hide() override { Log->push_back("hide"); }
};

// Without automatic background filling a plain child widget would not paint the palette's window
// colour.
void Paint(QWidget* W, QColor C) {
  W->setAutoFillBackground(true);
  QPalette pal = W->palette();
  pal.setColor(QPalette::Window, C);
  W->setPalette(pal);
}
}  // namespace

TEST(UIPageTransition, Frames) {
  using S = TUIPageTransitionStyle;
  const QSizeF area(1000, 600);
  TUIPageTransitionFrame slide =
      PageTransitionFrame(S::ttSlide, TUIPageTransitionDirection::tdForward, area, QRectF(), 0, 0.5);
  EXPECT_DOUBLE_EQ(slide.OldRect.left(), -175);
  EXPECT_EQ(slide.OldOpacity, 0);
  EXPECT_DOUBLE_EQ(slide.NewRect.left(), 25);
  EXPECT_NEAR(slide.NewOpacity, 0.8333, 1e-4);
  EXPECT_TRUE(slide.FillBackground);
  EXPECT_DOUBLE_EQ(PageTransitionFrame(S::ttSlide, TUIPageTransitionDirection::tdBackward, area, QRectF(), 0, 0.5)
                       .OldRect.left(),
                   175);

  const QRectF source(QPointF(100, 100), QPointF(300, 200));
  TUIPageTransitionFrame morph =
      PageTransitionFrame(S::ttSharedElement, TUIPageTransitionDirection::tdForward, area, source, 12, 0.5);
  // Each edge goes halfway from the source to the full area: left 100 to 50, right 300 to 650,
  // bottom 200 to 400. The radius halves from 12 to 6.
  EXPECT_EQ(morph.MorphRect, QRectF(QPointF(50, 50), QPointF(650, 400)));
  EXPECT_EQ(morph.MorphRadius, 6);
  EXPECT_EQ(morph.SourceOpacity, 0);
  EXPECT_EQ(morph.NewOpacity, 1);
  // The page keeps its proportions at the morph's width: 600 * 600 / 1000 = 360, slightly more
  // than the morph's height of 350.
  EXPECT_DOUBLE_EQ(morph.NewRect.height(), 360);
  EXPECT_EQ(morph.OldOpacity, 1);  // the old page stays behind the morph

  TUIPageTransitionFrame fade = PageTransitionFrame(S::ttFade, TUIPageTransitionDirection::tdForward, area, {}, 0, 0.5);
  EXPECT_EQ(fade.OldOpacity, 0.125f);
  EXPECT_FALSE(fade.NewVisible);
  // Going from index 3 to 1 is backward; equal indexes count as forward.
  EXPECT_EQ(PageTransitionDirection(3, 1), TUIPageTransitionDirection::tdBackward);
  EXPECT_EQ(PageTransitionDirection(1, 1), TUIPageTransitionDirection::tdForward);
}

TEST(UIPageTransition, RunSequence) {
  std::vector<QString> log;
  std::shared_ptr<FakePageHost> last;
  // The factory refers to the local log and last host, so the previous one has to return before
  // this test ends.
  auto previous = RegisterPageTransitionHostFactory([&](QObject*) {
    last = std::make_shared<FakePageHost>(&log);
    return last;
  });
  QObject page;
  int switches = 0;
  auto doSwitch = [&] {
    log.push_back("switch");
    ++switches;
  };
  TUIPageTransition t;
  t.SetAutoTick(false);

  // A shared element without a source rectangle fades, for the moderate time.
  EXPECT_TRUE(t.Run(&page, TUIPageTransitionStyle::ttSharedElement, TUIPageTransitionDirection::tdForward, QRectF(),
                    8, doSwitch));
  EXPECT_EQ(t.ActiveStyle(), TUIPageTransitionStyle::ttFade);
  EXPECT_EQ(t.DurationMs(), TUIThemeEngine::Current()->Tokens().Animation.Moderate);
  // The old picture is shown at full opacity before the switch, which hides the change of pages. A
  // fade does not capture the new page at this point.
  EXPECT_EQ(log, (std::vector<QString>{"old", "render 1", "switch", "flush"}));
  // A new run stops the first one before capturing.
  log.clear();
  EXPECT_TRUE(t.Run(&page, TUIPageTransitionStyle::ttSlide, TUIPageTransitionDirection::tdForward, QRectF(), 0, doSwitch));
  // The slide moves a picture of the new page, so that page is captured too, after the switch and
  // the flush have made it ready.
  EXPECT_EQ(log, (std::vector<QString>{"hide", "old", "render 1", "switch", "flush", "new"}));
  log.clear();
  t.Step(t.DurationMs() / 2.0);
  t.Step(t.DurationMs());
  // The halfway step draws with the old page already faded out, and the final step hides the host
  // without drawing another frame.
  EXPECT_EQ(log, (std::vector<QString>{"render 0", "hide"}));
  EXPECT_FALSE(t.Active());

  // The new page cannot be captured: no animation, the switch happened once.
  log.clear();
  switches = 0;
  TUIPageTransition failing;
  auto factory = RegisterPageTransitionHostFactory([&](QObject*) {
    last = std::make_shared<FakePageHost>(&log);
    last->CanCaptureNew = false;
    return last;
  });
  // False means that nothing is being animated, not that the switch was skipped; a caller that
  // switched again on false would do it twice.
  EXPECT_FALSE(failing.Run(&page, TUIPageTransitionStyle::ttSlide, TUIPageTransitionDirection::tdForward, QRectF(), 0,
                           doSwitch));
  EXPECT_EQ(switches, 1);
  EXPECT_EQ(log.back(), QStringLiteral("hide"));
  // Brings back the recording factory whose hosts can capture, as the next run needs to get as far
  // as its own switch.
  RegisterPageTransitionHostFactory(factory);

  // A failing switch removes the overlay and the error goes on.
  log.clear();
  EXPECT_THROW(t.Run(&page, TUIPageTransitionStyle::ttFade, TUIPageTransitionDirection::tdForward, QRectF(), 0,
                     [] { throw std::runtime_error("falhou"); }),
               std::runtime_error);
  EXPECT_EQ(log.back(), QStringLiteral("hide"));
  EXPECT_FALSE(t.Active());

  // Reduced motion, or no style: just the switch.
  log.clear();
  switches = 0;
  // A global flag, reset right after the call so that it does not affect the runs that follow.
  UIReducedMotion = true;
  EXPECT_FALSE(t.Run(&page, TUIPageTransitionStyle::ttFade, TUIPageTransitionDirection::tdForward, QRectF(), 0, doSwitch));
  UIReducedMotion = false;
  EXPECT_FALSE(t.Run(&page, TUIPageTransitionDirection::tdForward, doSwitch));  // style ttNone
  EXPECT_EQ(switches, 2);
  EXPECT_EQ(log, (std::vector<QString>{"switch", "switch"}));
  RegisterPageTransitionHostFactory(previous);
}

TEST(UIPageTransition, OverlayShowsTheOldPageWhileTheNewOneIsUnderneath) {
  // Puts the real Qt host in place, since this test reads the pixels of an actual overlay.
  InstallQtPageTransition();
  QWidget host;
  host.resize(300, 200);
  auto* pageA = new QWidget(&host);
  auto* pageB = new QWidget(&host);
  for (QWidget* p : {pageA, pageB}) p->setGeometry(host.rect());
  Paint(pageA, Qt::red);
  Paint(pageB, Qt::blue);
  pageB->hide();
  host.show();

  TUIPageTransition t;
  t.SetAutoTick(false);
  ASSERT_TRUE(t.Run(&host, TUIPageTransitionStyle::ttSlide, TUIPageTransitionDirection::tdForward, QRectF(), 0, [&] {
    pageA->hide();
    pageB->show();
  }));
  // The pages have already been swapped, so red here can come only from the overlay covering the
  // new page.
  EXPECT_EQ(host.grab().toImage().pixelColor(150, 100), QColor(Qt::red));  // idle frame: the old page
  t.Step(t.DurationMs() * 0.9);
  QImage mid = host.grab().toImage();
  // Pure red has a blue value of 0, so the old picture alone would fail here.
  EXPECT_EQ(mid.pixelColor(150, 100).blue(), 255);  // the new picture has come in
  t.Step(t.DurationMs());
  EXPECT_FALSE(t.Active());
  EXPECT_EQ(host.grab().toImage().pixelColor(150, 100), QColor(Qt::blue));
  // The search covers all descendants, so an overlay still parented to the host would raise the
  // count above the two pages.
  EXPECT_EQ(host.findChildren<QWidget*>().size(), 2);  // the overlay is gone
}
