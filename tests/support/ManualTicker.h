/*
 * A ticker with no clock behind it: it starts disabled, and Fire calls the stored handler
 * synchronously, but only while the ticker is enabled and a handler is set.
 */
#pragma once

#include "UI.Ticker.h"

// A ticker the test fires by hand.
class ManualTicker : public IUITicker {
 public:
  explicit ManualTicker(int AInterval = 0) : FInterval(AInterval) {}
  bool Enabled() const override { return FEnabled; }
  int Interval() const override { return FInterval; }
  void SetEnabled(bool v) override { FEnabled = v; }
  void SetInterval(int v) override { FInterval = v; }
  void SetOnTick(TUITickEvent h) override { FOnTick = std::move(h); }
  void Fire() {
    if (FEnabled && FOnTick) FOnTick(this);
  }
  bool FEnabled = false;
  int FInterval = 0;
  TUITickEvent FOnTick;
};
