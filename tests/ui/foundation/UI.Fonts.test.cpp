/*
 * Checks how TUIFontManager turns a family, pixel size and weight into a QFont, and how it reports
 * sources it cannot register. Faces are registered first, then fonts are requested, and QFontInfo
 * shows which face Qt really picked rather than the name that was asked for. Registration goes
 * through static calls, so nothing is passed between the steps except the family name and weight.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QTemporaryDir>

#include "UI.Fonts.h"

TEST(UIFonts, EmbeddedFacesResolveByFamilyAndNearestWeight) {
  TUIFontManager::RegisterEmbeddedFonts();
  for (int w : {400, 500, 600, 700}) {
    EXPECT_TRUE(TUIFontManager::IsRegistered(QStringLiteral("Inter"), w));
    EXPECT_TRUE(TUIFontManager::IsRegistered(QStringLiteral("jetbrains mono"), w));
  }
  struct Case {
    const char* family;
    int weight;
    const char* expectFamily;
    int expectWeight;
  };
  const Case cases[] = {
      {"Inter", 400, "Inter", 400},        {"inter", 400, "Inter", 400},  {"Inter", 300, "Inter", 400},
      {"Inter", 550, "Inter", 500},        {"Inter", 900, "Inter", 700},  {"JetBrains Mono", 600, "JetBrains Mono", 600},
  };
  for (const Case& c : cases) {
    // Weights outside the registered range clamp to its ends: 300 gives 400 and 900 gives 700. The
    // request for 550 is equally far from 500 and 600, and the expected 500 fixes ties on the
    // lighter face.
    const QFont f = TUIFontManager::GetFont(QString::fromLatin1(c.family), 14, c.weight);
    QFontInfo info(f);
    EXPECT_EQ(info.family(), QString::fromLatin1(c.expectFamily)) << c.family << " " << c.weight;
    EXPECT_EQ(f.weight(), c.expectWeight) << c.family << " " << c.weight;
    EXPECT_EQ(f.pixelSize(), 14);
  }
  // Fractional sizes survive.
  const QFont small = TUIFontManager::GetFont(QStringLiteral("Inter"), 10.5f, 400);
  // A fractional size has to travel in points, because pixelSize() is an int. At 96 dpi 10.5 px is
  // 7.875 pt, and 7.875 * 96 / 72 gives 10.5 again.
  EXPECT_NEAR(small.pointSizeF() * 96 / 72, 10.5, 1e-6);
}

TEST(UIFonts, UnknownFamiliesFallToInstalledFaces) {
  // An unknown monospaced family lands on a monospaced face, any other on a sans face.
  const QFont mono = TUIFontManager::GetFont(QStringLiteral("Nenhuma Mono"), 12, 400);
  EXPECT_TRUE(QFontInfo(mono).fixedPitch()) << QFontInfo(mono).family().toStdString();
  const QFont sans = TUIFontManager::GetFont(QStringLiteral("Nenhuma Sans"), 12, 400);
  EXPECT_FALSE(QFontInfo(sans).family().isEmpty());
  EXPECT_FALSE(QFontInfo(sans).fixedPitch());
}

TEST(UIFonts, RegistrationErrorsAndReResolution) {
  try {
    TUIFontManager::RegisterFromResource(QStringLiteral("X"), QStringLiteral("NAO_EXISTE"), 400);
    // Reached only when nothing was thrown, so a silent success fails the test.
    FAIL();
  } catch (const EFontResourceNotFound& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("[UI.Fonts] Font resource not found: NAO_EXISTE"));
  }
  EXPECT_THROW(TUIFontManager::RegisterFromFile(QStringLiteral("X"), QStringLiteral("/nao/existe.ttf"), 400),
               EFontFileNotFound);
  QTemporaryDir dir;
  const QString junk = dir.filePath(QStringLiteral("junk.ttf"));
  QFile f(junk);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("not a font");
  // Closing writes the bytes out, so the loader meets an existing file with invalid content, a
  // different error from the missing path above.
  f.close();
  try {
    TUIFontManager::RegisterFromFile(QStringLiteral("X"), junk, 400);
    FAIL();
  } catch (const EFontLoadError& e) {
    EXPECT_EQ(e.Message(), QStringLiteral("[UI.Fonts] Failed to load typeface from: ") + junk);
  }

  TUIFontManager::RegisterEmbeddedFonts();
  // A family known only at 400 answers 700 with 400 until 700 is registered.
  const QString fam = QStringLiteral("Familia Teste");
  TUIFontManager::RegisterFromFile(fam, QStringLiteral(":/fonts/UIFONT_JETBRAINSMONO_400"), 400);
  EXPECT_EQ(TUIFontManager::GetFont(fam, 12, 700).weight(), 400);
  TUIFontManager::RegisterFromFile(fam, QStringLiteral(":/fonts/UIFONT_JETBRAINSMONO_700"), 700);
  // The same request was answered with 400 just before, so a new registration must override any
  // earlier answer for this family.
  EXPECT_EQ(TUIFontManager::GetFont(fam, 12, 700).weight(), 700);
  // The registered name is only an alias; the resolved family is the one the face itself carries.
  EXPECT_EQ(TUIFontManager::ResolvedFamily(fam, 700), QStringLiteral("JetBrains Mono"));

  const QFont it = TUIFontManager::Italic(TUIFontManager::GetFont(QStringLiteral("Inter"), 13, 400));
  EXPECT_TRUE(it.italic());
  EXPECT_EQ(it.pixelSize(), 13);
}
