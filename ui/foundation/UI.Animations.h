/*
 * Declares a timed tween, a spring that carries a velocity, and the ticker that lists both. A
 * tween is stepped with an absolute clock time, while a spring can also be advanced by an elapsed
 * time in seconds. Both keep their current value for polling through Value() and hold an update
 * and a completion callback. The ticker refers to them by raw pointer and owns neither, so their
 * lifetime is up to the code that creates them.
 */
#pragma once
// Motion primitives: easing curves, tweens of one value and damped springs,
// all driven by one shared 16 ms ticker that runs only while something moves.
#include <cstdint>
#include <functional>

#include "UI.Ticker.h"
#include "UI.Tokens.h"

enum class TUIEasing { aeLinear, aeEaseOutCubic, aeEaseInCubic, aeEaseInOutQuad, aeEaseOutElastic, aeEaseOutBack };

using TUIAnimUpdateProc = std::function<void(float AValue)>;
using TUIAnimCompleteProc = std::function<void()>;

struct TUIEasingFunctions {
  static float Apply(float t, TUIEasing AEasing);
};

// Milliseconds of a monotonic clock.
std::int64_t UIAnimClockMs();

class TUIAnimation {
 public:
  TUIAnimation(float AFrom, float ATo, int ADurationMs, TUIEasing AEasing);
  ~TUIAnimation();
  // Deleting the copy operations also rules out moves, so a tween keeps one address for life. The
  // ticker's list identifies it by that address.
  TUIAnimation(const TUIAnimation&) = delete;
  TUIAnimation& operator=(const TUIAnimation&) = delete;

  // The caller owns the result. If the returned pointer is dropped, the tween is destroyed with
  // it.
  static std::unique_ptr<TUIAnimation> CreateHover(int ADurationMs);
  static std::unique_ptr<TUIAnimation> CreateRipple(int ADurationMs);

  void Start();
  void PlayTo(float ATargetValue);
  void Restart();
  void Stop();

  bool Running() const { return FRunning; }
  float Value() const { return FCurrentValue; }
  int Duration() const { return FDuration; }
  // Only stores the number: start time, current value and running flag stay as they are.
  void SetDuration(int AValue) { FDuration = AValue; }
  float FromValue() const { return FFromValue; }
  // Does not touch FCurrentValue, so Value() still gives the previous value right after this call.
  void SetFromValue(float AValue) { FFromValue = AValue; }
  float ToValue() const { return FToValue; }
  void SetToValue(float AValue) { FToValue = AValue; }
  TUIEasing Easing() const { return FEasing; }
  void SetEasing(TUIEasing AValue) { FEasing = AValue; }
  // Replaces the earlier callback and releases what it captured. An empty function clears it.
  void SetOnUpdate(TUIAnimUpdateProc AProc) { FOnUpdate = std::move(AProc); }
  void SetOnComplete(TUIAnimCompleteProc AProc) { FOnComplete = std::move(AProc); }

  // One step at the given clock time; the shared ticker calls it.
  void Step(std::int64_t ANow);

 private:
  std::int64_t FStartTime = 0;
  int FDuration;
  float FFromValue, FToValue;
  TUIEasing FEasing;
  float FCurrentValue;
  bool FRunning = false;
  TUIAnimUpdateProc FOnUpdate;
  TUIAnimCompleteProc FOnComplete;
};

class TUISpring {
 public:
  TUISpring(const TUISpringParams& AParams, float AValue);
  ~TUISpring();
  TUISpring(const TUISpring&) = delete;
  TUISpring& operator=(const TUISpring&) = delete;

  void SetTarget(float ATarget);
  void SnapTo(float AValue);
  void Stop();
  // Integrates ADtSeconds (at most 0.25 s); returns whether still running.
  bool Advance(double ADtSeconds);

  float Value() const { return FValue; }
  float Velocity() const { return FVelocity; }
  float Target() const { return FTarget; }
  bool Running() const { return FRunning; }
  const TUISpringParams& Params() const { return FParams; }
  void SetParams(const TUISpringParams& AValue) { FParams = AValue; }
  float RestDelta() const { return FRestDelta; }
  void SetRestDelta(float AValue) { FRestDelta = AValue; }
  float RestSpeed() const { return FRestSpeed; }
  void SetRestSpeed(float AValue) { FRestSpeed = AValue; }
  bool AutoTick() const { return FAutoTick; }
  // Only sets the flag; it neither registers the spring with the ticker nor takes it out.
  void SetAutoTick(bool AValue) { FAutoTick = AValue; }
  void SetOnUpdate(TUIAnimUpdateProc AProc) { FOnUpdate = std::move(AProc); }
  void SetOnComplete(TUIAnimCompleteProc AProc) { FOnComplete = std::move(AProc); }

  // Called by the shared ticker with its clock time.
  void TickAt(std::int64_t ANow);

 private:
  bool AtRest() const;
  void Integrate(double ADt);
  void Settle();

  TUISpringParams FParams;
  // Velocity starts at 0, but value and target have no default, so the constructor has to set
  // both.
  float FValue, FVelocity = 0, FTarget;
  float FRestDelta = 0.001f, FRestSpeed = 0.01f;
  bool FRunning = false;
  bool FAutoTick = true;
  std::int64_t FLastTime = 0;
  TUIAnimUpdateProc FOnUpdate;
  TUIAnimCompleteProc FOnComplete;
};

class TUIAnimationTicker {
 public:
  static TUIAnimationTicker* Current();
  static void Release();

  void RegisterAnim(TUIAnimation* AAnim);
  void UnregisterAnim(TUIAnimation* AAnim);
  void RegisterSpring(TUISpring* ASpring);
  void UnregisterSpring(TUISpring* ASpring);

  bool IsRegistered(const TUIAnimation* AAnim) const;
  bool IsRegistered(const TUISpring* ASpring) const;
  // Counts tweens and springs together: two tweens and one spring give 3.
  int Count() const { return static_cast<int>(FAnims.size() + FSprings.size()); }
  IUITicker* Ticker() const { return FTicker.get(); }

  // One tick at the given clock time (what the ticker's handler runs).
  void Tick(std::int64_t ANow);

 private:
  TUIAnimationTicker();
  void UpdateState();
  // Borrowed pointers: an entry must be unregistered before its object dies, or the list would
  // point at freed memory.
  std::vector<TUIAnimation*> FAnims;
  std::vector<TUISpring*> FSprings;
  IUITickerPtr FTicker;
};

// Scale of an appearing overlay at progress t.
float EnterScale(float t);
float Clamp01(float v);
