/*
 * Describes how a number is shown and holds the state of a number that runs towards a target. A
 * caller sets a target with Retarget, feeds progress from 0 to 1 through SetProgress and reads
 * CurrentText for display. The class has no timer; it just stores the duration for whoever drives
 * it.
 */
#pragma once
// Numbers for display and a displayed number eased from an old value to a new one.
#include <QString>

#include "UI.Animations.h"

enum class TUINumberFormatKind { nfInteger, nfDecimal, nfCurrency, nfPercent };

struct TUINumberFormat {
  TUINumberFormatKind Kind = TUINumberFormatKind::nfInteger;
  // Ignored for nfInteger; FormatNumber limits it to 0 to 10 for the other kinds.
  int Decimals = 0;
  QString Prefix, Suffix;
  static TUINumberFormat Create(TUINumberFormatKind AKind, int ADecimals, const QString& APrefix = QString(),
                                const QString& ASuffix = QString()) {
    return {AKind, ADecimals, APrefix, ASuffix};
  }
};

// Grouped thousands and the current language's separators and currency.
QString FormatNumber(double AValue, const TUINumberFormat& AFormat);

class TUINumberTween {
 public:
  TUINumberTween() { Jump(0); }
  TUINumberTween(double AValue, const TUINumberFormat& AFormat, int ADurationMs, TUIEasing AEasing)
      : FEasing(AEasing), FDuration(ADurationMs), FFormat(AFormat) {
    Jump(AValue);
  }
  void Jump(double AValue);
  void Retarget(double ATo);
  // Computes the value without storing it, whereas SetProgress also moves the current value.
  double ValueAt(float AProgress) const;
  double SetProgress(float AProgress);
  QString CurrentText() const { return FormatNumber(FCurrent, FFormat); }
  QString TargetText() const { return FormatNumber(FTo, FFormat); }

  double From() const { return FFrom; }
  double To() const { return FTo; }
  double Current() const { return FCurrent; }
  float Progress() const { return FProgress; }
  int Duration() const { return FDuration; }
  const TUINumberFormat& Format() const { return FFormat; }
  void SetFormat(const TUINumberFormat& AValue) { FFormat = AValue; }

 private:
  double FFrom = 0, FTo = 0, FCurrent = 0;
  // Starts at 1, the finished state, because a new tween rests on its value.
  float FProgress = 1;
  TUIEasing FEasing = TUIEasing::aeEaseOutCubic;
  int FDuration = 600;
  TUINumberFormat FFormat;
};
