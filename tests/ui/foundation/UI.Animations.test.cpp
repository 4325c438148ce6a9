/*
 * Checks the easing curves, the timed tween, the spring and the ticker that drives them. Running
 * animations register with one shared ticker, whose timer is enabled while entries remain and
 * stops after the last one finishes. Most tests avoid real time: they call Tick with a chosen
 * clock value, or switch a spring's automatic ticking off and call Advance with a step in seconds.
 * Completion callbacks are counted, because a run that ends must report it once and a stopped one
 * must not.
 */
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTest>

#include "UI.Animations.h"
#include "UI.Ticker.Qt.h"

TEST(Easing, Curves) {
  using E = TUIEasing;
  struct Case { E easing; float t, want; };
  // Progress outside 0..1 is clamped first, hence -1 gives 0 and 2 gives 1. Cubic ease-out at 0.5
  // is 1 - 0.5^3 = 0.875; quadratic in-out at 0.25 is 2 * 0.25^2 = 0.125.
  const Case cases[] = {
      {E::aeLinear, 0.25f, 0.25f},       {E::aeLinear, -1, 0},           {E::aeLinear, 2, 1},
      {E::aeEaseOutCubic, 0.5f, 0.875f}, {E::aeEaseInCubic, 0.5f, 0.125f}, {E::aeEaseInOutQuad, 0.25f, 0.125f},
      {E::aeEaseInOutQuad, 0.75f, 0.875f}, {E::aeEaseOutElastic, 1, 1},  {E::aeEaseOutElastic, 0, 0},
      {E::aeEaseOutBack, 0, 0},          {E::aeEaseOutBack, 1, 1},       {E::aeEaseOutElastic, 3, 1},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(TUIEasingFunctions::Apply(c.t, c.easing), c.want, 1e-6) << int(c.easing) << " " << c.t;
  // This curve passes its end value on the way, so results above 1 are legitimate and must not be
  // clamped.
  EXPECT_GT(TUIEasingFunctions::Apply(0.6f, E::aeEaseOutBack), 1.0f);
  EXPECT_FLOAT_EQ(EnterScale(0.5f), 0.98f);
}

TEST(Tween, StepsCompletesOnceAndRetargetsWithoutJump) {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  TUIAnimation a(0, 100, 200, TUIEasing::aeLinear);
  std::vector<float> values;
  int completed = 0;
  a.SetOnUpdate([&](float v) { values.push_back(v); });
  a.SetOnComplete([&] { ++completed; });
  const std::int64_t t0 = UIAnimClockMs();
  a.Start();
  EXPECT_TRUE(ticker->IsRegistered(&a));
  ticker->Tick(t0 + 100);
  // The value moves 100 units in 200 ms, 0.5 per millisecond, so the tolerance of 1.5 absorbs
  // about 3 ms between reading t0 and starting.
  EXPECT_NEAR(a.Value(), 50, 1.5);
  a.PlayTo(0);  // from the value reached, a fresh full duration
  EXPECT_NEAR(a.FromValue(), 50, 1.5);
  // The clock is read again because PlayTo began a new 200 ms run; 100 ms later half of the
  // starting value is left.
  ticker->Tick(UIAnimClockMs() + 100);
  EXPECT_NEAR(a.Value(), a.FromValue() / 2, 1.5);
  ticker->Tick(UIAnimClockMs() + 500);
  EXPECT_EQ(a.Value(), 0);
  EXPECT_EQ(completed, 1);
  EXPECT_FALSE(a.Running());
  ticker->Tick(UIAnimClockMs() + 900);
  EXPECT_EQ(completed, 1);

  a.Restart();
  a.Stop();
  EXPECT_EQ(completed, 1);  // Stop never completes
  EXPECT_FALSE(ticker->IsRegistered(&a));

  TUIAnimation zero(3, 7, 0, TUIEasing::aeEaseOutCubic);
  zero.Start();
  // The tick lies a second before the start, yet a zero duration still lands on the end value at
  // once.
  ticker->Tick(UIAnimClockMs() - 1000);
  EXPECT_EQ(zero.Value(), 7);
  EXPECT_FALSE(zero.Running());
}

TEST(Tween, RestartedFromAnotherCallbackInTheSameTickDoesNotJump) {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  TUIAnimation b(10, 20, 300, TUIEasing::aeLinear);
  TUIAnimation a(0, 1, 0, TUIEasing::aeLinear);
  b.Start();  // registered first, so stepped after a
  // b restarts inside a's completion, after this clock value was taken, and is then stepped with
  // it in the same tick. Its elapsed time comes out negative, and the value has to hold at 10.
  const std::int64_t tickClock = UIAnimClockMs() - 50;  // read before the callbacks ran
  a.SetOnComplete([&] { b.Restart(); });
  a.Start();
  ticker->Tick(tickClock);
  EXPECT_TRUE(b.Running());
  EXPECT_EQ(b.Value(), 10);
  b.Stop();
}

TEST(Spring, DefaultSpringSettlesWithoutVisibleOvershoot) {
  TUISpring s(TUITokenFactory::BuildAnimation().SpringDefault, 0);
  // Without the shared ticker the spring moves just by the fixed 1/60 s steps below, so the
  // outcome does not depend on machine speed.
  s.SetAutoTick(false);
  float peak = 0;
  int completed = 0;
  s.SetOnUpdate([&](float v) { peak = std::max(peak, v); });
  s.SetOnComplete([&] { ++completed; });
  s.SetTarget(1);
  ASSERT_TRUE(s.Running());
  // Advance returns false once the spring rests; the cap of 600 turns one that keeps moving into a
  // failure instead of a hang.
  int steps = 0;
  while (s.Advance(1.0 / 60) && steps < 600) ++steps;
  EXPECT_LT(steps, 120);
  EXPECT_LE(peak, 1 + 1e-3f);
  EXPECT_EQ(s.Value(), 1);
  EXPECT_EQ(completed, 1);
}

TEST(Spring, RestReducedMotionStallAndNoStiffness) {
  const TUISpringParams params = TUISpringParams::Create(120, 16, 1);
  {
    TUISpring s(params, 5);
    int completed = 0;
    s.SetOnComplete([&] { ++completed; });
    // A target equal to the current value starts nothing and so completes nothing.
    s.SetTarget(5);
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(completed, 0);
    s.SetTarget(5.0005f);  // within the rest distance: snaps and completes
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(s.Value(), 5.0005f);
    EXPECT_EQ(completed, 1);
  }
  {
    // The flag is global and is read when the target is set: the spring jumps there and completes
    // within the call. It is reset at once so that later springs move again.
    UIReducedMotion = true;
    TUISpring s(params, 0);
    int completed = 0;
    s.SetOnComplete([&] { ++completed; });
    s.SetTarget(40);
    UIReducedMotion = false;
    EXPECT_EQ(s.Value(), 40);
    EXPECT_FALSE(s.Running());
    EXPECT_EQ(completed, 1);
  }
  {
    TUISpring stalled(params, 0), capped(params, 0);
    stalled.SetAutoTick(false);
    capped.SetAutoTick(false);
    stalled.SetTarget(100);
    capped.SetTarget(100);
    // One second gives the same position as 0.25 s, so long steps are capped. A stalled frame
    // therefore cannot fling the spring far off.
    stalled.Advance(1.0);
    capped.Advance(0.25);
    EXPECT_EQ(stalled.Value(), capped.Value());
  }
  {
    // With zero stiffness no force pulls towards the target, and the spring would run forever; the
    // first step jumps to the target and reports the end.
    TUISpring slack(TUISpringParams::Create(0, 10, 1), 0);
    slack.SetAutoTick(false);
    slack.SetTarget(10);
    EXPECT_FALSE(slack.Advance(0.016));
    EXPECT_EQ(slack.Value(), 10);
  }
}

TEST(AnimationTicker, TimerStopsAfterTheLastAnimation) {
  TUIAnimationTicker* ticker = TUIAnimationTicker::Current();
  TUIAnimation tween(0, 1, 40, TUIEasing::aeEaseOutCubic);
  TUISpring spring(TUITokenFactory::BuildAnimation().SpringSnappy, 0);
  bool tweenDone = false, springDone = false;
  tween.SetOnComplete([&] { tweenDone = true; });
  spring.SetOnComplete([&] { springDone = true; });
  tween.Start();
  tween.Start();  // registering twice keeps one entry
  spring.SetTarget(1);
  EXPECT_EQ(ticker->Count(), 2);
  EXPECT_TRUE(ticker->Ticker()->Enabled());
  EXPECT_TRUE(QtTickerTimerActive(ticker->Ticker()));
  // This part runs on the real timer, with three seconds as the upper limit.
  QElapsedTimer clock;
  clock.start();
  while (!(tweenDone && springDone) && clock.elapsed() < 3000) QTest::qWait(5);
  EXPECT_TRUE(tweenDone);
  EXPECT_TRUE(springDone);
  EXPECT_EQ(ticker->Count(), 0);
  EXPECT_FALSE(ticker->Ticker()->Enabled());
  EXPECT_FALSE(QtTickerTimerActive(ticker->Ticker()));
}
