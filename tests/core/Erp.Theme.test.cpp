/*
 * Checks how a station's look is read from its ini file, saved back, turned into a palette and
 * applied to the shared theme engine. Load repairs bad values key by key, so one wrong entry does
 * not discard the rest.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "Erp.Theme.h"
#include "UI.Theme.h"

namespace {
QString WriteFile(const QTemporaryDir& ADir, const QByteArray& AText) {
  const QString name = ADir.filePath(QStringLiteral("erp.ini"));
  QFile f(name);
  f.open(QIODevice::WriteOnly | QIODevice::Truncate);
  f.write(AText);
  // The QFile closes as the function returns, which flushes the text before anyone reads the file.
  return name;
}
QByteArray ReadFile(const QString& AName) {
  QFile f(AName);
  f.open(QIODevice::ReadOnly);
  return f.readAll();
}
}  // namespace

TEST(StationLook, LoadReadsAndRepairsEachKey) {
  QTemporaryDir dir;
  struct Case { const char* section; TNimboLook want; };
  auto look = [](const char* theme, bool dark, TAlphaColor cor, int radius, int density, int text) {
    return TNimboLook{QString::fromUtf8(theme), dark, cor, TNimboRadius(radius), TNimboDensity(density),
                      TNimboTextSize(text)};
  };
  // Numbers out of range move to the nearest limit: cantos=7 gives 2, densidade=5 gives 1 and
  // texto=-4 gives 0. An unknown theme becomes "nimbo", and an unreadable colour becomes 0.
  // "escuro" is read as a number, so 2 is on but "true" is off.
  const Case cases[] = {
      {"", look("nimbo", false, 0, 1, 1, 1)},
      {"tema=dracula\nescuro=1\ncor=FF2563EB\ncantos=2\ndensidade=0\ntexto=2\n", look("dracula", true, 0xFF2563EB, 2, 0, 2)},
      {"tema=NIMBO\nescuro=true\ncantos=7\ndensidade=5\ntexto=-4\n", look("NIMBO", false, 0, 2, 1, 0)},
      {"tema=escuro\ncantos=-1\ncor=azul\n", look("nimbo", false, 0, 0, 1, 1)},
      {"tema=Nord\nescuro=2\ncor=fde047\n", look("Nord", true, 0x00FDE047, 1, 1, 1)},
      {"cor=0x1234\n", look("nimbo", false, 0, 1, 1, 1)},
      {"cor=1FF2563EB\n", look("nimbo", false, 0, 1, 1, 1)},
  };
  for (const Case& c : cases) {
    const QString file = WriteFile(dir, QByteArray("[aparencia]\n") + c.section);
    EXPECT_EQ(TNimboLook::Load(file), c.want) << c.section;
  }
  EXPECT_EQ(TNimboLook::Load(dir.filePath(QStringLiteral("nenhum.ini"))), TNimboLook::Default());
}

TEST(StationLook, SaveTouchesOnlyItsKeys) {
  QTemporaryDir dir;
  const QByteArray before =
      "; estação do caixa 2\n[banco]\nhost=10.0.0.5\nsenha=segredo\n\n[aparencia]\nTema=dracula\noutra=7\n"
      "[pdv]\nnumero=2\n";
  const QString file = WriteFile(dir, before);
  TNimboLook look = TNimboLook::Default();
  look.Radius = TNimboRadius::nrRound;
  look.Save(file);
  const QByteArray after = ReadFile(file);
  for (const char* kept : {"; estação do caixa 2\n[banco]\nhost=10.0.0.5\nsenha=segredo\n", "outra=7\n", "[pdv]\nnumero=2\n"})
    EXPECT_TRUE(after.contains(kept)) << kept << "\n" << after.constData();
  // Having no colour of its own is written as zeros, not left out.
  EXPECT_TRUE(after.contains("cor=00000000"));
  EXPECT_FALSE(after.contains("dracula"));
  EXPECT_EQ(TNimboLook::Load(file), look);
  EXPECT_EQ(after.count("tema="), 0);  // the existing key keeps its spelling
}

TEST(StationLook, PaletteAndApplying) {
  TNimboLook look = TNimboLook::Default();
  TUIThemePalette p = LookToPalette(look);
  EXPECT_EQ(p.Name, "nimbo");
  // Primary is 0 in the default look, which keeps the theme's own colour.
  EXPECT_EQ(p.Primary, 0xFF059669u);
  EXPECT_EQ(p.RadiusBox, 12);
  EXPECT_EQ(p.Info, 0xFF2563EBu);
  look.Primary = 0xFF2563EB;
  look.Density = TNimboDensity::ndCompact;
  look.Radius = TNimboRadius::nrSquare;
  p = LookToPalette(look);
  EXPECT_EQ(p.PrimaryContent, 0xFFFFFFFFu);
  EXPECT_EQ(p.SizeField, 44);
  EXPECT_EQ(p.RadiusField, 3);
  look.Primary = 0xFFFDE047;
  // The text colour follows the background: white on the blue above, dark on this light yellow.
  EXPECT_EQ(LookToPalette(look).PrimaryContent, 0xFF111827u);
  look.Dark = true;
  EXPECT_EQ(LookToPalette(look).Base100, 0xFF111827u);

  TUIThemeEngine* engine = TUIThemeEngine::Current();
  TNimboLook dracula{QStringLiteral("dracula")};
  dracula.TextSize = TNimboTextSize::ntLarge;
  ApplyLook(dracula);
  EXPECT_EQ(engine->Mode(), TUIThemeMode::tmDark);
  EXPECT_EQ(engine->Tokens().Color.BG, 0xFF282A36u);
  EXPECT_FLOAT_EQ(engine->Tokens().Typography.Base.Size, 15);
  ApplyLook(dracula);  // already 15: no second scaling
  // Growing the text from 14 to 15 scales the line height too, 22 * 15 / 14 = 23.57. Scaling twice
  // would give about 25.26.
  EXPECT_NEAR(engine->Tokens().Typography.Base.LineHeight, 22 * 15 / 14.0, 1e-4);
  EXPECT_EQ(CurrentLook(), dracula);

  // Leaving a dark theme goes to light "nimbo" and keeps the text size, while ApplyDefaultLook
  // below also resets the size to 14.
  ToggleDarkLook();
  EXPECT_EQ(engine->Mode(), TUIThemeMode::tmLight);
  EXPECT_EQ(engine->ActivePalette().Name, "nimbo");
  EXPECT_EQ(CurrentLook().Theme, "nimbo");
  EXPECT_EQ(CurrentLook().TextSize, TNimboTextSize::ntLarge);
  ApplyDefaultLook(true);
  EXPECT_EQ(engine->ActivePalette().Name, "nimbo-escuro");
  EXPECT_FLOAT_EQ(engine->Tokens().Typography.Base.Size, 14);

  EXPECT_EQ(AlphaToColor(0x80123456), QColor(0x12, 0x34, 0x56));
  // The engine is shared by the whole process, so later tests would inherit the mode set here.
  engine->SetMode(TUIThemeMode::tmSystem);
}
