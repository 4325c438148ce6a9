/*
 * Declares a single-line text field widget that keeps its text in one TUITextBuffer and layers
 * masking, validation, undo, data binding, links and accessibility around it. The stored text and
 * the shown text are separate: Value reads the buffer, while DisplayText builds what is shown, and
 * DisplayPos and BufferPos convert positions between the two. Settings are private fields behind
 * getters and setters, except the length limit, which is kept in FProperties. The owner takes part
 * through callbacks, some of which answer by writing to a reference argument. The class is reached
 * by assistive tools through three accessibility interfaces that count from 0, while the buffer's
 * caret counts from 1.
 */
#pragma once

#include <QPointer>
#include <functional>
#include <memory>

#include "UI.Accessibility.h"
#include "UI.Core.h"
#include "UI.DataLink.h"
#include "UI.Editor.Properties.h"
#include "UI.Mask.Text.h"
#include "UI.Painter.h"
#include "UI.TextBuffer.h"
#include "UI.Ticker.h"
#include "UI.Tokens.h"
#include "UI.Validation.h"

// A forward declaration is enough for a unique_ptr member, but the type must be complete wherever
// that pointer is destroyed or reset.
class TUISpring;
class TUIUndoStack;

// These are unscoped enums, so their values land in the surrounding scope; the short prefixes keep
// them from colliding with each other.
enum TUIInputVariant { ivOutlined, ivFilled, ivUnderline, ivGhost };
enum TUIInputSize { isSM, isMD, isLG };
enum TUIInputTone { itNone, itPrimary, itInfo, itError, itSuccess, itWarning };
enum TUIInputLabelMode { ilmFloat, ilmBorder };
enum TUIInputType { uitText, uitEmail, uitNumber, uitPhone, uitURL };

// Height of the field body by size, and the floating label's offset.
int InputFieldHeight(const TUITokens& T, TUIInputSize ASize);
float InputTextSize(const TUITokens& T, TUIInputSize ASize);
int InputLabelOffset(TUIInputSize ASize);
// The caret position (1-based) for a click at X (text-rect relative, scroll
// included) over a text whose prefix widths Width(k) gives.
int InputHitTest(const QString& AText, double X, const std::function<double(int)>& AWidth);
// Whether a link target may be opened: only web, mail and phone addresses.
bool InputLinkAllowed(const QString& ATarget);

// The framework's single-line text field.
class TUIInput : public TUIBaseComponent,
                 public IUIAccessibleText,
                 public IUIAccessibleTextLayout,
                 public IUIAccessibleTextFormat {
  Q_OBJECT
 public:
  using TNotify = std::function<void(TUIInput*)>;
  using TCanEdit = std::function<void(TUIInput*, bool& ACanEdit)>;
  using TValidate = std::function<void(TUIInput*, const QString& AValue, QString& AMessage)>;
  using TKeyDown = std::function<void(TUIInput*, int& AKey, Qt::KeyboardModifiers)>;
  using TOpenUrl = std::function<bool(const QString& AUrl)>;

  explicit TUIInput(QWidget* AParent = nullptr);
  // Has to be defined where TUISpring is a complete type, because the two spring pointers are
  // deleted there. Defaulting it inside this header would fail to compile for files that see only
  // the forward declaration.
  ~TUIInput() override;

  // The raw buffer text, also while the display shows bullets, so treat the result as the real
  // password in a password field.
  QString Value() const { return FBuffer.Text(); }
  void SetValue(const QString& V);
  // 0 or 1: the label floats over text or focus; the focus border marks the focused field only.
  float LabelProgress() const { return FLabelValue; }
  float BorderProgress() const { return FBorderValue; }
  // Computed from the buffer on each call, and it depends on FTextMask only; the separate FMask
  // string plays no part in it.
  QString UnmaskedValue() const { return UnmaskText(FTextMask, FBuffer.Text()); }
  // Hands out the live buffer, so a caller can change the text without going through SetValue.
  TUITextBuffer& Buffer() { return FBuffer; }

  TUIInputLabelMode LabelMode() const { return FLabelMode; }
  void SetLabelMode(TUIInputLabelMode V);
  TUIInputType InputType() const { return FInputType; }
  void SetInputType(TUIInputType V);
  TUIInputVariant Variant() const { return FVariant; }
  void SetVariant(TUIInputVariant V);
  TUIInputSize Size() const { return FSize; }
  void SetSize(TUIInputSize V);
  TUIInputTone Tone() const { return FTone; }
  void SetTone(TUIInputTone V);
  const QString& LabelText() const { return FLabel; }
  void SetLabelText(const QString& V);
  const QString& HintText() const { return FHintText; }
  void SetHintText(const QString& V);
  const QString& ErrorMessage() const { return FErrorMessage; }
  void SetErrorMessage(const QString& V);
  bool PasswordToggle() const { return FPasswordToggle; }
  void SetPasswordToggle(bool V);
  // There is no public setter to match: the flag is private, so outside code can read it but not
  // force the text to be shown.
  bool PasswordVisible() const { return FPasswordVisible; }
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool V);
  bool IsHyperLink() const { return FIsHyperLink; }
  void SetIsHyperLink(bool V);
  const QString& LinkPrefix() const { return FLinkPrefix; }
  // Only stores the prefix and requests no repaint, unlike a setter that has to refresh the look
  // of the field.
  void SetLinkPrefix(const QString& V) { FLinkPrefix = V; }
  QChar PasswordChar() const { return FPasswordChar; }
  void SetPasswordChar(QChar V);
  const QString& PrefixIcon() const { return FPrefixIcon; }
  void SetPrefixIcon(const QString& V);
  const QString& SuffixIcon() const { return FSuffixIcon; }
  void SetSuffixIcon(const QString& V);
  bool ShowClearButton() const { return FShowClearBtn; }
  void SetShowClearButton(bool V);
  bool ShowCopyButton() const { return FShowCopyBtn; }
  void SetShowCopyButton(bool V);
  bool Required() const { return FRequired; }
  void SetRequired(bool V);
  bool ShowCounter() const { return FShowCounter; }
  void SetShowCounter(bool V);
  const QString& Mask() const { return FMask; }
  void SetMask(const QString& V);
  TUITextMaskKind TextMask() const { return FTextMask; }
  void SetTextMask(TUITextMaskKind V);
  TUIValidateOn ValidateOn() const { return FValidateOn; }
  void SetValidateOn(TUIValidateOn V) { FValidateOn = V; }
  int MaxLength() const { return FProperties.MaxLength(); }
  // The limit has a single home in FProperties, so a change made through Properties() is seen by
  // MaxLength() as well.
  void SetMaxLength(int V) { FProperties.SetMaxLength(V); }
  TUIEditProperties& Properties() { return FProperties; }
  bool ReserveHintSpace() const { return FReserveHintSpace; }
  void SetReserveHintSpace(bool V);
  bool UndoEnabled() const { return FUndoEnabled; }
  void SetUndoEnabled(bool V) { FUndoEnabled = V; }
  TUIUndoStack* UndoStack() const;
  // Stores the bare pointer and does nothing to the stack held before, so replacing one does not
  // release it.
  void SetUndoStack(TUIUndoStack* V) { FUndoStack = V; }
  TUIValidationRules& Rules() { return FRules; }
  ::DataSource* GetDataSource() const { return FDataLink->GetDataSource(); }
  void SetDataSource(::DataSource* V);
  const QString& DataField() const { return FDataField; }
  void SetDataField(const QString& V);
  float ErrorReveal() const { return FErrorReveal; }
  float ErrorShake() const { return FErrorShake; }
  bool RequiredFlag() const { return FRequiredMsg; }
  bool TypeFlag() const { return FTypeMsg; }
  bool RuleFlag() const { return FRuleMsg; }
  bool Touched() const { return FTouched; }

  bool Validate();
  bool IsValid();
  void ClearValidation();
  void UndoCheckpoint();

  // Not const, since the OnCanEdit callback takes a mutable TUIInput pointer, which a const method
  // could not supply from this.
  bool Editable();
  // The text as shown: bullets for a hidden password, template literals added.
  QString DisplayText() const;
  // Whether the text is hidden, so it may not leave through the clipboard.
  bool TextHidden() const;
  QRectF TextRect() const;
  QRectF BodyRectOf(const QRectF& D) const;
  int ControlHeight() const;
  QRectF ClearButtonArea() const;
  QRectF CopyButtonArea() const;
  QRectF EyeButtonArea() const;
  // Hit testing expects the scroll to be included in X: with a scroll of 50, a click 30 from the
  // left of the text rectangle is passed to InputHitTest as 80.
  float TextScrollX() const { return FTextScrollX; }
  bool CaretVisible() const { return FCursorVis; }

  // Each callback holds one handler, so assigning a new one replaces the old. Calling an empty
  // std::function throws, so test it before the call.
  TNotify OnChange, OnFocus, OnBlur;
  TCanEdit OnCanEdit;
  TValidate OnValidate;
  TKeyDown OnKeyDown;
  // Opens a link; the desktop's handler by default.
  static TOpenUrl OpenUrlHook;

  // IUIAccessibleText and friends (0-based).
  QString GetAccText() override { return DisplayText(); }
  // Turns the buffer's 1-based caret into the 0-based one of the interface: a caret before the
  // first character is 1 in the buffer and 0 here.
  int AccCaret() override { return FBuffer.CursorPos() - 1; }
  void GetAccSelection(int& AStart, int& ALength) override;
  void SetAccSelection(int AStart, int ALength) override;
  // Empty because a single-line field has no line breaks to report.
  std::vector<int> AccLineStarts() override { return {}; }
  std::vector<QRectF> AccRangeRects(int AStart, int AEnd) override;
  TUIAccTextRuns AccTextRuns() override;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;

 protected:
  void DrawComponent(QPainter& ACanvas, const QRectF& ADest, float AOpacity) override;
  void EnabledChanged() override;
  void ThemeChanged() override;
  // Virtual so that a subclass can decide; a call made during construction or destruction of this
  // class still reaches this version, not the override.
  virtual bool CanAnimateError() const;
  void keyPressEvent(QKeyEvent* E) override;
  void inputMethodEvent(QInputMethodEvent* E) override;
  QVariant inputMethodQuery(Qt::InputMethodQuery Q) const override;
  void mousePressEvent(QMouseEvent* E) override;
  void focusInEvent(QFocusEvent* E) override;
  void FocusLookDropped() override;
  void focusOutEvent(QFocusEvent* E) override;
  void resizeEvent(QResizeEvent* E) override;

 private:
  void HandleBufferChange();
  void AfterKey();
  void ScrollCaretIntoView();
  void RestartCaret();
  void UpdateProgress();
  void UpdateHeight();
  int HintReserve() const;
  bool RightSlotUsed() const;
  // Looks at the buffer and not at DisplayText, so literals added by a mask template do not bring
  // up the clear button in a field that holds no text.
  bool ClearVisible() const { return FShowClearBtn && !FBuffer.Text().isEmpty(); }
  bool AcceptsTyped(QChar Ch) const;
  void TypeText(const QString& S);
  void ClearWithButton();
  void CopyText();
  void NotifyValueChanged(bool ATextChanged);
  void RevalidateOnChange();
  bool RunChecks(QString& AMessage);
  void FocusLossValidation();
  void TypeCheck();
  void ClearShownError();
  void CommitPending();
  void ApplyUndoStep(const QString& AText);
  void DoUndo(bool ARedo);
  ::DataField* BoundField() const;
  void LoadFromField();
  void WriteToField();
  void OpenLink();
  int DisplayPos(int ABufferPos) const;
  int BufferPos(int ADisplayPos) const;
  double WidthBefore(int ABufferPos) const;
  QFont TextFont() const;
  void ReportError(const std::exception& E);
  // A template, so its body must be visible in each source file that calls it with a new kind of
  // callable.
  template <class F>
  void Guarded(F&& Fn);

  // Members are destroyed in reverse order of declaration, so the buffer, declared first, outlives
  // the ticker, the rules and the data link. Keep it ahead of anything that may refer to it.
  TUITextBuffer FBuffer;
  IUITickerPtr FCursorTimer;
  bool FCursorVis = false;
  // Horizontal scroll of the text, kept as a float so that it can hold fractions of a unit.
  float FTextScrollX = 0;
  TUIInputVariant FVariant = ivOutlined;
  TUIInputSize FSize = isMD;
  TUIInputTone FTone = itNone;
  TUIInputLabelMode FLabelMode = ilmFloat;
  TUIInputType FInputType = uitText;
  QString FLabel, FHintText, FErrorMessage;
  bool FPasswordToggle = false, FPasswordVisible = false;
  bool FReadOnly = false;
  QString FPrefixIcon, FSuffixIcon;
  bool FShowClearBtn = false, FShowCopyBtn = false;
  bool FRequired = false;
  bool FRequiredMsg = false, FTypeMsg = false, FRuleMsg = false;
  bool FShowCounter = false;
  float FLabelValue = 0, FBorderValue = 0;
  // Both start as null, so code that uses a spring must create it or test it first.
  std::unique_ptr<TUISpring> FErrorSpring, FShakeSpring;
  float FErrorReveal = 1, FErrorShake = 0;
  TUITextMaskKind FTextMask = tmkNone;
  TUIMaskEditState FMaskState;
  TUIValidationRules FRules;
  TUIValidateOn FValidateOn = vonExit;
  bool FTouched = false;
  // Owned here, while the data source it points at is handed in by the caller through
  // SetDataSource.
  std::unique_ptr<TUIDataLink> FDataLink;
  QString FDataField;
  QString FMask, FMaskTemplate;
  bool FMaskStoreLiterals = true;
  bool FReserveHintSpace = true;
  bool FUndoEnabled = false;
  // Not held by a smart pointer, unlike the springs and the data link; null until SetUndoStack
  // supplies one.
  TUIUndoStack* FUndoStack = nullptr;
  QString FUndoBase;
  TUIEditProperties FProperties;
  bool FIsHyperLink = false;
  QString FLinkPrefix;
  // The null character is the starting value, which means no character has been chosen through
  // SetPasswordChar.
  QChar FPasswordChar = QChar(0);
  bool FDestroying = false;
};
