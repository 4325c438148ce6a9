/*
 * Draws a rounded surface whose look depends on its variant, and turns a left click, Enter, Space
 * or an accessibility action into one callback. Those inputs meet in Click, which checks that the
 * card is clickable and enabled. Setters return early on an unchanged value; otherwise they store
 * it and then repaint, recompute the shadow insets or do both. Painting and ContentRect both start
 * from BodyRect, so the surface and the area offered to children stay in step.
 */
#include "UI.Card.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>

#include "UI.Theme.h"

TUICard::TUICard(QWidget* AParent) : TUIBaseComponent(AParent) {
  setFocusPolicy(Qt::NoFocus);
  resize(300, 200);
}

// Variant, elevation, clickable and hoverable feed DesiredShadowInsets, so their setters refresh
// the insets as well as the pixels.
void TUICard::Reshaped() {
  UpdateShadowInsets();
  update();
}

void TUICard::SetVariant(TUICardVariant AValue) {
  if (FVariant == AValue) return;
  FVariant = AValue;
  Reshaped();
}

void TUICard::SetCardPad(TUICardPadding AValue) {
  if (FCardPad == AValue) return;
  FCardPad = AValue;
  update();
}

void TUICard::SetClickable(bool AValue) {
  if (FClickable == AValue) return;
  FClickable = AValue;
  if (AValue) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
  } else {
    if (!FHoverable) unsetCursor();
    setFocusPolicy(Qt::NoFocus);
  }
  Reshaped();
}

void TUICard::SetHoverable(bool AValue) {
  if (FHoverable == AValue) return;
  FHoverable = AValue;
  if (AValue) unsetCursor();
  Reshaped();
}

void TUICard::SetElevation(int AValue) {
  // Clamped before the comparison, so asking for 9 on a card already at 5 changes nothing.
  AValue = std::clamp(AValue, 0, 5);
  if (FElevation == AValue) return;
  FElevation = AValue;
  Reshaped();
}

void TUICard::SetShadowMargin(bool AValue) {
  if (FShadowMargin == AValue) return;
  FShadowMargin = AValue;
  UpdateShadowInsets();
}

int TUICard::Padding() const {
  const auto& s = Tokens().Spacing;
  switch (FCardPad) {
    case TUICardPadding::cpSM: return RoundHalfEven(s.S3);
    case TUICardPadding::cpMD: return RoundHalfEven(s.S4);
    case TUICardPadding::cpLG: return RoundHalfEven(s.S6);
    default: return 0;
  }
}

QRect TUICard::ContentRect() const {
  const int pad = Padding();
  // The padding comes off on both sides: a body of 300 by 200 with a padding of 16 leaves 268 by
  // 168.
  return BodyRect(QRectF(rect())).toRect().adjusted(pad, pad, -pad, -pad);
}

TUIShadowInsets TUICard::DesiredShadowInsets() const {
  // Only an elevated card casts a shadow, so the other variants reserve no room even with the
  // margin on.
  if (!FShadowMargin || FVariant != TUICardVariant::cvElevated) return {};
  const auto& el = Tokens().Elevation;
  TUIShadowInsets in = ElevationInsets(el.Get(FElevation));
  // A card that reacts to the mouse rises one level on hover. Room for both levels is reserved up
  // front, so the insets need not change while the hover animates.
  if (FClickable || FHoverable) in = TUIShadowInsets::Union(in, ElevationInsets(el.Get(FElevation + 1)));
  return in;
}

void TUICard::Click() {
  if (!FClickable || !isEnabled()) return;
  if (OnClick) OnClick(this);
}

void TUICard::mouseReleaseEvent(QMouseEvent* AEvent) {
  // Read before the base handler runs, because handling the release may end the pressed state.
  const bool wasPressed = Pressed();
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  // Letting go outside the body, for instance after dragging off the card, does not click.
  if (AEvent->button() == Qt::LeftButton && wasPressed && HitTestBody(AEvent->position())) Click();
}

void TUICard::keyPressEvent(QKeyEvent* AEvent) {
  TUIBaseComponent::keyPressEvent(AEvent);
  // Auto-repeat is ignored so that holding a key down clicks once.
  if (FClickable && !AEvent->isAutoRepeat() &&
      (AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter || AEvent->key() == Qt::Key_Space))
    Click();
}

void TUICard::DrawComponent(QPainter& p, const QRectF& R, float) {
  const TUITokens& t = Tokens();
  const QRectF body = BodyRect(R);
  const float r = t.Radius.Box;
  // Stays 0 for a card that is neither clickable nor hoverable, which turns off every hover effect
  // below.
  const float h = (FClickable || FHoverable) ? HoverValue() : 0;
  p.setRenderHint(QPainter::Antialiasing, true);
  if (FVariant == TUICardVariant::cvElevated) {
    TUIElevationDef el = t.Elevation.Get(FElevation);
    if (h > 0) el = TUIElevationTokens::Lerp(el, t.Elevation.Get(FElevation + 1), h);
    DrawElevation(p, body, r, el);
  }
  switch (FVariant) {
    case TUICardVariant::cvFilled: FillRoundRect(p, body, r, t.Color.BGMuted); break;
    case TUICardVariant::cvGhost: break;
    default: FillRoundRect(p, body, r, t.Color.BG);
  }
  const TAlphaColor border = t.Color.Border;
  auto withAlpha = [](TAlphaColor c, float a) {
    // Scales only the alpha byte and keeps the colour: alpha 200 with a factor of 0.5 becomes 100.
    return (c & 0x00FFFFFFu) | (std::uint32_t(RoundHalfEven(((c >> 24) & 0xFF) * a)) << 24);
  };
  switch (FVariant) {
    case TUICardVariant::cvOutlined:
      DrawRoundBorder(p, body, r, h > 0 ? LerpColor(border, t.Color.Primary, 0.6f * h) : border, t.Size.BorderWidth);
      break;
    case TUICardVariant::cvElevated:
      if (TUIThemeEngine::Current()->IsDark()) DrawRoundBorder(p, body, r, withAlpha(border, 0.7f), t.Size.BorderWidth);
      break;
    case TUICardVariant::cvGhost: DrawRoundBorder(p, body, r, withAlpha(border, 0.5f), t.Size.BorderWidth); break;
    case TUICardVariant::cvDash: DrawDashedRoundRect(p, body, r, border, 1.5f, 8, 4); break;
    default: break;
  }
  // These two variants have no shadow or border change to show the hover, so a foreground tint of
  // up to 4% does it.
  if ((FVariant == TUICardVariant::cvFilled || FVariant == TUICardVariant::cvGhost) && h > 0)
    FillRoundRectAlpha(p, body, r, t.Color.FG, 0.04f * h);
  // Painted last so that the ripple and focus ring lie over the fill and border.
  if (FClickable) {
    PaintRipple(p, body, r);
    PaintFocusRing(p, body, r);
  }
}

void TUICard::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arGroup;
  if (FClickable) AInfo.Actions = {TUIAccAction::aaInvoke};
  if (!toolTip().isEmpty()) {
    AInfo.Name = toolTip();
    return;
  }
  // Without a tooltip the card is named after its first direct child that reports itself as text
  // with a non-empty name. If there is none, Name is left as the caller passed it.
  for (QObject* o : children()) {
    auto* acc = dynamic_cast<IUIAccessible*>(o);
    if (!acc) continue;
    TUIAccInfo child;
    acc->GetAccInfo(child);
    if (child.Role == TUIAccRole::arText && !child.Name.isEmpty()) {
      AInfo.Name = child.Name;
      return;
    }
  }
}

bool TUICard::AccDoAction(TUIAccAction AAction, const QString&) {
  // Repeats the checks of Click, which returns nothing, so that the caller learns when no action
  // was taken.
  if (AAction != TUIAccAction::aaInvoke || !FClickable || !isEnabled()) return false;
  Click();
  return true;
}
