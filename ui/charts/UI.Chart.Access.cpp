// The chart read point by point from the keyboard, every move announced, and
// the chart described to assistive technology: an image named after its title
// with one text item per visible series.
#include <QKeyEvent>
#include <cmath>

#include "UI.Chart.h"
#include "UI.Locale.h"

namespace {
bool IsPieType(TUIChartType AType) { return AType == TUIChartType::ctPie || AType == TUIChartType::ctDonut; }

// The values a summary reads: a missing value is not a number to speak.
std::vector<double> PresentValues(const std::vector<double>& AData) {
  // Infinities are dropped along with NaN, so minimum, maximum and last value are taken from
  // finite numbers only.
  std::vector<double> r;
  r.reserve(AData.size());
  for (double v : AData)
    if (std::isfinite(v)) r.push_back(v);
  return r;
}
}  // namespace

// ---- keyboard --------------------------------------------------------------------------

int TUIChart::NavPointCount() const {
  if (FSeries.empty()) return 0;
  // Pies, and charts without labels, step through the first series' data; the others step through
  // the labels, even where a series holds fewer values.
  if (IsPieType(FChartType) || FLabels.isEmpty()) return int(FSeries.front().Data.size());
  return int(FLabels.size());
}

int TUIChart::NextVisibleSeries(int AFrom, int AD) const {
  // A step of 0 would never leave the loop below if the series at AFrom were hidden.
  if (AD == 0) return AFrom;
  for (int i = AFrom + AD; i >= 0 && i < int(FSeries.size()); i += AD)
    if (FSeries[std::size_t(i)].Visible) return i;
  return AFrom;
}

// Turns a key into a new highlighted series and point, and returns whether the key was used. Point
// indices here run over the whole data, not the zoomed window; they are made relative to the
// window only when handed to SetHover.
bool TUIChart::HandleNavKey(int AKey) {
  if (FSeries.empty()) return false;
  SyncView();
  const int count = NavPointCount();
  if (count == 0) return false;
  // Navigation goes on from the hovered series while it is visible, else from the first visible
  // one; with none visible the key is refused.
  int s = FHoverSeries >= 0 && FHoverSeries < int(FSeries.size()) && FSeries[std::size_t(FHoverSeries)].Visible
              ? FHoverSeries
              : FirstVisibleSeries();
  if (s < 0) return false;
  const int p = HighlightPoint();
  int target = 0;
  switch (AKey) {
    case Qt::Key_Escape:
      // Escape is taken only while keyboard navigation is on. Otherwise it is reported as unused
      // and keyPressEvent passes it on to the base class.
      if (!FKeyNav) return false;
      FKeyNav = false;
      SetHover(-1, -1);
      update();
      return true;
    case Qt::Key_End: target = count - 1; break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_Left: target = StepIndex(p, -1, count); break;
    case Qt::Key_Right: target = StepIndex(p, +1, count); break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (!IsPieType(FChartType)) s = NextVisibleSeries(s, AKey == Qt::Key_Up ? -1 : +1);
      // A step of 0 keeps the current point, pulled into range, or picks point 0 when nothing is
      // highlighted yet.
      target = StepIndex(p, 0, count);
      break;
    default: return false;
  }
  // The window has to move before SetHover, because WindowOffset below must belong to the window
  // that contains the target.
  if (IsWindowed()) {
    TUIChartView v = FView;
    v.EnsureVisible(target);
    ApplyView(v);
  }
  SetHover(s, target - WindowOffset());
  FKeyNav = true;
  update();
  AnnounceHighlight();
  return true;
}

// Chooses the spoken form of a value: a fixed phrase for one that is not finite, then the
// accessibility handler, then plain number formatting. ValueText is used only when an axis
// formatter is set and no accessibility handler is.
QString TUIChart::FormatValueText(double AValue) {
  if (!std::isfinite(AValue)) return UITranslate(QStringLiteral("sem dados"));
  if (OnFormatAccValue) return OnFormatAccValue(this, AValue);
  if (!OnFormatAxisTick) return AccFormatNumber(AValue);
  return ValueText(AValue);
}

void TUIChart::AnnounceHighlight() {
  const int p = HighlightPoint();
  if (FHoverSeries < 0 || FHoverSeries >= int(FSeries.size())) return;
  const TUIChartSeries& s = FSeries[std::size_t(FHoverSeries)];
  // A series can be shorter than the label list, so a highlighted point may have no value; nothing
  // is announced then.
  if (p < 0 || p >= int(s.Data.size())) return;
  QString text = s.Name + QStringLiteral(": ") + FormatValueText(s.Data[std::size_t(p)]);
  if (p < FLabels.size()) text += QStringLiteral(", ") + FLabels[p];
  UIAccNotify(this, TUIAccNotifyKind::anAnnounce, text);
}

void TUIChart::keyPressEvent(QKeyEvent* AEvent) {
  bool handled = false;
  UIGuarded(this, "KeyDown", [&] { handled = HandleNavKey(AEvent->key()); });
  if (handled) {
    AEvent->accept();
    return;
  }
  // Not a chart key: the parent (a dialog's Escape, for one) gets it.
  TUIBasePlatformControl::keyPressEvent(AEvent);
}

// ---- accessibility -------------------------------------------------------------------------

void TUIChart::GetAccInfo(TUIAccInfo& AInfo) {
  // The help text becomes the subtitle followed by the summary of each visible series, joined with
  // ". ", and no separator leads when the subtitle is empty.
  AInfo.Role = TUIAccRole::arImage;
  AInfo.Name = FTitle;
  AInfo.HelpText = FSubtitle;
  const int n = AccItemCount();
  for (int i = 0; i < n; ++i) {
    TUIAccInfo item;
    ClearAccInfo(item);
    GetAccItemInfo(i, item);
    if (!AInfo.HelpText.isEmpty()) AInfo.HelpText += QStringLiteral(". ");
    AInfo.HelpText += item.Name;
  }
}

bool TUIChart::AccDoAction(TUIAccAction, const QString&) { return false; }

int TUIChart::AccItemCount() {
  int n = 0;
  for (const TUIChartSeries& s : FSeries)
    if (s.Visible) ++n;
  return n;
}

void TUIChart::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  // The index counts visible series only, in the same order as AccItemCount. An index outside that
  // range leaves AInfo as the caller passed it.
  const int n = AccItemCount();
  if (AIndex < 0 || AIndex >= n) return;
  int k = -1;
  for (const TUIChartSeries& s : FSeries) {
    // The counter advances only for visible series, since the test stops early at a hidden one.
    // With the second of three series hidden, index 1 is the third.
    if (!s.Visible || ++k != AIndex) continue;
    AInfo.Role = TUIAccRole::arText;
    AInfo.Name = SeriesSummary(s);
    // Items have no shape of their own, so the control's height is shared out in equal bands: with
    // two series in a height of 200, the second starts at 100.
    const double w = PixelsToLogical(width()), h = PixelsToLogical(height()) / double(n);
    AInfo.Bounds = QRectF(0, AIndex * h, w, h);
    return;
  }
}

bool TUIChart::AccItemDoAction(int, TUIAccAction, const QString&) { return false; }

QString TUIChart::SeriesSummary(const TUIChartSeries& ASeries) {
  const std::vector<double> values = PresentValues(ASeries.Data);
  if (values.empty()) return ASeries.Name + QStringLiteral(": ") + UITranslate(QStringLiteral("sem dados"));
  if (IsPieType(FChartType)) {
    // A pie or donut is heard as its slices: each name, value and share.
    double total = 0;
    // Negative values are left out of the total and get a share of 0: 30, 10 and -5 are read as
    // 75%, 25% and 0%.
    for (double v : values)
      if (v > 0) total += v;
    QStringList slices;
    for (size_t i = 0; i < ASeries.Data.size(); ++i) {
      const double v = ASeries.Data[i];
      if (!std::isfinite(v)) continue;
      // The loop runs over the raw data rather than the filtered values so that each slice keeps
      // its own label; a slice without one is named by its position, counted from 1.
      const QString name = int(i) < FLabels.size() ? FLabels[int(i)] : QString::number(i + 1);
      const double share = total > 0 && v > 0 ? v / total * 100 : 0;
      slices << UIFormat(QStringLiteral("%s %s (%s%%)"),
                         {name, FormatValueText(v), QString::number(std::round(share))});
    }
    return ASeries.Name + QStringLiteral(": ") + slices.join(QStringLiteral("; "));
  }
  double lo = values.front(), hi = values.front();
  for (double v : values) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  // The last value spoken is the last finite one, which need not be the series' final entry.
  return UITranslateFmt(QStringLiteral("%s: mínimo %s, máximo %s, último %s"),
                        {ASeries.Name, FormatValueText(lo), FormatValueText(hi), FormatValueText(values.back())});
}
