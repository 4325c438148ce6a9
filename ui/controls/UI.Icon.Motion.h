/*
 * Declares the playback state behind small animated line icons, along with the polyline helpers
 * and the paint routine that belong to it. A motion kind and a glyph morph have separate flags and
 * separate times, so one object can track both. Time comes in through Advance as seconds, and the
 * current picture goes out through the getters, which is all PaintIconGlyph can use of the const
 * pointer it receives.
 */
#pragma once

#include <QPointF>
#include <QRectF>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Tokens.h"

class QPainter;
class TUIAnimation;
class TUISpring;

// Small line icons with a short piece of motion: draw-on, bell swing,
// spinner closing into a check or cross, pulse, pop and morph.
enum TUIIconMotionKind { imNone, imDraw, imBell, imSpin, imPulse, imPop };
enum TUIIconGlyph { igNone, igCheck, igX, igBell, igHeart, igStar, igCircle };
enum TUIIconSpinPhase { ispIdle, ispSpinning, ispClosing, ispResult };

using TUIPolyline = std::vector<QPointF>;
using TUIPolylines = std::vector<TUIPolyline>;

// The glyph's polylines in its 24 x 24 box.
const TUIPolylines& GlyphPolylines(TUIIconGlyph AGlyph);
// The polylines cut to a fraction of their total length.
TUIPolylines TrimPolylines(const TUIPolylines& APolylines, float AFraction);
bool MorphCompatible(TUIIconGlyph AFrom, TUIIconGlyph ATo);
TUIPolylines MorphPolylines(TUIIconGlyph AFrom, TUIIconGlyph ATo, float T);
float EaseOutCubic(float t);

class TUIIconMotion {
 public:
  using TNotify = std::function<void(TUIIconMotion*)>;

  TUIIconMotion();
  // Must be defined where TUISpring and TUIAnimation are complete types, because the unique_ptr
  // members delete them and this header only forward-declares both.
  ~TUIIconMotion();
  // Not copyable: the object owns its spring and clock, and its notifications hand out its own
  // address.
  TUIIconMotion(const TUIIconMotion&) = delete;
  TUIIconMotion& operator=(const TUIIconMotion&) = delete;

  void Play(TUIIconMotionKind AKind);
  void Stop();
  void SpinnerTo(bool ASuccess);
  void MorphTo(TUIIconGlyph AFrom, TUIIconGlyph ATo);
  bool Advance(double ADtSeconds);

  TUIIconMotionKind Kind() const { return FKind; }
  // Either flag is enough, so a morph counts as running even when no motion kind is active.
  bool Running() const { return FActive || FMorphing; }
  float DrawProgress() const { return FDrawProgress; }
  float Angle() const { return FAngle; }
  float Scale() const { return FScale; }
  float Opacity() const { return FOpacity; }
  TUIIconSpinPhase SpinPhase() const { return FSpinPhase; }
  float SpinSweep() const { return FSpinSweep; }
  TUIIconGlyph ResultGlyph() const { return FResultGlyph; }
  bool Morphing() const { return FMorphing; }
  TUIIconGlyph MorphFrom() const { return FMorphFrom; }
  TUIIconGlyph MorphTarget() const { return FMorphTo; }
  float MorphProgress() const { return FMorphProgress; }
  float SpinAngle() const { return FSpinAngle; }
  // Stores the angle without calling Update, so OnUpdate does not fire for it.
  void SetSpinAngle(float V) { FSpinAngle = V; }
  float SpinPeriod() const { return FSpinPeriod; }
  void SetSpinPeriod(float V) { FSpinPeriod = V; }
  bool AutoTick() const { return FAutoTick; }
  void SetAutoTick(bool V);

  TNotify OnUpdate;
  TNotify OnComplete;

 private:
  void Reset();
  void EnsureClock();
  void StopClockUnlessRunning();
  void ClockFrame();
  void StepKind(float d);
  void StepSpinner(float d);
  // The handlers are optional; an empty one is skipped, since calling an empty std::function
  // throws.
  void Update() {
    if (OnUpdate) OnUpdate(this);
  }
  void Complete() {
    if (OnComplete) OnComplete(this);
  }

  TUIIconMotionKind FKind = imNone;
  bool FActive = false;
  float FTime = 0, FPhaseTime = 0;
  // The starting values describe a fully drawn, unrotated, full-size, opaque icon, so an object
  // that has not played yet reports a neutral picture.
  float FDrawProgress = 1, FAngle = 0, FScale = 1, FOpacity = 1;
  TUIIconSpinPhase FSpinPhase = ispIdle;
  float FSpinAngle = 0, FSpinSweep = 270, FSpinPeriod = 0.9f;
  TUIIconGlyph FResultGlyph = igNone;
  bool FMorphing = false;
  TUIIconGlyph FMorphFrom = igNone, FMorphTo = igNone;
  float FMorphTime = 0, FMorphProgress = 1;
  std::unique_ptr<TUISpring> FPop;
  std::unique_ptr<TUIAnimation> FClock;
  std::int64_t FLastTick = 0;
  bool FAutoTick = true;
};

// Paints a glyph, or the motion's current picture of it, stroked in ARect.
void PaintIconGlyph(QPainter& ACanvas, const TUIIconMotion* AMotion, TUIIconGlyph AGlyph, const QRectF& ARect,
                    TAlphaColor AColor, float AOpacity);
