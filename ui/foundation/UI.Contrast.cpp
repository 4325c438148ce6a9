#include "UI.Contrast.h"

#include <algorithm>
#include <cmath>

float LinearizeSrgbChannel(int AChannel) {
  const float x = static_cast<float>(AChannel) / 255.0f;
  if (x <= 0.03928f) return x / 12.92f;
  return static_cast<float>(std::pow((static_cast<double>(x) + 0.055) / 1.055, 2.4));
}

float RelativeLuminance(TAlphaColor AColor) {
  const float r = LinearizeSrgbChannel((AColor >> 16) & 0xFF);
  const float g = LinearizeSrgbChannel((AColor >> 8) & 0xFF);
  const float b = LinearizeSrgbChannel(AColor & 0xFF);
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

float ContrastRatio(TAlphaColor A, TAlphaColor B) {
  const float la = RelativeLuminance(A), lb = RelativeLuminance(B);
  return (std::max(la, lb) + 0.05f) / (std::min(la, lb) + 0.05f);
}

TAlphaColor MixColor(TAlphaColor A, TAlphaColor B, float T) {
  TAlphaColor result = 0xFF000000u;
  for (int shift = 0; shift <= 16; shift += 8) {
    const double a = (A >> shift) & 0xFF, b = (B >> shift) & 0xFF;
    const int c = RoundHalfEven(a + (b - a) * static_cast<double>(T)) & 0xFF;
    result |= static_cast<TAlphaColor>(c) << shift;
  }
  return result;
}

TAlphaColor EnsureContrast(TAlphaColor AColor, TAlphaColor ABackground, TAlphaColor AToward, float ATarget) {
  TAlphaColor result = AColor;
  for (int k = 1; k <= 10; ++k) {
    if (ContrastRatio(result, ABackground) >= ATarget) return result;
    result = MixColor(AColor, AToward, static_cast<float>(k) * 0.1f);
  }
  return result;
}
