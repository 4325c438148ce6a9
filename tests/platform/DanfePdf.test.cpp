#include <gtest/gtest.h>

#include <QDir>
#include <QRegularExpression>

#include "Barcodes.h"
#include "DanfePdf.h"
#include "UI.QRCode.Encoder.h"
#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "SefazClient.h"
#include "TestSupport.h"

namespace {

QString PdfText(const QByteArray& pdf, const QString& name) {
  const QString path = WriteTestFile(TestOutputDir(QStringLiteral("danfe")), name, pdf);
  const ToolResult r = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

QString Squeeze(QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); }

}  // namespace

TEST(DanfePdf, A4CarriesKeyTotalsAndEveryItemOverPages) {
  nfe::Note n = SampleNote(55, 70);
  nfe::WriteNfe(n);  // sets cNF
  n.prot = nfe::Protocol{};
  n.prot->nProt = QStringLiteral("135260000000123");
  const QString text = PdfText(DanfePdf(n, {QStringLiteral("Lojaflux 1.0"), QString(), {}}), QStringLiteral("nfe.pdf"));
  const QString key = nfe::AccessKey(n);
  EXPECT_TRUE(Squeeze(text).contains(key));
  EXPECT_TRUE(text.contains(FormatAccessKey(key)));
  EXPECT_TRUE(text.contains(QStringLiteral("1.519,70")));  // vNF of 70 items
  EXPECT_TRUE(text.contains(QStringLiteral("135260000000123")));
  EXPECT_TRUE(text.contains(QStringLiteral("Produto numero 70")) || text.contains(QStringLiteral("Produto número 70")));
  EXPECT_TRUE(text.contains(QStringLiteral("FOLHA 2/2")));
  EXPECT_TRUE(text.contains(QStringLiteral("Lojaflux 1.0")));
}

TEST(DanfePdf, NfceRollCarriesKeyTotalsAndAReadableQrCode) {
  nfe::Note n = SampleNote(65, 3);
  nfe::WriteNfe(n);
  NfceQrInput in;
  in.chave = nfe::AccessKey(n);
  in.tpAmb = 2;
  in.cscId = QStringLiteral("000001");
  in.csc = QStringLiteral("ABCDEF0123456789");
  n.qrCode = NfceQrCodeText(NfceQrCodeUrl(QStringLiteral("SP"), 2), in);
  n.urlChave = NfceConsultUrl(QStringLiteral("SP"), 2);
  DanfeOptions opt{QStringLiteral("Lojaflux 1.0"), QStringLiteral("SIMULAÇÃO - SEM VALOR FISCAL"), {}};
  EXPECT_THROW(DanfePdf(n, opt), EBarcode);  // an NFC-e never goes out without its QR code
  opt.qrEncoder = [](const QString& text, int& size) {
    const TUIQRMatrix m = EncodeQR(text, qelMedium);
    size = m.Size;
    return m.Modules;
  };
  const QByteArray pdf = DanfePdf(n, opt);
  const QString text = PdfText(pdf, QStringLiteral("nfce.pdf"));
  EXPECT_TRUE(text.contains(FormatAccessKey(in.chave)));
  EXPECT_TRUE(text.contains(QStringLiteral("63,12")));
  EXPECT_TRUE(text.contains(QStringLiteral("Troco")));
  EXPECT_TRUE(text.contains(QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO")));
  EXPECT_TRUE(text.contains(QStringLiteral("SIMULAÇÃO - SEM VALOR FISCAL")));
  // A long address wraps on the roll.
  EXPECT_TRUE(QString(text).remove(QRegularExpression(QStringLiteral("\\s"))).contains(n.urlChave));

  const QString dir = TestOutputDir(QStringLiteral("danfe"));
  ASSERT_EQ(RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                                 dir + QStringLiteral("/nfce.pdf"), dir + QStringLiteral("/nfce")})
                .exitCode,
            0);
  const QStringList pages = QDir(dir).entryList({QStringLiteral("nfce*.png")});
  ASSERT_EQ(pages.size(), 1);
  const ToolResult qr = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), dir + u'/' + pages[0]});
  EXPECT_EQ(QString::fromUtf8(qr.out).trimmed(), n.qrCode);
}
