#pragma once
// Base class of the framework's ordinary controls: hover, press feedback,
// focus ring, theme listening, shadow space and the accessibility description.
// Concrete controls implement DrawComponent and override the few hooks below.
#include <QPointF>
#include <QRectF>
#include <memory>

#include "UI.Accessibility.h"
#include "UI.Animations.h"
#include "UI.Core.Qt.h"
#include "UI.Painter.h"
#include "UI.Tokens.h"

class TUIBaseComponent : public TUIBasePlatformControl, public IUIAccessible {
  Q_OBJECT
 public:
  explicit TUIBaseComponent(QWidget* AParent = nullptr);
  ~TUIBaseComponent() override;

  bool Disabled() const { return !isEnabled(); }
  void SetDisabled(bool AValue) { setEnabled(!AValue); }

  bool Hovered() const { return FHovered; }
  bool Pressed() const { return FPressed; }
  bool Focused() const { return FFocused; }
  float HoverValue() const { return FHoverValue; }
  float FocusValue() const { return FFocusValue; }
  bool RippleActive() const { return FRippleActive; }
  QPointF RippleOrigin() const { return FRippleOrigin; }
  bool RippleFromPointer() const { return FRippleFromPointer; }
  const TUIShadowInsets& ShadowInsets() const { return FShadowInsets; }
  // The tokens the control paints with: copied from the engine at construction,
  // at every theme change and at the start of every paint.
  const TUITokens& Tokens() const { return FTokens; }

  int LogicalToPixels(float AValue) const { return LogicalToPixels(AValue, ScaleFactor()); }
  float PixelsToLogical(int AValue) const { return PixelsToLogical(AValue, ScaleFactor()); }
  void UnscaleXY(int& AX, int& AY) const;
  static int LogicalToPixels(float AValue, float AScale);
  static float PixelsToLogical(int AValue, float AScale);
  // How the bounds move when the shadow insets change from AOld to ANew at a
  // scale: the body keeps its place and the control grows around it.
  static QRect ShadowBounds(const QRect& ABounds, const TUIShadowInsets& AOld, const TUIShadowInsets& ANew,
                            float AScale);

  QRectF BodyRect(const QRectF& R) const { return FShadowInsets.Deflate(R); }
  bool HitTestBody(const QPointF& P) const;
  void UpdateShadowInsets();

  // IUIAccessible: a control is not exposed unless it says what it is.
  void GetAccInfo(TUIAccInfo& AInfo) override;
  bool AccDoAction(TUIAccAction AAction, const QString& AValue) override;
  int AccItemCount() override;
  void GetAccItemInfo(int AIndex, TUIAccInfo& AInfo) override;
  bool AccItemDoAction(int AIndex, TUIAccAction AAction, const QString& AValue) override;

 protected:
  virtual void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) = 0;
  virtual void EnabledChanged() {}
  // The focus look was dropped without a focus-out (see changeEvent).
  virtual void FocusLookDropped() {}
  virtual void ThemeChanged() {}
  virtual float RippleRadius(const QRectF& R) const;
  virtual bool AnimatesHover() const { return true; }
  virtual TUIShadowInsets DesiredShadowInsets() const { return {}; }
  virtual float BodyRadius() const { return 0; }

  void UseHoverSpring(const TUISpringParams& AParams);
  void SetHoverTarget(float ATarget);
  void StartRipple(const QPointF& AOrigin, bool AFromPointer);
  void PaintRipple(QPainter& p, const QRectF& ABody, float ARadius);
  void PaintFocusRing(QPainter& p, const QRectF& ABody, float ARadius);
  void SetFocusVisual(bool AFocused);
  // A text cut to fit AWidth becomes the control's hover hint; a hint set by
  // the program is left alone, and the automatic one goes once the text fits.
  void HintWhenCut(const QString& AText, qreal AWidth, const QFont& AFont);

  void Draw(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void enterEvent(QEnterEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void keyPressEvent(QKeyEvent* AEvent) override;
  void keyReleaseEvent(QKeyEvent* AEvent) override;
  void focusInEvent(QFocusEvent* AEvent) override;
  void focusOutEvent(QFocusEvent* AEvent) override;
  void changeEvent(QEvent* AEvent) override;

  bool FHovered = false;
  bool FPressed = false;
  bool FFocused = false;

 private:
  void RefreshTokens();
  bool InShadow(const QPointF& P) const;

  TUITokens FTokens;
  std::unique_ptr<TUIAnimation> FHoverAnim;
  float FHoverValue = 0;
  std::unique_ptr<TUISpring> FHoverSpring;
  std::unique_ptr<TUIAnimation> FRippleAnim;
  float FRippleValue = 0;
  QPointF FRippleOrigin;
  bool FRippleActive = false;
  bool FRippleFromPointer = false;
  std::unique_ptr<TUIAnimation> FFocusAnim;
  float FFocusValue = 0;
  TUIShadowInsets FShadowInsets;
  QString FAutoHint;
};
