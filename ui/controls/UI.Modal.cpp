/*
 * Shows a modal dialog as a child widget covering its host window, and draws the backdrop, card,
 * buttons and close cross itself. ShowModal attaches to the host, installs an input filter, starts
 * the opening animation and blocks in a nested event loop. Mouse, keyboard and accessibility
 * actions lead to Close or to an action's handler; Close plays the animation backwards, and its
 * end leaves the loop through ForceClose. CardRect derives the layout from the current contents,
 * and painting, hit testing and accessibility bounds share it.
 */
#include "UI.Modal.h"

#include <QApplication>
#include <QEventLoop>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <algorithm>
#include <cmath>

#include "UI.Animations.h"
#include "UI.AppMessages.h"
#include "UI.Fonts.h"
#include "UI.Input.h"
#include "UI.Locale.h"
#include "UI.OverlayHost.h"
#include "UI.Painter.h"
#include "UI.Theme.h"

namespace {



}  // namespace

TUIModal::TUIModal(QWidget* AOwner) : QWidget(AOwner), FOriginalParent(AOwner) {
  // A click on the card or the backdrop leaves the focus in the field that has it.
  setFocusPolicy(Qt::TabFocus);
  setMouseTracking(true);
  hide();
  FShowAnim = std::make_unique<TUIAnimation>(0.0f, 1.0f, 200, TUIEasing::aeEaseOutCubic);
  // FShowValue runs from 0 (hidden) to 1 (open); paintEvent derives the backdrop's opacity and the
  // card's scale from it.
  FShowAnim->SetOnUpdate([this](float v) {
    FShowValue = v;
    update();
  });
  FShowAnim->SetOnComplete([this] { AnimationEnded(); });
}

TUIModal::~TUIModal() {
  // The animation's callbacks capture this, so it goes before the rest is taken apart.
  FShowAnim.reset();
  if (FLoop) FLoop->exit(mrCancel);
  TUIAppMessages::Current().Remove(this);
  if (FHost) FHost->removeEventFilter(this);
  delete FOwnHost;
}

void TUIModal::SetTitle(const QString& AValue) {
  FTitle = AValue;
  Relayout();
}

void TUIModal::SetMessage_(const QString& AValue) {
  FMessage = AValue;
  Relayout();
}

void TUIModal::SetElevation(int AValue) {
  FElevation = std::clamp(AValue, 0, 5);
  update();
}

// The previous content is detached, not deleted. The card reserves the height the new control has
// at this moment, so size it before passing it in; null removes the content and its space.
void TUIModal::SetContentControl(QWidget* AValue) {
  if (FContent && FContent != AValue && FContent->parentWidget() == this) FContent->setParent(nullptr);
  FContent = AValue;
  FContainer = AValue ? WrapWinControl(AValue, false) : nullptr;
  if (AValue) {
    if (AValue->parentWidget() != this) AValue->setParent(this);
    FCardExtraHeight = AValue->height();
  } else {
    FCardExtraHeight = 0;
  }
  Relayout();
}

void TUIModal::SetContentContainer(IUIContainerPtr AValue) {
  SetContentControl(AValue ? AValue->GetControl() : nullptr);
  // Must follow SetContentControl, which has just put a wrapper of its own into FContainer.
  FContainer = AValue;
}

// While the dialog runs, any result other than mrNone also closes it. A value set beforehand is
// lost, since ShowModal resets it.
void TUIModal::SetModalResult(TModalResult AValue) {
  FModalResult = AValue;
  if (AValue != mrNone && FLoop) Close();
}

void TUIModal::AddAction(const QString& ALabel, const QString& AVariant, TUIModalNotify AOnClick) {
  // There is room for two actions; further ones are dropped silently.
  if (FActionCount >= 2) return;
  FActions[FActionCount++] = {ALabel, AVariant, std::move(AOnClick)};
  Relayout();
}

void TUIModal::ClearActions() {
  // Only the count is reset; the old entries, handlers included, stay in the array until AddAction
  // overwrites them.
  FActionCount = 0;
  Relayout();
}

float TUIModal::MessageHeight(float ACardWidth) const {
  if (FMessage.isEmpty()) return 0;
  const auto& ty = CurrentTokens().Typography;
  const QFont font = TUIFontManager::GetFont(ty.FamilyPrimary, ty.Base.Size, ty.WeightRegular);
  // 48 is the 24 margin on both sides of the card. A message measuring 900 in a room of 400 is
  // estimated at three lines.
  const float room = ACardWidth - 48;
  int lines = room <= 0 ? 1 : std::max(1, static_cast<int>(std::ceil(MeasureText(FMessage, font) / room)));
  // Line breaks and words carried to the next line need lines of their own,
  // or the last lines of a summary would be cut off.
  if (room > 0) lines = std::max(lines, static_cast<int>(WrapText(FMessage, room, font).size()));
  return lines * (ty.Base.LineHeight + 4);
}

// Adds up the blocks from top to bottom; Relayout and paintEvent step through the same amounts, so
// change them together. A title, content 200 high and one action give 48 + 36 + 208 + 60 = 352,
// which centred in a host 800 high starts at 224.
QRectF TUIModal::CardRect() const {
  const float W = width(), H = height();
  const float cw = std::min<float>(FCardWidth, W - 48);
  float ch = 48;
  if (!FTitle.isEmpty()) ch += 36;
  if (!FMessage.isEmpty()) ch += MessageHeight(cw) + 12;
  if (FContent || FCardExtraHeight > 0) ch += FCardExtraHeight + 8;
  if (FActionCount > 0) ch += 60;
  ch = std::max(ch, 100.0f);
  // Without a maximum the card may outgrow the host. With one it also keeps 24 free above and
  // below, even if that takes it under the minimum of 100.
  if (FMaxCardHeight > 0) ch = std::min(ch, std::min<float>(FMaxCardHeight, H - 48));
  float top;
  switch (FPlacement) {
    case TUIModalPlacement::mpTop: top = 24; break;
    case TUIModalPlacement::mpBottom: top = H - ch - 24; break;
    default: top = (H - ch) / 2;
  }
  return QRectF((W - cw) / 2, top, cw, ch);
}

QRectF TUIModal::CloseButtonRect(const QRectF& C) const { return QRectF(C.right() - 48, C.top() + 24, 24, 24); }

float TUIModal::ActionButtonWidth(int AIndex) const {
  // At least 100 wide; a longer caption widens its button so that it is read whole.
  const auto& ty = CurrentTokens().Typography;
  const QFont f = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ty.WeightMedium);
  // 32 is the padding around the caption: a text 80.3 wide gives 81 + 32 = 113. The font has to
  // match the one paintEvent uses for the captions.
  return std::max(100.0f, std::ceil(static_cast<float>(MeasureText(FActions[AIndex].Label_, f))) + 32);
}

// Places the buttons from the right edge inwards, the last action outermost. With a card ending at
// 500 and two buttons 100 wide, the second spans 376 to 476 and the first 268 to 368.
QRectF TUIModal::ActionButtonRect(int AIndex, const QRectF& C) const {
  float right = C.right() - 24;
  for (int i = FActionCount - 1; i > AIndex; --i) right -= ActionButtonWidth(i) + 8;
  const float w = ActionButtonWidth(AIndex);
  return QRectF(right - w, C.bottom() - 60, w, 36);
}

void TUIModal::Relayout() {
  // Before the dialog has a size there is nothing to place the content in; AttachToHost calls
  // again once it has one.
  if (FContent && width() > 0 && height() > 0) {
    const QRectF C = CardRect();
    float y = C.top() + 24 + (FTitle.isEmpty() ? 0 : 36);
    if (!FMessage.isEmpty()) y += MessageHeight(C.width()) + 12;
    if (FContent->parentWidget() != this) FContent->setParent(this);
    FContent->setGeometry(QRectF(C.left() + 24, y, C.width() - 48, FCardExtraHeight).toRect());
    FContent->show();
    FContent->raise();
  }
  update();
}

// Tries the owner's window, then the active window, then some visible top-level window. Null makes
// ShowModal create a window of its own.
QWidget* TUIModal::FindHost() const {
  if (FOriginalParent) return FOriginalParent->window();
  if (QWidget* w = QApplication::activeWindow()) return w;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->isVisible() && w != this) return w;
  return nullptr;
}

void TUIModal::AttachToHost() {
  if (!FHost) return;
  setGeometry(FHost->rect());
  Relayout();
}

// Returns only after the dialog has closed, with the code given to the loop's exit. A second call
// during a run returns mrNone and changes nothing.
TModalResult TUIModal::ShowModal() {
  if (FLoop) return mrNone;  // already running
  // Shared by all dialogs, so each run gets a higher number than the ones before it.
  static quint64 shows = 0;
  FShowSerial = ++shows;
  FModalResult = mrNone;
  FShowValue = 0;
  FClosing = false;
  FHideFired = false;
  FFocusBtn = -1;
  // mouseReleaseEvent ignores releases for the first 250 ms, so the click that opened the dialog
  // cannot also press something in it.
  FIgnoreMouseUpUntil = UIAnimClockMs() + 250;
  // A QPointer, because the widget may be destroyed while the loop runs.
  const QPointer<QWidget> previousFocus = QApplication::focusWidget();

  FHost = FindHost();
  if (!FHost) {
    // No window to dim: a frameless one of our own over the work area.
    FOwnHost = new QWidget(nullptr, Qt::FramelessWindowHint);
    if (QScreen* s = QGuiApplication::primaryScreen()) FOwnHost->setGeometry(s->availableGeometry());
    FOwnHost->show();
    FHost = FOwnHost;
  }
  // Changing the parent hides a widget, so show() has to come after it.
  setParent(FHost);
  FHost->installEventFilter(this);
  AttachToHost();
  // Has to precede ContentFocusChain, which skips controls that are not visible yet.
  show();
  raise();
  // The first field takes the focus; a dialog without fields holds it itself.
  const std::vector<QWidget*> fields = ContentFocusChain();
  if (!fields.empty())
    fields.front()->setFocus(Qt::TabFocusReason);
  else
    setFocus(Qt::OtherFocusReason);

  // Input for other windows waits until the dialog is closed, and no key
  // reaches what lies behind it (the page's shortcuts, the palette).
  TUIAppMessages::Current().Install(
      this,
      [this](TUIAppMsg& AMsg, bool& AHandled) {
        if (AHandled || !FHost) return;
        // Deactivation and wheel messages pass through, even when meant for other windows.
        if (AMsg.Kind == TUIAppMsgKind::amAppDeactivate || AMsg.Kind == TUIAppMsgKind::amWheel) return;
        if (AMsg.Target && AMsg.Target->window() != FHost->window()) {
          AHandled = true;
          return;
        }
        // A text field takes Enter as a button would: in a dialog it runs the default action.
        if (AMsg.Kind == TUIAppMsgKind::amKeyDown && (AMsg.Key == Qt::Key_Return || AMsg.Key == Qt::Key_Enter) &&
            !(AMsg.Modifiers & ~Qt::KeypadModifier) && IsContentField(AMsg.Target)) {
          // Marked as handled before the checks below, so that a held Enter or one pressed during
          // closing does not reach the field either.
          AHandled = true;
          const int d = DefaultButton();
          if (!AMsg.AutoRepeat && !FClosing && d >= 0) PressButton(d);
        }
      },
      true, true);

  FShowAnim->SetFromValue(0);
  FShowAnim->SetToValue(1);
  FShowAnim->Start();

  QEventLoop loop;
  // A non-null FLoop is what marks the dialog as running, for SetModalResult and ForceClose as
  // well.
  FLoop = &loop;
  const int rc = loop.exec();
  FLoop = nullptr;

  TUIAppMessages::Current().Remove(this);
  if (FHost) FHost->removeEventFilter(this);
  // Hiding a focused dialog would pass the focus on as Tab does (to the
  // sidebar); it goes back to what had it before instead.
  if (previousFocus && previousFocus->isVisible() && previousFocus->isEnabled() && previousFocus->window() == window())
    previousFocus->setFocus(Qt::OtherFocusReason);
  else if (QWidget* f = QApplication::focusWidget(); f && (f == this || isAncestorOf(f)))
    f->clearFocus();
  hide();
  // The dialog is still a child of the host here; it must leave before FOwnHost is deleted, or it
  // would be deleted along with it.
  setParent(FOriginalParent);
  FHost = nullptr;
  delete FOwnHost;
  FOwnHost = nullptr;
  // A second attempt, for a widget that failed the checks above or did not keep the focus while
  // the dialog was being hidden.
  if (previousFocus && !previousFocus->hasFocus()) previousFocus->setFocus(Qt::OtherFocusReason);
  return rc;
}

// OnHide runs once per showing, although both Close and ForceClose come through here; ShowModal
// resets the flag.
void TUIModal::FireHide() {
  if (FHideFired) return;
  FHideFired = true;
  if (OnHide) OnHide(this);
}

void TUIModal::Close() {
  // Starts from the present value, so closing halfway through the opening does not jump. OnHide
  // fires at the start of the fade, but ShowModal returns only at its end. A second Close during
  // the fade, or one before the dialog has appeared, ends it at once.
  if (FShowValue > 0.1f && !FClosing) {
    FClosing = true;
    FShowAnim->SetFromValue(FShowValue);
    FShowAnim->SetToValue(0);
    FShowAnim->Start();
    FireHide();
    return;
  }
  ForceClose();
}

void TUIModal::ForceClose() {
  FShowAnim->Stop();
  FShowValue = 0;
  FClosing = false;
  FireHide();
  update();
  // Closing without a chosen result counts as mrCancel.
  if (FLoop) FLoop->exit(FModalResult != mrNone ? FModalResult : mrCancel);
}

void TUIModal::AnimationEnded() {
  // Opening and closing share this handler; the value reached tells them apart, near 0 after
  // closing and 1 after opening.
  if (FShowValue < 0.1f) {
    FClosing = false;
    ForceClose();
  } else if (OnShow) {
    OnShow(this);
  }
}

bool TUIModal::eventFilter(QObject* AWatched, QEvent* AEvent) {
  if (AWatched == FHost && AEvent->type() == QEvent::Resize) AttachToHost();
  // The host still has to handle its own events, the resize included.
  return false;
}

void TUIModal::keyPressEvent(QKeyEvent* AEvent) {
  if (AEvent->key() == Qt::Key_Escape) {
    Close();
    AEvent->accept();
    return;
  }
  const int key = AEvent->key();
  if ((key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) && FFocusBtn >= 0) {
    AEvent->accept();
    // A repeated key is swallowed without pressing, so holding it down runs the action once.
    if (!AEvent->isAutoRepeat()) PressButton(FFocusBtn);
    return;
  }
  // Enter that no field took runs the default action.
  if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !(AEvent->modifiers() & ~Qt::KeypadModifier)) {
    // The numeric keypad's Enter carries KeypadModifier, which is why that modifier alone does not
    // rule the key out.
    AEvent->accept();
    const int d = DefaultButton();
    if (!AEvent->isAutoRepeat() && d >= 0) PressButton(d);
    return;
  }
  // Nothing typed in the dialog travels on to the window behind it.
  AEvent->accept();
}

// The action Enter runs: the primary one, else the first that is not a danger
// (a dialog that asks whether to throw something away keeps Enter on the safe
// choice); the close button when every action is a danger, -1 without actions.
int TUIModal::DefaultButton() const {
  // Buttons are numbered one above their action index, because 0 is the close button. FFocusBtn,
  // PressButton and the accessibility items use the same numbers.
  for (int i = 0; i < FActionCount; ++i)
    if (FActions[i].Variant == QLatin1String("primary")) return i + 1;
  for (int i = 0; i < FActionCount; ++i)
    if (FActions[i].Variant != QLatin1String("danger")) return i + 1;
  return FActionCount > 0 ? 0 : -1;
}

// The content's controls that Tab reaches, in the window's focus order.
std::vector<QWidget*> TUIModal::ContentFocusChain() const {
  std::vector<QWidget*> chain;
  if (!FContent || !FContent->isVisible() || !FContent->isEnabled()) return chain;
  QWidget* w = FContent;
  // Qt's focus chain is a ring through the whole window, so the walk ends when it is back at the
  // content, and controls outside the content are filtered out.
  do {
    if ((w == FContent || FContent->isAncestorOf(w)) && (w->focusPolicy() & Qt::TabFocus) && w->isEnabled() &&
        w->isVisible())
      chain.push_back(w);
    w = w->nextInFocusChain();
  } while (w && w != FContent);
  return chain;
}

// True for a text input strictly below the content, unless an overlay host lies between them;
// Enter then keeps its own meaning in that overlay.
bool TUIModal::IsContentField(QWidget* AWidget) const {
  if (!AWidget || !FContent || !FContent->isAncestorOf(AWidget) || !dynamic_cast<TUIInput*>(AWidget)) return false;
  for (QWidget* w = AWidget; w && w != FContent; w = w->parentWidget())
    if (dynamic_cast<TUIOverlayHost*>(w)) return false;
  return true;
}

bool TUIModal::ContentTakesFocus() const { return !ContentFocusChain().empty(); }

// The buttons are drawn, not widgets: one has the focus when the dialog holds Qt's focus and
// FFocusBtn names it.
void TUIModal::FocusButton(int AButton, Qt::FocusReason AReason) {
  FFocusBtn = AButton;
  if (!hasFocus()) setFocus(AReason);
  update();
  UIAccNotify(this, TUIAccNotifyKind::anFocus);
}

void TUIModal::PressButton(int AButton) {
  if (AButton == 0) {
    Close();
  } else if (AButton >= 1 && AButton <= FActionCount) {
    // Running an action does not close the dialog; its handler does that through SetModalResult or
    // Close.
    if (FActions[AButton - 1].OnClick) FActions[AButton - 1].OnClick(this);
  }
}

bool TUIModal::focusNextPrevChild(bool ANext) {
  // Tab stays inside the dialog, cycling through the content's controls, the
  // actions from left to right and the close button.
  const Qt::FocusReason reason = ANext ? Qt::TabFocusReason : Qt::BacktabFocusReason;
  const std::vector<QWidget*> content = ContentFocusChain();
  QWidget* fw = QApplication::focusWidget();
  const auto inContent = std::find(content.begin(), content.end(), fw);
  if (inContent != content.end()) {
    const auto i = inContent - content.begin();
    const auto j = ANext ? i + 1 : i - 1;
    // Between two controls of the content the focus simply moves on. Only stepping off either end
    // falls through to the stops below.
    if (j >= 0 && j < static_cast<long>(content.size())) {
      content[size_t(j)]->setFocus(reason);
      return true;
    }
  }
  // The whole content counts as one stop; -2 collides neither with a button number nor with -1 for
  // no button. With content and two actions the stops are -2, 1, 2, 0.
  constexpr int kContent = -2;
  std::vector<int> stops;
  if (!content.empty()) stops.push_back(kContent);
  for (int i = 1; i <= FActionCount; ++i) stops.push_back(i);
  stops.push_back(0);
  int at = -1;
  if (inContent != content.end())
    at = 0;
  else if (fw == this && FFocusBtn >= 0)
    at = static_cast<int>(std::find(stops.begin(), stops.end(), FFocusBtn) - stops.begin());
  const int n = static_cast<int>(stops.size());
  if (at < 0 && content.empty() && ANext && DefaultButton() >= 0) {
    // The first Tab of a dialog without fields lands on the default, safe action.
    FocusButton(DefaultButton(), reason);
    return true;
  }
  // Adding n - 1 steps back without a negative remainder: with four stops, Tab from 3 gives 0 and
  // Shift+Tab from 0 gives 3. Without a current stop the cycle starts at the first or the last
  // one.
  const int next = at < 0 || at >= n ? (ANext ? 0 : n - 1) : (at + (ANext ? 1 : n - 1)) % n;
  if (stops[size_t(next)] == kContent) {
    FFocusBtn = -1;
    update();
    (ANext ? content.front() : content.back())->setFocus(reason);
  } else {
    FocusButton(stops[size_t(next)], reason);
  }
  // Returning true keeps Qt from moving the focus to a widget outside the dialog.
  return true;
}

// The focus ring shows only while the dialog itself has the focus.
void TUIModal::focusInEvent(QFocusEvent* AEvent) {
  QWidget::focusInEvent(AEvent);
  update();
}

void TUIModal::focusOutEvent(QFocusEvent* AEvent) {
  QWidget::focusOutEvent(AEvent);
  update();
}

void TUIModal::mousePressEvent(QMouseEvent* AEvent) {
  // The ring is for keyboard users; a click takes it away.
  if (FFocusBtn >= 0) {
    FFocusBtn = -1;
    update();
  }
  // Remembered for the release: a drag that begins on the card, such as one selecting text, and
  // ends on the backdrop must not close the dialog.
  FPressOutside = !CardRect().contains(AEvent->position());
  AEvent->accept();
}

void TUIModal::mouseReleaseEvent(QMouseEvent* AEvent) {
  if (AEvent->button() != Qt::LeftButton) return;
  if (UIAnimClockMs() < FIgnoreMouseUpUntil) return;
  const QPointF p = AEvent->position();
  const QRectF C = CardRect();
  const bool pressOutside = FPressOutside;
  // One press counts for one release, so the flag is cleared before the early returns below.
  FPressOutside = false;
  if (CloseButtonRect(C).contains(p)) {
    Close();
    return;
  }
  for (int i = 0; i < FActionCount; ++i)
    if (ActionButtonRect(i, C).contains(p)) {
      if (FActions[i].OnClick) FActions[i].OnClick(this);
      return;
    }
  // A stray click beside a form with typed content must not throw it away.
  if (!C.contains(p) && pressOutside && !FContent) Close();
}

void TUIModal::mouseMoveEvent(QMouseEvent* AEvent) {
  const QPointF p = AEvent->position();
  const QRectF C = CardRect();
  const bool hoverClose = CloseButtonRect(C).contains(p);
  int hoverBtn = -1;
  for (int i = 0; i < FActionCount; ++i)
    if (ActionButtonRect(i, C).contains(p)) hoverBtn = i;
  // With mouse tracking on, each small movement arrives here; repainting only on a change of hover
  // keeps that cheap. FHoverBtn is a plain action index with -1 for none, unlike FFocusBtn.
  if (hoverClose != FHoverClose || hoverBtn != FHoverBtn) {
    FHoverClose = hoverClose;
    FHoverBtn = hoverBtn;
    update();
  }
}

void TUIModal::paintEvent(QPaintEvent*) {
  const TUITokens& t = CurrentTokens();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.fillRect(rect(), QColor(0, 0, 0, std::clamp(static_cast<int>(std::lround(FShowValue * t.Backdrop.ModalOverlayAlpha * 255)), 0, 255)));
  if (FShowValue <= 0) return;
  const QRectF C = CardRect();
  p.save();
  // The card grows from 95% to full size about its centre; at FShowValue 0.5 the scale is 0.975.
  // The translations around the scaling keep the centre in place.
  const float s = 0.95f + 0.05f * FShowValue;
  p.translate(C.center());
  p.scale(s, s);
  p.translate(-C.center());
  const float r = t.Radius.Box;
  // Elevation: soft layered shade under the card.
  const auto& el = t.Elevation.Get(FElevation);
  for (const TUIShadowDef* d : {&el.Key, &el.Ambient}) {
    if (d->Alpha <= 0) continue;
    // Three rounded shapes, the largest first, each at a quarter of the alpha, so the shade
    // deepens where they overlap near the card. A blur of 12 gives margins of 6, 4 and 2.
    for (int i = 3; i >= 1; --i) {
      const float grow = d->Blur * i / 6.0f;
      QPainterPath sp;
      sp.addRoundedRect(C.translated(d->OffsetX, d->OffsetY).adjusted(-grow, -grow, grow, grow), r + grow, r + grow);
      p.fillPath(sp, ToQColor(el.Color | 0xFF000000u, d->Alpha / 4));
    }
  }
  QPainterPath card;
  card.addRoundedRect(C, r, r);
  p.fillPath(card, ToQColor(t.Color.BG));
  p.setPen(QPen(ToQColor(t.Color.Border), t.Size.BorderWidth));
  p.drawPath(card);

  const auto& ty = t.Typography;
  if (!FTitle.isEmpty()) {
    const QFont f = TUIFontManager::GetFont(ty.FamilyPrimary, ty.LG.Size, ty.WeightSemiBold);
    // The right margin of 56 ends the title 8 before the close button, which starts at 48.
    DrawTextInRect(p, FTitle, QRectF(QPointF(C.left() + 24, C.top() + 24), QPointF(C.right() - 56, C.top() + 52)), f,
                   t.Color.FG, TUITextAlign::taLeft, true);
  }
  float y = C.top() + 24 + (FTitle.isEmpty() ? 0 : 36);
  if (!FMessage.isEmpty()) {
    const QFont f = TUIFontManager::GetFont(ty.FamilyPrimary, ty.Base.Size, ty.WeightRegular);
    // The message gets what the actions and the content leave over. That is less than its measured
    // height when the maximum card height has cut the card down.
    const float h = std::max(20.0f, static_cast<float>(C.bottom() - y - 24 - (FActionCount ? 60 : 0) -
                                                        (FContent ? FCardExtraHeight + 8 : 0)));
    DrawWrappedText(p, FMessage, QRectF(C.left() + 24, y, C.width() - 48, h), f, t.Color.FGSubtle, 4);
  }
  const QFont bf = TUIFontManager::GetFont(ty.FamilyPrimary, ty.SM.Size, ty.WeightMedium);
  for (int i = 0; i < FActionCount; ++i) {
    const QRectF b = ActionButtonRect(i, C);
    const bool hot = i == FHoverBtn;
    TAlphaColor fill, text;
    const QString& v = FActions[i].Variant;
    // Danger is tested first, so it keeps its colours in either place. Otherwise the second of two
    // actions is drawn as secondary whatever its variant says.
    if (v == QLatin1String("danger")) {
      fill = hot ? t.Color.ErrorHover : t.Color.Error;
      text = t.Color.ErrorFG;
    } else if (v == QLatin1String("secondary") || (FActionCount == 2 && i == 1)) {
      fill = hot ? t.Color.BGMuted : t.Color.BGSubtle;
      text = t.Color.FG;
    } else {
      fill = hot ? t.Color.PrimaryHover : t.Color.Primary;
      text = t.Color.PrimaryFG;
    }
    QPainterPath bp;
    bp.addRoundedRect(b, t.Radius.Field, t.Radius.Field);
    p.fillPath(bp, ToQColor(fill));
    DrawTextInRect(p, FActions[i].Label_, b, bf, text, TUITextAlign::taCenter, true);
    if (hasFocus() && FFocusBtn == i + 1) DrawFocusRing(p, b, t.Radius.Field, t.Color.Primary, 2, 2);
  }
  const QRectF cb = CloseButtonRect(C);
  if (FHoverClose) {
    QPainterPath hp;
    hp.addRoundedRect(cb, t.Radius.Field, t.Radius.Field);
    p.fillPath(hp, ToQColor(t.Color.BGSubtle));
  }
  p.setPen(QPen(ToQColor(FHoverClose ? t.Color.FGSubtle : t.Color.FGMuted), 1.5, Qt::SolidLine, Qt::RoundCap));
  const QPointF c = cb.center();
  p.drawLine(c + QPointF(-5, -5), c + QPointF(5, 5));
  p.drawLine(c + QPointF(5, -5), c + QPointF(-5, 5));
  if (hasFocus() && FFocusBtn == 0) DrawFocusRing(p, cb, t.Radius.Field, t.Color.Primary, 2, 2);
  p.restore();
}

void TUIModal::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arDialog;
  AInfo.Name = FTitle;
  AInfo.HelpText = FMessage;
}

bool TUIModal::AccDoAction(TUIAccAction, const QString&) { return false; }

// Item 0 is the close button and the actions follow from 1.
int TUIModal::AccItemCount() { return FActionCount + 1; }

void TUIModal::GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arButton;
  AInfo.Actions = {TUIAccAction::aaInvoke};
  AInfo.States.Include(TUIAccState::asFocusable);  // every button is a Tab stop
  const QRectF C = CardRect();
  if (AIndex == 0) {
    AInfo.Name = UITranslate(QStringLiteral("Fechar"));
    AInfo.Bounds = CloseButtonRect(C);
  } else if (AIndex - 1 < FActionCount) {
    AInfo.Name = FActions[AIndex - 1].Label_;
    AInfo.Bounds = ActionButtonRect(AIndex - 1, C);
  }
  if (AIndex == FFocusBtn && hasFocus()) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUIModal::AccItemDoAction(int AIndex, TUIAccAction AAction, const QString&) {
  if (AAction != TUIAccAction::aaInvoke || AIndex < 0 || AIndex > FActionCount) return false;
  // Takes the same path as the keyboard, so an invoked action behaves like a pressed one.
  PressButton(AIndex);
  return true;
}
