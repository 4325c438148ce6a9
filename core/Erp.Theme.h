#pragma once
// The station's look (theme, light or dark, brand colour, corners, density,
// text size): kept in erp.ini, section aparencia, and applied to the theme engine.
#include <QColor>
#include <QString>

#include "UI.ThemeData.h"
#include "UI.Tokens.h"

enum class TNimboRadius { nrSquare, nrSoft, nrRound };
enum class TNimboDensity { ndCompact, ndNormal };
enum class TNimboTextSize { ntSmall, ntNormal, ntLarge };

struct TNimboLook {
  QString Theme;  // "nimbo" for the product palette, or a built-in palette name
  bool Dark = false;
  TAlphaColor Primary = 0;  // custom brand colour; 0 means none
  TNimboRadius Radius = TNimboRadius::nrSoft;
  TNimboDensity Density = TNimboDensity::ndNormal;
  TNimboTextSize TextSize = TNimboTextSize::ntNormal;

  static TNimboLook Default();
  // From the station file (TErpConfig::FileName()) or the given file.
  static TNimboLook Load();
  static TNimboLook Load(const QString& AFileName);
  // Writes the section aparencia only. Raises EInOutError.
  void Save() const;
  void Save(const QString& AFileName) const;

  bool operator==(const TNimboLook&) const = default;
};

// The look last applied; Default() until the first ApplyLook.
TNimboLook& CurrentLook();

float NimboBaseTextSize(TNimboTextSize ASize);
// The palette a look stands for.
TUIThemePalette LookToPalette(const TNimboLook& ALook);
// Makes the look current in the theme engine, without animation.
void ApplyLook(const TNimboLook& ALook);
void ApplyDefaultLook(bool ADark);
// Flips light and dark from the engine's current state and returns to the product theme.
void ToggleDarkLook();
// A readable text colour on the given background.
TAlphaColor ContrastColor(TAlphaColor AColor);
// The colour for window-system use, alpha dropped.
QColor AlphaToColor(TAlphaColor AColor);
