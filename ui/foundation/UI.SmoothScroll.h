#pragma once
// Turns wheel notches into a smooth scroll: each notch moves a target, and an
// 8 ms ticker lets the shown position approach it exponentially, handing every
// whole-pixel position to the owner. Touchpad deltas scroll at once.
#include <cstdint>
#include <functional>

#include "UI.Ticker.h"

// Takes the position to show; returns the one the owner applied (it may clamp).
using TUISmoothScrollApply = std::function<int(int APosition)>;

class TUISmoothScroll {
 public:
  explicit TUISmoothScroll(TUISmoothScrollApply AOnApply);
  ~TUISmoothScroll();
  TUISmoothScroll(const TUISmoothScroll&) = delete;
  TUISmoothScroll& operator=(const TUISmoothScroll&) = delete;

  // AWheelDelta in eighths of a degree (120 per notch, positive away from the user).
  bool Wheel(int AWheelDelta, double APixelsPerNotch, int ACurrent, int AMax);
  bool Step(double AElapsedMs);
  void Stop();

  bool Smooth() const { return FSmooth; }
  void SetSmooth(bool AValue) { FSmooth = AValue; }
  bool Active() const { return FActive; }
  double Target() const { return FTarget; }
  double Position() const { return FPosition; }
  IUITicker* Ticker() const { return FTicker.get(); }

 private:
  void Synchronise(int ACurrent, int AMax);
  void Apply();
  void OnTick();

  TUISmoothScrollApply FOnApply;
  bool FSmooth = true;
  double FPosition = 0;
  double FTarget = 0;
  int FMax = 0;
  int FApplied = 0;
  bool FActive = false;
  std::int64_t FLastTick = 0;
  IUITickerPtr FTicker;
};
