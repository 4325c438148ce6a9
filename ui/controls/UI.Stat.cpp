#include "UI.Stat.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <utility>

#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {

bool SameValue(double A, double B) {
  const double eps = std::max(std::min(std::fabs(A), std::fabs(B)) * 1e-12, 1e-12);
  return A > B ? A - B <= eps : B - A <= eps;
}

TAlphaColor Faded(TAlphaColor AColor, float AAlpha) {
  return ColorWithAlpha(AColor, ((AColor >> 24) & 0xFF) / 255.0f * AAlpha);
}

// Blanks and control characters off both ends.
QString TrimControls(const QString& S) {
  qsizetype b = 0, e = S.size();
  while (b < e && S.at(b).unicode() <= 0x20) ++b;
  while (e > b && S.at(e - 1).unicode() <= 0x20) --e;
  return S.mid(b, e - b);
}

}  // namespace

TUIStat::TUIStat(QWidget* AParent)
    : TUIBaseComponent(AParent), FTween(0, CurrentFormat(), 600, TUIEasing::aeEaseOutCubic) {
  setFocusPolicy(Qt::NoFocus);
  resize(260, 110);
  FTweenAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 600, TUIEasing::aeLinear);
  FTweenAnim->SetOnUpdate([this](float v) {
    FTween.SetProgress(v);
    update();
  });
  FTweenAnim->SetOnComplete([this] {
    FTween.SetProgress(1);
    update();
  });
}

TUIStat::~TUIStat() { FTweenAnim.reset(); }

// ---- texts and looks ---------------------------------------------------------

void TUIStat::SetCardLabel(const QString& AValue) {
  FCardLabel = AValue;
  update();
}

void TUIStat::SetSubText(const QString& AValue) {
  FSubText = AValue;
  update();
}

void TUIStat::SetIconSvg(const QString& AValue) {
  FIconSvg = AValue;
  update();
}

void TUIStat::SetTrendText(const QString& AValue) {
  FTrendText = AValue;
  update();
}

void TUIStat::SetTone(TUISemanticTone AValue) {
  FTone = AValue;
  update();
}

void TUIStat::SetTrend(TUIStatTrend AValue) {
  FTrend = AValue;
  update();
}

// ---- value -------------------------------------------------------------------

TUINumberFormat TUIStat::CurrentFormat() const {
  return TUINumberFormat::Create(FValueFormat, FValueDecimals, FValuePrefix, FValueSuffix);
}

bool TUIStat::AnimationAllowed() const {
  const TUIThemeEngine* engine = TUIThemeEngine::Current();
  return FAnimateValue && !FReducedMotion && !(engine && engine->ReducedMotion());
}

void TUIStat::SetValue(const QString& AValue) {
  FTweenAnim->Stop();
  FTween.Jump(FNumericValue);
  FHasNumericValue = false;
  const QString old = std::exchange(FValue, AValue);
  UIAccNotify(this, TUIAccNotifyKind::anState);
  update();
  ValueChanged(old);
}

void TUIStat::ValueChanged(const QString& AOld) {
  if (FValue != AOld && OnValueChange) OnValueChange(this);
}

void TUIStat::SetNumericValue(double AValue) {
  if (FHasNumericValue && SameValue(FNumericValue, AValue)) return;
  FHasNumericValue = true;
  FNumericValue = AValue;
  FTween.SetFormat(CurrentFormat());
  if (AnimationAllowed()) {
    FTween.Retarget(AValue);
    FTweenAnim->Restart();
  } else {
    FTweenAnim->Stop();
    FTween.Jump(AValue);
  }
  const QString old = std::exchange(FValue, FTween.TargetText());
  UIAccNotify(this, TUIAccNotifyKind::anState);
  update();
  ValueChanged(old);
}

void TUIStat::Reformat() {
  FTween.SetFormat(CurrentFormat());
  const QString old = FValue;
  if (FHasNumericValue) {
    FValue = FTween.TargetText();
    UIAccNotify(this, TUIAccNotifyKind::anState);
  }
  update();
  ValueChanged(old);
}

void TUIStat::SetValueFormat(TUINumberFormatKind AValue) {
  if (FValueFormat == AValue) return;
  FValueFormat = AValue;
  Reformat();
}

void TUIStat::SetValueDecimals(int AValue) {
  if (FValueDecimals == AValue) return;
  FValueDecimals = AValue;
  Reformat();
}

void TUIStat::SetValuePrefix(const QString& AValue) {
  if (FValuePrefix == AValue) return;
  FValuePrefix = AValue;
  Reformat();
}

void TUIStat::SetValueSuffix(const QString& AValue) {
  if (FValueSuffix == AValue) return;
  FValueSuffix = AValue;
  Reformat();
}

void TUIStat::SetReducedMotion(bool AValue) {
  if (FReducedMotion == AValue) return;
  FReducedMotion = AValue;
  if (AValue && FTweenAnim->Running()) {
    FTweenAnim->Stop();
    FTween.Jump(FNumericValue);
    update();
  }
}

QString TUIStat::DisplayValue() const { return FTweenAnim->Running() ? FTween.CurrentText() : FValue; }

// ---- colours and layout ------------------------------------------------------

TAlphaColor TUIStat::ToneColor() const {
  const TUIColorTokens& c = Tokens().Color;
  switch (FTone) {
    case TUISemanticTone::stPrimary: return c.Primary;
    case TUISemanticTone::stInfo: return c.Info;
    case TUISemanticTone::stSuccess: return c.Success;
    case TUISemanticTone::stWarning: return c.Warning;
    case TUISemanticTone::stError: return c.Error;
    default: return 0;
  }
}

TAlphaColor TUIStat::TrendColor() const {
  const TUIColorTokens& c = Tokens().Color;
  switch (FTrend) {
    // The tones' text forms: they read on the card, the plain tones do not.
    case TUIStatTrend::trUp: return FTrendUpIsBad ? c.ErrorSubtleFG : c.SuccessSubtleFG;
    case TUIStatTrend::trDown: return FTrendUpIsBad ? c.SuccessSubtleFG : c.ErrorSubtleFG;
    default: return c.FGMuted;
  }
}

QString TUIStat::TrendGlyph() const {
  switch (FTrend) {
    case TUIStatTrend::trUp: return QStringLiteral("\u2191");
    case TUIStatTrend::trDown: return QStringLiteral("\u2193");
    default: return QStringLiteral("\u2022");
  }
}

TUIStat::TLayout TUIStat::Layout() const {
  TLayout L;
  const QRectF R(0, 0, PixelsToLogical(width()), PixelsToLogical(height()));
  L.Card = R.adjusted(3, 2, -3, -3);
  const QRectF& c = L.Card;
  const float x0 = float(c.left()) + 16 + (ToneColor() ? 4 : 0);
  const bool icon = !FIconSvg.isEmpty() && FIconShown;
  const float right = float(c.right()) - 16 - (icon ? 44 : 0);
  if (icon) L.Icon = QRectF(c.right() - 16 - 36, c.top() + 16, 36, 36);
  L.Label = QRectF(x0, c.top() + 16, std::max(0.0f, right - x0), 18);
  L.Value = QRectF(x0, c.top() + 34, std::max(0.0f, right - x0), 34);
  L.Row = QRectF(QPointF(x0, c.bottom() - 32), QPointF(std::max<qreal>(x0, c.right() - 16), c.bottom() - 16));
  return L;
}

void TUIStat::SetValueSizeCap(float AValue) {
  AValue = std::clamp(AValue, kValueFloor, kValueSize);
  if (FValueSizeCap == AValue) return;
  FValueSizeCap = AValue;
  update();
}

void TUIStat::SetIconShown(bool AValue) {
  if (FIconShown == AValue) return;
  FIconShown = AValue;
  update();
}

QFont TUIStat::ValueFont(float ASize) const {
  const TUITypographyTokens& t = Tokens().Typography;
  return TUIFontManager::GetFont(t.FamilyPrimary, ASize, t.WeightBold);
}

float TUIStat::FittingSize(const QString& AText, qreal ARoom, float ACap) const {
  if (TextFits(AText, ARoom, ValueFont(ACap))) return ACap;
  // Widths grow with the size: start near where the text would fit and step down.
  const qreal w = MeasureText(AText, ValueFont(ACap));
  float size = std::min(ACap - 1, std::floor(float(ACap * ARoom / std::max<qreal>(w, 1)) + 1));
  for (; size >= kValueFloor; size -= 1)
    if (TextFits(AText, ARoom, ValueFont(size))) return size;
  return 0;
}

// What any figure of the value's shape needs, such as those a count passes through on its way.
QString TUIStat::ValueShape() const { return WidestDigitShape(FValue, ValueFont(kValueSize)); }

float TUIStat::ValueSize() const {
  const float size = FittingSize(ValueShape(), Layout().Value.width(), FValueSizeCap);
  return size > 0 ? size : kValueFloor;
}

QString TUIStat::LabelAndValue() const {
  return FValue.isEmpty() ? FCardLabel : FCardLabel.isEmpty() ? FValue : FCardLabel + QStringLiteral(": ") + FValue;
}

float TUIStat::ValueSizeFor(int AWidth, bool AWithIcon) const {
  // The value's room on a card of that width, as Layout() gives it.
  const qreal room = PixelsToLogical(AWidth) - 6 - 32 - (ToneColor() ? 4 : 0) - (AWithIcon && !FIconSvg.isEmpty() ? 44 : 0);
  return room > 0 ? FittingSize(ValueShape(), room, kValueSize) : 0;
}

int LayoutStatCards(const std::vector<TUIStat*>& ACards, const QRect& ARow, int AGap) {
  const int n = int(ACards.size());
  if (n == 0) return 0;
  const int h = ARow.height();
  for (int rows = 1; rows <= n; ++rows) {
    const int cols = (n + rows - 1) / rows;
    const int w = (ARow.width() - AGap * (cols - 1)) / cols;
    // Only figures are kept whole; a text value ends in "…" as any text.
    for (const bool icons : {true, false}) {
      float size = TUIStat::kValueSize;
      for (TUIStat* s : ACards)
        if (s->HasNumericValue()) size = std::min(size, s->ValueSizeFor(w, icons));
      // One card a row and still too narrow: the figure ends in "…", whole on hover.
      if (size < TUIStat::kValueFloor && (rows < n || icons)) continue;
      for (int i = 0; i < n; ++i) {
        ACards[size_t(i)]->SetIconShown(icons);
        ACards[size_t(i)]->SetValueSizeCap(std::max(size, TUIStat::kValueFloor));
        ACards[size_t(i)]->setGeometry(ARow.left() + (i % cols) * (w + AGap), ARow.top() + (i / cols) * (h + AGap), w, h);
      }
      return rows * h + (rows - 1) * AGap;
    }
  }
  return h;
}

bool TUIStat::TwoRowTrend(const TLayout& L) const {
  if (FTrendText.isEmpty() || L.Row.top() - 18 < L.Value.bottom()) return false;
  const TUITokens& t = Tokens();
  const QString& family = t.Typography.FamilyPrimary;
  const QFont trendFont = TUIFontManager::GetFont(family, 11, t.Typography.WeightMedium);
  const QFont subFont = TUIFontManager::GetFont(family, 10, t.Typography.WeightRegular);
  const qreal w = MeasureText(TrendGlyph() + QLatin1Char(' ') + FTrendText, trendFont) + 6;
  return w > L.Row.width() ||
         (!FSubText.isEmpty() && !TextFits(QLatin1Char(' ') + FSubText, L.Row.width() - w, subFont));
}

// ---- painting ----------------------------------------------------------------

void TUIStat::DrawComponent(QPainter& p, const QRectF& R, float o) {
  const TUITokens& t = Tokens();
  const TUIColorTokens& c = t.Color;
  TLayout L = Layout();
  for (QRectF* r : {&L.Card, &L.Icon, &L.Label, &L.Value, &L.Row}) r->translate(R.topLeft());
  const float radius = t.Radius.LG;
  const TAlphaColor tone = ToneColor();
  const QString& family = t.Typography.FamilyPrimary;
  p.setRenderHint(QPainter::Antialiasing, true);

  DrawShadow(p, L.Card, radius, t.Shadow.SM);
  FillRoundRect(p, L.Card, radius, c.BGSubtle);
  if (tone) {
    p.save();
    ClipRoundRect(p, L.Card, radius, true);
    p.fillRect(QRectF(L.Card.left(), L.Card.top(), 4, L.Card.height()), QColor::fromRgba(Faded(tone, 0.8f * o)));
    p.restore();
  }
  if (!FIconSvg.isEmpty()) DrawSvg(p, FIconSvg, L.Icon, 0.7f * o, tone ? tone : c.FGMuted);

  const QFont labelFont = TUIFontManager::GetFont(family, 11, t.Typography.WeightRegular);
  DrawTextInRect(p, FCardLabel, L.Label, labelFont, Faded(c.FGMuted, o), TUITextAlign::taLeft, true);
  // A count from a longer figure takes a smaller size while it runs.
  float size = ValueSize();
  if (const QString shown = DisplayValue(); !TextFits(shown, L.Value.width(), ValueFont(size)))
    if (const float smaller = FittingSize(shown, L.Value.width(), size); smaller > 0) size = smaller;
  const QFont valueFont = ValueFont(size);
  DrawTextInRect(p, DisplayValue(), L.Value, valueFont, Faded(c.FG, o), TUITextAlign::taLeft, true);

  const QFont subFont = TUIFontManager::GetFont(family, 10, t.Typography.WeightRegular);
  if (!FTrendText.isEmpty() && TwoRowTrend(L)) {
    // Where the card has room, a trend that does not fit beside its sub text takes a line of its own.
    const QString trend = TrendGlyph() + QLatin1Char(' ') + FTrendText;
    const QFont trendFont = TUIFontManager::GetFont(family, 11, t.Typography.WeightMedium);
    DrawTextInRect(p, trend, L.Row.translated(0, FSubText.isEmpty() ? 0 : -18), trendFont, Faded(TrendColor(), o),
                   TUITextAlign::taLeft, true);
    if (!FSubText.isEmpty())
      DrawTextInRect(p, FSubText, L.Row, subFont, Faded(c.FGMuted, o), TUITextAlign::taLeft, true);
  } else if (!FTrendText.isEmpty()) {
    const QString trend = TrendGlyph() + QLatin1Char(' ') + FTrendText;
    const QFont trendFont = TUIFontManager::GetFont(family, 11, t.Typography.WeightMedium);
    const qreal w = std::min<qreal>(MeasureText(trend, trendFont) + 6, L.Row.width());
    DrawTextInRect(p, trend, QRectF(L.Row.left(), L.Row.top(), w, L.Row.height()), trendFont, Faded(TrendColor(), o),
                   TUITextAlign::taLeft, true);
    if (!FSubText.isEmpty())
      DrawTextInRect(p, QLatin1Char(' ') + FSubText,
                     QRectF(L.Row.left() + w, L.Row.top(), L.Row.width() - w, L.Row.height()), subFont,
                     Faded(c.FGMuted, o), TUITextAlign::taLeft, true);
  } else if (!FSubText.isEmpty()) {
    DrawTextInRect(p, FSubText, L.Row, subFont, Faded(c.FGMuted, o), TUITextAlign::taLeft, true);
  }
  // What the card had to cut shows whole as its hover hint, the label with its figure.
  QStringList cut;
  if (!TextFits(FCardLabel, L.Label.width(), labelFont) || !TextFits(FValue, L.Value.width(), valueFont))
    cut << LabelAndValue();
  bool rowCut = false;
  if (!FTrendText.isEmpty() && TwoRowTrend(L)) {
    const QString trend = TrendGlyph() + QLatin1Char(' ') + FTrendText;
    rowCut = !TextFits(trend, L.Row.width(), TUIFontManager::GetFont(family, 11, t.Typography.WeightMedium)) ||
             !TextFits(FSubText, L.Row.width(), subFont);
  } else if (!FTrendText.isEmpty()) {
    const QString trend = TrendGlyph() + QLatin1Char(' ') + FTrendText;
    const QFont trendFont = TUIFontManager::GetFont(family, 11, t.Typography.WeightMedium);
    const qreal w = MeasureText(trend, trendFont) + 6;
    rowCut = w > L.Row.width() || (!FSubText.isEmpty() && !TextFits(QLatin1Char(' ') + FSubText, L.Row.width() - w, subFont));
  } else {
    rowCut = !TextFits(FSubText, L.Row.width(), subFont);
  }
  if (rowCut) cut << TrimControls(FTrendText + QLatin1Char(' ') + FSubText);
  const QString hint = cut.join(QStringLiteral("\n"));
  if (toolTip() != hint) setToolTip(hint);
}

// ---- accessibility -----------------------------------------------------------

void TUIStat::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arText;
  // Static text is read by its name: the card's title and its figure together.
  AInfo.Name = LabelAndValue();
  AInfo.Value = FValue;
  AInfo.HelpText = TrimControls(FTrendText + QLatin1Char(' ') + FSubText);
}
