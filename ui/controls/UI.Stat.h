#pragma once
// A key-figure card: label, large value, trend line, sub text, optional icon
// and tone accent. A numeric value counts to each new value in 600 ms.
#include <memory>

#include "UI.Core.h"
#include "UI.NumberTween.h"

enum class TUIStatTrend { trNeutral, trUp, trDown };

class TUIStat : public TUIBaseComponent {
  Q_OBJECT
 public:
  // Where the card paints, in logical units of the control's rect.
  struct TLayout {
    QRectF Card, Icon, Label, Value, Row;
  };

  explicit TUIStat(QWidget* AParent = nullptr);
  ~TUIStat() override;

  const QString& CardLabel() const { return FCardLabel; }
  void SetCardLabel(const QString& AValue);
  // The final display text: the formatted number, or a text set verbatim.
  const QString& Value() const { return FValue; }
  void SetValue(const QString& AValue);
  const QString& SubText() const { return FSubText; }
  void SetSubText(const QString& AValue);
  const QString& IconSvg() const { return FIconSvg; }
  void SetIconSvg(const QString& AValue);
  const QString& TrendText() const { return FTrendText; }
  void SetTrendText(const QString& AValue);
  TUISemanticTone Tone() const { return FTone; }
  void SetTone(TUISemanticTone AValue);
  TUIStatTrend Trend() const { return FTrend; }
  void SetTrend(TUIStatTrend AValue);
  bool TrendUpIsBad() const { return FTrendUpIsBad; }
  void SetTrendUpIsBad(bool AValue) { FTrendUpIsBad = AValue; }

  double NumericValue() const { return FNumericValue; }
  bool HasNumericValue() const { return FHasNumericValue; }
  void SetNumericValue(double AValue);
  TUINumberFormatKind ValueFormat() const { return FValueFormat; }
  void SetValueFormat(TUINumberFormatKind AValue);
  int ValueDecimals() const { return FValueDecimals; }
  void SetValueDecimals(int AValue);
  const QString& ValuePrefix() const { return FValuePrefix; }
  void SetValuePrefix(const QString& AValue);
  const QString& ValueSuffix() const { return FValueSuffix; }
  void SetValueSuffix(const QString& AValue);
  bool AnimateValue() const { return FAnimateValue; }
  void SetAnimateValue(bool AValue) { FAnimateValue = AValue; }
  bool ReducedMotion() const { return FReducedMotion; }
  void SetReducedMotion(bool AValue);

  bool ValueAnimating() const { return FTweenAnim->Running(); }
  const TUINumberTween& Tween() const { return FTween; }
  // What the card shows now: the counting value during a count, else Value.
  QString DisplayValue() const;
  TAlphaColor ToneColor() const;
  TAlphaColor TrendColor() const;
  QString TrendGlyph() const;
  TLayout Layout() const;
  // Whether the trend and the sub text go on two lines: they do not fit on one
  // and the card is tall enough.
  bool TwoRowTrend(const TLayout& ALayout) const;

  void GetAccInfo(TUIAccInfo& AInfo) override;

 protected:
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;

 private:
  TUINumberFormat CurrentFormat() const;
  bool AnimationAllowed() const;
  void Reformat();

  QString FCardLabel, FValue, FSubText, FIconSvg, FTrendText;
  TUISemanticTone FTone = TUISemanticTone::stNone;
  TUIStatTrend FTrend = TUIStatTrend::trNeutral;
  bool FTrendUpIsBad = false;
  double FNumericValue = 0;
  bool FHasNumericValue = false;
  TUINumberFormatKind FValueFormat = TUINumberFormatKind::nfInteger;
  int FValueDecimals = 2;
  QString FValuePrefix, FValueSuffix;
  bool FAnimateValue = true, FReducedMotion = false;
  TUINumberTween FTween;
  std::unique_ptr<TUIAnimation> FTweenAnim;
};
