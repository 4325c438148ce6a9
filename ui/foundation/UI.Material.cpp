/*
 * Decides whether a requested window material takes effect and which window edges it covers.
 * DecideMaterial weighs the request against the application switch and the system facts, and names
 * the first reason that blocks it. ComputeMaterialMargins turns the rectangles of the surfaces
 * into edge margins, and MarginsCoverSurface then tells whether one surface lies within them. The
 * functions keep no state, so equal input gives equal answers.
 */
#include "UI.Material.h"

#include <algorithm>

TUIMaterialFacts ReadMaterialFacts() { return TUIMaterialFacts{}; }

TUIMaterialDecision DecideMaterial(TUIMaterial ARequested, bool AAppEnabled, const TUIMaterialFacts& AFacts) {
  TUIMaterialDecision d{ARequested, TUIMaterial::umSolid, TUIMaterialFallback::mfNone};
  if (ARequested == TUIMaterial::umSolid) return d;
  // The order sets which reason is reported when several apply. With the default facts Build is 0,
  // so an enabled request for a material other than umSolid ends as mfUnsupportedOS.
  if (!AAppEnabled)
    d.Fallback = TUIMaterialFallback::mfAppDisabled;
  else if (AFacts.Build <= 22620)
    d.Fallback = TUIMaterialFallback::mfUnsupportedOS;
  else if (AFacts.RemoteSession)
    d.Fallback = TUIMaterialFallback::mfRemoteSession;
  else if (AFacts.HighContrast)
    d.Fallback = TUIMaterialFallback::mfHighContrast;
  else if (AFacts.TransparencyEnabled)
    d.Effective = ARequested;
  else
    d.Fallback = TUIMaterialFallback::mfTransparencyOff;
  return d;
}

TUIMargins ComputeMaterialMargins(const TUIRect& C, const std::vector<TUIRect>& ARects) {
  TUIMargins m;
  for (const TUIRect& r : ARects) {
    if (r.IsEmpty() || r.Left > C.Left || r.Right < C.Right) continue;
    if (r.Top <= C.Top)
      m.Top = std::max(m.Top, r.Bottom - C.Top);
    else if (r.Bottom >= C.Bottom)
      m.Bottom = std::max(m.Bottom, C.Bottom - r.Top);
  }
  // Side bands come second because they need only span the height left between the top and bottom
  // bands. In an 800 by 600 client, a bar 48 high gives Top 48, and a panel from (0, 48) to (200,
  // 600) then gives Left 200.
  for (const TUIRect& r : ARects) {
    if (r.IsEmpty() || r.Top > C.Top + m.Top || r.Bottom < C.Bottom - m.Bottom) continue;
    if (r.Left <= C.Left && r.Right < C.Right)
      m.Left = std::max(m.Left, r.Right - C.Left);
    else if (r.Right >= C.Right && r.Left > C.Left)
      m.Right = std::max(m.Right, C.Right - r.Left);
  }
  return m;
}

bool MarginsCoverSurface(const TUIRect& C, const TUIMargins& M, const TUIRect& S) {
  if (S.IsEmpty()) return false;
  // A single band must hold the surface; one that needs two bands together does not count.
  return (M.Left >= 1 && C.Left + M.Left >= S.Right) || (M.Top >= 1 && C.Top + M.Top >= S.Bottom) ||
         (M.Right >= 1 && S.Left >= C.Right - M.Right) || (M.Bottom >= 1 && S.Top >= C.Bottom - M.Bottom);
}

TAlphaColor MaterialTintColor(TAlphaColor AColor, TUIMaterial AMaterial, const TUIBackdropTokens& ABackdrop) {
  float k;
  if (AMaterial == TUIMaterial::umMica)
    k = ABackdrop.MicaSurfaceAlpha;
  else if (AMaterial == TUIMaterial::umAcrylic)
    k = ABackdrop.AcrylicSurfaceAlpha;
  else
    return AColor;
  k = std::clamp(k, 0.0f, 1.0f);
  const int alpha = std::clamp(RoundHalfEven(static_cast<double>(AColor >> 24) * k), 0, 255);
  return (AColor & 0x00FFFFFFu) | (static_cast<TAlphaColor>(alpha) << 24);
}
