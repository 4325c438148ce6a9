#include "UI.Contrast.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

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

TAlphaColor InkOn(TAlphaColor AFill, TAlphaColor ADarkInk, float ATarget) {
  AFill |= 0xFF000000u;
  if (ContrastRatio(0xFFFFFFFFu, AFill) >= ATarget) return 0xFFFFFFFFu;
  if (ContrastRatio(ADarkInk | 0xFF000000u, AFill) >= ATarget) return ADarkInk | 0xFF000000u;
  return ContrastRatio(0xFF000000u, AFill) >= ContrastRatio(0xFFFFFFFFu, AFill) ? 0xFF000000u : 0xFFFFFFFFu;
}

namespace {

bool ReadsOnAll(TAlphaColor AColor, std::initializer_list<TAlphaColor> ASurfaces, float ATarget) {
  for (TAlphaColor s : ASurfaces)
    if (ContrastRatio(AColor, s) < ATarget) return false;
  return true;
}

// AColor, or the first 5 % step toward AToward that reaches ATarget on every
// surface; where even AToward fails, the first step toward black or white
// (whichever the first surface is farther from).
TAlphaColor ReadableOn(TAlphaColor AColor, TAlphaColor AToward, std::initializer_list<TAlphaColor> ASurfaces,
                       float ATarget) {
  if (ReadsOnAll(AColor, ASurfaces, ATarget)) return AColor;
  const TAlphaColor extreme = RelativeLuminance(*ASurfaces.begin()) > 0.18f ? 0xFF000000u : 0xFFFFFFFFu;
  for (TAlphaColor toward : {AToward, extreme})
    for (int k = 1; k <= 20; ++k) {
      const TAlphaColor c = MixColor(AColor, toward, static_cast<float>(k) * 0.05f);
      if (ReadsOnAll(c, ASurfaces, ATarget)) return c;
    }
  return extreme;
}

// The caption colour of a solid fill (and of its hover shade): kept when it
// reads, else the palette's own light or dark ink, else black or white.
TAlphaColor CaptionOn(std::initializer_list<TAlphaColor> AFills, TAlphaColor ACaption, TAlphaColor AFG,
                      TAlphaColor ABG, float ATarget) {
  for (TAlphaColor c : {ACaption, AFG, ABG})
    if (ReadsOnAll(c | 0xFF000000u, AFills, ATarget)) return c | 0xFF000000u;
  const TAlphaColor fill = *AFills.begin();
  return ContrastRatio(0xFF000000u, fill) >= ContrastRatio(0xFFFFFFFFu, fill) ? 0xFF000000u : 0xFFFFFFFFu;
}

}  // namespace

void EnsureReadableTokens(TUIColorTokens& c) {
  constexpr float kText = 4.5f;
  // The primary tint is a selected row's or card's ground, under the same greys.
  c.FGSubtle = ReadableOn(c.FGSubtle, c.FG, {c.BG, c.BGSubtle, c.BGMuted, c.PrimarySubtle}, kText);
  c.FGMuted = ReadableOn(c.FGMuted, c.FG, {c.BG, c.BGSubtle, c.BGMuted, c.PrimarySubtle}, kText);
  // Tone texts move toward black or white, which keeps their hue; greys toward the ink.
  const TAlphaColor extreme = RelativeLuminance(c.BG) > 0.18f ? 0xFF000000u : 0xFFFFFFFFu;
  c.PrimarySubtleFG = ReadableOn(c.PrimarySubtleFG, extreme, {c.PrimarySubtle, c.BG}, kText);
  // The brand colour is text too (links, a focused field's label) on the page
  // and on its tint, and the fill of every primary button, whose caption is
  // body-sized: it darkens (or lightens) in hue until both read at 4.5:1.
  const TAlphaColor primary = c.Primary;
  const TAlphaColor linkFill = MixColor(c.BG, c.FGSubtle, 0.07f);  // a link button's own faint fill
  c.Primary = ReadableOn(c.Primary, extreme, {c.BG, c.BGSubtle, c.PrimarySubtle, linkFill}, kText);
  if (c.Primary != primary) {
    c.PrimaryHover = MixColor(c.Primary, c.FG, 0.15f);
    if (c.BorderFocus == primary) c.BorderFocus = c.Primary;
  }
  c.PrimaryFG = CaptionOn({c.Primary, c.PrimaryHover}, c.PrimaryFG, c.FG, c.BG, kText);
  // Status colours likewise: text on the page (a discount, an alert) and the
  // fills of badges and buttons under body-sized captions.
  auto status = [&](TAlphaColor& AFill, TAlphaColor& AHover, TAlphaColor& AOnFill, TAlphaColor ASubtle,
                    TAlphaColor& ASubtleFG) {
    ASubtleFG = ReadableOn(ASubtleFG, extreme, {ASubtle, c.BG, c.BGSubtle}, kText);
    const TAlphaColor was = AFill;
    AFill = ReadableOn(AFill, extreme, {c.BG, c.BGSubtle}, kText);
    if (AFill != was) AHover = MixColor(AFill, c.FG, 0.15f);
    AOnFill = CaptionOn({AFill, AHover}, AOnFill, c.FG, c.BG, kText);
  };
  status(c.Success, c.SuccessHover, c.SuccessFG, c.SuccessSubtle, c.SuccessSubtleFG);
  status(c.Warning, c.WarningHover, c.WarningFG, c.WarningSubtle, c.WarningSubtleFG);
  status(c.Error, c.ErrorHover, c.ErrorFG, c.ErrorSubtle, c.ErrorSubtleFG);
  status(c.Info, c.InfoHover, c.InfoFG, c.InfoSubtle, c.InfoSubtleFG);
}
