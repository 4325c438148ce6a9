#pragma once
// Short notifications stacked in a corner of the main window: queued beyond
// the visible maximum, sliding in and out, with a countdown and an optional
// action (the undo toast of a destructive command among them).
#include <QPointer>
#include <QWidget>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "UI.Accessibility.h"
#include "UI.OverlayHost.h"
#include "UI.Ticker.h"
#include "UI.Toast.Layout.h"

class TUIAnimation;
class TUIIconMotion;
class TUIToastItem;

enum class TUIToastTone { ttDefault, ttSuccess, ttError, ttWarning, ttInfo, ttLoading };

using TUIToastNotify = std::function<void(QObject* ASender)>;
using TUIToastShowEvent = std::function<void(const QString& AMessage, TUIToastTone ATone)>;

class TUIToastManager {
 public:
  TUIToastManager() = delete;

  struct TQueuedToast {
    QString Message;
    TUIToastTone Tone;
    int DurationMs;
    QString ActionLabel;
    TUIToastNotify OnAction;
  };

  static void Show(const QString& AMessage, TUIToastTone ATone = TUIToastTone::ttDefault, int ADurationMs = 3000,
                   const QString& AActionLabel = QString(), TUIToastNotify AOnAction = nullptr);
  // Listeners are told of every Show, also of a toast that is then dropped.
  static void AddShowListener(const void* AOwner, TUIToastShowEvent AListener);
  static void RemoveShowListener(const void* AOwner);
  static void RemoveItem(TUIToastItem* AItem);
  static void DismissAll();
  static int Count();
  static int QueueCount();
  static void ClearQueue();
  static TUIToastItem* Item(int AIndex);  // newest first

  // The window toasts are shown on; without one the active window.
  static void SetHostForm(QWidget* AForm);
  static QWidget* ToastHostForm();

  static TUIToastPosition Position();
  static void SetPosition(TUIToastPosition AValue);
  static int MaxVisible();
  static void SetMaxVisible(int AValue);
  static int MaxQueue();
  static void SetMaxQueue(int AValue);
  static int EdgeOffset();
  static void SetEdgeOffset(int AValue);
  // A widget toasts never cover while it shows (an order's total): the stack
  // moves away from the edge past it where it lies in the toasts' column.
  static void KeepClear(QWidget* AWidget);
  // The edge offset in effect on AHost: EdgeOffset, or more to clear those widgets.
  static int EffectiveEdgeOffset(const QWidget* AHost);
  // Elevation level of the toasts' shadows.
  static int ShadowLevel();
  static void SetShadowLevel(int AValue);

  static void LayoutToasts();
  // Lets the undo stack offer its undo toast; called at start-up.
  static void InstallUndoToastHook();
  // Frees everything at program end.
  static void Finalize();

 private:
  static void ShowOrQueueToast(const TQueuedToast& AToast);
  static void ShowNextQueuedToast();
};

class TUIToastItem : public QWidget, public IUIAccessible {
 public:
  TUIToastItem(const QString& AMessage, TUIToastTone ATone, int ADurationMs, const QString& AActionLabel,
               TUIToastNotify AOnAction);
  ~TUIToastItem() override;

  void PlaceAndSlideIn(TUIToastPosition APosition, int AIndex, int AParentW, int AParentH);
  void Dismiss(bool AAnimate);

  float LogicalHeight() const { return FLogicalHeight; }
  int FinalX() const { return FFinalX; }
  int FinalY() const { return FFinalY; }
  void SetFinal(int AX, int AY);
  float SlideValue() const { return FSlideValue; }
  TUIPopupShadow* Shadow() const { return FShadow; }
  float Progress() const { return FProgress; }
  bool Dismissing() const { return FDismissing; }
  bool SlideComplete() const { return FSlideComplete; }
  const QString& Message() const { return FMessage; }
  TUIToastTone Tone() const { return FTone; }
  int DurationMs() const { return FDurationMs; }
  // The draw-on motion of the success or error icon; null for other tones.
  TUIIconMotion* IconMotion() const { return FIconMotion.get(); }

  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override { return 0; }
  void GetAccItemInfo(int, TUIAccInfo&) override {}
  bool AccItemDoAction(int, TUIAccAction, const QString&) override { return false; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;

 private:
  void SlideUpdate(float t);
  void SlideDone();
  void SyncShadow();
  QPointF SlideOffset() const;

  QString FMessage;
  TUIToastTone FTone;
  int FDurationMs;
  QString FActionLabel;
  TUIToastNotify FOnAction;
  float FProgress = 1, FSlideValue = 0;
  std::unique_ptr<TUIAnimation> FSlideAnim, FProgressAnim;
  bool FDismissing = false, FSlideComplete = false;
  int FFinalX = 0, FFinalY = 0;
  TUIToastPosition FPosition = TUIToastPosition::tpTopRight;
  QPointer<TUIPopupShadow> FShadow;
  std::unique_ptr<TUIIconMotion> FIconMotion;
  float FLogicalHeight = 64;
};
