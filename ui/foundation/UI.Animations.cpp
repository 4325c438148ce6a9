/*
 * Animates float values in two ways, timed tweens with easing curves and physical springs, both
 * driven by one shared ticker. Starting a tween or an auto-ticking spring registers its raw
 * pointer with the ticker, which steps it until it finishes and unregisters. Destructors stop
 * their object first, so the ticker is not left with a dangling pointer. Callbacks run inside the
 * tick and may start or stop other animations, which is why objects leave the ticker before their
 * final callbacks.
 */
#include "UI.Animations.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <numbers>
#include <memory>

namespace {
TUIAnimationTicker* gAnimTicker = nullptr;

// Unlike Current, does not create the ticker, so stopping an animation after Release does not
// bring it back.
TUIAnimationTicker* LiveTicker() { return gAnimTicker; }
}  // namespace

// Steady time is unaffected by changes to the system clock; only differences between readings mean
// anything.
std::int64_t UIAnimClockMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

float Clamp01(float v) { return v < 0 ? 0.0f : (v > 1 ? 1.0f : v); }
// Grows from 0.96 at t = 0 to 1 at t = 1; the cap cuts off the overshoot of an easing that passes
// 1.
float EnterScale(float t) { return std::min(1.0f, 0.96f + 0.04f * t); }

// Progress is clamped first, so each curve runs from 0 to 1; the elastic and back curves go above
// 1 on the way.
float TUIEasingFunctions::Apply(float t, TUIEasing AEasing) {
  t = Clamp01(t);
  switch (AEasing) {
    case TUIEasing::aeLinear: return t;
    case TUIEasing::aeEaseOutCubic: { const float u = 1 - t; return 1 - u * u * u; }
    case TUIEasing::aeEaseInCubic: return t * t * t;
    case TUIEasing::aeEaseInOutQuad: {
      if (t < 0.5f) return 2 * t * t;
      const float u = -2 * t + 2;
      return 1 - u * u / 2;
    }
    case TUIEasing::aeEaseOutElastic:
      if (t <= 0) return 0;
      // The formula itself would end near 1.0005, so the end is pinned.
      if (t >= 1) return 1;
      return static_cast<float>(std::pow(2.0, -10.0 * t) * std::sin((10.0 * t - 0.75) * (2 * std::numbers::pi / 3)) + 1);
    case TUIEasing::aeEaseOutBack: {
      const float u = t - 1;
      return 1 + 2.70158f * u * u * u + 1.70158f * u * u;
    }
  }
  return t;
}

// ---- tween

TUIAnimation::TUIAnimation(float AFrom, float ATo, int ADurationMs, TUIEasing AEasing)
    : FDuration(ADurationMs), FFromValue(AFrom), FToValue(ATo), FEasing(AEasing), FCurrentValue(AFrom) {}

TUIAnimation::~TUIAnimation() { Stop(); }

std::unique_ptr<TUIAnimation> TUIAnimation::CreateHover(int ADurationMs) {
  return std::make_unique<TUIAnimation>(0.0f, 1.0f, ADurationMs, TUIEasing::aeEaseOutCubic);
}

std::unique_ptr<TUIAnimation> TUIAnimation::CreateRipple(int ADurationMs) {
  return std::make_unique<TUIAnimation>(0.0f, 1.0f, ADurationMs, TUIEasing::aeEaseOutCubic);
}

void TUIAnimation::Start() {
  // Taking a running tween out first moves it to the end of the list, as if newly started.
  if (FRunning) TUIAnimationTicker::Current()->UnregisterAnim(this);
  FStartTime = UIAnimClockMs();
  FRunning = true;
  FCurrentValue = FFromValue;
  TUIAnimationTicker::Current()->RegisterAnim(this);
  if (FOnUpdate) FOnUpdate(FCurrentValue);
}

// Starts from the value now shown, so reversing midway does not jump: at 0.4, PlayTo(0) runs from
// 0.4 to 0 over the full duration. The new start value is also what Restart replays from.
void TUIAnimation::PlayTo(float ATargetValue) {
  FFromValue = FCurrentValue;
  FToValue = ATargetValue;
  Start();
}

void TUIAnimation::Restart() {
  FCurrentValue = FFromValue;
  Start();
}

// Leaves the value where it is and does not call the completion callback.
void TUIAnimation::Stop() {
  if (!FRunning) return;
  FRunning = false;
  if (auto t = LiveTicker()) t->UnregisterAnim(this);
}

void TUIAnimation::Step(std::int64_t ANow) {
  // A duration of zero or less finishes on the first step.
  float p = 1;
  if (FDuration > 0) {
    // A tween started inside this very tick has a start later than the tick's
    // clock reading; elapsed time is signed and never below zero.
    const std::int64_t elapsed = std::max<std::int64_t>(0, ANow - FStartTime);
    p = std::min(1.0f, static_cast<float>(static_cast<double>(elapsed) / FDuration));
  }
  // From 0 to 10 over 200 ms with ease-out cubic, 50 ms gives p = 0.25, eased 0.578, value 5.78.
  FCurrentValue = FFromValue + (FToValue - FFromValue) * TUIEasingFunctions::Apply(p, FEasing);
  // The callback may free this tween; keep what the rest of the step needs.
  TUIAnimUpdateProc onUpdate = FOnUpdate;
  const bool finished = p >= 1;
  if (finished) {
    // Cleared and unregistered before the callbacks, so a completion callback that starts the
    // tween again keeps its new registration.
    FRunning = false;
    FCurrentValue = FToValue;
    if (auto t = LiveTicker()) t->UnregisterAnim(this);
    TUIAnimCompleteProc onComplete = FOnComplete;
    const float value = FFromValue + (FToValue - FFromValue) * TUIEasingFunctions::Apply(1, FEasing);
    if (onUpdate) onUpdate(value);
    if (onComplete) onComplete();
    return;
  }
  if (onUpdate) onUpdate(FCurrentValue);
}

// ---- spring

TUISpring::TUISpring(const TUISpringParams& AParams, float AValue) : FParams(AParams), FValue(AValue), FTarget(AValue) {}

TUISpring::~TUISpring() { Stop(); }

// Both tests are needed: a spring can cross its target at speed, or stand still for a moment at
// its furthest swing.
bool TUISpring::AtRest() const {
  return std::fabs(FTarget - FValue) < FRestDelta && std::fabs(FVelocity) < FRestSpeed;
}

void TUISpring::SetTarget(float ATarget) {
  FTarget = ATarget;
  if (UIReducedMotion) {
    SnapTo(FTarget);
    if (FOnComplete) FOnComplete();
    return;
  }
  // A moving spring just heads for the new target, keeping its velocity.
  if (FRunning) return;
  if (AtRest()) {
    if (FValue != FTarget) Settle();
    return;
  }
  FRunning = true;
  // Without auto-tick the owner must call Advance itself.
  if (FAutoTick) {
    FLastTime = UIAnimClockMs();
    TUIAnimationTicker::Current()->RegisterSpring(this);
  }
}

// Reports the new value but, unlike Settle, not completion.
void TUISpring::SnapTo(float AValue) {
  Stop();
  FValue = AValue;
  FTarget = AValue;
  FVelocity = 0;
  if (FOnUpdate) FOnUpdate(FValue);
}

void TUISpring::Stop() {
  if (!FRunning) return;
  FRunning = false;
  if (FAutoTick)
    if (auto t = LiveTicker()) t->UnregisterSpring(this);
}

// Updates velocity first and then moves by the new velocity, in substeps of at most 1/240 s: a 16
// ms frame takes three full ones and a shorter fourth. Stiff or heavily damped springs get smaller
// substeps, as large ones would make the result blow up.
void TUISpring::Integrate(double ADt) {
  // The floor keeps a zero mass from dividing by zero.
  const double m = std::max(0.001, static_cast<double>(FParams.Mass));
  const double omega = std::sqrt(std::max(0.0, static_cast<double>(FParams.Stiffness)) / m);
  double h = 1.0 / 240;
  if (omega > 0) h = std::min(h, 0.5 / omega);
  if (FParams.Damping > 0) h = std::min(h, 0.5 * m / FParams.Damping);
  while (ADt > 0) {
    const double s = std::min(h, ADt);
    const double a = (FParams.Stiffness * (static_cast<double>(FTarget) - FValue) - FParams.Damping * FVelocity) / m;
    FVelocity = static_cast<float>(FVelocity + a * s);
    FValue = static_cast<float>(FValue + FVelocity * s);
    ADt -= s;
  }
}

void TUISpring::Settle() {
  // Stopped before the callbacks, so one that sets a new target can start the spring again.
  Stop();
  FValue = FTarget;
  FVelocity = 0;
  TUIAnimCompleteProc onComplete = FOnComplete;
  if (FOnUpdate) FOnUpdate(FValue);
  if (onComplete) onComplete();
}

bool TUISpring::Advance(double ADtSeconds) {
  if (!FRunning || !(ADtSeconds > 0)) return FRunning;
  // After a long stall the spring moves on by a quarter second at most.
  Integrate(std::min(ADtSeconds, 0.25));
  // Without stiffness the spring never returns; it would tick for ever.
  if (AtRest() || FParams.Stiffness <= 0) {
    Settle();
    return false;
  }
  if (FOnUpdate) FOnUpdate(FValue);
  return FRunning;
}

void TUISpring::TickAt(std::int64_t ANow) {
  // A spring started by a tween's callback in this same tick has a later start than ANow; the
  // clamp turns that into no movement.
  const double dt = static_cast<double>(std::max<std::int64_t>(0, ANow - FLastTime)) / 1000.0;
  FLastTime = ANow;
  Advance(dt);
}

// ---- shared ticker

TUIAnimationTicker::TUIAnimationTicker() {
  FTicker = CreateTicker();
  FTicker->SetInterval(16);
  // Stays off until something registers; UpdateState then switches it on and off.
  FTicker->SetEnabled(false);
  FTicker->SetOnTick([this](IUITicker*) { Tick(UIAnimClockMs()); });
}

TUIAnimationTicker* TUIAnimationTicker::Current() {
  if (!gAnimTicker) gAnimTicker = new TUIAnimationTicker;
  return gAnimTicker;
}

void TUIAnimationTicker::Release() {
  TUIAnimationTicker* t = gAnimTicker;
  gAnimTicker = nullptr;
  delete t;
}

void TUIAnimationTicker::RegisterAnim(TUIAnimation* AAnim) {
  // Refusing duplicates keeps a tween from being stepped twice in one tick.
  if (std::find(FAnims.begin(), FAnims.end(), AAnim) == FAnims.end()) FAnims.push_back(AAnim);
  UpdateState();
}

void TUIAnimationTicker::UnregisterAnim(TUIAnimation* AAnim) {
  FAnims.erase(std::remove(FAnims.begin(), FAnims.end(), AAnim), FAnims.end());
  UpdateState();
}

void TUIAnimationTicker::RegisterSpring(TUISpring* ASpring) {
  if (std::find(FSprings.begin(), FSprings.end(), ASpring) == FSprings.end()) FSprings.push_back(ASpring);
  UpdateState();
}

void TUIAnimationTicker::UnregisterSpring(TUISpring* ASpring) {
  FSprings.erase(std::remove(FSprings.begin(), FSprings.end(), ASpring), FSprings.end());
  UpdateState();
}

bool TUIAnimationTicker::IsRegistered(const TUIAnimation* AAnim) const {
  // Compares addresses without dereferencing, so Tick can ask about a tween that has been freed.
  return std::find(FAnims.begin(), FAnims.end(), AAnim) != FAnims.end();
}

bool TUIAnimationTicker::IsRegistered(const TUISpring* ASpring) const {
  return std::find(FSprings.begin(), FSprings.end(), ASpring) != FSprings.end();
}

void TUIAnimationTicker::UpdateState() { FTicker->SetEnabled(!FAnims.empty() || !FSprings.empty()); }

void TUIAnimationTicker::Tick(std::int64_t ANow) {
  // Callbacks may start, stop or free other tweens and springs: walk copies
  // and step only what is still registered.
  const std::vector<TUIAnimation*> anims = FAnims;
  // Newest first.
  for (auto it = anims.rbegin(); it != anims.rend(); ++it)
    if (IsRegistered(*it) && (*it)->Running()) (*it)->Step(ANow);
  // Copied after the tweens have run, so springs their callbacks start are already included.
  const std::vector<TUISpring*> springs = FSprings;
  for (TUISpring* s : springs)
    if (IsRegistered(s)) s->TickAt(ANow);
  UpdateState();
}
