/*
 * Draws label sheets and store-credit vouchers with TPdfDocument and saves each as a PDF in the
 * documents folder. GerarEtiquetas walks the cells of an A4 grid and hands each one to the shelf
 * or the clothing painter, and both painters finish with the shared bar code routine. Positions
 * are in millimetres, and text is placed by its baseline. The document carries its font and
 * colours from one call to the next, so text has to be measured after its own font is set, and
 * each block sets the colours it needs.
 */
#include "Nimbo.Nicho.Pdf.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>

#include "Barcodes.h"
#include "Erp.Format.h"
#include "Erp.Session.h"
#include "Erp.Shot.h"
#include "Exception.h"
#include "PdfWriter.h"

// ---- label sheets and the store-credit voucher ----------------------------------------

namespace {

// The width is measured in the font current at the call, so SetFont must come first; a later font
// change would move the right edge.
void PdfTextRight(TPdfDocument& ADoc, double ARight, double ABaseline, const QString& AText) {
  ADoc.Text(ARight - ADoc.GetStringWidth(AText), ABaseline, AText);
}

void PdfTextCentred(TPdfDocument& ADoc, double APageWidth, double ABaseline, const QString& AText) {
  ADoc.Text((APageWidth - ADoc.GetStringWidth(AText)) / 2, ABaseline, AText);
}

// The label's bar code: EAN-13 when the EAN is one, else Code 128 of the code.
void DesenharCodigoBarras(TPdfDocument& ADoc, const TEtiqueta& AEtiqueta, double AX, double AY, double AW,
                          double AH) {
  ADoc.SetFillColor(0, 0, 0);
  QString caption;
  if (Ean13Ok(AEtiqueta.Ean)) {
    // An EAN-13 is 95 modules wide, so dividing the width by 97 lets the bars fit with a little to
    // spare: a 30 mm space gives modules of about 0.31 mm.
    ADoc.CodeEAN13(AX, AY, AEtiqueta.Ean, AH, AW / 97);
    caption = AEtiqueta.Ean;
  } else if (!AEtiqueta.Codigo.isEmpty()) {
    caption = AEtiqueta.Codigo;
    try {
      ADoc.Code128(AX, AY, AEtiqueta.Codigo, AH, 0.3);
    } catch (const EBarcode&) {
      // A code with letters Code 128 cannot carry: the text alone, readable.
    }
  }
  // With neither a valid EAN nor an internal code, the label gets no bars and no caption.
  if (caption.isEmpty()) return;
  ADoc.SetFont(QStringLiteral("Arial"), QString(), 6);
  ADoc.Text(AX + 1, AY + AH + 2.4, caption);
}

// The description hangs from the top edge, while price, unit and bars are measured up from the
// bottom, so the offer strip can push the text down without moving the price.
void EtiquetaGondola(TPdfDocument& ADoc, const TEtiqueta& E, double x, double y, double w, double h) {
  ADoc.SetDrawColor(200, 200, 200);
  ADoc.RoundedRect(x + 1, y + 1, w - 2, h - 2, 2, QStringLiteral("1234"), QStringLiteral("D"));
  double first = y + 6;
  if (E.EmOferta) {
    ADoc.SetFillColor(220, 38, 38);
    ADoc.Rect(x + 1, y + 1, w - 2, 6, QStringLiteral("F"));
    ADoc.SetTextColor(255, 255, 255);
    ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 8);
    ADoc.Text(x + 3, y + 5.4, QStringLiteral("OFERTA"));
    ADoc.SetFont(QStringLiteral("Arial"), QString(), 7);
    PdfTextRight(ADoc, x + w - 3, y + 5.4, QStringLiteral("de ") + FormatMoney(E.PrecoNormal));
    // The strip covers the top 7 mm of the cell, so the description's baseline moves from 6 to 11.
    first = y + 11;
  }
  ADoc.SetTextColor(31, 42, 46);
  ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 8.5);
  ADoc.Text(x + 3, first, TruncarTexto(ADoc, E.Descricao, w - 6));
  ADoc.SetFont(QStringLiteral("Arial"), QString(), 6.5);
  // Trimming removes the space left in front when the brand is empty.
  const QString second = (E.Marca + QLatin1Char(' ') + E.Variacao + QStringLiteral("  ") + E.Codigo).trimmed();
  ADoc.Text(x + 3, first + 3.4, TruncarTexto(ADoc, second, w - 6));

  const QString price = FormatDecimals(E.Preco, 2);
  ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 22);
  ADoc.SetTextColor(5, 150, 105);
  // The price's left edge is kept while the 22-point font is current, because "R$" is set against
  // it after the font has changed.
  const double priceLeft = x + w - 4 - ADoc.GetStringWidth(price);
  ADoc.Text(priceLeft, y + h - 9, price);
  ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 8);
  PdfTextRight(ADoc, priceLeft - 1, y + h - 15, QStringLiteral("R$"));

  ADoc.SetFont(QStringLiteral("Arial"), QString(), 6.5);
  ADoc.SetTextColor(100, 100, 100);
  PdfTextRight(ADoc, x + w - 4, y + h - 5.5, QStringLiteral("por ") + E.Unidade.toLower());

  if (E.QtdAtacado > 0 && E.PrecoAtacado > Money()) {
    ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 6.5);
    ADoc.SetTextColor(217, 119, 6);
    ADoc.Text(x + 3, y + h - 17.5,
              QStringLiteral("A partir de %1: %2").arg(FormatQty(E.QtdAtacado), FormatMoney(E.PrecoAtacado)));
  }
  // The bar code routine sets only the fill colour, so its caption would otherwise take the grey
  // or orange used just before.
  ADoc.SetTextColor(0, 0, 0);
  DesenharCodigoBarras(ADoc, E, x + 3, y + h - 14, 30, 8);
}

// Drawn for a cell of 49.5 × 28.1 mm: the bars run from 14 to 22 mm below the cell's top and their
// caption sits at 24.4, inside the frame that ends at 27.1.
void EtiquetaRoupa(TPdfDocument& ADoc, const TEtiqueta& E, double x, double y, double w, double h) {
  ADoc.SetDrawColor(210, 210, 210);
  ADoc.RoundedRect(x + 1, y + 1, w - 2, h - 2, 1.5, QStringLiteral("1234"), QStringLiteral("D"));
  ADoc.SetTextColor(31, 42, 46);
  ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 7);
  ADoc.Text(x + 3, y + 4.8, TruncarTexto(ADoc, E.Marca.toUpper(), w - 6));
  ADoc.SetFont(QStringLiteral("Arial"), QString(), 6.5);
  ADoc.Text(x + 3, y + 8, TruncarTexto(ADoc, E.Descricao, w - 6));
  if (!E.Variacao.isEmpty()) {
    ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 7.5);
    // The price shares this line at the right, so the size and colour get a narrower limit than
    // the lines above.
    ADoc.Text(x + 3, y + 11.6, TruncarTexto(ADoc, E.Variacao, w - 26));
  }
  ADoc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 10);
  PdfTextRight(ADoc, x + w - 3, y + 12, FormatMoney(E.Preco));
  DesenharCodigoBarras(ADoc, E, x + 3, y + 14, w - 10, 8);
}

}  // namespace

// Two characters go and one "…" comes, so each round is one shorter and also drops the previous
// "…": "Camiseta" becomes "Camise…", then "Camis…". The loop ends at three characters even if they
// are still too wide.
QString TruncarTexto(const TPdfDocument& ADoc, const QString& AText, double AMaxWidth) {
  QString t = AText;
  while (t.size() >= 4 && ADoc.GetStringWidth(t) > AMaxWidth) t = t.left(t.size() - 2) + QStringLiteral("…");
  return t;
}

TLayoutEtiquetas LayoutEtiquetas(bool ARoupa) {
  TLayoutEtiquetas l;
  l.Colunas = ARoupa ? 4 : 3;
  l.Linhas = ARoupa ? 10 : 8;
  // The margins on both sides come off first: clothing cells are 198 / 4 = 49.5 mm wide and 281 /
  // 10 = 28.1 high, shelf cells 66 wide and 35.125 high.
  l.Largura = (210 - 2 * l.X0) / l.Colunas;
  l.Altura = (297 - 2 * l.Y0) / l.Linhas;
  return l;
}

QString GerarEtiquetas(const std::vector<TEtiqueta>& AEtiquetas, bool ARoupa) {
  const TLayoutEtiquetas l = LayoutEtiquetas(ARoupa);
  TPdfDocument doc(u'P', 210, 297);
  doc.SetMargins(0, 0, 0);
  doc.SetAutoPageBreak(false);
  const int perPage = l.Colunas * l.Linhas;
  int c = 0;
  for (const TEtiqueta& e : AEtiquetas) {
    for (int copy = 0; copy < std::max(1, e.Quantidade); ++copy) {
      // c counts every printed copy across all labels. On a clothing sheet of 40, copy number 45
      // (from 0) falls on the second page, column 1, row 1, at x 55.5 and y 36.1.
      if (c % perPage == 0) doc.AddPage();
      const double x = l.X0 + (c % l.Colunas) * l.Largura;
      const double y = l.Y0 + ((c / l.Colunas) % l.Linhas) * l.Altura;
      if (ARoupa) EtiquetaRoupa(doc, e, x, y, l.Largura, l.Altura);
      else EtiquetaGondola(doc, e, x, y, l.Largura, l.Altura);
      ++c;
    }
  }
  // An empty list still gives a document with one blank page.
  if (c == 0) doc.AddPage();
  // Two sheets in the same second (or from two stations) each get their own
  // file: the name is claimed before it is written.
  const QString base = PastaDocumentos(QStringLiteral("etiquetas")) + QStringLiteral("etiquetas-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString path;
  for (int n = 1; n < 10000; ++n) {
    const QString candidate = base + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + QStringLiteral(".pdf");
    QFile claim(candidate);
    // NewOnly fails when the file exists, so checking and claiming are a single step. The handle
    // closes when claim leaves scope, before Output writes over the empty file.
    if (claim.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
      path = candidate;
      break;
    }
    // Failing while no such file exists means the folder or the disk is the trouble, and trying
    // further names would not help.
    if (!claim.exists())
      throw EPdf(QStringLiteral("Não foi possível criar o arquivo %1: %2").arg(candidate, claim.errorString()));
  }
  if (path.isEmpty()) throw EPdf(QStringLiteral("Não foi possível escolher um nome para as etiquetas."));
  doc.Output(path);
  return path;
}

QString GerarValeTrocaPdf(const QString& ACodigo, const QString& ACliente, Money AValor, const QDate& AValidade) {
  // The code names the file: nothing that could lead out of the folder.
  static const QRegularExpression safe(QStringLiteral("^[A-Za-z0-9_-]{1,40}$"));
  if (!safe.match(ACodigo).hasMatch())
    throw EPdf(QStringLiteral("Código de vale inválido para o arquivo: \"%1\".").arg(ACodigo));
  const double W = 80;
  TPdfDocument doc(u'P', W, 110);
  doc.SetMargins(0, 0, 0);
  doc.SetAutoPageBreak(false);
  doc.AddPage();
  doc.SetFillColor(5, 150, 105);
  doc.Rect(0, 0, W, 22, QStringLiteral("F"));
  doc.SetTextColor(255, 255, 255);
  doc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 16);
  PdfTextCentred(doc, W, 11, QStringLiteral("VALE-TROCA"));
  doc.SetFont(QStringLiteral("Arial"), QString(), 8);
  PdfTextCentred(doc, W, 17, TruncarTexto(doc, TErpSession::Empresa.DisplayName(), W - 4));

  doc.SetTextColor(31, 42, 46);
  doc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 26);
  PdfTextCentred(doc, W, 40, FormatMoney(AValor));
  doc.SetFont(QStringLiteral("Arial"), QString(), 9);
  PdfTextCentred(doc, W, 47, QStringLiteral("Válido até ") + FormatDateBr(AValidade));
  // A blank customer name leaves the line out, and the rest keeps its place.
  if (!ACliente.trimmed().isEmpty())
    PdfTextCentred(doc, W, 53, TruncarTexto(doc, QStringLiteral("Cliente: ") + ACliente.trimmed(), W - 4));

  doc.SetFillColor(0, 0, 0);
  // The pattern above admits only characters Code 128 can carry. An EBarcode is not caught here,
  // so a voucher without its bars is never saved.
  doc.Code128(14, 60, ACodigo, 16, 0.45);
  doc.SetFont(QStringLiteral("Arial"), QStringLiteral("B"), 12);
  PdfTextCentred(doc, W, 82, ACodigo);

  doc.SetFont(QStringLiteral("Arial"), QString(), 7);
  doc.SetTextColor(100, 100, 100);
  PdfTextCentred(doc, W, 92, QStringLiteral("Use no caixa como forma de pagamento \"Vale-troca\"."));
  PdfTextCentred(doc, W, 97, QStringLiteral("Emitido em ") + FormatDateTimeBr(QDateTime::currentDateTime()));

  const QString path = PastaDocumentos(QStringLiteral("vales")) + ACodigo + QStringLiteral(".pdf");
  doc.Output(path);
  return path;
}
