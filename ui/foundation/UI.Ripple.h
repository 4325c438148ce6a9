#pragma once
// Press feedback: which effect a press shows, and painting it.
#include <QPointF>

#include "UI.Tokens.h"

class QPainter;

TUIPressFeedback ResolvePressFeedback(TUIPressFeedback ASetting, bool AIsDark, bool AReducedMotion);
// From the current tokens, the engine's dark flag and the reduced-motion flag.
TUIPressFeedback CurrentPressFeedback();
void DrawPressFeedback(QPainter& p, TUIPressFeedback AMode, const QPointF& AOrigin, float T, float AMaxRadius);
