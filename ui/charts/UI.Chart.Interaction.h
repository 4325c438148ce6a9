#pragma once
// The chart's category window and the pure helpers its painters and mouse
// handling share: nearest-index searches and the enter-animation curves.
#include <QPointF>
#include <QRectF>
#include <vector>

// The visible category window of a chart. With no categories it is 0..-1;
// otherwise it spans at least min(2, count) categories inside 0..count-1.
class TUIChartView {
 public:
  TUIChartView() { Reset(); }
  explicit TUIChartView(int ACount);

  int Count() const { return FCount; }
  int First() const { return FFirst; }
  int Last() const { return FLast; }

  void Reset();
  int Span() const { return FLast - FFirst + 1; }
  bool IsZoomed() const { return FCount > 0 && Span() < FCount; }
  // Scales the span by a factor about a fractional category index; every step changes the span.
  void ZoomAt(double AAnchor, double AFactor);
  void PanBy(int ADelta);
  void Select(int AFrom, int ATo);
  void EnsureVisible(int AIndex);
  // Fractional category index under x (category i is centred on i), and back.
  double IndexAt(float AX, float ALeft, float AWidth) const;
  float XOf(double AIndex, float ALeft, float AWidth) const;
  bool SameAs(const TUIChartView& AOther) const {
    return FCount == AOther.FCount && FFirst == AOther.FFirst && FLast == AOther.FLast;
  }

 private:
  void ApplySpan(int S);

  int FCount = 0;
  int FFirst = 0;
  int FLast = -1;
};

// Index of the value nearest to x (values that are not numbers skipped, the
// first of equal distances wins), -1 when none.
int NearestValueIndex(const std::vector<double>& AValues, double AX);
// The same for points by Euclidean distance; points whose x is not a number are skipped.
int NearestPointIndex(const std::vector<QPointF>& APoints, const QPointF& AP);
// One keyboard step from p by d over count items; from nothing (p < 0) to the first or last.
int StepIndex(int AP, int AD, int ACount);

// The chart tooltip's box of size AW x AH for an anchor: right of it and above
// it, flipped left or below where it would leave ABounds less 4 on a side,
// then kept inside.
QRectF PlaceChartTooltip(const QPointF& AAnchor, double AW, double AH, const QRectF& ABounds);

// Enter-animation curves over the linear phase t (0..1).
float StaggerProgress(float T, int AIndex, int ACount, float AStagger);
float LineRevealProgress(float T);
float BarEnterProgress(float T, int AIndex, int ACount);
struct TUIPointEnter {
  float Scale = 1, Alpha = 1;
};
TUIPointEnter PointEnterProgress(float T, int AIndex, int ACount);
struct TUIPieEnter {
  float Progress = 1, StartAngle = -90, Scale = 1;
};
TUIPieEnter PieEnterProgress(float T);
