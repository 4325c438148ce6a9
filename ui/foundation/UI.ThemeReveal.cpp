/*
 * Turns elapsed time into the radius of the hole in a reveal. The factory registered by
 * InstallThemeReveal captures the old look and covers the form with it before handing the
 * animation over. Start then runs a ticker whose ticks call Step, and Finish, reached at full
 * progress or from the destructor, stops the ticker and hides the host.
 */
#include "UI.ThemeReveal.h"

#include <algorithm>
#include <cmath>

namespace {
TUIRevealHostFactory& RevealHostFactory() {
  static TUIRevealHostFactory factory;
  return factory;
}
}  // namespace

TUIRevealHostFactory RegisterRevealHostFactory(TUIRevealHostFactory AFactory) {
  TUIRevealHostFactory previous = std::move(RevealHostFactory());
  RevealHostFactory() = std::move(AFactory);
  return previous;
}

IUIThemeRevealHostPtr CreateRevealHost(QObject* AForm, QPointF AScreenOrigin) {
  return RevealHostFactory() ? RevealHostFactory()(AForm, AScreenOrigin) : nullptr;
}

double RevealProgress(double AElapsedMs, int ADurationMs) {
  if (ADurationMs <= 0) return 1;
  return std::clamp(AElapsedMs / ADurationMs, 0.0, 1.0);
}

// The two halves meet at 0.5: t = 0.25 gives 0.0625 and t = 0.75 gives 0.9375.
double EaseInOutCubic(double T) {
  const double t = std::clamp(T, 0.0, 1.0);
  if (t < 0.5) return 4 * t * t * t;
  const double u = -2 * t + 2;
  return 1 - u * u * u / 2;
}

// For (100, 0) in a 400 × 400 area the larger distances are 300 and 400, so the result is 500.
double FarthestCornerDistance(QPointF APoint, QSizeF ASize) {
  const double dx = std::max(std::abs(APoint.x()), std::abs(ASize.width() - APoint.x()));
  const double dy = std::max(std::abs(APoint.y()), std::abs(ASize.height() - APoint.y()));
  return std::sqrt(dx * dx + dy * dy);
}

bool IsSystemAnimationOff() { return UISystemAnimationOff; }

// AHost must not be null, as its origin and size are read here. The extra 1 carries the circle
// just past the farthest corner.
TUIThemeRevealCircle::TUIThemeRevealCircle(IUIThemeRevealHostPtr AHost, int ADurationMs)
    : FHost(std::move(AHost)),
      FDurationMs(ADurationMs),
      FMaxRadius(float(FarthestCornerDistance(FHost->Origin(), FHost->Size()) + 1)) {}

TUIThemeRevealCircle::~TUIThemeRevealCircle() { Finish(); }

void TUIThemeRevealCircle::Flush() {
  if (FHost) FHost->Flush();
}

void TUIThemeRevealCircle::Cover() {
  FActive = true;
  FHost->Render(0);
}

void TUIThemeRevealCircle::Start() {
  FActive = true;
  FClock.restart();
  if (!FTicker) {
    FTicker = CreateTicker();
    FTicker->SetInterval(16);
    FTicker->SetOnTick([this](IUITicker*) { Step(double(FClock.elapsed())); });
  }
  FTicker->SetEnabled(true);
}

void TUIThemeRevealCircle::Step(double AElapsedMs) {
  if (!FActive) return;
  const double p = RevealProgress(AElapsedMs, FDurationMs);
  if (p >= 1) {
    Finish();
    return;
  }
  FHost->Render(float(EaseInOutCubic(p) * FMaxRadius));
}

void TUIThemeRevealCircle::Finish() {
  if (FTicker) {
    // The ticker keeps itself alive through its own tick.
    FTicker->SetEnabled(false);
    // The handler captures this object, so it is dropped before the object can go away.
    FTicker->SetOnTick(nullptr);
    FTicker.reset();
  }
  if (!FActive) return;
  // Cleared first, so a repeated Finish does not hide the host again.
  FActive = false;
  FHost->Hide();
}

void InstallThemeReveal() {
  RegisterThemeRevealFactory([](QObject* AForm, QPointF AOrigin) -> std::unique_ptr<TUIThemeRevealAnimation> {
    IUIThemeRevealHostPtr host = CreateRevealHost(AForm, AOrigin);
    if (!host || !host->Capture()) return nullptr;
    auto reveal = std::make_unique<TUIThemeRevealCircle>(host, 400);
    reveal->Cover();
    return reveal;
  });
}
