/*
 * Paints a fiscal note as a PDF held in memory, in one of two layouts chosen by the note's model.
 * Both painters think in millimetres, convert with Mm() when drawing, and carry a y position down
 * the page that each block advances by its own height. The A4 path plans its items per page first,
 * from constants that mirror its painting steps, because the page headers print the page total.
 * The roll path paints twice, since its paper length is known only once the text has been wrapped.
 */
#include "DanfePdf.h"

#include <QBuffer>
#include <QHash>
#include <QFont>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "Barcodes.h"

namespace {

constexpr double kPt = 72.0 / 25.4;  // points per millimetre

// The result is a drawing coordinate only because DanfePdf sets its writers to 72 dpi, which makes
// one painter unit one point.
double Mm(double v) { return v * kPt; }

// The suite's own typeface, shipped with the programs. Its outlines carry no
// TrueType hinting programs, which the PDF engine would otherwise run for
// every glyph it embeds. No ligatures, so "fl" stays two letters for text
// extraction and search.
QFont DocFont() {
  QFont f(QStringLiteral("Inter"));
  f.setStyleStrategy(QFont::PreferNoShaping);
  return f;
}

QString Br(Money v, int decimals = 2) {
  // The sign is taken off first so that the grouping sees digits only; with "-123" the loop below
  // would put a dot right after the minus.
  QString s = v.Abs().ToString(decimals);
  const qsizetype dot = s.indexOf(u'.');
  QString intPart = dot >= 0 ? s.left(dot) : s;
  const QString frac = dot >= 0 ? s.mid(dot + 1) : QString();
  // Works from the right, so an insertion does not shift the positions still to come: "1234567"
  // takes a dot at 4, then at 1, and becomes "1.234.567".
  for (qsizetype i = intPart.size() - 3; i > 0; i -= 3) intPart.insert(i, u'.');
  QString r = frac.isEmpty() ? intPart : intPart + u',' + frac;
  return v.IsNegative() ? u'-' + r : r;
}

QString Doc(const QString& d) {
  // The length alone tells a CNPJ from a CPF: 12345678000195 becomes 12.345.678/0001-95. Text of
  // another length, the empty one included, comes back as it is.
  if (d.size() == 14)
    return d.left(2) + u'.' + d.mid(2, 3) + u'.' + d.mid(5, 3) + u'/' + d.mid(8, 4) + u'-' + d.mid(12);
  if (d.size() == 11) return d.left(3) + u'.' + d.mid(3, 3) + u'.' + d.mid(6, 3) + u'-' + d.mid(9);
  return d;
}

// CEP and telephone as every screen shows them: 01310-100, (11) 98765-4321.
QString Cep(int cep) {
  // A number has no leading zeros, so 1310100 is padded to 01310100 before the split.
  const QString s = QStringLiteral("%1").arg(cep, 8, 10, QLatin1Char('0'));
  return s.left(5) + u'-' + s.mid(5);
}

QString Phone(const QString& f) {
  if (f.size() == 10) return u'(' + f.left(2) + QStringLiteral(") ") + f.mid(2, 4) + u'-' + f.mid(6);
  if (f.size() == 11) return u'(' + f.left(2) + QStringLiteral(") ") + f.mid(2, 5) + u'-' + f.mid(7);
  return f;
}

// A single line that does not fit its width ends in an ellipsis instead of being cut.
QString Elided(const QPainter& p, const QString& text, double widthPt) {
  // Measures with the font set on the painter at this moment, so a caller sets the font before
  // asking.
  return p.fontMetrics().elidedText(text, Qt::ElideRight, int(widthPt));
}

QString Numero(int n) {
  const QString s = QStringLiteral("%1").arg(n, 9, 10, QLatin1Char('0'));
  return s.left(3) + u'.' + s.mid(3, 3) + u'.' + s.mid(6);
}

QString PaymentName(const QString& tPag, const QString& xPag) {
  static const QHash<QString, QString> names = {
      {QStringLiteral("01"), QStringLiteral("Dinheiro")},         {QStringLiteral("02"), QStringLiteral("Cheque")},
      {QStringLiteral("03"), QStringLiteral("Cartão de Crédito")}, {QStringLiteral("04"), QStringLiteral("Cartão de Débito")},
      {QStringLiteral("05"), QStringLiteral("Crédito Loja")},      {QStringLiteral("10"), QStringLiteral("Vale Alimentação")},
      {QStringLiteral("11"), QStringLiteral("Vale Refeição")},     {QStringLiteral("12"), QStringLiteral("Vale Presente")},
      {QStringLiteral("13"), QStringLiteral("Vale Combustível")},  {QStringLiteral("15"), QStringLiteral("Boleto Bancário")},
      {QStringLiteral("16"), QStringLiteral("Depósito Bancário")}, {QStringLiteral("17"), QStringLiteral("Pix")},
      {QStringLiteral("90"), QStringLiteral("Sem pagamento")}};
  if (tPag == u"99") return xPag.isEmpty() ? QStringLiteral("Outros") : xPag;
  return names.value(tPag, QStringLiteral("Outros"));
}

void DrawCode128(QPainter& p, const QRectF& r, const QString& text) {
  const std::vector<int> w = EncodeCode128(text);
  int modules = 0;
  for (int x : w) modules += x;
  // The unit is whatever makes the symbol fill the rectangle exactly, so the quiet zone is left to
  // the caller. A 44-digit key takes start, 22 pairs, check and stop: 24 x 11 + 13 = 277 modules,
  // about 0.27 mm each on the 76 mm that PaintA4 gives.
  const double unit = r.width() / modules;
  double x = r.left();
  for (size_t i = 0; i < w.size(); ++i) {
    if (i % 2 == 0) p.fillRect(QRectF(x, r.top(), unit * w[i], r.height()), Qt::black);
    x += unit * w[i];
  }
}

void DrawQr(QPainter& p, const QRectF& r, const QString& text, const DanfeQrEncoder& encoder) {
  // An empty std::function would throw std::bad_function_call when called; this gives the caller
  // the same exception type as the other barcode errors.
  if (!encoder) throw EBarcode(QStringLiteral("DANFE NFC-e sem codificador de QR Code."));
  int size = 0;
  const std::vector<bool> dark = encoder(text, size);
  const double cell = r.width() / (size + 8);  // four modules of quiet zone on each side
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x)
      if (dark[size_t(y * size + x)]) p.fillRect(QRectF(r.left() + (x + 4) * cell, r.top() + (y + 4) * cell, cell, cell), Qt::black);
}

// A labelled box of the A4 layout: small caption on top, value below, cut
// with an ellipsis to the box; with AShrink the value's type gets smaller
// until it fits whole instead (the access key).
void Box(QPainter& p, double x, double y, double w, double h, const QString& caption, const QString& value,
         Qt::Alignment align = Qt::AlignLeft, bool AShrink = false) {
  p.setPen(QPen(Qt::black, 0.5));
  p.drawRect(QRectF(Mm(x), Mm(y), Mm(w), Mm(h)));
  // The font set here stays on the shared painter after the return, so PaintA4 has to set its own
  // again before it draws text directly.
  QFont f = DocFont();
  f.setPointSizeF(5);
  p.setFont(f);
  p.drawText(QRectF(Mm(x + 0.8), Mm(y + 0.4), Mm(w - 1.6), Mm(2.5)), Qt::AlignLeft | Qt::AlignTop,
             Elided(p, caption, Mm(w - 1.6)));
  f.setPointSizeF(7.5);
  p.setFont(f);
  // Shrunk until the eliding below leaves it whole: a width measured apart
  // from it can differ by a fraction and still cost the text its end.
  if (AShrink)
    for (double size = 7.5; size > 5 && Elided(p, value, Mm(w - 1.6)) != value; size -= 0.25) {
      f.setPointSizeF(size - 0.25);
      p.setFont(f);
    }
  p.drawText(QRectF(Mm(x + 0.8), Mm(y + 2.6), Mm(w - 1.6), Mm(h - 2.8)), int(align) | Qt::AlignVCenter | Qt::TextSingleLine,
             Elided(p, value, Mm(w - 1.6)));
}

// The A4 layout's vertical steps (mm): page top, header block, a row of boxes,
// the gap before a section and its title, an item row, the footer line and the
// additional-data box.
constexpr double kTop = 7, kHeaderH = 32, kRowH = 7, kGap = 1.5, kTitleH = 3.2, kItemH = 4, kFooterY = 284,
                 kInfoH = 30;
// These sums repeat the steps of PaintA4 and must change with it: 7 + 32 + 14 + 1.5 + 3.2 + 4 puts
// the first item row of a later page at 61.7 mm. The first page adds the recipient, tax and
// transport sections, 56.1 mm more, and starts its items at 117.8.
constexpr double kPageItemsTop = kTop + kHeaderH + 2 * kRowH + kGap + kTitleH + kItemH;
constexpr double kFirstItemsTop = kPageItemsTop + (kGap + kTitleH + 3 * kRowH) + (kGap + kTitleH + 2 * kRowH) +
                                  (kGap + kTitleH + kRowH);
// Item rows may run down to 283 mm, or to 248.3 on the page that also holds the additional data.
constexpr double kItemsEnd = kFooterY - 1, kLastItemsEnd = kItemsEnd - (kGap + kTitleH + kInfoH);

// How many items each page carries: as many as fit, the last page keeping
// room for the additional data (a page of its own when nothing else fits).
// The "Fatura/Duplicatas" block on the first page: the invoice row and up to six instalments a row.
constexpr int kDupsPerRow = 6;
double CobrHeight(const nfe::Cobranca& c) {
  if (!c.Present()) return 0;
  // Rounds up to whole rows: eight instalments make (8 + 5) / 6 = 2 and the invoice a third, so
  // the block takes 4.7 + 21 = 25.7 mm. PaintA4 has to advance y by the same amount, or the item
  // rows would miss their planned place.
  const int rows = (int(c.dup.size()) + kDupsPerRow - 1) / kDupsPerRow + (c.nFat.isEmpty() ? 0 : 1);
  return kGap + kTitleH + rows * kRowH;
}

std::vector<size_t> A4ItemsPerPage(size_t AItems, double AFirstExtra) {
  std::vector<size_t> pages;
  size_t left = AItems;
  for (;;) {
    const double top = pages.empty() ? kFirstItemsTop + AFirstExtra : kPageItemsTop;
    const size_t onLast = size_t((kLastItemsEnd - top) / kItemH), onPage = size_t((kItemsEnd - top) / kItemH);
    // Without instalments the first page holds 32 rows if it is also the last and 41 if not; later
    // pages hold 46 and 55. So 100 items split into 41, 55 and 4, while 35 all go on the first
    // page and leave a second one with 0 rows for the additional data. A note without items still
    // gets one page.
    if (left <= onLast) {
      pages.push_back(left);
      return pages;
    }
    const size_t take = std::min(onPage, left);
    pages.push_back(take);
    left -= take;
  }
}

// A section title in the gap above its boxes, clear of the borders on both sides.
double Section(QPainter& p, QFont& f, double L, double y, const QString& title) {
  // Bold is undone before the return but the size stays at 6.5, so callers set the size they need.
  // The returned y is where the boxes under the title start.
  f.setPointSizeF(6.5);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QPointF(Mm(L), Mm(y + kGap + kTitleH - 0.9)), title);
  f.setBold(false);
  p.setFont(f);
  return y + kGap + kTitleH;
}

QString StatusLine(const nfe::Note& n, const DanfeOptions& o) {
  // The order is a ranking: a notice hides even an existing protocol, a protocol hides the
  // contingency text, and the last line remains for tpEmis 1 without a protocol.
  if (!o.notice.isEmpty()) return o.notice;
  if (n.prot && !n.prot->nProt.isEmpty()) return n.prot->nProt + QStringLiteral(" ") + n.prot->dhRecbto;
  if (n.ide.tpEmis != 1) return QStringLiteral("EMITIDA EM CONTINGÊNCIA - pendente de autorização");
  return QStringLiteral("SEM PROTOCOLO DE AUTORIZAÇÃO");
}

void PaintA4(QPdfWriter& w, const nfe::Note& n, const DanfeOptions& o) {
  QPainter p(&w);
  const QString key = nfe::AccessKey(n);
  // Margins of 7 mm on both sides fill the 210 mm of A4: 7 + 196 + 7.
  const double L = 7, W = 196;
  // Planned before any painting because the header of the first page already prints the number of
  // pages.
  const std::vector<size_t> perPage = A4ItemsPerPage(n.items.size(), CobrHeight(n.cobr));
  const int pages = int(perPage.size());
  size_t item = 0;
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) w.newPage();
    double y = kTop;
    // Header: issuer, DANFE block, key.
    p.setPen(QPen(Qt::black, 0.5));
    p.drawRect(QRectF(Mm(L), Mm(y), Mm(80), Mm(32)));
    QFont f = DocFont();
    f.setPointSizeF(9);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 2), Mm(y + 2), Mm(76), Mm(10)), Qt::AlignCenter | Qt::TextWordWrap, n.emitter.xNome);
    f.setBold(false);
    f.setPointSizeF(6.5);
    p.setFont(f);
    const nfe::Address& a = n.emitter.ender;
    p.drawText(QRectF(Mm(L + 2), Mm(y + 13), Mm(76), Mm(18)), Qt::AlignCenter | Qt::TextWordWrap,
               a.xLgr + QStringLiteral(", ") + a.nro + (a.xCpl.isEmpty() ? QString() : u' ' + a.xCpl) + u'\n' + a.xBairro +
                   QStringLiteral(" - ") + a.xMun + u'/' + a.UF + QStringLiteral(" - CEP ") +
                   Cep(a.CEP) + (a.fone.isEmpty() ? QString() : QStringLiteral("\nFone: ") + Phone(a.fone)));

    p.drawRect(QRectF(Mm(L + 80), Mm(y), Mm(34), Mm(32)));
    f.setPointSizeF(12);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 80), Mm(y + 1), Mm(34), Mm(6)), Qt::AlignCenter, QStringLiteral("DANFE"));
    f.setPointSizeF(5.5);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 81), Mm(y + 7), Mm(32), Mm(7)), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Documento Auxiliar da Nota Fiscal Eletrônica"));
    f.setPointSizeF(7);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 81), Mm(y + 14), Mm(32), Mm(8)), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("0 - ENTRADA\n1 - SAÍDA    [ %1 ]").arg(n.ide.tpNF));
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 81), Mm(y + 22), Mm(32), Mm(9)), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Nº %1\nSÉRIE %2  FOLHA %3/%4").arg(Numero(n.ide.nNF)).arg(n.ide.serie).arg(page).arg(pages));
    f.setBold(false);

    p.drawRect(QRectF(Mm(L + 114), Mm(y), Mm(W - 114), Mm(32)));
    // Starts and ends 3 mm inside the borders of its block, which is the quiet zone that
    // DrawCode128 leaves to its caller.
    DrawCode128(p, QRectF(Mm(L + 117), Mm(y + 2), Mm(W - 120), Mm(11)), key);
    Box(p, L + 114, y + 14, W - 114, 7, QStringLiteral("CHAVE DE ACESSO"), FormatAccessKey(key), Qt::AlignCenter, true);
    f.setPointSizeF(6);
    p.setFont(f);
    p.drawText(QRectF(Mm(L + 116), Mm(y + 22), Mm(W - 118), Mm(10)), Qt::AlignCenter | Qt::TextWordWrap,
               QStringLiteral("Consulta de autenticidade no portal nacional da NF-e www.nfe.fazenda.gov.br/portal ou no "
                              "site da Sefaz Autorizadora"));
    // Has to equal kHeaderH, just as the steps of 7 that follow have to equal kRowH; otherwise the
    // items would start elsewhere than A4ItemsPerPage assumed.
    y += 32;
    Box(p, L, y, 114, 7, QStringLiteral("NATUREZA DA OPERAÇÃO"), n.ide.natOp);
    Box(p, L + 114, y, W - 114, 7, QStringLiteral("PROTOCOLO DE AUTORIZAÇÃO DE USO"), StatusLine(n, o), Qt::AlignCenter);
    y += 7;
    Box(p, L, y, 66, 7, QStringLiteral("INSCRIÇÃO ESTADUAL"), n.emitter.IE);
    Box(p, L + 66, y, 65, 7, QStringLiteral("INSCRIÇÃO MUNICIPAL"), n.emitter.IM);
    Box(p, L + 131, y, W - 131, 7, QStringLiteral("CNPJ"), Doc(n.emitter.CNPJ));
    y += kRowH;

    if (page == 1) {
      y = Section(p, f, L, y, QStringLiteral("DESTINATÁRIO / REMETENTE"));
      const nfe::Address& d = n.dest.ender;
      Box(p, L, y, 120, 7, QStringLiteral("NOME / RAZÃO SOCIAL"), n.dest.xNome);
      Box(p, L + 120, y, 46, 7, QStringLiteral("CNPJ / CPF"), Doc(n.dest.CNPJ.isEmpty() ? n.dest.CPF : n.dest.CNPJ));
      Box(p, L + 166, y, W - 166, 7, QStringLiteral("DATA DA EMISSÃO"), n.ide.dhEmi.toString(QStringLiteral("dd/MM/yyyy")));
      y += 7;
      // Without the hasAddress test an absent address would still print the ", " between street
      // and number, and Cep() would pad a 0 to 00000-000 in its box.
      Box(p, L, y, 100, 7, QStringLiteral("ENDEREÇO"), n.dest.hasAddress ? d.xLgr + QStringLiteral(", ") + d.nro : QString());
      Box(p, L + 100, y, 46, 7, QStringLiteral("BAIRRO / DISTRITO"), d.xBairro);
      Box(p, L + 146, y, 20, 7, QStringLiteral("CEP"), n.dest.hasAddress ? Cep(d.CEP) : QString());
      Box(p, L + 166, y, W - 166, 7, QStringLiteral("DATA DA SAÍDA"), n.ide.dhSaiEnt.isValid() ? n.ide.dhSaiEnt.toString(QStringLiteral("dd/MM/yyyy")) : QString());
      y += 7;
      Box(p, L, y, 80, 7, QStringLiteral("MUNICÍPIO"), d.xMun);
      Box(p, L + 80, y, 12, 7, QStringLiteral("UF"), d.UF);
      Box(p, L + 92, y, 40, 7, QStringLiteral("FONE / FAX"), Phone(d.fone));
      Box(p, L + 132, y, W - 132, 7, QStringLiteral("INSCRIÇÃO ESTADUAL"), n.dest.IE);
      y += kRowH;

      if (n.cobr.Present()) {
        y = Section(p, f, L, y, QStringLiteral("Fatura/Duplicatas"));
        if (!n.cobr.nFat.isEmpty()) {
          const double fw = W / 4;
          Box(p, L, y, fw, 7, QStringLiteral("FATURA"), n.cobr.nFat);
          Box(p, L + fw, y, fw, 7, QStringLiteral("VALOR ORIGINAL"), Br(n.cobr.vOrig), Qt::AlignRight);
          Box(p, L + 2 * fw, y, fw, 7, QStringLiteral("DESCONTO"), Br(n.cobr.vDesc), Qt::AlignRight);
          Box(p, L + 3 * fw, y, fw, 7, QStringLiteral("VALOR LÍQUIDO"), Br(n.cobr.vLiq), Qt::AlignRight);
          y += kRowH;
        }
        const double dw = W / kDupsPerRow;
        for (size_t i = 0; i < n.cobr.dup.size(); ++i) {
          const nfe::Duplicata& d = n.cobr.dup[i];
          const int col = int(i % kDupsPerRow);
          Box(p, L + col * dw, y, dw, 7,
              QStringLiteral("Nº %1 - VENC. %2").arg(d.nDup, d.dVenc.toString(QStringLiteral("dd/MM/yyyy"))), Br(d.vDup),
              Qt::AlignRight);
          // A row ends when its sixth column is filled or the instalments run out. With eight of
          // them y moves after the sixth and after the eighth, which are the two rows CobrHeight
          // counted.
          if (col == kDupsPerRow - 1 || i + 1 == n.cobr.dup.size()) y += kRowH;
        }
      }

      y = Section(p, f, L, y, QStringLiteral("CÁLCULO DO IMPOSTO"));
      const nfe::Totals& t = n.total;
      const double cw = W / 6;
      Box(p, L, y, cw, 7, QStringLiteral("BASE DE CÁLC. DO ICMS"), Br(t.vBC), Qt::AlignRight);
      Box(p, L + cw, y, cw, 7, QStringLiteral("VALOR DO ICMS"), Br(t.vICMS), Qt::AlignRight);
      Box(p, L + 2 * cw, y, cw, 7, QStringLiteral("VALOR DO FCP"), Br(t.vFCP), Qt::AlignRight);
      Box(p, L + 3 * cw, y, cw, 7, QStringLiteral("VALOR DO PIS"), Br(t.vPIS), Qt::AlignRight);
      Box(p, L + 4 * cw, y, cw, 7, QStringLiteral("VALOR DA COFINS"), Br(t.vCOFINS), Qt::AlignRight);
      Box(p, L + 5 * cw, y, cw, 7, QStringLiteral("V. TOTAL PRODUTOS"), Br(t.vProd), Qt::AlignRight);
      y += 7;
      Box(p, L, y, cw, 7, QStringLiteral("VALOR DO FRETE"), Br(t.vFrete), Qt::AlignRight);
      Box(p, L + cw, y, cw, 7, QStringLiteral("VALOR DO SEGURO"), Br(t.vSeg), Qt::AlignRight);
      Box(p, L + 2 * cw, y, cw, 7, QStringLiteral("DESCONTO"), Br(t.vDesc), Qt::AlignRight);
      Box(p, L + 3 * cw, y, cw, 7, QStringLiteral("OUTRAS DESPESAS"), Br(t.vOutro), Qt::AlignRight);
      Box(p, L + 4 * cw, y, cw, 7, QStringLiteral("V. ICMS DESONERADO"), Br(t.vICMSDeson), Qt::AlignRight);
      Box(p, L + 5 * cw, y, cw, 7, QStringLiteral("VALOR TOTAL DA NOTA"), Br(t.vNF), Qt::AlignRight);
      y += kRowH;
      static const char* fretes[] = {"0 - Por conta do emitente", "1 - Por conta do destinatário", "2 - Por conta de terceiros",
                                     "3 - Próprio do remetente",  "4 - Próprio do destinatário",   "", "", "", "",
                                     "9 - Sem transporte"};
      y = Section(p, f, L, y, QStringLiteral("TRANSPORTADOR / VOLUMES TRANSPORTADOS"));
      Box(p, L, y, W, 7, QStringLiteral("FRETE POR CONTA"),
          n.modFrete >= 0 && n.modFrete <= 9 ? QString::fromUtf8(fretes[n.modFrete]) : QString::number(n.modFrete));
      y += kRowH;
    }

    // Items: the columns add up to the page's width between the margins.
    y = Section(p, f, L, y, QStringLiteral("DADOS DOS PRODUTOS / SERVIÇOS"));
    f.setBold(true);
    struct Col {
      const char* title;
      double w;
    };
    // The widths add up to 196, the W of the page. The cells array below follows this order and
    // has to keep the same thirteen entries, since one index walks both.
    static const Col cols[] = {{"CÓDIGO", 16}, {"DESCRIÇÃO", 44}, {"NCM", 14}, {"CST", 9}, {"CFOP", 9}, {"UN", 8},
                               {"QTD.", 14},   {"V. UNIT.", 16},  {"V. TOTAL", 16}, {"V. DESC.", 13}, {"BC ICMS", 14},
                               {"V. ICMS", 12}, {"ALÍQ.", 11}};
    double x = L;
    f.setPointSizeF(5);
    p.setFont(f);
    for (const Col& c : cols) {
      p.drawRect(QRectF(Mm(x), Mm(y), Mm(c.w), Mm(4)));
      p.drawText(QRectF(Mm(x), Mm(y), Mm(c.w), Mm(4)), Qt::AlignCenter, QString::fromUtf8(c.title));
      x += c.w;
    }
    y += 4;
    f.setBold(false);
    f.setPointSizeF(5.5);
    p.setFont(f);
    // The limit is the running index plus this page's share; a share of 0 skips the loop and
    // leaves the table with its header row only.
    const size_t limit = std::min(n.items.size(), item + perPage[size_t(page - 1)]);
    for (; item < limit; ++item) {
      const nfe::Item& it = n.items[item];
      // The CST column joins the origin digit and the tax code, taking CSOSN when it is filled:
      // origin 0 with CSOSN 102 prints 0102. Quantity and unit price keep four decimals, the other
      // amounts two.
      const QString cells[] = {it.cProd,
                               it.xProd,
                               it.NCM,
                               QString::number(it.icms.orig) + (it.icms.CSOSN.isEmpty() ? it.icms.CST : it.icms.CSOSN),
                               it.CFOP,
                               it.uCom,
                               Br(it.qCom, 4),
                               Br(it.vUnCom, 4),
                               Br(it.vProd),
                               Br(it.vDesc),
                               Br(it.icms.vBC.value_or(Money())),
                               Br(it.icms.vICMS.value_or(Money())),
                               Br(it.icms.pICMS.value_or(Money()))};
      x = L;
      for (size_t c = 0; c < std::size(cols); ++c) {
        p.drawText(QRectF(Mm(x + 0.5), Mm(y), Mm(cols[c].w - 1), Mm(4)),
                   (c == 1 || c == 0 ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter | Qt::TextSingleLine,
                   Elided(p, cells[c], Mm(cols[c].w - 1)));
        x += cols[c].w;
      }
      // The pen also colours text, so it goes back to black before the next row is written.
      p.setPen(QPen(Qt::lightGray, 0.3));
      p.drawLine(QPointF(Mm(L), Mm(y + 4)), QPointF(Mm(L + W), Mm(y + 4)));
      p.setPen(QPen(Qt::black, 0.5));
      y += 4;
    }

    if (page == pages) {
      // The box keeps its place however few items there are: max() gives 248.3, the title takes
      // 4.7, and the box runs from 253 to 283, just above the footer line. The row count planned
      // for the last page keeps y from passing 248.3.
      y = Section(p, f, L, std::max(y, kLastItemsEnd), QStringLiteral("DADOS ADICIONAIS"));
      f.setPointSizeF(6);
      p.setFont(f);
      p.drawRect(QRectF(Mm(L), Mm(y), Mm(W), Mm(kInfoH)));
      QString info = n.infCpl;
      if (!n.infAdFisco.isEmpty()) info += QStringLiteral("\nInf. fisco: ") + n.infAdFisco;
      if (n.ide.tpEmis != 1 && !n.ide.xJust.isEmpty())
        info += QStringLiteral("\nContingência desde %1: %2").arg(n.ide.dhCont.toString(QStringLiteral("dd/MM/yyyy HH:mm")), n.ide.xJust);
      p.drawText(QRectF(Mm(L + 1), Mm(y + 1), Mm(W - 2), Mm(28)), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, info);
    }
    f.setPointSizeF(5.5);
    p.setFont(f);
    p.drawText(QRectF(Mm(L), Mm(kFooterY), Mm(W), Mm(4)), Qt::AlignRight, o.systemName);
  }
}

// Paints the whole receipt on a single page and hands back the y it reached plus 3 mm through
// usedMm. The same code serves for measuring and for printing, so a new block needs no separate
// height calculation, but its layout must come out the same in both passes whatever heightMm is.
void PaintNfce(QPdfWriter& w, const nfe::Note& n, const DanfeOptions& o, double heightMm, double* usedMm) {
  QPainter p(&w);
  const double L = 3, W = 74;
  double y = 3;
  QFont f = DocFont();
  // Measures the wrapped text with the same rectangle and flags it is drawn with, then moves y by
  // that height. The height comes back in points while y is in millimetres, hence the division by
  // kPt; 0.6 mm separates one text from the next.
  auto line = [&](const QString& text, double size, bool bold = false, Qt::Alignment al = Qt::AlignHCenter) {
    f.setPointSizeF(size);
    f.setBold(bold);
    p.setFont(f);
    const QRectF r(Mm(L), Mm(y), Mm(W), Mm(heightMm));
    const QRectF b = p.boundingRect(r, int(al) | Qt::AlignTop | Qt::TextWordWrap, text);
    p.drawText(r, int(al) | Qt::AlignTop | Qt::TextWordWrap, text);
    y += b.height() / kPt + 0.6;
  };
  // Both texts share one rectangle, aligned to opposite sides, and y grows by the font's height
  // instead of a measured one. Nothing wraps or elides here, so the two have to fit in 74 mm
  // together.
  auto pair = [&](const QString& left, const QString& right, double size = 7, bool bold = false) {
    f.setPointSizeF(size);
    f.setBold(bold);
    p.setFont(f);
    const QRectF r(Mm(L), Mm(y), Mm(W), Mm(5));
    p.drawText(r, Qt::AlignLeft | Qt::AlignTop, left);
    p.drawText(r, Qt::AlignRight | Qt::AlignTop, right);
    y += QFontMetricsF(f).height() / kPt + 0.5;
  };
  auto rule = [&] {
    p.setPen(QPen(Qt::black, 0.4, Qt::DashLine));
    p.drawLine(QPointF(Mm(L), Mm(y)), QPointF(Mm(L + W), Mm(y)));
    p.setPen(QPen(Qt::black));
    y += 1.2;
  };

  p.setPen(Qt::black);
  const nfe::Address& a = n.emitter.ender;
  line(n.emitter.xNome, 8, true);
  line(QStringLiteral("CNPJ: %1  IE: %2").arg(Doc(n.emitter.CNPJ), n.emitter.IE), 6.5);
  line(a.xLgr + QStringLiteral(", ") + a.nro + QStringLiteral(" - ") + a.xBairro + QStringLiteral(" - ") + a.xMun + u'/' + a.UF, 6.5);
  rule();
  line(QStringLiteral("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica"), 7, true);
  if (!o.notice.isEmpty()) line(o.notice, 7.5, true);
  if (n.ide.tpAmb == 2) line(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), 7, true);
  if (n.ide.tpEmis == 9) line(QStringLiteral("EMITIDA EM CONTINGÊNCIA\nPendente de autorização"), 7.5, true);
  rule();
  pair(QStringLiteral("Código  Descrição"), QStringLiteral("Qtde  Un  Vl Unit  Vl Total"), 6, true);
  for (const nfe::Item& it : n.items) {
    // An item takes a description that may wrap and, below it, a line of figures with no left
    // text: 1.5 kg at 10.00 reads "1,500 kg x 10,00   15,00".
    line(it.cProd + QStringLiteral("  ") + it.xProd, 6.5, false, Qt::AlignLeft);
    pair(QString(), Br(it.qCom, 3) + u' ' + it.uCom + QStringLiteral(" x ") + Br(it.vUnCom) + QStringLiteral("   ") + Br(it.vProd), 6.5);
  }
  rule();
  pair(QStringLiteral("Qtde. total de itens"), QString::number(n.items.size()));
  // This is the products' total; discount, surcharge and freight get a line only when they are not
  // zero. The amount to pay is the note's own vNF and is not added up here.
  pair(QStringLiteral("Valor total R$"), Br(n.total.vProd));
  if (!n.total.vDesc.IsZero()) pair(QStringLiteral("Desconto R$"), Br(n.total.vDesc));
  if (!n.total.vOutro.IsZero()) pair(QStringLiteral("Acréscimo R$"), Br(n.total.vOutro));
  if (!n.total.vFrete.IsZero()) pair(QStringLiteral("Frete R$"), Br(n.total.vFrete));
  pair(QStringLiteral("Valor a pagar R$"), Br(n.total.vNF), 8, true);
  pair(QStringLiteral("FORMA DE PAGAMENTO"), QStringLiteral("VALOR PAGO R$"), 6, true);
  for (const nfe::Payment& pg : n.pag) pair(PaymentName(pg.tPag, pg.xPag), Br(pg.vPag));
  if (!n.vTroco.IsZero()) pair(QStringLiteral("Troco R$"), Br(n.vTroco));
  rule();
  line(QStringLiteral("Consulte pela Chave de Acesso em\n") + n.urlChave, 6.5);
  line(FormatAccessKey(nfe::AccessKey(n)), 6);
  rule();
  if (!n.dest.present)
    line(QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO"), 7, true);
  else
    line(QStringLiteral("CONSUMIDOR - %1 %2").arg(n.dest.CNPJ.isEmpty() ? QStringLiteral("CPF") : QStringLiteral("CNPJ"),
                                                   Doc(n.dest.CNPJ.isEmpty() ? n.dest.CPF : n.dest.CNPJ)) +
             (n.dest.xNome.isEmpty() ? QString() : u'\n' + n.dest.xNome),
         7, true);
  rule();
  line(QStringLiteral("NFC-e nº %1  Série %2  %3").arg(Numero(n.ide.nNF)).arg(n.ide.serie).arg(n.ide.dhEmi.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))), 7, true);
  if (n.prot && !n.prot->nProt.isEmpty()) {
    line(QStringLiteral("Protocolo de autorização: ") + n.prot->nProt, 6.5);
    line(QStringLiteral("Data de autorização: ") + n.prot->dhRecbto, 6.5);
  }
  if (!n.qrCode.isEmpty()) {
    const double side = 42;
    // Centred on the 80 mm roll: 3 + (74 - 42) / 2 = 19 mm from either edge. The 42 mm include the
    // quiet zone.
    DrawQr(p, QRectF(Mm(L + (W - side) / 2), Mm(y), Mm(side), Mm(side)), n.qrCode, o.qrEncoder);
    y += side + 1;
  }
  if (!n.infCpl.isEmpty()) line(n.infCpl, 6, false);
  if (!n.infAdFisco.isEmpty()) line(n.infAdFisco, 6, false);
  line(o.systemName, 5.5);
  *usedMm = y + 3;
}

}  // namespace

QString FormatAccessKey(const QString& key) {
  QString out;
  // The space goes before a block, and not before the first, so none trails at the end. A 44-digit
  // key gives eleven blocks; a remainder shorter than four forms the last one.
  for (qsizetype i = 0; i < key.size(); i += 4) {
    if (!out.isEmpty()) out += u' ';
    out += key.mid(i, 4);
  }
  return out;
}

// The painter is a local of the Paint functions, and ending it on their return completes the PDF,
// so the bytes are whole before they are handed back. The array is declared ahead of the buffers
// that write into it and outlives them.
QByteArray DanfePdf(const nfe::Note& note, const DanfeOptions& options) {
  QByteArray bytes;
  if (note.ide.mod == 65) {
    // Roll paper: measure on a tall page first, then paint again at the height used.
    double used = 0;
    {
      // This buffer keeps its bytes to itself and goes away with the block; only the measured
      // height survives the first pass.
      QBuffer scratch;
      scratch.open(QIODevice::WriteOnly);
      QPdfWriter w(&scratch);
      // Both passes use the same resolution, because text measured at another one could wrap at
      // other places than the printed text.
      w.setResolution(72);
      w.setPageSize(QPageSize(QSizeF(80, 2000), QPageSize::Millimeter));
      w.setPageMargins(QMarginsF(0, 0, 0, 0));
      PaintNfce(w, note, options, 2000, &used);
    }
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QPdfWriter w(&buf);
    w.setResolution(72);
    w.setTitle(QStringLiteral("DANFE NFC-e"));
    w.setCreator(options.systemName);
    w.setPageSize(QPageSize(QSizeF(80, std::max(used, 60.0)), QPageSize::Millimeter));
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    // The height goes in by value, so the final write to the same variable does not disturb the
    // painting.
    PaintNfce(w, note, options, used, &used);
  } else {
    QBuffer buf(&bytes);
    buf.open(QIODevice::WriteOnly);
    QPdfWriter w(&buf);
    w.setResolution(72);
    w.setTitle(QStringLiteral("DANFE"));
    w.setCreator(options.systemName);
    w.setPageSize(QPageSize(QPageSize::A4));
    // With zero margins the origin is the corner of the paper, and the 7 mm borders come from
    // PaintA4's own coordinates.
    w.setPageMargins(QMarginsF(0, 0, 0, 0));
    PaintA4(w, note, options);
  }
  return bytes;
}
