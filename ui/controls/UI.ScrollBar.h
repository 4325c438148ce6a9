#pragma once
// The thin overlay scroll bar every scrolling surface shares: shown at full
// strength when the content scrolls, kept for a moment, then faded out.
#include <QRectF>
#include <cstdint>

#include "UI.Ticker.h"
#include "UI.Tokens.h"

class QPainter;

struct TUIScrollBarState {
  std::uint8_t Opacity = 0;
  int Countdown = 0;
  bool Fading = false;
  bool Dragging = false;
  int DragStartY = 0;
  int DragStartPos = 0;
};

void ScrollBarShow(TUIScrollBarState& AState, IUITicker* ATicker);
void ScrollBarTick(TUIScrollBarState& AState, IUITicker* ATicker, bool& ARepaint);
void ScrollBarPaint(QPainter& ACanvas, const QRectF& ATrack, const QRectF& AThumb, const TUIScrollBarState& AState,
                    const TUITokens& ATokens);
bool ScrollBarHitTest(int AWidth, int AX, int ABarWidth, int AInset);
QRectF ScrollBarTrackRect(const QRectF& ABounds, float ATopMargin, float ABottomMargin, int ABarWidth, int AInset);
QRectF ScrollBarThumbRect(const QRectF& ATrack, int AContent, int AOffset, int AViewport);
// Offset while dragging the thumb to pointer y (owner protocol, step 4).
int ScrollBarDragOffset(const TUIScrollBarState& AState, int AY, int AContent, int AViewport, double ATrackLength,
                        double AThumbLength);
