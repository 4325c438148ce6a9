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

// The ink for text on a solid fill of any colour (a category's, a chart
// slice's): white where it reads at ATarget, else ADarkInk where it does, else
// whichever of black and white reads better, which is always 4.58:1 or more.
TAlphaColor InkOn(TAlphaColor AFill, TAlphaColor ADarkInk = 0xFF111827u, float ATarget = 4.5f);

// Lifts the text colours of a derived token set until they read on the
// surfaces they are painted on: body and secondary text 4.5:1 on every
// background, badge and tone texts 4.5:1 on their fills, and the brand and
// status colours 4.5:1 both as text on the page and under the captions of the
// buttons and badges they fill.
void EnsureReadableTokens(TUIColorTokens& AColors);
