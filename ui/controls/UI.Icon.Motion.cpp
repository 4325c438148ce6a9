/*
 * Draws small icons as polylines on a 24-unit grid and animates them by drawing on, swinging,
 * pulsing, popping, spinning or morphing. Starting a motion sets its state and starts a clock;
 * each clock frame measures the real time passed and hands it to Advance, which steps the motion
 * and the morph, reports an update and, once nothing runs, completion. With auto tick off the
 * clock stays stopped and the owner must call Advance. Painting only reads the motion's state, so
 * it can happen at any moment between steps.
 */
#include "UI.Icon.Motion.h"

#include <QPainter>
#include <QPainterPath>
#include <chrono>
#include <cmath>
#include <numbers>

#include "UI.Animations.h"
#include "UI.Theme.h"

namespace {

// The steady clock does not jump when the system time is changed, so frame differences cannot turn
// negative.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Appends a cubic Bézier curve as 12 points, starting from the line's last point, so the line must
// not be empty. The start is not repeated, and the last step, t = 1, lands exactly on p.
void AddCubic(TUIPolyline& L, QPointF c1, QPointF c2, QPointF p) {
  const QPointF p0 = L.back();
  for (int i = 1; i <= 12; ++i) {
    const double t = i / 12.0, u = 1 - t;
    L.push_back(u * u * u * p0 + 3 * u * u * t * c1 + 3 * u * t * t * c2 + t * t * t * p);
  }
}

TUIPolylines BuildGlyph(TUIIconGlyph G) {
  TUIPolylines R;
  switch (G) {
    // Two separate strokes of two points, like igX, so that MorphCompatible lets a check and a
    // cross turn into each other point by point.
    case igCheck: R = {{{5, 12.5}, {9.5, 17}}, {{9.5, 17}, {19, 7}}}; break;
    case igX: R = {{{6, 6}, {18, 18}}, {{18, 6}, {6, 18}}}; break;
    case igBell: {
      // A closed outline from the top down the left side, along the base and up the right side.
      TUIPolyline Body{{12, 3}};
      AddCubic(Body, {8.5, 3}, {6.5, 5.8}, {6.5, 9.5});
      Body.push_back({6.5, 13.5});
      AddCubic(Body, {6.5, 15}, {5, 16.5}, {4, 17});
      Body.push_back({20, 17});
      AddCubic(Body, {19, 16.5}, {17.5, 15}, {17.5, 13.5});
      Body.push_back({17.5, 9.5});
      AddCubic(Body, {17.5, 5.8}, {15.5, 3}, {12, 3});
      TUIPolyline Clapper{{9.75, 19.25}};
      AddCubic(Clapper, {10.1, 20.4}, {11, 21}, {12, 21});
      AddCubic(Clapper, {13, 21}, {13.9, 20.4}, {14.25, 19.25});
      R = {Body, Clapper};
      break;
    }
    case igHeart: {
      TUIPolyline L;
      // 49 points, the last repeating the first to close the outline. The count equals that of
      // igCircle, which makes the two morphable.
      for (int i = 0; i <= 48; ++i) {
        const double t = 2 * std::numbers::pi * i / 48;
        const double x = 16 * std::pow(std::sin(t), 3);
        const double y = 13 * std::cos(t) - 5 * std::cos(2 * t) - 2 * std::cos(3 * t) - std::cos(4 * t);
        // Halves the curve and flips it, since y grows downwards here: t = 0 gives y = 5 and the
        // notch at 8.5, t = pi gives y = -17 and the tip at 19.5.
        L.push_back({12 + x / 2, 11 - y / 2});
      }
      R = {L};
      break;
    }
    case igStar: {
      TUIPolyline L;
      for (int i = 0; i <= 10; ++i) {
        const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
        // Even points lie on the outer radius and odd ones on the inner; point 10 returns to point
        // 0 at the top.
        const double r = (i % 2) ? 3.8 : 9;
        L.push_back({12 + r * std::cos(a), 12.5 + r * std::sin(a)});
      }
      R = {L};
      break;
    }
    case igCircle: {
      TUIPolyline L;
      for (int i = 0; i <= 48; ++i) {
        // Starts at twelve o'clock and runs clockwise on screen, which is also the order in which
        // trimming reveals it.
        const double a = 2 * std::numbers::pi * i / 48 - std::numbers::pi / 2;
        L.push_back({12 + 9 * std::cos(a), 12 + 9 * std::sin(a)});
      }
      R = {L};
      break;
    }
    case igNone: break;
  }
  return R;
}

double SegLen(QPointF a, QPointF b) { return std::hypot(b.x() - a.x(), b.y() - a.y()); }

double PolyLen(const TUIPolyline& L) {
  double s = 0;
  for (size_t i = 1; i < L.size(); ++i) s += SegLen(L[i - 1], L[i]);
  return s;
}

// Multiplies the opacity into the colour's own alpha: alpha 128 at opacity 0.5 gives about 0.25.
QColor WithOpacity(TAlphaColor C, float Opacity) {
  const float a = std::clamp(Opacity, 0.0f, 1.0f) * float((C >> 24) & 0xFF) / 255.0f;
  QColor Q((C >> 16) & 0xFF, (C >> 8) & 0xFF, C & 0xFF);
  Q.setAlphaF(a);
  return Q;
}

void Stroke(QPainter& P, const TUIPolylines& Lines, const QRectF& R, TAlphaColor Color, float Opacity) {
  if (Lines.empty() || Opacity <= 0 || R.width() <= 0) return;
  // Maps the 24-unit grid to the shorter side: a 48 by 48 rectangle gives s = 2 and a pen 4 wide.
  const double s = std::min(R.width(), R.height()) / 24;
  // All lines share one path, so a translucent stroke is blended once where lines cross, as in
  // igX.
  QPainterPath Path;
  for (const auto& L : Lines) {
    if (L.size() < 2) continue;
    Path.moveTo(R.left() + L[0].x() * s, R.top() + L[0].y() * s);
    for (size_t i = 1; i < L.size(); ++i) Path.lineTo(R.left() + L[i].x() * s, R.top() + L[i].y() * s);
  }
  QPen Pen(WithOpacity(Color, Opacity), 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  P.save();
  P.setRenderHint(QPainter::Antialiasing, true);
  P.setPen(Pen);
  P.setBrush(Qt::NoBrush);
  P.drawPath(Path);
  P.restore();
}

QRectF ScaledAbout(const QRectF& R, double k) {
  const QPointF c = R.center();
  return QRectF(c.x() - R.width() * k / 2, c.y() - R.height() * k / 2, R.width() * k, R.height() * k);
}

}  // namespace

// Starts fast and settles: 0.5 gives 0.875. Input above 1 would overshoot, so the callers here cap
// it at 1.
float EaseOutCubic(float t) {
  const float u = 1 - t;
  return 1 - u * u * u;
}

const TUIPolylines& GlyphPolylines(TUIIconGlyph G) {
  // Built once on first use. The entries must stay in the order of the enum's values, because the
  // glyph's value is the index.
  static const TUIPolylines All[] = {BuildGlyph(igNone), BuildGlyph(igCheck), BuildGlyph(igX), BuildGlyph(igBell),
                                     BuildGlyph(igHeart), BuildGlyph(igStar), BuildGlyph(igCircle)};
  return All[int(G)];
}

// Keeps the leading fraction F of the total length, going through the lines in order. For igCheck
// the strokes measure about 6.4 and 13.8; F = 0.5 leaves 10.1, so the first is kept whole and the
// second is cut after about 3.7.
TUIPolylines TrimPolylines(const TUIPolylines& Lines, float F) {
  if (F <= 0) return {};
  if (F >= 1) return Lines;
  double Total = 0;
  for (const auto& L : Lines) Total += PolyLen(L);
  double Remaining = Total * F;
  TUIPolylines Out;
  for (const auto& L : Lines) {
    if (L.size() < 2) continue;
    if (Remaining <= 0) break;
    const double Len = PolyLen(L);
    if (Len <= Remaining) {
      Out.push_back(L);
      Remaining -= Len;
      continue;
    }
    TUIPolyline Cut{L[0]};
    for (size_t i = 1; i < L.size(); ++i) {
      const double Seg = SegLen(L[i - 1], L[i]);
      if (Seg <= Remaining) {
        Cut.push_back(L[i]);
        Remaining -= Seg;
      } else {
        // Places the end inside the segment: 3 left of a segment of 12 ends a quarter of the way
        // along.
        Cut.push_back(Seg > 0 ? L[i - 1] + (L[i] - L[i - 1]) * (Remaining / Seg) : L[i]);
        break;
      }
    }
    Out.push_back(Cut);
    break;
  }
  return Out;
}

// Needs equal line counts and equal point counts per line, since points are paired by index.
// igNone has no lines and is not compatible even with itself.
bool MorphCompatible(TUIIconGlyph From, TUIIconGlyph To) {
  const auto& A = GlyphPolylines(From);
  const auto& B = GlyphPolylines(To);
  if (A.empty() || A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (A[i].size() != B[i].size()) return false;
  return true;
}

TUIPolylines MorphPolylines(TUIIconGlyph From, TUIIconGlyph To, float T) {
  // Without matching points the target shows at once, whatever T is; PaintIconGlyph cross-fades
  // such pairs instead.
  if (!MorphCompatible(From, To)) return GlyphPolylines(To);
  const double t = std::clamp(T, 0.0f, 1.0f);
  TUIPolylines R = GlyphPolylines(From);
  const auto& B = GlyphPolylines(To);
  for (size_t i = 0; i < R.size(); ++i)
    for (size_t j = 0; j < R[i].size(); ++j) R[i][j] = R[i][j] + (B[i][j] - R[i][j]) * t;
  return R;
}

TUIIconMotion::TUIIconMotion() {
  const TUISpringParams Gentle = TUIThemeEngine::Current()->Tokens().Animation.SpringGentle;
  FPop = std::make_unique<TUISpring>(Gentle, 1.0f);
  // StepKind advances this spring by hand, so the pop follows the same time steps as the other
  // motions.
  FPop->SetAutoTick(false);
  // Serves only as a source of frames: its value is ignored and it is restarted for as long as
  // something runs.
  FClock = std::make_unique<TUIAnimation>(0.0f, 1.0f, 1000, TUIEasing::aeLinear);
  FClock->SetOnUpdate([this](float) { ClockFrame(); });
  FClock->SetOnComplete([this] {
    if (Running() && FAutoTick) FClock->Start();
  });
  Reset();
}

TUIIconMotion::~TUIIconMotion() {
  // Callbacks go first, so that stopping the clock cannot call into an object being destroyed.
  FClock->SetOnUpdate(nullptr);
  FClock->SetOnComplete(nullptr);
  FClock->Stop();
}

void TUIIconMotion::SetAutoTick(bool V) {
  FAutoTick = V;
  if (!V) FClock->Stop();
}

// Restores the resting look: fully drawn, upright, full size and opaque. Kind, morph and result
// glyph are left alone.
void TUIIconMotion::Reset() {
  FActive = false;
  FDrawProgress = 1;
  FAngle = 0;
  FScale = 1;
  FOpacity = 1;
  FSpinPhase = ispIdle;
  FSpinSweep = 270;
}

void TUIIconMotion::EnsureClock() {
  if (!FAutoTick || FClock->Running()) return;
  // Set only on a fresh start, or the first frame would count the idle time. A clock already
  // running keeps its mark, so a morph joining a motion loses no time.
  FLastTick = NowNs();
  FClock->Start();
}

void TUIIconMotion::StopClockUnlessRunning() {
  if (!Running()) FClock->Stop();
}

void TUIIconMotion::ClockFrame() {
  const std::int64_t Now = NowNs();
  const double Dt = double(Now - FLastTick) / 1e9;
  FLastTick = Now;
  if (Dt > 0) Advance(Dt);
}

void TUIIconMotion::Play(TUIIconMotionKind AKind) {
  Reset();
  FKind = AKind;
  FTime = 0;
  FPhaseTime = 0;
  // Must be cleared before the Stop below, which would otherwise bring back an old spinner result.
  FResultGlyph = igNone;
  if (AKind == imNone) {
    Stop();
    return;
  }
  if (AKind == imSpin) {
    FSpinPhase = ispSpinning;
    FSpinAngle = 0;
  }
  if (UIMotionReduced()) {
    StopClockUnlessRunning();
    Update();
    // With reduced motion the final look shows at once and completion comes before Play returns. A
    // spinner has no end of its own, so it waits for SpinnerTo.
    if (AKind != imSpin) Complete();
    return;
  }
  if (AKind == imDraw) FDrawProgress = 0;
  if (AKind == imPop) {
    // Read again for each pop, as the theme may have changed since construction.
    FPop->SetParams(TUIThemeEngine::Current()->Tokens().Animation.SpringGentle);
    FPop->SnapTo(0);
    FPop->SetTarget(1);
    FScale = 0;
    FOpacity = 0;
  }
  FActive = true;
  EnsureClock();
  Update();
}

void TUIIconMotion::Stop() {
  Reset();
  FMorphing = false;
  FMorphProgress = 1;
  // A spinner that was given a result keeps showing it after Stop, with a closed ring and the
  // glyph fully drawn.
  if (FResultGlyph != igNone) {
    FSpinPhase = ispResult;
    FSpinSweep = 360;
  }
  FClock->Stop();
  Update();
}

void TUIIconMotion::SpinnerTo(bool ASuccess) {
  FResultGlyph = ASuccess ? igCheck : igX;
  if (FKind != imSpin) {
    FKind = imSpin;
    FSpinAngle = 0;
  }
  if (UIMotionReduced()) {
    FActive = false;
    FSpinPhase = ispResult;
    FSpinSweep = 360;
    FDrawProgress = 1;
    StopClockUnlessRunning();
    Update();
    Complete();
    return;
  }
  // While the ring is already closing, a second call only swaps the result glyph; the phase
  // carries on without a restart.
  if (FSpinPhase == ispIdle || FSpinPhase == ispSpinning) {
    FSpinPhase = ispClosing;
    FPhaseTime = 0;
  }
  FActive = true;
  EnsureClock();
}

void TUIIconMotion::MorphTo(TUIIconGlyph AFrom, TUIIconGlyph ATo) {
  FMorphFrom = AFrom;
  FMorphTo = ATo;
  FMorphTime = 0;
  // Nothing to animate: the morph counts as finished and completion is reported before this
  // returns.
  if (UIMotionReduced() || AFrom == ATo) {
    FMorphing = false;
    FMorphProgress = 1;
    StopClockUnlessRunning();
    Update();
    Complete();
    return;
  }
  FMorphing = true;
  FMorphProgress = 0;
  EnsureClock();
  Update();
}

bool TUIIconMotion::Advance(double ADt) {
  if (!Running() || ADt <= 0) return Running();
  // Caps a step at a quarter of a second, so after a 2 s stall the motion moves on by 0.25 s
  // instead of jumping to its end.
  const float d = float(std::min(ADt, 0.25));
  if (FActive) StepKind(d);
  if (FMorphing) {
    FMorphTime += d;
    FMorphProgress = EaseOutCubic(std::min(1.0f, FMorphTime / 0.35f));
    if (FMorphTime >= 0.35f) {
      FMorphProgress = 1;
      FMorphing = false;
    }
  }
  Update();
  if (!Running()) {
    // Stopped before Complete, so a motion started from within it keeps its clock; the result
    // below then reflects that new motion.
    FClock->Stop();
    Complete();
  }
  return Running();
}

void TUIIconMotion::StepKind(float d) {
  FTime += d;
  bool Ends = false;
  switch (FKind) {
    case imDraw:
      FDrawProgress = EaseOutCubic(std::min(1.0f, FTime / 0.45f));
      if (FTime >= 0.45f) {
        FDrawProgress = 1;
        Ends = true;
      }
      break;
    case imBell:
      // A swing of up to 18 degrees, three times a second, that dies away. At 1.2 s the envelope
      // is down to about 0.27 degrees, so the snap to 0 is barely visible.
      FAngle = FTime <= 0 ? 0 : float(18 * std::exp(-3.5 * FTime) * std::sin(2 * std::numbers::pi * 3 * FTime));
      if (FTime >= 1.2f) {
        FAngle = 0;
        Ends = true;
      }
      break;
    case imSpin:
      StepSpinner(d);
      Ends = !FActive;
      break;
    case imPulse: {
      // Two beats on a 0 to 1 scale: the first peaks at 1.25 when x = 0.15, the second at 1.15
      // when x = 0.55, with rest at 1 between and after.
      const float x = FTime / 0.7f;
      float s = 1;
      if (x > 0 && x < 0.3f)
        s = float(1 + 0.25 * std::sin(x * std::numbers::pi / 0.3));
      else if (x >= 0.4f && x < 0.7f)
        s = float(1 + 0.15 * std::sin((x - 0.4) * std::numbers::pi / 0.3));
      FScale = s;
      if (FTime >= 0.7f) {
        FScale = 1;
        Ends = true;
      }
      break;
    }
    case imPop: {
      const bool Moving = FPop->Advance(d);
      // The scale may follow the spring above 1, but a negative value would mirror the icon; the
      // opacity is held within 0 to 1.
      FScale = std::max(0.0f, FPop->Value());
      FOpacity = std::clamp(FPop->Value(), 0.0f, 1.0f);
      if (!Moving) {
        FScale = 1;
        FOpacity = 1;
        Ends = true;
      }
      break;
    }
    case imNone: Ends = true; break;
  }
  if (Ends) FActive = false;
}

// The arc turns until a result is asked for, closes into a full ring while still turning, and then
// the result glyph is drawn; only the end of that last phase clears FActive.
void TUIIconMotion::StepSpinner(float d) {
  if (FSpinPhase == ispSpinning || FSpinPhase == ispClosing)
    FSpinAngle = std::fmod(FSpinAngle + d * 360 / std::max(FSpinPeriod, 0.05f), 360.0f);
  if (FSpinPhase == ispClosing) {
    FPhaseTime += d;
    const float p = std::min(1.0f, FPhaseTime / 0.25f);
    FSpinSweep = 270 + 90 * EaseOutCubic(p);
    if (p >= 1) {
      FSpinPhase = ispResult;
      FSpinSweep = 360;
      FPhaseTime = 0;
      // Hides the glyph until the next step, where the result phase begins drawing it from
      // nothing.
      FDrawProgress = 0;
    }
    return;
  }
  if (FSpinPhase == ispResult) {
    FPhaseTime += d;
    const float p = std::min(1.0f, FPhaseTime / 0.45f);
    FDrawProgress = EaseOutCubic(p);
    if (p >= 1) {
      FDrawProgress = 1;
      FActive = false;
    }
  }
}

void PaintIconGlyph(QPainter& C, const TUIIconMotion* M, TUIIconGlyph G, const QRectF& R, TAlphaColor Color,
                    float Opacity) {
  if (!M) {
    Stroke(C, GlyphPolylines(G), R, Color, Opacity);
    return;
  }
  const float a = Opacity * M->Opacity();
  // Leaves before the painter's state is saved, so no restore is owed.
  if (a <= 0) return;
  const double s = std::min(R.width(), R.height()) / 24;
  C.save();
  if (M->Angle() != 0) {
    // Turns the icon about a point just above the top of the bell's outline, so it swings as if
    // hung there.
    const QPointF Hinge(R.center().x(), R.top() + 2.5 * s);
    C.translate(Hinge);
    C.rotate(M->Angle());
    C.translate(-Hinge);
  }
  if (M->Scale() != 1) {
    const QPointF Ctr = R.center();
    C.translate(Ctr);
    C.scale(M->Scale(), M->Scale());
    C.translate(-Ctr);
  }
  // An active spinner replaces the glyph passed in and takes precedence over a morph.
  if (M->Kind() == imSpin && M->SpinPhase() != ispIdle) {
    const QPointF Ctr = R.center();
    const double Rad = 9 * s;
    const QRectF Circle(Ctr.x() - Rad, Ctr.y() - Rad, 2 * Rad, 2 * Rad);
    C.setRenderHint(QPainter::Antialiasing, true);
    C.setBrush(Qt::NoBrush);
    if (M->SpinPhase() != ispResult) {
      // A faint full ring at a fifth of the opacity lies under the moving arc.
      C.setPen(QPen(WithOpacity(Color, 0.2f * a), 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      C.drawEllipse(Circle);
    }
    C.setPen(QPen(WithOpacity(Color, a), 2 * s, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    if (M->SpinSweep() >= 360) {
      C.drawEllipse(Circle);
    } else {
      // Qt counts degrees anticlockwise from three o'clock in 1/16ths.
      const double Start = M->SpinAngle() - 90;
      // Negated because the spinner runs clockwise. Angle 0 with a sweep of 270 gives start 1440
      // and span -4320: from twelve o'clock, three quarters of a turn clockwise.
      C.drawArc(Circle, int(std::lround(-Start * 16)), int(std::lround(-M->SpinSweep() * 16)));
    }
    if (M->SpinPhase() == ispResult && M->ResultGlyph() != igNone)
      Stroke(C, TrimPolylines(GlyphPolylines(M->ResultGlyph()), M->DrawProgress()), ScaledAbout(R, 0.68), Color, a);
  } else if (M->Morphing()) {
    if (MorphCompatible(M->MorphFrom(), M->MorphTarget())) {
      Stroke(C, MorphPolylines(M->MorphFrom(), M->MorphTarget(), M->MorphProgress()), R, Color, a);
    } else {
      const float p = M->MorphProgress();
      // The old glyph shrinks to 60% while fading out and the new one grows from 60% while fading
      // in; at p = 0.5 both are at 80% size and half opacity.
      Stroke(C, GlyphPolylines(M->MorphFrom()), ScaledAbout(R, 1 - 0.4 * p), Color, a * (1 - p));
      Stroke(C, GlyphPolylines(M->MorphTarget()), ScaledAbout(R, 1 - 0.4 * (1 - p)), Color, a * p);
    }
  } else {
    Stroke(C, TrimPolylines(GlyphPolylines(G), M->DrawProgress()), R, Color, a);
  }
  C.restore();
}
