/*
 * Keeps a chart's visible category window and supplies the arithmetic for hit testing, keyboard
 * steps, enter animations and tooltip placement. Zoom, pan and selection each set a tentative
 * first index and then go through ApplySpan, which puts the window back inside the categories.
 * EnsureVisible works through PanBy, and the enter curves for bars and points build on
 * StaggerProgress. The free functions hold no state and work from their arguments alone.
 */
#include "UI.Chart.Interaction.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "UI.Animations.h"

namespace {
// Rounding to the nearest integer with ties to even.
int RoundEven(double v) { return int(std::nearbyint(v)); }
}  // namespace

TUIChartView::TUIChartView(int ACount) : FCount(std::max(0, ACount)) { Reset(); }

void TUIChartView::Reset() {
  FFirst = 0;
  FLast = FCount - 1;
}

void TUIChartView::ApplySpan(int S) {
  if (FCount == 0) {
    Reset();
    return;
  }
  // The lower limit is 1 when there is a single category, so the clamp's bounds never cross.
  S = std::clamp(S, std::min(2, FCount), FCount);
  // A window that runs past the end slides back and keeps its span: first 8 with span 5 of 10
  // categories becomes 5..9.
  if (FFirst + S > FCount) FFirst = FCount - S;
  if (FFirst < 0) FFirst = 0;
  FLast = FFirst + S - 1;
}

void TUIChartView::ZoomAt(double AAnchor, double AFactor) {
  // Written as a negated test so that a NaN factor is refused too.
  if (FCount == 0 || !(AFactor > 0)) return;
  const int s = Span();
  int n = RoundEven(s * AFactor);
  // Rounding can swallow a small step: span 3 at factor 0.9 gives 2.7, back to 3, so it is forced
  // to 2. At the smallest or full span the clamp below undoes this.
  if (n == s) n += AFactor < 1 ? -1 : (AFactor > 1 ? 1 : 0);
  n = std::clamp(n, std::min(2, FCount), FCount);
  double a = AAnchor;
  if (!std::isfinite(a)) a = (FFirst + FLast) / 2.0;
  a = std::clamp(a, FFirst - 0.5, FLast + 0.5);
  // Keeps the anchor at about the same fraction of the window. From 0..9 with anchor 7 and factor
  // 0.5, the fraction is 0.75 and the span 5, so 7.5 - 3.75 = 3.75 rounds to 4 and the window is
  // 4..8.
  FFirst = RoundEven(a + 0.5 - (a - FFirst + 0.5) / s * n);
  ApplySpan(n);
}

void TUIChartView::PanBy(int ADelta) {
  const int s = Span();
  FFirst += ADelta;
  ApplySpan(s);
}

void TUIChartView::Select(int AFrom, int ATo) {
  if (FCount == 0) return;
  const int lo = std::clamp(std::min(AFrom, ATo), 0, FCount - 1);
  const int hi = std::clamp(std::max(AFrom, ATo), 0, FCount - 1);
  FFirst = lo;
  // Selecting a single category still gives two where there are that many, because ApplySpan
  // widens the span.
  ApplySpan(hi - lo + 1);
}

void TUIChartView::EnsureVisible(int AIndex) {
  // Pans by the least distance that brings the index to the nearer edge; the span does not change.
  if (AIndex < FFirst)
    PanBy(AIndex - FFirst);
  else if (AIndex > FLast)
    PanBy(AIndex - FLast);
}

double TUIChartView::IndexAt(float AX, float ALeft, float AWidth) const {
  if (Span() <= 0 || AWidth <= 0) return FFirst;
  // Inverse of XOf. With first 0, ten categories and a width of 200 from x = 0, x = 30 gives 30 /
  // 20 - 0.5 = 1.
  return FFirst + (AX - ALeft) / (double(AWidth) / Span()) - 0.5;
}

float TUIChartView::XOf(double AIndex, float ALeft, float AWidth) const {
  if (Span() <= 0) return ALeft;
  return float(ALeft + (AIndex - FFirst + 0.5) * (double(AWidth) / Span()));
}

int NearestValueIndex(const std::vector<double>& AValues, double AX) {
  int best = -1;
  double bestD = std::numeric_limits<double>::infinity();
  for (int i = 0; i < int(AValues.size()); ++i) {
    if (std::isnan(AValues[i])) continue;
    const double d = std::fabs(AValues[i] - AX);
    // The first usable value is taken whatever its distance, so an infinite one still yields an
    // index; the strict comparison keeps the earlier of two equals.
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

int NearestPointIndex(const std::vector<QPointF>& APoints, const QPointF& AP) {
  int best = -1;
  double bestD = std::numeric_limits<double>::infinity();
  for (int i = 0; i < int(APoints.size()); ++i) {
    if (std::isnan(APoints[i].x())) continue;
    const double d = std::hypot(APoints[i].x() - AP.x(), APoints[i].y() - AP.y());
    if (best < 0 || d < bestD) {
      best = i;
      bestD = d;
    }
  }
  return best;
}

int StepIndex(int AP, int AD, int ACount) {
  if (ACount <= 0) return -1;
  if (AP >= 0) return std::clamp(AP + AD, 0, ACount - 1);
  return AD < 0 ? ACount - 1 : 0;
}

float StaggerProgress(float T, int AIndex, int ACount, float AStagger) {
  if (T <= 0) return 0;
  if (T >= 1) return 1;
  float offset = 0;
  // Later items start later, yet all finish at T = 1. With a stagger of 0.4 and T = 0.5 the first
  // item is at 0.83 and the last at 0.17. AStagger must stay below 1, as 1 - AStagger is the
  // divisor.
  if (ACount >= 2) offset = AStagger * float(std::clamp(AIndex, 0, ACount - 1)) / float(ACount - 1);
  return std::clamp((T - offset) / (1 - AStagger), 0.0f, 1.0f);
}

float LineRevealProgress(float T) { return TUIEasingFunctions::Apply(T, TUIEasing::aeEaseInOutQuad); }

float BarEnterProgress(float T, int AIndex, int ACount) {
  return TUIEasingFunctions::Apply(StaggerProgress(T, AIndex, ACount, 0.35f), TUIEasing::aeEaseOutCubic);
}

TUIPointEnter PointEnterProgress(float T, int AIndex, int ACount) {
  const float s = StaggerProgress(T, AIndex, ACount, 0.4f);
  // The back easing overshoots, so the scale may pass 1 on the way; only its lower side is held at
  // 0. Alpha follows the staggered phase without easing.
  return {std::max(0.0f, TUIEasingFunctions::Apply(s, TUIEasing::aeEaseOutBack)), s};
}

TUIPieEnter PieEnterProgress(float T) {
  const float p = TUIEasingFunctions::Apply(T, TUIEasing::aeEaseOutCubic);
  // As progress goes from 0 to 1, the start angle turns from -180 to -90 and the scale grows from
  // 0.85 to 1.
  return {p, -90 - (1 - p) * 90, 0.85f + 0.15f * p};
}

QRectF PlaceChartTooltip(const QPointF& AAnchor, double AW, double AH, const QRectF& ABounds) {
  double x = AAnchor.x() + 14;
  // With the right bound at 400, a box 100 wide at anchor 300 would end at 414, past 396, so it
  // flips to 186.
  if (x + AW > ABounds.right() - 4) x = AAnchor.x() - AW - 14;
  if (x < ABounds.left() + 4) x = ABounds.left() + 4;
  double y = AAnchor.y() - AH - 4;
  if (y < ABounds.top() + 4) y = AAnchor.y() + 4;
  // The bottom limit is applied last and wins, so a box taller than the bounds sticks out at the
  // top.
  if (y + AH > ABounds.bottom() - 4) y = ABounds.bottom() - AH - 4;
  return QRectF(x, y, AW, AH);
}
