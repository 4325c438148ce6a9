/*
 * Prints sale receipts to plain files and checks what a printer would receive. A receipt built in
 * memory goes through PrintReceiptWith to a FILE: port in a temporary directory; the bytes are
 * read back, decoded by ReadEscPos and compared line by line, with alignment, weight and images.
 * BuildCupom, PadLine and EscapeTags are also checked on their own, before any device is involved.
 * The database tests store an NFC-e XML first and hand the receipt only its document id and
 * status, which together decide between the fiscal layout with a QR code and the receipt without
 * fiscal value.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QVariant>
#include <chrono>
#include <unistd.h>

#include "Erp.Db.h"
#include "EscPosReader.h"
#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "Pdv.Print.h"
#include "SefazClient.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

Money MPrint(const char* text) { return Money::Parse(QString::fromLatin1(text)); }

// The total is derived, not given: 0.396 at 24.90 is 9.8604, so Bruto gives 9.86, and a discount
// of 1.00 leaves 8.86. A cancelled item keeps its total, so whoever adds up a receipt by hand must
// leave it out.
TPdvItem Item(int seq, const QString& descricao, const char* unidade, const char* qtd, const char* preco,
              const char* desconto = "0", bool cancelado = false) {
  TPdvItem it;
  it.Seq = seq;
  it.Descricao = descricao;
  it.Unidade = QString::fromLatin1(unidade);
  it.Quantidade = MPrint(qtd);
  it.PrecoTabela = it.PrecoUnit = MPrint(preco);
  it.Desconto = MPrint(desconto);
  it.Total = it.Bruto() - it.Desconto;
  it.Cancelado = cancelado;
  return it;
}

TPdvPagamento Pagamento(const QString& nome, const char* valor) {
  TPdvPagamento p;
  p.Nome = nome;
  p.Valor = MPrint(valor);
  return p;
}

// A sale of three lines (one more cancelled) paid in two forms, with change,
// a line discount, a CPF and a pending NFC-e.
TPdvReceipt FullReceipt() {
  // The opening angle brackets in the shop name, an item and a payment form are deliberate:
  // printed raw they could be taken for layout tags.
  TPdvReceipt r;
  r.Numero = 42;
  r.Loja = QStringLiteral("Loja <Centro>");
  r.Cnpj = QStringLiteral("11222333000181");
  r.Items = {Item(1, QStringLiteral("Camiseta <P>"), "UN", "2", "39.90"),
             Item(2, QStringLiteral("Boné"), "UN", "1", "20.00", "0", true),
             Item(3, QStringLiteral("Queijo minas frescal artesanal da serra"), "KG", "0.396", "24.90", "1.00"),
             Item(4, QStringLiteral("Pão"), "UN", "3", "0.75")};
  // These sums are typed by hand and must follow the items: 79.80 + 9.86 + 2.25 = 91.91 without
  // the cancelled line, less 1.00 is 90.91, and 95.00 paid leaves 4.09 of change.
  r.Subtotal = MPrint("91.91");
  r.Desconto = MPrint("1.00");
  r.Total = MPrint("90.91");
  r.Troco = MPrint("4.09");
  r.Pagamentos = {Pagamento(QStringLiteral("Dinheiro"), "50.00"),
                  Pagamento(QStringLiteral("Cartão <débito> Visa Electron Internacional"), "45.00")};
  r.CpfNota = QStringLiteral("52998224725");
  r.FiscalErro = QStringLiteral("SEFAZ fora do ar");
  r.Fiscal.Status = QStringLiteral("pendente");
  return r;
}

// `left`, `spaces` blanks and `right`.
QString L(const char* left, int spaces, const char* right) {
  return QString::fromUtf8(left) + QString(spaces, u' ') + QString::fromUtf8(right);
}

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  // A file that cannot be opened gives a marker text instead of nothing, so a receipt that was not
  // written shows up as such in the failure message.
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<sem arquivo>");
}

// Leaves the model at its default, so the tests that care about the model set it themselves
// afterwards.
TPdvPrinterConfig FileConfig(const QString& path, int colunas = 48) {
  TPdvPrinterConfig c;
  c.Porta = QStringLiteral("FILE:") + path;
  c.Colunas = colunas;
  return c;
}

}  // namespace

TEST(PdvPrint, TheReceiptWithoutFiscalValuePrintsItsLines) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("cupom.bin"));
  // The receipt carries the minute of printing, which may turn while it is being printed; the time
  // is therefore taken on both sides of the call.
  const QString before = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  ASSERT_EQ(PrintReceiptWith(FullReceipt(), FileConfig(file, 32)), QString());
  const QString after = QDateTime::currentDateTime().toString(QStringLiteral("dd/MM/yyyy HH:mm"));
  const QByteArray bytes = ReadFile(file);
  const EscPosRead r = ReadEscPos(bytes);

  EXPECT_TRUE(bytes.startsWith(QByteArray::fromHex("1b401b7402")));  // reset, code page 850
  EXPECT_TRUE(bytes.endsWith(QByteArray::fromHex("1d5600")));        // full cut
  EXPECT_EQ(r.cuts, 1);
  EXPECT_TRUE(r.unknown.isEmpty()) << r.unknown.join(u',').toStdString();
  EXPECT_TRUE(bytes.contains("P\xC6o"));  // "ã" as code page 850

  const QString rule(32, u'-');
  // Each padded line fills the 32 columns exactly: the first quantity line has 16 characters on
  // the left, 11 blanks and 5 on the right. The cheese description runs to 43 characters and is
  // expected whole.
  const QStringList expected = {
      QString(),
      QStringLiteral("Loja (Centro>"),  // "<" forms no tag
      QStringLiteral("CNPJ 11.222.333/0001-81"),
      QStringLiteral("CUPOM SEM VALOR FISCAL"),
      QStringLiteral("Venda nº 42  ") + before,
      rule,
      QStringLiteral("001 Camiseta (P>"),
      L("    2 UN x 39,90", 11, "79,80"),
      // the cancelled line 2 is not printed; a description is never cut
      QStringLiteral("003 Queijo minas frescal artesanal da serra"),
      L("    0,396 KG x 24,90", 8, "9,86"),
      L("    desconto", 15, "-1,00"),
      QStringLiteral("004 Pão"),
      L("    3 UN x 0,75", 13, "2,25"),
      rule,
      L("Subtotal", 19, "91,91"),
      L("Descontos", 18, "-1,00"),
      L("TOTAL R$", 19, "90,91"),
      L("Dinheiro", 19, "50,00"),
      L("Cartão (débito> Visa Elect", 1, "45,00"),  // cut so that one blank stays
      L("Troco", 23, "4,09"),
      rule,
      QStringLiteral("Consumidor: 529.982.247-25"),
      QStringLiteral("NFC-e pendente: será emitida depois."),
      QStringLiteral("Obrigado pela preferência!"),
      QString(), QString(), QString(),  // three lines between receipts
  };
  QStringList texts = r.Texts();
  // When the minute turned during the call, the time line is swapped for the expected one, so that
  // the whole list can still be compared in one go. The size test keeps the index valid if the
  // output is short.
  if (texts.size() > 4 && texts[4] == QStringLiteral("Venda nº 42  ") + after) texts[4] = expected[4];
  EXPECT_EQ(texts, expected);

  // Centred header, left body, centred closing; bold shop, title and total;
  // the pending notice condensed.
  ASSERT_EQ(r.lines.size(), size_t(expected.size()));
  // The indexes follow the expected list: 1 to 4 are the header, 5 to 21 run from the first rule
  // to the consumer line, 22 is the pending notice and 23 the thanks. The size assertion above
  // keeps them in range.
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(r.lines[i].align, 1) << i;
  for (int i = 5; i <= 21; ++i) EXPECT_EQ(r.lines[i].align, 0) << i;
  EXPECT_EQ(r.lines[22].align, 1);
  EXPECT_EQ(r.lines[23].align, 1);
  for (int i = 0; i < int(r.lines.size()); ++i) {
    EXPECT_EQ(r.lines[i].bold, i == 1 || i == 3 || i == 16) << i;
    EXPECT_EQ(r.lines[i].condensed, i == 22) << i;
  }
}

// A card paid in instalments and the store credit's schedule are printed under
// their payments; a payment at once has nothing under it.
TEST(PdvPrint, InstalmentsAndTheStoreCreditScheduleGoUnderTheirPayments) {
  // The new payments no longer add up to the receipt's total; the printing does not depend on
  // that, so the totals can stay as they were.
  TPdvReceipt r = FullReceipt();
  TPdvPagamento cartao = Pagamento(QStringLiteral("Cartão de crédito"), "100.00");
  // 100.00 in three does not divide evenly: two parts of 33.33 leave 33.34 for the last. Equal
  // parts share one printed line, hence "2x" followed by "1x".
  cartao.Parcelas = 3;
  TPdvPagamento crediario = Pagamento(QStringLiteral("Crediário"), "60.00");
  crediario.Tipo = QStringLiteral("crediario");
  crediario.Parcelas = 2;
  // For the store credit the printed parts come from these due dates, not from a division of the
  // value.
  crediario.Vencimentos = {{QStringLiteral("1/2"), QDate(2027, 1, 16), MPrint("30.00")},
                           {QStringLiteral("2/2"), QDate(2027, 2, 15), MPrint("30.00")}};
  // 60.00 in six divides evenly, so a single line covers all the instalments.
  TPdvPagamento seis = Pagamento(QStringLiteral("Cartão"), "60.00");
  seis.Parcelas = 6;
  r.Pagamentos = {Pagamento(QStringLiteral("Dinheiro"), "10.00"), cartao, crediario, seis};
  EXPECT_TRUE(ReceiptInstalments(r.Pagamentos[0]).empty());
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("cupom.bin"));
  ASSERT_EQ(PrintReceiptWith(r, FileConfig(file, 32)), QString());
  const QStringList texts = ReadEscPos(ReadFile(file)).Texts();
  // The block is located by its first payment line, which keeps the test independent of how many
  // lines come before it. The assertion stops a missing line, index -1, from being used as a
  // start.
  const qsizetype at = texts.indexOf(L("Dinheiro", 19, "10,00"));
  ASSERT_GE(at, 0) << texts.join(u'\n').toStdString();
  // Nine lines: four payments, two groups for the card in three, two due dates and one group for
  // the card in six.
  EXPECT_EQ(texts.mid(at, 9), (QStringList{L("Dinheiro", 19, "10,00"), L("Cartão de crédito", 9, "100,00"),
                                           L("    2x de", 18, "33,33"), L("    1x de", 18, "33,34"),
                                           L("Crediário", 18, "60,00"), L("    1/2 vence 16/01/2027", 3, "30,00"),
                                           L("    2/2 vence 15/02/2027", 3, "30,00"), L("Cartão", 21, "60,00"),
                                           L("    6x de", 18, "10,00")}))
      << texts.join(u'\n').toStdString();
}

TEST(PdvPrint, OptionalLinesStayOutAndPadLineFitsTheColumns) {
  // CNPJ, discount, change, CPF and fiscal state are left unset, so each of their lines has to
  // disappear instead of printing empty or zero.
  TPdvReceipt r;
  r.Numero = 7;
  r.Loja = QStringLiteral("Mercadinho");
  r.Items = {Item(1, QStringLiteral("Arroz"), "UN", "1", "25.00")};
  r.Subtotal = r.Total = MPrint("25.00");
  r.Pagamentos = {Pagamento(QStringLiteral("Pix"), "25.00")};
  // BuildCupom returns the text with its layout tags still in it, which is why the expected lines
  // below show them; the decoded files of the other tests no longer have them.
  const QStringList lines = BuildCupom(r, 48).split(QStringLiteral("\r\n"));
  EXPECT_EQ(lines.size(), 15);
  EXPECT_EQ(lines[2], QStringLiteral("<n>CUPOM SEM VALOR FISCAL</n>"));  // no CNPJ line
  EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("desconto"), Qt::CaseInsensitive));
  EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("Troco")));
  EXPECT_FALSE(lines.join(u'|').contains(QStringLiteral("pendente")));
  EXPECT_EQ(lines[12], QStringLiteral("Consumidor não identificado"));
  EXPECT_EQ(lines[13], QStringLiteral("</ce>Obrigado pela preferência!"));
  EXPECT_EQ(lines[14], QStringLiteral("</corte_total>"));

  struct Case {
    const char* left;
    const char* right;
    int cols;
    const char* line;
  };
  // The right text wins over the left one. With 20 columns and "1,00" there is room for 20 - 4 - 1
  // = 15 letters; a right text of 21 characters is printed whole, past the width, because an
  // amount must not be cut.
  const Case cases[] = {
      {"Subtotal", "10,00", 20, "Subtotal       10,00"},  // seven blanks
      {"abcdefghijklmnopqrstuvwxyz", "1,00", 20, "abcdefghijklmno 1,00"},
      {"abc", "12345678901234567", 20, "ab 12345678901234567"},  // one blank stays
      {"abc", "12345678901234567890", 20, "12345678901234567890"},  // no room: the left text goes
      {"abc", "123456789012345678901", 20, "123456789012345678901"},
      {"", "", 5, "     "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.left);
    const QString line = PadLine(QString::fromLatin1(c.left), QString::fromLatin1(c.right), c.cols);
    EXPECT_EQ(line, QString::fromLatin1(c.line));
  }
  // Only the opening bracket is replaced, one character for one, so no tag can form and the column
  // counts stay right.
  EXPECT_EQ(EscapeTags(QStringLiteral("<n>a</n>")), QStringLiteral("(n>a(/n>"));
}

TEST(PdvPrint, SettingsNoPrinterAndPrinterFailures) {
  QTemporaryDir dir;
  const QString ini = dir.filePath(QStringLiteral("erp.ini"));
  {
    const TPdvPrinterConfig c = TPdvPrinterConfig::Load(ini);  // no file: the defaults
    EXPECT_EQ(c.Modelo, QStringLiteral("EscPosEpson"));
    EXPECT_EQ(c.Porta, QString());
    EXPECT_EQ(c.Colunas, 48);
    EXPECT_FALSE(c.Automatica);
  }
  QFile f(ini);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  // Section and key names come in mixed case, after another section, and the port holds nothing
  // but blanks, which has to count as not configured.
  f.write("[banco]\nhost=x\n[Impressora]\nModelo=EscPosBematech\ncolunas=40\nautomatica=1\nporta=   \n");
  f.close();
  const TPdvPrinterConfig c = TPdvPrinterConfig::Load(ini);
  EXPECT_EQ(c.Modelo, QStringLiteral("EscPosBematech"));
  EXPECT_EQ(c.Colunas, 40);
  EXPECT_TRUE(c.Automatica);
  EXPECT_FALSE(c.Configurada());
  // A blank port prints nothing and touches no device. The cashier is told
  // whom to call, in his words; the station file is named in the log only.
  static QStringList logged;
  // Static because the message handler is a plain function pointer, so its lambda can capture
  // nothing. It is cleared because a repeated run in the same process would still hold the earlier
  // messages.
  logged.clear();
  const QtMessageHandler before = qInstallMessageHandler(
      [](QtMsgType, const QMessageLogContext&, const QString& AText) { logged << AText; });
  const QString shown = PrintReceiptWith(FullReceipt(), c);
  // The former handler goes back before the checks, so that later messages take their normal way.
  qInstallMessageHandler(before);
  EXPECT_EQ(shown, QStringLiteral("Impressora não configurada: chame o responsável."));
  EXPECT_FALSE(shown.contains(QStringLiteral("erp.ini")));
  ASSERT_EQ(logged.size(), 1);
  EXPECT_TRUE(logged[0].contains(QStringLiteral("[impressora]")) && logged[0].contains(QStringLiteral("erp.ini")))
      << logged[0].toStdString();

  // A model the layer does not know prints with the Epson commands.
  const QString epson = dir.filePath(QStringLiteral("epson.bin")), outro = dir.filePath(QStringLiteral("outro.bin"));
  TPdvReceipt r = FullReceipt();
  ASSERT_EQ(PrintReceiptWith(r, FileConfig(epson)), QString());
  TPdvPrinterConfig unknown = FileConfig(outro);
  unknown.Modelo = QStringLiteral("ModeloQueNaoExiste");
  ASSERT_EQ(PrintReceiptWith(r, unknown), QString());
  QStringList a = ReadEscPos(ReadFile(epson)).Texts(), b = ReadEscPos(ReadFile(outro)).Texts();
  // Keeps the removal of index 4 valid and makes sure that two empty outputs cannot pass as equal.
  ASSERT_GT(a.size(), 5);
  ASSERT_EQ(a.size(), b.size());
  a.removeAt(4);  // the printing time
  b.removeAt(4);
  EXPECT_EQ(a, b);

  // A network printer that refuses, a device that is not there: the message,
  // at once.
  const TClosedPort closedPort;
  // The port number is known only at run time, so the expected message is built from the same text
  // as the port setting.
  const QString refused = QStringLiteral("TCP:127.0.0.1:%1").arg(closedPort.Port());
  const std::pair<QString, QString> failures[] = {
      {refused, QStringLiteral("Não imprimiu: Não foi possível conectar a %1: conexão recusada.").arg(refused)},
      {QStringLiteral("/dev/usb/lp7-ausente"),
       QStringLiteral("Não imprimiu: Não foi possível abrir /dev/usb/lp7-ausente: dispositivo ou arquivo não "
                      "encontrado.")},
      {QStringLiteral("LPT1"), QStringLiteral("Não imprimiu: Porta de impressora inválida: LPT1 (use "
                                              "TCP:endereço[:porta], um dispositivo /dev/... ou FILE:arquivo).")},
  };
  for (const auto& [porta, message] : failures) {
    SCOPED_TRACE(porta.toStdString());
    TPdvPrinterConfig cfg;
    cfg.Porta = porta;
    // Each port is timed by itself on the steady clock, which a change of the system time does not
    // move. Three seconds is the most a cashier should wait for a refusal.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PrintReceiptWith(FullReceipt(), cfg), message);
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3.0);
  }
}

namespace {

// Supplies the two things the fiscal printing needs: a complete NFC-e XML and a documento_fiscal
// row that holds it. The tests then give a receipt the row's id and status.
class PdvPrintDb : public DbTest {
 protected:
  // An NFC-e as the issuer writes it, with its QR code and the authority's protocol.
  static QByteArray Nfce(int tpEmis, bool protocolo) {
    nfe::Note n = SampleNote(65, 3);
    n.ide.tpEmis = tpEmis;
    // Emission type 9 is the offline contingency, which has to state when it began and why; a
    // normal emission, type 1, carries neither.
    if (tpEmis == 9) {
      n.ide.dhCont = QDateTime(QDate(2026, 12, 17), QTime(10, 0));
      n.ide.xJust = QStringLiteral("Sem comunicacao com o emissor no momento da venda");
    }
    n.dest.present = true;
    n.dest.CPF = QStringLiteral("52998224725");
    n.dest.xNome = QStringLiteral("Maria <da> Silva");
    // The discount on the second item has to be carried through the discount total, the note's
    // value and the payment. 63.12 becomes 62.12, and the payment drops to 72.12 so that the
    // change stays 10.00.
    n.items[1].vDesc = MPrint("1.00");
    n.total.vDesc = MPrint("1.00");
    n.total.vNF -= MPrint("1.00");
    n.pag[0].vPag -= MPrint("1.00");
    nfe::WriteNfe(n);  // fixes cNF and the key
    NfceQrInput in;
    in.chave = nfe::AccessKey(n);
    in.tpAmb = 2;
    in.cscId = QStringLiteral("1");
    in.csc = QStringLiteral("0123456789ABCDEF0123456789ABCDEF");
    in.offline = tpEmis == 9;
    in.dhEmi = n.ide.dhEmi;
    in.vNF = n.total.vNF;
    in.digestValue = QStringLiteral("aGVsbG8gd29ybGQgZGlnZXN0IHZhbHVlIQ==");
    n.qrCode = NfceQrCodeText(NfceQrCodeUrl(QStringLiteral("SP"), 2), in);
    n.urlChave = NfceConsultUrl(QStringLiteral("SP"), 2);
    // Written a second time because the QR code text needs the access key, which the first writing
    // fixed, and the QR code itself has to be part of the XML.
    QByteArray xml = nfe::WriteNfe(n);
    if (protocolo) {
      // The protocol names the key of the note just written. Without it the XML is the bare note,
      // as it stands in a contingency emission that has no authorisation yet.
      const QByteArray prot = QStringLiteral(
                                  "<protNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"4.00\"><infProt>"
                                  "<tpAmb>2</tpAmb><verAplic>SP_NFCE</verAplic><chNFe>%1</chNFe>"
                                  "<dhRecbto>2026-12-17T10:20:35-03:00</dhRecbto><nProt>135260000012345</nProt>"
                                  "<digVal>aGVsbG8=</digVal><cStat>100</cStat><xMotivo>Autorizado o uso da NF-e"
                                  "</xMotivo></infProt></protNFe>")
                                  .arg(in.chave)
                                  .toUtf8();
      xml = nfe::MakeNfeProc(xml, prot);
    }
    return xml;
  }

  // Each row a sale and a number of its own: the database keeps one live note per sale and number.
  static int64_t Documento(const QString& status, const QByteArray& xml) {
    // Static, so the numbers go on rising across the tests of one run and no two rows share a sale
    // or a number.
    static int seq = 0;
    ++seq;
    // An empty XML is stored as null, which gives a row that exists but has no document to print.
    return DbScalarInt(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id, "
                                      "xml) values ('65', 1, 1000 + :n, :s, 'venda', :o, nullif(:x, '')) returning id"),
                       {seq, status, seq, QString::fromUtf8(xml)}, 0);
  }
};

}  // namespace

TEST_F(PdvPrintDb, AnIssuedNfcePrintsItsDanfeWithAQrCodeThatScans) {
  QTemporaryDir dir;
  struct Case {
    const char* status;
    int tpEmis;
    const char* notice;  // a line only this document prints
  };
  const Case cases[] = {{"autorizada", 1, "Protocolo de autorização: 135260000012345"},
                        {"contingencia", 9, "EMITIDA EM CONTINGÊNCIA"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const QByteArray xml = Nfce(c.tpEmis, c.tpEmis == 1);
    // The expected key, address and QR text are read back from the stored XML, the same source
    // that the printing works from.
    const nfe::Note note = nfe::ReadNfe(xml);
    // The receipt's own items and totals differ from the note's on purpose: the lines expected
    // below, such as 62,12 to pay, can only come from the XML.
    TPdvReceipt r = FullReceipt();
    r.Fiscal.Status = QString::fromLatin1(c.status);
    r.Fiscal.DocumentoId = Documento(r.Fiscal.Status, xml);
    TPdvPagamento crediario = Pagamento(QStringLiteral("Crediário"), "30.00");
    crediario.Tipo = QStringLiteral("crediario");
    crediario.Parcelas = 2;
    crediario.Vencimentos = {{QStringLiteral("1/2"), QDate(2027, 1, 16), MPrint("15.00")},
                             {QStringLiteral("2/2"), QDate(2027, 2, 15), MPrint("15.00")}};
    r.Pagamentos.push_back(crediario);
    const QString file = dir.filePath(QStringLiteral("danfe-%1.bin").arg(QString::fromLatin1(c.status)));
    ASSERT_EQ(PrintReceiptWith(r, FileConfig(file)), QString());
    const EscPosRead d = ReadEscPos(ReadFile(file));
    EXPECT_TRUE(d.unknown.isEmpty()) << d.unknown.join(u',').toStdString();
    const QStringList texts = d.Texts();
    const QString all = texts.join(u'\n');
    for (const QString& l : texts) EXPECT_LE(l.size(), 48) << l.toStdString();
    EXPECT_FALSE(all.contains(QStringLiteral("CUPOM SEM VALOR FISCAL")));  // the DANFE and no text receipt
    EXPECT_EQ(d.cuts, 1);
    // The amounts tie together: 63,12 less 1,00 is 62,12, and 72,12 in cash gives 10,00 back. Each
    // padded line fills 48 columns, for example 20 + 27 + 1 for the item count.
    for (const QString& want :
         {QStringLiteral("Loja Acai & Cia Ltda"),  // the layout keeps no accents QStringLiteral("CNPJ: 12.345.678/0001-95  IE: 111222333444"),
          QStringLiteral("EMITIDA EM AMBIENTE DE HOMOLOGAÇÃO - SEM VALOR"), L("Qtde. total de itens", 27, "3"),
          L("Valor total R$", 29, "63,12"), L("Desconto R$", 32, "-1,00"), L("Valor a pagar R$", 27, "62,12"),
          L("Dinheiro", 35, "72,12"), L("Troco R$", 35, "10,00"), QStringLiteral("002 1002 Produto numero 2"),
          L("    2 UN x 10,52", 27, "21,04"), L("    desconto", 31, "-1,00"),
          QStringLiteral("CONSUMIDOR - CPF 529.982.247-25"), QStringLiteral("Maria (da> Silva"),
          QStringLiteral("NFC-e nº 000.000.123  Série 001"), QStringLiteral("Emissão: 17/12/2026 10:20:30"),
          QStringLiteral("Venda 77 - PDV 1"), QString::fromUtf8(c.notice)})
      EXPECT_TRUE(texts.contains(want)) << want.toStdString() << "\n" << all.toStdString();
    // The consultation address may be wrapped over several lines, so it is searched in the lines
    // joined with nothing between them.
    EXPECT_TRUE(texts.join(QString()).contains(note.urlChave));
    // The note carries no instalments: they follow its messages, under their payments' names.
    const qsizetype parcelas = texts.indexOf(L("Crediário", 34, "30,00"));
    ASSERT_GE(parcelas, 0) << all.toStdString();
    EXPECT_EQ(texts.mid(parcelas, 3), (QStringList{L("Crediário", 34, "30,00"), L("    1/2 vence 16/01/2027", 19, "15,00"),
                                                   L("    2/2 vence 15/02/2027", 19, "15,00")}));
    // The authorisation date comes from the protocol, so only the authorised document has it.
    if (c.tpEmis == 1) {
      EXPECT_TRUE(texts.contains(QStringLiteral("Data de autorização: 17/12/2026 10:20:35")));
    }
    // The access key in groups of four, over as many lines as it takes.
    const QString key = nfe::AccessKey(note);
    QString grouped;
    // The 44 digits make eleven groups and, with ten blanks, 54 characters, more than the 48
    // columns. Nine groups fill 44 characters, the blank at index 44 becomes the line break, and
    // the last two groups start at 45.
    for (int i = 0; i < key.size(); i += 4) grouped += (grouped.isEmpty() ? QString() : QStringLiteral(" ")) + key.mid(i, 4);
    EXPECT_TRUE(all.contains(grouped.left(44)));
    EXPECT_TRUE(texts.contains(grouped.mid(45)));

    // One raster image, centred, that zbarimg reads as the XML's qrCode.
    ASSERT_EQ(d.images.size(), 1u);
    const EscPosReadImage& img = d.images[0];
    EXPECT_LE(img.width, 576);  // fits an 80 mm roll
    EXPECT_GT(img.line, 0);
    EXPECT_EQ(d.lines[img.line].align, 1);
    const QString png = dir.filePath(QStringLiteral("qr-%1.png").arg(QString::fromLatin1(c.status)));
    ASSERT_TRUE(img.ToImage(1).save(png));
    // An independent reader decodes the image, so the test does not rely on the code that drew it.
    // The raw option prints the bare content, whose final line break is trimmed below.
    const ToolResult z = RunTool(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    ASSERT_EQ(z.exitCode, 0) << z.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(z.out).trimmed(), note.qrCode);
    // Guards the comparison above: two empty texts would be equal as well.
    EXPECT_FALSE(note.qrCode.isEmpty());
  }
}

TEST_F(PdvPrintDb, OtherFiscalStatesPrintTheReceiptAndABadXmlIsReported) {
  QTemporaryDir dir;
  const QString file = dir.filePath(QStringLiteral("c.bin"));
  const QByteArray xml = Nfce(1, true);
  // Not issued, or issued without an XML here: the receipt without fiscal value.
  for (const char* status : {"pendente", "rejeitada", "simulada", "autorizada"}) {
    SCOPED_TRACE(status);
    TPdvReceipt r = FullReceipt();
    r.Fiscal.Status = QString::fromLatin1(status);
    // The first three statuses have a readable XML and still get the plain receipt, so the status
    // decides; "autorizada" gets a row without XML, so the status alone is not enough either.
    r.Fiscal.DocumentoId = Documento(r.Fiscal.Status, qstrcmp(status, "autorizada") == 0 ? QByteArray() : xml);
    ASSERT_EQ(PrintReceiptWith(r, FileConfig(file)), QString());
    const QStringList texts = ReadEscPos(ReadFile(file)).Texts();
    EXPECT_TRUE(texts.contains(QStringLiteral("CUPOM SEM VALOR FISCAL")));
    EXPECT_TRUE(ReadEscPos(ReadFile(file)).images.empty());
  }
  // An XML that cannot be read prints nothing and says why.
  TPdvReceipt r = FullReceipt();
  r.Fiscal.Status = QStringLiteral("autorizada");
  r.Fiscal.DocumentoId = Documento(r.Fiscal.Status, "<nfeProc><quebrado>");
  QFile::remove(file);
  // Only the prefix is compared, since the reason after it depends on the XML reader's wording.
  EXPECT_TRUE(PrintReceiptWith(r, FileConfig(file)).startsWith(QStringLiteral("Não imprimiu: ")));
  // The XML look-up itself failing is the caller's to show.
  r.Fiscal.DocumentoId = 1;
  // With the column renamed the query itself fails, whatever the id. That error must reach the
  // caller as an exception and not as a returned message, unlike the unreadable XML above.
  DbExec(QStringLiteral("alter table documento_fiscal rename column xml to xml_antigo"));
  EXPECT_THROW(PrintReceiptWith(r, FileConfig(file)), Exception);
  // The old name has to come back, or whatever uses this database next would fail on the same
  // query.
  DbExec(QStringLiteral("alter table documento_fiscal rename column xml_antigo to xml"));
}
