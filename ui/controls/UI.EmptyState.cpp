/*
 * Holds the content of an empty-state message, paints it, and turns clicks, keys and accessibility
 * requests into button actions. No layout is kept: painting, hit testing and accessibility each
 * build one afresh from the current content, so the setters only store a value and ask for a
 * repaint. A button exists while its caption is not empty, and a caption change also refreshes the
 * tab stop and the focused button. The first paint starts the entrance, whose spring feeds the
 * offset and opacity of later paints. Input from mouse, keyboard and accessibility meets in one
 * firing method.
 */
#include "UI.EmptyState.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>

#include "UI.Animations.h"

TUIEmptyState::TUIEmptyState(QWidget* AParent) : TUIBaseComponent(AParent) {
  FEntrance = std::make_unique<TUISpring>(Tokens().Animation.SpringGentle, 0.0f);
  FEntrance->SetOnUpdate([this](float v) {
    FEntranceValue = v;
    update();
  });
  // Without tracking, Qt reports moves only while a mouse button is held, and hovering would not
  // be noticed.
  setMouseTracking(true);
  resize(320, 240);
  UpdateTabStop();
}

// Drops the spring while the control is still whole, because its update callback captures this.
TUIEmptyState::~TUIEmptyState() { FEntrance.reset(); }

// ---- properties -------------------------------------------------------------------

void TUIEmptyState::SetIllustration(TUIEmptyIllustration AValue) {
  if (FIllustration == AValue) return;
  FIllustration = AValue;
  update();
}

void TUIEmptyState::SetCustomSvg(const QString& AValue) {
  if (FCustomSvg == AValue) return;
  FCustomSvg = AValue;
  update();
}

// An empty value clears the SVG but leaves the illustration as it was, so eiCustom can stay
// selected.
void TUIEmptyState::SetIconSvg(const QString& AValue) {
  SetCustomSvg(AValue);
  if (!AValue.isEmpty()) SetIllustration(TUIEmptyIllustration::eiCustom);
}

QString TUIEmptyState::Title() const {
  // The fallback works for each text alone: with defaults on, a set title can stand above a
  // default description. With defaults off, an empty text stays empty.
  if (!FTitle.isEmpty() || !FUseDefaultTexts) return FTitle;
  return EmptyDefaultTitle(FIllustration);
}

void TUIEmptyState::SetTitle(const QString& AValue) {
  if (FTitle == AValue) return;
  FTitle = AValue;
  update();
}

QString TUIEmptyState::Description() const {
  if (!FDescription.isEmpty() || !FUseDefaultTexts) return FDescription;
  return EmptyDefaultDescription(FIllustration);
}

void TUIEmptyState::SetDescription(const QString& AValue) {
  if (FDescription == AValue) return;
  FDescription = AValue;
  update();
}

void TUIEmptyState::SetActionLabel(const QString& AValue) {
  if (FActionLabel == AValue) return;
  FActionLabel = AValue;
  // The caption decides whether the button exists, so focus policy and focused button must follow
  // it.
  UpdateTabStop();
  update();
}

void TUIEmptyState::SetSecondaryActionLabel(const QString& AValue) {
  if (FSecondaryActionLabel == AValue) return;
  FSecondaryActionLabel = AValue;
  UpdateTabStop();
  update();
}

void TUIEmptyState::SetCompact(bool AValue) {
  if (FCompact == AValue) return;
  FCompact = AValue;
  update();
}

void TUIEmptyState::SetUseDefaultTexts(bool AValue) {
  if (FUseDefaultTexts == AValue) return;
  FUseDefaultTexts = AValue;
  update();
}

// Keeps the focused button while it exists, otherwise takes the primary, then the secondary. If
// the secondary is focused and loses its caption while a primary exists, the first test resets it
// to ebNone and the second picks ebPrimary.
void TUIEmptyState::UpdateTabStop() {
  const bool hasP = !FActionLabel.isEmpty(), hasS = !FSecondaryActionLabel.isEmpty();
  setFocusPolicy(hasP || hasS ? Qt::StrongFocus : Qt::NoFocus);
  if ((FFocusButton == TUIEmptyButton::ebSecondary && !hasS) || (FFocusButton == TUIEmptyButton::ebPrimary && !hasP))
    FFocusButton = TUIEmptyButton::ebNone;
  if (FFocusButton == TUIEmptyButton::ebNone)
    FFocusButton = hasP ? TUIEmptyButton::ebPrimary : hasS ? TUIEmptyButton::ebSecondary : TUIEmptyButton::ebNone;
}

// ---- content and layout ---------------------------------------------------------------

TUIEmptyContent TUIEmptyState::Content() const {
  TUIEmptyContent c;
  c.Illustration = FIllustration;
  c.CustomSvg = FCustomSvg;
  // Goes through the getters, not the fields, so layout and painter receive texts with the
  // defaults already filled in.
  c.Title = Title();
  c.Description = Description();
  c.PrimaryAction = FActionLabel;
  c.SecondaryAction = FSecondaryActionLabel;
  c.Compact = FCompact;
  return c;
}

TUIEmptyLayout TUIEmptyState::LayoutFor(const QRectF& ABounds) const {
  return BuildEmptyLayout(ABounds, Content(), Tokens());
}

QString TUIEmptyState::IllustrationSvg() const {
  return BuildIllustrationSvg(FIllustration, Tokens().Color, FCustomSvg);
}

QRectF TUIEmptyState::ActionButtonRect(const QRectF& ABounds) const { return LayoutFor(ABounds).Primary; }

QRectF TUIEmptyState::SecondaryButtonRect(const QRectF& ABounds) const { return LayoutFor(ABounds).Secondary; }

// Logical pixels, the unit of the layout; the mouse handlers divide positions by the scale factor
// to match.
QRectF TUIEmptyState::ClientRect() const { return QRectF(0, 0, PixelsToLogical(width()), PixelsToLogical(height())); }

// ---- entrance and painting ------------------------------------------------------------

void TUIEmptyState::StartEntrance() {
  FEntranceStarted = true;
  if (FAnimateEntrance && !UIReducedMotion) {
    // Snapping back first lets a replay begin at 0 even if an earlier entrance is still running.
    FEntrance->SnapTo(0);
    // Set by hand because DrawComponent reads the value right after this call, within the same
    // paint.
    FEntranceValue = 0;
    FEntrance->SetTarget(1);
  } else {
    FEntrance->SnapTo(1);
    FEntranceValue = 1;
  }
}

void TUIEmptyState::PlayEntrance() {
  StartEntrance();
  update();
}

void TUIEmptyState::DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) {
  if (!FEntranceStarted) StartEntrance();
  const TUIEmptyContent c = Content();
  const TUIEmptyLayout L = BuildEmptyLayout(ADest, c, Tokens());
  const bool focused = Focused();
  p.save();
  // Slides the content up into place: at 0.5 it sits 6 units low at half opacity. The offset is
  // not clamped, so a spring overshoot shows as a slight lift, while the opacity stays within 0 to
  // 1.
  p.translate(0, (1 - FEntranceValue) * 12);
  PaintEmptyState(p, L, c, AOpacity * Clamp01(FEntranceValue), FHot, focused ? FFocusButton : TUIEmptyButton::ebNone,
                  focused ? FocusValue() : 0);
  p.restore();
}

// ---- input ----------------------------------------------------------------------------

bool TUIEmptyState::Fire(TUIEmptyButton AButton) {
  // The handler may replace the page; nothing of this control is touched after it.
  switch (AButton) {
    case TUIEmptyButton::ebPrimary:
      if (OnAction) OnAction(this);
      return true;
    case TUIEmptyButton::ebSecondary:
      if (OnSecondaryAction) OnSecondaryAction(this);
      return true;
    default: return false;
  }
}

void TUIEmptyState::mouseMoveEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseMoveEvent(AEvent);
  const TUIEmptyButton hot = LayoutFor(ClientRect()).ButtonAt(AEvent->position() / ScaleFactor());
  // Repaints only when the pointer crosses a button's edge, not on every move.
  if (hot == FHot) return;
  FHot = hot;
  update();
}

void TUIEmptyState::leaveEvent(QEvent* AEvent) {
  TUIBaseComponent::leaveEvent(AEvent);
  if (FHot == TUIEmptyButton::ebNone) return;
  FHot = TUIEmptyButton::ebNone;
  update();
}

// The action fires on the press, not on the release.
void TUIEmptyState::mousePressEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mousePressEvent(AEvent);
  if (AEvent->button() != Qt::LeftButton || !isEnabled()) return;
  const TUIEmptyButton b = LayoutFor(ClientRect()).ButtonAt(AEvent->position() / ScaleFactor());
  if (b == TUIEmptyButton::ebNone) return;
  FFocusButton = b;
  update();
  // Must stay last: focus and repaint are settled before the handler may destroy the control.
  Fire(b);
}

void TUIEmptyState::keyPressEvent(QKeyEvent* AEvent) {
  TUIBaseComponent::keyPressEvent(AEvent);
  // Makes sure the focused button still has a caption before any key acts on it.
  UpdateTabStop();
  const int key = AEvent->key();
  const bool hasP = !FActionLabel.isEmpty(), hasS = !FSecondaryActionLabel.isEmpty();
  if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
    if (FFocusButton == TUIEmptyButton::ebNone || !isEnabled()) {
      // An ignored key goes on to the parent widget, which may have its own use for Enter.
      AEvent->ignore();
      return;
    }
    AEvent->accept();
    // A held key repeats key presses; one press is one action.
    if (!AEvent->isAutoRepeat()) Fire(FFocusButton);
    return;
  }
  // Moves only towards an existing button and does not wrap; other keys keep the acceptance state
  // the base class gave them.
  if ((key == Qt::Key_Left || key == Qt::Key_Up) && FFocusButton == TUIEmptyButton::ebSecondary && hasP) {
    FFocusButton = TUIEmptyButton::ebPrimary;
  } else if ((key == Qt::Key_Right || key == Qt::Key_Down) && FFocusButton == TUIEmptyButton::ebPrimary && hasS) {
    FFocusButton = TUIEmptyButton::ebSecondary;
  } else {
    return;
  }
  AEvent->accept();
  update();
}

// ---- accessibility --------------------------------------------------------------------

void TUIEmptyState::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arGroup;
  AInfo.Name = Title();
  AInfo.HelpText = Description();
}

int TUIEmptyState::AccItemCount() { return int(!FActionLabel.isEmpty()) + int(!FSecondaryActionLabel.isEmpty()); }

// Indexes have no gaps: with only a secondary caption, index 0 is the secondary button, and index
// 1 exists only when both captions do. This must agree with AccItemCount.
TUIEmptyButton TUIEmptyState::ItemButton(int AIndex) const {
  const bool hasP = !FActionLabel.isEmpty(), hasS = !FSecondaryActionLabel.isEmpty();
  if (AIndex == 0)
    return hasP ? TUIEmptyButton::ebPrimary : hasS ? TUIEmptyButton::ebSecondary : TUIEmptyButton::ebNone;
  if (AIndex == 1 && hasP && hasS) return TUIEmptyButton::ebSecondary;
  return TUIEmptyButton::ebNone;
}

void TUIEmptyState::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  const TUIEmptyButton b = ItemButton(AIndex);
  // An index without a button leaves the info untouched.
  if (b == TUIEmptyButton::ebNone) return;
  AInfo.Role = TUIAccRole::arButton;
  AInfo.Actions = {TUIAccAction::aaInvoke};
  AInfo.Bounds = LayoutFor(ClientRect()).ButtonRect(b);
  AInfo.Name = b == TUIEmptyButton::ebPrimary ? FActionLabel : FSecondaryActionLabel;
}

bool TUIEmptyState::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaInvoke || !isEnabled()) return false;
  // For an index without a button, Fire gets ebNone and answers false.
  return Fire(ItemButton(AIndex));
}
