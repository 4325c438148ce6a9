#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Erp.Theme.h"
#include "Nimbo.Brand.h"
#include "TestSupport.h"

TEST(NimboBrand, Geometry) {
  EXPECT_EQ(BrandBulletBaselines(QRectF(0, 0, 440, 620), 3), (QList<qreal>{492, 522, 552}));
  EXPECT_EQ(BrandBulletBaselines(QRectF(10, 20, 440, 620), 1), (QList<qreal>{572}));
  EXPECT_TRUE(BrandBulletBaselines(QRectF(0, 0, 440, 620), 0).isEmpty());
  EXPECT_DOUBLE_EQ(StoreGlyphStrokeWidth(64), 4.48);
  EXPECT_DOUBLE_EQ(StoreGlyphStrokeWidth(20), 2);
}

namespace {

QImage Panel(const QStringList& bullets) {
  QImage img(440, 620, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::magenta);
  QPainter p(&img);
  PaintBrandPanel(p, QRectF(0, 0, 440, 620), QStringLiteral("Lojaflux"), QStringLiteral("Gestão para o varejo"),
                  bullets);
  return img;
}

int Distance(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

}  // namespace

// The panel is the brand's own: the same green in light and dark.
TEST(NimboBrand, PanelPaintsTheSameInLightAndDark) {
  const QStringList bullets{QStringLiteral("Vendas, estoque e financeiro"), QStringLiteral("NF-e e NFC-e"),
                            QStringLiteral("Funciona com o PDV")};
  QImage images[2];
  for (int dark = 0; dark < 2; ++dark) {
    ApplyDefaultLook(dark == 1);
    images[dark] = Panel(bullets);
    images[dark].save(TestOutputDir(QStringLiteral("backoffice")) +
                      (dark ? QStringLiteral("/brand-dark.png") : QStringLiteral("/brand-light.png")));
  }
  ApplyDefaultLook(false);
  EXPECT_EQ(images[0], images[1]);

  const QImage& img = images[0];
  // Gradient corners (discs drawn over them only lighten a little), nothing left unpainted.
  EXPECT_LT(Distance(img.pixelColor(1, 1), QColor(0x06, 0x4E, 0x3B)), 40);
  EXPECT_LT(Distance(img.pixelColor(438, 618), QColor(0x0F, 0x6A, 0x64)), 40);
  for (int y = 0; y < 620; y += 31)
    for (int x = 0; x < 440; x += 29) ASSERT_NE(img.pixelColor(x, y), QColor(Qt::magenta));
  // Amber bullet discs at (52, baseline - 5).
  for (qreal b : BrandBulletBaselines(QRectF(0, 0, 440, 620), 3))
    EXPECT_LT(Distance(img.pixelColor(52, int(b - 5)), QColor(0xFC, 0xD3, 0x4D)), 20) << b;
  // The white base line of the shop glyph (48..112 square, base at 0.92 of it).
  EXPECT_GT(img.pixelColor(80, int(48 + 0.92 * 64)).lightness(), 200);
  // Title text is white on green somewhere on its line.
  int white = 0;
  for (int x = 48; x < 300; ++x)
    if (img.pixelColor(x, 170).lightness() > 220) ++white;
  EXPECT_GT(white, 10);
}

TEST(NimboBrand, StoreGlyphStrokes) {
  QImage img(64, 64, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  {
    QPainter p(&img);
    PaintStoreGlyph(p, QRectF(0, 0, 64, 64), QColor(0x04, 0x78, 0x57));
  }
  // A post at x = 0.18 W, between 0.48 H and 0.8 H; the base at 0.92 H; empty inside.
  EXPECT_EQ(img.pixelColor(int(0.18 * 64), 40).alpha(), 255);
  EXPECT_EQ(img.pixelColor(32, int(0.92 * 64)).alpha(), 255);
  EXPECT_EQ(img.pixelColor(32, 58).alpha(), 255);
  EXPECT_EQ(img.pixelColor(18, 40).alpha(), 0);
  EXPECT_EQ(img.pixelColor(5, 5).alpha(), 0);
}
