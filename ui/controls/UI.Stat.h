#pragma once
// A key-figure card: label, large value, trend line, sub text, optional icon
// and tone accent. A numeric value counts to each new value in 600 ms.
#include <functional>
#include <memory>
#include <vector>

#include "UI.Core.h"
#include "UI.NumberTween.h"

class TUIStat;

// Lays ACards out from ARow's top left, each ARow's height tall and AGap
// apart, in as few rows as show every figure whole: one row while each card
// shows its value at the floor size or larger (with its icon, else without),
// else two, and so on. The cards of a row share one type size. Returns the
// height they take.
int LayoutStatCards(const std::vector<TUIStat*>& ACards, const QRect& ARow, int AGap);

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
  // The value's type size: ValueSizeCap where the figure fits, smaller where it
  // does not, down to kValueFloor (past which it ends in "…" with a hover hint).
  static constexpr float kValueSize = 26;
  static constexpr float kValueFloor = 18;
  float ValueSizeCap() const { return FValueSizeCap; }
  void SetValueSizeCap(float AValue);
  float ValueSize() const;
  // The icon gives way to the figure on a narrow card.
  bool IconShown() const { return FIconShown; }
  void SetIconShown(bool AValue);
  // The largest size, from kValueSize down to kValueFloor, at which the value
  // shows whole on a card AWidth wide, with or without its icon; 0 when none does.
  float ValueSizeFor(int AWidth, bool AWithIcon) const;
  // Told when the value's text changes (its card may need another width).
  std::function<void(TUIStat*)> OnValueChange;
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
  void ValueChanged(const QString& AOld);
  QFont ValueFont(float ASize) const;
  // The largest whole size from ACap down to the floor at which AText fits ARoom; 0 when none.
  float FittingSize(const QString& AText, qreal ARoom, float ACap) const;
  QString ValueShape() const;
  // "Vendas hoje: R$ 240,29", as heard and as the hover hint has it.
  QString LabelAndValue() const;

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
  float FValueSizeCap = kValueSize;
  bool FIconShown = true;
  TUINumberTween FTween;
  std::unique_ptr<TUIAnimation> FTweenAnim;
};
