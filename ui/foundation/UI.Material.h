#pragma once
// Window material: whether a system backdrop can show behind chosen controls,
// and which parts of a window it covers. Pure decisions; the binding to
// windows is in UI.Material.Qt.
#include <cstdint>
#include <vector>

#include "UI.Tokens.h"

enum class TUIMaterialFallback { mfNone, mfAppDisabled, mfUnsupportedOS, mfRemoteSession, mfHighContrast, mfTransparencyOff };

struct TUIMaterialDecision {
  TUIMaterial Requested = TUIMaterial::umSolid;
  TUIMaterial Effective = TUIMaterial::umSolid;
  TUIMaterialFallback Fallback = TUIMaterialFallback::mfNone;
  bool operator==(const TUIMaterialDecision&) const = default;
};

struct TUIMaterialFacts {
  std::uint32_t Build = 0;  // build of a system that offers backdrops; 0 when there is none
  bool RemoteSession = false;
  bool HighContrast = false;
  bool TransparencyEnabled = true;
};

// Edges in window client coordinates; Right and Bottom are exclusive.
struct TUIRect {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool IsEmpty() const { return Right <= Left || Bottom <= Top; }
  bool operator==(const TUIRect&) const = default;
};

struct TUIMargins {
  int Left = 0, Top = 0, Right = 0, Bottom = 0;
  bool operator==(const TUIMargins&) const = default;
};

// Facts of the running system. The desktops served here offer no system
// backdrop behind client areas, so the build reads as 0.
TUIMaterialFacts ReadMaterialFacts();

TUIMaterialDecision DecideMaterial(TUIMaterial ARequested, bool AAppEnabled, const TUIMaterialFacts& AFacts);

TUIMargins ComputeMaterialMargins(const TUIRect& AClient, const std::vector<TUIRect>& ARects);
bool MarginsCoverSurface(const TUIRect& AClient, const TUIMargins& AMargins, const TUIRect& ASurface);

// The surface colour over an active backdrop: alpha scaled by the material's surface alpha.
TAlphaColor MaterialTintColor(TAlphaColor AColor, TUIMaterial AMaterial, const TUIBackdropTokens& ABackdrop);
