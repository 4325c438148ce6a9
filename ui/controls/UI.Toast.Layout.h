#pragma once
// Where the toasts of a stack go: newest nearest the edge, older ones stacked
// away from it 8 units apart, all in the host's client pixels.
#include <QList>
#include <QPoint>
#include <QRectF>
#include <vector>

enum class TUIToastPosition { tpTopLeft, tpTopCenter, tpTopRight, tpBottomLeft, tpBottomCenter, tpBottomRight };

constexpr int kToastWidth = 320;

bool ToastAtTop(TUIToastPosition APosition);
// x of a toast in the host's client pixels.
int ToastX(TUIToastPosition APosition, int AHostWidth, double AScale);
// Final places of the visible toasts (newest first, their logical heights);
// toasts marked as dismissing keep their place and take no room.
std::vector<QPoint> ToastStackPlaces(TUIToastPosition APosition, int AHostWidth, int AHostHeight, double AScale,
                                     int AEdgeOffset, const std::vector<float>& AHeights,
                                     const std::vector<bool>& ADismissing);
// Where a new toast in stack slot AIndex first appears (72 units per slot).
QPoint ToastFirstPlace(TUIToastPosition APosition, int AIndex, int AHostWidth, int AHostHeight, double AScale,
                       int AEdgeOffset, float AHeight);
// Logical height of a toast with the given number of wrapped message lines.
float ToastHeight(int ALines, float AMdSize);
// Width the message wraps at.
int ToastTextWidth(bool AHasIcon, bool AHasAction);
// The 18 x 18 tone icon of a toast whose body is ABody: 16 in from the left,
// centred vertically.
inline QRectF ToastIconRect(const QRectF& ABody) { return QRectF(ABody.left() + 16, ABody.center().y() - 9, 18, 18); }
