/*
 * Implements a single-line text field in which editing, masks, validation, undo, data binding,
 * accessibility and painting all work on one text buffer. Keyboard, mouse and input-method events
 * act on the buffer, whose change callback leads to HandleBufferChange; there the mask is applied,
 * the caret scrolled into view, the bound record marked and listeners told. Loading from a field,
 * the clear button and a change of text mask raise FMaskState.Applying to silence that callback,
 * then store the mask state themselves. Buffer positions count from 1, and the text on screen can
 * differ from the stored text, so DisplayPos and BufferPos translate between the two. Geometry is
 * worked out on demand in logical units.
 */
#include "UI.Input.h"

#include <QApplication>
#include <QDesktopServices>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <cmath>

#include "UI.Animations.h"
#include "UI.Clipboard.h"
#include "UI.Fonts.h"
#include "UI.Locale.h"
#include "UI.Theme.h"
#include "UI.UndoStack.h"
#include "UI.Painter.h"

namespace {


// These icons fix no colour of their own: the strokes are currentColor, and DrawComponent passes a
// colour with each drawing call.
const QString kEyeSvg = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M1 12s4-8 11-8 11 8 11 8-4 8-11 8-11-8-11-8z\"/><circle cx=\"12\" cy=\"12\" "
    "r=\"3\"/></svg>");
const QString kEyeOffSvg = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M17.94 17.94A10.07 10.07 0 0 1 12 20c-7 0-11-8-11-8a18.45 18.45 0 0 1 "
    "5.06-5.94M9.9 4.24A9.12 9.12 0 0 1 12 4c7 0 11 8 11 8a18.5 18.5 0 0 1-2.16 3.19\"/><line x1=\"1\" y1=\"1\" "
    "x2=\"23\" y2=\"23\"/></svg>");
const QString kCheckSvg = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2.5\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M22 11.08V12a10 10 0 1 1-5.93-9.14\"/><polyline points=\"22 4 12 14.01 9 "
    "11.01\"/></svg>");
// Serves both the error and the warning tone; the colour passed at drawing time tells them apart.
const QString kWarnSvg = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><path d=\"M10.29 3.86L1.82 18a2 2 0 0 0 1.71 3h16.94a2 2 0 0 0 1.71-3L13.71 3.86a2 2 "
    "0 0 0-3.42 0z\"/><line x1=\"12\" y1=\"9\" x2=\"12\" y2=\"13\"/><line x1=\"12\" y1=\"17\" x2=\"12.01\" "
    "y2=\"17\"/></svg>");
const QString kCopySvg = QStringLiteral(
    "<svg viewBox=\"0 0 24 24\" fill=\"none\" stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" "
    "stroke-linejoin=\"round\"><rect x=\"9\" y=\"9\" width=\"13\" height=\"13\" rx=\"2\" ry=\"2\"/><path d=\"M5 "
    "15H4a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h9a2 2 0 0 1 2 2v1\"/></svg>");

// A stroke softened by a blur of about Sigma: the ring is laid down several
// times, wider and fainter, which is what a Gaussian does to a thin line.
void DrawSoftRing(QPainter& P, const QRectF& R, float Radius, TAlphaColor Color, float Width, float Sigma) {
  const int Steps = 4;
  const float Alpha = float((Color >> 24) & 0xFF) / 255.0f;
  // Runs from the widest pass to the narrowest, so the strongest stroke lands on top. With Width 3
  // and Sigma 3.5 the widths are 10, 8.25, 6.5, 4.75 and 3, while the alpha of a pass rises from
  // one fifth to two fifths of the colour's own.
  for (int k = Steps; k >= 0; --k) {
    const float W = Width + 2 * Sigma * float(k) / Steps;
    DrawRoundBorder(P, R, Radius, ColorWithAlpha(Color, Alpha / float(Steps + 1) * (1.0f + float(Steps - k) / Steps)), W);
  }
}

// QChar::isDigit would also accept the digits of other scripts, which the number and phone filters
// do not want.
bool IsAsciiDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }

}  // namespace

// A replaceable function, so the way a link is opened can be swapped. It may also be empty:
// OpenLink tests it before the call.
TUIInput::TOpenUrl TUIInput::OpenUrlHook = [](const QString& Url) { return QDesktopServices::openUrl(QUrl(Url)); };

// The small size has a floor of 40 units. A base of 44 would give 36 and becomes 40, while a base
// of 52 gives 44 and stays.
int InputFieldHeight(const TUITokens& T, TUIInputSize S) {
  switch (S) {
    case isSM: return std::max(RoundHalfEven(T.Size.FieldBase - 8), 40);
    case isLG: return RoundHalfEven(T.Size.FieldBase + 8);
    default: return RoundHalfEven(T.Size.FieldBase);
  }
}

float InputTextSize(const TUITokens& T, TUIInputSize S) {
  switch (S) {
    case isSM: return T.Typography.SM.Size;
    case isLG: return T.Typography.LG.Size;
    default: return T.Typography.MD.Size;
  }
}

// Distance from the top of the body to the raised label. TextRect and DrawComponent both build on
// it, so the value stays clear of the label when the offset changes.
int InputLabelOffset(TUIInputSize S) { return S == isSM ? 11 : S == isLG ? 16 : 13; }

// Returns a caret position counted from 1, where Width(k) is the width of the first k characters.
// The caret goes to the nearer edge of the character hit. With widths 0, 10 and 20 for two
// characters, X = 4 gives 1, X = 6 gives 2 and X = 16 gives 3; a point exactly in the middle goes
// left.
int InputHitTest(const QString& Text, double X, const std::function<double(int)>& Width) {
  if (Text.isEmpty()) return 1;
  double Prev = Width(0);
  for (int i = 1; i <= Text.size(); ++i) {
    const double Cur = Width(i);
    if (X <= (Prev + Cur) / 2) return i;
    Prev = Cur;
  }
  return int(Text.size()) + 1;
}

// An allow list by scheme, so anything not named here is refused, including text with no scheme at
// all. Web links also need a host, because a URL can parse as valid without one; mail and phone
// links have none to check.
bool InputLinkAllowed(const QString& Target) {
  const QUrl Url(Target.trimmed(), QUrl::StrictMode);
  if (!Url.isValid()) return false;
  const QString S = Url.scheme().toLower();
  if (S == QLatin1String("http") || S == QLatin1String("https")) return !Url.host().isEmpty();
  return S == QLatin1String("mailto") || S == QLatin1String("tel");
}

TUIInput::TUIInput(QWidget* AParent) : TUIBaseComponent(AParent) {
  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_InputMethodEnabled, true);
  setCursor(Qt::IBeamCursor);
  // The shared properties are the source for the length limit and the read-only state. This
  // callback copies them into the buffer and the field, so a change made through the properties
  // takes effect here too.
  FProperties.OnChange = [this] {
    FBuffer.SetMaxLength(FProperties.MaxLength());
    FReadOnly = FProperties.ReadOnly();
    UpdateHeight();
    update();
  };
  FBuffer.OnChanged = [this](TUITextBuffer*) { HandleBufferChange(); };
  FCursorTimer = CreateTicker();
  FCursorTimer->SetInterval(530);
  // Stays off until the field has focus; RestartCaret turns it on and focusOutEvent turns it off.
  FCursorTimer->SetEnabled(false);
  FCursorTimer->SetOnTick([this](IUITicker*) {
    FCursorVis = !FCursorVis;
    update();
  });
  FErrorSpring = std::make_unique<TUISpring>(Tokens().Animation.SpringDefault, 1.0f);
  // A spring can run past its target. The clamp keeps the value usable as an opacity factor and as
  // a fraction of the slide.
  FErrorSpring->SetOnUpdate([this](float V) {
    FErrorReveal = std::clamp(V, 0.0f, 1.0f);
    update();
  });
  FShakeSpring = std::make_unique<TUISpring>(TUISpringParams::Create(700, 12, 1), 0.0f);
  FShakeSpring->SetRestDelta(0.1f);
  FShakeSpring->SetRestSpeed(1.0f);
  // Not clamped, unlike the reveal: a value below zero moves the message to the other side, which
  // is what makes it shake.
  FShakeSpring->SetOnUpdate([this](float V) {
    FErrorShake = V;
    update();
  });
  // Changed rules are checked at once only while a rule message is showing. A field without one
  // does not turn red merely because its rules were set up.
  FRules.OnChange = [this](TUIValidationRules*) {
    if (FRuleMsg) Validate();
  };
  // The link works in two directions: a change in the data loads the field into the buffer, and a
  // request to update the data writes the buffer back.
  FDataLink = std::make_unique<TUIDataLink>();
  FDataLink->OnDataChange = [this](TUIDataLink*) { LoadFromField(); };
  FDataLink->OnUpdateData = [this](TUIDataLink*) { WriteToField(); };
  resize(200, ControlHeight());
}

TUIInput::~TUIInput() {
  // Set first, so that UndoStack returns null to whatever asks for it during the rest of the
  // teardown.
  FDestroying = true;
  // Always: commands recorded before undo was switched off still point here.
  UndoRemoveOwner(this);
  // The tick handler and the spring callbacks capture this, so they are silenced before the
  // members go away.
  FCursorTimer->SetOnTick(nullptr);
  FCursorTimer->SetEnabled(false);
  FErrorSpring->Stop();
  FShakeSpring->Stop();
}

template <class F>
void TUIInput::Guarded(F&& Fn) {
  // Turns an exception from a handler, a data field or the buffer into the field's own error
  // message, so it does not travel up through Qt's event delivery. Types not derived from
  // std::exception still pass through.
  try {
    Fn();
  } catch (const std::exception& E) {
    ReportError(E);
  }
}

void TUIInput::ReportError(const std::exception& E) {
  // An Exception carries its text as a QString, which is taken as it is; the text of other
  // exceptions is read as UTF-8.
  const auto* Own = dynamic_cast<const Exception*>(&E);
  SetErrorMessage(Own ? Own->Message() : QString::fromUtf8(E.what()));
}

// ---- geometry ---------------------------------------------------------------

int TUIInput::HintReserve() const {
  // Counts the error message as well, which ControlHeight does not. An error on a field without
  // hint space therefore takes its 20 units from the body, and the control keeps its height: a 44
  // unit body becomes 24.
  return (FReserveHintSpace || !FHintText.isEmpty() || !FErrorMessage.isEmpty()) ? 20 : 0;
}

int TUIInput::ControlHeight() const {
  const int Reserve = (FReserveHintSpace || !FHintText.isEmpty()) ? 20 : 0;
  return Reserve + InputFieldHeight(Tokens(), FSize);
}

// The width is already in pixels and is passed back unchanged; only the height comes from logical
// units.
void TUIInput::UpdateHeight() { resize(width(), LogicalToPixels(float(ControlHeight()))); }

QRectF TUIInput::BodyRectOf(const QRectF& D) const {
  // In border mode the label sits across the top border, so the body starts 10 units lower to
  // leave room for its upper half.
  return QRectF(QPointF(D.left(), FLabelMode == ilmBorder ? D.top() + 10 : D.top()),
                QPointF(D.right(), D.bottom() - HintReserve()));
}

bool TUIInput::RightSlotUsed() const {
  return !FSuffixIcon.isEmpty() || ClearVisible() || FPasswordToggle || FTone == itError || FTone == itSuccess ||
         FTone == itWarning;
}

QFont TUIInput::TextFont() const {
  const TUITokens& T = Tokens();
  return TUIFontManager::GetFont(T.Typography.FamilyPrimary, InputTextSize(T, FSize), T.Typography.WeightRegular);
}

// The value is centred in the body unless a floating label is raised, in which case it moves below
// the label. Horizontally, padding comes off both sides and 24 units go to each icon column in
// use. With a width of 200, padding 12, a used right slot and the copy button, 200 - 24 - 24 - 24
// leaves 128. In a very narrow field the width can drop to zero or below, which
// ScrollCaretIntoView tests for.
QRectF TUIInput::TextRect() const {
  const TUITokens& T = Tokens();
  const QRectF D(0, 0, PixelsToLogical(width()), PixelsToLogical(height()));
  const QRectF R = BodyRectOf(D);
  const int Pad = RoundHalfEven(T.Spacing.Get(TUISpacingSize::ss3));
  const int LH = RoundHalfEven(InputTextSize(T, FSize) * 1.5);
  const int H = RoundHalfEven(R.height());
  const int Top = RoundHalfEven(R.top());
  int Y;
  if (!FLabel.isEmpty() && FLabelMode == ilmFloat && (hasFocus() || !FBuffer.Text().isEmpty()))
    Y = Top + InputLabelOffset(FSize) + 4;
  else
    Y = Top + (H - LH) / 2;
  int X = RoundHalfEven(D.left()) + Pad;
  int W = RoundHalfEven(D.width()) - 2 * Pad;
  if (!FPrefixIcon.isEmpty()) {
    X += 24;
    W -= 24;
  }
  if (RightSlotUsed()) W -= 24;
  if (FShowCopyBtn) W -= 24;
  return QRectF(X, Y, W, LH);
}

QRectF TUIInput::ClearButtonArea() const {
  const double W = PixelsToLogical(width()), H = PixelsToLogical(height());
  return QRectF(W - 22 - 10, H / 2 - 10, 20, 20);
}

QRectF TUIInput::EyeButtonArea() const {
  // Where the eye is drawn: the right icon slot, centred on the field body.
  const QRectF R = BodyRectOf(QRectF(0, 0, PixelsToLogical(width()), PixelsToLogical(height())));
  return QRectF(R.right() - 28, R.center().y() - 10, 20, 20);
}

QRectF TUIInput::CopyButtonArea() const {
  const double W = PixelsToLogical(width()), H = PixelsToLogical(height());
  int Buttons = FShowCopyBtn ? 1 : 0;
  if (FPasswordToggle || ClearVisible() ||
      ((FTone == itError || FTone == itSuccess || FTone == itWarning) && FSuffixIcon.isEmpty()))
    ++Buttons;
  // The copy button moves one place to the left when another button takes the edge. In a field 200
  // wide its left side is at 168 alone and at 140 beside another.
  const double s = Buttons == 2 ? 28 : 0;
  return QRectF(W - 22 - s - 10, H / 2 - 10, 20, 20);
}

// Either a password character or the eye toggle hides the text, and FPasswordVisible lifts both.
// Copying, cutting, the input method and accessibility all ask here before giving out text or its
// state.
bool TUIInput::TextHidden() const {
  return !FPasswordVisible && (FPasswordChar != QChar(0) || FPasswordToggle);
}

QString TUIInput::DisplayText() const {
  const QString& T = FBuffer.Text();
  // A hidden text has as many characters as the stored one, so positions need no translation while
  // it is hidden. The template is applied last and only without a text mask, whose formatting is
  // already part of the buffer.
  if (!FPasswordVisible && FPasswordChar != QChar(0)) return QString(T.size(), FPasswordChar);
  if (!FPasswordVisible && FPasswordToggle) return QString(T.size(), QLatin1Char('*'));
  if (!FMaskTemplate.isEmpty() && FTextMask == tmkNone && !T.isEmpty()) return FormatWithTemplate(FMaskTemplate, T);
  return T;
}

int TUIInput::DisplayPos(int P) const {
  // The test must match the cases in which DisplayText applies the template. If the two disagreed,
  // the caret and the selection would be drawn beside the characters they belong to.
  if (FMaskTemplate.isEmpty() || FTextMask != tmkNone || TextHidden()) return P;
  return TemplateDisplayPos(FMaskTemplate, FBuffer.Text(), P);
}

int TUIInput::BufferPos(int P) const {
  // The reverse of DisplayPos, under the same conditions; it turns a clicked position in the
  // formatted text into one in the buffer.
  if (FMaskTemplate.isEmpty() || FTextMask != tmkNone || TextHidden()) return P;
  return TemplateRawPos(FMaskTemplate, FBuffer.Text(), P);
}

double TUIInput::WidthBefore(int BufferPos) const {
  const QString D = DisplayText();
  // Positions count from 1, so the number of characters before one is the position less 1. With no
  // template, position 1 measures an empty string.
  return MeasureText(D.left(DisplayPos(BufferPos) - 1), TextFont());
}

// Moves the text just far enough to show the caret, keeping 4 units free at the right edge. In a
// rectangle 100 wide, a caret at 150 sets the scroll to 54 and appears at 96; going back to 30
// sets the scroll to 30 and puts it at the left edge.
void TUIInput::ScrollCaretIntoView() {
  const QRectF TR = TextRect();
  if (TR.width() <= 0) return;
  const double C = WidthBefore(FBuffer.CursorPos());
  if (FTextScrollX > C)
    FTextScrollX = float(C);
  else if (C > FTextScrollX + TR.width() - 4)
    FTextScrollX = float(C - TR.width() + 4);
  FTextScrollX = std::max(0.0f, FTextScrollX);
}

// ---- properties -------------------------------------------------------------

#define LOJAFLUX_INPUT_SETTER(Name, Field, After) \
  void TUIInput::Set##Name(decltype(Field) V) {   \
    if (Field == V) return;                       \
    Field = V;                                    \
    After;                                        \
    update();                                     \
  }

// Size and ReserveHintSpace are the two here that ControlHeight depends on, so they also resize
// the control; the others just repaint.
LOJAFLUX_INPUT_SETTER(LabelMode, FLabelMode, {})
LOJAFLUX_INPUT_SETTER(Variant, FVariant, {})
LOJAFLUX_INPUT_SETTER(Size, FSize, UpdateHeight())
LOJAFLUX_INPUT_SETTER(Tone, FTone, {})
LOJAFLUX_INPUT_SETTER(PasswordChar, FPasswordChar, {})
LOJAFLUX_INPUT_SETTER(ShowClearButton, FShowClearBtn, {})
LOJAFLUX_INPUT_SETTER(ShowCopyButton, FShowCopyBtn, {})
LOJAFLUX_INPUT_SETTER(ShowCounter, FShowCounter, {})
LOJAFLUX_INPUT_SETTER(ReserveHintSpace, FReserveHintSpace, UpdateHeight())
#undef LOJAFLUX_INPUT_SETTER

void TUIInput::SetLabelText(const QString& V) {
  if (FLabel == V) return;
  FLabel = V;
  update();
}

void TUIInput::SetPrefixIcon(const QString& V) {
  if (FPrefixIcon == V) return;
  FPrefixIcon = V;
  update();
}

void TUIInput::SetSuffixIcon(const QString& V) {
  if (FSuffixIcon == V) return;
  FSuffixIcon = V;
  update();
}

void TUIInput::SetInputType(TUIInputType V) {
  if (FInputType == V) return;
  FInputType = V;
  // A message about the old type says nothing about the new one, so it goes. Messages from other
  // sources carry no FTypeMsg and stay; the new type is checked when focus leaves.
  if (FTypeMsg) {
    FTypeMsg = false;
    FTone = itNone;
    FErrorMessage.clear();
  }
  update();
}

void TUIInput::SetHintText(const QString& V) {
  if (FHintText == V) return;
  // The height changes only when the hint line appears or disappears. Swapping one hint for
  // another, or setting one while the space is reserved anyway, needs no resize.
  const bool Was = FReserveHintSpace || !FHintText.isEmpty();
  FHintText = V;
  if (Was != (FReserveHintSpace || !FHintText.isEmpty())) UpdateHeight();
  update();
}

void TUIInput::SetPasswordToggle(bool V) {
  if (FPasswordToggle == V) return;
  FPasswordToggle = V;
  // Switching the toggle either way hides the text again, so a password shown earlier does not
  // stay readable.
  FPasswordVisible = false;
  update();
}

void TUIInput::SetReadOnly(bool V) {
  if (FReadOnly == V) return;
  // Set before the shared properties, whose change callback copies the same value back into this
  // field.
  FReadOnly = V;
  FProperties.SetReadOnly(V);
  update();
}

void TUIInput::SetIsHyperLink(bool V) {
  if (FIsHyperLink == V) return;
  FIsHyperLink = V;
  // Read-only follows the link mode in both directions: leaving link mode makes the field editable
  // again, even if it had been read-only before.
  SetReadOnly(V);
  setCursor(V ? Qt::PointingHandCursor : Qt::IBeamCursor);
  // A click opens the link and leaves the focus where it was.
  setFocusPolicy(V ? Qt::TabFocus : Qt::StrongFocus);
  update();
}

void TUIInput::SetRequired(bool V) {
  if (FRequired == V) return;
  FRequired = V;
  if (!V && FRequiredMsg) {
    FRequiredMsg = false;
    FTone = itNone;
    FErrorMessage.clear();
  }
  update();
}

void TUIInput::SetMask(const QString& V) {
  if (FMask == V) return;
  FMask = V;
  const TUIEditMask M = ParseEditMask(V);
  FMaskTemplate = M.Template;
  FMaskStoreLiterals = M.StoreLiterals;
  const int Slots = TemplateSlotCount(FMaskTemplate);
  // The buffer holds only what fills the slots, so their number is the length limit. A mask
  // without slots leaves the earlier limit in place.
  if (Slots > 0) FProperties.SetMaxLength(Slots);
  update();
}

void TUIInput::SetTextMask(TUITextMaskKind V) {
  if (FTextMask == V) return;
  FTextMask = V;
  // The buffer callback is silenced while the text is rewritten, so reformatting neither marks the
  // bound record as modified nor calls OnChange. Storing the state afterwards gives the next edit
  // the new text to compare with.
  FMaskState.Applying = true;
  FBuffer.SetText(ApplyTextMask(V, FBuffer.Text()));
  FMaskState.Applying = false;
  FMaskState.Store(FBuffer);
  update();
}

// The handler is asked last and only for a field that is enabled and writable, so it can forbid an
// edit but cannot permit one in a read-only field. Without a handler the answer is yes.
bool TUIInput::Editable() {
  if (FReadOnly || !isEnabled()) return false;
  bool Can = true;
  if (OnCanEdit) OnCanEdit(this, Can);
  return Can;
}

TUIUndoStack* TUIInput::UndoStack() const {
  if (FDestroying) return nullptr;
  // A stack assigned to this field comes before the one shared by its form. The result can be
  // null, so callers test it.
  if (FUndoStack) return FUndoStack;
  return UndoStackFor(UndoFormOf(const_cast<TUIInput*>(this)));
}

// ---- value and change handling ---------------------------------------------

void TUIInput::UpdateProgress() {
  FLabelValue = (hasFocus() || !FBuffer.Text().isEmpty()) ? 1.0f : 0.0f;
  // The focus border and glow mark where the keyboard is: one field at a
  // time, not every field that holds text.
  FBorderValue = hasFocus() || Focused() ? 1.0f : 0.0f;
}

void TUIInput::FocusLookDropped() {
  UpdateProgress();
  update();
}

void TUIInput::SetValue(const QString& V) {
  // Masked before the comparison, so a value that the mask turns into the present text counts as
  // no change and raises no event.
  const QString M = ApplyTextMask(FTextMask, V);
  if (M == FBuffer.Text()) return;
  FBuffer.SetText(M);
  FMaskState.Store(FBuffer);
  FTextScrollX = 0;
  FLabelValue = (hasFocus() || !M.isEmpty()) ? 1 : 0;
  FBorderValue = 0;
  update();
  NotifyValueChanged(true);
}

void TUIInput::NotifyValueChanged(bool ATextChanged) {
  // OnChange hears first, then the data side, then accessibility and validation. The last two are
  // skipped when the text stayed the same, as when the clear button is used on an empty field.
  if (OnChange) OnChange(this);
  NotifyEditValueChanged(&FProperties, this, FDataLink.get());
  if (ATextChanged) {
    UIAccNotify(this, TUIAccNotifyKind::anText);
    RevalidateOnChange();
  }
}

void TUIInput::HandleBufferChange() {
  // Set by code that replaces the whole text and does its own follow-up work.
  if (FMaskState.Applying) return;
  // Masks rebuild the text; the outcome decides whether anything changed.
  const bool Changed = FMaskState.AfterChange(FBuffer, FTextMask);
  // Has to come after the mask, which may have rebuilt the text: the scroll is measured from the
  // final text and caret position.
  ScrollCaretIntoView();
  RestartCaret();
  // A caret or selection move alone is not an edit: bound records, change
  // handlers and immediate posts hear only of changed text.
  if (Changed && !FDataField.isEmpty() && FDataLink->GetDataSource()) FDataLink->SetModified();
  UpdateProgress();
  update();
  if (Changed) NotifyValueChanged(true);
  UIAccNotify(this, TUIAccNotifyKind::anTextSelection);
}

void TUIInput::RestartCaret() {
  FCursorVis = true;
  if (hasFocus()) {
    // Switched off and on again to start a new interval, so the caret stays solid for a moment
    // after a key instead of vanishing halfway through a blink.
    FCursorTimer->SetEnabled(false);
    FCursorTimer->SetEnabled(true);
  }
}

void TUIInput::AfterKey() {
  ScrollCaretIntoView();
  RestartCaret();
  update();
}

// ---- keyboard ---------------------------------------------------------------

bool TUIInput::AcceptsTyped(QChar Ch) const {
  // The input type is tested first, then the text mask or, without one, the template. The test
  // sees one character at a time, so a number field takes the characters of 1-2-3 although they
  // form no number; TypeCheck works by character too.
  const char16_t u = Ch.unicode();
  if (FInputType == uitNumber && !(IsAsciiDigit(Ch) || u == u',' || u == u'-' || u == u'.')) return false;
  if (FInputType == uitPhone &&
      !(IsAsciiDigit(Ch) || u == u' ' || u == u'(' || u == u')' || u == u'+' || u == u'-'))
    return false;
  if (FTextMask != tmkNone) return IsMaskChar(FTextMask, Ch);
  // A template without slots has nothing to match against, so it does not restrict typing.
  if (!FMaskTemplate.isEmpty() && TemplateSlotCount(FMaskTemplate) > 0)
    return TemplateAcceptsAt(FMaskTemplate, FBuffer.CursorPos(), Ch);
  return true;
}

void TUIInput::TypeText(const QString& S) {
  // Characters go one at a time through the filters; a surrogate pair stays whole.
  for (qsizetype i = 0; i < S.size(); ++i) {
    const QChar c = S.at(i);
    // Drops control characters such as tabs and line breaks, which have no place in a single line.
    if (c.unicode() < 32 || c.unicode() == 127) continue;
    if (c.isHighSurrogate() && i + 1 < S.size() && S.at(i + 1).isLowSurrogate()) {
      // Above U+00FF: no type or mask filter lets it through.
      if (FInputType != uitNumber && FInputType != uitPhone && FTextMask == tmkNone &&
          (FMaskTemplate.isEmpty() || TemplateAcceptsAt(FMaskTemplate, FBuffer.CursorPos(), c)))
        FBuffer.InsertText(S.mid(i, 2));
      // Skips the second half of the pair whether or not it was accepted; otherwise that half
      // would be tested again as a character of its own.
      ++i;
      continue;
    }
    if (AcceptsTyped(c)) FBuffer.InsertChar(c);
  }
}

void TUIInput::CopyText() {
  if (TextHidden()) return;  // a hidden password never reaches the clipboard
  FBuffer.CopyToClipboard();
}

void TUIInput::DoUndo(bool ARedo) {
  if (!FUndoEnabled) return;
  // Recent typing is not on the stack yet. Recording it first makes it the step that is undone,
  // where otherwise an older step would be undone and the typing lost from the history.
  CommitPending();
  if (TUIUndoStack* S = UndoStack()) ARedo ? S->Redo() : S->Undo();
}

void TUIInput::keyPressEvent(QKeyEvent* E) {
  if (!isEnabled()) {
    TUIBaseComponent::keyPressEvent(E);
    return;
  }
  // The handler works on this copy: setting it to 0 swallows the key, and any other value is what
  // the switches below act on. Typed text still comes from the event, not from this number.
  int Key = E->key();
  if (OnKeyDown) {
    OnKeyDown(this, Key, E->modifiers());
    if (Key == 0) {
      E->accept();
      return;
    }
  }
  const Qt::KeyboardModifiers Mods = E->modifiers();
  const bool Shift = Mods & Qt::ShiftModifier;
  const bool Ctrl = Mods & Qt::ControlModifier;
  // A return inside the block leaves only the lambda, so AfterKey still runs. Handled stays true
  // for recognised keys and after an exception too; reaching the end of the block is what passes
  // the key on to the base class.
  bool Handled = true;
  Guarded([&] {
    // Ctrl with Alt is left out because some platforms report AltGr that way, so AltGr+V does not
    // paste.
    if (Ctrl && !(Mods & Qt::AltModifier)) {
      switch (Key) {
        case Qt::Key_A: FBuffer.SelectAll(); return;
        case Qt::Key_C: CopyText(); return;
        case Qt::Key_V:
          // In a field that cannot be edited the key still counts as handled, so the shortcut does
          // not travel on to a parent.
          if (Editable()) FBuffer.Paste();
          return;
        case Qt::Key_X:
          // Cutting would put the text on the clipboard, so a hidden password blocks it just as it
          // blocks copying.
          if (Editable() && !TextHidden()) FBuffer.Cut();
          return;
        case Qt::Key_Y:
          if (Editable()) DoUndo(true);
          return;
        case Qt::Key_Z:
          // Ctrl+Shift+Z redoes, the same as Ctrl+Y.
          if (Editable()) DoUndo(Shift);
          return;
        default: break;
      }
    }
    switch (Key) {
      case Qt::Key_Backspace:
        if (Editable()) FBuffer.DeleteBack();
        return;
      case Qt::Key_Delete:
        if (Editable()) FBuffer.DeleteForward();
        return;
      case Qt::Key_Home: FBuffer.MoveHome(Shift); return;
      case Qt::Key_End: FBuffer.MoveEnd(Shift); return;
      case Qt::Key_Left: Ctrl ? FBuffer.MoveWordLeft(Shift) : FBuffer.MoveLeft(Shift); return;
      case Qt::Key_Right: Ctrl ? FBuffer.MoveWordRight(Shift) : FBuffer.MoveRight(Shift); return;
      default: break;
    }
    const QString Text = E->text();
    if (!Ctrl && !(Mods & Qt::AltModifier) && !Text.isEmpty() && Text.at(0).unicode() >= 32 &&
        Text.at(0).unicode() != 127) {
      if (Editable()) TypeText(Text);
      return;
    }
    Handled = false;
  });
  if (Handled) {
    E->accept();
    AfterKey();
  } else {
    TUIBaseComponent::keyPressEvent(E);
  }
}

void TUIInput::inputMethodEvent(QInputMethodEvent* E) {
  // Composed text (dead keys, compose sequences) arrives here already final;
  // it skips the typing filters but still obeys MaxLength.
  Guarded([&] {
    // Only committed text is read. Text still being composed is not taken over, so it does not
    // show in the field.
    const QString S = E->commitString();
    if (!S.isEmpty() && S.at(0).unicode() >= 32 && Editable()) FBuffer.ReplaceSelection(S);
  });
  E->accept();
  AfterKey();
}

// Qt counts text positions from 0 and the buffer from 1, hence the subtractions. While the text is
// hidden, the surrounding and selected text are given as empty, so the input method does not
// receive the password.
QVariant TUIInput::inputMethodQuery(Qt::InputMethodQuery Q) const {
  switch (Q) {
    case Qt::ImEnabled: return isEnabled() && !FReadOnly;
    case Qt::ImCursorRectangle: {
      const QRectF TR = TextRect();
      const double X = TR.left() - FTextScrollX + WidthBefore(FBuffer.CursorPos());
      return QRectF(X, TR.top(), 1, TR.height()).toAlignedRect();
    }
    case Qt::ImSurroundingText: return TextHidden() ? QString() : FBuffer.Text();
    case Qt::ImCursorPosition: return FBuffer.CursorPos() - 1;
    case Qt::ImAnchorPosition:
      // A negative anchor means that none is set; the caret position then stands in for it, which
      // tells Qt that nothing is selected.
      return (FBuffer.SelAnchor() >= 0 ? FBuffer.SelAnchor() : FBuffer.CursorPos()) - 1;
    case Qt::ImCurrentSelection: return TextHidden() ? QString() : FBuffer.SelectedText();
    // An unset limit is answered with an invalid value, since a plain 0 would read as a limit of
    // no characters.
    case Qt::ImMaximumTextLength: return FBuffer.MaxLength() > 0 ? QVariant(FBuffer.MaxLength()) : QVariant();
    case Qt::ImHints: {
      Qt::InputMethodHints H = Qt::ImhNone;
      // Does not look at FPasswordVisible: a password shown through the eye is still kept out of
      // word prediction.
      if (FPasswordChar != QChar(0) || FPasswordToggle)
        H |= Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText;
      if (FInputType == uitNumber) H |= Qt::ImhFormattedNumbersOnly;
      if (FInputType == uitPhone) H |= Qt::ImhDialableCharactersOnly;
      if (FInputType == uitEmail) H |= Qt::ImhEmailCharactersOnly;
      if (FInputType == uitURL) H |= Qt::ImhUrlCharactersOnly;
      return int(H);
    }
    default: return TUIBaseComponent::inputMethodQuery(Q);
  }
}

// ---- mouse ------------------------------------------------------------------

void TUIInput::OpenLink() {
  // Joined before the check, so the check covers the complete address. The prefix can supply the
  // scheme for values that are stored without one.
  const QString Target = FLinkPrefix + FBuffer.Text();
  // Field values come from the database: only web, mail and phone addresses open.
  if (InputLinkAllowed(Target) && OpenUrlHook) OpenUrlHook(Target.trimmed());
}

void TUIInput::ClearWithButton() {
  // Typing not yet recorded becomes a step of its own before the clearing. After typing abc and
  // pressing the button, the first undo brings abc back and the second returns to the text from
  // before the typing.
  CommitPending();
  const QString Old = FBuffer.Text();
  FMaskState.Applying = true;
  FBuffer.SetText(QString());
  FMaskState.Applying = false;
  if (!Old.isEmpty() && FUndoEnabled) {
    if (TUIUndoStack* S = UndoStack()) {
      S->Push(QStringLiteral("Texto apagado"), [this, Old] { ApplyUndoStep(Old); },
              [this] { ApplyUndoStep(QString()); }, this, true);
      // Matches the now empty buffer, so the next CommitPending does not record the clearing a
      // second time.
      FUndoBase.clear();
    }
  }
  FMaskState.Store(FBuffer);
  FTextScrollX = 0;
  UpdateProgress();
  update();
  NotifyValueChanged(!Old.isEmpty());
}

void TUIInput::mousePressEvent(QMouseEvent* E) {
  TUIBaseComponent::mousePressEvent(E);
  if (E->button() != Qt::LeftButton || !isEnabled()) return;
  const QPointF Pt(PixelsToLogical(int(E->position().x())), PixelsToLogical(int(E->position().y())));
  Guarded([&] {
    // The areas are tested in a fixed order and the first match ends the click: link, eye, copy,
    // clear, then the text itself. A button press therefore does not move the caret.
    if (FIsHyperLink && !FBuffer.Text().isEmpty()) {
      OpenLink();
      return;
    }
    if (FPasswordToggle && EyeButtonArea().contains(Pt)) {
      FPasswordVisible = !FPasswordVisible;
      update();
      return;
    }
    if (FShowCopyBtn && CopyButtonArea().contains(Pt)) {
      // Does not ask Editable, so the value of a read-only field can be copied as well.
      if (!FBuffer.Text().isEmpty() && !TextHidden()) ClipboardSetText(FBuffer.Text());
      return;
    }
    if (ClearVisible() && ClearButtonArea().contains(Pt)) {
      ClearWithButton();
      return;
    }
    setFocus(Qt::MouseFocusReason);
    const QRectF TR = TextRect();
    if (TR.contains(Pt)) {
      const QString D = DisplayText();
      const QFont F = TextFont();
      // The click is matched against the text as displayed, with the scroll added back, and then
      // translated to a buffer position. Measuring the stored text would miss the literals that a
      // template adds.
      const int DPos = InputHitTest(D, Pt.x() - TR.left() + FTextScrollX,
                                    [&](int k) { return MeasureText(D.left(k), F); });
      FBuffer.SetCursorPos(BufferPos(DPos), E->modifiers() & Qt::ShiftModifier);
    }
    update();
  });
}

void TUIInput::resizeEvent(QResizeEvent* E) {
  TUIBaseComponent::resizeEvent(E);
  update();
}

// ---- focus ------------------------------------------------------------------

void TUIInput::focusInEvent(QFocusEvent* E) {
  TUIBaseComponent::focusInEvent(E);
  SetFocusVisual(true);
  RestartCaret();
  UpdateProgress();
  // Starting point for undo while the field has focus. Text that the program set before this
  // moment belongs to the starting point and does not become an undo step.
  FUndoBase = FBuffer.Text();
  // A field reached by the keyboard or moved to by the program has its text
  // selected, so typing replaces a prefilled value instead of adding to it.
  const Qt::FocusReason R = E->reason();
  if ((R == Qt::TabFocusReason || R == Qt::BacktabFocusReason || R == Qt::ShortcutFocusReason ||
       R == Qt::OtherFocusReason) &&
      !FBuffer.Text().isEmpty())
    FBuffer.SelectAll();
  update();
  if (OnFocus) OnFocus(this);
}

void TUIInput::focusOutEvent(QFocusEvent* E) {
  TUIBaseComponent::focusOutEvent(E);
  // Focus leaving for another program keeps the focus look.
  const bool ToOtherProgram = E->reason() == Qt::ActiveWindowFocusReason && !QApplication::activeWindow();
  if (!ToOtherProgram) SetFocusVisual(false);
  FCursorTimer->SetEnabled(false);
  FCursorVis = false;
  FBuffer.ClearSelection();
  // Validation and the undo record are guarded separately, so an exception in one does not skip
  // the other. OnBlur comes last and finds both done.
  Guarded([&] { FocusLossValidation(); });
  UpdateProgress();
  Guarded([&] { CommitPending(); });
  update();
  if (OnBlur) OnBlur(this);
}

void TUIInput::EnabledChanged() { update(); }

void TUIInput::ThemeChanged() {
  // The height is left alone while a theme transition is running, when just the colours and
  // metrics in the painting follow along.
  if (!TUIThemeEngine::Current()->IsTransitioning()) UpdateHeight();
  update();
}

// ---- validation -------------------------------------------------------------

void TUIInput::SetErrorMessage(const QString& V) {
  // The same message again causes no second shake and no second announcement.
  if (FErrorMessage == V) return;
  const bool HadMessage = !FErrorMessage.isEmpty();
  FErrorMessage = V;
  // Only a neutral field turns to the error tone here. A warning or success tone set by the
  // program is kept, and then the message is neither painted nor announced.
  if (!V.isEmpty() && FTone == itNone)
    FTone = itError;
  else if (V.isEmpty() && FTone == itError)
    FTone = itNone;
  if (!V.isEmpty()) {
    if (CanAnimateError() && !TUIThemeEngine::Current()->ReducedMotion()) {
      // The reveal runs when a message appears where none was. Replacing one message with another
      // shakes it but does not fade it in again.
      if (!HadMessage) {
        FErrorSpring->SnapTo(0);
        FErrorReveal = 0;
        FErrorSpring->SetTarget(1);
      }
      FShakeSpring->SnapTo(6);
      FErrorShake = 6;
      FShakeSpring->SetTarget(0);
    } else {
      // A field that is not visible, or a theme with reduced motion, goes straight to the final
      // state, with the message fully shown and at rest.
      FErrorSpring->SnapTo(1);
      FShakeSpring->SnapTo(0);
      FErrorReveal = 1;
      FErrorShake = 0;
    }
    if (FTone == itError) UIAccNotify(this, TUIAccNotifyKind::anAnnounce, V);
  }
  UIAccNotify(this, TUIAccNotifyKind::anState);
  update();
}

bool TUIInput::CanAnimateError() const { return isVisible(); }

void TUIInput::ClearShownError() {
  // All three marks go together with the message, since they record which check put it there.
  FRequiredMsg = FTypeMsg = FRuleMsg = false;
  SetErrorMessage(QString());
  // SetErrorMessage returns early when there was no message, so an error tone without text has to
  // be reset here.
  if (FTone == itError) FTone = itNone;
  update();
}

// Gives the first failure in a fixed order: required, the rules, then the handler. It shows
// nothing itself, which lets IsValid use it silently.
bool TUIInput::RunChecks(QString& M) {
  M.clear();
  const QString V = FBuffer.Text();
  // Steps aside when the rules have a required rule of their own, so that rule supplies the
  // message. Text made of blanks counts as empty.
  if (FRequired && TrimBlanks(V).isEmpty() && !FRules.HasRequired()) {
    M = DefaultValidationMessage(vkRequired);
    return false;
  }
  if (!FRules.Validate(V, FLabel, M)) return false;
  if (OnValidate) {
    // The handler reports through M: a message left in it means failure, and an empty one means
    // the value is accepted.
    OnValidate(this, V, M);
    return M.isEmpty();
  }
  return true;
}

bool TUIInput::Validate() {
  FTouched = true;
  QString M;
  const bool Ok = RunChecks(M);
  if (Ok) {
    // Skips the display when this very message is already shown by a rule, so revalidating on each
    // key does not restart the animation.
    ClearShownError();
  } else if (!(FRuleMsg && FErrorMessage == M)) {
    FRuleMsg = true;
    FRequiredMsg = FTypeMsg = false;
    // Set before the message, which would otherwise leave a warning or success tone in place and
    // go unpainted.
    FTone = itError;
    SetErrorMessage(M);
  }
  return Ok;
}

bool TUIInput::IsValid() {
  QString M;
  return RunChecks(M);
}

void TUIInput::ClearValidation() {
  FTouched = false;
  ClearShownError();
}

void TUIInput::RevalidateOnChange() {
  const bool HasValidation = FRules.Count() > 0 || bool(OnValidate);
  if (!HasValidation) return;
  // A message on show is rechecked with each change, so it disappears as soon as the value is
  // right. Without one, a change is checked only in vonChange mode and only after the field was
  // touched, so a first entry is not marked wrong halfway through.
  if (FRuleMsg || (FValidateOn == vonChange && FTouched)) Validate();
}

void TUIInput::FocusLossValidation() {
  // Rules or a handler replace the built-in required and type checks below. With vonSubmit the
  // field is only marked as touched, and the check waits for a call to Validate.
  if (FRules.Count() > 0 || OnValidate) {
    FTouched = true;
    if (FValidateOn != vonSubmit) Validate();
    return;
  }
  const bool Empty = TrimBlanks(FBuffer.Text()).isEmpty();
  // Stored directly: no reveal, no announcement.
  if (FRequired && Empty) {
    if (FTone == itNone) {
      FTone = itError;
      FErrorMessage = DefaultValidationMessage(vkRequired);
      FRequiredMsg = true;
    }
    // With empty text this can do no more than remove an earlier type message.
    TypeCheck();
    return;
  }
  if (FRequiredMsg && !Empty) {
    FTone = itNone;
    FErrorMessage.clear();
    FRequiredMsg = false;
  }
  TypeCheck();
}

void TUIInput::TypeCheck() {
  // Its own earlier message is removed first. Otherwise the error tone would still be set and the
  // test below would end the check before the corrected text was looked at.
  if (FTypeMsg) {
    FTone = itNone;
    FErrorMessage.clear();
    FTypeMsg = false;
  }
  const QString T = TrimBlanks(FBuffer.Text());
  if (FTone != itNone || T.isEmpty()) return;
  QString M;
  switch (FInputType) {
    case uitEmail: {
      const qsizetype At = T.indexOf(u'@');
      // A dot counts only after the at sign. Without an at sign the first test already decides, so
      // the second search does not start from a false position.
      if (At < 0 || T.indexOf(u'.', At + 1) < 0) M = QStringLiteral("Email invalido");
      break;
    }
    case uitNumber:
      // Tests the characters and not the form: 1-2 passes and 12a fails.
      for (QChar c : T)
        if (!(IsAsciiDigit(c) || c == u',' || c == u'-' || c == u'.')) M = QStringLiteral("Somente numeros");
      break;
    case uitURL:
      if (!T.startsWith(QLatin1String("http://")) && !T.startsWith(QLatin1String("https://")))
        M = QStringLiteral("URL invalida (use https://)");
      break;
    default: break;
  }
  if (M.isEmpty()) return;
  FTone = itError;
  FErrorMessage = M;
  FTypeMsg = true;
  update();
}

// ---- undo -------------------------------------------------------------------

void TUIInput::CommitPending() {
  // Everything typed since the base text becomes one step, however many keys it took. With no
  // difference there is nothing to record, so it can be called freely.
  if (!FUndoEnabled || FBuffer.Text() == FUndoBase) return;
  TUIUndoStack* S = UndoStack();
  if (!S) return;
  const QString Old = FUndoBase, New = FBuffer.Text();
  // The texts are captured by value, so later edits do not alter the step. The field is captured
  // by address, which is why the destructor removes its steps from the stack.
  S->Push(QStringLiteral("Editar texto"), [this, Old] { ApplyUndoStep(Old); },
          [this, New] { ApplyUndoStep(New); }, this, false);
  FUndoBase = New;
}

void TUIInput::UndoCheckpoint() { CommitPending(); }

void TUIInput::ApplyUndoStep(const QString& AText) {
  SetValue(AText);
  FBuffer.MoveEnd(false);
  // The restored text becomes the new base; otherwise the next CommitPending would record the undo
  // itself as an edit. It is read back from the buffer because a mask may have changed it.
  FUndoBase = FBuffer.Text();
  RevalidateOnChange();
}

// ---- data link --------------------------------------------------------------

void TUIInput::SetDataSource(::DataSource* V) {
  if (FDataLink->GetDataSource() == V) return;
  FDataLink->SetDataSource(V);
  // Shows the current record at once. If reading fails, the field shows the error and the new
  // source stays set.
  Guarded([&] { LoadFromField(); });
}

void TUIInput::SetDataField(const QString& V) {
  if (FDataField == V) return;
  FDataField = V;
  FDataLink->SetFieldName(V);
  Guarded([&] { LoadFromField(); });
}

::DataField* TUIInput::BoundField() const {
  // The field is looked up on each call and not kept, so a pointer from an earlier state of the
  // data set is not used here.
  if (FDataField.isEmpty()) return nullptr;
  ::DataSet* D = FDataLink->GetDataSet();
  return D ? D->FindField(FDataField) : nullptr;
}

void TUIInput::LoadFromField() {
  ::DataField* F = BoundField();
  if (!F) return;
  // A mask already set on the control takes precedence over the one the field brings.
  if (FMask.isEmpty() && !F->EditMask.isEmpty()) SetMask(F->EditMask);
  QString T = F->AsString();
  // The buffer holds slot characters only, so literals saved in the record are taken out on
  // loading: 12-34 with a fixed dash becomes 1234. WriteToField puts them back.
  if (!FMaskTemplate.isEmpty() && FMaskStoreLiterals) T = StripTemplateLiterals(FMaskTemplate, T);
  T = ApplyTextMask(FTextMask, T);
  if (T == FBuffer.Text()) return;
  // Silenced because loading is not an edit; otherwise showing a record would mark it as modified
  // and call OnChange.
  FMaskState.Applying = true;
  FBuffer.SetText(T);
  FMaskState.Applying = false;
  FMaskState.Store(FBuffer);
  FTextScrollX = 0;
  UpdateProgress();
  update();
}

void TUIInput::WriteToField() {
  ::DataField* F = BoundField();
  if (!F) return;
  QString T = FBuffer.Text();
  // Mirrors LoadFromField under the same condition, so a value that is loaded and written back
  // keeps its form.
  if (!FMaskTemplate.isEmpty() && FMaskStoreLiterals) T = FormatWithTemplate(FMaskTemplate, T);
  F->SetAsString(T);
}

// ---- accessibility ----------------------------------------------------------

void TUIInput::GetAccInfo(TUIAccInfo& AInfo) {
  AInfo.Role = TUIAccRole::arEdit;
  // The hint serves as the name when there is no label. With a label it becomes the help text
  // instead, until an error message takes its place.
  AInfo.Name = FLabel.isEmpty() ? FHintText : FLabel;
  if (!FLabel.isEmpty()) AInfo.HelpText = FHintText;
  if (!FErrorMessage.isEmpty()) AInfo.HelpText = FErrorMessage;
  // The displayed form, so a hidden password is given as its substitute characters.
  AInfo.Value = DisplayText();
  if (FReadOnly)
    AInfo.States.Include(TUIAccState::asReadOnly);
  else
    AInfo.Actions = {TUIAccAction::aaSetValue};
  if (TextHidden()) AInfo.States.Include(TUIAccState::asPassword);
  if (FRequired || FRules.HasRequired()) AInfo.States.Include(TUIAccState::asRequired);
  if (!FErrorMessage.isEmpty()) AInfo.States.Include(TUIAccState::asInvalid);
}

bool TUIInput::AccDoAction(TUIAccAction AAction, const QString& AValue) {
  // Assistive tools pass the same gate as the keyboard, including the OnCanEdit handler.
  if (AAction != TUIAccAction::aaSetValue || !Editable()) return false;
  SetValue(AValue);
  return true;
}

void TUIInput::GetAccSelection(int& AStart, int& ALength) {
  ALength = FBuffer.SelectionLength();
  // Accessibility counts from 0: a caret before the first character gives start 0 and length 0.
  AStart = (ALength > 0 ? FBuffer.SelectionStart() : FBuffer.CursorPos()) - 1;
}

void TUIInput::SetAccSelection(int AStart, int ALength) {
  FBuffer.SelectRange(AStart + 1, ALength);
  update();
}

std::vector<QRectF> TUIInput::AccRangeRects(int AStart, int AEnd) {
  const QRectF TR = TextRect();
  const QString D = DisplayText();
  const QFont F = TextFont();
  const double X0 = TR.left() - FTextScrollX;
  double L = X0 + MeasureText(D.left(AStart), F), R = X0 + MeasureText(D.left(AEnd), F);
  // Cut to the visible part of the text. A range scrolled completely out of view gives an empty
  // list.
  L = std::max(L, TR.left());
  R = std::min(R, TR.right());
  if (R <= L) return {};
  return {QRectF(L, TR.top(), R - L, TR.height())};
}

TUIAccTextRuns TUIInput::AccTextRuns() {
  const TUITokens& T = Tokens();
  const TUIColorTokens& C = T.Color;
  const bool Dis = !isEnabled();
  TUIAccTextStyle S = MakeAccTextStyle(T.Typography.FamilyPrimary, InputTextSize(T, FSize) * 0.75, false, false,
                                       Dis ? C.FGMuted : FIsHyperLink ? C.Primary : C.FG,
                                       Dis ? C.BGMuted : FVariant == ivFilled ? C.BGSubtle : C.BG);
  S.Underline = FIsHyperLink;
  // The whole text has one style, so one run covers it. Its length is that of the displayed text,
  // and its colour follows the same choice that DrawComponent makes for the value.
  return SingleAccTextRun(int(DisplayText().size()), S);
}

// ---- painting ---------------------------------------------------------------

void TUIInput::DrawComponent(QPainter& P, const QRectF& D, float Opacity) {
  const TUITokens& T = Tokens();
  const TUIColorTokens& C = T.Color;
  const bool Dis = !isEnabled();
  const float r = FVariant == ivUnderline ? 0.0f : T.Radius.Field;
  // The border grows by half a unit with focus, for example from 1 to 1.5.
  const float bw = T.Size.BorderWidth + FBorderValue * 0.5f;
  const QRectF R = BodyRectOf(D);
  const QRectF TR = TextRect();
  const float bp = FBorderValue;

  if (Dis)
    FillRoundRect(P, R, r, C.BGMuted);
  else if (FVariant == ivFilled)
    FillRoundRect(P, R, r, C.BGSubtle);
  else if (FVariant != ivGhost)
    FillRoundRect(P, R, r, C.BG);

  // The glow belongs to the neutral tone; with another tone the border colour carries the message.
  // At full focus its alpha is 40 of 255.
  if (bp > 0 && FTone == itNone && FVariant != ivUnderline && FVariant != ivGhost)
    DrawSoftRing(P, R.adjusted(-1, -1, 1, 1), r + 1, ColorWithAlpha(C.Primary, RoundHalfEven(bp * 40) / 255.0f),
                 3, bp * 3.5f);

  if (FVariant != ivGhost) {
    TAlphaColor BC;
    switch (FTone) {
      case itError: BC = C.Error; break;
      case itSuccess: BC = C.Success; break;
      case itWarning: BC = C.Warning; break;
      // The primary and info tones keep at least 40 percent of their colour without focus, so the
      // tone stays visible at rest. In the neutral case below, focus comes before hover, and hover
      // goes at most halfway.
      case itPrimary: BC = LerpColor(C.BorderInput, C.Primary, std::max(bp, 0.4f)); break;
      case itInfo: BC = LerpColor(C.BorderInput, C.Info, std::max(bp, 0.4f)); break;
      default:
        BC = bp > 0 ? LerpColor(C.BorderInput, C.BorderFocus, bp)
             : Hovered() ? LerpColor(C.BorderInput, C.Primary, HoverValue() * 0.5f)
                         : C.BorderInput;
    }
    if (FVariant == ivUnderline) {
      P.fillRect(QRectF(R.left(), R.bottom() - bw, R.width(), bw), ToQColor(BC));
    } else if (FLabelMode == ilmBorder && !FLabel.isEmpty()) {
      const QFont LF = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightRegular);
      const double lx = R.left() + 12 + (FPrefixIcon.isEmpty() ? 0 : 24);
      const double tw = MeasureText(FLabel + (FRequired ? QStringLiteral(" *") : QString()), LF);
      P.save();
      QPainterPath Clip;
      Clip.addRect(D);
      QPainterPath Gap;
      // Leaves the label's strip out of the clip, so the border is interrupted there and nothing
      // has to be painted over it. With the body at 0, no prefix icon and a label 50 wide, the gap
      // runs from 8 to 66. The font and the star must match those of the label drawn below.
      Gap.addRect(QRectF(QPointF(lx - 4, D.top()), QPointF(lx + tw + 4, R.top() + bw + 1)));
      P.setClipPath(Clip.subtracted(Gap));
      DrawRoundBorder(P, R, r, BC, bw);
      P.restore();
    } else {
      DrawRoundBorder(P, R, r, BC, bw);
    }
  }

  if (!FLabel.isEmpty()) {
    const QString Text = FLabel + (FRequired ? QStringLiteral(" *") : QString());
    const float TS = InputTextSize(T, FSize);
    const float XS = T.Typography.XS.Size;
    // Shrinks from the text size to the small size as the label rises: with 16 and 12, a value of
    // 0 gives 16 and a value of 1 gives 12.
    const float Size = FLabelMode == ilmFloat ? XS + (TS - XS) * (1 - FLabelValue) : XS;
    const QFont LF = TUIFontManager::GetFont(T.Typography.FamilyPrimary, Size, T.Typography.WeightRegular);
    TAlphaColor LC;
    switch (FTone) {
      case itError: LC = C.Error; break;
      case itSuccess: LC = C.Success; break;
      case itWarning: LC = C.Warning; break;
      case itPrimary: LC = LerpColor(C.FGMuted, C.Primary, std::max(bp, 0.4f)); break;
      case itInfo: LC = LerpColor(C.FGMuted, C.Info, std::max(bp, 0.4f)); break;
      default: LC = bp > 0 ? LerpColor(C.FGMuted, C.Primary, bp) : C.FGMuted;
    }
    const double lx = R.left() + 12 + (FPrefixIcon.isEmpty() ? 0 : 24);
    QRectF LR;
    if (FLabelMode == ilmBorder) {
      const double tw = MeasureText(Text, LF);
      LR = QRectF(QPointF(lx, std::max(D.top(), R.top() - Size)), QPointF(lx + tw + 8, R.top() + 4));
    } else {
      const double Rest = R.center().y() + 2;
      const double Floated = R.top() + InputLabelOffset(FSize);
      // Moves in a straight line from the middle of the body to the raised place. In a medium
      // field with a body from 0 to 44 it goes from 24 to 13.
      const double y = Rest + (Floated - Rest) * FLabelValue;
      // Clear of an icon on the right while it rests where the value goes.
      const bool icon = !FSuffixIcon.isEmpty() || FPasswordToggle || FTone == itSuccess || FTone == itError ||
                        FTone == itWarning;
      LR = QRectF(QPointF(lx, y - Size), QPointF(R.right() - (icon && FLabelValue < 1 ? 30 : 12), y + 4));
    }
    // A label longer than its field ends in "…", whole on hover.
    const bool cut = FLabelMode != ilmBorder && !TextFits(Text, LR.width(), LF);
    DrawTextInRect(P, Text, LR, LF, LC, TUITextAlign::taLeft, cut);
    HintWhenCut(FLabelMode == ilmBorder ? QString() : Text, LR.width(), LF);
  }

  // An empty, unfocused field whose label rests in the body skips this part, because the label
  // occupies the place of the value.
  if (hasFocus() || !FBuffer.Text().isEmpty() || FLabel.isEmpty() || FLabelMode == ilmBorder) {
    const QFont F = TextFont();
    const QString Disp = DisplayText();
    P.save();
    // Scrolled text reaches beyond its rectangle, and the clip keeps it away from the icons and
    // the border.
    P.setClipRect(TR);
    const double X0 = TR.left() - FTextScrollX;
    // Painted before the text so the characters stay on top.
    if (FBuffer.HasSelection()) {
      const double A = WidthBefore(FBuffer.SelectionStart());
      const double B = WidthBefore(FBuffer.SelectionStart() + FBuffer.SelectionLength());
      P.fillRect(QRectF(QPointF(X0 + A, TR.top() + 1), QPointF(X0 + B, TR.bottom() - 1)),
                 ToQColor(ColorWithAlpha(C.Primary, 0x55 / 255.0f)));
    }
    const TAlphaColor TC = Dis ? C.FGMuted : FIsHyperLink ? C.Primary : C.FG;
    // The generous width keeps the text whole; the clip decides what is seen.
    DrawTextInRect(P, Disp, QRectF(X0, TR.top(), 9999, TR.height()), F, TC, TUITextAlign::taLeft, false);
    if (FIsHyperLink)
      P.fillRect(QRectF(X0, TR.bottom() - 2.5, MeasureText(Disp, F), 1), ToQColor(TC));
    if (hasFocus() && FCursorVis && !Dis && !FReadOnly) {
      const double X = X0 + WidthBefore(FBuffer.CursorPos());
      P.setRenderHint(QPainter::Antialiasing, true);
      P.setPen(QPen(ToQColor(C.FG), 1.5));
      P.drawLine(QPointF(X, TR.top() + 1), QPointF(X, TR.bottom() - 1));
    }
    P.restore();
  }

  const double cy = R.center().y();
  if (!FPrefixIcon.isEmpty()) DrawSvg(P, FPrefixIcon, QRectF(R.left() + 10, cy - 8, 16, 16), Opacity, C.FGSubtle);
  const QRectF Slot(R.right() - 26, cy - 8, 16, 16);
  // One slot for several icons, and the first match takes it: the field's own suffix icon, the
  // eye, the tone icons, then the clear cross.
  if (!FSuffixIcon.isEmpty()) {
    DrawSvg(P, FSuffixIcon, Slot, Opacity, C.FGSubtle);
  } else if (FPasswordToggle) {
    DrawSvg(P, FPasswordVisible ? kEyeOffSvg : kEyeSvg, Slot, Opacity, C.FGSubtle);
  } else if (FTone == itSuccess) {
    DrawSvg(P, kCheckSvg, Slot, Opacity, C.Success);
  } else if (FTone == itError) {
    DrawSvg(P, kWarnSvg, Slot, Opacity, C.Error);
  } else if (FTone == itWarning) {
    DrawSvg(P, kWarnSvg, Slot, Opacity, C.Warning);
  } else if (ClearVisible()) {
    const QPointF Ctr = ClearButtonArea().center();
    P.save();
    P.setRenderHint(QPainter::Antialiasing, true);
    P.setPen(QPen(ToQColor(C.FGMuted), 1.5, Qt::SolidLine, Qt::RoundCap));
    P.drawLine(Ctr + QPointF(-5, -5), Ctr + QPointF(5, 5));
    P.drawLine(Ctr + QPointF(5, -5), Ctr + QPointF(-5, 5));
    P.restore();
  }
  if (FShowCopyBtn && !TextHidden()) {
    const QPointF Ctr = CopyButtonArea().center();
    DrawSvg(P, kCopySvg, QRectF(Ctr.x() - 8, Ctr.y() - 8, 16, 16), Opacity, C.FGSubtle);
  }

  const double y0 = R.bottom() + 4;
  const QFont HF = TUIFontManager::GetFont(T.Typography.FamilyPrimary, T.Typography.XS.Size, T.Typography.WeightRegular);
  if (FTone == itError && !FErrorMessage.isEmpty()) {
    const double sh = FErrorShake;
    // At the start of the reveal the message sits 4 units low and fully transparent; halfway it is
    // 2 units low at half strength. The shake moves both edges by the same amount, so the room for
    // the text does not change.
    const QRectF ER(QPointF(R.left() + 2 + sh, y0 + (1 - FErrorReveal) * 4), QPointF(R.right() + sh, D.bottom()));
    const float A = float((C.Error >> 24) & 0xFF) / 255.0f * FErrorReveal;
    DrawTextInRect(P, FErrorMessage, ER, HF, ColorWithAlpha(C.Error, A), TUITextAlign::taLeft, true);
  } else if (!FHintText.isEmpty()) {
    DrawTextInRect(P, FHintText, QRectF(QPointF(R.left() + 2, y0), QPointF(R.right(), D.bottom())),
                   TUIFontManager::Italic(HF), C.FGMuted, TUITextAlign::taLeft, true);
  }
  if (FShowCounter && FBuffer.MaxLength() > 0) {
    const int Len = int(FBuffer.Text().size()), Max = FBuffer.MaxLength();
    const QString S = QStringLiteral("%1 / %2").arg(Len).arg(Max);
    // With a limit of 100 the counter is muted up to 79, in the warning colour from 80 to 99 and
    // in the error colour from 100.
    const TAlphaColor CC = Len < RoundHalfEven(Max * 0.8) ? C.FGMuted : Len < Max ? C.Warning : C.Error;
    const double W = MeasureText(S, HF);
    DrawTextInRect(P, S, QRectF(QPointF(R.right() - W - 2, y0), QPointF(R.right(), D.bottom())), HF, CC,
                   TUITextAlign::taLeft, false);
  }
}
