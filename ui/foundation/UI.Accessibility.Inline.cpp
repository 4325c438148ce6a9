/*
 * Keeps a mouse-transparent child widget in step with a text box that its owner draws, so that
 * assistive technology has an element to read. Open takes the owner's state through Now, compares
 * it with FSaid and raises notices for what differs, while GetAccInfo reads the state afresh on
 * each query. Requests from a reader go back through the owner's callbacks and are refused while
 * the element is hidden.
 */
#include "UI.Accessibility.Inline.h"

#include <algorithm>

TUIAccInlineText::TUIAccInlineText(QWidget* AOwner) : QWidget(AOwner) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  hide();
}

void TUIAccInlineText::Open(const QRect& ARect) {
  if (!ARect.isEmpty()) setGeometry(ARect);
  const TUIAccInlineState now = Now();
  const TUIAccInlineState said = FSaid;
  FSaid = now;
  if (isHidden()) {
    show();
    if (now.Focused) UIAccNotify(this, TUIAccNotifyKind::anFocus);
    return;
  }
  // Back from elsewhere (a row reached by arrows): the reader arrives and reads it whole.
  if (now.Focused && !said.Focused) {
    UIAccNotify(this, TUIAccNotifyKind::anFocus);
    return;
  }
  if (said.Text != now.Text) UIAccNotify(this, TUIAccNotifyKind::anText);
  else if (said.Caret != now.Caret) UIAccNotify(this, TUIAccNotifyKind::anTextSelection);
  if (said.Error != now.Error) UIAccNotify(this, TUIAccNotifyKind::anState);
}

bool TUIAccInlineText::Close() {
  if (isHidden()) return false;
  hide();
  return true;
}

void TUIAccInlineText::GetAccInfo(TUIAccInfo& AInfo) {
  const TUIAccInlineState now = Now();
  AInfo.Role = TUIAccRole::arEdit;
  AInfo.Name = now.Name;
  AInfo.Value = now.Text;
  AInfo.HelpText = now.Error;
  AInfo.Actions = {TUIAccAction::aaSetValue};
  if (!now.Error.isEmpty()) AInfo.States.Include(TUIAccState::asInvalid);
  if (now.Focused) AInfo.States.Include(TUIAccState::asFocused);
}

bool TUIAccInlineText::AccDoAction(TUIAccAction AAction, const QString& AValue) {
  return AAction == TUIAccAction::aaSetValue && !isHidden() && OnSetText && OnSetText(AValue);
}

void TUIAccInlineText::SetAccSelection(int AStart, int ALength) {
  // The selection collapses to a caret at its end: start 3 and length 4 call OnSetCaret(7). A
  // negative length counts as 0.
  if (!isHidden() && OnSetCaret) OnSetCaret(AStart + std::max(0, ALength));
}
