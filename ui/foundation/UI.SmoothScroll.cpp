/*
 * Keeps a fractional position chasing a target and hands the owner rounded positions. Wheel first
 * reconciles its state with the owner's current position and range, then moves the target and
 * either jumps there or starts the ticker. Each tick measures the elapsed time and passes it to
 * Step, which closes part of the gap and stops the ticker on arrival.
 */
#include "UI.SmoothScroll.h"

#include <algorithm>
#include <cmath>

#include "UI.Animations.h"
#include "UI.Tokens.h"

TUISmoothScroll::TUISmoothScroll(TUISmoothScrollApply AOnApply) : FOnApply(std::move(AOnApply)) {}

TUISmoothScroll::~TUISmoothScroll() {
  Stop();
  // The tick closure holds this, so it is cleared before the ticker is let go.
  if (FTicker) FTicker->SetOnTick(nullptr);
  FTicker.reset();
}

void TUISmoothScroll::Stop() {
  FActive = false;
  if (FTicker) FTicker->SetEnabled(false);
}

void TUISmoothScroll::Synchronise(int ACurrent, int AMax) {
  FMax = std::max(0, AMax);
  if (ACurrent != FApplied) {  // the owner scrolled by other means
    Stop();
    FPosition = FTarget = FApplied = ACurrent;
  }
  FTarget = std::clamp(FTarget, 0.0, double(FMax));
}

bool TUISmoothScroll::Wheel(int AWheelDelta, double APixelsPerNotch, int ACurrent, int AMax) {
  if (AWheelDelta == 0) return false;
  Synchronise(ACurrent, AMax);
  // Notches add up on the target, not on the shown position: from target 200, a delta of -120 at
  // 50 pixels per notch gives 250.
  const double next = std::clamp(FTarget - AWheelDelta * APixelsPerNotch / 120.0, 0.0, double(FMax));
  // False means the target is already at its limit and nothing is moving.
  if (std::abs(next - FTarget) <= 1e-12 * std::max(1.0, std::abs(next)) && !FActive) return false;
  FTarget = next;
  if (!FSmooth || AWheelDelta % 120 != 0) {
    Stop();
    FPosition = FTarget;
    Apply();
  } else {
    FActive = true;
    if (!FTicker) {
      FTicker = CreateTicker();
      FTicker->SetInterval(8);
      FTicker->SetOnTick([this](IUITicker*) { OnTick(); });
    }
    // The clock restarts only with an idle ticker; a notch during a scroll just moves the target.
    if (!FTicker->Enabled()) {
      FLastTick = UIAnimClockMs();
      FTicker->SetEnabled(true);
    }
  }
  return true;
}

void TUISmoothScroll::OnTick() {
  const std::int64_t now = UIAnimClockMs();
  const double elapsed = double(std::max<std::int64_t>(0, now - FLastTick));
  FLastTick = now;
  Step(elapsed);
}

bool TUISmoothScroll::Step(double AElapsedMs) {
  // After 8 ms about 84% of the gap is left. The 50 ms cap keeps a late tick from jumping: at
  // least 33% remains.
  const double factor = std::exp(-std::clamp(AElapsedMs, 0.0, 50.0) / 45.0);
  FPosition = FTarget + (FPosition - FTarget) * factor;
  // An exponential approach would not arrive by itself, so the last half pixel is snapped.
  if (std::abs(FTarget - FPosition) < 0.5) FPosition = FTarget;
  const bool moving = FPosition != FTarget;
  Apply();
  if (!moving) Stop();
  return moving && FActive;
}

void TUISmoothScroll::Apply() {
  const int p = RoundHalfEven(FPosition);
  FApplied = FOnApply ? FOnApply(p) : p;
  if (FApplied != p) {  // the owner hit a limit
    FPosition = FTarget = FApplied;
    Stop();
  }
}
