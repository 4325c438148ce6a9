/*
 * Paints the widths returned by EncodeCode128 as bars in an image and has zbarimg read the saved
 * picture back, so the encoder is judged by an independent decoder instead of a stored table of
 * patterns.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "Barcodes.h"
#include "FiscalTestSupport.h"
#include "TestSupport.h"

namespace {

QString Decode(const QImage& img, const QString& name) {
  const QString path = TestOutputDir(QStringLiteral("barcodes")) + u'/' + name;
  img.save(path);
  const ToolResult r = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), path});
  return QString::fromUtf8(r.out).trimmed();
}

}  // namespace

TEST(Barcodes, Code128DecodesBackForKeysAndText) {
  const QString cases[] = {QStringLiteral("35261212345678000195650010000001231123456784"), QStringLiteral("Pedido 12-A"),
                           QStringLiteral("AB1234567")};
  int n = 0;
  for (const QString& text : cases) {
    const std::vector<int> w = EncodeCode128(text);
    int modules = 0;
    for (int x : w) modules += x;
    const int unit = 3, quiet = 20;
    QImage img(modules * unit + 2 * quiet, 80, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    int x = quiet;
    for (size_t i = 0; i < w.size(); ++i) {
      // The widths alternate bar and space, beginning with a bar, so only even indexes are painted
      // while x advances over both; a width of 2 at unit 3 covers 6 pixels.
      if (i % 2 == 0) p.fillRect(x, 10, w[i] * unit, 60, Qt::black);
      x += w[i] * unit;
    }
    p.end();
    EXPECT_EQ(Decode(img, QStringLiteral("c128-%1.png").arg(n++)), text);
  }
  EXPECT_THROW(EncodeCode128(QStringLiteral("ção")), EBarcode);
}
