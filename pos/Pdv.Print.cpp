/*
 * Turns a finished sale into paper on an ESC/POS printer. PrintReceipt reads the printer settings
 * and hands over to PrintReceiptWith, which chooses between the DANFE NFC-e, built from the stored
 * XML of the note, and a plain coupon built from the receipt alone. Both are first laid out as
 * tagged text in QString, where widths are counted in characters, then converted to code page 850
 * and queued in the printer's buffer, which goes out on Send. Free text must pass EscapeTags
 * before it is joined to tags. The functions that return a QString message use an empty one for
 * success.
 */
#include "Pdv.Print.h"

#include <QDateTime>
#include <QStringList>
#include <QVariant>
#include <algorithm>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Format.h"
#include "IniFile.h"
#include "NfeDocument.h"
#include "UI.QRCode.Encoder.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

QString Dec2(Money v) { return FormatDecimals(v, 2); }

// Words of `text` in lines of at most `cols` characters; a word longer than a
// line is split.
QStringList Wrap(const QString& text, int cols) {
  QStringList out;
  // Besides having no sensible layout, a width of zero or less would keep the splitting loop below
  // from ever shortening its word.
  if (cols <= 0) return {text};
  for (const QString& para : text.split(u'\n')) {
    // A paragraph that fits keeps its own spacing, indent included; blank ones are dropped. Only
    // longer ones go through simplified(), which collapses runs of spaces.
    if (para.size() <= cols) {
      if (!para.trimmed().isEmpty()) out << para;
      continue;
    }
    QString line;
    for (QString word : para.simplified().split(u' ', Qt::SkipEmptyParts)) {
      // The pending line is flushed first so that the pieces stay in reading order. At 10 columns
      // a word of 23 characters gives two full lines and a rest of 3, which the next words may
      // still join.
      while (word.size() > cols) {
        if (!line.isEmpty()) {
          out << line;
          line.clear();
        }
        out << word.left(cols);
        word = word.mid(cols);
      }
      if (line.isEmpty())
        line = word;
      else if (line.size() + 1 + word.size() <= cols)
        line += u' ' + word;
      else {
        out << line;
        line = word;
      }
    }
    if (!line.isEmpty()) out << line;
  }
  return out;
}

// The key in groups of four, as many groups on a line as fit.
QStringList KeyLines(const QString& key, int cols) {
  QStringList out;
  QString line;
  // A group costs five columns, less one for the first on a line. At 48 columns nine groups fit
  // (44 characters, a tenth would make 49), so a 44-digit key takes two lines, of nine and two
  // groups.
  for (qsizetype i = 0; i < key.size(); i += 4) {
    const QString g = key.mid(i, 4);
    if (line.isEmpty())
      line = g;
    else if (line.size() + 1 + g.size() <= cols)
      line += u' ' + g;
    else {
      out << line;
      line = g;
    }
  }
  if (!line.isEmpty()) out << line;
  return out;
}

QString DocText(const QString& d) { return FormatCpfCnpj(d); }

QString PaymentName(const QString& tPag, const QString& xPag) {
  static const struct {
    const char* code;
    const char* name;
  } kNames[] = {{"01", "Dinheiro"},          {"02", "Cheque"},           {"03", "Cartão de Crédito"},
                {"04", "Cartão de Débito"},  {"05", "Crédito Loja"},     {"10", "Vale Alimentação"},
                {"11", "Vale Refeição"},     {"12", "Vale Presente"},    {"13", "Vale Combustível"},
                {"15", "Boleto Bancário"},   {"16", "Depósito Bancário"}, {"17", "Pix"},
                {"90", "Sem pagamento"}};
  // Code 99 carries its own description in the note, which wins over the generic word; a code
  // absent from the table also ends as "Outros".
  if (tPag == u"99") return xPag.isEmpty() ? QStringLiteral("Outros") : xPag;
  for (const auto& n : kNames)
    if (tPag == QLatin1String(n.code)) return QString::fromUtf8(n.name);
  return QStringLiteral("Outros");
}

QString NumeroNfce(int n) {
  // Padded to nine digits so that the three cuts always find their places: 1234 becomes 000001234
  // and then 000.001.234.
  const QString s = QStringLiteral("%1").arg(n, 9, 10, QLatin1Char('0'));
  return s.left(3) + u'.' + s.mid(3, 3) + u'.' + s.mid(6);
}

QString DataHora(const QString& iso) {
  // A time with an offset is shown in the machine's local time; text that does not parse is
  // printed as it came rather than lost.
  const QDateTime dt = QDateTime::fromString(iso, Qt::ISODate);
  return dt.isValid() ? dt.toLocalTime().toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : iso;
}

// Collects tagged lines; every free text goes through EscapeTags first.
struct Lines {
  int cols;
  QString text;
  // Takes the text as tagged already and escapes nothing, so free text must not come here
  // directly.
  void Raw(const QString& tagged) { text += tagged + kCrLf; }
  void Wrapped(const QString& free, const QString& open = {}, const QString& close = {}) {
    // The tags are put around each line after wrapping, so they take no columns and every line
    // opens and closes its own.
    for (const QString& l : Wrap(EscapeTags(free), cols)) Raw(open + l + close);
  }
  void Pair(const QString& left, const QString& right, bool bold = false) {
    // Bold is added outside the padded line for the same reason: tags counted as characters would
    // pull the right column inwards.
    const QString l = PadLine(EscapeTags(left), EscapeTags(right), cols);
    Raw(bold ? QStringLiteral("<n>") + l + QStringLiteral("</n>") : l);
  }
};

// The DANFE NFC-e of a note as tagged text before and after its QR code;
// `extra` (tagged) closes the part after it.
void BuildDanfe(const nfe::Note& n, int cols, QString& before, QString& after, const QString& extra = {}) {
  Lines a{cols, {}};
  const nfe::Address& e = n.emitter.ender;
  a.Raw(QString());
  a.Raw(QStringLiteral("</ce>"));
  a.Wrapped(n.emitter.xNome, QStringLiteral("<n>"), QStringLiteral("</n>"));
  a.Wrapped(QStringLiteral("CNPJ: %1  IE: %2").arg(DocText(n.emitter.CNPJ), n.emitter.IE));
  a.Wrapped(QStringLiteral("%1, %2 - %3 - %4/%5").arg(e.xLgr, e.nro, e.xBairro, e.xMun, e.UF));
  a.Raw(QStringLiteral("</linha_simples>"));
  a.Wrapped(QStringLiteral("Documento Auxiliar da Nota Fiscal de Consumidor Eletrônica"), QStringLiteral("<n>"),
            QStringLiteral("</n>"));
  // The two notices are independent: a test note issued offline carries both.
  if (n.ide.tpAmb == 2)
    a.Wrapped(QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR FISCAL"), QStringLiteral("<n>"),
              QStringLiteral("</n>"));
  if (n.ide.tpEmis == 9) {
    a.Wrapped(QStringLiteral("EMITIDA EM CONTINGÊNCIA"), QStringLiteral("<n>"), QStringLiteral("</n>"));
    a.Wrapped(QStringLiteral("Pendente de autorização"));
  }
  a.Raw(QStringLiteral("</ae></linha_simples>"));
  a.Pair(QStringLiteral("Código Descrição"), QStringLiteral("Qtde Un x Vl Unit   Vl Total"));
  for (const nfe::Item& it : n.items) {
    // The code and description go in by one two-argument call, which substitutes both in a single
    // pass; a "%3" inside a product code would otherwise be taken for a placeholder.
    a.Wrapped(QStringLiteral("%1 %2 %3").arg(it.nItem, 3, 10, QLatin1Char('0')).arg(it.cProd, it.xProd));
    a.Pair(QStringLiteral("    ") + FormatQty(it.qCom) + u' ' + it.uCom + QStringLiteral(" x ") + Dec2(it.vUnCom),
           Dec2(it.vProd));
    if (it.vDesc > Money()) a.Pair(QStringLiteral("    desconto"), QStringLiteral("-") + Dec2(it.vDesc));
  }
  a.Raw(QStringLiteral("</linha_simples>"));
  a.Pair(QStringLiteral("Qtde. total de itens"), QString::number(n.items.size()));
  // The amounts are the note's own totals, not sums made here, so the paper agrees with the XML.
  // Discount, freight and surcharges appear when they are not zero.
  a.Pair(QStringLiteral("Valor total R$"), Dec2(n.total.vProd));
  if (!n.total.vDesc.IsZero()) a.Pair(QStringLiteral("Desconto R$"), QStringLiteral("-") + Dec2(n.total.vDesc));
  if (!n.total.vFrete.IsZero()) a.Pair(QStringLiteral("Frete R$"), Dec2(n.total.vFrete));
  if (!n.total.vOutro.IsZero()) a.Pair(QStringLiteral("Acréscimos R$"), Dec2(n.total.vOutro));
  a.Pair(QStringLiteral("Valor a pagar R$"), Dec2(n.total.vNF), true);
  a.Pair(QStringLiteral("FORMA DE PAGAMENTO"), QStringLiteral("VALOR PAGO R$"));
  for (const nfe::Payment& p : n.pag) a.Pair(PaymentName(p.tPag, p.xPag), Dec2(p.vPag));
  if (!n.vTroco.IsZero()) a.Pair(QStringLiteral("Troco R$"), Dec2(n.vTroco));
  a.Raw(QStringLiteral("</linha_simples>"));
  a.Raw(QStringLiteral("</ce>"));
  a.Wrapped(QStringLiteral("Consulte pela Chave de Acesso em"), QStringLiteral("<n>"), QStringLiteral("</n>"));
  a.Wrapped(n.urlChave);
  for (const QString& l : KeyLines(nfe::AccessKey(n), cols)) a.Raw(l);
  a.Raw(QStringLiteral("</linha_simples>"));
  if (!n.dest.present) {
    a.Wrapped(QStringLiteral("CONSUMIDOR NÃO IDENTIFICADO"), QStringLiteral("<n>"), QStringLiteral("</n>"));
  } else {
    // A CNPJ takes precedence; without one the CPF is printed.
    const bool cnpj = !n.dest.CNPJ.isEmpty();
    a.Wrapped(QStringLiteral("CONSUMIDOR - %1 %2")
                  .arg(cnpj ? QStringLiteral("CNPJ") : QStringLiteral("CPF"), DocText(cnpj ? n.dest.CNPJ : n.dest.CPF)),
              QStringLiteral("<n>"), QStringLiteral("</n>"));
    if (!n.dest.xNome.isEmpty()) a.Wrapped(n.dest.xNome);
  }
  a.Raw(QStringLiteral("</linha_simples>"));
  a.Wrapped(QStringLiteral("NFC-e nº %1  Série %2").arg(NumeroNfce(n.ide.nNF)).arg(n.ide.serie, 3, 10, QLatin1Char('0')),
            QStringLiteral("<n>"), QStringLiteral("</n>"));
  a.Wrapped(QStringLiteral("Emissão: %1").arg(n.ide.dhEmi.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss"))));
  // A note without a protocol number, such as one still waiting for authorisation, gets neither of
  // these lines.
  if (n.prot && !n.prot->nProt.isEmpty()) {
    a.Wrapped(QStringLiteral("Protocolo de autorização: ") + n.prot->nProt);
    a.Wrapped(QStringLiteral("Data de autorização: ") + DataHora(n.prot->dhRecbto));
  }
  before = a.text;

  // The second part has its own buffer because the QR code goes to the printer as raw bytes
  // between the two texts.
  Lines b{cols, {}};
  if (!n.infCpl.isEmpty()) b.Wrapped(n.infCpl);
  if (!n.infAdFisco.isEmpty()) b.Wrapped(n.infAdFisco);
  // Appended as it is, without escaping or a line end: the block already holds tags and closes its
  // own lines.
  if (!extra.isEmpty()) b.text += extra;
  b.Raw(QStringLiteral("</ae></corte_total>"));
  after = b.text;
}

// The instalments of the receipt's payments as a block of their own (the
// DANFE's payment lines come from the note, which does not carry them).
QString InstalmentsBlock(const TPdvReceipt& receipt, int cols) {
  Lines a{cols, {}};
  for (const TPdvPagamento& p : receipt.Pagamentos) {
    const auto lines = ReceiptInstalments(p);
    if (lines.empty()) continue;
    // The separator is written once, before the first payment that has instalments. With none the
    // result stays empty and BuildDanfe adds nothing.
    if (a.text.isEmpty()) a.Raw(QStringLiteral("</ae></linha_simples>"));
    a.Pair(p.Nome, Dec2(p.Valor));
    for (const auto& [left, right] : lines) a.Pair(left, right);
  }
  return a.text;
}

}  // namespace

std::vector<std::pair<QString, QString>> ReceiptInstalments(const TPdvPagamento& pagamento) {
  std::vector<std::pair<QString, QString>> out;
  // Agreed due dates win over the instalment count: each is listed with its own date and value,
  // and nothing is computed.
  if (!pagamento.Vencimentos.empty()) {
    for (const TPdvVencimento& v : pagamento.Vencimentos)
      out.emplace_back(QStringLiteral("    %1 vence %2").arg(v.Parcela, v.Data.toString(QStringLiteral("dd/MM/yyyy"))),
                       Dec2(v.Valor));
    return out;
  }
  // A payment in one go has nothing to list, and callers read the empty list that way.
  if (pagamento.Parcelas < 2) return out;
  // As the card company charges them: equal instalments, the last one taking the cents left.
  const std::vector<Money> v = PdvParcelas(pagamento.Valor, pagamento.Parcelas);
  const int n = int(v.size());
  // Relies on only the last value being able to differ. If PdvParcelas gives 33,33, 33,33 and
  // 33,34, the lines are "2x de" 33,33 and "1x de" 33,34; three equal values give a single "3x
  // de".
  if (v.back() == v.front()) {
    out.emplace_back(QStringLiteral("    %1x de").arg(n), Dec2(v.front()));
  } else {
    out.emplace_back(QStringLiteral("    %1x de").arg(n - 1), Dec2(v.front()));
    out.emplace_back(QStringLiteral("    1x de"), Dec2(v.back()));
  }
  return out;
}

TPdvPrinterConfig TPdvPrinterConfig::Load() { return Load(TErpConfig::FileName()); }

TPdvPrinterConfig TPdvPrinterConfig::Load(const QString& fileName) {
  const IniFile ini(fileName);
  const QString s = QStringLiteral("impressora");
  TPdvPrinterConfig c;
  // The struct's own initial value is the fallback for each key, so a missing key or section
  // leaves that default in place.
  c.Modelo = ini.ReadString(s, QStringLiteral("modelo"), c.Modelo);
  c.Porta = ini.ReadString(s, QStringLiteral("porta"), c.Porta);
  c.Colunas = ini.ReadInteger(s, QStringLiteral("colunas"), c.Colunas);
  c.Automatica = ini.ReadBool(s, QStringLiteral("automatica"), c.Automatica);
  return c;
}

QString EscapeTags(const QString& text) {
  QString s = text;
  // Without "<" no tag can begin. The swap is one character for one, so widths measured before or
  // after it are the same.
  s.replace(u'<', u'(');
  return s;
}

QByteArray ToCp850(const QString& text) { return EscPosCp850(text); }

QString PadLine(const QString& left, const QString& right, int colunas) {
  const qsizetype r = right.size();
  // The right side is never cut, as it holds the amounts; the left gives way and leaves at least
  // one space. At 20 columns an amount of 8 characters allows 11 on the left. An amount as wide as
  // the line or wider drops the left altogether.
  const QString l = r < colunas ? left.left(colunas - r - 1) : QString();
  const qsizetype spaces = colunas - l.size() - r;
  return l + QString(std::max<qsizetype>(spaces, 0), u' ') + right;
}

QString BuildCupom(const TPdvReceipt& receipt, int colunas) {
  QStringList l;
  l << QString();
  l << QStringLiteral("</ce><n>") + EscapeTags(receipt.Loja) + QStringLiteral("</n>");
  if (!receipt.Cnpj.isEmpty()) l << QStringLiteral("CNPJ ") + FormatCpfCnpj(receipt.Cnpj);
  l << QStringLiteral("<n>CUPOM SEM VALOR FISCAL</n>");
  l << QStringLiteral("Venda nº %1  %2")
           .arg(receipt.Numero)
           .arg(QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm")));
  l << QStringLiteral("</ae></linha_simples>");
  for (const TPdvItem& it : receipt.Items) {
    // Cancelled items are skipped but the others keep their sequence numbers, so the list may run
    // 001, 003.
    if (it.Cancelado) continue;
    l << QStringLiteral("%1 %2").arg(it.Seq, 3, 10, QLatin1Char('0')).arg(EscapeTags(it.Descricao));
    // The line shows the value before discount; the discount follows on a line of its own.
    l << PadLine(QStringLiteral("    ") + FormatQty(it.Quantidade) + u' ' + EscapeTags(it.Unidade) +
                     QStringLiteral(" x ") + Dec2(it.PrecoUnit),
                 Dec2(it.Bruto()), colunas);
    if (it.Desconto > Money())
      l << PadLine(QStringLiteral("    desconto"), QStringLiteral("-") + Dec2(it.Desconto), colunas);
  }
  l << QStringLiteral("</linha_simples>");
  l << PadLine(QStringLiteral("Subtotal"), Dec2(receipt.Subtotal), colunas);
  if (receipt.Desconto > Money())
    l << PadLine(QStringLiteral("Descontos"), QStringLiteral("-") + Dec2(receipt.Desconto), colunas);
  l << QStringLiteral("<n>") + PadLine(QStringLiteral("TOTAL R$"), Dec2(receipt.Total), colunas) +
           QStringLiteral("</n>");
  for (const TPdvPagamento& p : receipt.Pagamentos) {
    l << PadLine(EscapeTags(p.Nome), Dec2(p.Valor), colunas);
    for (const auto& [left, right] : ReceiptInstalments(p)) l << PadLine(EscapeTags(left), right, colunas);
  }
  if (receipt.Troco > Money()) l << PadLine(QStringLiteral("Troco"), Dec2(receipt.Troco), colunas);
  l << QStringLiteral("</linha_simples>");
  l << (receipt.CpfNota.isEmpty() ? QStringLiteral("Consumidor não identificado")
                                  : QStringLiteral("Consumidor: ") + FormatCpfCnpj(receipt.CpfNota));
  if (!receipt.FiscalErro.isEmpty()) l << QStringLiteral("</ce><c>NFC-e pendente: será emitida depois.</c>");
  l << QStringLiteral("</ce>Obrigado pela preferência!");
  // join() puts no line end after the last entry, so one is added to keep the cut tag off the
  // closing text.
  return l.join(kCrLf) + kCrLf + QStringLiteral("</corte_total>");
}

std::unique_ptr<EscPosPrinter> NewPosPrinter(const TPdvPrinterConfig& config) {
  auto p = std::make_unique<EscPosPrinter>();
  // Only sets the printer up; opening the port is left to the caller.
  p->Port = config.Porta.trimmed();
  p->Columns = config.Colunas;
  p->LinesBetween = 3;
  return p;
}

void PrintDanfeNfce(EscPosPrinter& printer, const QByteArray& xml, const QString& extra) {
  // The note is read and laid out before the buffer is touched. After that the order matters:
  // text, QR code, then the rest, whose last tag is the cut.
  const nfe::Note note = nfe::ReadNfe(xml);
  QString before, after;
  BuildDanfe(note, printer.Columns, before, after, extra);
  printer.ClearBuffer();
  printer.AddTagged(ToCp850(before));
  if (!note.qrCode.isEmpty()) {
    const TUIQRMatrix m = EncodeQR(note.qrCode, qelMedium);
    // About 40 mm on an 80 mm roll (8 dots a millimetre), less on a narrow one.
    const int quiet = 4;
    const int maxDots = printer.Columns >= 42 ? 320 : 240;
    // The quiet zone counts on both sides. A code of 57 modules is 65 wide with it: 320 / 65 gives
    // 4 dots a module, 260 dots in all, and 240 / 65 gives 3. The upper limit keeps small codes
    // from growing too large, the lower one keeps modules from shrinking to a single dot.
    const int dpm = std::clamp(maxDots / (m.Size + 2 * quiet), 2, 8);
    printer.AddTagged(QByteArrayLiteral("</ce>"));
    // Image data bypasses AddTagged, since any of its bytes may equal "<".
    printer.AddBytes(EscPosModulesRaster(m.Modules, m.Size, dpm, quiet));
    printer.AddBytes(QByteArrayLiteral("\n"));
  }
  printer.AddTagged(ToCp850(after));
  printer.Send();
}

QString PrintReceiptWith(const TPdvReceipt& receipt, const TPdvPrinterConfig& config) {
  if (!config.Configurada()) {
    // The cashier is told whom to call; where to mend it goes to the log.
    qWarning("Impressora não configurada: falta \"porta\" na seção [impressora] do erp.ini.");
    return QStringLiteral("Impressora não configurada: chame o responsável.");
  }
  // A document issued offline is a fiscal document as well: its DANFE is
  // what the consumer must take.
  const QString& status = receipt.Fiscal.Status;
  // Also decides the layout below: while it is empty, whether for lack of a suitable document or
  // of stored XML, the plain coupon is printed.
  QByteArray xml;
  if ((status == u"autorizada" || status == u"contingencia") && receipt.Fiscal.DocumentoId > 0)
    xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :id"),
                      {QVariant::fromValue<qint64>(receipt.Fiscal.DocumentoId)})
              .toUtf8();
  // A failure while opening, laying out or sending becomes a message for the cashier instead of an
  // exception, and the printer object is released on the way out.
  try {
    std::unique_ptr<EscPosPrinter> printer = NewPosPrinter(config);
    printer->Open();
    if (!xml.isEmpty()) {
      // The block is laid out with config.Colunas, the same width NewPosPrinter gave the printer,
      // so its columns line up with the DANFE's.
      PrintDanfeNfce(*printer, xml, InstalmentsBlock(receipt, config.Colunas));
    } else {
      printer->ClearBuffer();
      printer->AddTagged(ToCp850(BuildCupom(receipt, config.Colunas)));
      printer->Send();
    }
  } catch (const std::exception& e) {
    return QStringLiteral("Não imprimiu: ") + UserErrorText(e);
  }
  return {};
}

// The settings are read again for each receipt, so an edited ini file counts from the next print
// on.
QString PrintReceipt(const TPdvReceipt& receipt) { return PrintReceiptWith(receipt, TPdvPrinterConfig::Load()); }
