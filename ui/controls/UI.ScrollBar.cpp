/*
 * Fades, draws and measures an overlay scroll bar whose state belongs to its owner. ScrollBarShow
 * arms that state, ScrollBarTick counts it down and fades it, and ScrollBarPaint draws it at the
 * opacity reached. The rest is stateless geometry.
 */
#include "UI.ScrollBar.h"

#include <QPainter>
#include <algorithm>
#include <cmath>

void ScrollBarShow(TUIScrollBarState& AState, IUITicker* ATicker) {
  AState.Opacity = 180;
  AState.Countdown = 16;
  AState.Fading = false;
  if (ATicker) {
    ATicker->SetInterval(50);
    ATicker->SetEnabled(true);
  }
}

// At 50 ms a tick the bar holds for 16 ticks (0.8 s), then 180 falls by 12 a tick to 12, and the
// tick after that sets 0 and stops the ticker.
void ScrollBarTick(TUIScrollBarState& AState, IUITicker* ATicker, bool& ARepaint) {
  ARepaint = false;
  if (AState.Dragging) return;
  if (AState.Countdown > 0) {
    if (--AState.Countdown == 0) AState.Fading = true;
    return;
  }
  if (!AState.Fading) return;
  // Tested before subtracting, so the unsigned byte cannot wrap.
  if (AState.Opacity < 13) {
    AState.Opacity = 0;
    AState.Fading = false;
    if (ATicker) ATicker->SetEnabled(false);
  } else {
    AState.Opacity -= 12;
  }
  ARepaint = true;
}

void ScrollBarPaint(QPainter& ACanvas, const QRectF& ATrack, const QRectF& AThumb, const TUIScrollBarState& AState,
                    const TUITokens& ATokens) {
  if (AState.Opacity == 0 || ATrack.isEmpty() || AThumb.isEmpty()) return;
  const TAlphaColor c = ATokens.Color.FGSubtle;
  QColor col((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF);
  ACanvas.save();
  ACanvas.setRenderHint(QPainter::Antialiasing, true);
  ACanvas.setPen(Qt::NoPen);
  col.setAlpha(RoundHalfEven(AState.Opacity * 0.3));
  ACanvas.setBrush(col);
  ACanvas.drawRoundedRect(ATrack, 3, 3);
  col.setAlpha(AState.Opacity);
  ACanvas.setBrush(col);
  ACanvas.drawRoundedRect(AThumb, 3, 3);
  ACanvas.restore();
}

bool ScrollBarHitTest(int AWidth, int AX, int ABarWidth, int AInset) { return AX >= AWidth - ABarWidth - AInset - 4; }

QRectF ScrollBarTrackRect(const QRectF& ABounds, float ATopMargin, float ABottomMargin, int ABarWidth, int AInset) {
  return QRectF(QPointF(ABounds.right() - ABarWidth - AInset, ABounds.top() + ATopMargin + 2),
                QPointF(ABounds.right() - AInset, ABounds.bottom() - ABottomMargin - 2));
}

QRectF ScrollBarThumbRect(const QRectF& ATrack, int AContent, int AOffset, int AViewport) {
  AContent = std::max(1, AContent);
  AViewport = std::max(1, AViewport);
  if (AViewport >= AContent) return {};
  const int offset = std::clamp(AOffset, 0, AContent - AViewport);
  const double h = ATrack.height();
  // A track of 300 with 150 of 3000 in view would give 15, so 20 is used and the offset is spread
  // over the other 280.
  const double t = std::max(20.0, h * AViewport / AContent);
  const double top = ATrack.top() + RoundHalfEven(double(offset) / std::max(1, AContent - AViewport) * (h - t));
  return QRectF(ATrack.left(), top, ATrack.width(), t);
}

int ScrollBarDragOffset(const TUIScrollBarState& AState, int AY, int AContent, int AViewport, double ATrackLength,
                        double AThumbLength) {
  const double room = ATrackLength - AThumbLength;
  const int maxOffset = std::max(0, AContent - AViewport);
  if (room <= 0) return std::clamp(AState.DragStartPos, 0, maxOffset);
  // With content 1000, viewport 200 and 160 of free track, one unit of pointer travel scrolls 5.
  const int pos = AState.DragStartPos + RoundHalfEven((AY - AState.DragStartY) * double(AContent - AViewport) / room);
  return std::clamp(pos, 0, maxOffset);
}
