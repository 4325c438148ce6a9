#pragma once
// The framework's modal dialog: a card with title, message, optional content
// and up to two actions over the dimmed window that owns it. ShowModal runs an
// event loop of its own and returns how the dialog was closed.
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Accessibility.h"
#include "UI.Containers.h"

class QEventLoop;
class TUIAnimation;

using TModalResult = int;
constexpr TModalResult mrNone = 0, mrOk = 1, mrCancel = 2, mrAbort = 3, mrRetry = 4, mrIgnore = 5, mrYes = 6,
                       mrNo = 7, mrClose = 8;

enum class TUIModalPlacement { mpCenter, mpTop, mpBottom };

class TUIModal;
using TUIModalNotify = std::function<void(TUIModal* ASender)>;

struct TUIModalAction {
  QString Label_;
  QString Variant;  // "primary", "secondary" or "danger"
  TUIModalNotify OnClick;
};

class TUIModal : public QWidget, public IUIAccessible {
 public:
  explicit TUIModal(QWidget* AOwner = nullptr);
  ~TUIModal() override;

  QString Title() const { return FTitle; }
  void SetTitle(const QString& AValue);
  QString Message_() const { return FMessage; }
  void SetMessage_(const QString& AValue);
  QWidget* ContentControl() const { return FContent; }
  void SetContentControl(QWidget* AValue);
  IUIContainerPtr ContentContainer() const { return FContainer; }
  void SetContentContainer(IUIContainerPtr AValue);
  TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(TModalResult AValue);
  TUIModalPlacement Placement() const { return FPlacement; }
  void SetPlacement(TUIModalPlacement AValue) { FPlacement = AValue; }
  int MaxCardHeight() const { return FMaxCardHeight; }
  void SetMaxCardHeight(int AValue) { FMaxCardHeight = AValue; }
  int CardWidth() const { return FCardWidth; }
  void SetCardWidth(int AValue) { FCardWidth = AValue; }
  int Elevation() const { return FElevation; }
  void SetElevation(int AValue);

  TUIModalNotify OnShow, OnHide;

  void AddAction(const QString& ALabel, const QString& AVariant, TUIModalNotify AOnClick);
  void ClearActions();
  int ActionCount() const { return FActionCount; }
  void Close();
  void CloseModal() { Close(); }
  void ForceClose();
  virtual TModalResult ShowModal();
  virtual void Relayout();

  bool Showing() const { return FLoop != nullptr; }
  // Grows with every ShowModal: among modals showing at once the highest was shown last.
  quint64 ShowSerial() const { return FShowSerial; }
  // The button the keyboard is on, numbered as the accessibility items (0 the
  // close button, i the action i - 1); -1 for none.
  int FocusedButton() const { return FFocusBtn; }
  // The button Enter presses when no button has the keyboard.
  int DefaultButton() const;
  float ShowValue() const { return FShowValue; }

  // Geometry in logical units.
  QRectF CardRect() const;
  QRectF CloseButtonRect(const QRectF& ACardRect) const;
  QRectF ActionButtonRect(int AIndex, const QRectF& ACardRect) const;
  // An action button's width: 100, or its caption's width and padding when wider.
  float ActionButtonWidth(int AIndex) const;
  float MessageHeight(float ACardWidth) const;

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  bool focusNextPrevChild(bool ANext) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

 private:
  void AnimationEnded();
  void FireHide();
  QWidget* FindHost() const;
  void AttachToHost();
  bool ContentTakesFocus() const;
  // A text field of the content (not one inside a drop-down over it).
  bool IsContentField(QWidget* AWidget) const;
  std::vector<QWidget*> ContentFocusChain() const;
  void FocusButton(int AButton, Qt::FocusReason AReason);
  void PressButton(int AButton);

  QString FTitle, FMessage;
  QPointer<QWidget> FContent;
  IUIContainerPtr FContainer;
  TModalResult FModalResult = mrNone;
  TUIModalPlacement FPlacement = TUIModalPlacement::mpCenter;
  int FMaxCardHeight = 600, FCardWidth = 480, FElevation = 4;
  TUIModalAction FActions[2];
  int FActionCount = 0;
  std::unique_ptr<TUIAnimation> FShowAnim;
  float FShowValue = 0;
  bool FClosing = false, FHoverClose = false, FHideFired = false, FPressOutside = false;
  int FHoverBtn = -1;
  int FFocusBtn = -1;
  float FCardExtraHeight = 0;
  qint64 FIgnoreMouseUpUntil = 0;
  QEventLoop* FLoop = nullptr;
  quint64 FShowSerial = 0;
  QPointer<QWidget> FHost;
  QWidget* FOwnHost = nullptr;  // a window of our own when there is none to dim
  QPointer<QWidget> FOriginalParent;
};
