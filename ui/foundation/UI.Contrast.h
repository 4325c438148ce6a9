#pragma once
// Colour contrast after the WCAG 2 definitions: relative luminance, contrast
// ratio, and pushing a colour toward another until it reads on a background.
#include "UI.Tokens.h"

float LinearizeSrgbChannel(int AChannel);
float RelativeLuminance(TAlphaColor AColor);
float ContrastRatio(TAlphaColor A, TAlphaColor B);
// RGB blend of A toward B by T (not clamped), ties to even; the result is opaque.
TAlphaColor MixColor(TAlphaColor A, TAlphaColor B, float T);
// AColor when it reaches ATarget against ABackground, else the first 10 % step toward AToward that does.
TAlphaColor EnsureContrast(TAlphaColor AColor, TAlphaColor ABackground, TAlphaColor AToward, float ATarget);

// Lifts the text colours of a derived token set until they read on the
// surfaces they are painted on: body and secondary text 4.5:1 on every
// background, badge and tone texts 4.5:1 on their fills, and the bold
// captions of solid primary and status fills 3:1.
void EnsureReadableTokens(TUIColorTokens& AColors);
