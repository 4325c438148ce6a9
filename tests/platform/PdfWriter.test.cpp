/*
 * Judges generated PDFs from the outside: documents are drawn with TPdfDocument, saved to the test
 * output folder and read back by command-line tools, so text, page size and bars are seen as a
 * viewer or scanner would see them. Cursor positions and barcode encoding are checked directly in
 * memory. The Poppler tools and zbarimg must be installed, or the tests that call Tool fail.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "Barcodes.h"
#include "FiscalTestSupport.h"
#include "PdfWriter.h"
#include "TestSupport.h"

namespace {

QString PdfOut(const QString& name) { return TestOutputDir(QStringLiteral("pdfwriter")) + u'/' + name; }

// A non-zero exit is recorded as a failure, but the output is still returned and the caller goes
// on with it.
QString Tool(const QString& program, const QStringList& args) {
  const ToolResult r = RunTool(program, args);
  EXPECT_EQ(r.exitCode, 0) << program.toStdString() << ": " << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

}  // namespace

TEST(PdfWriter, CellsAndWrappedTextAreTextOnAnA4Page) {
  TPdfDocument pdf;
  pdf.SetMargins(15, 15, 15);
  pdf.AddPage();
  pdf.SetFont(QStringLiteral("Helvetica"), QStringLiteral("B"), 16);
  pdf.Cell(pdf.GetPageWidth() * 0.6 - 18, 8, QStringLiteral("Loja Ação & Cia"));
  // Width 0 reaches to the right margin, and the 1 moves the cursor to the next line: x back to
  // 15, y to 15 + 8 = 23.
  pdf.Cell(0, 8, QStringLiteral("ORÇAMENTO nº 7"), QStringLiteral("0"), 1, QStringLiteral("R"));
  EXPECT_DOUBLE_EQ(pdf.GetX(), 15);
  EXPECT_DOUBLE_EQ(pdf.GetY(), 23);
  pdf.SetFont(QStringLiteral("Helvetica"), QString(), 9);
  const QString obs = QStringLiteral("Observação: entregar pela manhã, conferir volumes e assinar o canhoto. ").repeated(6);
  const double before = pdf.GetY();
  pdf.MultiCell(180, 5, obs);
  const int lines = int((pdf.GetY() - before) / 5 + 0.5);
  EXPECT_GT(lines, 2) << "long text wraps";
  EXPECT_DOUBLE_EQ(pdf.GetX(), 15);
  EXPECT_GT(pdf.GetStringWidth(QStringLiteral("MMMM")), pdf.GetStringWidth(QStringLiteral("iiii")));

  const QString path = PdfOut(QStringLiteral("celulas.pdf"));
  pdf.Output(path);
  const QString info = Tool(QStringLiteral("pdfinfo"), {path});
  EXPECT_TRUE(info.contains(QStringLiteral("(A4)"))) << info.toStdString();
  EXPECT_TRUE(info.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))));
  // simplified() turns line breaks into single spaces, so a phrase is found even when it wraps.
  const QString text = Tool(QStringLiteral("pdftotext"), {path, QStringLiteral("-")}).simplified();
  for (const char* want : {"Loja Ação & Cia", "ORÇAMENTO nº 7", "Observação: entregar pela manhã"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(want))) << want << " in " << text.toStdString();
}

TEST(PdfWriter, CellsBreakToANewPageAtTheBottomMargin) {
  TPdfDocument pdf;
  pdf.SetMargins(15, 15);
  pdf.SetAutoPageBreak(true, 20);
  pdf.AddPage();
  pdf.SetFont(QStringLiteral("Arial"), QString(), 10);
  for (int i = 1; i <= 60; ++i) pdf.Cell(0, 6.5, QStringLiteral("linha %1").arg(i), QStringLiteral("0"), 1);
  EXPECT_EQ(pdf.PageNo(), 2);
  const QString path = PdfOut(QStringLiteral("quebra.pdf"));
  pdf.Output(path);
  const QString page2 = Tool(QStringLiteral("pdftotext"), {QStringLiteral("-f"), QStringLiteral("2"), path, QStringLiteral("-")});
  EXPECT_TRUE(page2.contains(QStringLiteral("linha 60")));
  EXPECT_FALSE(page2.contains(QStringLiteral("linha 1\n")));
}

TEST(PdfWriter, BarsDecodeAsTheCodesDrawn) {
  TPdfDocument pdf(u'P', 100, 60);
  pdf.AddPage();
  pdf.SetFillColor(0, 0, 0);
  pdf.CodeEAN13(10, 8, QStringLiteral("7891234567895"), 15, 0.4);
  pdf.Code128(10, 32, QStringLiteral("VALE-0042"), 12, 0.4);
  const QString path = PdfOut(QStringLiteral("barras.pdf"));
  pdf.Output(path);
  // No extension here, because pdftoppm appends .png to the prefix it is given.
  const QString png = PdfOut(QStringLiteral("barras"));
  Tool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"), QStringLiteral("-singlefile"), path, png});
  const QStringList found = Tool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), png + QStringLiteral(".png")}).split(u'\n', Qt::SkipEmptyParts);
  EXPECT_TRUE(found.contains(QStringLiteral("EAN-13:7891234567895"))) << found.join(u' ').toStdString();
  EXPECT_TRUE(found.contains(QStringLiteral("CODE-128:VALE-0042"))) << found.join(u' ').toStdString();
}

TEST(PdfWriter, Ean13RefusesWhatIsNotAValidCode) {
  // The result counts runs of bar and space, not modules: 3 + 24 + 5 + 24 + 3 = 59.
  EXPECT_EQ(EncodeEan13(QStringLiteral("7891234567895")).size(), 3u + 6 * 4 + 5 + 6 * 4 + 3);
  // Twelve digits, fourteen digits, a letter, and a wrong check digit: the first twelve give 36 +
  // 3 * 33 = 135, so only 5 completes 140.
  for (const char* bad : {"789123456789", "78912345678950", "789123456789X", "7891234567894"})
    EXPECT_THROW(EncodeEan13(QString::fromLatin1(bad)), EBarcode) << bad;
}

TEST(PdfWriter, AFolderThatCannotBeWrittenRaises) {
  TPdfDocument pdf;
  pdf.AddPage();
  EXPECT_THROW(pdf.Output(QStringLiteral("/nao-existe/pasta/doc.pdf")), EPdf);
}
