#pragma once
// Floating surfaces drawn on a window above everything else: they close on
// an outside press, on Esc or when the application is deactivated, reveal
// with a spring, fade out and free themselves after they are hidden.
// They are child widgets of the window, never native windows of their own.
#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>

#include "UI.AppMessages.h"
#include "UI.Ticker.h"
#include "UI.Tokens.h"

class TUISpring;
class TUIAnimation;
class QGraphicsOpacityEffect;

class TUIAnchorTracker {
 public:
  TUIAnchorTracker() = default;
  ~TUIAnchorTracker() { Detach(); }
  void Attach(QWidget* APopup, QWidget* AAnchor);
  void Detach();
  void Tick();
  std::function<void(TUIAnchorTracker*)> OnAnchorLost;

 private:
  QPointer<QWidget> FPopup, FAnchor;
  QPoint FDelta;
  IUITickerPtr FTicker;
};

// The elevation shadow of a popup or toast: a click-through sibling just
// below its target, following the target's moves, size, visibility and
// stacking, and freed with it.
class TUIPopupShadow : public QWidget {
 public:
  explicit TUIPopupShadow(QWidget* ATarget);
  ~TUIPopupShadow() override;

  QWidget* Target() const { return FTarget; }
  // ASurface in the target's own coordinates; hides when nothing is to be drawn.
  void Sync(const QRectF& ASurface, float ARadius, int ALevel, float AOpacity);
  void HideShadow();
  // Runs when the target moved, was resized, shown or restacked; without it
  // the last Sync is applied again.
  std::function<void()> OnTargetChanged;

  bool Rendered() const { return FRendered; }
  int Alpha() const { return FAlpha; }

 protected:
  void paintEvent(QPaintEvent* AEvent) override;
  bool eventFilter(QObject* AObject, QEvent* AEvent) override;

 private:
  bool Render(const QRectF& ASurface, float ARadius, int ALevel, const QSize& ASize, qreal AScale);

  QPointer<QWidget> FTarget;
  QImage FBuffer;
  int FAlpha = 255;
  bool FRendered = false;
  QRectF FKeySurface;
  float FKeyRadius = 0;
  int FKeyLevel = 0;
  TAlphaColor FKeyColor = 0;
  qreal FKeyScale = 0;
  bool FHasLast = false, FSyncing = false;
  QRectF FLastSurface;
  float FLastRadius = 0, FLastOpacity = 0;
  int FLastLevel = 0;
};

class TUIOverlayHost : public QWidget {
 public:
  explicit TUIOverlayHost(QWidget* AParent = nullptr);
  ~TUIOverlayHost() override;

  void ShowInHostForm(QWidget* AHostForm, const QRect& ABounds, QWidget* AOwner);
  void AnchorTo(QWidget* AControl);
  void HideOverlay();
  // Hides now, frees once control is back in the event loop.
  void HideAndFree();
  void HideAnimated();

  int CornerRadius() const { return FCornerRadius; }
  void SetCornerRadius(int AValue);
  bool CloseOnOutsideClick() const { return FCloseOnOutsideClick; }
  void SetCloseOnOutsideClick(bool AValue) { FCloseOnOutsideClick = AValue; }
  bool CloseOnEsc() const { return FCloseOnEsc; }
  void SetCloseOnEsc(bool AValue) { FCloseOnEsc = AValue; }
  bool CloseOnAppDeactivate() const { return FCloseOnAppDeactivate; }
  void SetCloseOnAppDeactivate(bool AValue) { FCloseOnAppDeactivate = AValue; }
  bool FocusOwnerOnClose() const { return FFocusOwnerOnClose; }
  void SetFocusOwnerOnClose(bool AValue) { FFocusOwnerOnClose = AValue; }
  bool IgnoreOwnerClick() const { return FIgnoreOwnerClick; }
  void SetIgnoreOwnerClick(bool AValue) { FIgnoreOwnerClick = AValue; }
  bool AnimateOpen() const { return FAnimateOpen; }
  void SetAnimateOpen(bool AValue) { FAnimateOpen = AValue; }
  QPoint RevealOrigin() const { return FRevealOrigin; }
  void SetRevealOrigin(QPoint AValue) { FRevealOrigin = AValue; }
  int Elevation() const { return FElevation; }
  void SetElevation(int AValue);
  float ShadowRadius() const { return FShadowRadius; }
  void SetShadowRadius(float AValue) { FShadowRadius = AValue; }
  QWidget* Owner() const { return FOwner; }
  TUIPopupShadow* Shadow() const { return FShadow; }
  void UpdateShadow();

  float RevealScale() const { return FRevealScale; }
  float OpenOpacity() const { return FOpenOpacity; }
  bool Closing() const { return FClosing; }

  std::function<void(TUIOverlayHost*)> OnHide;
  // Another overlay whose widgets count as inside for the outside-press rule.
  QPointer<TUIOverlayHost> LinkedOverlay;

  // The close rules of this overlay over one application message.
  void ApplyCloseRules(TUIAppMsg& AMsg, bool& AHandled);
  // Open overlays in order of registration (for diagnostics and tests).
  static int OpenCount();

  QRectF ChildRectToHost(QWidget* AChild, const QRectF& ARect) const;

 protected:
  virtual void UpdateRegion();
  virtual QRectF SurfaceRect() const;
  void resizeEvent(QResizeEvent* AEvent) override;

 private:
  void StartOpenMotion();
  void ApplyReveal(float t);
  void SetOpacity(float AValue);

  QPointer<QWidget> FOwner;
  int FCornerRadius = 0;
  bool FCloseOnOutsideClick = true, FCloseOnEsc = true, FCloseOnAppDeactivate = true;
  bool FFocusOwnerOnClose = true, FIgnoreOwnerClick = false, FAnimateOpen = true;
  QPointer<QWidget> FAnchor;
  std::unique_ptr<TUIAnchorTracker> FTracker;
  std::unique_ptr<TUISpring> FOpenSpring;
  std::unique_ptr<TUIAnimation> FCloseAnim;
  float FRevealScale = 1, FRevealRaw = 1, FOpenOpacity = 1;
  QPoint FRevealOrigin{-1, -1};
  int FElevation = 0;
  float FShadowRadius = 0;
  QGraphicsOpacityEffect* FEffect = nullptr;
  QPointer<TUIPopupShadow> FShadow;
  bool FClosing = false, FFreeing = false, FHideFired = false;
};

// Focuses the control only when it can take the focus and is showing.
void TryFocusControl(QWidget* AControl);
