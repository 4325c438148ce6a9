// Every look a station can choose (the product's light and dark themes with
// each brand colour, and every built-in palette) gives text colours that read
// on the surfaces the screens paint them on.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QString>
#include <vector>

#include "Erp.Theme.h"
#include "Nimbo.Aparencia.h"
#include "Nimbo.Brand.h"
#include "Nimbo.Dashboard.h"
#include "UI.Chart.h"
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
// fills; the brand and status colours as text and under their captions.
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
      {"SuccessFG", "Success", &C::SuccessFG, &C::Success, 4.5f},
      {"SuccessFG", "SuccessHover", &C::SuccessFG, &C::SuccessHover, 4.5f},
      {"Success", "BG", &C::Success, &C::BG, 4.5f},
      {"Success", "BGSubtle", &C::Success, &C::BGSubtle, 4.5f},
      {"WarningFG", "Warning", &C::WarningFG, &C::Warning, 4.5f},
      {"WarningFG", "WarningHover", &C::WarningFG, &C::WarningHover, 4.5f},
      {"Warning", "BG", &C::Warning, &C::BG, 4.5f},
      {"Warning", "BGSubtle", &C::Warning, &C::BGSubtle, 4.5f},
      {"ErrorFG", "Error", &C::ErrorFG, &C::Error, 4.5f},
      {"ErrorFG", "ErrorHover", &C::ErrorFG, &C::ErrorHover, 4.5f},
      {"Error", "BG", &C::Error, &C::BG, 4.5f},
      {"Error", "BGSubtle", &C::Error, &C::BGSubtle, 4.5f},
      {"InfoFG", "Info", &C::InfoFG, &C::Info, 4.5f},
      {"InfoFG", "InfoHover", &C::InfoFG, &C::InfoHover, 4.5f},
      {"Info", "BG", &C::Info, &C::BG, 4.5f},
      {"Info", "BGSubtle", &C::Info, &C::BGSubtle, 4.5f},
      // The brand colour as text (links, a focused field's label) and under the
      // body-sized captions of primary buttons, at rest and hovered.
      {"Primary", "BG", &C::Primary, &C::BG, 4.5f},
      {"Primary", "BGSubtle", &C::Primary, &C::BGSubtle, 4.5f},
      {"Primary", "PrimarySubtle", &C::Primary, &C::PrimarySubtle, 4.5f},
      {"PrimaryFG", "Primary", &C::PrimaryFG, &C::Primary, 4.5f},
      {"PrimaryFG", "PrimaryHover", &C::PrimaryFG, &C::PrimaryHover, 4.5f},
      // Secondary text on a selected row or card.
      {"FGSubtle", "PrimarySubtle", &C::FGSubtle, &C::PrimarySubtle, 4.5f},
      {"FGMuted", "PrimarySubtle", &C::FGMuted, &C::PrimarySubtle, 4.5f},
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
  TUIChart chart;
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
    // A link button's caption on its own faint fill.
    EXPECT_GE(ContrastRatio(c.Primary, MixColor(c.BG, c.FGSubtle, 0.07f)), 4.5f) << qPrintable(nl.Name);
    // Percentages and labels inside pie and donut slices, in every colour a chart paints them.
    std::vector<TAlphaColor> slices = TErpDashboard::PaymentColours();
    for (int i = 0; i < 8; ++i) slices.push_back(chart.SeriesColor(i, engine->Tokens()));
    for (TAlphaColor s : slices)
      EXPECT_GE(ContrastRatio(ChartSliceInk(s, c.BG), MixColor(c.BG, s, 0.9f)), 4.5f)
          << qPrintable(nl.Name) << " slice " << std::hex << s;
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
  // White on its red is 3.76:1, under the body-sized captions of buttons: the ink turns black.
  EXPECT_EQ(fixed.Error, raw.Color.Error);
  EXPECT_EQ(fixed.ErrorFG, 0xFF000000u);
  // Light: the secondary grey darkens toward the ink, and stays lighter than it.
  const TUITokens light = TUIThemeEngine::TokensFromPalette(ThemePalettes()[0]);
  TUIColorTokens l = light.Color;
  EnsureReadableTokens(l);
  EXPECT_NE(l.FGMuted, light.Color.FGMuted);
  EXPECT_GT(RelativeLuminance(l.FGMuted), RelativeLuminance(l.FG));
  EXPECT_GE(ContrastRatio(l.FGMuted, l.BGMuted), 4.5f);
}

TEST(NimboLegibility, TextOnFreeColoursReads) {
  // Category badges take the shop's own colours; the ink is white where it reads.
  struct TCase {
    TAlphaColor Fill, Ink;
  };
  const TCase cases[] = {{0xFF8B5CF6, 0xFF000000}, {0xFF6D28D9, 0xFFFFFFFF}, {0xFFF59E0B, 0xFF111827},
                         {0xFF64748B, 0xFFFFFFFF}, {0xFF3B82F6, 0xFF111827}, {0xFF1F2937, 0xFFFFFFFF},
                         {0xFF7C7C7C, 0xFF000000}};
  for (const TCase& k : cases) {
    EXPECT_EQ(InkOn(k.Fill), k.Ink) << std::hex << k.Fill;
    EXPECT_GE(ContrastRatio(InkOn(k.Fill), k.Fill), 4.5f) << std::hex << k.Fill;
  }
}

TEST(NimboLegibility, LoginBrandPanelHoldsWhiteText) {
  // Everywhere on the panel (gradient and faint circles) white text reads at 4.5:1.
  QImage img(520, 800, QImage::Format_RGB32);
  img.fill(Qt::black);
  {
    QPainter p(&img);
    PaintBrandPanel(p, QRectF(img.rect()), QString(), QString(), {});
  }
  float worst = 100;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x) {
      if (x < 130 && y < 130) continue;  // the white store glyph
      worst = std::min(worst, ContrastRatio(0xFFFFFFFFu, img.pixel(x, y) | 0xFF000000u));
    }
  EXPECT_GE(worst, 4.5f);
}
