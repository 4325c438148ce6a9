#pragma once
// The built-in theme palettes: base colours and shape values from which the
// theme engine derives a full token set.
#include <QString>
#include <vector>

#include "UI.Tokens.h"

struct TUIThemePalette {
  QString Name;
  bool IsDark = false;
  TAlphaColor Base100 = 0, Base300 = 0, BaseContent = 0;
  TAlphaColor Primary = 0, PrimaryContent = 0;
  TAlphaColor Secondary = 0, SecondaryContent = 0;
  TAlphaColor Accent = 0, AccentContent = 0;
  TAlphaColor Neutral = 0, NeutralContent = 0;
  TAlphaColor Info = 0, Success = 0, Warning = 0, Error = 0;
  float RadiusBox = 0, RadiusField = 0, RadiusSelector = 0;
  float SizeField = 0, SizeSelector = 0;
  float BorderWidth = 0;
  bool operator==(const TUIThemePalette&) const = default;
};

// The 35 built-in palettes in their fixed order; row 0 ("light") is the fallback.
const std::vector<TUIThemePalette>& ThemePalettes();

// Index of the first palette whose name matches (ASCII letters without regard to case), or -1.
int ThemePaletteIndex(const QString& AName);
