/*
 * Turns pointer, keyboard, focus and theme events into a few flags and animated values, and paints
 * from them. Event handlers set FHovered, FPressed and FFocused and start animations, whose
 * callbacks store the new value and ask for a repaint; that repaint reaches Draw and then the
 * concrete control's DrawComponent. PaintRipple and PaintFocusRing are for DrawComponent to call,
 * as nothing here does. Shadow insets divide the widget into a body and a margin around it, and
 * the mouse handlers test each position against the body.
 */
#include "UI.Core.h"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <cmath>

#include "UI.Painter.h"
#include "UI.Ripple.h"
#include "UI.Theme.h"

TUIBaseComponent::TUIBaseComponent(QWidget* AParent) : TUIBasePlatformControl(AParent) {
  InitializePlatformDefaults();
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // The tokens must be loaded before the animations below, which take their durations from them.
  // With no engine the tokens keep their defaults and no listener is added.
  if (engine) FTokens = engine->Tokens();
  setFocusPolicy(Qt::StrongFocus);

  const TUIAnimTokens& anim = FTokens.Animation;
  FHoverAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, anim.Base, TUIEasing::aeEaseOutCubic);
  FHoverAnim->SetOnUpdate([this](float v) {
    FHoverValue = v;
    update();
  });
  FRippleAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, anim.Slower, TUIEasing::aeEaseOutCubic);
  FRippleAnim->SetOnUpdate([this](float v) {
    FRippleValue = v;
    update();
  });
  // Once the ripple has run its course the flag goes down, and PaintRipple draws nothing more.
  FRippleAnim->SetOnComplete([this] {
    FRippleActive = false;
    update();
  });
  FFocusAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, anim.Base, TUIEasing::aeEaseOutCubic);
  FFocusAnim->SetOnUpdate([this](float v) {
    FFocusValue = v;
    update();
  });
  if (engine) {
    // The listener outlives no control: the destructor removes it, and the QPointer covers a call
    // that arrives when the object is gone. Tokens are refreshed before ThemeChanged so that
    // overrides read the new ones.
    QPointer<TUIBaseComponent> self(this);
    engine->AddChangeListener(this, [self](TUIThemeEngine*, TUIThemeMode) {
      if (!self) return;
      UIGuarded(self.data(), "theme", [&] {
        self->RefreshTokens();
        self->ThemeChanged();
        self->update();
      });
    });
  }
}

TUIBaseComponent::~TUIBaseComponent() {
  // The listener goes first, so a theme change cannot call into a control that is being taken
  // apart. The animations follow while the members their callbacks write to still exist.
  if (TUIThemeEngine* engine = TUIThemeEngine::Current()) engine->RemoveChangeListener(this);
  FHoverSpring.reset();
  FHoverAnim.reset();
  FRippleAnim.reset();
  FFocusAnim.reset();
}

void TUIBaseComponent::RefreshTokens() {
  if (TUIThemeEngine* engine = TUIThemeEngine::Current()) FTokens = engine->Tokens();
}

void TUIBaseComponent::Draw(QPainter& p, const QRectF& ADest, float AOpacity) {
  // A control built before the engine existed has no listener; this refresh still gives it the
  // current tokens.
  RefreshTokens();
  DrawComponent(p, ADest, AOpacity);
}

// ---- units and shadow space ----------------------------------------------------

int TUIBaseComponent::LogicalToPixels(float AValue, float AScale) { return RoundHalfEven(double(AValue) * AScale); }

float TUIBaseComponent::PixelsToLogical(int AValue, float AScale) { return AValue / AScale; }

void TUIBaseComponent::UnscaleXY(int& AX, int& AY) const {
  const float s = ScaleFactor();
  // At a factor of 1 the coordinates pass through untouched.
  if (s == 1.0f) return;
  AX = RoundHalfEven(AX / s);
  AY = RoundHalfEven(AY / s);
}

// Each inset is rounded to pixels before the subtraction, so changing the insets there and back
// restores the same bounds. Example at scale 1: from no insets to left 8, top 4, right 8, bottom
// 12, bounds of (100, 50) sized 80 x 30 become (92, 46) sized 96 x 46, and the body still starts
// at (100, 50).
QRect TUIBaseComponent::ShadowBounds(const QRect& B, const TUIShadowInsets& O, const TUIShadowInsets& N, float S) {
  const int dl = LogicalToPixels(N.Left, S) - LogicalToPixels(O.Left, S);
  const int dt = LogicalToPixels(N.Top, S) - LogicalToPixels(O.Top, S);
  const int dr = LogicalToPixels(N.Right, S) - LogicalToPixels(O.Right, S);
  const int db = LogicalToPixels(N.Bottom, S) - LogicalToPixels(O.Bottom, S);
  return QRect(B.left() - dl, B.top() - dt, B.width() + dl + dr, B.height() + dt + db);
}

bool TUIBaseComponent::HitTestBody(const QPointF& P) const {
  const QRectF body = BodyRect(QRectF(0, 0, PixelsToLogical(width()), PixelsToLogical(height())));
  return PointInRoundRect(body, BodyRadius(), P);
}

// Without insets no point counts as shadow, not even a corner outside a rounded body.
bool TUIBaseComponent::InShadow(const QPointF& P) const { return !FShadowInsets.IsEmpty() && !HitTestBody(P); }

// Nothing in this class calls this; a control with a shadow calls it when its desired insets
// change. Equal insets return early, so repeated calls neither move the control nor repaint it.
void TUIBaseComponent::UpdateShadowInsets() {
  const TUIShadowInsets next = DesiredShadowInsets();
  if (next.SameAs(FShadowInsets)) return;
  const TUIShadowInsets old = FShadowInsets;
  // Stored before setGeometry, because a resize handler run from there may already ask for
  // BodyRect.
  FShadowInsets = next;
  // A control placed by a layout keeps the bounds the layout gives it.
  QWidget* parent = parentWidget();
  const bool aligned = parent && parent->layout() && parent->layout()->indexOf(this) >= 0;
  if (!aligned) setGeometry(ShadowBounds(geometry(), old, next, ScaleFactor()));
  // Children laid out inside fill the body, not the shadow.
  setContentsMargins(LogicalToPixels(next.Left, ScaleFactor()), LogicalToPixels(next.Top, ScaleFactor()),
                     LogicalToPixels(next.Right, ScaleFactor()), LogicalToPixels(next.Bottom, ScaleFactor()));
  // Qt sends moves without a pressed button only when tracking is on, and mouseMoveEvent needs
  // them to tell body from shadow. Tracking that is already on stays on, even when the insets
  // become empty.
  setMouseTracking(!next.IsEmpty() || hasMouseTracking());
  update();
}

float TUIBaseComponent::RippleRadius(const QRectF& R) const {
  // The diagonal reaches the farthest corner from any origin inside the rectangle, so the finished
  // ripple covers it all: 30 x 40 gives 50.
  return float(std::sqrt(R.width() * R.width() + R.height() * R.height()));
}

// ---- feedback ------------------------------------------------------------------

void TUIBaseComponent::UseHoverSpring(const TUISpringParams& AParams) {
  if (FHoverSpring) {
    FHoverSpring->SetParams(AParams);
    return;
  }
  // The spring starts at the current hover value, so switching to it in mid-hover causes no jump.
  // From then on SetHoverTarget drives the spring and leaves FHoverAnim alone.
  FHoverSpring = std::make_unique<TUISpring>(AParams, FHoverValue);
  FHoverSpring->SetOnUpdate([this](float v) {
    FHoverValue = v;
    update();
  });
}

void TUIBaseComponent::SetHoverTarget(float ATarget) {
  // A control that does not animate hover gets the target value at once.
  if (!AnimatesHover()) {
    FHoverValue = ATarget;
    return;
  }
  if (FHoverSpring)
    FHoverSpring->SetTarget(ATarget);
  else
    FHoverAnim->PlayTo(ATarget);
}

void TUIBaseComponent::StartRipple(const QPointF& AOrigin, bool AFromPointer) {
  if (CurrentPressFeedback() == TUIPressFeedback::pfNone) return;
  FRippleOrigin = AOrigin;
  FRippleFromPointer = AFromPointer;
  FRippleActive = true;
  // A new press restarts the ripple from its origin, even while an earlier one is still running.
  FRippleValue = 0;
  FRippleAnim->PlayTo(1);
}

void TUIBaseComponent::PaintRipple(QPainter& p, const QRectF& ABody, float ARadius) {
  const TUIPressFeedback mode = CurrentPressFeedback();
  if (!FRippleActive || mode == TUIPressFeedback::pfNone) return;
  // The clip to the rounded body must not reach what the control paints next, hence the save and
  // restore.
  p.save();
  ClipRoundRect(p, ABody, ARadius, false);
  DrawPressFeedback(p, mode, FRippleOrigin, FRippleValue, RippleRadius(ABody));
  p.restore();
}

void TUIBaseComponent::PaintFocusRing(QPainter& p, const QRectF& ABody, float ARadius) {
  if (FFocusValue <= 0) return;
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // The fade value serves as the alpha of the ring's colour, so the ring appears and vanishes with
  // FFocusAnim.
  const TAlphaColor primary = engine ? engine->Tokens().Color.Primary : FTokens.Color.Primary;
  DrawFocusRing(p, ABody, ARadius, ColorWithAlpha(primary, FFocusValue), 2, 2);
}

void TUIBaseComponent::HintWhenCut(const QString& AText, qreal AWidth, const QFont& AFont) {
  const QString hint = TextFits(AText, AWidth, AFont) ? QString() : AText;
  if (hint == FAutoHint) return;
  // The comparison needs the previous automatic hint, so FAutoHint is replaced only afterwards. A
  // tooltip that differs from it came from elsewhere and is kept.
  if (toolTip().isEmpty() || toolTip() == FAutoHint) setToolTip(hint);
  FAutoHint = hint;
}

// Changes the look alone; the keyboard focus itself does not move.
void TUIBaseComponent::SetFocusVisual(bool AFocused) {
  if (AFocused == FFocused) return;
  FFocused = AFocused;
  FFocusAnim->PlayTo(AFocused ? 1 : 0);
  update();
}

// ---- events --------------------------------------------------------------------

void TUIBaseComponent::enterEvent(QEnterEvent* AEvent) {
  TUIBasePlatformControl::enterEvent(AEvent);
  // Entering over the shadow starts no hover; mouseMoveEvent starts it once the pointer reaches
  // the body.
  if (InShadow(AEvent->position())) return;
  if (isEnabled() && !FHovered) {
    FHovered = true;
    SetHoverTarget(1);
  }
}

void TUIBaseComponent::leaveEvent(QEvent* AEvent) {
  TUIBasePlatformControl::leaveEvent(AEvent);
  // Qt sends no leave when the pointer moves onto a child, so hover stays then.
  if (FHovered) {
    FHovered = false;
    FPressed = false;
    SetHoverTarget(0);
  }
}

void TUIBaseComponent::mouseMoveEvent(QMouseEvent* AEvent) {
  // With no shadow, enter and leave events are enough to track hover.
  if (FShadowInsets.IsEmpty()) {
    TUIBasePlatformControl::mouseMoveEvent(AEvent);
    return;
  }
  // The shadow is not part of the control: hover follows the body only.
  const bool inBody = HitTestBody(AEvent->position());
  if (inBody && isEnabled() && !FHovered) {
    FHovered = true;
    SetHoverTarget(1);
  } else if (!inBody && FHovered) {
    FHovered = false;
    FPressed = false;
    SetHoverTarget(0);
  }
  if (!inBody) AEvent->ignore();
}

void TUIBaseComponent::mousePressEvent(QMouseEvent* AEvent) {
  if (InShadow(AEvent->position())) {
    AEvent->ignore();  // a click in the shadow belongs to what lies below
    return;
  }
  // Other buttons are consumed over the body too, but the left one alone sets FPressed and starts
  // the ripple.
  AEvent->accept();
  if (AEvent->button() != Qt::LeftButton || !isEnabled()) return;
  FPressed = true;
  StartRipple(AEvent->position(), true);
  update();
}

void TUIBaseComponent::mouseReleaseEvent(QMouseEvent* AEvent) {
  // A release over the shadow is still taken while FPressed is set, so that a press begun on the
  // body gets cleared.
  if (InShadow(AEvent->position()) && !FPressed) {
    AEvent->ignore();
    return;
  }
  AEvent->accept();
  if (AEvent->button() == Qt::LeftButton) {
    FPressed = false;
    update();
  }
}

void TUIBaseComponent::keyPressEvent(QKeyEvent* AEvent) {
  const int key = AEvent->key();
  const bool activation = key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space;
  if (!activation || !isEnabled()) {
    TUIBasePlatformControl::keyPressEvent(AEvent);
    return;
  }
  AEvent->accept();
  // Holding the key down must not restart the ripple with every repeat.
  if (AEvent->isAutoRepeat() && FPressed) return;
  FPressed = true;
  // A key has no position, so the ripple starts at the centre of the widget.
  StartRipple(QPointF(PixelsToLogical(width()) / 2, PixelsToLogical(height()) / 2), false);
  update();
}

void TUIBaseComponent::keyReleaseEvent(QKeyEvent* AEvent) {
  TUIBasePlatformControl::keyReleaseEvent(AEvent);
  // A held key also produces repeated releases; skipping them keeps FPressed set, which is what
  // keyPressEvent checks to drop the repeats.
  if (AEvent->isAutoRepeat()) return;
  FPressed = false;
  update();
}

void TUIBaseComponent::focusInEvent(QFocusEvent* AEvent) {
  TUIBasePlatformControl::focusInEvent(AEvent);
  // Set for every focus reason, so Focused() can be true while FocusValue() stays at 0 and no ring
  // shows.
  FFocused = true;
  // Focus that came from a click, or that the window system handed over as a
  // window opened or came back, shows no ring; from the keyboard it fades in.
  if (AEvent->reason() != Qt::MouseFocusReason && AEvent->reason() != Qt::ActiveWindowFocusReason)
    FFocusAnim->PlayTo(1);
}

void TUIBaseComponent::focusOutEvent(QFocusEvent* AEvent) {
  TUIBasePlatformControl::focusOutEvent(AEvent);
  FFocused = false;
  FFocusAnim->PlayTo(0);
}

void TUIBaseComponent::changeEvent(QEvent* AEvent) {
  TUIBasePlatformControl::changeEvent(AEvent);
  // The focus look kept while another program had the focus goes when the
  // window comes back and the focus is elsewhere (it moved while away).
  if (AEvent->type() == QEvent::ActivationChange) {
    if (FFocused && isActiveWindow() && !hasFocus()) {
      SetFocusVisual(false);
      FocusLookDropped();
    }
    return;
  }
  if (AEvent->type() != QEvent::EnabledChange) return;
  // Runs on enabling as well as disabling, so a control never comes back with an old hover or
  // press. With a shadow, the next mouse move over the body starts hover again.
  FHovered = false;
  FPressed = false;
  SetHoverTarget(0);
  EnabledChanged();
  update();
}

// ---- accessibility -------------------------------------------------------------

void TUIBaseComponent::GetAccInfo(TUIAccInfo& AInfo) { AInfo.Role = TUIAccRole::arNone; }
bool TUIBaseComponent::AccDoAction(TUIAccAction, const QString&) { return false; }
// A control that returns more than 0 here should override GetAccItemInfo as well, or its items
// keep the role arNone.
int TUIBaseComponent::AccItemCount() { return 0; }
void TUIBaseComponent::GetAccItemInfo(int, TUIAccInfo& AInfo) { AInfo.Role = TUIAccRole::arNone; }
bool TUIBaseComponent::AccItemDoAction(int, TUIAccAction, const QString&) { return false; }
