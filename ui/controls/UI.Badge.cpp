/*
 * Paints a status pill or dot that fits itself to its caption and can send out a looping ring.
 * Setters that change the measured size go through AutoSize, and DrawComponent looks up the same
 * size table and font again to paint inside the result. The pulse animation writes FPulseVal,
 * which painting turns into the ring's scale and alpha. While pulsing, every variant but the dot
 * gets a widget 1.6 times larger, so AutoSize and DrawComponent must agree on that factor and on
 * when it applies.
 */
#include "UI.Badge.h"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "UI.Fonts.h"

namespace {

struct SizeSpec {
  float Height, Padding, Dot;
};

SizeSpec SpecOf(TUIBadgeSize ASize) {
  switch (ASize) {
    case TUIBadgeSize::bsMD: return {24, 8, 10};
    case TUIBadgeSize::bsLG: return {28, 10, 12};
    case TUIBadgeSize::bsXL: return {36, 14, 12};
    default: return {20, 6, 8};
  }
}

float FontSize(TUIBadgeSize ASize, const TUITokens& t) {
  switch (ASize) {
    case TUIBadgeSize::bsMD: return t.Typography.SM.Size;
    case TUIBadgeSize::bsLG: return t.Typography.Base.Size;
    case TUIBadgeSize::bsXL: return t.Typography.LG.Size;
    default: return t.Typography.XS.Size;
  }
}

// ARounded wins over the size; otherwise bsSM and bsMD share the small radius through the default.
float Radius(TUIBadgeSize ASize, bool ARounded, const TUITokens& t) {
  if (ARounded) return t.Radius.Full;
  switch (ASize) {
    case TUIBadgeSize::bsLG: return t.Radius.MD;
    case TUIBadgeSize::bsXL: return t.Radius.LG;
    default: return t.Radius.SM;
  }
}

// Tone colours outlines and the pulse ring, ToneFill the soft pill. They differ only for neutral
// and ghost, which draw lines in the border colour but fill with the foreground colour.
struct ToneColors {
  TAlphaColor SubtleFill, SubtleText, Tone, ToneText, ToneFill;
};

ToneColors ColorsOf(TUIBadgeTone ATone, const TUIColorTokens& c) {
  switch (ATone) {
    case TUIBadgeTone::btPrimary: return {c.PrimarySubtle, c.PrimarySubtleFG, c.Primary, c.PrimaryFG, c.Primary};
    case TUIBadgeTone::btInfo: return {c.InfoSubtle, c.InfoSubtleFG, c.Info, c.InfoFG, c.Info};
    case TUIBadgeTone::btSuccess: return {c.SuccessSubtle, c.SuccessSubtleFG, c.Success, c.SuccessFG, c.Success};
    case TUIBadgeTone::btWarning: return {c.WarningSubtle, c.WarningSubtleFG, c.Warning, c.WarningFG, c.Warning};
    case TUIBadgeTone::btError: return {c.ErrorSubtle, c.ErrorSubtleFG, c.Error, c.ErrorFG, c.Error};
    case TUIBadgeTone::btGhost: return {0, c.FGSubtle, c.Border, c.BG, c.FG};
    default: return {c.BGMuted, c.FG, c.Border, c.BG, c.FG};
  }
}

// Scales around the centre, so the middle stays put: with k = 0.625 a span of 0 to 32 becomes 6 to
// 26.
QRectF Scaled(const QRectF& R, float k) {
  const QPointF c = R.center();
  return QRectF(c.x() - R.width() * k / 2, c.y() - R.height() * k / 2, R.width() * k, R.height() * k);
}

}  // namespace

void PaintBadgePill(QPainter& p, const QRectF& R, float ARadius, TAlphaColor AFill, const QString& AText,
                    const QFont& AFont, TAlphaColor ATextColor) {
  if (AFill) FillRoundRect(p, R, ARadius, AFill);
  DrawTextInRect(p, AText, R, AFont, ATextColor, TUITextAlign::taCenter, true);
}

TUIBadge::TUIBadge(QWidget* AParent) : TUIBaseComponent(AParent) {
  // A badge only shows a state: Tab passes it by, a screen reader still reads it.
  setFocusPolicy(Qt::NoFocus);
  resize(52, 20);
  FPulseAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 1400, TUIEasing::aeEaseOutCubic);
  FPulseAnim->SetOnUpdate([this](float v) {
    if (!FPulse) return;
    FPulseVal = v;
    update();
  });
  // The pulse loops by restarting itself here; once FPulse is false the chain ends.
  FPulseAnim->SetOnComplete([this] {
    if (!FPulse) return;
    FPulseVal = 0;
    FPulseAnim->Start();
  });
}

// Destroys the animation while the fields its callbacks use still exist.
TUIBadge::~TUIBadge() { FPulseAnim.reset(); }

void TUIBadge::SetTone(TUIBadgeTone AValue) {
  if (FTone == AValue) return;
  FTone = AValue;
  update();
}

void TUIBadge::SetVariant(TUIBadgeVariant AValue) {
  if (FVariant == AValue) return;
  FVariant = AValue;
  // Only a pulsing badge changes size with its variant, because the dot gets no extra room for the
  // ring.
  if (FPulse) AutoSize();
  update();
}

void TUIBadge::SetSize(TUIBadgeSize AValue) {
  if (FSize == AValue) return;
  FSize = AValue;
  AutoSize();
}

void TUIBadge::SetCaption(const QString& AValue) {
  if (FCaption == AValue) return;
  FCaption = AValue;
  AutoSize();
}

void TUIBadge::SetRounded(bool AValue) {
  if (FRounded == AValue) return;
  FRounded = AValue;
  update();
}

void TUIBadge::SetPulse(bool AValue) {
  if (FPulse == AValue) return;
  FPulse = AValue;
  // AutoSize reads FPulse, so it has to run after the flag is stored.
  AutoSize();
  FPulseVal = 0;
  if (FPulse)
    FPulseAnim->Start();
  else
    FPulseAnim->Stop();
  update();
}

void TUIBadge::AutoSize() {
  const TUITokens& t = Tokens();
  const SizeSpec s = SpecOf(FSize);
  const QFont f = TUIFontManager::GetFont(t.Typography.FamilyPrimary, FontSize(FSize, t), t.Typography.WeightMedium);
  // The height is the least width, so a one-letter caption still gives a round badge. For bsSM, a
  // text 40 wide gives 40 + 12 = 52, while one 5 wide gives 17 and is raised to 20.
  int w = LogicalToPixels(std::max<float>(RoundHalfEven(MeasureText(FCaption, f)) + 2 * s.Padding, s.Height));
  int h = LogicalToPixels(s.Height);
  if (FPulse && FVariant != TUIBadgeVariant::bvDot) {
    w = RoundHalfEven(w * 1.6);
    h = RoundHalfEven(h * 1.6);
  }
  resize(w, h);
  update();
}

void TUIBadge::DrawComponent(QPainter& p, const QRectF& R, float) {
  const TUITokens& t = Tokens();
  const SizeSpec s = SpecOf(FSize);
  const ToneColors col = ColorsOf(FTone, t.Color);
  const bool grown = FPulse && FVariant != TUIBadgeVariant::bvDot;
  // Undoes the growth from AutoSize: a height of 32 gives a pill of 20, and the margin around it
  // is left for the ring.
  const QRectF body = grown ? Scaled(R, 1 / 1.6f) : R;
  const float r = Radius(FSize, FRounded, t);
  const QPointF c = R.center();
  const QRectF dot(c.x() - s.Dot / 2, c.y() - s.Dot / 2, s.Dot, s.Dot);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (FPulse && FPulseVal > 0) {
    // Keeps the tone's RGB and replaces its alpha, which fades from 200 towards 0 as the ring
    // grows; at 0.25 it is 150.
    const TAlphaColor ring = (col.Tone & 0x00FFFFFFu) | (std::uint32_t(RoundHalfEven((1 - FPulseVal) * 200)) << 24);
    if (FVariant == TUIBadgeVariant::bvDot) {
      const float d = s.Dot * (1 + 1.5f * FPulseVal);
      FillRoundRect(p, QRectF(c.x() - d / 2, c.y() - d / 2, d, d), d / 2, ring);
    } else {
      const float k = 1 + 0.6f * FPulseVal;
      // The radius is capped at half the pill's height before scaling, so the corners grow in step
      // with the ring. At the end k is 1.6 and the ring fills the widget.
      FillRoundRect(p, Scaled(body, k), std::min<float>(r, body.height() / 2) * k, ring);
    }
  }
  const QFont f = TUIFontManager::GetFont(t.Typography.FamilyPrimary, FontSize(FSize, t), t.Typography.WeightMedium);
  TAlphaColor text = 0;
  switch (FVariant) {
    case TUIBadgeVariant::bvFilled:
      PaintBadgePill(p, body, r, col.SubtleFill, FCaption, f, col.SubtleText);
      return;
    case TUIBadgeVariant::bvBorder:
      DrawRoundBorder(p, body, r, col.Tone, t.Size.BorderWidth);
      text = col.Tone;
      break;
    case TUIBadgeVariant::bvDot:
      // The ghost tone has a zero SubtleFill, so its dot is not drawn.
      if (col.SubtleFill) FillRoundRect(p, dot, s.Dot / 2, col.SubtleFill);
      break;
    case TUIBadgeVariant::bvDash:
      DrawDashedRoundRect(p, body, r, col.Tone, 1.5f, 6, 4);
      text = col.Tone;
      break;
    case TUIBadgeVariant::bvSoft:
      PaintBadgePill(p, body, r, col.ToneFill, FCaption, f, col.ToneText);
      return;
  }
  // Filled and soft have returned with their caption painted; border and dash share this text
  // step.
  if (FVariant != TUIBadgeVariant::bvDot && !FCaption.isEmpty())
    DrawTextInRect(p, FCaption, body, f, text, TUITextAlign::taCenter, true);
}

void TUIBadge::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arText;
  AInfo.Name = FCaption;
}
