/*
 * Holds a chart's labels, series and animation state, paints them, and turns mouse input into
 * hover, clicks, zooming and panning. Data setters fill FLabels and FSeries; PaintChart then
 * narrows both to the zoom window, lays out title, legend and plot, and hands the rest to the
 * painter of the chart type. While painting, the painters record hit shapes (FHitRects, FHitPts,
 * FHitAngles, FLegendRects, FColumnX), and the mouse code reads those, so hit tests answer for the
 * last painted frame. Point indices in the hit shapes and in FHoverPoint count from the start of
 * the window, and WindowOffset() is added wherever an index leaves the class. Two tickers drive
 * motion: one moves values between two data sets of the same shape, the other plays the enter
 * animation, whose clock starts at the first paint after it was requested.
 */
#include "UI.Chart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLinearGradient>
#include <QPainter>
#include <QMouseEvent>
#include <QPainterPath>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "DataSet.h"
#include "UI.Chart.Types.h"
#include "UI.Contrast.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Theme.h"
#include "UI.Painter.h"

namespace {

// Shared by the slice fill in PaintPie and by ChartSliceInk, so the text colour is chosen against
// the colour that ends up on screen. Changing the opacity in one place only would break that
// match.
constexpr float kChartSliceAlpha = 0.9f;

// Progress per tick, not per millisecond: 1 / 0.028 needs 36 ticks, about 576 ms at the 16 ms
// interval. The enter animation is timed by the clock instead, with kEnterMs.
constexpr float kTweenStep = 0.028f;
constexpr int kEnterMs = 750;


void FillRect(QPainter& p, const QRectF& R, TAlphaColor C) { p.fillRect(R, ToQColor(C)); }

// Puts the labels and values a paint narrowed to the zoom window back, also when a painter raises.
struct TWindowRestore {
  // Borrowed pointers to the chart's own members, so the guard must not outlive the paint that set
  // them.
  QStringList* Labels = nullptr;
  std::vector<TUIChartSeries>* Series = nullptr;
  QStringList KeptLabels;
  // Both run parallel to the series list: entry i belongs to series i. The series must therefore
  // keep their order and number until the guard has run.
  std::vector<std::vector<double>> KeptData, KeptSizes;
  bool Active = false;
  ~TWindowRestore() {
    // An unzoomed paint never sets Active, and the data is then left untouched.
    if (!Active) return;
    *Labels = std::move(KeptLabels);
    for (size_t i = 0; i < Series->size() && i < KeptData.size(); ++i) {
      (*Series)[i].Data = std::move(KeptData[i]);
      (*Series)[i].BubbleSizes = std::move(KeptSizes[i]);
    }
  }
};

// Cuts a list to the zoom window and tolerates lists shorter than the labels: 5 values with AFirst
// 3 and ASpan 4 give the last 2, and AFirst 5 gives an empty list. AFirst must not be negative.
template <class T>
std::vector<T> SliceOf(const std::vector<T>& V, int AFirst, int ASpan) {
  if (AFirst >= int(V.size())) return {};
  const int end = std::min<int>(int(V.size()), AFirst + ASpan);
  return std::vector<T>(V.begin() + AFirst, V.begin() + end);
}

// Makes a label from any JSON value, so labels may be numbers: 2024 becomes "2024". Null gives an
// empty text rather than being dropped, which keeps the later labels at their own positions.
QString JsonText(const QJsonValue& V) {
  switch (V.type()) {
    case QJsonValue::String: return V.toString();
    case QJsonValue::Double: return QString::number(V.toDouble(), 'g', 15);
    case QJsonValue::Bool: return V.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Array: return QString::fromUtf8(QJsonDocument(V.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object: return QString::fromUtf8(QJsonDocument(V.toObject()).toJson(QJsonDocument::Compact));
    default: return QString();
  }
}

// A y value of a data set as a number: numeric fields as they are, texts in the process-wide number format.
bool FieldNumber(const QVariant& V, double& AOut) {
  // A null field is a 0 and not a missing value, so its record still gives its label a value in
  // the series.
  if (V.isNull()) {
    AOut = 0;
    return true;
  }
  if (V.typeId() == QMetaType::QString) {
    QString s = V.toString().trimmed();
    const TUINumberFormatInfo fmt = UINumberFormat();
    if (s.contains(fmt.DecimalSeparator) || fmt.DecimalSeparator != QLatin1Char('.')) {
      s.remove(fmt.ThousandSeparator);
      s.replace(fmt.DecimalSeparator, QLatin1Char('.'));
    }
    bool ok = false;
    AOut = s.toDouble(&ok);
    return ok && std::isfinite(AOut);
  }
  bool ok = false;
  AOut = V.toDouble(&ok);
  return ok;
}

}  // namespace

TUIChartSeries TUIChartSeries::Create(const QString& AName, const std::vector<double>& AData, TAlphaColor AColor) {
  TUIChartSeries s;
  s.Name = AName;
  s.Data = AData;
  // Colour 0 means the series has no colour of its own; SeriesColor then picks one from the theme
  // by index.
  s.Color = AColor;
  s.Visible = true;
  return s;
}

TUIReferenceLine TUIReferenceLine::Create(double AValue, const QString& ACaption, TAlphaColor AColor, bool ADash) {
  return TUIReferenceLine{AValue, ACaption, AColor, ADash};
}

// ---- life ----------------------------------------------------------------------

TUIChart::TUIChart(QWidget* AParent) : TUIBaseComponent(AParent) {
  resize(400, 300);
  setFocusPolicy(Qt::StrongFocus);
  // Without tracking, Qt sends move events only while a button is held, and hovering would do
  // nothing.
  setMouseTracking(true);
  FView = TUIChartView(0);
}

// The tick callbacks capture this. Each ticker is stopped and loses its callback before it is
// released, so no tick can reach a chart that is being destroyed.
TUIChart::~TUIChart() {
  for (IUITickerPtr* t : {&FTweenTimer, &FAnimTimer})
    if (*t) {
      (*t)->SetEnabled(false);
      (*t)->SetOnTick(nullptr);
      t->reset();
    }
}

// ---- properties -------------------------------------------------------------------

void TUIChart::SetChartType(TUIChartType AValue) {
  if (FChartType == AValue) return;
  FChartType = AValue;
  Refresh();
}

void TUIChart::SetTitle(const QString& AValue) {
  if (FTitle == AValue) return;
  FTitle = AValue;
  Refresh();
}

void TUIChart::SetSubtitle(const QString& AValue) {
  if (FSubtitle == AValue) return;
  FSubtitle = AValue;
  Refresh();
}

void TUIChart::SetBarMode(TUIBarMode AValue) {
  FBarMode = AValue;
  Refresh();
}

void TUIChart::SetShowDataLabels(bool AValue) {
  FShowDataLabels = AValue;
  Refresh();
}

void TUIChart::SetShowLegend(bool AValue) {
  FShowLegend = AValue;
  Refresh();
}

void TUIChart::SetColorPalette(const std::vector<TAlphaColor>& AValue) {
  FColorPalette = AValue;
  Refresh();
}

void TUIChart::SetBackend(TUIChartBackend AValue) {
  // Every back end draws with the one painter of this control.
  if (AValue == TUIChartBackend::cbEdge || AValue == TUIChartBackend::cbCEF) AValue = TUIChartBackend::cbSkia;
  // The comparison comes after the mapping above, so asking for cbEdge while cbSkia is set changes
  // nothing and causes no repaint.
  if (FBackend == AValue) return;
  FBackend = AValue;
  FActiveBackend = TUIChartBackend::cbSkia;
  Refresh();
}

void TUIChart::SetTheme(bool AIsDark) {
  FIsDark = AIsDark;
  Refresh();
}

// Turning reduced motion on finishes what is running: a value tween jumps to its target and the
// enter animation to its end. Turning it off only stores the flag and replays nothing.
void TUIChart::SetReducedMotion(bool AValue) {
  if (FReducedMotion == AValue) return;
  FReducedMotion = AValue;
  if (!AValue) return;
  if (FTweenActive) {
    // StopTween leaves the values wherever the last tick put them, so the targets have to be
    // copied in afterwards or the chart would stay halfway.
    StopTween();
    for (size_t i = 0; i < FSeries.size() && i < FSeriesTarget.size(); ++i) {
      std::vector<double>& d = FSeries[i].Data;
      const std::vector<double>& t = FSeriesTarget[i];
      for (size_t j = 0; j < d.size() && j < t.size(); ++j) d[j] = t[j];
    }
  }
  SetEnterPhase(1);
}

void TUIChart::Refresh() { update(); }

// ---- data ---------------------------------------------------------------------------

bool TUIChart::SameShape(const std::vector<TUIChartSeries>& AOld, const std::vector<TUIChartSeries>& ANew) {
  // Only counts are compared, not names or colours. An empty chart never matches, which sends the
  // first data to the enter animation instead of a tween.
  if (AOld.empty() || AOld.size() != ANew.size()) return false;
  for (size_t i = 0; i < AOld.size(); ++i)
    if (AOld[i].Data.size() != ANew[i].Data.size()) return false;
  return true;
}

// Motion needs the chart's own flag and the theme engine to agree. Without a current engine, only
// the chart's flag and the back end decide.
bool TUIChart::MotionAllowed() const {
  const TUIThemeEngine* engine = TUIThemeEngine::Current();
  return !FReducedMotion && !(engine && engine->ReducedMotion()) && FActiveBackend == TUIChartBackend::cbSkia;
}

bool TUIChart::CanPlayEnter() const { return FEnterAnimation && MotionAllowed(); }

// Hit shapes describe the last painted frame. Once the data is replaced their indices could point
// past the new series, so until the next paint the hit tests find nothing.
void TUIChart::ClearHitShapes() {
  FHitRects.clear();
  FHitPts.clear();
  FHitAngles.clear();
  FLegendRects.clear();
  FColumnX.clear();
}

// Data of the same shape tweens from the shown values when animation is on and motion is allowed.
// Otherwise the series are replaced at once, with an enter animation if the chart was empty or
// FAnimEnabled is set.
void TUIChart::SetSeries(const QStringList& ALabels, const std::vector<TUIChartSeries>& ASeries) {
  const bool wasEmpty = FSeries.empty();
  std::vector<TUIChartSeries> fresh = ASeries;
  // Every series arrives visible, so one hidden by a legend click shows again after an update.
  for (TUIChartSeries& s : fresh) s.Visible = true;
  const bool sameShape = SameShape(FSeries, fresh);
  // The highlight survives only when its indices still mean the same place: equal series count,
  // equal value counts and equal label count.
  const bool keepHover = sameShape && FLabels.size() == ALabels.size();
  FLabels = ALabels;
  ClearHitShapes();
  if (!keepHover) {
    FHoverSeries = -1;
    FHoverPoint = -1;
    FKeyNav = false;
  }
  // The zoom window is kept while the number of labels stays the same, even if their texts differ.
  if (FLabels.size() != FView.Count()) FView = TUIChartView(int(FLabels.size()));
  if (FAnimEnabled && sameShape && MotionAllowed()) {
    // The enter animation is ended first; otherwise the tweened values would also be drawn at a
    // partial enter phase.
    FAnimPhase = 1;
    FEnterPending = false;
    if (FAnimTimer) FAnimTimer->SetEnabled(false);
    StartTween(fresh);
  } else {
    StopTween();
    FSeries = std::move(fresh);
    if (CanPlayEnter() && (wasEmpty || FAnimEnabled)) {
      FAnimPhase = 0;
      // Only a request: the clock starts in the next PaintChart. Time spent before the chart is
      // first drawn therefore does not use up the animation.
      FEnterPending = true;
    }
  }
  Refresh();
}

void TUIChart::AddReferenceLine(double AValue, const QString& ACaption, TAlphaColor AColor, bool ADash) {
  FRefLines.push_back(TUIReferenceLine::Create(AValue, ACaption, AColor, ADash));
  Refresh();
}

void TUIChart::ClearReferenceLines() {
  FRefLines.clear();
  Refresh();
}

void TUIChart::SetDataFromDataset(DataSource* ASource, const QString& AXField, const QString& AYField,
                                  const QString& ASeriesField) {
  // Without a source or a data set the present data stays as it is.
  DataSet* ds = ASource ? ASource->GetDataSet() : nullptr;
  if (!ds) return;
  QStringList labels;
  // The maps only find the position of a label or key already seen; the lists beside them keep the
  // order of first appearance, which is the order drawn.
  std::map<QString, int> labelIndex;
  QStringList keys;
  std::map<QString, int> keyIndex;
  std::vector<std::vector<std::pair<int, double>>> cells;  // per key: (label index, y)
  // The data set's own cursor is moved and not put back. The number of steps is fixed by
  // RecordCount before the first record is read.
  ds->First();
  for (int n = ds->RecordCount(); n > 0; --n) {
    const QString x = ds->FieldByName(AXField)->AsString();
    double y = 0;
    // Thrown while everything is still in local variables, so the chart keeps its former data when
    // a record cannot be read.
    if (!FieldNumber(ds->FieldByName(AYField)->Value(), y))
      throw EUIChartData(QStringLiteral("O valor \"%1\" do campo %2 não é um número.")
                             .arg(ds->FieldByName(AYField)->AsString(), AYField));
    // Without a series field all records share one key, and the value field's name becomes the
    // name of the single series.
    const QString key = ASeriesField.isEmpty() ? AYField : ds->FieldByName(ASeriesField)->AsString();
    auto [li, newLabel] = labelIndex.try_emplace(x, int(labels.size()));
    if (newLabel) labels << x;
    auto [ki, newKey] = keyIndex.try_emplace(key, int(keys.size()));
    if (newKey) {
      keys << key;
      cells.emplace_back();
    }
    cells[ki->second].emplace_back(li->second, y);
    ds->Next();
  }
  // Each value goes to its own label's column; a key without a record for a label has no value there.
  std::vector<TUIChartSeries> series;
  for (int k = 0; k < int(keys.size()); ++k) {
    std::vector<double> data(labels.size(), std::numeric_limits<double>::quiet_NaN());
    // Records with the same label and key add up. Jan/A 10, Jan/B 5, Fev/A 7 and Jan/A 3 give A =
    // {13, 7} and B = {5, NaN}. The first value replaces the NaN, because adding to NaN would stay
    // NaN.
    for (const auto& [li, y] : cells[k]) data[li] = std::isnan(data[li]) ? y : data[li] + y;
    series.push_back(TUIChartSeries::Create(keys[k], data, 0));
  }
  FLabels = labels;
  StopTween();
  FSeries = std::move(series);
  ClearHitShapes();
}

// Expects an object with optional arrays "labels" and "series", each series holding "name" and
// "data". All parsing works on local copies, so a text that raises an error leaves the chart
// unchanged.
void TUIChart::SetDataFromJSON(const QString& AJson) {
  QJsonParseError err;
  const QJsonDocument doc = QJsonDocument::fromJson(AJson.toUtf8(), &err);
  if (err.error != QJsonParseError::NoError)
    throw EUIChartData(QStringLiteral("Dados do gráfico inválidos: o texto não é JSON (%1, posição %2).")
                           .arg(err.errorString())
                           .arg(err.offset));
  if (!doc.isObject()) throw EUIChartData(QStringLiteral("Dados do gráfico inválidos: esperado um objeto JSON."));
  const QJsonObject root = doc.object();
  const QJsonValue jl = root.value(QStringLiteral("labels"));
  const QJsonValue js = root.value(QStringLiteral("series"));
  // Starts from the present labels, so a text without a "labels" array keeps them. The series are
  // likewise kept when "series" is not an array.
  QStringList labels = FLabels;
  if (jl.isArray()) {
    labels.clear();
    for (const QJsonValue& v : jl.toArray()) labels << JsonText(v);
  }
  std::vector<TUIChartSeries> series;
  if (js.isArray()) {
    const QJsonArray arr = js.toArray();
    for (qsizetype i = 0; i < arr.size(); ++i) {
      if (!arr[i].isObject())
        throw EUIChartData(
            QStringLiteral("Dados do gráfico inválidos: a série %1 não é um objeto JSON.").arg(i + 1));
      const QJsonObject o = arr[i].toObject();
      const QJsonValue name = o.value(QStringLiteral("name"));
      // A name that is missing or not a text becomes an empty name and raises no error.
      TUIChartSeries s = TUIChartSeries::Create(name.isString() ? name.toString() : QString(), {}, 0);
      const QJsonValue data = o.value(QStringLiteral("data"));
      if (data.isArray()) {
        const QJsonArray d = data.toArray();
        s.Data.reserve(d.size());
        for (qsizetype j = 0; j < d.size(); ++j) {
          // Null is refused as well, so data read from JSON cannot mark a missing value. The
          // positions in the message count from 1.
          if (!d[j].isDouble())
            throw EUIChartData(QStringLiteral("Dados do gráfico inválidos: o valor %1 da série %2 não é um número.")
                                   .arg(j + 1)
                                   .arg(i + 1));
          s.Data.push_back(d[j].toDouble());
        }
      }
      series.push_back(std::move(s));
    }
  }
  // Taken only once the whole text was read.
  FLabels = labels;
  if (js.isArray()) {
    // A running tween would write its old values over the series on its next tick, so it stops
    // before they are replaced.
    StopTween();
    FSeries = std::move(series);
  }
  ClearHitShapes();
}

// ---- value tween ----------------------------------------------------------------------

void TUIChart::StartTween(const std::vector<TUIChartSeries>& ATarget) {
  // Needs ATarget to have the shape of FSeries, which SetSeries has checked: the loop below
  // indexes FSeriesPrev by the new series without a bound.
  FSeriesPrev.clear();
  FSeriesTarget.clear();
  // Captures the values as shown now, before FSeries is overwritten. When data arrives in the
  // middle of a tween, the next one starts from the halfway values and nothing jumps.
  for (const TUIChartSeries& s : FSeries) FSeriesPrev.push_back(s.Data);
  for (const TUIChartSeries& s : ATarget) FSeriesTarget.push_back(s.Data);
  // The new names, colours and axes show at once; only the values move.
  FSeries = ATarget;
  for (size_t i = 0; i < FSeries.size(); ++i) FSeries[i].Data = FSeriesPrev[i];
  FTweenPhase = 0;
  FTweenActive = true;
  // The ticker is made once, on first use, and afterwards only switched on and off. Its callback
  // is cleared in the destructor.
  if (!FTweenTimer) {
    FTweenTimer = CreateTicker();
    FTweenTimer->SetInterval(16);
    FTweenTimer->SetOnTick([this](IUITicker*) { TweenTick(); });
  }
  FTweenTimer->SetEnabled(true);
}

// Leaves the values as the last tick left them; the caller decides what they become.
void TUIChart::StopTween() {
  FTweenActive = false;
  if (FTweenTimer) FTweenTimer->SetEnabled(false);
}

void TUIChart::TweenTick() {
  if (!FTweenActive) {
    StopTween();
    return;
  }
  // The cap makes the last step land on exactly 1, which the test for the end below relies on.
  FTweenPhase = std::min(1.0f, FTweenPhase + kTweenStep);
  const double u = 1.0 - FTweenPhase;
  // Cubic ease-out: fast at first, slowing towards the end. At phase 0.5, u is 0.5 and e is 0.875,
  // so a value going from 0 to 80 already shows 70.
  const double e = 1.0 - u * u * u;
  for (size_t i = 0; i < FSeries.size() && i < FSeriesPrev.size() && i < FSeriesTarget.size(); ++i) {
    std::vector<double>& d = FSeries[i].Data;
    const std::vector<double>& a = FSeriesPrev[i];
    const std::vector<double>& b = FSeriesTarget[i];
    // If either end is missing (NaN) the result is NaN, so such a value is not drawn during the
    // tween and appears only when the final values are copied below.
    for (size_t j = 0; j < d.size() && j < a.size() && j < b.size(); ++j) d[j] = a[j] + e * (b[j] - a[j]);
  }
  if (FTweenPhase >= 1) {
    // Copies the targets instead of trusting the formula, which removes rounding leftovers and
    // brings in values that had no number to start from.
    for (size_t i = 0; i < FSeries.size() && i < FSeriesTarget.size(); ++i) FSeries[i].Data = FSeriesTarget[i];
    FTweenActive = false;
    FTweenTimer->SetEnabled(false);
  }
  update();
}

// ---- enter animation --------------------------------------------------------------------

void TUIChart::PlayEnterAnimation() {
  if (CanPlayEnter()) {
    FAnimPhase = 0;
    FEnterPending = true;
  } else {
    // Where motion is not allowed the chart goes straight to its finished state instead of waiting
    // at phase 0 for ticks.
    SetEnterPhase(1);
  }
  Refresh();
}

// Called from PaintChart when an animation is pending, so phase 0 coincides with the first frame
// that is really drawn.
void TUIChart::StartEnterAnimation() {
  FEnterPending = false;
  FEnterStart = UIAnimClockMs();
  if (!FAnimTimer) {
    FAnimTimer = CreateTicker();
    FAnimTimer->SetInterval(16);
    FAnimTimer->SetOnTick([this](IUITicker*) { EnterTick(); });
  }
  FAnimTimer->SetEnabled(true);
}

void TUIChart::EnterTick() {
  // Taken from the clock, so late ticks skip frames rather than stretch the animation: 375 ms
  // after the start gives 0.5, whatever the number of ticks.
  FAnimPhase = std::clamp(float(UIAnimClockMs() - FEnterStart) / kEnterMs, 0.0f, 1.0f);
  if (FAnimPhase >= 1) FAnimTimer->SetEnabled(false);
  update();
}

// Freezes the animation at a given phase. The pending flag is cleared and the ticker stopped,
// otherwise the next paint or tick would overwrite the phase.
void TUIChart::SetEnterPhase(float AP) {
  FAnimPhase = std::clamp(AP, 0.0f, 1.0f);
  FEnterPending = false;
  if (FAnimTimer) FAnimTimer->SetEnabled(false);
  Refresh();
}

// ---- shared rules -------------------------------------------------------------------------

void TUIChart::ComputeValueRange(double& AMin, double& AMax) const {
  // The bottom starts at 0 and can only go down, so 0 is always on the axis. Values of 20 and 83
  // give 0..100, not a range that starts at 20.
  AMin = 0;
  AMax = 1;
  if (FSeries.empty()) return;
  // Starts at the lowest double so that any value replaces it. With no usable value it stays below
  // AMin, and the test further down turns the range into 0..1.
  AMax = std::numeric_limits<double>::lowest();
  for (const TUIChartSeries& s : FSeries) {
    if (!s.Visible) continue;
    for (double v : s.Data) {
      if (!IsChartValue(v)) continue;
      AMin = std::min(AMin, v);
      AMax = std::max(AMax, v);
    }
  }
  for (const TUIReferenceLine& r : FRefLines) {
    if (!IsChartValue(r.Value)) continue;
    AMin = std::min(AMin, r.Value);
    AMax = std::max(AMax, r.Value);
  }
  if (AMin >= AMax) AMax = AMin + 1;
  // Only the top is rounded. Values of -8 and -3 give -8..1, because NiceCeiling returns 1 for a
  // number not above 0; zero therefore stays inside the range.
  AMax = NiceCeiling(AMax, 5);
}

// Rounds up so that AN equal steps are each 1, 2, 5 or 10 times a power of ten. For 83 and 5
// steps: s = 16.6, f = 10, r = 1.66, m = 2, result 100 in steps of 20. For 120: r = 2.4, m = 5,
// result 250.
double TUIChart::NiceCeiling(double AX, int AN) {
  // Written as a negation so that NaN also ends here; the logarithm below needs a number above 0.
  if (!(AX > 0) || AN <= 0) return 1;
  const double s = AX / AN;
  const double f = std::pow(10.0, std::floor(std::log10(s)));
  const double r = s / f;
  const double m = r <= 1 ? 1 : (r <= 2 ? 2 : (r <= 5 ? 5 : 10));
  const double result = m * f * AN;
  // Rounding up near the largest double can overflow to infinity; the unrounded value is then
  // used.
  return std::isfinite(result) ? result : AX;
}

void TUIChart::ComputeRightAxisRange() {
  FRightMinY = 0;
  FRightMaxY = 1;
  // Hidden series count here but not in the range below. Hiding the last right-axis series
  // therefore keeps the axis and its room, with the range 0..1, and the plot does not change width
  // on a legend click.
  FHasRightAxis = std::any_of(FSeries.begin(), FSeries.end(),
                              [](const TUIChartSeries& s) { return s.YAxis == TUISeriesYAxis::yaRight; });
  if (!FHasRightAxis) return;
  double lo = 0, hi = std::numeric_limits<double>::lowest();
  for (const TUIChartSeries& s : FSeries) {
    if (!s.Visible || s.YAxis != TUISeriesYAxis::yaRight) continue;
    for (double v : s.Data) {
      if (!IsChartValue(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (lo >= hi) hi = lo + 1;
  FRightMinY = lo;
  FRightMaxY = NiceCeiling(hi, 5);
}

// The slice is drawn partly transparent, so the ink is picked for the blend of slice and
// background, not for the pure slice colour.
TAlphaColor ChartSliceInk(TAlphaColor ASlice, TAlphaColor ABackground) {
  return InkOn(MixColor(ABackground, ASlice, kChartSliceAlpha));
}

// A palette wins over the colour of a series, and that wins over the theme's eight. Both lists
// wrap around: index 8 without a palette gets the same colour as index 0. The index may also be a
// category, as in pies and their legends.
TAlphaColor TUIChart::SeriesColor(int AIndex, const TUITokens& T) const {
  if (AIndex < 0) AIndex = 0;
  if (!FColorPalette.empty()) return FColorPalette[size_t(AIndex) % FColorPalette.size()];
  // For pies the index is a slice, so the bound matters: there are usually more slices than
  // series.
  if (AIndex < int(FSeries.size()) && FSeries[AIndex].Color != 0) return FSeries[AIndex].Color;
  const TUIColorTokens& c = T.Color;
  switch (AIndex % 8) {
    case 0: return c.Primary;
    case 1: return c.Success;
    case 2: return c.Warning;
    case 3: return c.Error;
    case 4: return c.Info;
    case 5: return 0xFF7C3AED;
    case 6: return 0xFFDB2777;
    default: return 0xFF0891B2;
  }
}

QString TUIChart::FormatAxisValue(double V) {
  if (!std::isfinite(V)) return QString();
  // pt-BR short forms: 1 mil, 1,5 mil, 2,5 mi; one decimal only where it shows
  // (1500 and 2500 are 1,5 mil and 2,5 mil, not a rounded 2 mil next to 2 mil).
  const QChar comma = UIFormatSettings().DecimalSeparator;
  auto fixed = [comma](double AValue) {
    QString t = QString::number(AValue, 'f', 1);
    // Tested while the text still has the point that QString::number writes, before the comma goes
    // in: 2000 gives "2.0" and then "2", 1500 gives "1.5" and then "1,5".
    if (t.endsWith(QLatin1String(".0"))) t.chop(2);
    return t.replace(QLatin1Char('.'), comma);
  };
  if (std::fabs(V) >= 1000000) return fixed(V / 1000000) + QStringLiteral(" mi");
  if (std::fabs(V) >= 1000) return fixed(V / 1000) + QStringLiteral(" mil");
  return fixed(V);
}

// The handler receives the default text and may replace it. Left axis ticks and data labels pass
// through here; the right axis calls FormatAxisValue directly and is not offered to the handler.
QString TUIChart::ValueText(double AValue) {
  QString text = FormatAxisValue(AValue);
  if (OnFormatAxisTick) OnFormatAxisTick(this, AValue, text);
  return text;
}

// Smallest step that gives each shown label its width plus 12 pixels. Labels 60 wide in slots of
// 20 need 72 / 20, rounded up to 4, and the list makes it 5. Beyond 100 the needed number is used
// as it is.
int TUIChart::CategoryAxisStep(qreal AWidest, qreal ASlot) {
  // Avoids dividing by an empty slot. The result must be at least 1, since PaintCategoryAxis
  // advances its loop by it.
  if (!(ASlot > 0)) return 1;
  const int need = int(std::ceil((AWidest + 12) / ASlot));
  for (int s : {1, 2, 3, 5, 7, 10, 14, 15, 20, 30, 50, 100})
    if (s >= need) return s;
  return need;
}

// Adds rows until the widest one takes no more than 80 % of the width, or until each row holds one
// item. More than 10 items start with two rows.
void TUIChart::CategoryLegendRows(const std::vector<qreal>& AItemW, qreal AFullWidth, int& APerRow,
                                  int& ARowCount) {
  const int n = int(AItemW.size());
  APerRow = n;
  ARowCount = n > 0 ? 1 : 0;
  if (n == 0) return;
  int rows = n > 10 ? 2 : 1;
  for (;;) {
    APerRow = (n + rows - 1) / rows;
    // The row count is worked out again from the items per row, as fewer rows may suffice: 5 items
    // tried on 4 rows give 2 per row, and these fill only 3 rows.
    ARowCount = (n + APerRow - 1) / APerRow;
    qreal widest = 0;
    for (int r = 0; r < ARowCount; ++r) {
      qreal w = 0;
      // A gap of 16 goes before each item except the first of its row, as in PaintLegend.
      for (int i = r * APerRow; i < std::min(n, (r + 1) * APerRow); ++i) w += AItemW[i] + (i > r * APerRow ? 16 : 0);
      widest = std::max(widest, w);
    }
    ++rows;
    if (0.8 * AFullWidth >= widest || APerRow == 1) break;
  }
}

// Waterfalls, box plots and candlesticks also stand on a category axis but are deliberately
// answered with false here.
bool TUIChart::IsCategoryType(TUIChartType AType) {
  switch (AType) {
    case TUIChartType::ctLine:
    case TUIChartType::ctBar:
    case TUIChartType::ctArea:
    case TUIChartType::ctScatter:
    case TUIChartType::ctCombo:
    case TUIChartType::ctBubble: return true;
    default: return false;
  }
}

// Finds the x of each column from what was really drawn, so it must run after the painter of the
// chart type. Two grouped bars centred at 100 and 120 give 110.
void TUIChart::ComputeColumnX() {
  FColumnX.clear();
  if (!IsCategoryChart() || FPlotArea.isEmpty() || FLabels.isEmpty()) return;
  const int n = int(FLabels.size());
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    int count = 0;
    for (size_t k = 0; k < FSeries.size(); ++k) {
      if (!FSeries[k].Visible) continue;
      // Width is tested and not height: a bar for the value 0 has no height but still marks its
      // column.
      if (k < FHitRects.size() && i < int(FHitRects[k].size()) && FHitRects[k][i].width() > 0) {
        sum += FHitRects[k][i].center().x();
        ++count;
      } else if (k < FHitPts.size() && i < int(FHitPts[k].size()) && FHitPts[k][i] != QPointF(0, 0)) {
        sum += FHitPts[k][i].x();
        ++count;
      }
    }
    // A column in which nothing was drawn takes the middle of its slot, so FColumnX has one entry
    // per label and an index into it is a category.
    FColumnX.push_back(count > 0 ? sum / count : FPlotArea.left() + (i + 0.5) * FPlotArea.width() / n);
  }
}

// ---- paint frame ---------------------------------------------------------------------------

void TUIChart::DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) {
  p.save();
  if (AOpacity < 1) p.setOpacity(AOpacity);
  // Painters raise through here, for example from a format handler. Restoring first keeps the
  // opacity and the painter's state stack right for whoever paints next.
  try {
    PaintChart(p, ADest);
  } catch (...) {
    p.restore();
    throw;
  }
  p.restore();
}

// Runs in a fixed order: reset the hit shapes, narrow the data to the zoom window, title, legend,
// axis ranges, the painter of the type, column positions, overlays. Each step uses what the
// earlier ones left behind.
void TUIChart::PaintChart(QPainter& p, const QRectF& AFull) {
  const TUITokens T = Tokens();
  if (FEnterPending) StartEnterAnimation();
  FHitRects.clear();
  FHitPts.clear();
  FHitAngles.clear();
  FColumnX.clear();
  FPlotArea = QRectF();
  // The setters that read data sets and JSON do not adjust the view themselves, so a changed label
  // count is caught here, before the window is applied.
  if (FView.Count() != FLabels.size()) FView = TUIChartView(int(FLabels.size()));
  FillRect(p, AFull, T.Color.BG);

  // Declared before the data is cut, so its destructor puts the full data back on leaving this
  // function, by return or by exception.
  TWindowRestore restore;
  if (IsWindowed()) {
    restore.Labels = &FLabels;
    restore.Series = &FSeries;
    restore.KeptLabels = FLabels;
    // From here on the painters see only the window. With First 20 and Span 10, entry 0 of a
    // series is data point 20, and the hit shapes count the same way.
    const int first = FView.First(), span = FView.Span();
    FLabels = FLabels.mid(first, span);
    for (TUIChartSeries& s : FSeries) {
      restore.KeptData.push_back(s.Data);
      restore.KeptSizes.push_back(s.BubbleSizes);
      s.Data = SliceOf(s.Data, first, span);
      // An empty size list stays empty; the others are cut exactly like the values so that sizes
      // and values keep matching.
      if (!s.BubbleSizes.empty()) s.BubbleSizes = SliceOf(s.BubbleSizes, first, span);
    }
    restore.Active = true;
  }

  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  QRectF content;
  // The title sets the whole content rectangle and the legend then only raises its bottom, so
  // swapping the two would lose the legend's room.
  PaintTitle(p, AFull, T, content);
  PaintLegend(p, AFull, T, content);
  // Must come before the plot rectangle, which gives up 56 pixels on the right when there is a
  // right axis.
  ComputeRightAxisRange();
  FTickTexts.clear();

  // Room for the value ticks on the left and the category labels below; the painters draw those
  // texts outside the plot.
  const QRectF plot(QPointF(content.left() + 56, content.top() + 4),
                    QPointF(content.right() - 12 - (FHasRightAxis ? 56 : 0), content.bottom() - 32));
  // ARangeGiven: the painter's own range (stacks, running totals) is already in AMin..AMax.
  const auto frame = [&](bool ARefLines, double& AMin, double& AMax, bool ARangeGiven = false) {
    // Axes, grid and reference lines are painted before the series, so the data lies on top of
    // them. FPlotArea is set here as well and later limits panning, zooming and hovering.
    if (!ARangeGiven) ComputeValueRange(AMin, AMax);
    FPlotArea = plot;
    PaintValueAxis(p, FPlotArea, T, AMin, AMax);
    PaintCategoryAxis(p, FPlotArea, T);
    if (ARefLines) PaintReferenceLines(p, FPlotArea, T, AMin, AMax);
  };
  double lo = 0, hi = 1;
  switch (FChartType) {
    case TUIChartType::ctPie:
    case TUIChartType::ctDonut: PaintPie(p, content, T, FChartType == TUIChartType::ctDonut); break;
    case TUIChartType::ctBubble:
      FPlotArea = plot;
      PaintBubbles(p, FPlotArea, T);
      break;
    case TUIChartType::ctBar:
      if (FBarMode == TUIBarMode::bmGrouped) {
        frame(true, lo, hi);
        PaintGroupedBars(p, FPlotArea, T, lo, hi);
        break;
      }
      StackedBarRange(FSeries, ChartCategoryCount(FLabels), FBarMode == TUIBarMode::bmStacked100, FRefLines, lo, hi);
      frame(true, lo, hi, true);
      PaintStackedBars(p, FPlotArea, T, lo, hi);
      break;
    case TUIChartType::ctWaterfall:
      // A waterfall is built from the first series alone; without any series its range comes from
      // an empty list.
      WaterfallRange(FSeries.empty() ? std::vector<double>() : FSeries[0].Data, int(FLabels.size()), FRefLines, lo, hi);
      frame(true, lo, hi, true);
      PaintWaterfall(p, FPlotArea, T, lo, hi);
      break;
    case TUIChartType::ctCombo:
      frame(true, lo, hi);
      PaintCombo(p, FPlotArea, T, lo, hi);
      break;
    case TUIChartType::ctBoxPlot:
      frame(false, lo, hi);
      PaintBoxPlot(p, FPlotArea, T, lo, hi);
      break;
    case TUIChartType::ctCandlestick:
      frame(false, lo, hi);
      PaintCandlesticks(p, FPlotArea, T, lo, hi);
      break;
    case TUIChartType::ctGauge: PaintGauge(p, content, T); break;
    case TUIChartType::ctProgress: PaintProgress(p, content, T); break;
    case TUIChartType::ctBullet: PaintBullet(p, content, T); break;
    case TUIChartType::ctRadar: PaintRadar(p, content, T); break;
    // Tiles and cells keep the title's side margins, inside the chart.
    case TUIChartType::ctHeatmap: PaintHeatmap(p, content.adjusted(16, 0, -16, 0), T); break;
    case TUIChartType::ctFunnel: PaintFunnel(p, content, T); break;
    case TUIChartType::ctTreemap: PaintTreemap(p, content.adjusted(16, 0, -16, 0), T); break;
    case TUIChartType::ctLine:
    case TUIChartType::ctArea:
    case TUIChartType::ctScatter:
      frame(true, lo, hi);
      PaintLineSeries(p, FPlotArea, T, lo, hi, FChartType == TUIChartType::ctArea);
      break;
  }
  // Reads the hit shapes just recorded while the data is still narrowed, so its columns match
  // them. The overlays come last and lie on top.
  ComputeColumnX();
  PaintOverlays(p, AFull, T);
}

void TUIChart::PaintTitle(QPainter& p, const QRectF& AFull, const TUITokens& T, QRectF& AContent) {
  AContent = AFull;
  // Height used by the heading. The content starts 12 pixels down without a title, 34 with one and
  // 50 with a subtitle; a subtitle without a title is not shown.
  float h = 8;
  if (!FTitle.isEmpty()) {
    const QFont f = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.MD.Size,
                                            T.Typography.WeightSemiBold);
    DrawTextInRect(p, FTitle, QRectF(QPointF(AFull.left() + 16, AFull.top() + 10), QPointF(AFull.right() - 16, AFull.top() + 30)),
                   f, T.Color.FG, TUITextAlign::taLeft, true);
    h = 30;
    if (!FSubtitle.isEmpty()) {
      const QFont fs = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
      DrawTextInRect(p, FSubtitle,
                     QRectF(QPointF(AFull.left() + 16, AFull.top() + 30), QPointF(AFull.right() - 16, AFull.top() + 46)),
                     fs, T.Color.FGSubtle, TUITextAlign::taLeft, true);
      h = 46;
    }
  }
  AContent.setTop(AFull.top() + h + 4);
}

void TUIChart::PaintLegend(QPainter& p, const QRectF& AFull, const TUITokens& T, QRectF& AContent) {
  // Cleared before the early returns, so a legend that is switched off leaves nothing to click.
  FLegendRects.clear();
  if (!FShowLegend || FSeries.empty()) return;
  const QFont f = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, 400);
  const qreal y = AFull.bottom() - 22;
  qreal x = AFull.left() + 16;
  switch (FChartType) {
    case TUIChartType::ctHeatmap: {
      AContent.setBottom(y - 6);
      x += 44;  // "Menos" goes left of the scale, inside the chart
      // At most 200 wide, less in narrow charts: 32 for the margins, 44 for the word on the left
      // and 40 for the one on the right. A chart 300 wide leaves 184.
      const qreal w = std::min<qreal>(200, AFull.width() - 32 - 44 - 40);
      const QRectF bar(x, y + 4, std::max<qreal>(0, w), 10);
      FillRoundRect(p, bar, 3, T.Color.BGSubtle);
      QLinearGradient g(bar.topLeft(), bar.topRight());
      g.setColorAt(0, ToQColor(ColorWithAlpha(T.Color.Primary, 0.1f)));
      g.setColorAt(1, ToQColor(ColorWithAlpha(T.Color.Primary, 0.88f)));
      p.setPen(Qt::NoPen);
      p.setBrush(g);
      p.drawRoundedRect(bar, 3, 3);
      p.setBrush(Qt::NoBrush);
      DrawRoundBorder(p, bar, 3, ColorWithAlpha(T.Color.Border, 0.5f), 0.75f);
      DrawTextInRect(p, UITranslate(QStringLiteral("Menos")), QRectF(x - 44, y, 40, 20), f, T.Color.FGSubtle,
                     TUITextAlign::taRight, true);
      DrawTextInRect(p, UITranslate(QStringLiteral("Mais")), QRectF(x + w + 4, y, 36, 20), f, T.Color.FGSubtle,
                     TUITextAlign::taLeft, true);
      return;
    }
    case TUIChartType::ctPie:
    case TUIChartType::ctDonut:
    case TUIChartType::ctFunnel:
    case TUIChartType::ctTreemap: {
      // Without labels there is nothing to name.
      const int n = int(FLabels.size());
      if (n == 0) return;
      std::vector<qreal> itemW(n);
      // The 16 is the swatch of 12 plus a gap of 4 before the text.
      for (int i = 0; i < n; ++i) itemW[i] = MeasureText(FLabels[i], f) + 16;
      int perRow = 0, rowCount = 0;
      CategoryLegendRows(itemW, AFull.width(), perRow, rowCount);
      // The legend grows upwards from the bottom edge by 22 per row, and the content ends 6 above
      // its first row.
      const qreal y0 = AFull.bottom() - 22.0 * rowCount;
      AContent.setBottom(y0 - 6);
      qreal rowY = y0;
      for (int i = 0; i < n; ++i) {
        if (i % perRow == 0) {
          // Each row is measured when its first item comes up, so a short last row is centred by
          // itself.
          qreal rowW = 0;
          for (int j = i; j < std::min(n, i + perRow); ++j) rowW += itemW[j] + (j > i ? 16 : 0);
          x = AFull.left() + (AFull.width() - rowW) / 2;
          rowY = y0 + 22.0 * (i / perRow);
        }
        const QRectF sw(x, rowY + 2, 12, 16);
        FillRoundRect(p, sw, 2, SeriesColor(i, T));
        // One rectangle per item in index order. LegendHitTest returns this position as the
        // category, or as the series in the default case below, so no item may be skipped.
        FLegendRects.push_back(sw);
        DrawTextInRect(p, FLabels[i], QRectF(QPointF(x + 16, rowY), QPointF(x + itemW[i], rowY + 20)), f,
                       T.Color.FGSubtle, TUITextAlign::taLeft, true);
        x += itemW[i] + 16;
      }
      return;
    }
    default: {
      AContent.setBottom(y - 6);
      for (int i = 0; i < int(FSeries.size()); ++i) {
        // A hidden series stays in the legend, only fainter, because clicking its swatch is the
        // way to show it again.
        const bool hidden = !FSeries[i].Visible;
        const QRectF sw(x, y + 2, 12, 16);
        if (FChartType == TUIChartType::ctWaterfall || FChartType == TUIChartType::ctCandlestick) {
          // These draw rises and falls in their own two colours, not the series colour.
          const float a = hidden ? 0.3f : 0.85f;
          FillRoundRect(p, QRectF(sw.topLeft(), QSizeF(12, 8)), 2, ColorWithAlpha(T.Color.Success, a));
          FillRoundRect(p, QRectF(QPointF(sw.left(), sw.top() + 8), QSizeF(12, 8)), 2, ColorWithAlpha(T.Color.Error, a));
        } else {
          FillRoundRect(p, sw, 2, hidden ? ColorWithAlpha(SeriesColor(i, T), 0.3f) : SeriesColor(i, T));
        }
        FLegendRects.push_back(sw);
        x += 16;
        const qreal w = MeasureText(FSeries[i].Name, f);
        DrawTextInRect(p, FSeries[i].Name, QRectF(x, y, w + 1, 20), f,
                       hidden ? ColorWithAlpha(T.Color.FGSubtle, 0.4f) : T.Color.FGSubtle, TUITextAlign::taLeft, true);
        x += w + 16;
      }
    }
  }
}

void TUIChart::PaintValueAxis(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  const qreal L = APlot.left(), Tp = APlot.top(), R = APlot.right(), B = APlot.bottom(), H = APlot.height();
  const QFont f = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, 400);
  const TAlphaColor axis = ColorWithAlpha(T.Color.Border, 0.8f), grid = ColorWithAlpha(T.Color.Border, 0.25f);
  StrokeLine(p, {L, Tp}, {L, B}, axis, 0.5f, false);
  StrokeLine(p, {L, B}, {R, B}, axis, 0.5f, false);
  if (FHasRightAxis) StrokeLine(p, {R, Tp}, {R, B}, axis, 0.5f, false);
  const double span = AMax - AMin;
  for (int i = 0; i <= 5; ++i) {
    // Six ticks in five equal steps. A range of 0..100 gives 0, 20, 40, 60, 80 and 100, the round
    // steps NiceCeiling aimed for.
    const double v = AMin + span * i / 5;
    // Without a span every tick falls on the bottom line instead of dividing by zero.
    const qreal y = span != 0 ? B - H * (v - AMin) / span : B;
    if (i > 0) StrokeLine(p, {L, y}, {R, y}, grid, 0.5f, false);
    const QString text = ValueText(v);
    FTickTexts << text;
    const qreal w = MeasureText(text, f);
    DrawTextInRect(p, text, QRectF(QPointF(L - w - 6, y - 9), QPointF(L - 4, y + 9)), f, T.Color.FGSubtle,
                   TUITextAlign::taRight, false);
    // The right axis shares the heights and grid lines of the left and only reads them in its own
    // range: on the third line, left 0..100 shows 40 while right 0..50 shows 20.
    if (FHasRightAxis)
      DrawTextInRect(p, FormatAxisValue(FRightMinY + (FRightMaxY - FRightMinY) * i / 5),
                     QRectF(QPointF(R + 4, y - 9), QPointF(R + 48, y + 9)), f, ColorWithAlpha(T.Color.FGSubtle, 0.75f),
                     TUITextAlign::taLeft, false);
  }
}

void TUIChart::PaintCategoryAxis(QPainter& p, const QRectF& APlot, const TUITokens& T) {
  const int n = int(FLabels.size());
  if (n == 0) return;
  const QFont f = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1, 400);
  const qreal slot = APlot.width() / n;
  qreal widest = 0;
  // Measures only the labels of the zoom window, so zooming in widens the slots and can bring
  // skipped labels back.
  for (const QString& s : FLabels) widest = std::max(widest, MeasureText(s, f));
  const int step = CategoryAxisStep(widest, slot);
  // Half the width of the text's rectangle. It is centred on the slot and may reach into
  // neighbouring slots, which the step keeps free of labels.
  const qreal half = std::max<qreal>(30, (widest + 12) / 2);
  for (int i = 0; i < n; i += step) {
    const qreal x = APlot.left() + (i + 0.5) * slot;
    DrawTextInRect(p, FLabels[i], QRectF(QPointF(x - half, APlot.bottom() + 4), QPointF(x + half, APlot.bottom() + 20)),
                   f, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  }
}

void TUIChart::PaintReferenceLines(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  // Without a range the height of a line cannot be worked out, as the formula below divides by it.
  if (FRefLines.empty() || AMax == AMin) return;
  const QFont f = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1,
                                          T.Typography.WeightMedium);
  const qreal L = APlot.left(), R = APlot.right(), B = APlot.bottom(), H = APlot.height();
  for (const TUIReferenceLine& r : FRefLines) {
    // The negated form also skips NaN, which fails both comparisons.
    if (!(r.Value >= AMin && r.Value <= AMax)) continue;
    const TAlphaColor c = r.Color ? r.Color : T.Color.Warning;
    const qreal y = B - H * (r.Value - AMin) / (AMax - AMin);
    QRectF badge;
    // Without a caption the badge stays null, and the line then runs to the right edge.
    if (!r.Caption.isEmpty()) {
      const qreal w = MeasureText(r.Caption, f) + 8;
      badge = QRectF(QPointF(R - w - 2, y - 9), QPointF(R - 2, y + 7));
    }
    QPen pen(ToQColor(c), 1.25);
    pen.setCapStyle(Qt::FlatCap);
    if (r.Dash) pen.setDashPattern({6 / 1.25, 4 / 1.25});  // in pen widths
    p.setPen(pen);
    // The line stops short of its caption instead of striking it through.
    p.drawLine(QPointF(L, y), QPointF(badge.isNull() ? R : badge.left() - 3, y));
    p.setPen(Qt::NoPen);
    if (!badge.isNull()) {
      const TAlphaColor fill = MixColor(T.Color.BG, c, 0.18f);
      FillRoundRect(p, badge, 3, fill);
      // The caption uses the line's colour on a light tint of it, adjusted where needed towards a
      // contrast of 4.5 with that tint.
      DrawTextInRect(p, r.Caption, badge, f, EnsureContrast(c, fill, T.Color.FG, 4.5f), TUITextAlign::taCenter, true);
    }
  }
}

// ---- painters: lines, bars, pies ------------------------------------------------------------

void TUIChart::PaintLineSeries(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax,
                               bool AArea) {
  if (FSeries.empty()) return;
  const qreal L = APlot.left(), Tp = APlot.top(), B = APlot.bottom(), W = APlot.width(), H = APlot.height();
  FHitPts.assign(FSeries.size(), {});
  // The hit points mirror the shape of the data, and (0, 0) means nothing was drawn there. This
  // happens before the early return, so lookups by series and index work even when the plot has no
  // size.
  for (size_t i = 0; i < FSeries.size(); ++i) FHitPts[i].assign(FSeries[i].Data.size(), QPointF(0, 0));
  if (W <= 0 || H <= 0) return;
  const bool scatter = FChartType == TUIChartType::ctScatter;
  // Lines and areas are uncovered from left to right by a clip; scatter points are not clipped but
  // fade and grow one by one.
  const float reveal = scatter ? 1 : LineRevealProgress(FAnimPhase);
  const float lineAlpha = scatter ? PointEnterProgress(FAnimPhase, 0, 1).Alpha : 1;
  p.save();
  // The 8 extra pixels around the plot keep dots and hover rings at its edge from being cut. The
  // clip ends with the restore below.
  if (reveal < 1) p.setClipRect(QRectF(QPointF(L - 8, Tp - 8), QPointF(L + W * reveal, B + 8)));
  const QFont lf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1,
                                           T.Typography.WeightMedium);
  try {
    for (int i = 0; i < int(FSeries.size()); ++i) {
      const TUIChartSeries& s = FSeries[i];
      const int n = int(s.Data.size());
      if (!s.Visible || n == 0) continue;
      const TAlphaColor c = SeriesColor(i, T);
      const qreal w = W / n;
      double lo = AMin, hi = AMax;
      if (s.YAxis == TUISeriesYAxis::yaRight && FHasRightAxis) {
        lo = FRightMinY;
        hi = FRightMaxY;
      }
      const double span = hi - lo != 0 ? hi - lo : 1;
      std::vector<QPointF> pts(n);
      std::vector<bool> valid(n);
      for (int j = 0; j < n; ++j) {
        // Points sit in the middle of their slots. In a range of 0..100 with B = 300 and H = 200,
        // the value 25 lands at y = 250.
        pts[j] = QPointF(L + (j + 0.5) * w, B - H * (s.Data[j] - lo) / span);
        // The position is tested too, because a finite value can still overflow in the arithmetic
        // above.
        valid[j] = IsChartValue(s.Data[j]) && std::isfinite(pts[j].y());
      }
      // A missing value breaks the line; each run of values is drawn on its own.
      std::vector<std::pair<int, int>> runs;
      for (int j = 0; j < n; ++j) {
        if (!valid[j]) continue;
        // A gap starts another run: values present at 0, 1 and 3 give the runs 0..1 and 3..3.
        if (runs.empty() || runs.back().second != j - 1)
          runs.push_back({j, j});
        else
          runs.back().second = j;
      }
      if (AArea) {
        QLinearGradient g(QPointF(0, Tp), QPointF(0, B));
        g.setColorAt(0, ToQColor(ColorWithAlpha(c, 0.35f)));
        g.setColorAt(1, ToQColor(ColorWithAlpha(c, 0.02f)));
        for (const auto& [a, b] : runs) {
          // Each run closes down to the plot's bottom edge below its own first and last point, so
          // a gap in the data stays open in the fill.
          QPainterPath path(QPointF(pts[a].x(), B));
          for (int j = a; j <= b; ++j) path.lineTo(pts[j]);
          path.lineTo(pts[b].x(), B);
          path.closeSubpath();
          p.fillPath(path, g);
        }
      }
      QPen pen(ToQColor(ColorWithAlpha(c, lineAlpha)), 2);
      pen.setCapStyle(Qt::RoundCap);
      pen.setJoinStyle(Qt::RoundJoin);
      for (const auto& [a, b] : runs) {
        // A single value between two gaps has no line; the dot painted further down is what shows
        // it.
        if (a == b) continue;
        QPainterPath path(pts[a]);
        for (int j = a + 1; j <= b; ++j) {
          // Both control points sit halfway across, at the heights of the two ends. The curve
          // leaves and reaches each value horizontally and never rises above or dips below the two
          // values it joins.
          const qreal m = (pts[j - 1].x() + pts[j].x()) / 2;
          path.cubicTo(QPointF(m, pts[j - 1].y()), QPointF(m, pts[j].y()), pts[j]);
        }
        p.strokePath(path, pen);
      }
      p.setPen(Qt::NoPen);
      for (int j = 0; j < n; ++j) {
        if (!valid[j]) continue;
        // Recorded only for values that are drawn, so missing ones keep the (0, 0) mark.
        FHitPts[i][j] = pts[j];
        const bool hovered = FHoverSeries == i && FHoverPoint == j;
        float radius = hovered ? 5 : 3;
        TAlphaColor pc = c;
        if (scatter) {
          const TUIPointEnter pe = PointEnterProgress(FAnimPhase, j, n);
          radius *= pe.Scale;
          pc = ColorWithAlpha(c, pe.Alpha);
        }
        if (hovered) {
          p.setBrush(ToQColor(ColorWithAlpha(c, 0.25f)));
          p.drawEllipse(pts[j], 9, 9);
        }
        p.setBrush(ToQColor(pc));
        p.drawEllipse(pts[j], radius, radius);
        if (FShowDataLabels)
          DrawTextInRect(p, ValueText(s.Data[j]),
                         QRectF(QPointF(pts[j].x() - 20, pts[j].y() - 18), QPointF(pts[j].x() + 20, pts[j].y() - 4)), lf,
                         T.Color.FGSubtle, TUITextAlign::taCenter, true);
      }
      p.setBrush(Qt::NoBrush);
    }
  } catch (...) {
    // Also takes the reveal clip away before the error travels on.
    p.restore();
    throw;
  }
  p.restore();
}

void TUIChart::PaintGroupedBars(QPainter& p, const QRectF& APlot, const TUITokens& T, double AMin, double AMax) {
  // The bar width is shared among the visible series only, so hiding one makes the others wider.
  const int v = int(std::count_if(FSeries.begin(), FSeries.end(), [](const TUIChartSeries& s) { return s.Visible; }));
  if (FSeries.empty() || v == 0) return;
  const qreal L = APlot.left(), R = APlot.right(), B = APlot.bottom(), W = APlot.width(), H = APlot.height();
  const double span = AMax - AMin != 0 ? AMax - AMin : 1;
  const int g = FLabels.isEmpty() ? 1 : int(FLabels.size());
  // The gaps never take more than 30 % of the width: with many categories a
  // fixed share per gap would leave the bars no room at all.
  const qreal gap = std::min(W * 0.04, W * 0.3 / (g + 1));
  const qreal groupW = (W - gap * (g + 1)) / g;
  const qreal inner = std::max<qreal>(1, groupW * 0.05);
  const qreal barW = (groupW - inner * (v + 1)) / v;
  FHitRects.assign(FSeries.size(), {});
  for (size_t i = 0; i < FSeries.size(); ++i) FHitRects[i].assign(FSeries[i].Data.size(), QRectF());
  // With very many bars the inner gaps of at least 1 pixel can use up a whole group, and barW is
  // then not above 0. The hit rectangles already have their shape by then, all empty.
  if (W <= 0 || H <= 0 || barW <= 0) return;
  // Height of the value 0. With -50..100 on a plot 300 high it is 100 above the bottom; with a
  // range from 0 it is the bottom itself.
  const qreal z = B - H * (0 - AMin) / span;
  if (AMin < 0) StrokeLine(p, {L, z}, {R, z}, ColorWithAlpha(T.Color.FG, 0.3f), 1, false);
  const QFont lf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1,
                                           T.Typography.WeightMedium);
  struct TBarLabel {
    QRectF Bar;
    QString Text;
    bool Up;
  };
  std::vector<TBarLabel> labels;
  // Position among the visible series, which places the bar. Colour, hit shapes and hover keep
  // using i, so hiding a series does not recolour the others.
  int k = -1;
  for (int i = 0; i < int(FSeries.size()); ++i) {
    const TUIChartSeries& s = FSeries[i];
    if (!s.Visible) continue;
    ++k;
    const TAlphaColor c = SeriesColor(i, T);
    const int n = int(s.Data.size());
    for (int j = 0; j < n; ++j) {
      const double value = s.Data[j];
      if (!IsChartValue(value)) continue;
      const qreal x = L + gap * (j + 1) + groupW * j + inner * (k + 1) + barW * k;
      const qreal y = B - H * (value - AMin) / span;
      const float pr = BarEnterProgress(FAnimPhase, j, n);
      // Bars grow away from the zero line, upwards for values from 0 and downwards for negative
      // ones, so the rectangle is never upside down.
      const QRectF bar = value >= 0 ? QRectF(QPointF(x, z - (z - y) * pr), QPointF(x + barW, z))
                                    : QRectF(QPointF(x, z), QPointF(x + barW, z + (y - z) * pr));
      // The animated rectangle is stored, so during the enter animation a bar is hit only where it
      // is already drawn.
      FHitRects[i][j] = bar;
      const bool hovered = FHoverSeries == i && FHoverPoint == j;
      if (bar.height() > 0) FillRoundRect(p, bar, hovered ? 3 : 2, ColorWithAlpha(c, hovered ? 1.0f : 0.85f));
      if (FShowDataLabels) labels.push_back({bar, ValueText(value), value >= 0});
    }
  }
  // Labels after every bar: each moves off the bars and the labels placed
  // before it, and one with no room left is not drawn.
  std::vector<QRectF> taken;
  // The bars of all series are obstacles before the first label is placed, including those drawn
  // after the label's own bar.
  for (const TBarLabel& l : labels) taken.push_back(l.Bar);
  const qreal lw = 4, lh = 14;
  for (const TBarLabel& l : labels) {
    const qreal w = MeasureText(l.Text, lf) + lw;
    QRectF r(QPointF(l.Bar.center().x() - w / 2, l.Up ? l.Bar.top() - 2 - lh : l.Bar.bottom() + 2), QSizeF(w, lh));
    // Each try jumps just past the first obstacle found, in the label's own direction. The limit
    // of 8 keeps crowded charts cheap, and the test after the loop catches a label that is still
    // covered.
    for (int tries = 0; tries < 8; ++tries) {
      const auto hit = std::find_if(taken.begin(), taken.end(), [&r](const QRectF& o) { return o.intersects(r); });
      if (hit == taken.end()) break;
      r.moveTop(l.Up ? hit->top() - 2 - lh : hit->bottom() + 2);
    }
    const bool clear = std::none_of(taken.begin(), taken.end(), [&r](const QRectF& o) { return o.intersects(r); });
    // A label may leave the plot by at most its own height above or below.
    if (!clear || r.top() < APlot.top() - lh || r.bottom() > APlot.bottom() + lh) continue;
    // A placed label becomes an obstacle for those that follow; a skipped one does not.
    taken.push_back(r);
    DrawTextInRect(p, l.Text, r, lf, T.Color.FGSubtle, TUITextAlign::taCenter, true);
  }
}

void TUIChart::PaintPie(QPainter& p, const QRectF& AContent, const TUITokens& T, bool ADonut) {
  // Only the first series is drawn; each of its values is a slice and takes the label of the same
  // index.
  if (FSeries.empty() || FSeries[0].Data.empty()) return;
  const std::vector<double>& data = FSeries[0].Data;
  double total = 0;
  for (double v : data)
    if (IsChartValue(v) && v > 0) total += v;
  if (!(total > 0) || !std::isfinite(total)) return;
  const TUIPieEnter pe = PieEnterProgress(FAnimPhase);
  const QPointF centre = AContent.center();
  const qreal R = std::max<qreal>(0, (std::min(AContent.width(), AContent.height()) / 2 - 8) * pe.Scale);
  const qreal r = ADonut ? 0.45 * R : 0;
  FHitCenter = centre;
  FHitRadius = float(R);
  // One entry per value, with the start angle in x and the sweep in y, both in degrees.
  // ChartHitTest, HighlightAnchor and PieLabelLayout read them in this form.
  FHitAngles.assign(data.size(), QPointF());
  if (R <= 0) return;
  const QFont pf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightMedium);
  const QFont lf = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size - 1,
                                           T.Typography.WeightMedium);
  const auto at = [&](qreal radius, double deg) {
    return QPointF(centre.x() + radius * std::cos(deg * kChartDegToRad), centre.y() + radius * std::sin(deg * kChartDegToRad));
  };
  const QRectF outer(centre.x() - R, centre.y() - R, 2 * R, 2 * R);
  const QRectF innerR(centre.x() - r, centre.y() - r, 2 * r, 2 * r);
  std::vector<QRectF> percentRects(data.size());
  std::vector<QString> labelTexts(data.size());
  std::vector<qreal> labelWidths(data.size(), 0);
  double a = pe.StartAngle;
  for (int i = 0; i < int(data.size()); ++i) {
    const double value = IsChartValue(data[i]) ? data[i] : 0;
    // Share first: value × 360 overflows for values near the largest double.
    const double sweep = std::max(0.0, value) / total * 360 * pe.Progress;
    FHitAngles[i] = QPointF(a, sweep);
    // Only the drawn arc is capped, so its two ends stay apart when one value holds the whole
    // total. The hit angle and the start of the next slice use the full sweep.
    const double d = std::min(sweep, 359.9);
    const double m = a + sweep / 2;
    const bool hovered = i == FHoverPoint;
    if (hovered) {
      p.save();
      // The hovered slice slides 4 pixels outwards along its middle. Its texts and hit angles stay
      // put, so the pointer does not lose the slice because it moved.
      p.translate(4 * std::cos(m * kChartDegToRad), 4 * std::sin(m * kChartDegToRad));
    }
    // Angles run clockwise on screen; Qt's arcs run the other way.
    QPainterPath path;
    if (!ADonut) {
      path.moveTo(centre);
      path.lineTo(at(R, a));
      path.arcTo(outer, -a, -d);
    } else {
      path.moveTo(at(r, a));
      path.lineTo(at(R, a));
      path.arcTo(outer, -a, -d);
      path.lineTo(at(r, a + d));
      // The inner arc runs back in the opposite direction, hence the positive sweep; together with
      // the outer arc it encloses the ring piece.
      path.arcTo(innerR, -(a + d), d);
    }
    path.closeSubpath();
    if (d > 0) {
      p.fillPath(path, ToQColor(ColorWithAlpha(SeriesColor(i, T), kChartSliceAlpha)));
      QPen gapPen(ToQColor(T.Color.BG), 1.5);
      p.strokePath(path, gapPen);
    }
    if (hovered) p.restore();
    // Judged by the share and not by the animated sweep, so percentages do not pop up one after
    // another while the pie opens. Smaller slices keep an empty rectangle in percentRects.
    if (value / total >= 0.05) {
      // The middle of the ring lies at 0.725 R with the hole of 0.45 R; in a full pie the text
      // sits at 0.6 R.
      const QPointF c = at(ADonut ? (r + R) / 2 : 0.6 * R, m);
      const QString pct = QString::number(value / total * 100, 'f', 0) + QLatin1Char('%');
      const qreal pw = MeasureText(pct, pf);
      percentRects[i] = QRectF(c.x() - pw / 2, c.y() - 8, pw, 16);
      DrawTextInRect(p, pct, QRectF(c.x() - 18, c.y() - 8, 36, 16), pf, ChartSliceInk(SeriesColor(i, T), T.Color.BG),
                     TUITextAlign::taCenter, false);
    }
    if (FShowDataLabels) {
      QString text = ValueText(value);
      if (i < FLabels.size() && !FLabels[i].isEmpty()) text = FLabels[i] + QStringLiteral(": ") + text;
      labelTexts[i] = text;
      labelWidths[i] = MeasureText(text, lf);
    }
    a += sweep;
  }
  if (!FShowDataLabels) return;
  // A label goes inside its slice only when all of it fits there; else outside
  // with a leader line, or not at all: never cut off.
  const std::vector<TUIPieLabel> labels =
      PieLabelLayout(centre, R, r, FHitAngles, labelWidths, percentRects, AContent);
  for (size_t i = 0; i < labels.size(); ++i) {
    const TUIPieLabel& l = labels[i];
    if (l.Kind == TUIPieLabelKind::plInside) {
      DrawTextInRect(p, labelTexts[i], l.Rect.adjusted(-1, 0, 1, 0), lf, ChartSliceInk(SeriesColor(int(i), T), T.Color.BG),
                     TUITextAlign::taCenter, false);
    } else if (l.Kind == TUIPieLabelKind::plOutside) {
      QPainterPath leader(l.Rim);
      leader.lineTo(l.Elbow);
      leader.lineTo(l.End);
      p.strokePath(leader, QPen(ToQColor(ColorWithAlpha(T.Color.FGSubtle, 0.7f)), 1));
      DrawTextInRect(p, labelTexts[i], l.Rect.adjusted(-1, 0, 1, 0), lf, T.Color.FGSubtle, TUITextAlign::taCenter, false);
    }
  }
}

// ---- zoom window, hover and hit tests ---------------------------------------------------------

namespace {
// In the default rounding mode halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
int RoundNear(double v) { return int(std::nearbyint(v)); }
// Works on whole pixels with the right and bottom edges excluded, so two rectangles that share an
// edge never both claim a pixel. Edges at 10.4 and 20.6 cover x from 10 up to but not including
// 21. An empty rectangle contains nothing.
bool RoundedContains(const QRectF& R, double AX, double AY) {
  const QRect r(QPoint(RoundNear(R.left()), RoundNear(R.top())), QPoint(RoundNear(R.right()) - 1, RoundNear(R.bottom()) - 1));
  return AX >= r.left() && AX < r.left() + r.width() && AY >= r.top() && AY < r.top() + r.height();
}
}  // namespace

// Data may have been replaced since the last paint. If the label count differs, the old window no
// longer fits and the full view takes its place.
void TUIChart::SyncView() {
  if (FLabels.size() != FView.Count()) FView = TUIChartView(int(FLabels.size()));
}

// The one place where zooming and panning take effect. An unchanged view returns early, so neither
// a repaint nor OnZoomChanged follows.
void TUIChart::ApplyView(const TUIChartView& AView) {
  if (AView.SameAs(FView)) return;
  FView = AView;
  // Hover indices count from the window's start and would name other data once the window has
  // moved.
  FHoverSeries = -1;
  FHoverPoint = -1;
  update();
  if (OnZoomChanged) OnZoomChanged(this, FView.First(), FView.Last());
}

void TUIChart::ResetZoom() {
  SyncView();
  // Changes a copy, because ApplyView has to compare it with the present view to tell whether
  // anything changed.
  TUIChartView v = FView;
  v.Reset();
  ApplyView(v);
}

void TUIChart::ZoomTo(int AFirst, int ALast) {
  SyncView();
  TUIChartView v = FView;
  v.Select(AFirst, ALast);
  ApplyView(v);
}

int TUIChart::ViewFirst() {
  SyncView();
  return FView.First();
}

int TUIChart::ViewLast() {
  SyncView();
  return FView.Last();
}

bool TUIChart::IsZoomed() {
  SyncView();
  return FView.IsZoomed();
}

// Negative hover codes, including the -2 of a hovered legend item, count as no highlight.
int TUIChart::HighlightSeries() const { return FHoverSeries >= 0 && FHoverPoint >= 0 ? FHoverSeries : -1; }

int TUIChart::HighlightPoint() const {
  // Turns the index within the window into an index of the full data.
  return FHoverSeries >= 0 && FHoverPoint >= 0 ? WindowOffset() + FHoverPoint : -1;
}

bool TUIChart::CanZoomPan() const {
  return FZoomPanEnabled && IsCategoryChart() && FLabels.size() > 2 && FActiveBackend == TUIChartBackend::cbSkia;
}

bool TUIChart::IsCategoryLegend() const {
  return FChartType == TUIChartType::ctPie || FChartType == TUIChartType::ctDonut ||
         FChartType == TUIChartType::ctFunnel || FChartType == TUIChartType::ctTreemap;
}

int TUIChart::FirstVisibleSeries() const {
  for (int i = 0; i < int(FSeries.size()); ++i)
    if (FSeries[i].Visible) return i;
  return -1;
}

int TUIChart::LegendHitTest(float AX, float AY) const {
  // Swatches alone are tested, not the texts beside them.
  for (int i = 0; i < int(FLegendRects.size()); ++i)
    if (RoundedContains(FLegendRects[i], AX, AY)) return i;
  return -1;
}

// Finds the shape under a pixel and returns indices within the zoom window. Both outputs stay
// untouched when nothing is hit.
bool TUIChart::ChartHitTest(int AX, int AY, int& ASeries, int& APoint) const {
  const auto nearPoint = [&](double ADist) {
    for (int s = 0; s < int(FHitPts.size()); ++s)
      for (int j = 0; j < int(FHitPts[s].size()); ++j) {
        const QPointF& q = FHitPts[s][j];
        if (q == QPointF(0, 0)) continue;  // no point drawn there
        // Takes the first point within reach in series order, not the closest one.
        if (std::hypot(q.x() - AX, q.y() - AY) <= ADist) {
          ASeries = s;
          APoint = j;
          return true;
        }
      }
    return false;
  };
  switch (FChartType) {
    case TUIChartType::ctLine:
    case TUIChartType::ctArea:
    case TUIChartType::ctScatter:
    case TUIChartType::ctBubble: return nearPoint(8);
    case TUIChartType::ctRadar: return nearPoint(10);
    case TUIChartType::ctGauge: return false;
    case TUIChartType::ctPie:
    case TUIChartType::ctDonut: {
      const double dx = AX - FHitCenter.x(), dy = AY - FHitCenter.y();
      if (FHitAngles.empty() || std::hypot(dx, dy) > FHitRadius) return false;
      // atan2 gives -180..180, but slices may start at -90 and run on past 180. Whole turns are
      // added until the angle is no longer before the slice: -135 becomes 225 for a slice starting
      // at -90. Only the outer radius is tested, so the hole of a donut belongs to its slices.
      double angle = std::atan2(dy, dx) / kChartDegToRad;
      for (int i = 0; i < int(FHitAngles.size()); ++i) {
        const double start = FHitAngles[i].x(), sweep = FHitAngles[i].y();
        while (angle < start - 0.001) angle += 360;
        if (angle >= start && angle < start + sweep) {
          ASeries = 0;
          APoint = i;
          return true;
        }
      }
      return false;
    }
    default:
      for (int s = 0; s < int(FHitRects.size()); ++s)
        for (int j = 0; j < int(FHitRects[s].size()); ++j)
          if (RoundedContains(FHitRects[s][j], AX, AY)) {
            ASeries = s;
            APoint = j;
            return true;
          }
      return false;
  }
}

int TUIChart::NearestSeriesAt(int AIndex, const QPointF& AP) const {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One candidate per series, so the position found is the series index. NaN marks a series with
  // nothing drawn in this column.
  std::vector<QPointF> candidates(FSeries.size(), QPointF(nan, nan));
  bool any = false;
  for (int k = 0; k < int(FSeries.size()); ++k) {
    if (!FSeries[k].Visible || AIndex < 0) continue;
    if (k < int(FHitRects.size()) && AIndex < int(FHitRects[k].size()) && FHitRects[k][AIndex].width() > 0) {
      candidates[k] = FHitRects[k][AIndex].center();
      any = true;
    } else if (k < int(FHitPts.size()) && AIndex < int(FHitPts[k].size()) && FHitPts[k][AIndex] != QPointF(0, 0)) {
      candidates[k] = FHitPts[k][AIndex];
      any = true;
    }
  }
  // A column without any shape falls back to the first visible series, or to -1 when all are
  // hidden.
  return any ? NearestPointIndex(candidates, AP) : FirstVisibleSeries();
}

// Looks for a drawn point first, then a bar's top centre, then the middle of a pie slice at 0.6 of
// the radius. It returns false when the last frame drew nothing for the highlight.
bool TUIChart::HighlightAnchor(QPointF& AAnchor) const {
  const int s = FHoverSeries, p = FHoverPoint;
  if (s < 0 || p < 0) return false;
  if (s < int(FHitPts.size()) && p < int(FHitPts[s].size()) && FHitPts[s][p] != QPointF(0, 0)) {
    AAnchor = FHitPts[s][p];
    return true;
  }
  if (s < int(FHitRects.size()) && p < int(FHitRects[s].size()) && FHitRects[s][p].width() > 0) {
    AAnchor = QPointF(FHitRects[s][p].center().x(), FHitRects[s][p].top());
    return true;
  }
  if ((FChartType == TUIChartType::ctPie || FChartType == TUIChartType::ctDonut) && p < int(FHitAngles.size())) {
    const double m = (FHitAngles[p].x() + FHitAngles[p].y() / 2) * kChartDegToRad;
    AAnchor = FHitCenter + 0.6 * FHitRadius * QPointF(std::cos(m), std::sin(m));
    return true;
  }
  return false;
}

bool TUIChart::NearestPoint(float AX, float AY, int& ASeries, int& APoint) {
  ASeries = -1;
  APoint = -1;
  int s = -1, c = -1;
  // Category charts snap to the nearest column wherever the pointer is; other types need a direct
  // hit. The returned point is an index of the full data.
  if (IsCategoryChart()) {
    c = NearestValueIndex(FColumnX, AX);
    if (c < 0) return false;
    s = NearestSeriesAt(c, QPointF(AX, AY));
    if (s < 0) return false;
  } else if (!ChartHitTest(RoundNear(AX), RoundNear(AY), s, c)) {
    return false;
  }
  ASeries = s;
  APoint = WindowOffset() + c;
  return true;
}

// -1 means nothing is hovered, -2 a legend item whose index is in APoint, and 0 or more a series
// with a point counted within the window. It asks for no repaint; the callers do.
void TUIChart::SetHover(int ASeries, int APoint) {
  FHoverSeries = ASeries;
  FHoverPoint = APoint;
}

// ---- mouse ----------------------------------------------------------------------------------

void TUIChart::ChartMouseDown(Qt::MouseButton AButton, bool AShift, bool ADouble, const QPointF& APos) {
  FMouseX = RoundNear(APos.x());
  FMouseY = RoundNear(APos.y());
  FKeyNav = false;
  if (focusPolicy() != Qt::NoFocus && isVisible() && !hasFocus()) setFocus(Qt::MouseFocusReason);
  const bool inPlot = CanZoomPan() && FPlotArea.contains(QPointF(FMouseX, FMouseY));
  // The first press of a double click has already armed a pan, so it is disarmed before the zoom
  // is reset.
  if (inPlot && AButton == Qt::LeftButton && ADouble) {
    FPanArmed = false;
    ResetZoom();
    return;
  }
  if (inPlot && (AButton == Qt::LeftButton || AButton == Qt::RightButton)) {
    if (AButton == Qt::LeftButton && AShift) {
      FSelecting = true;
      FSelStartX = FMouseX;
      return;
    }
    // Pressing only arms the pan, and the code runs on, so the same press can still reach the
    // legend or click a data point.
    FPanArmed = true;
    FIsPanning = false;
    FPanStartX = FMouseX;
    // The view at the start of the drag; later moves are measured against it.
    FPanView = FView;
  }
  if (AButton != Qt::LeftButton) return;
  const int legend = LegendHitTest(APos.x(), APos.y());
  if (legend >= 0) {
    // A category legend names categories, not series: nothing to hide there.
    if (!IsCategoryLegend() && legend < int(FSeries.size())) {
      FSeries[legend].Visible = !FSeries[legend].Visible;
      update();
    }
    return;
  }
  if (!OnDataPointClick) return;
  int s = -1, p = -1;
  if (!ChartHitTest(RoundNear(APos.x()), RoundNear(APos.y()), s, p)) {
    // With the rich tooltip a click anywhere in the plot counts for the nearest column, matching
    // what the tooltip shows. Elsewhere a missed shape is no click.
    if (!(UseRichTooltip() && !FColumnX.empty() && FPlotArea.contains(QPointF(FMouseX, FMouseY)))) return;
    p = NearestValueIndex(FColumnX, FMouseX);
    // The hover series may be -1 or -2 here; the first series then stands in.
    s = std::max(FHoverSeries, 0);
  }
  const int d = WindowOffset() + p;
  double value = 0;
  // Outside a paint FSeries holds the full data, so the window offset must be in d. The value
  // stays 0 when the series has none at that index.
  if (s >= 0 && s < int(FSeries.size()) && d >= 0 && d < int(FSeries[s].Data.size())) value = FSeries[s].Data[d];
  OnDataPointClick(this, s, d, value);
}

void TUIChart::ChartMouseMove(const QPointF& APos) {
  const int mx = RoundNear(APos.x()), my = RoundNear(APos.y());
  // Repeated events for the same pixel are dropped, except during a selection.
  if (mx == FMouseX && my == FMouseY && !FSelecting) return;
  FMouseX = mx;
  FMouseY = my;
  if (FSelecting) {
    update();
    return;
  }
  if (FPanArmed) {
    // Movement below 4 pixels is still a click, so a slightly shaky press does not shift the view.
    if (!FIsPanning && std::abs(FMouseX - FPanStartX) >= 4) FIsPanning = true;
    if (FIsPanning) {
      if (FPanView.Span() <= 0) return;
      const double column = FPlotArea.width() / FPanView.Span();
      TUIChartView v = FPanView;
      // Columns moved since the press: in a plot 600 wide showing 12 columns each is 50 wide, so
      // dragging 100 to the left moves the window 2 columns on. Starting from FPanView each time
      // keeps rounding from adding up.
      if (column > 0) v.PanBy(RoundNear((FPanStartX - FMouseX) / column));
      ApplyView(v);
      return;
    }
  }
  const int legend = LegendHitTest(APos.x(), APos.y());
  if (legend >= 0) {
    setCursor(Qt::PointingHandCursor);
    FKeyNav = false;
    SetHover(-2, legend);
    update();
    return;
  }
  if (UseRichTooltip()) {
    if (FPlotArea.contains(QPointF(FMouseX, FMouseY)) && !FColumnX.empty()) {
      const int c = NearestValueIndex(FColumnX, FMouseX);
      FKeyNav = false;
      SetHover(NearestSeriesAt(c, QPointF(FMouseX, FMouseY)), c);
      setCursor(OnDataPointClick ? Qt::PointingHandCursor : Qt::ArrowCursor);
      update();
    } else if (FHoverSeries != -1 && !FKeyNav) {
      setCursor(Qt::ArrowCursor);
      SetHover(-1, -1);
      update();
    }
    return;
  }
  int s = -1, p = -1;
  if (ChartHitTest(RoundNear(APos.x()), RoundNear(APos.y()), s, p)) {
    setCursor(Qt::PointingHandCursor);
    FKeyNav = false;
    if (s != FHoverSeries || p != FHoverPoint) {
      SetHover(s, p);
      // Repaints when the highlight changes. With a crosshair, every move has to repaint, because
      // the lines follow the pointer itself.
      update();
    } else if (FShowCrosshair) {
      update();
    }
    return;
  }
  setCursor(Qt::ArrowCursor);
  const bool multiType = FChartType == TUIChartType::ctLine || FChartType == TUIChartType::ctBar ||
                         FChartType == TUIChartType::ctArea || FChartType == TUIChartType::ctScatter;
  if (FMultiTooltip && multiType && FSeries.size() > 1) {
    int c = -1;
    if (!FColumnX.empty()) {
      c = NearestValueIndex(FColumnX, FMouseX);
    } else if (!FHitRects.empty()) {
      // Without column positions, the bars of the first series serve to find the column, by their
      // horizontal extent alone.
      for (int j = 0; j < int(FHitRects[0].size()); ++j) {
        const QRectF& r = FHitRects[0][j];
        if (FMouseX >= RoundNear(r.left()) && FMouseX <= RoundNear(r.right())) {
          c = j;
          break;
        }
      }
    }
    if (c >= 0) {
      FKeyNav = false;
      // The tooltip covers the whole column, so series 0 merely stands for it.
      if (FHoverSeries != 0 || FHoverPoint != c) {
        SetHover(0, c);
        update();
      } else if (FShowCrosshair) {
        update();
      }
      return;
    }
  }
  if ((FHoverSeries < 0 || FKeyNav) && !FShowCrosshair) return;
  if (!FKeyNav) SetHover(-1, -1);
  update();
}

void TUIChart::ChartMouseUp(const QPointF& APos) {
  if (FSelecting) {
    FSelecting = false;
    const int x = RoundNear(APos.x());
    // A selection narrower than 4 pixels is dropped; the repaint removes its band.
    if (std::abs(x - FSelStartX) < 4) {
      update();
    } else {
      // Positions within the plot become column indices of the full data, because FView knows the
      // window. They are rounded to whole columns before the window is set.
      const int a = RoundNear(FView.IndexAt(FSelStartX, FPlotArea.left(), FPlotArea.width()));
      const int b = RoundNear(FView.IndexAt(APos.x(), FPlotArea.left(), FPlotArea.width()));
      TUIChartView v = FView;
      v.Select(a, b);
      ApplyView(v);
    }
  }
  FPanArmed = false;
  FIsPanning = false;
}

void TUIChart::mousePressEvent(QMouseEvent* AEvent) {
  AEvent->accept();
  UIGuarded(this, "MouseDown", [&] {
    ChartMouseDown(AEvent->button(), AEvent->modifiers() & Qt::ShiftModifier, false, AEvent->position());
  });
}

void TUIChart::mouseDoubleClickEvent(QMouseEvent* AEvent) {
  // Qt sends this in place of the second press.
  AEvent->accept();
  UIGuarded(this, "MouseDown", [&] {
    ChartMouseDown(AEvent->button(), AEvent->modifiers() & Qt::ShiftModifier, true, AEvent->position());
  });
}

void TUIChart::mouseMoveEvent(QMouseEvent* AEvent) {
  UIGuarded(this, "MouseMove", [&] { ChartMouseMove(AEvent->position()); });
}

void TUIChart::mouseReleaseEvent(QMouseEvent* AEvent) {
  AEvent->accept();
  UIGuarded(this, "MouseUp", [&] { ChartMouseUp(AEvent->position()); });
}

void TUIChart::leaveEvent(QEvent* AEvent) {
  TUIBaseComponent::leaveEvent(AEvent);
  setCursor(Qt::ArrowCursor);
  // The highlight stays when it belongs to the keyboard or when a drag has carried the pointer
  // outside.
  if (FKeyNav || FSelecting || FPanArmed) return;
  SetHover(-1, -1);
  update();
}

void TUIChart::wheelEvent(QWheelEvent* AEvent) {
  const int delta = AEvent->angleDelta().y();
  if (!FZoomPanEnabled || !CanZoomPan() || delta == 0) {
    // An ignored event goes on to the parent widget, so a page that contains the chart can scroll.
    AEvent->ignore();
    return;
  }
  FMouseX = RoundNear(AEvent->position().x());
  FMouseY = RoundNear(AEvent->position().y());
  SyncView();
  // Turning inwards always belongs to the chart. Turning outwards at full view has nothing to do
  // and is left to the parent, and the collected part of a notch is dropped.
  const bool handled = delta > 0 || FView.IsZoomed();
  if (!handled) {
    FWheelAccum = 0;
    AEvent->ignore();
    return;
  }
  AEvent->accept();
  // Fine wheels and touchpads send parts of a notch: one zoom step per whole notch.
  FWheelAccum += delta;
  // Three events of 50 add up to 150: one step, with 30 kept for the next event. Division
  // truncates towards zero, so -150 gives one step back and keeps -30.
  const int steps = FWheelAccum / 120;
  FWheelAccum -= steps * 120;
  UIGuarded(this, "MouseWheel", [&] {
    for (int i = 0; i < std::abs(steps); ++i) {
      // Zooms around the column under the pointer, or around the middle of the window when the
      // pointer is beside the plot. Worked out again for each step, as the previous one changed
      // FView.
      const double anchor = FMouseX >= FPlotArea.left() && FMouseX <= FPlotArea.right()
                                ? FView.IndexAt(FMouseX, FPlotArea.left(), FPlotArea.width())
                                : (FView.First() + FView.Last()) / 2.0;
      TUIChartView v = FView;
      // 0.8 and 1.25 are reciprocals, so a step in and a step out cancel apart from rounding to
      // whole columns.
      v.ZoomAt(anchor, steps > 0 ? 0.8 : 1.25);
      ApplyView(v);
    }
  });
}

void TUIChart::focusInEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusInEvent(AEvent);
  update();
}

void TUIChart::focusOutEvent(QFocusEvent* AEvent) {
  TUIBaseComponent::focusOutEvent(AEvent);
  update();
}
