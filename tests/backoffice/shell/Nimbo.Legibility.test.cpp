// Every look a station can choose (the product's light and dark themes with
// each brand colour, and every built-in palette) gives text colours that read
// on the surfaces the screens paint them on.
#include <gtest/gtest.h>

#include <QString>
#include <vector>

#include "Erp.Theme.h"
#include "Nimbo.Aparencia.h"
#include "UI.Contrast.h"
#include "UI.Theme.h"
#include "UI.ThemeData.h"

namespace {

struct TLegibilityPair {
  const char* Text;
  const char* Surface;
  TAlphaColor TUIColorTokens::*Fg;
  TAlphaColor TUIColorTokens::*Bg;
  float Min;
};

// Body and secondary text on every background; badge and tone texts on their
// fills; captions on solid fills (bold, like badges) at 3:1.
const std::vector<TLegibilityPair>& LegibilityPairs() {
  using C = TUIColorTokens;
  static const std::vector<TLegibilityPair> pairs = {
      {"FG", "BG", &C::FG, &C::BG, 4.5f},
      {"FG", "BGSubtle", &C::FG, &C::BGSubtle, 4.5f},
      {"FG", "BGMuted", &C::FG, &C::BGMuted, 4.5f},
      {"FGSubtle", "BG", &C::FGSubtle, &C::BG, 4.5f},
      {"FGSubtle", "BGSubtle", &C::FGSubtle, &C::BGSubtle, 4.5f},
      {"FGSubtle", "BGMuted", &C::FGSubtle, &C::BGMuted, 4.5f},
      {"FGMuted", "BG", &C::FGMuted, &C::BG, 4.5f},
      {"FGMuted", "BGSubtle", &C::FGMuted, &C::BGSubtle, 4.5f},
      {"FGMuted", "BGMuted", &C::FGMuted, &C::BGMuted, 4.5f},
      {"PrimarySubtleFG", "PrimarySubtle", &C::PrimarySubtleFG, &C::PrimarySubtle, 4.5f},
      {"PrimarySubtleFG", "BG", &C::PrimarySubtleFG, &C::BG, 4.5f},
      {"SuccessSubtleFG", "SuccessSubtle", &C::SuccessSubtleFG, &C::SuccessSubtle, 4.5f},
      {"WarningSubtleFG", "WarningSubtle", &C::WarningSubtleFG, &C::WarningSubtle, 4.5f},
      {"ErrorSubtleFG", "ErrorSubtle", &C::ErrorSubtleFG, &C::ErrorSubtle, 4.5f},
      {"InfoSubtleFG", "InfoSubtle", &C::InfoSubtleFG, &C::InfoSubtle, 4.5f},
      {"SuccessSubtleFG", "BG", &C::SuccessSubtleFG, &C::BG, 4.5f},
      {"WarningSubtleFG", "BG", &C::WarningSubtleFG, &C::BG, 4.5f},
      {"ErrorSubtleFG", "BG", &C::ErrorSubtleFG, &C::BG, 4.5f},
      {"InfoSubtleFG", "BG", &C::InfoSubtleFG, &C::BG, 4.5f},
      {"SuccessFG", "Success", &C::SuccessFG, &C::Success, 3.0f},
      {"WarningFG", "Warning", &C::WarningFG, &C::Warning, 3.0f},
      {"ErrorFG", "Error", &C::ErrorFG, &C::Error, 3.0f},
      {"InfoFG", "Info", &C::InfoFG, &C::Info, 3.0f},
  };
  return pairs;
}

struct TNamedLook {
  QString Name;
  TNimboLook Look;
};

std::vector<TNamedLook> ShippedLooks() {
  std::vector<TNamedLook> looks;
  for (bool dark : {false, true}) {
    TNimboLook l = TNimboLook::Default();
    l.Dark = dark;
    looks.push_back({dark ? QStringLiteral("padrão escuro") : QStringLiteral("padrão claro"), l});
    for (const auto& s : TAparenciaPage::Swatches()) {
      l.Primary = s.Color;
      looks.push_back({(dark ? QStringLiteral("escuro ") : QStringLiteral("claro ")) + s.Name, l});
    }
  }
  for (const TUIThemePalette& p : ThemePalettes()) {
    TNimboLook l = TNimboLook::Default();
    l.Theme = p.Name;
    looks.push_back({p.Name, l});
  }
  return looks;
}

}  // namespace

TEST(NimboLegibility, EveryShippedLookReadsOnItsSurfaces) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  const TNimboLook was = CurrentLook();
  int checked = 0;
  for (const TNamedLook& nl : ShippedLooks()) {
    ApplyLook(nl.Look);
    const TUIColorTokens& c = engine->Tokens().Color;
    for (const TLegibilityPair& pair : LegibilityPairs()) {
      const float ratio = ContrastRatio(c.*pair.Fg, c.*pair.Bg);
      EXPECT_GE(ratio, pair.Min) << qPrintable(nl.Name) << ": " << pair.Text << " on " << pair.Surface << " "
                                 << std::hex << (c.*pair.Fg) << " / " << (c.*pair.Bg);
      ++checked;
    }
    // Buttons and solid badges: the palette's own text on its primary colour, bold.
    EXPECT_GE(ContrastRatio(c.PrimaryFG, c.Primary), 3.0f) << qPrintable(nl.Name);
  }
  EXPECT_GT(checked, 1000);
  ApplyLook(was);
}

TEST(NimboLegibility, RepairKeepsColoursThatAlreadyRead) {
  // The plain derivation of the dark palette already reads: nothing moves but what fails.
  const TUITokens raw = TUIThemeEngine::TokensFromPalette(ThemePalettes()[18]);  // black
  TUIColorTokens fixed = raw.Color;
  EnsureReadableTokens(fixed);
  EXPECT_EQ(fixed.FG, raw.Color.FG);
  EXPECT_EQ(fixed.FGSubtle, raw.Color.FGSubtle);
  EXPECT_EQ(fixed.ErrorFG, 0xFFFFFFFFu);
  // Light: the secondary grey darkens toward the ink, and stays lighter than it.
  const TUITokens light = TUIThemeEngine::TokensFromPalette(ThemePalettes()[0]);
  TUIColorTokens l = light.Color;
  EnsureReadableTokens(l);
  EXPECT_NE(l.FGMuted, light.Color.FGMuted);
  EXPECT_GT(RelativeLuminance(l.FGMuted), RelativeLuminance(l.FG));
  EXPECT_GE(ContrastRatio(l.FGMuted, l.BGMuted), 4.5f);
}
