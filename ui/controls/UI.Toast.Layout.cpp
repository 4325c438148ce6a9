/*
 * Pure arithmetic that turns a stack position, a host size and toast heights into places in the
 * host. ToastStackPlaces walks the list once and ToastFirstPlace works out a single slot; both
 * take x from ToastX and measure bottom positions up from the host's height. Nothing is kept
 * between calls.
 */
#include "UI.Toast.Layout.h"

#include <algorithm>
#include <cmath>

namespace {
// Under the default rounding mode ties go to the even number: 2.5 gives 2, 3.5 gives 4.
int RoundToPixel(double v) { return static_cast<int>(std::nearbyint(v)); }
}  // namespace

bool ToastAtTop(TUIToastPosition APosition) {
  return APosition == TUIToastPosition::tpTopLeft || APosition == TUIToastPosition::tpTopCenter ||
         APosition == TUIToastPosition::tpTopRight;
}

int ToastX(TUIToastPosition APosition, int AHostWidth, double AScale) {
  switch (APosition) {
    case TUIToastPosition::tpTopLeft:
    case TUIToastPosition::tpBottomLeft: return RoundToPixel(16 * AScale);
    case TUIToastPosition::tpTopCenter:
    case TUIToastPosition::tpBottomCenter: return (AHostWidth - RoundToPixel(kToastWidth * AScale)) / 2;
    // Leaves 16 units at the right: a host 1000 wide at scale 1 gives 664.
    default: return AHostWidth - RoundToPixel((kToastWidth + 16) * AScale);
  }
}

std::vector<QPoint> ToastStackPlaces(TUIToastPosition APosition, int AHostWidth, int AHostHeight, double AScale,
                                     int AEdgeOffset, const std::vector<float>& AHeights,
                                     const std::vector<bool>& ADismissing) {
  std::vector<QPoint> r(AHeights.size());
  const int x = ToastX(APosition, AHostWidth, AScale);
  double stacked = 0;
  for (std::size_t i = 0; i < AHeights.size(); ++i) {
    // The placeholder keeps the result index-aligned with AHeights; callers must skip it. A short
    // ADismissing counts as "not dismissing" for the rest.
    if (i < ADismissing.size() && ADismissing[i]) {
      r[i] = QPoint(-1, -1);
      continue;
    }
    // With heights 64 and 64, no edge offset and scale 1, y is 16 then 88 at the top; in a host
    // 600 high it is 520 then 448 at the bottom.
    const int y = ToastAtTop(APosition) ? RoundToPixel((AEdgeOffset + 16 + stacked) * AScale)
                                        : AHostHeight - RoundToPixel((AEdgeOffset + 16 + stacked + AHeights[i]) * AScale);
    r[i] = QPoint(x, y);
    stacked += AHeights[i] + 8;
  }
  return r;
}

QPoint ToastFirstPlace(TUIToastPosition APosition, int AIndex, int AHostWidth, int AHostHeight, double AScale,
                       int AEdgeOffset, float AHeight) {
  const int x = ToastX(APosition, AHostWidth, AScale);
  const int y = ToastAtTop(APosition) ? RoundToPixel((AEdgeOffset + 16 + 72.0 * AIndex) * AScale)
                                      : AHostHeight - RoundToPixel((AEdgeOffset + 16 + AHeight + 72.0 * AIndex) * AScale);
  return QPoint(x, y);
}

// At size 14 two lines need 63 and get the minimum of 64; three lines need 81.
float ToastHeight(int ALines, float AMdSize) { return std::max(64.0f, ALines * (AMdSize + 4) + 27); }

int ToastTextWidth(bool AHasIcon, bool AHasAction) { return (AHasIcon ? 266 : 292) - (AHasAction ? 90 : 0); }
