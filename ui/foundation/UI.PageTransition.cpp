/*
 * Runs a page switch under an overlay and computes the frames that the overlay shows. Run captures
 * the old content, covers the host with it, performs the switch and starts a ticker; Step turns
 * elapsed time into a frame until Finish removes the overlay. PageTransitionFrame is a pure
 * function of style, geometry and progress. Drawing goes through a host object made by the
 * registered factory, and without one the switch happens plainly.
 */
#include "UI.PageTransition.h"

#include <algorithm>

#include "UI.Theme.h"
#include "UI.ThemeReveal.h"

namespace {
TUIPageTransitionHostFactory& HostFactory() {
  static TUIPageTransitionHostFactory factory;
  return factory;
}

double EaseOutCubic(double T) {
  const double u = 1 - T;
  return 1 - u * u * u;
}

// Reaches 1 at T = D and stays there: Ramp(0.3, 0.6) is 0.5 and Ramp(0.9, 0.6) is 1.
double Ramp(double T, double D) { return std::min(T / D, 1.0); }
}  // namespace

TUIPageTransitionHostFactory RegisterPageTransitionHostFactory(TUIPageTransitionHostFactory AFactory) {
  TUIPageTransitionHostFactory previous = std::move(HostFactory());
  HostFactory() = std::move(AFactory);
  return previous;
}

TUIPageTransitionDirection PageTransitionDirection(int AOldIndex, int ANewIndex) {
  return ANewIndex < AOldIndex ? TUIPageTransitionDirection::tdBackward : TUIPageTransitionDirection::tdForward;
}

TUIPageTransitionFrame PageTransitionIdleFrame(QSizeF ASize) {
  TUIPageTransitionFrame f;
  const QRectF all(QPointF(0, 0), ASize);
  // The old picture fills the host at full opacity and the new one stays invisible; the styles
  // change only what differs from this.
  f.OldRect = f.NewRect = f.MorphRect = all;
  f.OldOpacity = 1;
  return f;
}

TUIPageTransitionFrame PageTransitionFrame(TUIPageTransitionStyle AStyle, TUIPageTransitionDirection ADirection,
                                           QSizeF ASize, QRectF ASource, float ASourceRadius, double T) {
  TUIPageTransitionFrame f = PageTransitionIdleFrame(ASize);
  const double w = ASize.width(), h = ASize.height();
  switch (AStyle) {
    case TUIPageTransitionStyle::ttNone:
      break;
    case TUIPageTransitionStyle::ttFade:
      // No new picture is needed, as the old one fades away over the live page.
      f.OldOpacity = float(1 - EaseOutCubic(T));
      break;
    case TUIPageTransitionStyle::ttSlide: {
      const double e = EaseOutCubic(T);
      // Both pages travel a fifth of the width. At width 1000 and T 0.5 the easing gives 0.875, so
      // going forward the old page is at -175 and already invisible, while the new one is at 25.
      double d = 0.2 * w;
      if (ADirection == TUIPageTransitionDirection::tdBackward) d = -d;
      f.FillBackground = true;
      f.OldRect.translate(-d * e, 0);
      f.OldOpacity = float(1 - Ramp(T, 0.5));
      f.NewVisible = true;
      f.NewRect.translate(d * (1 - e), 0);
      f.NewOpacity = float(Ramp(T, 0.6));
      break;
    }
    case TUIPageTransitionStyle::ttSharedElement: {
      const double e = EaseInOutCubic(T);
      f.Morph = true;
      const QRectF all(0, 0, w, h);
      const QRectF meet = ASource.intersected(all);
      // Uses the visible part of the source, or the source as given when it lies outside the page.
      f.SourceRect = meet.isEmpty() ? ASource : meet;
      const QRectF& s = f.SourceRect;
      // Each edge runs on its own from the source to the page edge, so the shape changes smoothly
      // even when the proportions differ.
      const double left = s.left() + (0 - s.left()) * e;
      const double top = s.top() + (0 - s.top()) * e;
      const double right = s.right() + (w - s.right()) * e;
      const double bottom = s.bottom() + (h - s.bottom()) * e;
      f.MorphRect = QRectF(QPointF(left, top), QPointF(right, bottom));
      f.MorphRadius = float(std::max(0.0f, ASourceRadius) * (1 - e));
      f.SourceOpacity = float(1 - Ramp(T, 0.3));
      f.NewVisible = true;
      f.NewOpacity = float(Ramp(T, 0.3));
      // Scales the new page by width alone to keep its proportions; the clip to the morph
      // rectangle cuts what is too tall.
      const double scale = w > 0 ? f.MorphRect.width() / w : 1;
      f.NewRect = QRectF(QPointF(left, top), QPointF(right, top + h * scale));
      break;
    }
  }
  return f;
}

// Finish clears the tick callback, which holds a pointer to this object.
TUIPageTransition::~TUIPageTransition() { Finish(); }

int TUIPageTransition::ComputeDurationMs(TUIPageTransitionStyle AStyle) const {
  if (AStyle == TUIPageTransitionStyle::ttNone) return 0;
  const TUIAnimTokens& a = TUIThemeEngine::Current()->Tokens().Animation;
  switch (FDuration) {
    case TUIPageTransitionDuration::pdFast: return a.Fast;
    case TUIPageTransitionDuration::pdBase: return a.Base;
    case TUIPageTransitionDuration::pdModerate: return a.Moderate;
    case TUIPageTransitionDuration::pdSlow: return a.Slow;
    case TUIPageTransitionDuration::pdSlower: return a.Slower;
    case TUIPageTransitionDuration::pdAuto: break;
  }
  // Reached for pdAuto only: the length then depends on the style.
  switch (AStyle) {
    case TUIPageTransitionStyle::ttFade: return a.Moderate;
    case TUIPageTransitionStyle::ttSlide: return a.Slow;
    default: return a.Slower;
  }
}

bool TUIPageTransition::Run(QObject* AHost, TUIPageTransitionDirection ADirection,
                            const std::function<void()>& ASwitch) {
  return Run(AHost, FStyle, ADirection, QRectF(), 0, ASwitch);
}

bool TUIPageTransition::Run(QObject* AHost, TUIPageTransitionStyle AStyle, TUIPageTransitionDirection ADirection,
                            QRectF ASource, float ASourceRadius, const std::function<void()>& ASwitch) {
  // Ends a running transition first, so its overlay is gone before the host is captured again.
  Finish();
  // Without a source area there is nothing to grow from, so the page fades instead.
  if (AStyle == TUIPageTransitionStyle::ttSharedElement && (ASource.width() <= 0 || ASource.height() <= 0))
    AStyle = TUIPageTransitionStyle::ttFade;
  IUIPageTransitionHostPtr host;
  if (AStyle != TUIPageTransitionStyle::ttNone && !UIReducedMotion && !IsSystemAnimationOff() && HostFactory())
    host = HostFactory()(AHost);
  // The switch still takes place when no animation is possible; false reports only the missing
  // animation.
  if (!host || !host->CaptureOld()) {
    if (ASwitch) ASwitch();
    return false;
  }
  FSize = host->Size();
  // Covers the host with its old picture before the switch, which hides the changes made
  // underneath.
  host->Render(PageTransitionIdleFrame(FSize));
  try {
    if (ASwitch) ASwitch();
  } catch (...) {
    // Uncovers the host before the exception goes on, or the old picture would hide the real page.
    host->Hide();
    throw;
  }
  host->Flush();
  // These two styles draw the new page as a picture, so it is grabbed after the switch and the
  // repaint. If that fails, the page has already changed and is simply uncovered.
  if ((AStyle == TUIPageTransitionStyle::ttSlide || AStyle == TUIPageTransitionStyle::ttSharedElement) &&
      !host->CaptureNew()) {
    host->Hide();
    return false;
  }
  FHost = host;
  FActiveStyle = AStyle;
  FDirection = ADirection;
  FSource = ASource;
  FSourceRadius = ASourceRadius;
  FDurationMs = ComputeDurationMs(AStyle);
  FActive = true;
  FClock.restart();
  if (FAutoTick) {
    FTicker = CreateTicker();
    FTicker->SetInterval(16);
    // Progress follows the clock, not the number of ticks, so late ticks skip frames instead of
    // lengthening the animation. With automatic ticking off, the caller must call Step.
    FTicker->SetOnTick([this](IUITicker*) { Step(double(FClock.elapsed())); });
    FTicker->SetEnabled(true);
  }
  return true;
}

void TUIPageTransition::Step(double AElapsedMs) {
  if (!FActive) return;
  const double p = RevealProgress(AElapsedMs, FDurationMs);
  if (p >= 1) {
    Finish();
    return;
  }
  FHost->Render(PageTransitionFrame(FActiveStyle, FDirection, FSize, FSource, FSourceRadius, p));
}

void TUIPageTransition::Finish() {
  if (FTicker) {
    FTicker->SetEnabled(false);
    FTicker->SetOnTick(nullptr);
    FTicker.reset();
  }
  if (!FActive) return;
  // Cleared before the host is hidden, so a nested call to Finish returns early.
  FActive = false;
  IUIPageTransitionHostPtr host = std::move(FHost);
  host->Hide();
}
