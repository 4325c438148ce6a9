/*
 * Carries control notifications to one process-wide hook and does the text arithmetic behind
 * accessibility answers: styles at a position or over a range, number wording, and movement by
 * text unit. The movement functions build on each other: one boundary test drives the next and
 * previous searches, which in turn drive expanding a range and moving an endpoint or a whole
 * range. Apart from the hook nothing is remembered here, so callers pass text, runs and line
 * starts on every call.
 */
#include "UI.Accessibility.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

#include "MainThread.h"
#include "UI.Locale.h"
#include "UI.TextBuffer.h"

namespace {
// A function-local static is built on first use, so a hook can be registered even during static
// initialisation.
TUIAccNotifyProc& NotifyHook() {
  static TUIAccNotifyProc hook;
  return hook;
}
}  // namespace

void RegisterAccNotifyHook(TUIAccNotifyProc AProc) { NotifyHook() = std::move(AProc); }

void UIAccNotify(QObject* ASender, TUIAccNotifyKind AKind, const QString& AText) {
  if (!NotifyHook()) return;
  if (IsMainThread()) {
    NotifyHook()(ASender, AKind, AText);
    return;
  }
  // Controls belong to the main thread; a sender gone by then is not reported.
  QPointer<QObject> sender(ASender);
  // Tells a notification sent without a sender, which still goes out, from one whose sender died
  // while queued.
  const bool hadSender = ASender != nullptr;
  QueueOnMainThread([sender, hadSender, AKind, AText] {
    if (hadSender && !sender) return;
    if (NotifyHook()) NotifyHook()(sender.data(), AKind, AText);
  });
}

void ClearAccInfo(TUIAccInfo& AInfo) { AInfo = TUIAccInfo(); }

TUIAccTextStyle MakeAccTextStyle(const QString& AFontName, double AFontSize, bool ABold, bool AItalic,
                                 TAlphaColor AFore, TAlphaColor ABack) {
  TUIAccTextStyle s;
  s.FontName = AFontName;
  s.FontSize = AFontSize;
  s.FontWeight = ABold ? 700 : 400;
  s.Italic = AItalic;
  s.ForeColor = AFore;
  s.BackColor = ABack;
  return s;
}

TUIAccTextRuns SingleAccTextRun(int ALength, const TUIAccTextStyle& AStyle) {
  return {TUIAccTextRun{0, ALength, AStyle}};
}

// One bit per differing field, bit 0 the font name up to bit 7 the back colour; differing weight
// and italic give 4 + 8 = 12.
std::uint8_t AccTextStyleDiff(const TUIAccTextStyle& A, const TUIAccTextStyle& B) {
  std::uint8_t m = 0;
  if (A.FontName.compare(B.FontName, Qt::CaseInsensitive) != 0) m |= 1 << 0;
  if (std::abs(A.FontSize - B.FontSize) > 0.01) m |= 1 << 1;
  if (A.FontWeight != B.FontWeight) m |= 1 << 2;
  if (A.Italic != B.Italic) m |= 1 << 3;
  if (A.Underline != B.Underline) m |= 1 << 4;
  if (A.Strikethrough != B.Strikethrough) m |= 1 << 5;
  if (A.ForeColor != B.ForeColor) m |= 1 << 6;
  if (A.BackColor != B.BackColor) m |= 1 << 7;
  return m;
}

// Needs runs sorted by Start, since the search stops at the first run beyond APos. A position in
// no run takes the style of the last run before it: with one run 0..5, position 5 (the text end)
// still gets that run's style. False only when there are no runs.
bool AccStyleAt(const TUIAccTextRuns& ARuns, int APos, TUIAccTextStyle& AStyle) {
  AStyle = TUIAccTextStyle();
  if (ARuns.empty()) return false;
  const TUIAccTextRun* last = nullptr;
  for (const TUIAccTextRun& r : ARuns) {
    if (r.Start > APos) break;
    if ((r.Start <= APos && APos < r.Start + r.Length) || (r.Length == 0 && r.Start == APos)) {
      AStyle = r.Style;
      return true;
    }
    last = &r;
  }
  AStyle = last ? last->Style : ARuns.front().Style;
  return true;
}

// AStyle comes from the first run overlapping the range and AMixed collects the fields in which
// later runs differ from it. An empty range, or one no run overlaps, is answered as a position.
bool AccStyleOfRange(const TUIAccTextRuns& ARuns, int AStart, int AEnd, TUIAccTextStyle& AStyle,
                     std::uint8_t& AMixed) {
  AMixed = 0;
  if (AStart < AEnd) {
    bool first = true;
    for (const TUIAccTextRun& r : ARuns) {
      if (r.Length <= 0 || !(r.Start < AEnd && AStart < r.Start + r.Length)) continue;
      if (first) {
        AStyle = r.Style;
        first = false;
      } else {
        AMixed |= AccTextStyleDiff(AStyle, r.Style);
      }
    }
    if (!first) return true;
  }
  AMixed = 0;
  return AccStyleAt(ARuns, AStart, AStyle);
}

// Fifteen significant digits hide binary rounding: 0.1 + 0.2 gives 0.3.
QString AccInvariantFloat(double AValue) { return QString::number(AValue, 'g', 15); }

QString AccFormatNumber(double AValue) {
  // "0.##": at most two decimals, no grouping, the language's decimal separator.
  QString s = QString::number(AValue, 'f', 2);
  if (s.contains(QLatin1Char('.'))) {
    while (s.endsWith(QLatin1Char('0'))) s.chop(1);
    if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  }
  // A small negative such as -0.001 becomes "-0.00" and is trimmed to "-0".
  if (s == QLatin1String("-0")) s = QStringLiteral("0");
  s.replace(QLatin1Char('.'), UIFormatSettings().DecimalSeparator);
  return s;
}

QString AccChartSummary(const QString& AName, const std::vector<double>& AValues) {
  if (AValues.empty()) return AName + QStringLiteral(": ") + UITranslate(QStringLiteral("sem dados"));
  double lo = AValues.front(), hi = AValues.front();
  for (double v : AValues) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  return UITranslateFmt(QStringLiteral("%s: mínimo %s, máximo %s, último %s"),
                        {AName, AccFormatNumber(lo), AccFormatNumber(hi), AccFormatNumber(AValues.back())});
}

bool AccIsWordChar(QChar C) { return TUITextBuffer::IsWordChar(C); }

bool AccIsUnitBoundary(const QString& AText, int AIndex, int AUnit, const std::vector<int>& ALines) {
  const int len = AText.size();
  // Both text ends bound every unit; this also keeps the AIndex - 1 read below in range.
  if (AIndex <= 0 || AIndex >= len) return true;
  const QChar cur = AText[AIndex], prev = AText[AIndex - 1];
  switch (AUnit) {
    case 0:
      return true;
    case 2:
      // Spaces belong to the word before them: in "ab  cd" the only inner boundary is 4, before
      // the c.
      if (cur.isSpace()) return false;
      if (prev.isSpace()) return true;
      return AccIsWordChar(cur) != AccIsWordChar(prev);
    case 3:
      if (!ALines.empty()) return std::find(ALines.begin(), ALines.end(), AIndex) != ALines.end();
      return prev == QChar(10);
    case 4:
      return prev == QChar(10);
    // The remaining units have no inner boundaries, so each spans the whole text.
    default:
      return false;
  }
}

int AccNextBoundary(const QString& AText, int APos, int AUnit, const std::vector<int>& ALines) {
  const int len = AText.size();
  int p = APos + 1;
  while (p < len && !AccIsUnitBoundary(AText, p, AUnit, ALines)) ++p;
  return std::min(p, len);
}

int AccPrevBoundary(const QString& AText, int APos, int AUnit, const std::vector<int>& ALines) {
  int p = APos - 1;
  while (p > 0 && !AccIsUnitBoundary(AText, p, AUnit, ALines)) --p;
  return std::max(p, 0);
}

void AccExpandToUnit(const QString& AText, int& AStart, int& AEnd, int AUnit, const std::vector<int>& ALines) {
  const int len = AText.size();
  AStart = std::clamp(AStart, 0, len);
  if (!AccIsUnitBoundary(AText, AStart, AUnit, ALines)) AStart = AccPrevBoundary(AText, AStart, AUnit, ALines);
  // At the text end the larger units step back to the last one: in "ab\ncd" a line at 5 becomes
  // 3..5. Characters and words stay empty there.
  if (AStart == len && len > 0 && AUnit > 2) AStart = AccPrevBoundary(AText, AStart, AUnit, ALines);
  AEnd = AStart;
  if (AEnd < len) AEnd = AccNextBoundary(AText, AEnd, AUnit, ALines);
}

// Returns the signed number of units really moved, which falls short of ACount when a text end is
// reached.
int AccMoveBoundary(const QString& AText, int& APos, int AUnit, int ACount, const std::vector<int>& ALines) {
  const int len = AText.size();
  APos = std::clamp(APos, 0, len);
  int moved = 0;
  while (moved < ACount && APos < len) {
    APos = AccNextBoundary(AText, APos, AUnit, ALines);
    ++moved;
  }
  while (moved > ACount && APos > 0) {
    APos = AccPrevBoundary(AText, APos, AUnit, ALines);
    --moved;
  }
  return moved;
}

// An empty range moves like a caret. Any other is first widened to its whole unit, then its start
// moves and the end is set one unit further on.
int AccMoveRange(const QString& AText, int& AStart, int& AEnd, int AUnit, int ACount, const std::vector<int>& ALines) {
  const int len = AText.size();
  if (AStart >= AEnd) {
    const int moved = AccMoveBoundary(AText, AStart, AUnit, ACount, ALines);
    AEnd = AStart;
    return moved;
  }
  AccExpandToUnit(AText, AStart, AEnd, AUnit, ALines);
  int moved = 0;
  while (moved < ACount) {
    const int b = AccNextBoundary(AText, AStart, AUnit, ALines);
    // Stops before the start reaches the text end, so the range stays on the last unit: in "ab
    // cd", 0..1 moved by 5 words ends as 3..5 and returns 1.
    if (b >= len) break;
    AStart = b;
    ++moved;
  }
  while (moved > ACount && AStart > 0) {
    AStart = AccPrevBoundary(AText, AStart, AUnit, ALines);
    --moved;
  }
  AEnd = AccNextBoundary(AText, AStart, AUnit, ALines);
  return moved;
}
