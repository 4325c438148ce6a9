#pragma once
// A rounded, optionally elevated surface whose content scrolls vertically:
// the content lives in a container the panel moves, with wheel scrolling
// (optionally smooth) and the overlay scroll bar.
#include <memory>

#include "UI.Core.h"
#include "UI.ScrollArea.h"
#include "UI.ScrollBar.h"
#include "UI.SmoothScroll.h"

class TUIPanel : public TUIBaseComponent {
 public:
  explicit TUIPanel(QWidget* AParent = nullptr);
  ~TUIPanel() override;

  bool ScrollEnabled() const { return FScrollEnabled; }
  void SetScrollEnabled(bool AValue);
  bool SmoothScroll() const { return FSmoothWheel; }
  void SetSmoothScroll(bool AValue);
  int ContentHeight() const { return FContentHeight; }
  void SetContentHeight(int AValue);
  int ContentTop() const { return FContentTop; }
  void SetContentTop(int AValue);
  int BorderRadius() const { return FBorderRadius; }
  void SetBorderRadius(int AValue);
  int Elevation() const { return FElevation; }
  void SetElevation(int AValue);
  bool ShowBorder() const { return FShowBorder; }
  void SetShowBorder(bool AValue);
  bool ShadowMargin() const { return FShadowMargin; }
  void SetShadowMargin(bool AValue);

  int ScrollY() const { return FScrollY; }
  TUIScrollContainer* ScrollContent() const { return FContainer; }
  const TUIScrollBarState& ScrollBar() const { return FScrollBar; }
  int Viewport() const;
  int MaxScroll() const;

  void ScrollTo(int AY);
  void WheelScroll(int AWheelDelta);

 protected:
  virtual void ScrollChanged() {}
  void DrawComponent(QPainter& p, const QRectF& ADest, float AOpacity) override;
  void ThemeChanged() override;
  bool AnimatesHover() const override { return false; }
  TUIShadowInsets DesiredShadowInsets() const override;
  float BodyRadius() const override { return FBorderRadius; }
  void resizeEvent(QResizeEvent* AEvent) override;
  void mousePressEvent(QMouseEvent* AEvent) override;
  void mouseMoveEvent(QMouseEvent* AEvent) override;
  void mouseReleaseEvent(QMouseEvent* AEvent) override;
  void leaveEvent(QEvent* AEvent) override;
  void wheelEvent(QWheelEvent* AEvent) override;

 private:
  void ScrollBy(int ADelta);
  void PlaceContent();
  QRectF TrackRect() const;

  bool FScrollEnabled = false, FSmoothWheel = false;
  int FScrollY = 0;
  std::unique_ptr<TUISmoothScroll> FSmoothScroll;
  int FContentHeight = 0, FContentTop = 0;
  TUIScrollBarState FScrollBar;
  IUITickerPtr FScrollTimer;
  bool FScrollBarHover = false;
  TUIScrollContainer* FContainer;
  int FBorderRadius = 0, FElevation = 0;
  bool FShowBorder = false, FShadowMargin = false;
  int FWheelRest = 0;
};
