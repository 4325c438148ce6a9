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

QImage RenderQr(const QrMatrix& q) {
  const int cell = 4, quiet = 4;
  QImage img((q.size + 2 * quiet) * cell, (q.size + 2 * quiet) * cell, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  for (int y = 0; y < q.size; ++y)
    for (int x = 0; x < q.size; ++x)
      if (q.At(x, y)) p.fillRect((x + quiet) * cell, (y + quiet) * cell, cell, cell, Qt::black);
  return img;
}

}  // namespace

TEST(Barcodes, QrCodesDecodeBackToTheirText) {
  const QString nfce = QStringLiteral(
      "https://www.homologacao.nfce.fazenda.sp.gov.br/qrcode?p=35261212345678000195650010000001231123456784|2|2|1|"
      "8FAA5637D50941E30D402FDAD1E6AC0AC93E63BA");
  const QString cases[] = {QStringLiteral("1"), QStringLiteral("Lojaflux"), nfce, QString(QStringLiteral("0123456789abcdef")).repeated(40)};
  int n = 0;
  for (const QString& text : cases) {
    const QrMatrix q = EncodeQr(text.toUtf8());
    EXPECT_EQ(q.size % 4, 1);
    EXPECT_EQ(Decode(RenderQr(q), QStringLiteral("qr%1.png").arg(n++)), text) << "size " << q.size;
  }
  EXPECT_THROW(EncodeQr(QByteArray(3000, 'x')), EBarcode);
}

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
      if (i % 2 == 0) p.fillRect(x, 10, w[i] * unit, 60, Qt::black);
      x += w[i] * unit;
    }
    p.end();
    EXPECT_EQ(Decode(img, QStringLiteral("c128-%1.png").arg(n++)), text);
  }
  EXPECT_THROW(EncodeCode128(QStringLiteral("ção")), EBarcode);
}
