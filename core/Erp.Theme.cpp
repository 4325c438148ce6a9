/*
 * Keeps the user's appearance choices as a small look value, reads and writes them in one ini
 * section, and turns them into a palette for the theme engine. Loading only returns a look;
 * nothing changes on screen until it goes through ApplyLook, which records it as the current look,
 * derives the palette and hands mode, palette and text size to the engine. Applying or toggling
 * does not write the file, so a look lasts beyond the run only if it is saved too.
 */
#include "Erp.Theme.h"

#include <algorithm>

#include "Erp.Config.h"
#include "IniFile.h"
#include "UI.Theme.h"

namespace {

const QString kSection = QStringLiteral("aparencia");

bool IsNimbo(const QString& AName) { return AName.compare(QStringLiteral("nimbo"), Qt::CaseInsensitive) == 0; }

// Up to eight hexadecimal digits read as an unsigned 32-bit value; anything else is 0.
TAlphaColor ParseColour(const QString& AText) {
  if (AText.isEmpty() || AText.size() > 8) return 0;
  bool ok = false;
  const uint value = AText.toUInt(&ok, 16);
  if (!ok) return 0;
  // toUInt in base 16 also takes a sign, surrounding spaces or a 0x prefix, so "0x1F" gets this
  // far and is turned down here.
  for (QChar c : AText)
    if (!QStringLiteral("0123456789abcdefABCDEF").contains(c)) return 0;
  return value;
}

// Starts from a stock palette, so each field not assigned here, IsDark among them, keeps the stock
// value; ApplyLook takes the engine's mode from that flag.
TUIThemePalette ProductPalette(bool ADark) {
  TUIThemePalette p = ThemePalettes()[ADark ? 1 : 0];
  if (ADark) {
    p.Name = QStringLiteral("nimbo-escuro");
    p.Base100 = 0xFF111827; p.Base300 = 0xFF0B1220; p.BaseContent = 0xFFE5E7EB;
    p.Primary = 0xFF10B981; p.PrimaryContent = 0xFF052E25;
    p.Neutral = 0xFF1F2937; p.NeutralContent = 0xFFD1D5DB;
  } else {
    p.Name = QStringLiteral("nimbo");
    p.Base100 = 0xFFFFFFFF; p.Base300 = 0xFFE7ECEA; p.BaseContent = 0xFF1F2A2E;
    p.Primary = 0xFF059669; p.PrimaryContent = 0xFFFFFFFF;
    p.Neutral = 0xFF1F2A2E; p.NeutralContent = 0xFFE5E7EB;
  }
  p.Secondary = 0xFF0EA5E9; p.SecondaryContent = 0xFFFFFFFF;
  p.Accent = 0xFFF59E0B; p.AccentContent = 0xFF1F1300;
  return p;
}

}  // namespace

TNimboLook TNimboLook::Default() { return TNimboLook{QStringLiteral("nimbo")}; }

TNimboLook TNimboLook::Load() { return Load(TErpConfig::FileName()); }

TNimboLook TNimboLook::Load(const QString& AFileName) {
  const IniFile ini(AFileName);
  TNimboLook look = Default();
  look.Theme = ini.ReadString(kSection, QStringLiteral("tema"), QStringLiteral("nimbo"));
  // An unknown theme name falls back to the product's own, so LookToPalette can find a palette for
  // any loaded look.
  if (!IsNimbo(look.Theme) && ThemePaletteIndex(look.Theme) < 0) look.Theme = QStringLiteral("nimbo");
  look.Dark = ini.ReadBool(kSection, QStringLiteral("escuro"), false);
  look.Primary = ParseColour(ini.ReadString(kSection, QStringLiteral("cor"), QStringLiteral("0")).trimmed());
  // Clamping before the cast keeps a hand-edited number inside the enum: 7 becomes 2, -1 becomes
  // 0.
  look.Radius = static_cast<TNimboRadius>(std::clamp(ini.ReadInteger(kSection, QStringLiteral("cantos"), 1), 0, 2));
  look.Density = static_cast<TNimboDensity>(std::clamp(ini.ReadInteger(kSection, QStringLiteral("densidade"), 1), 0, 1));
  look.TextSize = static_cast<TNimboTextSize>(std::clamp(ini.ReadInteger(kSection, QStringLiteral("texto"), 1), 0, 2));
  return look;
}

void TNimboLook::Save() const { Save(TErpConfig::FileName()); }

void TNimboLook::Save(const QString& AFileName) const {
  IniFile ini(AFileName);
  ini.WriteString(kSection, QStringLiteral("tema"), Theme);
  ini.WriteString(kSection, QStringLiteral("escuro"), Dark ? QStringLiteral("1") : QStringLiteral("0"));
  // Eight zero-padded digits, the form ParseColour reads back: 0xFF059669 is stored as "FF059669",
  // and 0 (no colour of the user's own) as "00000000".
  ini.WriteString(kSection, QStringLiteral("cor"), QStringLiteral("%1").arg(Primary, 8, 16, QLatin1Char('0')).toUpper());
  ini.WriteInteger(kSection, QStringLiteral("cantos"), static_cast<int>(Radius));
  ini.WriteInteger(kSection, QStringLiteral("densidade"), static_cast<int>(Density));
  ini.WriteInteger(kSection, QStringLiteral("texto"), static_cast<int>(TextSize));
  ini.UpdateFile();
}

TNimboLook& CurrentLook() {
  static TNimboLook look = TNimboLook::Default();
  return look;
}

float NimboBaseTextSize(TNimboTextSize ASize) {
  switch (ASize) {
    case TNimboTextSize::ntSmall: return 13;
    case TNimboTextSize::ntLarge: return 15;
    case TNimboTextSize::ntNormal: break;
  }
  return 14;
}

// Dark counts only for the product theme; a named palette brings its own darkness. A Primary other
// than 0 replaces the palette's, and its text colour is computed again so that it stays readable.
TUIThemePalette LookToPalette(const TNimboLook& ALook) {
  TUIThemePalette p;
  if (!IsNimbo(ALook.Theme))
    p = ThemePalettes()[static_cast<size_t>(std::max(0, ThemePaletteIndex(ALook.Theme)))];
  else
    p = ProductPalette(ALook.Dark);
  if (ALook.Primary != 0) {
    p.Primary = ALook.Primary;
    p.PrimaryContent = ContrastColor(ALook.Primary);
  }
  switch (ALook.Radius) {
    case TNimboRadius::nrSquare: p.RadiusBox = 4; p.RadiusField = 3; break;
    case TNimboRadius::nrSoft: p.RadiusBox = 12; p.RadiusField = 8; break;
    case TNimboRadius::nrRound: p.RadiusBox = 18; p.RadiusField = 14; break;
  }
  p.SizeField = ALook.Density == TNimboDensity::ndCompact ? 44 : 50;
  return p;
}

void ApplyLook(const TNimboLook& ALook) {
  CurrentLook() = ALook;
  const TUIThemePalette palette = LookToPalette(ALook);
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  engine->SetAnimatedTransition(false);
  engine->SetMode(palette.IsDark ? TUIThemeMode::tmDark : TUIThemeMode::tmLight);
  engine->SetCustomPalette(palette);
  const float size = NimboBaseTextSize(ALook.TextSize);
  // The font is set only when the size really changes.
  if (engine->Tokens().Typography.Base.Size != size) engine->SetCustomFont(QString(), size);
}

void ApplyDefaultLook(bool ADark) {
  TNimboLook look = TNimboLook::Default();
  look.Dark = ADark;
  ApplyLook(look);
}

void ToggleDarkLook() {
  TNimboLook look = CurrentLook();
  // Inverts what the engine shows, not the stored flag, which can be false while a dark named
  // palette is on. The theme then becomes the product's, the one that follows Dark; accent,
  // corners, density and text size stay.
  look.Dark = !TUIThemeEngine::Current()->IsDark();
  look.Theme = QStringLiteral("nimbo");
  ApplyLook(look);
}

// Picks dark or white text by weighted brightness, ignoring alpha: 0xFFF59E0B gives about 0.66 and
// gets dark text, 0xFF059669 about 0.40 and gets white.
TAlphaColor ContrastColor(TAlphaColor AColor) {
  const double r = (AColor >> 16) & 0xFF, g = (AColor >> 8) & 0xFF, b = AColor & 0xFF;
  const double luminance = (0.299 * r + 0.587 * g + 0.114 * b) / 255;
  return luminance > 0.62 ? 0xFF111827u : 0xFFFFFFFFu;
}

// Alpha is dropped, so the result is opaque even for a translucent input.
QColor AlphaToColor(TAlphaColor AColor) { return QColor::fromRgb(AColor & 0x00FFFFFFu); }
