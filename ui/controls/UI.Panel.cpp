/*
 * Draws a rounded card with optional border and shadow, and scrolls a content container vertically
 * inside it. FScrollY holds the scroll position; wheel, thumb dragging and calls from code all
 * change it through ScrollBy, which clamps it, moves the container and reveals the scroll bar. The
 * range follows from the content height set by the caller, the content's top offset and the height
 * left between the shadow insets. Changes to size or content height therefore check the position
 * against the new range.
 */
#include "UI.Panel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>

#include "UI.Theme.h"

TUIPanel::TUIPanel(QWidget* AParent) : TUIBaseComponent(AParent) {
  setFocusPolicy(Qt::NoFocus);
  // Without tracking, hovering over the scroll bar would go unnoticed until a button is pressed.
  setMouseTracking(true);
  FContainer = new TUIScrollContainer(this);
  FContainer->setGeometry(0, 0, 200, 0);
  FScrollTimer = CreateTicker();
  FScrollTimer->SetInterval(50);
  // Repaints only when the tick reports a visible change in the bar.
  FScrollTimer->SetOnTick([this](IUITicker* t) {
    bool repaint = false;
    ScrollBarTick(FScrollBar, t, repaint);
    if (repaint) update();
  });
  resize(200, 200);
}

TUIPanel::~TUIPanel() {
  // Both the timer and the smooth scroller hold callbacks that capture this.
  FScrollTimer->SetEnabled(false);
  FSmoothScroll.reset();
}

// Height between the shadow insets: 200 with insets of 4 and 8 leaves 188.
int TUIPanel::Viewport() const {
  const auto& in = ShadowInsets();
  return height() - RoundHalfEven(in.Top) - RoundHalfEven(in.Bottom);
}

// Content of 500 with a top offset of 20 in a viewport of 188 can scroll by 332; content that fits
// gives 0.
int TUIPanel::MaxScroll() const { return std::max(0, FContentHeight + FContentTop - Viewport()); }

void TUIPanel::ScrollBy(int ADelta) {
  const int y = std::max(0, std::min(MaxScroll(), FScrollY + ADelta));
  // At either end nothing moves, so ScrollChanged is called only for a real change, after the
  // container is in place.
  if (y == FScrollY) return;
  FScrollY = y;
  FContainer->move(FContainer->x(), RoundHalfEven(ShadowInsets().Top) + FContentTop - FScrollY);
  ScrollBarShow(FScrollBar, FScrollTimer.get());
  update();
  ScrollChanged();
}

void TUIPanel::ScrollTo(int AY) { ScrollBy(AY - FScrollY); }

void TUIPanel::WheelScroll(int AWheelDelta) {
  const int perNotch = LogicalToPixels(40);
  if (FSmoothWheel) {
    if (!FSmoothScroll)
      FSmoothScroll = std::make_unique<TUISmoothScroll>([this](int APos) {
        ScrollTo(APos);
        // Returns the position actually reached, which differs from APos when ScrollTo clamps it.
        return FScrollY;
      });
    FSmoothScroll->SetSmooth(true);
    FSmoothScroll->Wheel(AWheelDelta, perNotch, FScrollY, MaxScroll());
    return;
  }
  // Small touchpad steps add up instead of being lost to the integer division.
  const int total = AWheelDelta * perNotch + FWheelRest;
  // With 40 pixels per notch, a step of 1 gives 40 / 120 = 0 pixels and a rest of 40; the third
  // such step reaches 120 and moves one pixel. A positive delta scrolls up, hence the minus below.
  const int pixels = total / 120;
  FWheelRest = total - pixels * 120;
  ScrollBy(-pixels);
}

void TUIPanel::PlaceContent() {
  const auto& in = ShadowInsets();
  int w = width() - RoundHalfEven(in.Left) - RoundHalfEven(in.Right);
  // Keeps a strip free for the scroll bar, whether or not the content is long enough to need it.
  if (FScrollEnabled) w -= LogicalToPixels(10);
  w = std::max(1, w);
  FContainer->setGeometry(RoundHalfEven(in.Left), RoundHalfEven(in.Top) + FContentTop - FScrollY, w, FContentHeight);
}

void TUIPanel::SetScrollEnabled(bool AValue) {
  if (FScrollEnabled == AValue) return;
  // Returns to the top first, since the user could not scroll back once scrolling is off.
  if (!AValue && FScrollY != 0) ScrollTo(0);
  FScrollEnabled = AValue;
  PlaceContent();
  update();
}

void TUIPanel::SetSmoothScroll(bool AValue) {
  if (FSmoothWheel == AValue) return;
  FSmoothWheel = AValue;
  if (FSmoothScroll) FSmoothScroll->SetSmooth(AValue);
}

void TUIPanel::SetContentHeight(int AValue) {
  AValue = std::max(0, AValue);
  if (FContentHeight == AValue) return;
  const int oldMax = MaxScroll();
  FContentHeight = AValue;
  FContainer->resize(FContainer->width(), AValue);
  // Shorter content can leave the position past the end: at 300 with a new maximum of 100 it moves
  // to 100. Otherwise a changed range still needs a repaint, because the thumb's size depends on
  // it.
  if (FScrollY > MaxScroll())
    ScrollTo(MaxScroll());
  else if (oldMax != MaxScroll())
    update();
}

void TUIPanel::SetContentTop(int AValue) {
  AValue = std::max(0, AValue);
  if (FContentTop == AValue) return;
  FContentTop = AValue;
  PlaceContent();
  update();
}

void TUIPanel::SetBorderRadius(int AValue) {
  AValue = std::max(0, AValue);
  if (FBorderRadius == AValue) return;
  FBorderRadius = AValue;
  update();
}

void TUIPanel::SetElevation(int AValue) {
  AValue = std::clamp(AValue, 0, 5);
  if (FElevation == AValue) return;
  FElevation = AValue;
  UpdateShadowInsets();
  update();
}

void TUIPanel::SetShowBorder(bool AValue) {
  if (FShowBorder == AValue) return;
  FShowBorder = AValue;
  update();
}

void TUIPanel::SetShadowMargin(bool AValue) {
  if (FShadowMargin == AValue) return;
  FShadowMargin = AValue;
  UpdateShadowInsets();
  PlaceContent();
}

// Room to keep around the card for the shadow of the current elevation; none when the margin is
// off.
TUIShadowInsets TUIPanel::DesiredShadowInsets() const {
  if (!FShadowMargin) return {};
  return ElevationInsets(Tokens().Elevation.Get(FElevation));
}

void TUIPanel::ThemeChanged() { FContainer->update(); }

void TUIPanel::resizeEvent(QResizeEvent* AEvent) {
  TUIBaseComponent::resizeEvent(AEvent);
  PlaceContent();
  // A taller panel has a smaller range, so the position may have to come back.
  if (FScrollY > MaxScroll())
    ScrollTo(MaxScroll());
  else
    update();
}

// Painting, pressing and dragging share this rectangle, so the thumb is hit where it is drawn. The
// 6 and 4 must match those passed to ScrollBarHitTest in mouseMoveEvent.
QRectF TUIPanel::TrackRect() const {
  return ScrollBarTrackRect(BodyRect(QRectF(0, 0, width(), height())), 0, 0, 6, 4);
}

void TUIPanel::DrawComponent(QPainter& p, const QRectF& R, float) {
  const TUITokens& t = Tokens();
  const QRectF body = BodyRect(R);
  p.setRenderHint(QPainter::Antialiasing, true);
  if (FElevation > 0) DrawElevation(p, body, FBorderRadius, t.Elevation.Get(FElevation));
  FillRoundRect(p, body, FBorderRadius, t.Color.BG);
  if (FShowBorder) {
    // Replaces the alpha byte of the muted color with 0.2 * 255 = 51 and keeps its red, green and
    // blue.
    const TAlphaColor c = (t.Color.FGMuted & 0x00FFFFFFu) | (std::uint32_t(RoundHalfEven(0.2 * 255)) << 24);
    // Half a pixel inwards puts the one pixel line on pixel centers instead of across two rows.
    DrawRoundBorder(p, body.adjusted(0.5, 0.5, -0.5, -0.5), FBorderRadius, c, 1);
  }
  if (FScrollEnabled && MaxScroll() > 0) {
    const QRectF track = TrackRect();
    ScrollBarPaint(p, track, ScrollBarThumbRect(track, FContentHeight, FScrollY, Viewport()), FScrollBar, t);
  }
}

void TUIPanel::mousePressEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mousePressEvent(AEvent);
  if (!FScrollEnabled || AEvent->button() != Qt::LeftButton) return;
  const QRectF track = TrackRect();
  const QRectF thumb = ScrollBarThumbRect(track, FContentHeight, FScrollY, Viewport());
  // Only a press on the thumb starts a drag; one on the rest of the track does not scroll. The
  // starting mouse and scroll positions are kept so that the drag is measured from them.
  if (!thumb.isEmpty() && thumb.contains(AEvent->position())) {
    FScrollBar.Dragging = true;
    FScrollBar.DragStartY = RoundHalfEven(AEvent->position().y());
    FScrollBar.DragStartPos = FScrollY;
    ScrollBarShow(FScrollBar, FScrollTimer.get());
  }
}

void TUIPanel::mouseMoveEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseMoveEvent(AEvent);
  if (!FScrollEnabled) return;
  const QPointF pos = AEvent->position();
  const QRectF body = BodyRect(QRectF(0, 0, width(), height()));
  const bool hover = ScrollBarHitTest(static_cast<int>(body.right()), static_cast<int>(pos.x()), 6, 4);
  if (hover != FScrollBarHover) {
    FScrollBarHover = hover;
    if (hover) ScrollBarShow(FScrollBar, FScrollTimer.get());
    update();
  }
  if (FScrollBar.Dragging) {
    const QRectF track = TrackRect();
    // A track of 180 with a viewport of 188 and content of 5000 would give a thumb under 7, so 20
    // applies. The test below skips a thumb that fills the track and has no way to travel.
    const double thumb = std::max(20.0, track.height() * Viewport() / std::max(1, FContentHeight));
    if (track.height() - thumb > 0)
      ScrollTo(ScrollBarDragOffset(FScrollBar, RoundHalfEven(pos.y()), FContentHeight, Viewport(), track.height(), thumb));
  }
}

void TUIPanel::mouseReleaseEvent(QMouseEvent* AEvent) {
  TUIBaseComponent::mouseReleaseEvent(AEvent);
  if (FScrollBar.Dragging) {
    FScrollBar.Dragging = false;
    ScrollBarShow(FScrollBar, FScrollTimer.get());
  }
}

void TUIPanel::leaveEvent(QEvent* AEvent) {
  TUIBaseComponent::leaveEvent(AEvent);
  FScrollBarHover = false;
  FScrollBar.Dragging = false;
  // A bar that has already faded out is not brought back.
  if (FScrollBar.Opacity > 0) ScrollBarShow(FScrollBar, FScrollTimer.get());
}

void TUIPanel::wheelEvent(QWheelEvent* AEvent) {
  if (!FScrollEnabled) {
    // An ignored wheel event goes on to the parent, so an enclosing scroller can use it. With
    // scrolling on it is accepted even at the end of the range, which keeps the parent still.
    AEvent->ignore();
    return;
  }
  WheelScroll(AEvent->angleDelta().y());
  AEvent->accept();
}
