/*
 * Settles which effect a press shows and paints it. Reduced motion wins over the setting, an
 * explicit ripple or glow is kept, and what remains is chosen by the dark flag. Painting expects a
 * resolved mode: pfNone and pfAuto draw nothing.
 */
#include "UI.Ripple.h"

#include "UI.Painter.h"
#include "UI.Theme.h"

TUIPressFeedback ResolvePressFeedback(TUIPressFeedback ASetting, bool AIsDark, bool AReducedMotion) {
  if (AReducedMotion || ASetting == TUIPressFeedback::pfNone) return TUIPressFeedback::pfNone;
  if (ASetting == TUIPressFeedback::pfRipple || ASetting == TUIPressFeedback::pfGlow) return ASetting;
  return AIsDark ? TUIPressFeedback::pfGlow : TUIPressFeedback::pfRipple;
}

TUIPressFeedback CurrentPressFeedback() {
  TUIThemeEngine* e = TUIThemeEngine::Current();
  // Once the engine has been freed, this yields a ripple, or nothing under reduced motion.
  if (!e) return ResolvePressFeedback(TUIPressFeedback::pfAuto, false, UIReducedMotion);
  return ResolvePressFeedback(e->Tokens().Animation.PressFeedback, e->IsDark(), e->ReducedMotion());
}

void DrawPressFeedback(QPainter& p, TUIPressFeedback AMode, const QPointF& AOrigin, float T, float AMaxRadius) {
  if (AMode == TUIPressFeedback::pfRipple) {
    DrawRipple(p, AOrigin, T, AMaxRadius, 0xFF000000, 0.18f);
  } else if (AMode == TUIPressFeedback::pfGlow) {
    TUIThemeEngine* e = TUIThemeEngine::Current();
    const TAlphaColor primary = e ? e->Tokens().Color.Primary : 0xFF3B82F6;
    DrawGlow(p, AOrigin, T, AMaxRadius, LerpColor(primary, 0xFFFFFFFF, 0.45f), 0.45f);
  }
}
