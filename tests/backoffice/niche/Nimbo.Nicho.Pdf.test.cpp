/*
 * Checks the label sheets and exchange vouchers that the PDF code produces by reading the finished
 * files back with command-line tools. A test builds its input, has a PDF generated and gets its
 * path; pdfinfo then gives page count and size, pdftotext the wording, and pdftoppm a grey image
 * of a page. From that image, rectangles in millimetres are cropped for zbarimg or searched for
 * dark pixels, so positions are checked as well as content. The cell rectangles come from the same
 * LayoutEtiquetas the geometry test pins to fixed numbers. The page images and crops are written
 * beside the PDF, with names built from its path. The last test works on a document in memory and
 * needs no tool.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cmath>

#include "Erp.Format.h"
#include "Erp.Session.h"
#include "FiscalTestSupport.h"
#include "Nimbo.Nicho.Pdf.h"
#include "PdfWriter.h"

namespace {

// Uses EXPECT because the ASSERT macros can only return from a void function. A failed tool
// therefore marks the test as failed, yet the caller still gets whatever output there was and goes
// on.
QString PdfTool(const QString& AProgram, const QStringList& AArgs) {
  const ToolResult r = RunTool(AProgram, AArgs);
  EXPECT_EQ(r.exitCode, 0) << AProgram.toStdString() << ": " << r.err.toStdString();
  return QString::fromUtf8(r.out);
}

// Page 0 means the whole document; a positive page is passed as both first and last. The final "-"
// sends the text to standard output, where PdfTool picks it up. With -layout, words printed side
// by side stay on one line, which lets a test look for "Bom Grão 1002" as a single string.
QString PdfText(const QString& APath, int APage = 0) {
  QStringList args{QStringLiteral("-layout")};
  if (APage > 0) args << QStringLiteral("-f") << QString::number(APage) << QStringLiteral("-l") << QString::number(APage);
  return PdfTool(QStringLiteral("pdftotext"), args << APath << QStringLiteral("-"));
}

// Gives 0 when pdfinfo prints no page count, since an empty capture converts to 0, and no test
// expects 0 pages.
int PdfPages(const QString& APath) {
  static const QRegularExpression pages(QStringLiteral("Pages:\\s+(\\d+)"));
  return pages.match(PdfTool(QStringLiteral("pdfinfo"), {APath})).captured(1).toInt();
}

constexpr double kPdfDpi = 300;
// Rounds to the nearest pixel: 25.4 mm is 300 pixels, and the 0.3 mm margins used in the tests
// come to about 4.
int PdfPx(double AMm) { return int(std::lround(AMm * kPdfDpi / 25.4)); }

// One page of the document rasterised at 300 dpi.
QImage PdfPage(const QString& APath, int APage) {
  const QString png = APath + QStringLiteral("-p%1").arg(APage);
  // With -singlefile, pdftoppm adds just ".png" to the name and no page number, so the path loaded
  // below is known beforehand.
  PdfTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(kPdfDpi), QStringLiteral("-png"),
                                       QStringLiteral("-f"), QString::number(APage), QStringLiteral("-l"),
                                       QString::number(APage), QStringLiteral("-singlefile"), APath, png});
  return QImage(png + QStringLiteral(".png")).convertToFormat(QImage::Format_Grayscale8);
}

// What zbarimg reads inside each rectangle (millimetres) of the page: one
// "TYPE:data" text per rectangle, empty where it finds nothing.
QStringList PdfCodesIn(const QImage& APage, const QString& ABase, const std::vector<QRectF>& ARects) {
  QStringList files;
  for (size_t i = 0; i < ARects.size(); ++i) {
    const QRectF& r = ARects[i];
    const QString f = ABase + QStringLiteral("-c%1.png").arg(i);
    // Crops are numbered by rectangle, so a code found in one can be traced back to its cell.
    APage.copy(PdfPx(r.left()), PdfPx(r.top()), PdfPx(r.width()), PdfPx(r.height())).save(f);
    files << f;
  }
  // Calls RunTool directly instead of PdfTool because zbarimg exits with a nonzero code when an
  // image holds no barcode, and blank cells are an expected result here.
  const ToolResult r = RunTool(QStringLiteral("zbarimg"), QStringList{QStringLiteral("--xml"), QStringLiteral("-q")} + files);
  const QString xml = QString::fromUtf8(r.out);
  QStringList out;
  for (const QString& f : files) {
    // Results are looked up by file name, so the answer follows the order of the rectangles and
    // not that of the XML. The search for symbols stops at this file's closing source tag;
    // otherwise a blank cell would pick up the codes of the next one.
    const int at = int(xml.indexOf(QStringLiteral("href='") + f + u'\''));
    const int next = at < 0 ? -1 : int(xml.indexOf(QStringLiteral("</source>"), at));
    static const QRegularExpression sym(QStringLiteral("<symbol type='([^']+)'[^>]*><data><!\\[CDATA\\[(.*?)\\]\\]>"));
    QStringList codes;
    if (at >= 0)
      for (auto it = sym.globalMatch(xml.mid(at, next - at)); it.hasNext();) {
        const auto m = it.next();
        codes << m.captured(1) + u':' + m.captured(2);
      }
    // Several codes in one rectangle are joined by a space, so a stray second barcode makes the
    // comparison fail instead of going unnoticed.
    out << codes.join(u' ');
  }
  return out;
}

// Whether any pixel inside the rectangle (millimetres) is dark.
bool PdfDark(const QImage& APage, const QRectF& AMm) {
  // Both edges are included, and pixels off the page are skipped. A rectangle outside the image
  // thus counts as clear, so an EXPECT_FALSE says little unless a nearby EXPECT_TRUE shows that
  // the page was really drawn.
  for (int y = PdfPx(AMm.top()); y <= PdfPx(AMm.bottom()); ++y)
    for (int x = PdfPx(AMm.left()); x <= PdfPx(AMm.right()); ++x)
      if (APage.valid(x, y) && qGray(APage.pixel(x, y)) < 96) return true;
  return false;
}

// Cells run left to right, then down: with 3 columns, cell 4 is column 1 of row 1, counting from
// 0. Numbering starts at the top of a page, so each page needs its own call.
std::vector<QRectF> PdfCells(const TLayoutEtiquetas& L, int ACount) {
  std::vector<QRectF> cells;
  for (int c = 0; c < ACount; ++c)
    // Inside the cell's border line.
    cells.emplace_back(L.X0 + (c % L.Colunas) * L.Largura + 1.5, L.Y0 + (c / L.Colunas) * L.Altura + 1.5,
                       L.Largura - 3, L.Altura - 3);
  return cells;
}

// Fills what the labels share; tests set offer, brand, variation or quantity afterwards. A
// quantity left alone is expected to print one label.
TEtiqueta Etiqueta(const QString& ADescricao, const QString& AEan, const QString& ACodigo, const char* APreco) {
  TEtiqueta e;
  e.Descricao = ADescricao;
  e.Ean = AEan;
  e.Codigo = ACodigo;
  e.Unidade = QStringLiteral("UN");
  e.Preco = Money::Parse(QString::fromLatin1(APreco));
  return e;
}

}  // namespace

TEST(NichoPdf, SheetGeometryByModel) {
  const TLayoutEtiquetas roupa = LayoutEtiquetas(true), gondola = LayoutEtiquetas(false);
  // Packs both counts into one number: 410 is 4 columns by 10 rows, 40 labels a page, and 308 is 3
  // by 8, or 24. Both grids cover the same 198 by 281 mm.
  EXPECT_EQ(roupa.Colunas * 100 + roupa.Linhas, 410);
  EXPECT_DOUBLE_EQ(roupa.Largura, 49.5);
  EXPECT_DOUBLE_EQ(roupa.Altura, 28.1);
  EXPECT_EQ(gondola.Colunas * 100 + gondola.Linhas, 308);
  EXPECT_DOUBLE_EQ(gondola.Largura, 66);
  EXPECT_DOUBLE_EQ(gondola.Altura, 35.125);
}

TEST(NichoPdf, ShelfLabelsDecodeToTheirCodesInTheirCellsWithTheirPrices) {
  TEtiqueta oferta = Etiqueta(QStringLiteral("Arroz branco tipo 1 5kg"), QStringLiteral("7891000100011"),
                              QStringLiteral("1001"), "4.99");
  oferta.EmOferta = true;
  oferta.PrecoNormal = Money::FromInt(5);
  oferta.Unidade = QStringLiteral("KG");
  oferta.QtdAtacado = 10;
  oferta.PrecoAtacado = Money::Parse(QStringLiteral("4.50"));
  // Twelve digits are no EAN-13: the code goes as Code 128, twice.
  TEtiqueta codigo = Etiqueta(QStringLiteral("Feijão carioca"), QStringLiteral("789100010002"),
                              QStringLiteral("1002"), "1234.5");
  codigo.Marca = QStringLiteral("Bom Grão");
  codigo.Quantidade = 2;
  const QString longa = QStringLiteral("Biscoito recheado sabor chocolate com avelã embalagem família");
  TEtiqueta semCodigo = Etiqueta(longa, QString(), QString(), "3.49");

  const QString path = GerarEtiquetas({oferta, codigo, semCodigo}, false);
  ASSERT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("etiquetas-")));
  EXPECT_EQ(PdfPages(path), 1);
  // A4 in whole points: 210 by 297 mm at 72 points to the inch.
  EXPECT_TRUE(PdfTool(QStringLiteral("pdfinfo"), {path}).contains(QStringLiteral("595 x 842")));

  const TLayoutEtiquetas L = LayoutEtiquetas(false);
  const QImage page = PdfPage(path, 1);
  // Six cells are two rows of three. The offer takes cell 0, the quantity of 2 fills cells 1 and
  // 2, and the label with neither EAN nor code sits in cell 3 without bars. Cells 4 and 5 must
  // stay blank.
  EXPECT_EQ(PdfCodesIn(page, path, PdfCells(L, 6)),
            QStringList({"EAN-13:7891000100011", "CODE-128:1002", "CODE-128:1002", "", "", ""}));
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    // The bars start 3 mm into the cell and their top lies 21.125 mm below the cell's.
    const double x = L.X0 + i * L.Largura + 3, top = L.Y0 + 21.125;
    // A dark strip just inside the expected corner and clear strips ending 0.3 mm to the left of
    // it and above it pin the bars down from both sides.
    EXPECT_TRUE(PdfDark(page, QRectF(x, top + 0.3, 1.5, 7)));
    EXPECT_FALSE(PdfDark(page, QRectF(x - 0.8, top + 0.3, 0.5, 7)));
    EXPECT_FALSE(PdfDark(page, QRectF(x, top - 0.8, 25, 0.5)));
  }
  const QString text = PdfText(path);
  for (const char* t : {"OFERTA", "de R$ 5,00", "4,99", "por kg", "A partir de 10: R$ 4,50", "1.234,50", "por un",
                        "Bom Grão 1002", "7891000100011", "3,49"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.toStdString();
  // The long description is cut one letter at a time and ends in "…".
  static const QRegularExpression cut(QStringLiteral("(Biscoito recheado[^\\n]*?…)"));
  const QString shown = cut.match(text).captured(1);
  ASSERT_FALSE(shown.isEmpty()) << text.toStdString();
  // Without the ellipsis, what remains must be an unchanged beginning of the description.
  EXPECT_TRUE(longa.startsWith(shown.chopped(1)));
}

TEST(NichoPdf, ClothingTagsFillFortyPerPageAndGoOnOnTheNext) {
  TEtiqueta tag = Etiqueta(QStringLiteral("Camiseta básica algodão"), QStringLiteral("2900004200018"),
                           QStringLiteral("3001"), "49.9");
  tag.Marca = QStringLiteral("Urbana Jeans");
  tag.Variacao = QStringLiteral("P / Preto");
  // One more than a page holds: 40 tags fill the first page, the 41st opens the second, and the
  // other product follows it in the next cell.
  tag.Quantidade = 41;
  TEtiqueta zero = Etiqueta(QStringLiteral("Boné"), QString(), QStringLiteral("B-7"), "30");
  zero.Quantidade = 0;  // printed once
  const QString path = GerarEtiquetas({tag, zero}, true);
  ASSERT_EQ(PdfPages(path), 2);
  const TLayoutEtiquetas L = LayoutEtiquetas(true);
  const QStringList first = PdfCodesIn(PdfPage(path, 1), path + "-1", PdfCells(L, 40));
  EXPECT_EQ(first.join(u' '), QStringList(40, QStringLiteral("EAN-13:2900004200018")).join(u' '));
  EXPECT_EQ(PdfCodesIn(PdfPage(path, 2), path + "-2", PdfCells(L, 3)),
            QStringList({"EAN-13:2900004200018", "CODE-128:B-7", ""}));
  const QString text = PdfText(path, 2);
  for (const char* t : {"URBANA JEANS", "P / Preto", "R$ 49,90", "R$ 30,00", "Boné"})
    EXPECT_TRUE(text.contains(QString::fromUtf8(t))) << t << "\n" << text.toStdString();
}

TEST(NichoPdf, SheetsMadeInTheSameSecondEachKeepTheirFile) {
  const TEtiqueta a = Etiqueta(QStringLiteral("Arroz"), QString(), QStringLiteral("A-1"), "20");
  const TEtiqueta b = Etiqueta(QStringLiteral("Feijão"), QString(), QStringLiteral("F-2"), "9");
  QStringList paths;
  for (int i = 0; i < 3; ++i) paths << GerarEtiquetas({i == 1 ? b : a}, false);
  EXPECT_EQ(QSet<QString>(paths.begin(), paths.end()).size(), 3) << paths.join(u' ').toStdString();
  // Reading starts only after all three sheets exist, so a later one written over an earlier one
  // would show up as the wrong product name.
  for (const QString& p : paths) {
    EXPECT_TRUE(PdfText(p, 1).contains(p == paths[1] ? QStringLiteral("Feijão") : QStringLiteral("Arroz")));
    QFile::remove(p);
  }
}

TEST(NichoPdf, VoucherCarriesItsCodeValueAndDates) {
  // The company is static state shared with other tests, so it is cleared before use and again at
  // the end.
  TErpSession::Empresa = {};
  TErpSession::Empresa.RazaoSocial = QStringLiteral("Moda Bela Ltda");
  const QDate validade = QDate::currentDate().addDays(90);
  const QString path = GerarValeTrocaPdf(QStringLiteral("VT000042"), QStringLiteral("Maria Souza"),
                                         Money::Parse(QStringLiteral("59.8")), validade);
  EXPECT_TRUE(path.endsWith(QStringLiteral("/documentos/vales/VT000042.pdf")));
  // 80 by 110 mm in whole points.
  EXPECT_TRUE(PdfTool(QStringLiteral("pdfinfo"), {path}).contains(QStringLiteral("227 x 312")));
  const QString text = PdfText(path);
  for (const QString& t : {QStringLiteral("VALE-TROCA"), QStringLiteral("Moda Bela Ltda"), QStringLiteral("R$ 59,80"),
                           QStringLiteral("Válido até ") + FormatDateBr(validade), QStringLiteral("Cliente: Maria Souza"),
                           QStringLiteral("VT000042"),
                           QStringLiteral("Use no caixa como forma de pagamento \"Vale-troca\"."),
                           QStringLiteral("Emitido em ") + FormatDateBr(QDate::currentDate())})
    EXPECT_TRUE(text.contains(t)) << t.toStdString() << "\n" << text.toStdString();
  const QImage page = PdfPage(path, 1);
  // The rectangle spans the full 80 mm width, leaving the blank margins beside the bars that a
  // reader needs.
  EXPECT_EQ(PdfCodesIn(page, path, {QRectF(0, 56, 80, 24)}), QStringList({"CODE-128:VT000042"}));
  // The bars start at x 14 and y 60.
  EXPECT_TRUE(PdfDark(page, QRectF(14.1, 61, 1, 14)));
  EXPECT_FALSE(PdfDark(page, QRectF(12.5, 61, 1.2, 14)));
  EXPECT_FALSE(PdfDark(page, QRectF(14.5, 58.6, 40, 1)));
  // Printed again without a customer: the same file, no customer line.
  EXPECT_EQ(GerarValeTrocaPdf(QStringLiteral("VT000042"), QString(), Money::FromInt(10), validade), path);
  EXPECT_FALSE(PdfText(path).contains(QStringLiteral("Cliente:")));
  // A code is a file name inside the folder, never a path.
  EXPECT_THROW(GerarValeTrocaPdf(QStringLiteral("../VT1"), QString(), Money::FromInt(1), validade), EPdf);
  TErpSession::Empresa = {};
}

TEST(NichoPdf, TextsAreCutOneLetterAtATimeButNeverBelowFour) {
  // Text can only be measured once a font is set, hence the page and SetFont before the first
  // call.
  TPdfDocument doc;
  doc.AddPage();
  doc.SetFont(QStringLiteral("Arial"), QString(), 10);
  EXPECT_EQ(TruncarTexto(doc, QStringLiteral("Ação"), 100), QStringLiteral("Ação"));
  // Length wins over width here. Four characters may still be cut, giving "Bo…", but three are
  // left as they are, so a result can be wider than the limit asked for.
  EXPECT_EQ(TruncarTexto(doc, QStringLiteral("Boné"), 1), QStringLiteral("Bo…"));
  EXPECT_EQ(TruncarTexto(doc, QStringLiteral("Sal"), 0.1), QStringLiteral("Sal"));
  const QString longo = QStringLiteral("Camiseta de algodão penteado");
  const QString cut = TruncarTexto(doc, longo, 20);
  EXPECT_TRUE(cut.endsWith(QStringLiteral("…")));
  EXPECT_LE(doc.GetStringWidth(cut), 20);
  // One letter more would not fit.
  const QString longer = longo.left(cut.size()) + QStringLiteral("…");
  EXPECT_GT(doc.GetStringWidth(longer), 20);
}
