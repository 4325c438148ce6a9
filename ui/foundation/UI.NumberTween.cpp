/*
 * Formats numbers with grouped thousands and local separators, and moves a displayed number from
 * one value to another. FormatNumber builds the digits of the absolute value first and then adds
 * sign, symbol, prefix and suffix. The tween keeps start, target and current value, which Jump,
 * Retarget and SetProgress change together.
 */
#include "UI.NumberTween.h"

#include <algorithm>
#include <cmath>

#include "UI.Locale.h"

namespace {

// "#,##0" with ADecimals decimals of |AValue|.
QString FormatAbs(double AValue, int ADecimals, const TUINumberFormatInfo& AInfo) {
  const QString plain = QString::number(std::fabs(AValue), 'f', ADecimals);
  const qsizetype dot = plain.indexOf(QLatin1Char('.'));
  const QString intPart = dot < 0 ? plain : plain.left(dot);
  QString grouped;
  for (qsizetype i = 0; i < intPart.size(); ++i) {
    // Counts digits from the right: 1234567 gets separators before indexes 1 and 4, giving groups
    // of 1, 3 and 3.
    if (i > 0 && (intPart.size() - i) % 3 == 0) grouped += AInfo.ThousandSeparator;
    grouped += intPart[i];
  }
  if (dot >= 0) grouped += AInfo.DecimalSeparator + plain.mid(dot + 1);
  return grouped;
}

}  // namespace

QString FormatNumber(double AValue, const TUINumberFormat& AFormat) {
  const int decimals = AFormat.Kind == TUINumberFormatKind::nfInteger ? 0 : std::clamp(AFormat.Decimals, 0, 10);
  const TUINumberFormatInfo info = UINumberFormat();
  const QString abs = FormatAbs(AValue, decimals, info);
  // Compares the rounded texts so that -0.4 without decimals shows as 0, not -0.
  const bool zero = abs == FormatAbs(0, decimals, info);
  QString text;
  switch (AFormat.Kind) {
    case TUINumberFormatKind::nfCurrency:
      text = (AValue < 0 && !zero ? QStringLiteral("-") : QString()) + UICurrencySymbol() + abs;
      break;
    case TUINumberFormatKind::nfPercent:
      text = (AValue < 0 && !zero ? QStringLiteral("-") : QString()) + abs + QLatin1Char('%');
      break;
    default:
      text = (AValue < 0 && !zero ? QStringLiteral("-") : QString()) + abs;
  }
  return AFormat.Prefix + text + AFormat.Suffix;
}

void TUINumberTween::Jump(double AValue) {
  FFrom = FTo = FCurrent = AValue;
  FProgress = 1;
}

void TUINumberTween::Retarget(double ATo) {
  // Starts from the value now displayed, so a new target in mid-animation causes no jump.
  FFrom = FCurrent;
  FTo = ATo;
  FProgress = 0;
}

double TUINumberTween::ValueAt(float AProgress) const {
  // The ends bypass the easing, so the final value is exactly the target.
  if (AProgress >= 1) return FTo;
  if (AProgress <= 0) return FFrom;
  return FFrom + (FTo - FFrom) * TUIEasingFunctions::Apply(AProgress, FEasing);
}

double TUINumberTween::SetProgress(float AProgress) {
  FProgress = std::clamp(AProgress, 0.0f, 1.0f);
  FCurrent = ValueAt(FProgress);
  return FCurrent;
}
