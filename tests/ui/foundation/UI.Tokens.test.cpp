/*
 * Pins the numbers behind the design tokens: colour mixing, the elevation table, the factory's
 * light and dark sets, the named palettes and the contrast helpers. The tests build on one
 * another's rules, since shadow colours and derived palette colours come out of mixing and
 * therefore depend on its rounding. Expected colours are exact, so a change of rounding mode or
 * mixing order shows up here first.
 */
#include <gtest/gtest.h>

#include "UI.Contrast.h"
#include "UI.Theme.h"
#include "UI.ThemeData.h"
#include "UI.Tokens.h"

// Alpha is mixed like any other channel: a quarter of the way from 0 to 255 is 63.75, which rounds
// to 64 (0x40). Factors outside 0 to 1 are clamped to the ends.
TEST(Tokens, MixAlphaColorRoundsHalvesToEven) {
  struct Case { TAlphaColor a, b; float t; TAlphaColor want; };
  const Case cases[] = {
      {0xFF000000, 0xFFFFFFFF, 0.5f, 0xFF808080},  // 127.5 -> 128
      {0xFFFFFFFF, 0xFFE5E6E6, 0.5f, 0xFFF2F2F2},  // 242.5 -> 242
      {0x00000000, 0xFF020406, 0.25f, 0x40000102},  // 0.5 -> 0, 1.5 -> 2
      {0xFF102030, 0xFF405060, 0.0f, 0xFF102030},
      {0xFF102030, 0xFF405060, 1.0f, 0xFF405060},
      {0xFF102030, 0xFF405060, -3.0f, 0xFF102030},  // clamped
      {0xFF102030, 0xFF405060, 7.0f, 0xFF405060},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MixAlphaColor(c.a, c.b, c.t), c.want) << std::hex << c.a << " " << c.b << " " << c.t;
}

TEST(Tokens, ElevationTable) {
  const TUIElevationTokens light = TUITokenFactory::BuildElevation(false, 0x00000000);
  // Levels outside 0 to 5 are clamped instead of reading past the table.
  EXPECT_EQ(light.Get(-3), light.Levels[0]);
  EXPECT_EQ(light.Get(9), light.Levels[5]);
  // A transparent ink still gives opaque shadows: its alpha is forced first.
  for (const auto& level : light.Levels) EXPECT_EQ(level.Color, 0xFF000000u);
  EXPECT_TRUE(light.Levels[0].IsFlat());
  for (int i = 1; i <= 5; ++i) EXPECT_FALSE(light.Get(i).IsFlat()) << i;

  const TUIElevationTokens dark = TUITokenFactory::BuildElevation(true, 0xFFFFFFFF);
  EXPECT_FLOAT_EQ(dark.Levels[5].Key.Alpha, 0.36f);
  // Even a white ink gives black shadows in dark mode.
  EXPECT_EQ(dark.Levels[3].Color, 0xFF000000u);

  const TUIElevationDef& a = light.Levels[1];
  const TUIElevationDef& b = dark.Levels[4];
  // Factors beyond the range return an end value exactly, so a transition that overshoots never
  // extrapolates a shadow.
  EXPECT_EQ(TUIElevationTokens::Lerp(a, b, 1.7f), b);
  EXPECT_EQ(TUIElevationTokens::Lerp(a, b, -0.2f), a);
  // Halfway is the plain average, so the two key blurs add up to 28.
  EXPECT_FLOAT_EQ(TUIElevationTokens::Lerp(a, b, 0.5f).Key.Blur, 14);
}

TEST(Tokens, FactoryGroups) {
  const TUITokens light = TUITokenFactory::BuildLight();
  EXPECT_EQ(light.Radius.Get(TUIRadiusSize::rsFull), 999);
  EXPECT_EQ(light.Radius.Get(TUIRadiusSize::rs2XL), 16);
  EXPECT_EQ(light.Spacing.Get(TUISpacingSize::ss10), 40);
  EXPECT_EQ(light.Shadow.Get(TUIShadowLevel::slLG).OffsetY, 4);
  // Light shadows are the ink (FF09090B) halfway to black: 4.5 -> 4, 5.5 -> 6.
  EXPECT_EQ(light.Elevation.Levels[2].Color, 0xFF040406u);
  // The gradient must follow the colour token, not hold a separate copy of its value.
  EXPECT_EQ(light.Gradient.Surface.Color2, light.Color.BGSubtle);
  const TUITokens dark = TUITokenFactory::BuildDark();
  EXPECT_EQ(dark.Color.BG, 0xFF09090Bu);
  EXPECT_EQ(dark.Gradient.Primary.Color1, 0xFF6366F1u);
  // Colours can also be read by position, with NeutralFG in the last slot; adding or reordering
  // colours must keep the count and order in step.
  EXPECT_EQ(dark.Color.At(TUIColorTokens::Count - 1), dark.Color.NeutralFG);
}

TEST(Palettes, LookUpByName) {
  // The size and the positions below are fixed because palettes are also reached by index, as with
  // 0, 1 and 8 in these tests.
  ASSERT_EQ(ThemePalettes().size(), 35u);
  struct Case { const char* name; int want; };
  // Case is ignored but the name must match otherwise: a trailing space already gives -1, the
  // result for an unknown name.
  const Case cases[] = {{"light", 0}, {"DARK", 1}, {"Dark", 1}, {"dark ", -1}, {"escuro", -1}, {"", -1},
                        {"caramellatte", 32}, {"silk", 34}, {"Dracula", 20}};
  for (const Case& c : cases) EXPECT_EQ(ThemePaletteIndex(QString::fromUtf8(c.name)), c.want) << c.name;
  for (const TUIThemePalette& p : ThemePalettes()) {
    // The top byte is alpha, so every base background has to be opaque.
    EXPECT_EQ(p.Base100 >> 24, 0xFFu) << qPrintable(p.Name);
    EXPECT_EQ(p.SizeField, 50);
    // The error colour depends only on whether the palette is dark, not on its own hues.
    EXPECT_EQ(p.Error, p.IsDark ? 0xFFEF4444u : 0xFFDC2626u);
  }
  const TUIThemePalette& cyber = ThemePalettes()[8];
  EXPECT_EQ(cyber.Name, "cyberpunk");
  EXPECT_EQ(cyber.BorderWidth, 2);
  EXPECT_EQ(cyber.Neutral, 0xFF423F00u);
}

TEST(Palettes, DerivedColours) {
  // Index 0 is the light palette. These values come from mixing palette colours, so one changed
  // source colour or mixing share can shift several of them.
  const TUITokens light = TUIThemeEngine::TokensFromPalette(ThemePalettes()[0]);
  struct Case { const char* what; TAlphaColor got, want; };
  const Case cases[] = {
      {"BGSubtle", light.Color.BGSubtle, 0xFFF2F2F2},
      {"FGSubtle", light.Color.FGSubtle, 0xFF848991},
      {"FGMuted", light.Color.FGMuted, 0xFFAAAEB3},
      {"FGDisabled", light.Color.FGDisabled, 0xFFCED0D3},
      {"Border", light.Color.Border, 0xFFE2E3E5},
      {"PrimaryHover", light.Color.PrimaryHover, 0xFF4842CB},
      {"PrimarySubtle", light.Color.PrimarySubtle, 0xFFE8E7FC},
      {"PrimarySubtleFG", light.Color.PrimarySubtleFG, 0xFF7B74EC},
      {"SuccessFG", light.Color.SuccessFG, 0xFFFFFFFF},
      {"elevation", light.Elevation.Levels[3].Color, 0xFF10141C},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what << std::hex << " got " << c.got;
  // All levels share one shadow colour, derived from the palette; it therefore differs from the
  // FF040406 of the factory's light set.
  for (const auto& level : light.Elevation.Levels) EXPECT_EQ(level.Color, 0xFF10141Cu);
  EXPECT_EQ(light.Size.FieldBase, 50);
  EXPECT_EQ(light.Radius.Selector, 999);

  const TUITokens dark = TUIThemeEngine::TokensFromPalette(ThemePalettes()[1]);
  EXPECT_EQ(dark.Color.BGSubtle, 0xFF191E24u);
  EXPECT_EQ(dark.Color.Border, 0xFF2F353Du);
  EXPECT_FLOAT_EQ(dark.Elevation.Levels[1].Ambient.Alpha, 0.08f);
}

TEST(Contrast, Helpers) {
  // The order of the two colours does not matter. Black and white give the maximum, (1 + 0.05) /
  // (0 + 0.05) = 21.
  EXPECT_FLOAT_EQ(ContrastRatio(0xFF000000, 0xFFFFFFFF), 21.0f);
  EXPECT_FLOAT_EQ(ContrastRatio(0xFFFFFFFF, 0xFF000000), 21.0f);
  EXPECT_FLOAT_EQ(ContrastRatio(0xFF336699, 0xFF336699), 1.0f);
  // 10/255 is about 0.0392 and 11/255 about 0.0431; the switch from the linear to the power branch
  // lies between them.
  EXPECT_FLOAT_EQ(LinearizeSrgbChannel(10), (10.0f / 255.0f) / 12.92f);  // linear branch
  EXPECT_GT(LinearizeSrgbChannel(11), (11.0f / 255.0f) / 12.92f);        // power branch
  // The result is forced opaque although both inputs have alpha 0, unlike with MixAlphaColor.
  EXPECT_EQ(MixColor(0x00000000, 0x00FFFFFF, 0.5f), 0xFF808080u);

  // The colour moves toward the third one until the target ratio is met. A target of 22 exceeds
  // the maximum of 21, so it can only end at the third colour. From white, 60 % toward black
  // leaves 255 × 0.4 = 102 (0x66), about 5.7 against white, while the halfway grey 808080 reaches
  // only about 3.9.
  struct Case { TAlphaColor c, bg, toward; float target; TAlphaColor want; };
  const Case cases[] = {
      {0x80112233, 0xFFFFFFFF, 0xFF000000, 4.5f, 0x80112233},  // already passes: unchanged, alpha kept
      {0x80FFFF00, 0xFFFFFFFF, 0xFF000000, 22.0f, 0xFF000000}, // unreachable: the third colour, opaque
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFF000000, 4.5f, 0xFF666666},  // 60 % toward black is the first to pass
  };
  for (const Case& c : cases)
    EXPECT_EQ(EnsureContrast(c.c, c.bg, c.toward, c.target), c.want) << std::hex << c.c << " got "
                                                                     << EnsureContrast(c.c, c.bg, c.toward, c.target);
}
