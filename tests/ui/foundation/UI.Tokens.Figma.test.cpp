/*
 * Checks how design token JSON becomes palette, typography, spacing, radius and shadow values.
 * Text readers turn single values into colours, pixels and weights; the importer walks the leaves
 * in document order, picks the requested mode, resolves aliases and records what it applied,
 * ignored or warned about. The result can be applied to a token set, or loaded straight into a
 * theme engine, which then notifies its listeners. Import supplies the first palette and the light
 * tokens as the base, so values absent from the JSON come from there.
 */
#include <gtest/gtest.h>

#include <QObject>

#include "UI.Theme.h"
#include "UI.Tokens.Figma.h"

namespace {
TUIFigmaImport Import(const char* AJson, const QString& AMode = QStringLiteral("light")) {
  return ImportFigmaTokens(QString::fromUtf8(AJson), ThemePalettes().front(), TUITokenFactory::BuildLight(), AMode);
}
}  // namespace

TEST(UIFigmaTokens, ValueReaders) {
  // Text puts alpha last, while the result holds it in the top byte: #11223380 becomes 80112233.
  // Short forms double each digit, so #1234 reads as 11 22 33 with alpha 44. Percentages scale to
  // 255 and round, 50% giving 127.5 and then 128 (0x80), and channels outside 0 to 255 are
  // clamped.
  struct ColorCase {
    const char* Text;
    bool Ok;
    TAlphaColor Color;
  } colors[] = {
      {"#36f", true, 0xFF3366FF},         {"#11223380", true, 0x80112233}, {" #AbCdEf ", true, 0xFFABCDEF},
      {"#1234", true, 0x44112233},        {"transparent", true, 0},        {"rgb(255 0 0 / 50%)", true, 0x80FF0000},
      {"rgba(0, 128, 255, 0.25)", true, 0x400080FF}, {"rgb(100%, 0%, 50%)", true, 0xFFFF0080},
      {"rgb(300, -5, 0)", true, 0xFFFF0000}, {"#12345", false, 0},        {"red", false, 0},
      {"rgb(1, 2)", false, 0},            {"#gg0000", false, 0},
  };
  for (const auto& c : colors) {
    TAlphaColor got = 0x12345678;
    EXPECT_EQ(FigmaColorText(QString::fromUtf8(c.Text), got), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(got, c.Color) << c.Text;
    }
  }
  // Both rem and em count as 16 pixels, so 1.5rem is 24, and a bare number is taken as pixels.
  // Units ignore case and outer spaces; a decimal comma or an unknown unit is refused.
  struct DimCase {
    const char* Text;
    bool Ok;
    double Value;
  } dims[] = {{"1.5rem", true, 24}, {"12", true, 12}, {" 4PX ", true, 4}, {"2em", true, 32}, {"12pt", false, 0},
              {"px", false, 0},     {"", false, 0},   {"1,5rem", false, 0}};
  for (const auto& c : dims) {
    // The value is compared for refused texts as well: the reader must overwrite the -1 with 0,
    // unlike the colour and weight checks, which look at the result only on success.
    double v = -1;
    EXPECT_EQ(FigmaDimensionText(QString::fromUtf8(c.Text), v), c.Ok) << c.Text;
    EXPECT_EQ(v, c.Value) << c.Text;
  }
  // Names match without regard to case, spaces or hyphens, and numeric text is accepted as it is.
  struct WeightCase {
    const char* Text;
    bool Ok;
    int Weight;
  } weights[] = {{"Semi Bold", true, 600}, {"extra-bold", true, 800}, {"300", true, 300}, {"book", true, 400},
                 {"grosso", false, 0}};
  for (const auto& c : weights) {
    int w = 0;
    EXPECT_EQ(FigmaFontWeightText(QString::fromUtf8(c.Text), w), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_EQ(w, c.Weight) << c.Text;
    }
  }
  // Words split at dots, slashes, underscores, spaces and capital letters inside a name, and come
  // out in lower case.
  EXPECT_EQ(FigmaPathWords(QStringLiteral("colors.Light.primaryContent")),
            (QStringList{"colors", "light", "primary", "content"}));
  EXPECT_EQ(FigmaPathWords(QStringLiteral("font/body_lg size")), (QStringList{"font", "body", "lg", "size"}));
}

TEST(UIFigmaTokens, ModesAliasesAndDocumentOrder) {
  const char* variants = R"({"colors": {
      "light": {"primary": {"$value": "#36f"}},
      "dark": {"primary": {"$value": "#000000"}}}})";
  TUIFigmaImport light = Import(variants);
  EXPECT_EQ(light.Palette.Primary, 0xFF3366FFu);
  EXPECT_EQ(light.Applied, QStringList{"colors.light.primary"});
  // The dark leaf is skipped silently: a leaf of another mode is not reported as ignored.
  EXPECT_TRUE(light.Ignored.isEmpty());
  EXPECT_TRUE(light.Groups.Has(TUIFigmaGroup::fgPalette));
  EXPECT_EQ(Import(variants, QStringLiteral("Dark")).Palette.Primary, 0xFF000000u);

  // The last word is never a mode.
  TUIFigmaImport weights = Import(R"({"fontWeights": {"$type": "fontWeights", "light": {"$value": 300}}})",
                                  QStringLiteral("dark"));
  // With dark requested, the word light here still names a font weight; treating it as a mode
  // would drop the leaf.
  EXPECT_EQ(weights.Typography.WeightThin, 300);
  EXPECT_EQ(weights.Applied, QStringList{"fontWeights.light"});

  // Later leaves win, in the order of the file (not in the order of names).
  TUIFigmaImport order = Import(R"({"zeta": {"primary": {"value": "#111111"}},
                                    "alfa": {"primary": {"value": "#222222"}},
                                    "brand": {"background": {"$value": "#101010"}, "ring": {"$value": "{primary}"}},
                                    "a": {"$value": "{b}"}, "b": {"$value": "{a}"},
                                    "c": {"$value": "{nada.aqui}"}, "misc": {"$value": "abc"}})");
  // Sorting by name would put alfa before zeta and leave 111111 as the winner.
  EXPECT_EQ(order.Palette.Primary, 0xFF222222u);
  EXPECT_EQ(order.Palette.Base100, 0xFF101010u);
  // The base palette is the light one, so the dark flag must follow from the imported background
  // 101010.
  EXPECT_TRUE(order.Palette.IsDark);
  // {primary} finds zeta.primary, the first leaf with that key after its group.
  ASSERT_TRUE(order.ColorFields.Has(TUIFigmaColorField::fcBorderFocus));
  // The alias takes the value of the leaf it finds, not the final primary colour, which is 222222
  // by then.
  EXPECT_EQ(order.Colors[size_t(TUIFigmaColorField::fcBorderFocus)], 0xFF111111u);
  EXPECT_EQ(order.Applied, (QStringList{"zeta.primary", "alfa.primary", "brand.background", "brand.ring"}));
  EXPECT_EQ(order.Ignored, (QStringList{"a", "b", "c", "misc"}));
  // Both members of the cycle get a warning naming the alias they hold. The misc leaf is ignored
  // without one, hence four ignored but three warnings.
  EXPECT_EQ(order.Warnings, (QStringList{"Alias em ciclo: {b}", "Alias em ciclo: {a}", "Alias sem destino: {nada.aqui}"}));
  EXPECT_EQ(order.Summary(), QStringLiteral("4 tokens aplicados, 4 ignorados, 3 avisos"));
}

TEST(UIFigmaTokens, TypographyRadiiSpacingAndShadows) {
  // The raw string needs its own delimiter J because the rgba value contains a bracket followed by
  // a quote, which would end a plain one.
  TUIFigmaImport imp = Import(R"J({
    "typography": {
      "body": {"$type": "typography", "$value": {"fontSize": "16px", "lineHeight": 1.5, "fontWeight": "Medium",
               "fontFamily": "Roboto", "letterSpacing": "10%"}},
      "h1": {"$type": "typography", "$value": {"fontSize": 16, "lineHeight": "20", "fontFamily": "Outra"}},
      "small": {"$type": "typography", "$value": {"fontSize": "1rem", "lineHeight": "150%"}}},
    "font": {"mono": {"$type": "fontFamily", "$value": ["JetBrains Mono", "monospace"]},
             "size": {"lg": {"$type": "dimension", "$value": "18px"}}},
    "radius": {"sm": {"$value": "4px"}, "card": {"$value": "12"}, "full": {"$value": "50%"}, "huge": {"$value": "9"}},
    "spacing": {"4": {"$value": "1rem"}, "7": {"$value": "28px"}},
    "shadow": {"md": {"$type": "boxShadow", "$value": [{"x": 0, "y": 1, "blur": 2, "color": "#00000080"},
                                                     {"x": 0, "y": 4, "blur": "8px", "color": "rgba(0,0,0,0.25)"}]},
               "5": {"$value": {"offsetX": "2", "offsetY": "3", "radius": "6"}},
               "huge": {"$value": {"blur": 1}}}})J");
  const auto& T = imp.Typography;
  EXPECT_EQ(T.Base.Size, 16);
  EXPECT_EQ(T.Base.LineHeight, 24);  // 1.5 × 16
  EXPECT_EQ(T.Base.Weight, 500);
  // A percentage is relative to the font size: 10 % of 16 is 1.6.
  EXPECT_FLOAT_EQ(T.Base.LetterSpacing, 1.6f);
  EXPECT_EQ(T.FamilyPrimary, QStringLiteral("Roboto"));  // only the base style sets the family
  // The style h1 maps to XL3. Its line height "20" stays an absolute size, whereas 1.5 in the body
  // style is a factor.
  EXPECT_EQ(T.XL3.LineHeight, 20);
  EXPECT_EQ(T.SM.LineHeight, 24);  // 150 % of 16
  // From a list of families only the first is kept.
  EXPECT_EQ(T.FamilyMono, QStringLiteral("JetBrains Mono"));
  EXPECT_EQ(T.LG.Size, 18);
  EXPECT_EQ(imp.Radius.SM, 4);
  EXPECT_EQ(imp.Radius.Box, 12);
  // The card radius is written to the palette as well, so both places must agree.
  EXPECT_EQ(imp.Palette.RadiusBox, 12);
  // A 50% radius means fully round, stored as 999 rather than as a length.
  EXPECT_EQ(imp.Radius.Full, 999);
  EXPECT_EQ(imp.Spacing.S4, 16);
  // The fields are blur, x offset, y offset and alpha. Opacity 0.25 is first rounded to 64 of 255,
  // so the expected alpha is 64/255 and not exactly 0.25.
  EXPECT_EQ(imp.Shadow.MD, (TUIShadowDef{8, 0, 4, 64.0f / 255}));  // the last layer of the list
  // The opacity lives in the shadow's alpha, so the level's colour itself stays opaque.
  EXPECT_EQ(imp.Elevation.Levels[2].Color, 0xFF000000u);
  // A numeric name addresses the elevation level directly, radius is read as blur, and a shadow
  // without a colour gets alpha 1.
  EXPECT_EQ(imp.Elevation.Levels[5].Key, (TUIShadowDef{6, 2, 3, 1}));
  // Names that match no step of their scale are ignored, even when their value is valid.
  EXPECT_EQ(imp.Ignored, (QStringList{"radius.huge", "spacing.7", "shadow.huge"}));

  TUITokens tokens = TUITokenFactory::BuildLight();
  const TUITokens before = tokens;
  // Only groups found in the JSON are copied, so colours and animation must come through
  // unchanged.
  imp.ApplyTo(tokens);
  EXPECT_EQ(tokens.Spacing.S4, 16);
  EXPECT_EQ(tokens.Radius.Box, 12);
  EXPECT_EQ(tokens.Color, before.Color);  // no token colours in the file
  EXPECT_EQ(tokens.Animation, before.Animation);
}

TEST(UIFigmaTokens, EngineImportsInDocumentOrderOrChangesNothing) {
  TUIThemeEngine engine;
  engine.SetTheme(QStringLiteral("light"));
  int broadcasts = 0;
  QObject listener;
  // Registered after SetTheme, so the count starts with the imports.
  engine.AddChangeListener(&listener, [&](TUIThemeEngine*, TUIThemeMode) { ++broadcasts; });
  const TUITokens before = engine.Tokens();
  // Empty text, a non-object root, truncated input, a bare word and a trailing comma all fail with
  // the same message, before the engine is touched.
  for (const char* bad : {"", "[1, 2]", "{\"a\": ", "nada", "{\"primary\": {\"$value\": \"#fff\"},}"}) {
    try {
      LoadFigmaTokens(engine, QString::fromUtf8(bad));
      FAIL() << bad;
    } catch (const EUIFigmaTokens& e) {
      EXPECT_EQ(e.Message(), QStringLiteral("JSON de tokens inválido: a raiz precisa ser um objeto."));
    }
  }
  EXPECT_EQ(engine.Tokens(), before);
  EXPECT_EQ(broadcasts, 0);

  const TUIFigmaImport imp = LoadFigmaTokens(engine,
      QStringLiteral(R"({"b": {"primary": {"$value": "#102030"}}, "a": {"primary": {"$value": "#405060"}},
                         "border": {"$value": "#FF0000"}, "spacing": {"2": {"$value": "10px"}}})"),
      QString());
  EXPECT_EQ(imp.Applied.size(), 4);
  // The leaf under a comes later in the text and wins over b; a name-sorted reading would give
  // 102030.
  EXPECT_EQ(engine.ActivePalette().Primary, 0xFF405060u);
  EXPECT_EQ(engine.Tokens().Color.Primary, 0xFF405060u);
  EXPECT_EQ(engine.Tokens().Color.Border, 0xFFFF0000u);
  EXPECT_EQ(engine.Tokens().Spacing.S2, 10);
  // Four applied tokens cause one notification, not one per token.
  EXPECT_EQ(broadcasts, 1);
  // The listener is declared after the engine and is destroyed first, so it is unregistered here.
  engine.RemoveChangeListener(&listener);
}
