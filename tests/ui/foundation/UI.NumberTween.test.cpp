/*
 * Checks number formatting and the tween that counts from one value to another. A tween keeps a
 * start, a target and a progress, and its value and text are derived from these.
 */
#include <gtest/gtest.h>

#include "UI.NumberTween.h"

TEST(NumberTween, FormatsByKindWithTheLanguageSeparators) {
  using K = TUINumberFormatKind;
  // Rounding comes before the sign, so -0.004 shows no minus. The integer kind ignores its 3
  // decimals, and decimals are limited to 0 to 10, as 15 and -3 show.
  struct Case {
    double value;
    TUINumberFormat fmt;
    const char* expect;
  } cases[] = {
      {-0.004, TUINumberFormat::Create(K::nfCurrency, 2), "R$ 0,00"},
      {-1234.5, TUINumberFormat::Create(K::nfCurrency, 2), "-R$ 1.234,50"},
      {12.5, TUINumberFormat::Create(K::nfPercent, 1), "12,5%"},
      {1234567.891, TUINumberFormat::Create(K::nfInteger, 3), "1.234.568"},
      {0.5, TUINumberFormat::Create(K::nfDecimal, 15), "0,5000000000"},
      {999.999, TUINumberFormat::Create(K::nfDecimal, 2, QStringLiteral("≈ "), QStringLiteral(" un")), "≈ 1.000,00 un"},
      {-7, TUINumberFormat::Create(K::nfDecimal, -3), "-7"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatNumber(c.value, c.fmt), QString::fromUtf8(c.expect)) << c.expect;
}

TEST(NumberTween, RetargetContinuesFromTheValueOnScreen) {
  TUINumberTween t(0, TUINumberFormat::Create(TUINumberFormatKind::nfInteger, 0), 600, TUIEasing::aeLinear);
  t.Retarget(100);
  EXPECT_EQ(t.CurrentText(), QStringLiteral("0"));
  EXPECT_DOUBLE_EQ(t.SetProgress(0.5f), 50);
  t.Retarget(200);  // from 50, not from 100
  EXPECT_DOUBLE_EQ(t.From(), 50);
  // Halfway from 50 to 200 is 125. A progress of 7 is limited to 1 and gives the target.
  EXPECT_DOUBLE_EQ(t.SetProgress(0.5f), 125);
  EXPECT_DOUBLE_EQ(t.SetProgress(7), 200);
  EXPECT_EQ(t.TargetText(), QStringLiteral("200"));
  t.Jump(3);
  EXPECT_EQ(t.Progress(), 1);
  // After a jump, start and target are both 3, so progress no longer matters.
  EXPECT_DOUBLE_EQ(t.ValueAt(-1), 3);
}
