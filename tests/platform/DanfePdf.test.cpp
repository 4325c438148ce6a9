/*
 * Renders sample notes to PDF and checks what a reader would find, using outside tools instead of
 * looking into the PDF bytes. Plain content goes through pdftotext as laid-out text, positions
 * come from its bounding-box output, and the QR code is rasterised with pdftoppm and decoded by
 * zbarimg. In each test WriteNfe runs before AccessKey and DanfePdf, so the expected key is taken
 * from the same completed note that is printed.
 */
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

// Stores the PDF under the danfe output folder, because pdftotext reads a file, and returns its
// text from standard output. A failed run is reported with the tool's error text through EXPECT,
// since ASSERT cannot be used in a function that returns a value.
QString PdfText(const QByteArray& pdf, const QString& name) {
  const QString path = WriteTestFile(TestOutputDir(QStringLiteral("danfe")), name, pdf);
  const ToolResult r = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

// With the whitespace gone, a key printed in groups or broken over lines still matches its
// unbroken digits.
QString Squeeze(QString s) { return s.remove(QRegularExpression(QStringLiteral("\\s"))); }

}  // namespace

TEST(DanfePdf, A4CarriesKeyTotalsAndEveryItemOverPages) {
  nfe::Note n = SampleNote(55, 70);
  nfe::WriteNfe(n);  // sets cNF
  n.prot = nfe::Protocol{};
  n.prot->nProt = QStringLiteral("135260000000123");
  const QString text = PdfText(DanfePdf(n, {QStringLiteral("Lojaflux 1.0"), QString(), {}}), QStringLiteral("nfe.pdf"));
  // Read only after WriteNfe, because the key includes the cNF set there.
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
  // The QR text is built from the finished key and stored in the note before rendering, so the
  // same string can be compared with the decoded picture at the end.
  n.qrCode = NfceQrCodeText(NfceQrCodeUrl(QStringLiteral("SP"), 2), in);
  n.urlChave = NfceConsultUrl(QStringLiteral("SP"), 2);
  DanfeOptions opt{QStringLiteral("Lojaflux 1.0"), QStringLiteral("SIMULAÇÃO - SEM VALOR FISCAL"), {}};
  EXPECT_THROW(DanfePdf(n, opt), EBarcode);  // an NFC-e never goes out without its QR code
  // The encoder is handed in by the caller: it returns the modules and reports the matrix size
  // through the reference argument.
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
  // pdftoppm appends a page number to the given prefix, hence the pattern. Requiring a single
  // match shows that the roll came out as one page, and also guards the pages[0] below.
  const QStringList pages = QDir(dir).entryList({QStringLiteral("nfce*.png")});
  ASSERT_EQ(pages.size(), 1);
  const ToolResult qr = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), dir + u'/' + pages[0]});
  EXPECT_EQ(QString::fromUtf8(qr.out).trimmed(), n.qrCode);
}

namespace {

// Page is a zero-based index into the page sizes filled by PdfWords, and Box is measured from the
// top left corner of that page.
struct TPdfWord {
  int Page;
  QRectF Box;  // points
  QString Text;
};

// Every word pdftotext finds, with its box, and each page's size.
std::vector<TPdfWord> PdfWords(const QString& APath, std::vector<QSizeF>& APages) {
  const ToolResult r = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), APath, QStringLiteral("-")});
  EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
  const QString html = QString::fromUtf8(r.out);
  static const QRegularExpression page(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\">"));
  static const QRegularExpression word(
      QStringLiteral("<word xMin=\"([0-9.-]+)\" yMin=\"([0-9.-]+)\" xMax=\"([0-9.-]+)\" yMax=\"([0-9.-]+)\">([^<]*)</word>"));
  std::vector<TPdfWord> out;
  qsizetype at = 0;
  // Each pass collects the words lying before the next page tag, which belong to the page pushed
  // last, and only then pushes the new page. The first pass covers just the header before page
  // one; on the second, APages holds one size, so its words get index 0. The last pass finds no
  // further tag and reads to the end of the text. The indexes are right only if APages is empty on
  // entry.
  while (true) {
    const QRegularExpressionMatch pm = page.match(html, at);
    const qsizetype next = pm.hasMatch() ? pm.capturedStart() : html.size();
    for (auto it = word.globalMatch(html.mid(at, next - at)); it.hasNext();) {
      const QRegularExpressionMatch m = it.next();
      out.push_back({int(APages.size()) - 1,
                     QRectF(QPointF(m.captured(1).toDouble(), m.captured(2).toDouble()),
                            QPointF(m.captured(3).toDouble(), m.captured(4).toDouble())),
                     m.captured(5)});
    }
    if (!pm.hasMatch()) break;
    APages.push_back(QSizeF(pm.captured(1).toDouble(), pm.captured(2).toDouble()));
    at = pm.capturedEnd();
  }
  return out;
}

}  // namespace

TEST(DanfePdf, A4TextStaysOnThePageAndTheKeyInItsBox) {
  // Points per millimetre, about 2.835, so the key box from 121 to 203 mm spans roughly 343 to 575
  // points.
  constexpr double mm = 72.0 / 25.4;
  struct Case {
    int Items, Pages;
  };
  // The counts cover one, two and three sheets; 45 and 70 items both take two, so a lightly and a
  // more heavily filled second sheet are tried.
  for (const Case& c : {Case{3, 1}, Case{45, 2}, Case{70, 2}, Case{120, 3}}) {
    nfe::Note n = SampleNote(55, c.Items);
    nfe::WriteNfe(n);
    n.dest.ender.fone = QStringLiteral("21987654321");
    // Long enough to overflow the description column, which brings out the ellipsis expected
    // further down.
    n.items.front().xProd = QStringLiteral("Camiseta básica de algodão penteado fio 30 manga curta gola redonda");
    const QString name = QStringLiteral("nfe-%1.pdf").arg(c.Items);
    const QString path = WriteTestFile(TestOutputDir(QStringLiteral("danfe")), name, DanfePdf(n, {QStringLiteral("Lojaflux"), QString(), {}}));
    std::vector<QSizeF> pages;
    const std::vector<TPdfWord> words = PdfWords(path, pages);
    // Fatal on a mismatch, because the words below index into pages; the check for no words keeps
    // the loop from passing without testing anything.
    ASSERT_EQ(int(pages.size()), c.Pages) << c.Items;
    ASSERT_FALSE(words.empty());
    for (const TPdfWord& w : words) {
      const QSizeF& pg = pages[size_t(w.Page)];
      EXPECT_TRUE(w.Box.left() >= 0 && w.Box.top() >= 0 && w.Box.right() <= pg.width() && w.Box.bottom() <= pg.height())
          << c.Items << " items, page " << w.Page + 1 << ": " << qPrintable(w.Text) << " at " << w.Box.left() << ","
          << w.Box.top() << "-" << w.Box.right() << "," << w.Box.bottom();
    }
    // The access key whole, in its box (x 121 to 203 mm), on every page.
    const QString key = FormatAccessKey(nfe::AccessKey(n));
    const QString text = PdfText(DanfePdf(n, {QStringLiteral("Lojaflux"), QString(), {}}), name);
    // pdftotext's layout mode may print a wider gap between groups as several spaces.
    const QString oneSpaced = QString(text).replace(QRegularExpression(QStringLiteral(" {2,}")), QStringLiteral(" "));
    // The match needs every group of the key, so a shortened copy is not counted and the total
    // falls below the number of pages.
    EXPECT_EQ(oneSpaced.count(key), c.Pages) << c.Items << "\n" << qPrintable(text.left(1200));
    // Checks position only, as presence is covered by the count above. The 45 mm limit keeps out
    // equal digit groups printed lower on the page.
    for (const QString& group : key.split(u' '))
      for (const TPdfWord& w : words)
        if (w.Text == group && w.Box.top() < 45 * mm) {
          EXPECT_TRUE(w.Box.left() >= 121 * mm && w.Box.right() <= 203 * mm) << qPrintable(group);
        }
    // Every item, its description cut short rather than into the next column; CEP and phone as on the screens.
    EXPECT_TRUE(text.contains(QStringLiteral("Produto número %1").arg(c.Items))) << c.Items;
    // arg replaces both %1 markers, so three pages give FOLHA 3/3, the number of the last sheet.
    EXPECT_TRUE(text.contains(QStringLiteral("FOLHA %1/%1").arg(c.Pages))) << c.Items;
    EXPECT_TRUE(text.contains(QStringLiteral("Camiseta básica")) && text.contains(QStringLiteral("…")));
    EXPECT_TRUE(text.contains(QStringLiteral("01001-000")) && text.contains(QStringLiteral("20000-000")));
    EXPECT_TRUE(text.contains(QStringLiteral("(11) 3333-4444")) && text.contains(QStringLiteral("(21) 98765-4321")));
  }
}

// The key's digits are proportional: whatever they are, the key fits whole,
// shrunk if need be (these codes once lost the key's last digits to an ellipsis).
TEST(DanfePdf, TheAccessKeyIsWholeWhateverItsDigits) {
  // The cNF makes up eight of the key's digits, so each code changes the printed width of the key.
  for (const char* cnf : {"71100197", "65111671", "01751951", "00000000", "44444444"}) {
    nfe::Note n = SampleNote(55, 2);
    n.ide.cNF = QString::fromLatin1(cnf);
    nfe::WriteNfe(n);
    const QString key = nfe::AccessKey(n);
    const QString text = PdfText(DanfePdf(n, {QStringLiteral("Lojaflux"), QString(), {}}), QStringLiteral("nfe-chave.pdf"));
    // Spacing is ignored here, but one digit lost or replaced by an ellipsis breaks the match.
    EXPECT_TRUE(Squeeze(text).contains(key)) << qPrintable(FormatAccessKey(key));
  }
}
