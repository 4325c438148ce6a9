/*
 * Exercises local issuing of Brazilian fiscal documents (NFC-e, NF-e and NFS-e) against a test
 * database, from building the note to numbering, signing, sending, printing and cancelling. Three
 * fixtures stack on one another: the first seeds a shop and works in simulation, the second adds a
 * certificate and real mode, the third adds services for NFS-e. Helpers insert sales and orders as
 * rows, the issuer turns them into documento_fiscal rows, and the checks read the returned result,
 * the stored XML, the printed PDF and the requests a fake authority received. Tests in a suite
 * share the seeded rows and the company row, so a test that changes company columns or tax rules
 * has to put them back unless TearDown does.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <array>
#include <map>
#include <atomic>
#include <functional>
#include <thread>
#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFileInfo>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryFile>
#include <QRegularExpression>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "Erp.Sync.Pdv.h"
#include "FakeHttpServer.h"
#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "SefazClient.h"
#include "TestDb.h"
#include "TestSupport.h"

namespace {

// int64_t is a plain long on 64-bit Linux, for which QVariant has no exact constructor, so the
// value is wrapped as qlonglong explicitly instead of leaving an ambiguous conversion at the call
// sites.
QVariant LLocal(int64_t v) { return QVariant::fromValue<qlonglong>(v); }
// Amounts and quantities are written as decimal text and parsed by Money, so no binary
// floating-point literal enters the figures that the checks compare to the cent. The text is read
// as Latin-1, which is enough for digits and a point.
QVariant M(const char* v) { return QVariant::fromValue(Money::Parse(QString::fromLatin1(v))); }

// One line of a sale or an order. The total is given apart from quantity and price and nothing
// here multiplies them, which is how a line gets a discount of its own: quantity 3 at 3.50 with
// total 10 stands for 10.50 less 0.50.
struct ItemRow {
  int64_t produto;
  const char* qtd;
  const char* preco;
  const char* total;
};

// A shop in São Paulo with a general tax rule, three products and the usual payment forms.
class FiscalLocal : public DbTest {
 protected:
  // Row ids looked up once by SetUpTestSuite. They are static members of the base fixture, so the
  // derived suites use the same variables and fill them again when their own SetUpTestSuite calls
  // this one.
  static inline int64_t user = 0, customerCpf = 0, customerRj = 0, prodA = 0, prodB = 0, prodC = 0;
  static inline int64_t cash = 0, credit = 0, other = 0;

  // Seeds the data once for the suite. Much of it is left untidy on purpose of the checks: the
  // state is ' sp ' with spaces, the CNPJ, NCM and postal code carry punctuation, one customer has
  // an empty house number. The expected XML holds the cleaned forms, such as 12345678000195 and
  // 61091000, so tidying these values here would make those checks prove nothing. The base call
  // comes first because the script runs on the shared connection.
  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      update empresa set razao_social = 'Loja Teste Ltda', nome_fantasia = 'Loja Teste', cnpj = '12.345.678/0001-95',
        ie = '111.222.333.444', uf = ' sp ', cidade = 'São Paulo', cod_municipio = 3550308, logradouro = 'Rua A',
        numero = '10', bairro = 'Centro', cep = '01001-000', crt = 3, fiscal_modo = 'simulacao', fiscal_ambiente = 2,
        csc_id = '000001', csc_token = 'CSC-DE-TESTE-0123456789';
      insert into usuario (nome, login) values ('Caixa', 'caixa');
      insert into pessoa (nome, cpf_cnpj, cliente) values ('Maria Silva', '529.982.247-25', true);
      insert into pessoa (nome, cpf_cnpj, ie, cliente, logradouro, numero, bairro, cidade, uf, cod_municipio, cep)
        values ('Cliente Rio S/A', '11.222.333/0001-81', '12.345.678', true, 'Av. Rio', '', 'Centro', 'Rio de Janeiro',
                'RJ', 3304557, '20000-000');
      insert into regra_fiscal (descricao, cfop, cst_icms, aliq_icms, base_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins)
        values ('Geral', '5102', '00', 18, 100, '01', 1.65, '01', 7.6);
      insert into produto (codigo, descricao, preco_venda, ncm, ean) values ('A1', 'Camiseta Algodão', 10, '6109.10.00', '7891000315507');
      insert into produto (codigo, descricao, preco_venda, ncm, ean) values ('B2', 'Boné', 3.33, '65050090', '7891000315508');
      insert into produto (codigo, descricao, preco_venda, ncm, ean) values ('C3', 'Meia', 7, '61159500', 'abc');
      insert into forma_pagamento (nome, tipo, tpag) values ('Dinheiro', 'dinheiro', '01');
      insert into forma_pagamento (nome, tipo, tpag) values ('Crédito', 'credito', '03');
      insert into forma_pagamento (nome, tipo, tpag) values ('Vale da casa', 'outros', '77');
    )SQL"));
    auto id = [](const QString& sql) { return DbScalarInt(sql, {}, 0); };
    user = id(QStringLiteral("select id from usuario where login = 'caixa'"));
    customerCpf = id(QStringLiteral("select id from pessoa where nome = 'Maria Silva'"));
    customerRj = id(QStringLiteral("select id from pessoa where nome = 'Cliente Rio S/A'"));
    prodA = id(QStringLiteral("select id from produto where codigo = 'A1'"));
    prodB = id(QStringLiteral("select id from produto where codigo = 'B2'"));
    prodC = id(QStringLiteral("select id from produto where codigo = 'C3'"));
    cash = id(QStringLiteral("select id from forma_pagamento where tpag = '01'"));
    credit = id(QStringLiteral("select id from forma_pagamento where tpag = '03'"));
    other = id(QStringLiteral("select id from forma_pagamento where tpag = '77'"));
  }

  // The configuration is copied before a test or a derived SetUp changes it, which is what lets
  // TearDown restore it. The timeout of 1500 ms has to stay well under the 4000 ms that the silent
  // fakes hold an answer, or the no-answer cases would receive one; raising it also lengthens
  // those tests.
  void SetUp() override {
    DbTest::SetUp();
    savedConfig = ErpConfig();
    TErpFiscalLocal::TimeoutMs = 1500;
    QDir().mkpath(QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe"));
  }
  // Brings back the configuration, drops the SEFAZ address override and returns the company to
  // simulation with crt 3. Other company columns, the number counters, the tax rules and the
  // separate NFS-e address override are not touched here, so a test that changes those restores
  // them itself.
  void TearDown() override {
    ErpConfig() = savedConfig;
    SetSefazEndpointOverride(QString());
    DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao', crt = 3"));
  }

  // Inserts a finished sale with its lines and payments and returns its id. The total is stored as
  // given, so a difference from the sum of the lines is what the builder later has to treat as a
  // discount or a surcharge. A customer of 0 and an empty CPF become null through nullif. An empty
  // payment list is allowed and leaves the sale without payment rows.
  static int64_t Sale(const std::vector<ItemRow>& items, const char* total, std::vector<std::pair<int64_t, const char*>> pays,
                      const QString& cpfNota = QString(), int64_t cliente = 0) {
    const int64_t v = DbScalarInt(QStringLiteral("insert into venda (pdv, operador_id, cliente_id, cpf_nota, status, total) "
                                                 "values (1, :u, nullif(:c, 0), nullif(:n, ''), 'finalizada', :t) returning id"),
                                  {LLocal(user), LLocal(cliente), cpfNota, M(total)}, 0);
    int seq = 0;
    // Lines are numbered from 1 in list order, and the det[1], det[2] lookups in the checks count
    // on that order. The row is inserted by selecting from produto, so the description comes from
    // the product, and an id that matches no product would insert no line at all.
    for (const ItemRow& i : items)
      DbExec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                            "select :v, :s, p.id, p.descricao, :q, :pu, :t from produto p where p.id = :p"),
             {LLocal(v), ++seq, M(i.qtd), M(i.preco), M(i.total), LLocal(i.produto)});
    for (auto& [forma, valor] : pays)
      DbExec(QStringLiteral("insert into venda_pagamento (venda_id, forma_pagamento_id, valor) values (:v, :f, :x)"),
             {LLocal(v), LLocal(forma), M(valor)});
    return v;
  }

  // The order counterpart of Sale, used for NF-e. Freight is its own column and the total passed
  // in already contains it, as in 170.00 of goods plus 10.01 of freight giving 180.01. The order
  // starts as 'aberto', which the later checks compare with 'faturado' after issuing. A customer
  // or payment form of 0 is stored as null.
  static int Order(const std::vector<ItemRow>& items, const char* frete, const char* total, int64_t cliente, int64_t forma,
                   int parcelas = 1) {
    const int o = int(DbScalarInt(QStringLiteral("insert into pedido_venda (cliente_id, status, frete, total, forma_pagamento_id, "
                                                 "parcelas) values (nullif(:c, 0), 'aberto', :f, :t, nullif(:fp, 0), :p) returning id"),
                                  {LLocal(cliente), M(frete), M(total), LLocal(forma), parcelas}, 0));
    for (const ItemRow& i : items)
      DbExec(QStringLiteral("insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, total) "
                            "select :o, p.id, p.descricao, :q, :pu, :t from produto p where p.id = :p"),
             {o, M(i.qtd), M(i.preco), M(i.total), LLocal(i.produto)});
    return o;
  }

  // Writes a copy of the note, so the component that the test goes on inspecting keeps its Note as
  // the builder left it.
  static QByteArray Xml(const std::unique_ptr<TNFeComponent>& c) {
    nfe::Note n = c->Note;
    return nfe::WriteNfe(n);
  }

  // The condition is pasted into the statement and only the values are bound, so callers pass
  // fixed text; "true" counts the whole table. The fallback is -1 because a count can't be
  // negative, so a failed read can't be mistaken for an empty result.
  static int Count(const QString& where, const QVariantList& values = {}) {
    return int(DbScalarInt(QStringLiteral("select count(*) from documento_fiscal where ") + where, values, -1));
  }

  // The configuration as it stood before the test. Tests may set the station series, server name,
  // station key or contact freely and rely on TearDown to copy this back.
  TErpConfig savedConfig;
};

// Reads a PDF through the external pdftotext program, which has to be installed. The final "-"
// sends the text to standard output, and -layout keeps the visual columns, so a label and the
// value printed beside it stay on one line and can be searched as one string.
QString PdfText(const QString& path) {
  const ToolResult r = RunTool(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
  return QString::fromUtf8(r.out);
}

}  // namespace

// ---- building ------------------------------------------------------------------

TEST_F(FiscalLocal, NfceSpreadsTheSaleDiscountAndReadsPayments) {
  // Items 20.00 + 10.00 (after its own 0.50 discount) + 6.99; the sale totals 33.00.
  const int64_t v = Sale({{prodA, "2", "10", "20"}, {prodB, "3", "3.50", "10"}, {prodC, "1", "6.99", "6.99"}}, "33.00",
                         {{cash, "20"}, {credit, "10"}, {other, "5"}}, QStringLiteral("123.456.789-0"));
  const auto c = BuildNFCe(SharedConnection(), v);
  const QByteArray x = Xml(c);
  // D = 36.99 - 33 = 3.99: 2.16 and 1.08 by weight, the last item takes the rest (0.75).
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:vDesc")), u"2.16");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:vDesc")), u"1.58");  // own 0.50 + share 1.08
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:vDesc")), u"0.75");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ICMSTot/n:vNF")), u"33.00");
  // The total discount is the lines' own 0.50 plus the spread 3.99. Gross goods are 20.00 + 10.50
  // + 6.99 = 37.49, and 37.49 - 4.49 gives the 33.00 of vNF, so the note's totals close against
  // the sale.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ICMSTot/n:vDesc")), u"4.49");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:ICMS00/n:vICMS")), u"3.21");  // 17.84 * 18%
  // PIS is taken on the discounted item without leaving out its ICMS: 17.84 * 1.65% = 0.294, so
  // 0.29. With the 3.21 of ICMS deducted it would be 0.24.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:PISAliq/n:vPIS")), u"0.29");
  // A 10-digit CPF is no recipient; a wrong check digit and letters give "SEM GTIN".
  EXPECT_EQ(XPathCount(x, QStringLiteral("//n:dest")), 0);
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:cEAN")), u"7891000315507");
  // This code shares its first twelve digits with the first product's. Weighting them 1 and 3 in
  // turn sums to 73, so the check digit has to be 7; the first code ends in 7 and is kept, this
  // one ends in 8.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:cEAN")), u"SEM GTIN");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:cEAN")), u"SEM GTIN");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:NCM")), u"61091000");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:detPag[2]/n:card/n:tpIntegra")), u"2");
  // The house form of payment is stored with tpag 77 and goes out as 99, with its own name as the
  // description in xPag.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:detPag[3]/n:tPag")), u"99");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:detPag[3]/n:xPag")), u"Vale da casa");
  // Payments are 20 + 10 + 5 = 35.00 for a sale of 33.00, so 2.00 is change. The payments
  // themselves are not cut down to the total.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:pag/n:vTroco")), u"2.00");
  // The sale's id depends on the database sequence, so the pattern leaves the number open and pins
  // only the wording and the till.
  EXPECT_TRUE(XPathText(x, QStringLiteral("//n:infCpl")).contains(QRegularExpression(QStringLiteral("^Venda \\d+ - PDV 1$"))));
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ide/n:cUF")), u"35");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:emit/n:CNPJ")), u"12345678000195");
  // A build-only issuer never needs the real CSC.
  EXPECT_EQ(c->CscToken, u"BRUMA0ENSAIO0NADA0DE0TRIBUTO0XYZW00");

  // A customer whose document matches becomes the named recipient.
  const int64_t v2 = Sale({{prodA, "1", "10", "10"}}, "12.00", {}, QString(), customerCpf);
  const QByteArray x2 = Xml(BuildNFCe(SharedConnection(), v2));
  EXPECT_EQ(XPathText(x2, QStringLiteral("//n:dest/n:CPF")), u"52998224725");
  EXPECT_EQ(XPathText(x2, QStringLiteral("//n:dest/n:xNome")), u"Maria Silva");
  EXPECT_EQ(XPathText(x2, QStringLiteral("//n:det[1]//n:vOutro")), u"2.00");  // a surcharge, not a discount
  // The sale has no payment rows, and the builder fills in a single payment of type 01 for the
  // whole 12.00, surcharge included.
  EXPECT_EQ(XPathText(x2, QStringLiteral("//n:detPag/n:tPag")), u"01");
  EXPECT_EQ(XPathText(x2, QStringLiteral("//n:detPag/n:vPag")), u"12.00");
}

TEST_F(FiscalLocal, NfeForAnotherStateSpreadsFreightAndTurnsTheCfop) {
  // Two rules tied to an NCM are added beside the general one, and the second and third products
  // have to pick them up while the first stays on the general rule. They differ on purpose in tax
  // situation, CFOP and classification, so the same note covers three ways of writing an item.
  DbExec(QStringLiteral("insert into regra_fiscal (descricao, ncm, cfop, cst_icms, aliq_icms, base_icms, motivo_deson, "
                        "cst_pis, cst_cofins, cclass_trib, aliq_cbs, aliq_ibs_uf, aliq_ibs_mun) "
                        "values ('Bonés', '65050090', '5102', '20', 12, 99.99, 9, '07', '07', '200034', 0.9, 0.1, 0.05)"));
  DbExec(QStringLiteral("insert into regra_fiscal (descricao, ncm, cfop, cst_icms, cclass_trib, aliq_cbs) "
                        "values ('Meias', '61159500', '1102', '41', '410999', 0.9)"));
  // Goods of 100, 50 and 20 sum to 170, and the freight of 10.01 is spread by weight: 5.888 gives
  // 5.89, 2.944 gives 2.94 and the last item takes the remaining 1.18. The three shares therefore
  // add up to 10.01 exactly, which the totals check needs.
  const int o = Order({{prodA, "1", "100", "100"}, {prodB, "1", "50", "50"}, {prodC, "1", "20", "20"}}, "10.01", "180.01",
                      customerRj, other, 3);
  const QByteArray x = Xml(BuildNFe(SharedConnection(), o));
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ide/n:idDest")), u"2");
  // The shop is in SP and the customer in RJ, so the 5102 of the rule is turned into 6102. The
  // rule written as 1102 is left alone, so the change applies to a CFOP that starts with 5, not to
  // whatever the rule holds.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:CFOP")), u"6102");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:CFOP")), u"1102");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[1]//n:vFrete")), u"5.89");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:vFrete")), u"2.94");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:vFrete")), u"1.18");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ICMSTot/n:vFrete")), u"10.01");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ICMSTot/n:vNF")), u"180.01");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:transp/n:modFrete")), u"0");
  // The customer has a state registration, and that decides three fields together: the taxpayer
  // indicator is 1, the registration goes out as bare digits, and the sale is not marked as one to
  // a final consumer.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:dest/n:indIEDest")), u"1");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:dest/n:IE")), u"12345678");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:ide/n:indFinal")), u"0");
  // The layout wants a house number, and this customer's is an empty string, so the builder puts
  // S/N in its place.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:dest/n:enderDest/n:nro")), u"S/N");
  // Three instalments on the order make this a payment by term. The payment form is again the
  // house one, so its name follows in xPag.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:detPag/n:indPag")), u"1");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:detPag/n:xPag")), u"Vale da casa");
  // Relief of CST 20: 52.93 / (1 - 12%) * (1 - 12% * 0.01%) - 52.93.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:ICMS20/n:vICMSDeson")), u"7.22");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:ICMS20/n:motDesICMS")), u"9");
  // IBS/CBS with the 60% reduction of the classification; a "410" class carries CST and class only.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:gIBSUF/n:gRed/n:pAliqEfet")), u"0.0400");
  // Effective rate is the nominal rate less 60%: 0.9 * 0.4 = 0.36 for CBS and 0.1 * 0.4 = 0.04 for
  // the state part of IBS, both written with four decimals.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[2]//n:gCBS/n:gRed/n:pAliqEfet")), u"0.3600");
  // The CST of the IBS/CBS group is the first three digits of the classification, so the rule
  // stores only the six-digit class.
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:IBSCBS/n:CST")), u"410");
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:IBSCBS/n:cClassTrib")), u"410999");
  EXPECT_EQ(XPathCount(x, QStringLiteral("//n:det[3]//n:gIBSCBS")), 0);
  EXPECT_EQ(XPathText(x, QStringLiteral("//n:det[3]//n:ICMS40/n:CST")), u"41");

  // A relief that rounds to nothing still reports one cent; an NFC-e keeps its CFOP.
  const QByteArray small = Xml(BuildNFCe(SharedConnection(), Sale({{prodB, "1", "0.03", "0.03"}}, "0.03", {})));
  // At 12% the relief on 0.03 is 0.03 / 0.88 - 0.03 = 0.004, which rounds to 0.00. The note still
  // has to show 0.01 here, because the relief was granted and its reason is stated.
  EXPECT_EQ(XPathText(small, QStringLiteral("//n:det[1]//n:ICMS20/n:vICMSDeson")), u"0.01");
  EXPECT_EQ(XPathText(small, QStringLiteral("//n:det[1]//n:CFOP")), u"5102");

  // The tests that follow in this suite expect all three products to fall under the general rule,
  // so the two specific ones are removed again.
  DbExec(QStringLiteral("delete from regra_fiscal where descricao in ('Bonés', 'Meias')"));
}

TEST_F(FiscalLocal, BuildRefusalsNameTheProblem) {
  const int64_t aberta = DbScalarInt(QStringLiteral("insert into venda (pdv, operador_id, status, total) values (1, :u, 'aberta', 1) "
                                                    "returning id"),
                                     {LLocal(user)}, 0);
  // The builds are held as closures and run one by one inside the try below. The sales and orders
  // that some of them need are inserted at that moment, so an exception from a case is caught and
  // compared with that case's message.
  struct Case {
    std::function<void()> build;
    QString message;
  } cases[] = {
      {[&] { BuildNFCe(SharedConnection(), 999999); }, QStringLiteral("Venda 999999 não encontrada.")},
      {[&] { BuildNFCe(SharedConnection(), aberta); }, QStringLiteral("Só venda finalizada pode virar NFC-e.")},
      {[&] { BuildNFe(SharedConnection(), 999999); },
       QStringLiteral("Pedido 999999 não encontrado.")},
      {[&] { BuildNFe(SharedConnection(), Order({{prodA, "1", "1", "1"}}, "0", "1", 0, cash)); },
       QStringLiteral("NF-e exige cliente com CPF ou CNPJ.")},
      {[&] { BuildNFCe(SharedConnection(), Sale({}, "0", {})); }, QStringLiteral("Documento sem itens.")},
  };
  // A build that returns is reported as a missing refusal. Only EErpFiscal is caught: another kind
  // of exception leaves the test and fails it, so a database error can't pass for a polite
  // refusal.
  for (const Case& c : cases) {
    try {
      c.build();
      ADD_FAILURE() << "no refusal for " << c.message.toStdString();
    } catch (const EErpFiscal& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
  // Ending the general rule yesterday leaves the product with no rule in force, while the row
  // itself stays. The message has to quote the product and its NCM as typed, dots included, and
  // say where to add a rule. The end date is cleared again afterwards, since nearly everything
  // else in the suite builds on this rule.
  DbExec(QStringLiteral("update regra_fiscal set vigencia_fim = current_date - 1 where descricao = 'Geral'"));
  try {
    BuildNFCe(SharedConnection(), Sale({{prodA, "1", "10", "10"}}, "10", {}));
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"O produto \"Camiseta Algodão\" (NCM 6109.10.00) não tem regra fiscal vigente. Cadastre uma regra "
                           u"para o NCM, ou a regra geral, em Fiscal > Regras fiscais.");
  }
  DbExec(QStringLiteral("update regra_fiscal set vigencia_fim = null where descricao = 'Geral'"));
}

// ---- simulation, numbering and storage ------------------------------------------

TEST_F(FiscalLocal, SimulationIssuesOnceWithPdfAndNumbersPerSeries) {
  // Fixes the starting point, so the numbers further down can be literals: 40 is issued first and
  // leaves the counter at 41.
  DbExec(QStringLiteral("update empresa set proximo_nfce = 40"));
  // The second argument says whether the station works offline. With false a real company would be
  // sent to the authority; with true, as used in later tests, notes are signed in contingency at
  // once.
  auto fiscal = NewFiscalLocal(SharedConnection(), false);
  const int64_t v = Sale({{prodA, "1", "10", "10"}, {prodB, "2", "3.33", "6.66"}}, "16.66", {{cash, "20"}});
  const TErpFiscalResult r = fiscal->EmitirNFCe(v);
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_EQ(r.Status, u"simulada");
  EXPECT_EQ(r.Modelo, u"65");
  EXPECT_EQ(r.Numero, 40);
  EXPECT_EQ(r.Chave.size(), 44);
  EXPECT_EQ(r.Mensagem, u"Simulação: documento sem valor fiscal (não assinado nem enviado à SEFAZ).");
  EXPECT_EQ(DbScalarInt(QStringLiteral("select documento_fiscal_id from venda where id = :v"), {LLocal(v)}, 0), r.DocumentoId);
  EXPECT_EQ(DbScalarInt(QStringLiteral("select proximo_nfce from empresa"), {}, 0), 41);
  const QByteArray xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(r.DocumentoId)}).toUtf8();
  // The QR code text carries the access key, then fields parted by bars: version 2, the company's
  // environment 2, and the CSC id, which is stored as 000001 and written as 1.
  EXPECT_TRUE(XPathText(xml, QStringLiteral("//n:infNFeSupl/n:qrCode")).contains(QStringLiteral("?p=") + r.Chave + QStringLiteral("|2|2|1|")));
  EXPECT_EQ(XPathCount(xml, QStringLiteral("//ds:Signature")), 0);
  ASSERT_TRUE(r.PdfPath.endsWith(QStringLiteral("/documentos/65/") + r.Chave + QStringLiteral(".pdf"))) << r.PdfPath.toStdString();
  const QString text = PdfText(r.PdfPath);
  EXPECT_TRUE(text.contains(u"16,66"));
  // The print shows the 44-digit key in groups of four parted by spaces, so the check looks for
  // the first two groups with a space between them. The whole key as one string would not be
  // found.
  EXPECT_TRUE(text.contains(r.Chave.left(4) + u' ' + r.Chave.mid(4, 4)));
  EXPECT_TRUE(text.contains(u"SEM VALOR FISCAL"));

  // Again for the same sale: the same document, its PDF written again, no new number.
  QFile::remove(r.PdfPath);
  // Counting the whole table before and after shows that the repeated call neither adds a row for
  // this sale nor leaves a stray one for another origin.
  const int before = Count(QStringLiteral("true"));
  const TErpFiscalResult again = fiscal->EmitirNFCe(v);
  EXPECT_EQ(again.DocumentoId, r.DocumentoId);
  EXPECT_EQ(again.Mensagem, u"Documento já emitido para esta origem.");
  EXPECT_TRUE(QFile::exists(again.PdfPath));
  EXPECT_EQ(Count(QStringLiteral("true")), before);

  // Lowering the company's next number never reuses one; raising it jumps.
  DbExec(QStringLiteral("update empresa set proximo_nfce = 5"));
  // The company's counter says 5, but 40 is already in use in the series, so the next number is
  // 41. Issuing takes the larger of the counter and the highest stored number plus one; with the
  // counter at 100 that rule gives 100.
  EXPECT_EQ(fiscal->EmitirNFCe(Sale({{prodA, "1", "10", "10"}}, "10", {})).Numero, 41);
  DbExec(QStringLiteral("update empresa set proximo_nfce = 100"));
  EXPECT_EQ(fiscal->EmitirNFCe(Sale({{prodA, "1", "10", "10"}}, "10", {})).Numero, 100);

  // A station series of its own starts above what it already holds and leaves the company's counter alone.
  ErpConfig().PdvSerieNfce = 7;
  // A rejected row holding number 12 is enough to make 13 the next one, so a spent number counts
  // whatever became of its document. Its origin id is 0, which belongs to no sale.
  DbExec(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                        "values ('65', 7, 12, 'rejeitada', 'venda', 0)"));
  const TErpFiscalResult s = fiscal->EmitirNFCe(Sale({{prodA, "1", "10", "10"}}, "10", {}));
  EXPECT_EQ(s.Serie, 7);
  EXPECT_EQ(s.Numero, 13);
  // The company's counter stands at 101 from the note numbered 100. Had the station's series 7
  // moved it, the company's own series would show a gap.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select proximo_nfce from empresa"), {}, 0), 101);

  // NF-e: a simulated order becomes "faturado"; GerarPdf of an unfinished row refuses.
  const int o = Order({{prodA, "1", "100", "100"}}, "0", "100", customerRj, cash);
  const TErpFiscalResult n = fiscal->EmitirNFe(o);
  EXPECT_TRUE(n.Ok);
  EXPECT_EQ(n.Modelo, u"55");
  // Simulation goes through the same closing steps as a real issue: the order changes status just
  // as it would with an authorised note.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :o"), {o}), u"faturado");
  EXPECT_TRUE(PdfText(n.PdfPath).contains(u"100,00"));
  // The row is given neither an XML nor a status, as when a number was reserved and the attempt
  // went no further. There is nothing to print from, so GerarPdf throws instead of returning an
  // empty path.
  const int64_t pend = DbScalarInt(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, origem, origem_id) "
                                                  "values ('55', 1, 999, 'pedido_venda', 0) returning id"),
                                   {}, 0);
  try {
    fiscal->GerarPdf(pend);
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"Documento sem XML (emissão não concluída).");
  }
}

// A simulated note is held to the package as a real one is: one the
// authority would refuse (an NCM of three digits) is refused with the
// schema's reason, and issues once the product is mended.
TEST_F(FiscalLocal, ASimulatedNoteThePackageRefusesIsRefusedWithItsReason) {
  const int64_t produto = DbScalarInt(QStringLiteral("insert into produto (codigo, descricao, preco_venda, ncm) "
                                                     "values ('N3', 'Linha de costura', 5, '123') returning id"),
                                      {}, 0);
  const int64_t venda = Sale({{produto, "1", "5", "5.00"}}, "5", {{cash, "5"}});
  // A schema refusal is not thrown: it comes back as a result with Ok false, and the row is kept
  // with status 'rejeitada' and the same text in motivo. The caller has to look at Ok, since no
  // exception will stop it.
  const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(venda);
  EXPECT_FALSE(r.Ok);
  EXPECT_EQ(r.Status, QStringLiteral("rejeitada"));
  EXPECT_TRUE(r.Mensagem.startsWith(QStringLiteral("Falha na validação do XML: "))) << r.Mensagem.toStdString();
  EXPECT_TRUE(r.Mensagem.contains(QStringLiteral("NCM"))) << r.Mensagem.toStdString();
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status || ' ' || motivo from documento_fiscal where id = :id"),
                        {LLocal(r.DocumentoId)}),
            QStringLiteral("rejeitada ") + r.Mensagem);
  // With the product mended the same sale can be issued again. The rejected row does not count as
  // a document already issued for this origin, unlike a simulated or authorised one.
  DbExec(QStringLiteral("update produto set ncm = '52042000' where id = :id"), {LLocal(produto)});
  const TErpFiscalResult again = NewFiscal(SharedConnection())->EmitirNFCe(venda);
  EXPECT_TRUE(again.Ok) << again.Mensagem.toStdString();
  EXPECT_EQ(again.Status, QStringLiteral("simulada"));

  // The official package, read by an independent validator, says the same:
  // the simulated note with its placeholder signature passes, and the same
  // note with the three-digit NCM does not.
  const QByteArray xml = nfe::WithPlaceholderSignature(
      DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(again.DocumentoId)}).toUtf8());
  // Stops here if the NCM is not in the XML in this exact form. The replacement further down would
  // then change nothing, and the second validation would run on the unaltered note.
  ASSERT_TRUE(xml.contains("<NCM>52042000</NCM>"));
  const QString xsd = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/nfe_v4.00.xsd");
  // Runs the external validator on a temporary file and returns its exit code, or -1 when the file
  // can't be opened or the program does not finish within 30 seconds. The flush matters because
  // the other process opens the file by name and would miss bytes still in the buffer. As -1 also
  // differs from 0, it is the first call, expecting exactly 0, that shows the validator works.
  const auto xmllint = [&](const QByteArray& ADoc) {
    QTemporaryFile f;
    if (!f.open()) return -1;
    f.write(ADoc);
    f.flush();
    QProcess p;
    p.start(QStringLiteral("xmllint"), {QStringLiteral("--noout"), QStringLiteral("--schema"), xsd, f.fileName()});
    return p.waitForFinished(30000) ? p.exitCode() : -1;
  };
  EXPECT_EQ(xmllint(xml), 0);
  QByteArray refused = xml;
  refused.replace("<NCM>52042000</NCM>", "<NCM>123</NCM>");
  EXPECT_NE(xmllint(refused), 0);
}

TEST_F(FiscalLocal, APdfFailureNeverUndoesAnIssuedDocument) {
  // Makes printing impossible without touching the issuer: the documents folder is moved aside and
  // a plain file takes its name, so no subfolder or PDF can be created under it. A leftover of an
  // earlier run is removed first, because the rename fails when its target exists.
  const QString docs = TErpConfig::DocumentsDir();
  const QString aside = docs + QStringLiteral(".aside");
  QDir(aside).removeRecursively();
  QDir().rename(docs, aside);
  WriteTestFile(QFileInfo(docs).absolutePath(), QStringLiteral("documentos"), "not a folder");
  const int64_t v = Sale({{prodA, "1", "10", "10"}}, "10", {});
  const TErpFiscalResult r = NewFiscalLocal(SharedConnection(), false)->EmitirNFCe(v);
  // The false file has to go before the real folder can get its name back. Both steps come before
  // the checks, so a failing expectation does not leave the later tests without a documents
  // folder.
  QFile::remove(docs);
  QDir().rename(aside, docs);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Status, u"simulada");
  EXPECT_TRUE(r.PdfPath.isEmpty());
  // The document stays issued and linked to the sale; the lost print is told only through an empty
  // path and a note in the message. GerarPdf can write it later from the stored row.
  EXPECT_TRUE(r.Mensagem.contains(u"PDF não gerado")) << r.Mensagem.toStdString();
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {LLocal(r.DocumentoId)}), u"simulada");
  EXPECT_EQ(DbScalarInt(QStringLiteral("select documento_fiscal_id from venda where id = :v"), {LLocal(v)}, 0), r.DocumentoId);
}

TEST_F(FiscalLocal, ConcurrentReservationsNeverShareANumber) {
  // The second thread needs a connection of its own, since a PostgreSQL connection must not be
  // used by two threads at once. The name hides the fixture's payment form of the same name inside
  // this test.
  auto other = NewConnection();
  std::vector<int> numbers;
  std::thread t([&] {
    auto f = NewFiscalLocal(*other, false);
    for (int i = 0; i < 5; ++i) {
      // Sale and DbExec take no connection argument, so the thread writes its sales with plain
      // statements through its own connection, and likewise gives its issuer that connection.
      const int64_t v = VariantToInt64(
          other->Scalar(QStringLiteral("insert into venda (pdv, operador_id, status, total) values (2, :u, 'finalizada', 10) "
                                       "returning id"),
                        {LLocal(user)}),
          0);
      other->Exec(QStringLiteral("insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total) "
                                 "values (:v, 1, :p, 'x', 1, 10, 10)"),
                  {LLocal(v), LLocal(prodA)});
      f->EmitirNFCe(v);
    }
  });
  auto f = NewFiscalLocal(SharedConnection(), false);
  for (int i = 0; i < 5; ++i) f->EmitirNFCe(Sale({{prodA, "1", "10", "10"}}, "10", {}));
  t.join();
  // Both loops have ended before this count, so it sees the ten new notes. It subtracts the
  // distinct pairs of series and number from the rows of model 65: a single shared number would
  // leave 1. Notes from earlier tests are counted as well, which only makes the check stricter.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) - count(distinct (serie, numero)) from documento_fiscal where modelo = '65'"),
                        {}, -1),
            0);
}

// Two stations issuing for one sale at the same moment (a till waiting for the
// authority and the back office reissuing) end with one note, the second
// getting the first's; two cancelling one note cancel it once.
TEST_F(FiscalLocal, TwoStationsActingOnOneSaleMakeOneNote) {
  auto a = NewConnection(), b = NewConnection();
  // Starts the same action on two connections as close together as possible. Each side raises the
  // counter and spins, yielding, until it reads 2, so neither runs ahead while the other thread is
  // still being created. Each writes to its own result, and the caller reads both only after the
  // join.
  auto atOnce = [&](const std::function<TErpFiscalResult(PgConnection&)>& act, TErpFiscalResult& ra, TErpFiscalResult& rb) {
    std::atomic<int> ready{0};
    auto run = [&](PgConnection& c, TErpFiscalResult& r) {
      ++ready;
      while (ready.load() < 2) std::this_thread::yield();
      r = act(c);
    };
    std::thread t([&] { run(*b, rb); });
    run(*a, ra);
    t.join();
  };
  // Overlap can't be forced, only made likely, so the race is run many times. Both sides have to
  // report success with the same document id, and only one row may exist for the sale; the trace
  // tells which round failed.
  for (int trial = 0; trial < 50; ++trial) {
    SCOPED_TRACE(trial);
    const int64_t v = Sale({{prodA, "1", "10", "10"}}, "10", {{cash, "10"}});
    TErpFiscalResult ra, rb;
    atOnce([&](PgConnection& c) { return NewFiscalLocal(c, false)->EmitirNFCe(v); }, ra, rb);
    ASSERT_TRUE(ra.Ok && rb.Ok) << ra.Mensagem.toStdString() << " / " << rb.Mensagem.toStdString();
    EXPECT_EQ(ra.DocumentoId, rb.DocumentoId);
    EXPECT_EQ(Count(QStringLiteral("origem = 'venda' and origem_id = :v"), {LLocal(v)}), 1);
  }
  for (int trial = 0; trial < 10; ++trial) {
    SCOPED_TRACE(trial);
    const TErpFiscalResult issued = NewFiscalLocal(SharedConnection(), false)->EmitirNFCe(Sale({{prodA, "1", "10", "10"}}, "10", {}));
    TErpFiscalResult ra, rb;
    const QString just = QStringLiteral("Venda lançada em duplicidade");
    atOnce([&](PgConnection& c) { return NewFiscalLocal(c, false)->Cancelar(issued.DocumentoId, just); }, ra, rb);
    // Exactly one of the two cancellations succeeds. The two checks below pick the loser and the
    // winner by their Ok flags, as either side may come first.
    EXPECT_NE(ra.Ok, rb.Ok);
    EXPECT_EQ((ra.Ok ? rb : ra).Mensagem, u"Esta nota já foi cancelada.");
    EXPECT_EQ((ra.Ok ? ra : rb).Status, u"cancelada");
  }
}

// A DANFE names the customer and the CPF: the file and its folders are the
// station user's only, whatever they were before.
TEST_F(FiscalLocal, DocumentsAreReadableByTheStationUserOnly) {
  const QString root = TErpConfig::DocumentsDir();
  QDir().mkpath(root + QStringLiteral("/65"));
  // Qt's permission flags hold one hexadecimal digit per class, in the order owner, user, group,
  // other. 0x7755 therefore lets group and others read and enter the folder, and issuing has to
  // take that away again from a folder that already existed.
  QFile::setPermissions(root, QFile::Permissions(0x7755));
  const TErpFiscalResult r = NewFiscalLocal(SharedConnection(), false)->EmitirNFCe(
      Sale({{prodA, "1", "10", "10"}}, "10", {{cash, "10"}}, QStringLiteral("52998224725"), customerCpf));
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  const auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther | QFile::WriteOther |
                      QFile::ExeOther;
  // Checks the PDF, the folder of its model and the documents root in turn. No group or other bit
  // may remain on any of the three, as access to a file also depends on the folders above it.
  for (const QString& path : {r.PdfPath, QFileInfo(r.PdfPath).path(), root})
    EXPECT_EQ(QFile::permissions(path) & others, QFile::Permissions()) << path.toStdString();
  EXPECT_TRUE(QFile::permissions(r.PdfPath) & QFile::ReadOwner);
}

// Under the origin's lock a pending note without its XML is an attempt that
// died before sending: the next attempt takes its number instead of a new one
// (another station's is voided), and the indexes refuse a second live note of
// one origin or a second document with one number.
TEST_F(FiscalLocal, AnAttemptThatDiedBeforeSendingLeavesItsNumber) {
  const int64_t v = Sale({{prodA, "1", "10", "10"}}, "10", {});
  // The row has no XML and no status of its own, like a reservation that went no further. Number
  // 7001 lies far above the counter, so getting it back can only mean that the row was taken over
  // and not that a new number happened to match.
  const int64_t stale = DbScalarInt(QStringLiteral("insert into documento_fiscal (modelo, serie, numero, origem, origem_id) "
                                                   "values ('65', 1, 7001, 'venda', :v) returning id"),
                                    {LLocal(v)}, 0);
  const TErpFiscalResult r = NewFiscalLocal(SharedConnection(), false)->EmitirNFCe(v);
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_EQ(r.DocumentoId, stale);
  EXPECT_EQ(r.Numero, 7001);
  EXPECT_EQ(Count(QStringLiteral("origem = 'venda' and origem_id = :v"), {LLocal(v)}), 1);

  const int64_t w = Sale({{prodA, "1", "10", "10"}}, "10", {});
  // Ids are divided among stations in ranges of SyncIdRange, so multiplying by 5 puts this row in
  // another station's range. Such a row must not be adopted: the sale gets a document of its own
  // and the foreign one ends as 'rejeitada'.
  const int64_t foreign = 5 * SyncIdRange + 1;
  DbExec(QStringLiteral("insert into documento_fiscal (id, modelo, serie, numero, origem, origem_id) values (:id, '65', 9, 1, 'venda', :v)"),
         {LLocal(foreign), LLocal(w)});
  const TErpFiscalResult q = NewFiscalLocal(SharedConnection(), false)->EmitirNFCe(w);
  ASSERT_TRUE(q.Ok) << q.Mensagem.toStdString();
  EXPECT_NE(q.DocumentoId, foreign);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {LLocal(foreign)}), u"rejeitada");

  // The two inserts each break one index. The first gives the sale a second live note under a
  // fresh number, 7999; the second repeats series 1 and number 7001 under another origin, made
  // different by negating the sale's id. Both have to end in a unique violation, since these
  // indexes hold even when a writer skips the issuer's lock.
  for (const char* sql : {"insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                          "values ('65', 1, 7999, 'autorizada', 'venda', :v)",
                          "insert into documento_fiscal (modelo, serie, numero, status, origem, origem_id) "
                          "values ('65', 1, 7001, 'simulada', 'venda', -:v)"}) {
    try {
      DbExec(QString::fromLatin1(sql), {LLocal(v)});
      ADD_FAILURE() << sql;
    } catch (const EDbEngine& e) {
      EXPECT_EQ(e.GetKind(), EDbEngine::Kind::UniqueViolation) << sql;
    }
  }
}

// ---- real issuing against a local authority -------------------------------------

namespace {

// The shop in real mode, with a generated certificate in place of a purchased one and fake servers
// in place of the authority. After its tests the suite goes back over the stored XML and validates
// it, so a test that leaves a malformed document behind fails the suite even if its own checks
// passed.
class FiscalReal : public FiscalLocal {
 protected:
  // Generated once per suite and imported again before each test, because the stored password is
  // encrypted under a station key that belongs to the test's configuration.
  static inline TestCertificate cert;

  // The certificate is issued to the shop's CNPJ without punctuation. It has to share the
  // company's root, or the import in SetUp would refuse it and none of the tests could start.
  static void SetUpTestSuite() {
    FiscalLocal::SetUpTestSuite();
    cert = MakeTestCertificate(TestOutputDir(QStringLiteral("fiscal-cert")), QStringLiteral("12345678000195"));
  }

  // Every document the suite's tests leave signed, sent or ready to send meets
  // the shipped packages (simulated notes are never signed nor sent; an
  // authorised NFS-e is the fake service's own document).
  static void TearDownTestSuite() {
    // Rejected rows are left out, because some were rejected precisely for breaking the schema, as
    // are rows that never got an XML.
    auto ds = DbOpen(QStringLiteral("select id, modelo, status, xml from documento_fiscal where coalesce(xml, '') <> '' and "
                                    "status <> 'rejeitada' order by id"));
    const QString nfeDir = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/");
    for (; !ds->Eof(); ds->Next()) {
      const QByteArray xml = ds->FieldByName(QStringLiteral("xml")).AsString().toUtf8();
      const QString modelo = ds->FieldByName(QStringLiteral("modelo")).AsString();
      const QString what = QStringLiteral("documento %1 (%2, %3)")
                               .arg(ds->FieldByName(QStringLiteral("id")).AsString(), modelo,
                                    ds->FieldByName(QStringLiteral("status")).AsString());
      try {
        // Service documents and product notes go to different validators. For model SE the stored
        // XML is either the DPS sent or the NFS-e that came back, and only the first is checked.
        // Product notes are checked when they are signed.
        if (modelo == u"SE") {
          if (!xml.contains("<NFSe")) nfse::ValidateDps(xml, nfse::SchemaDir());
        } else if (xml.contains("<Signature")) {
          // The root element decides the schema: an authorised note is wrapped together with its
          // protocol in nfeProc, while one still waiting is a bare signed note. Checking either
          // against the other schema would fail.
          nfe::ValidateAgainstSchema(xml, nfeDir + (xml.contains("<nfeProc") ? QStringLiteral("procNFe_v4.00.xsd")
                                                                              : QStringLiteral("nfe_v4.00.xsd")));
        }
      } catch (const Exception& e) {
        ADD_FAILURE() << what.toStdString() << ": " << e.Message().toStdString();
      }
    }
    FiscalLocal::TearDownTestSuite();
  }

  // The order matters. The base saves the configuration before the key is changed, so TearDown
  // takes the key away again; the key has to be in place before the import, which encrypts the
  // certificate's password with it. The mode is written in capitals here and in small letters in
  // other tests, and both are accepted.
  void SetUp() override {
    FiscalLocal::SetUp();
    ErpConfig().FiscalChave = QStringLiteral("0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef");
    ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
    DbExec(QStringLiteral("update empresa set fiscal_modo = 'LOCAL'"));
  }

  // Has the signature checked by the external xmlsec1 program with the test certificate. Nothing
  // in the XML itself says that the Id attribute of infNFe is an identifier, so it is named on the
  // command line; without that the signature's reference could not be resolved. Callers look at
  // the exit code, where 0 means verified.
  ToolResult VerifySignature(const QByteArray& xml, const QString& name) {
    const QString path = WriteTestFile(TestOutputDir(QStringLiteral("fiscal-signed")), name, xml);
    return RunTool(QStringLiteral("xmlsec1"), {QStringLiteral("--verify"), QStringLiteral("--pubkey-cert-pem"), cert.certPem,
                                               QStringLiteral("--id-attr:Id"), QStringLiteral("infNFe"), path});
  }

  int64_t OneItemSale() { return Sale({{prodA, "1", "25", "25"}}, "25", {{cash, "25"}}); }
};

// Plays an authority that accepts. The key is read from the request, so the answer fits whichever
// note was sent. Look-ups answer with a protocol ending in 777 and submissions with one ending in
// 001, which lets a check tell by the protocol alone which road the answer came by.
FakeAuthority::Reply Authorise(const FakeAuthority::Request& r) {
  const QString key = FakeAuthority::KeyOf(r.body);
  if (r.path.endsWith("NFeConsultaProtocolo4"))
    return {200, FakeAuthority::Consulta(key, 100, QStringLiteral("Autorizado o uso da NF-e"), QStringLiteral("135000000000777"))};
  return {200, FakeAuthority::Autorizacao(key, 100, QStringLiteral("Autorizado o uso da NF-e"), QStringLiteral("135000000000001"))};
}

}  // namespace

TEST_F(FiscalReal, AuthorisedNotesAreSignedStoredAndLinked) {
  FakeAuthority fake(Authorise);
  // The override is set before the first call to the issuer and points at a fake that lives as
  // long as the test. TearDown clears it, so a later test can't reach a server that no longer
  // exists.
  SetSefazEndpointOverride(fake.BaseUrl());
  auto fiscal = NewFiscal(SharedConnection());
  const int64_t v = OneItemSale();
  const TErpFiscalResult r = fiscal->EmitirNFCe(v);
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  EXPECT_EQ(r.Status, u"autorizada");
  EXPECT_EQ(r.Protocolo, u"135000000000001");
  EXPECT_EQ(r.Mensagem, u"Autorizado o uso da NF-e");
  const QByteArray xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(r.DocumentoId)}).toUtf8();
  EXPECT_EQ(XPathText(xml, QStringLiteral("/n:nfeProc/n:protNFe/n:infProt/n:nProt")), u"135000000000001");
  // In environment 2 the first item's description is replaced by a fixed notice, and for the NF-e
  // below the recipient's name is too. The names from the sale therefore can't be expected in
  // these notes.
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]//n:xProd")), u"NOTA FISCAL EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  EXPECT_TRUE(XPathText(xml, QStringLiteral("//n:infNFeSupl/n:qrCode")).contains(QStringLiteral("|2|2|1|")));
  // The signature is verified on the stored nfeProc, not on the note as it was sent, so adding the
  // protocol around the note must not alter the signed part by even a byte.
  const ToolResult ok = VerifySignature(xml, QStringLiteral("nfce-autorizada.xml"));
  EXPECT_EQ(ok.exitCode, 0) << ok.err.toStdString();
  EXPECT_TRUE(PdfText(r.PdfPath).contains(u"135000000000001"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select documento_fiscal_id from venda where id = :v"), {LLocal(v)}, 0), r.DocumentoId);
  // The certificate's password and the CSC never reach the authority or the stored XML.
  for (const auto& req : fake.Requests()) {
    EXPECT_FALSE(req.body.contains(cert.password.toUtf8()));
    EXPECT_FALSE(req.body.contains("CSC-DE-TESTE"));
  }

  const int o = Order({{prodA, "2", "50", "100"}}, "0", "100", customerRj, credit);
  const TErpFiscalResult n = fiscal->EmitirNFe(o);
  ASSERT_TRUE(n.Ok) << n.Mensagem.toStdString();
  EXPECT_EQ(n.Status, u"autorizada");
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :o"), {o}), u"faturado");
  const QByteArray nxml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(n.DocumentoId)}).toUtf8();
  EXPECT_EQ(XPathText(nxml, QStringLiteral("//n:dest/n:xNome")), u"NF-E EMITIDA EM AMBIENTE DE HOMOLOGACAO - SEM VALOR FISCAL");
  // Altering the total inside the signed element changes its digest, so verification must fail.
  // Without this counterpart a verifier that accepts whatever it is given would go unnoticed.
  QByteArray tampered = nxml;
  tampered.replace("<vNF>100.00</vNF>", "<vNF>10.00</vNF>");
  EXPECT_NE(VerifySignature(tampered, QStringLiteral("nfe-adulterada.xml")).exitCode, 0);
  // The text is kept in a variable that can change, because remove works in place. The key is
  // printed in groups of four, and taking out the spaces joins it again so that all 44 digits can
  // be searched at once.
  QString pdf = PdfText(n.PdfPath);
  EXPECT_TRUE(pdf.contains(u"100,00"));
  EXPECT_TRUE(pdf.remove(u' ').contains(n.Chave));
}

// Walks through the ways an issue can go wrong and the status each leads to. An explicit refusal
// rejects the note. An NFC-e that meets a closed port or silence is signed again for offline
// contingency, as the customer is waiting. An NF-e has no such way out: with a closed port it was
// surely not delivered and is rejected, while silence leaves it pending, as the authority may hold
// it.
TEST_F(FiscalReal, EachFailureEndsInTheRightStatus) {
  // One row per failure: what the authority answers, or that nobody listens, and what has to come
  // of it. The message is compared only at its start, since details may follow it.
  struct Case {
    const char* name;
    int model;
    std::function<FakeAuthority::Reply(const FakeAuthority::Request&)> answer;
    bool refused;  // the port is closed
    const char* status;
    const char* message;  // start of the stored message
    bool offline;         // signed as offline contingency
  } cases[] = {
      {"rejeitada 65", 65,
       [](const FakeAuthority::Request& r) {
         return FakeAuthority::Reply{200, FakeAuthority::Autorizacao(FakeAuthority::KeyOf(r.body), 302, QStringLiteral("Uso Denegado"))};
       },
       false, "rejeitada", "Rejeição 302: Uso Denegado", false},
      {"lote recusado 55", 55,
       [](const FakeAuthority::Request&) {
         return FakeAuthority::Reply{200, FakeAuthority::Soap("<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>225</cStat>"
                                                              "<xMotivo>Falha no Schema XML</xMotivo></retEnviNFe>")};
       },
       false, "rejeitada", "Rejeição 225: Falha no Schema XML", false},
      {"sem resposta 65", 65, [](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, {}, 4000, false}; }, false,
       "contingencia", "Emitida em contingência offline", true},
      {"recusada 65", 65, nullptr, true, "contingencia", "Emitida em contingência offline", true},
      {"recusada 55", 55, nullptr, true, "rejeitada", "Sem comunicação com a SEFAZ", false},
      {"em processamento 65", 65,
       [](const FakeAuthority::Request&) {
         return FakeAuthority::Reply{200, FakeAuthority::Soap("<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>103</cStat>"
                                                              "<xMotivo>Lote recebido com sucesso</xMotivo></retEnviNFe>")};
       },
       false, "pendente", "Lote recebido pela SEFAZ", false},
      {"sem resposta 55", 55, [](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, {}, 4000, false}; }, false,
       "pendente", "Sem resposta da SEFAZ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<FakeAuthority> fake;
    // Kept alive for the whole round, whether or not the case uses it, so that the address handed
    // to the issuer stays one where connections are refused.
    TClosedPort closed;
    if (c.refused) {
      SetSefazEndpointOverride(closed.Url());
    } else {
      fake = std::make_unique<FakeAuthority>(c.answer);
      SetSefazEndpointOverride(fake->BaseUrl());
    }
    auto fiscal = NewFiscal(SharedConnection());
    const TErpFiscalResult r = c.model == 65 ? fiscal->EmitirNFCe(OneItemSale())
                                             : fiscal->EmitirNFe(Order({{prodA, "1", "25", "25"}}, "0", "25", customerRj, cash));
    EXPECT_EQ(r.Status, QLatin1String(c.status));
    EXPECT_TRUE(r.Mensagem.startsWith(QString::fromUtf8(c.message))) << r.Mensagem.toStdString();
    // The number is reserved before sending, so even a rejected or unanswered note has one, and
    // that number is spent.
    EXPECT_GT(r.Numero, 0);
    // Contingency is the only outcome in this table that counts as success: the sale has a signed,
    // printable note that will be transmitted later.
    EXPECT_EQ(r.Ok, QLatin1String(c.status) == u"contingencia");
    const QByteArray xml = DbScalarStr(QStringLiteral("select coalesce(xml, '') from documento_fiscal where id = :i"),
                                       {LLocal(r.DocumentoId)})
                               .toUtf8();
    if (c.offline) {
      EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:tpEmis")), u"9");
      EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:xJust")), u"SEFAZ sem resposta no momento da venda");
      // The kind of emission is the 35th digit of the access key, after 2 digits of state, 4 of
      // year and month, 14 of CNPJ, 2 of model, 3 of series and 9 of number, 34 in all. A 9 there
      // shows that the key was formed anew for contingency and not merely the XML field changed.
      EXPECT_EQ(r.Chave.mid(34, 1), u"9");
      EXPECT_EQ(VerifySignature(xml, QStringLiteral("contingencia.xml")).exitCode, 0);
      EXPECT_EQ(QString::fromLatin1(r.PdfPath.toLatin1()).isEmpty(), false);
      EXPECT_TRUE(PdfText(r.PdfPath).contains(QStringLiteral("CONTINGÊNCIA")));
    }
    if (QLatin1String(c.status) == u"pendente") {
      EXPECT_EQ(r.Chave.size(), 44);  // kept for the look-up
    }
    EXPECT_FALSE(r.Mensagem.contains(cert.password));
  }
}

// Follows a note whose answer was lost. Sending it again blindly could produce two authorised
// notes for one order, so the retry first asks the authority about the stored key, and only a
// clear statement that the note is unknown frees the order for a new number.
TEST_F(FiscalReal, ALostAnswerIsLookedUpBeforeANewNumber) {
  FakeAuthority fake([](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, {}, 4000, false}; });
  SetSefazEndpointOverride(fake.BaseUrl());
  auto fiscal = NewFiscal(SharedConnection());
  const int o = Order({{prodA, "1", "80", "80"}}, "0", "80", customerRj, cash);
  const TErpFiscalResult first = fiscal->EmitirNFe(o);
  ASSERT_EQ(first.Status, u"pendente");
  // A pending note does not close the order. It becomes 'faturado' only once the look-up has
  // confirmed the authorisation.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :o"), {o}), u"aberto");

  // The authority did authorise it: the retry consults by key and keeps the number.
  fake.SetHandler(Authorise);
  const int docsBefore = Count(QStringLiteral("origem = 'pedido_venda' and origem_id = :o"), {o});
  const TErpFiscalResult second = NewFiscal(SharedConnection())->EmitirNFe(o);
  ASSERT_TRUE(second.Ok) << second.Mensagem.toStdString();
  EXPECT_EQ(second.DocumentoId, first.DocumentoId);
  EXPECT_EQ(second.Numero, first.Numero);
  EXPECT_EQ(second.Chave, first.Chave);
  // This protocol is given out by the look-up alone, so it shows that the second call got its
  // answer by asking and did not submit the note again.
  EXPECT_EQ(second.Protocolo, u"135000000000777");
  EXPECT_EQ(Count(QStringLiteral("origem = 'pedido_venda' and origem_id = :o"), {o}), docsBefore);
  EXPECT_EQ(fake.Requests().back().path, QByteArray("/ws/NFeConsultaProtocolo4"));
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from pedido_venda where id = :o"), {o}), u"faturado");

  // Never two authorised documents for one origin, whatever is asked afterwards.
  NewFiscal(SharedConnection())->EmitirNFe(o);
  EXPECT_EQ(Count(QStringLiteral("origem = 'pedido_venda' and origem_id = :o and status = 'autorizada'"), {o}), 1);

  // A note the authority never received is voided and the next try takes a new number.
  fake.SetHandler([](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, {}, 4000, false}; });
  const int o2 = Order({{prodA, "1", "80", "80"}}, "0", "80", customerRj, cash);
  const TErpFiscalResult lost = NewFiscal(SharedConnection())->EmitirNFe(o2);
  // Here the look-up says 217, not found, while a submission is accepted. The first row is voided
  // as 'rejeitada' and keeps its number; the new note gets another, so the two can't collide if
  // the lost one should still turn up.
  fake.SetHandler([](const FakeAuthority::Request& r) {
    if (r.path.endsWith("NFeConsultaProtocolo4"))
      return FakeAuthority::Reply{200, FakeAuthority::Consulta(FakeAuthority::KeyOf(r.body), 217, QStringLiteral("NF-e não consta na base de dados da SEFAZ"))};
    return Authorise(r);
  });
  const TErpFiscalResult retry = NewFiscal(SharedConnection())->EmitirNFe(o2);
  EXPECT_TRUE(retry.Ok);
  EXPECT_NE(retry.Numero, lost.Numero);
  EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {LLocal(lost.DocumentoId)}), u"rejeitada");
}

TEST_F(FiscalReal, ContingencyAndInvalidDocumentsNeverTouchTheAuthority) {
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  // A station working offline signs at once, with its own justification.
  const TErpFiscalResult off = NewFiscalLocal(SharedConnection(), true)->EmitirNFCe(OneItemSale());
  EXPECT_EQ(off.Status, u"contingencia");
  const QByteArray xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(off.DocumentoId)}).toUtf8();
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:ide/n:xJust")), u"Sem comunicacao com o emissor no momento da venda");
  // Parted by bars, the offline text holds the key, version, environment, day of issue and total,
  // so index 4 is the total. The online form has a different layout, with the CSC id in the fourth
  // place.
  const QString qr = XPathText(xml, QStringLiteral("//n:infNFeSupl/n:qrCode"));
  EXPECT_EQ(qr.section(u'|', 4, 4), u"25.00");  // the offline form carries the total and the digest
  EXPECT_TRUE(fake.Requests().empty());

  // A signed note the package refuses rejects at once: no contingency, nothing sent.
  // (The shipped package itself is never altered: every test program and shard validates against it at once.)
  const int64_t badNcm = DbScalarInt(QStringLiteral("insert into produto (codigo, descricao, preco_venda, ncm) "
                                                    "values ('N4', 'Agulha de tricô', 5, '123') returning id"),
                                     {}, 0);
  const TErpFiscalResult bad = NewFiscal(SharedConnection())->EmitirNFCe(Sale({{badNcm, "1", "5", "5"}}, "5", {{cash, "5"}}));
  EXPECT_EQ(bad.Status, u"rejeitada");
  EXPECT_TRUE(bad.Mensagem.startsWith(u"Falha na validação do XML")) << bad.Mensagem.toStdString();
  EXPECT_TRUE(bad.Mensagem.contains(u"NCM")) << bad.Mensagem.toStdString();
  // The request list is still empty after both parts: a station set to offline does not try the
  // authority first, and a note that fails the schema is stopped before sending.
  EXPECT_TRUE(fake.Requests().empty());

  // A register on a local database must number its own series, or every register repeats numbers.
  ErpConfig().SrvHost = QStringLiteral("servidor-da-loja");
  ErpConfig().PdvSerieNfce = 0;
  // The refusal has to come before a number is reserved. An equal count shows that no row was left
  // behind, so the register can be given its own series and simply try again.
  const int before = Count(QStringLiteral("true"));
  EXPECT_THROW(NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale()), EErpFiscal);
  EXPECT_EQ(Count(QStringLiteral("true")), before);
}

TEST_F(FiscalReal, CertificateRulesAndStationKey) {
  const QString dir = TestOutputDir(QStringLiteral("fiscal-certs"));
  // Days count from today and may be negative. An empty error means that the import has to
  // succeed. The two accepted cases show that a certificate is still good on its last day, and
  // that another branch passes because the first eight digits of the CNPJ, 12345678, are the same
  // company.
  struct Case {
    const char* name;
    QString cnpj;
    int days;
    QString error;  // empty: accepted
  } cases[] = {
      {"vencido", QStringLiteral("12345678000195"), -2, QStringLiteral("O certificado venceu em ")},
      {"vence hoje", QStringLiteral("12345678000195"), 0, QString()},
      {"outra filial", QStringLiteral("12345678000276"), 30, QString()},
      {"outra empresa", QStringLiteral("11222333000181"), 30,
       QStringLiteral("O certificado é do CNPJ 11.222.333/0001-81 e a empresa é 12.345.678/0001-95.")},
      {"sem CNPJ", QString(), 30,
       QStringLiteral("O certificado não traz um CNPJ: use o certificado A1 (e-CNPJ) da empresa 12.345.678/0001-95.")},
  };
  // The order of the rows counts. The last accepted certificate runs for 30 days and the refused
  // ones come after it, so the stored expiry of today plus 30, checked after the loop, shows that
  // those left nothing behind.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestCertificate t = MakeTestCertificate(dir + u'/' + QLatin1String(c.name), c.cnpj, c.days, true);
    try {
      const TFiscalCertInfo info = ImportCertificate(SharedConnection(), t.pfxPath, t.password);
      EXPECT_TRUE(c.error.isEmpty());
      EXPECT_EQ(info.Cnpj, c.cnpj);
      EXPECT_EQ(info.Titular, u"EMPRESA TESTE LTDA");
    } catch (const EErpFiscal& e) {
      // The emptiness test comes first because startsWith is true for an empty text; without it,
      // an unexpected refusal of an acceptable certificate would pass.
      EXPECT_TRUE(!c.error.isEmpty() && e.Message().startsWith(c.error)) << e.Message().toStdString();
    }
  }
  // None of the refused ones replaced the working certificate.
  EXPECT_EQ(DbScalarStr(QStringLiteral("select certificado_validade::text from empresa")),
            DbScalarStr(QStringLiteral("select (current_date + 30)::text")));
  // A valid certificate with anything after it, or a file far larger than any
  // certificate, is refused and the stored one stays as it was.
  {
    // The stored bytes are kept as base64 text and compared after each refused import, so a
    // partial replacement would show as well as a complete one.
    const QByteArray guardado = DbScalarStr(QStringLiteral("select encode(certificado_pfx, 'base64') from empresa")).toLatin1();
    const QByteArray pfx = cert.PfxBytes();
    // Two files that begin as a working certificate. With 20 KB appended the size is still allowed
    // and the trailing data is the reason for refusal; with 2 MB appended the limit of 1 MB is met
    // first, so the message speaks of size.
    const struct {
      const char* name;
      QByteArray bytes;
      QString error;
    } lixo[] = {
        {"com-lixo.pfx", pfx + QByteArray(20 * 1024, 'x'),
         QStringLiteral("O arquivo tem dados depois do certificado e não foi importado.")},
        {"gigante.pfx", pfx + QByteArray(2 * 1024 * 1024, '\0'),
         QStringLiteral("O arquivo passa de 1 MB e não é um certificado A1 (.pfx).")},
    };
    for (const auto& l : lixo) {
      SCOPED_TRACE(l.name);
      const QString path = WriteTestFile(dir, QString::fromLatin1(l.name), l.bytes);
      try {
        ImportCertificate(SharedConnection(), path, cert.password);
        ADD_FAILURE();
      } catch (const EErpFiscal& e) {
        EXPECT_TRUE(e.Message().startsWith(l.error)) << e.Message().toStdString();
      }
      EXPECT_EQ(DbScalarStr(QStringLiteral("select encode(certificado_pfx, 'base64') from empresa")).toLatin1(), guardado);
    }
  }
  // A pipe or a folder chosen as the file is refused at once: a pipe that
  // nobody writes to would hold the import for ever. (The pipe is fed after a
  // while only so that an import stuck on it comes back.)
  {
    const QString fifo = dir + QStringLiteral("/certificado.pfx");
    // mkfifo fails if the name exists, so a pipe left by an interrupted run is removed first.
    QFile::remove(fifo);
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {fifo, dir}) {
      SCOPED_TRACE(path.toStdString());
      std::atomic<bool> pronto{false};
      QString erro;
      // The import runs in a thread with a connection of its own, so a call that blocks holds up
      // only that thread and the test can still report it. The text is written before the flag is
      // raised and read after the join.
      std::thread importa([&] {
        try {
          ImportCertificate(*NewConnection(), path, cert.password);
          erro = QStringLiteral("importado");
        } catch (const std::exception& e) {
          erro = UserErrorText(e);
        }
        pronto = true;
      });
      QElapsedTimer relogio;
      relogio.start();
      while (!pronto && relogio.elapsed() < 3000) QThread::msleep(5);
      EXPECT_TRUE(pronto.load()) << "the import waited on the pipe";
      if (!pronto) {
        // Opening the write end without blocking and closing it at once frees a reader stuck on
        // the pipe, which then sees the end of the file. That lets the join below return. With no
        // reader waiting the open fails, and there is nothing to close.
        const int fd = ::open(QFile::encodeName(fifo).constData(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
      importa.join();
      EXPECT_EQ(erro, QStringLiteral("O caminho escolhido não é um arquivo comum (é uma pasta, um dispositivo ou um "
                                     "pipe). Escolha o arquivo .pfx do certificado."));
    }
    QFile::remove(fifo);
  }
  try {
    ImportCertificate(SharedConnection(), cert.pfxPath, QStringLiteral("senha-errada-secreta"));
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"A senha do certificado não confere. Digite de novo a senha do arquivo .pfx.");
  }
  // A company without its CNPJ cannot tell whose certificate it is: none is taken.
  DbExec(QStringLiteral("update empresa set cnpj = ''"));
  try {
    ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_EQ(e.Message(), u"Informe o CNPJ da empresa em Configurações > Empresa antes de importar o certificado.");
  }
  DbExec(QStringLiteral("update empresa set cnpj = '12.345.678/0001-95'"));
  // The password is stored encrypted under the station key; another key cannot read it.
  EXPECT_FALSE(DbScalarStr(QStringLiteral("select encode(certificado_senha_cifrada, 'escape') from empresa")).contains(cert.password));
  // The last successful import was made under the proper key, and the configured key is then
  // swapped for another. The certificate is still there, but its password can't be decrypted, and
  // the message names this computer as the one lacking the key without giving the password away.
  ImportCertificate(SharedConnection(), cert.pfxPath, cert.password);
  ErpConfig().FiscalChave = QStringLiteral("ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff");
  try {
    NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale());
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_TRUE(e.Message().startsWith(u"Este computador não tem a chave do certificado")) << e.Message().toStdString();
    EXPECT_FALSE(e.Message().contains(cert.password));
  }
  ErpConfig().FiscalChave.clear();
  // Without a station key the certificate can't be used here, so the station must not offer to
  // issue offline by itself either.
  EXPECT_FALSE(CanIssueOfflineLocally(SharedConnection()));
  // Real NFC-e without a CSC stops before the certificate is read.
  DbExec(QStringLiteral("update empresa set csc_token = ''"));
  try {
    NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale());
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    // The station key is still empty at this point, yet the message is about the CSC. That shows
    // the order of the checks: company settings come before the certificate is opened.
    EXPECT_EQ(e.Message(), u"Informe o CSC (id e token) da NFC-e em Configurações > Fiscal.");
  }
  // The token is not among the columns that TearDown restores, and the following tests issue real
  // NFC-e that need it.
  DbExec(QStringLiteral("update empresa set csc_token = 'CSC-DE-TESTE-0123456789'"));
}

// ---- cancellation, service status and contingency resend ----------------------

namespace {

// Builds the authority's answer to a cancellation. The batch always says 128, processed, and only
// the inner cStat carries the given code. An issuer that read the first cStat it met would take a
// refused event for an accepted one.
QByteArray EventReply(int code, const QString& motivo) {
  return FakeAuthority::Soap("<retEnvEvento xmlns=\"http://www.portalfiscal.inf.br/nfe\" versao=\"1.00\"><idLote>1</idLote>"
                             "<tpAmb>2</tpAmb><verAplic>FAKE</verAplic><cOrgao>35</cOrgao><cStat>128</cStat>"
                             "<xMotivo>Lote de evento processado</xMotivo><retEvento versao=\"1.00\"><infEvento><tpAmb>2</tpAmb>"
                             "<cStat>" + QByteArray::number(code) + "</cStat><xMotivo>" + motivo.toUtf8() +
                             "</xMotivo><tpEvento>110111</tpEvento><nProt>135000000009999</nProt></infEvento></retEvento>"
                             "</retEnvEvento>");
}

}  // namespace

// Takes a freshly authorised note through four answers to its cancellation. Codes 135 and 155
// cancel it; a refusal or an unreachable authority leaves it 'autorizada', so that the user may
// try again. After a success a second request is turned down locally, without another message
// going out.
TEST_F(FiscalReal, CancellationGoesThroughTheAuthorityOnce) {
  // The spaces and the cedilla are there for a reason: the stored message shows the text trimmed
  // but with its accents, while the XML sent to the authority carries it trimmed and without them.
  const QString just = QStringLiteral("   Venda lançada em duplicidade   ");
  struct Case {
    const char* name;
    int code;  // the event's answer; 0: the authority is unreachable
    bool ok;
    const char* message;
  } cases[] = {
      {"registrado", 135, true, "Cancelada: Venda lançada em duplicidade"},
      {"registrado fora do prazo", 155, true, "Cancelada: Venda lançada em duplicidade"},
      {"recusado", 573, false, "Cancelamento recusado (573): Duplicidade de evento"},
      {"sem comunicação", 0, false, "Sem comunicação com a SEFAZ"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeAuthority fake(Authorise);
    SetSefazEndpointOverride(fake.BaseUrl());
    const TErpFiscalResult issued = NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale());
    ASSERT_EQ(issued.Status, u"autorizada");
    fake.SetHandler([&](const FakeAuthority::Request&) { return FakeAuthority::Reply{200, EventReply(c.code, QStringLiteral("Duplicidade de evento"))}; });
    if (c.code == 0) SetSefazEndpointOverride(QStringLiteral("http://127.0.0.1:1/ws"));
    // Remembers how many requests the issue itself made, so that the entry at this index is the
    // cancellation. Using at() makes the test fail cleanly if no further request was sent.
    const size_t before = fake.Requests().size();
    const TErpFiscalResult r = NewFiscal(SharedConnection())->Cancelar(issued.DocumentoId, just);
    EXPECT_EQ(r.Ok, c.ok);
    EXPECT_TRUE(r.Mensagem.startsWith(QString::fromUtf8(c.message))) << r.Mensagem.toStdString();
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {LLocal(issued.DocumentoId)}),
              c.ok ? QStringLiteral("cancelada") : QStringLiteral("autorizada"));
    if (c.code != 0) {
      const QByteArray body = fake.Requests().at(before).body;
      EXPECT_EQ(fake.Requests().at(before).path, QByteArray("/ws/NFeRecepcaoEvento4"));
      EXPECT_EQ(XPathText(body, QStringLiteral("//n:infEvento/n:chNFe")), issued.Chave);
      EXPECT_EQ(XPathText(body, QStringLiteral("//n:detEvento/n:nProt")), u"135000000000001");
      EXPECT_EQ(XPathText(body, QStringLiteral("//n:detEvento/n:xJust")), u"Venda lancada em duplicidade");
      // The event's Id is the text ID, the event type 110111, the note's key and the two-digit
      // sequence 01. The signature refers to this Id, so the parts and their order have to match
      // exactly.
      EXPECT_EQ(XPathText(body, QStringLiteral("//n:infEvento/@Id")), QStringLiteral("ID110111") + issued.Chave + QStringLiteral("01"));
      EXPECT_EQ(XPathCount(body, QStringLiteral("//n:evento/ds:Signature")), 1);
    }
    if (c.ok) {
      const size_t after = fake.Requests().size();
      const TErpFiscalResult again = NewFiscal(SharedConnection())->Cancelar(issued.DocumentoId, just);
      EXPECT_FALSE(again.Ok);
      EXPECT_EQ(again.Mensagem, u"Esta nota já foi cancelada.");
      EXPECT_EQ(fake.Requests().size(), after);
    }
  }

  // Local refusals: a short justification, a contingency note; a simulated
  // document is cancelled without the authority even in real mode.
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  const TErpFiscalResult off = NewFiscalLocal(SharedConnection(), true)->EmitirNFCe(OneItemSale());
  EXPECT_EQ(NewFiscal(SharedConnection())->Cancelar(off.DocumentoId, just).Mensagem, u"Documento contingencia não pode ser cancelado.");
  // The mode is switched only long enough to obtain a simulated document. It is then cancelled in
  // real mode, which shows that the document's own status, and not the current mode, decides
  // whether the authority is asked.
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao'"));
  const TErpFiscalResult sim = NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale());
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));
  // The justification is trimmed before it is measured: these 17 characters shrink to 13 and are
  // refused. The next one is exactly 15 long and passes, so the limit includes 15.
  const TErpFiscalResult shortJust = NewFiscal(SharedConnection())->Cancelar(sim.DocumentoId, QStringLiteral("  Quatorze letr  "));
  EXPECT_FALSE(shortJust.Ok);
  EXPECT_EQ(shortJust.Mensagem, u"A justificativa precisa de pelo menos 15 caracteres.");
  const TErpFiscalResult simCancel = NewFiscal(SharedConnection())->Cancelar(sim.DocumentoId, QStringLiteral("Quinze letras!!"));
  EXPECT_TRUE(simCancel.Ok);
  EXPECT_EQ(simCancel.Status, u"cancelada");
  EXPECT_TRUE(fake.Requests().empty());
  EXPECT_EQ(NewFiscal(SharedConnection())->Cancelar(999999, just).Mensagem, u"Documento fiscal não encontrado.");
}

// Every message the issuer sends and every document it stores meets the
// published layout schemas shipped beside the program.
TEST_F(FiscalReal, SentAndStoredDocumentsMeetTheLayoutSchemas) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/");
  ASSERT_TRUE(QFileInfo::exists(dir + QStringLiteral("nfe_v4.00.xsd"))) << "schemas are copied beside the programs";
  // A schema refusal comes as an exception, which is turned into a failure here so that the
  // remaining documents are still checked. The first 400 bytes are added because the reason alone
  // does not show which document it was.
  auto check = [&](const QByteArray& xml, const char* xsd, const char* what) {
    SCOPED_TRACE(what);
    try {
      EXPECT_TRUE(nfe::ValidateAgainstSchema(xml, dir + QLatin1String(xsd)));
    } catch (const ENfeXml& e) {
      ADD_FAILURE() << e.Message().toStdString() << "\n" << xml.left(400).toStdString();
    }
  };
  // The message inside the SOAP envelope, with the namespace it is sent in.
  auto inner = [](const QByteArray& body) {
    // Cuts out what stands between the opening and closing tag of nfeDadosMsg. The search for '>'
    // skips attributes such as the namespace. When a tag is missing the positions make no sense,
    // and the return below gives an empty array, which then fails its schema check.
    const qsizetype open = body.indexOf("<nfeDadosMsg");
    const qsizetype start = body.indexOf('>', open) + 1;
    const qsizetype end = body.indexOf("</nfeDadosMsg>");
    return open < 0 || end < start ? QByteArray() : body.mid(start, end - start).trimmed();
  };
  auto stored = [](const TErpFiscalResult& r) {
    return DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(r.DocumentoId)}).toUtf8();
  };

  FakeAuthority fake([](const FakeAuthority::Request& r) {
    if (r.path.endsWith("NFeRecepcaoEvento4"))
      return FakeAuthority::Reply{200, EventReply(135, QStringLiteral("Evento registrado e vinculado a NF-e"))};
    if (r.path.endsWith("NFeStatusServico4"))
      return FakeAuthority::Reply{200, FakeAuthority::Soap("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\">"
                                                           "<cStat>107</cStat><xMotivo>Servico em Operacao</xMotivo></retConsStatServ>")};
    return Authorise(r);
  });
  SetSefazEndpointOverride(fake.BaseUrl());
  const TErpFiscalResult nfce = NewFiscal(SharedConnection())->EmitirNFCe(
      Sale({{prodA, "2", "25", "50"}, {prodB, "1", "10", "10"}}, "60", {{cash, "40"}, {credit, "20"}},
           QStringLiteral("11144477735")));
  ASSERT_TRUE(nfce.Ok) << nfce.Mensagem.toStdString();
  const TErpFiscalResult nfe = NewFiscal(SharedConnection())->EmitirNFe(
      Order({{prodA, "2", "50", "100"}, {prodC, "3", "10", "30"}}, "12.50", "142.50", customerRj, credit, 3));
  ASSERT_TRUE(nfe.Ok) << nfe.Mensagem.toStdString();
  // Issued offline although the fake would answer, so the list of requests holds nothing for it.
  // It has no protocol, which is why it is checked as a bare note and the other two as nfeProc.
  const TErpFiscalResult offline = NewFiscalLocal(SharedConnection(), true)->EmitirNFCe(OneItemSale());
  ASSERT_EQ(offline.Status, u"contingencia");
  const TErpFiscalResult cancel = NewFiscal(SharedConnection())->Cancelar(nfce.DocumentoId, QStringLiteral("Venda lançada em duplicidade"));
  ASSERT_TRUE(cancel.Ok) << cancel.Mensagem.toStdString();
  NewFiscal(SharedConnection())->StatusServico();

  check(stored(nfce), "procNFe_v4.00.xsd", "NFC-e autorizada");
  check(stored(nfe), "procNFe_v4.00.xsd", "NF-e autorizada");
  check(stored(offline), "nfe_v4.00.xsd", "NFC-e em contingência");
  // Collects one bit per kind of message seen: 1 for a batch, 2 for a cancellation, 4 for a status
  // request. The closing check for 7 makes sure the loop met all three, since a loop over missing
  // requests would pass without checking a thing. A look-up is validated if it occurs but is not
  // demanded.
  int kinds = 0;
  for (const FakeAuthority::Request& r : fake.Requests()) {
    const QByteArray msg = inner(r.body);
    if (r.path.endsWith("NFeAutorizacao4")) {
      check(msg, "enviNFe_v4.00.xsd", "lote enviado");
      kinds |= 1;
    } else if (r.path.endsWith("NFeRecepcaoEvento4")) {
      check(msg, "envEventoCancNFe_v1.00.xsd", "cancelamento");
      kinds |= 2;
    } else if (r.path.endsWith("NFeStatusServico4")) {
      check(msg, "consStatServ_v4.00.xsd", "status do serviço");
      kinds |= 4;
    } else if (r.path.endsWith("NFeConsultaProtocolo4")) {
      check(msg, "consSitNFe_v4.00.xsd", "consulta");
    } else {
      ADD_FAILURE() << "pedido inesperado: " << r.path.toStdString();
    }
  }
  EXPECT_EQ(kinds, 7);
}

// Products whose tax rule carries a classification of the tax reform put the
// IBS/CBS groups in the note, one of them at a reduced rate: the NFC-e and the
// NF-e are signed, sent and stored meeting the shipped schemas.
TEST_F(FiscalReal, TaxReformGroupsAreSignedAndMeetTheSchemas) {
  DbExec(QStringLiteral(
      "insert into regra_fiscal (descricao, ncm, cfop, cst_icms, aliq_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins, "
      "cclass_trib, aliq_cbs, aliq_ibs_uf, aliq_ibs_mun) values "
      "('Camisetas', '6109.10.00', '5102', '00', 18, '01', 1.65, '01', 7.6, '000001', 0.9, 0.1, 0), "
      "('Meias (alíquota reduzida)', '61159500', '5102', '00', 18, '01', 1.65, '01', 7.6, '200034', 0.9, 0.1, 0)"));
  // The destructor removes the rules on whatever way the test is left, a failed ASSERT included,
  // because that returns early. Only rules with a classification are deleted, so the general rule
  // from the seed stays.
  struct Undo {
    ~Undo() { DbExec(QStringLiteral("delete from regra_fiscal where cclass_trib <> ''")); }
  } undo;
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/");
  auto stored = [](const TErpFiscalResult& r) {
    return DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(r.DocumentoId)}).toUtf8();
  };
  const TErpFiscalResult nfce =
      NewFiscal(SharedConnection())->EmitirNFCe(Sale({{prodA, "1", "25", "25"}, {prodC, "2", "10", "20"}}, "45", {{cash, "45"}}));
  ASSERT_TRUE(nfce.Ok) << nfce.Mensagem.toStdString();
  // This variable has the same name as the namespace used below. Before a double colon the
  // compiler looks only for namespaces and types, so nfe::ValidateAgainstSchema still means the
  // namespace.
  const TErpFiscalResult nfe = NewFiscal(SharedConnection())->EmitirNFe(
      Order({{prodC, "3", "10", "30"}, {prodA, "1", "50", "50"}}, "0", "80", customerRj, credit));
  ASSERT_TRUE(nfe.Ok) << nfe.Mensagem.toStdString();
  for (const auto& [r, name] : {std::pair{nfce, "nfce-ibscbs.xml"}, std::pair{nfe, "nfe-ibscbs.xml"}}) {
    SCOPED_TRACE(name);
    const QByteArray xml = stored(r);
    EXPECT_TRUE(nfe::ValidateAgainstSchema(xml, dir + QStringLiteral("procNFe_v4.00.xsd")));
    const ToolResult sig = VerifySignature(xml, QString::fromLatin1(name));
    EXPECT_EQ(sig.exitCode, 0) << sig.err.toStdString();
    // Both items carry the group, and the totals carry the matching block once. The schema alone
    // would not notice if one item had been left out.
    EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:det/n:imposto/n:IBSCBS")), 2);
    EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:total/n:IBSCBSTot")), 1);
    // The reduced rate: 60 % off the nominal rates, in every group of its item only.
    EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:IBSCBS[n:cClassTrib='200034']//n:gRed")), 3);
    EXPECT_EQ(XPathCount(xml, QStringLiteral("//n:IBSCBS[n:cClassTrib='000001']//n:gRed")), 0);
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:IBSCBS[n:cClassTrib='200034']/n:gIBSCBS/n:gCBS/n:gRed/n:pRedAliq")),
              u"60.0000");
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:IBSCBS[n:cClassTrib='200034']/n:gIBSCBS/n:gCBS/n:gRed/n:pAliqEfet")),
              u"0.3600");
  }
  // The NFC-e's reduced line: 20.00 less ICMS 3.60, PIS 0.33 and COFINS 1.52 is the base.
  EXPECT_EQ(XPathText(stored(nfce), QStringLiteral("//n:IBSCBS[n:cClassTrib='200034']/n:gIBSCBS/n:vBC")), u"14.55");
}

// First the wording of the service status in its several situations, then a run over notes waiting
// in contingency. StatusServico gives problems back as text and does not throw, so a screen can
// show its answer as it stands.
TEST_F(FiscalReal, ServiceStatusAndContingencyResend) {
  FakeAuthority fake([](const FakeAuthority::Request&) {
    return FakeAuthority::Reply{200, FakeAuthority::Soap("<retConsStatServ xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>107</cStat>"
                                                         "<xMotivo>Servico em Operacao</xMotivo></retConsStatServ>")};
  });
  SetSefazEndpointOverride(fake.BaseUrl());
  EXPECT_EQ(NewFiscal(SharedConnection())->StatusServico(), u"SEFAZ SP: Servico em Operacao (homologação)");
  SetSefazEndpointOverride(QStringLiteral("http://127.0.0.1:1/ws"));
  EXPECT_TRUE(NewFiscal(SharedConnection())->StatusServico().startsWith(u"SEFAZ SP indisponível (homologação): Sem comunicação com a SEFAZ"));
  DbExec(QStringLiteral("update empresa set csc_token = ''"));
  EXPECT_EQ(NewFiscal(SharedConnection())->StatusServico(),
            u"SEFAZ SP indisponível (homologação): Informe o CSC (id e token) da NFC-e em Configurações > Fiscal.");
  DbExec(QStringLiteral("update empresa set csc_token = 'CSC-DE-TESTE-0123456789', fiscal_modo = 'simulacao'"));
  EXPECT_EQ(NewFiscal(SharedConnection())->StatusServico(),
            u"Emissão em modo simulação: notas sem valor fiscal, sem certificado nem SEFAZ.");
  // In simulation nothing may be transmitted, so the run ends with 0 without looking for a
  // certificate or a server.
  EXPECT_EQ(NewFiscal(SharedConnection())->TransmitirContingencias(), 0);
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));

  // Six notes signed offline, answered in id order: authorised, rejected,
  // duplicate (authorised before, looked up), batch refused, no answer; the last waits.
  DbExec(QStringLiteral("update documento_fiscal set status = 'rejeitada' where status = 'contingencia'"));
  std::vector<TErpFiscalResult> notes;
  // The run takes waiting notes in order of id, which is the order of creation, so the answers
  // below can be laid out by position. Earlier contingency notes were closed just above; otherwise
  // they would be sent first and spoil the counts.
  for (int i = 0; i < 6; ++i) notes.push_back(NewFiscalLocal(SharedConnection(), true)->EmitirNFCe(OneItemSale()));
  const QString k0 = notes[0].Chave, k1 = notes[1].Chave, k2 = notes[2].Chave, k3 = notes[3].Chave, k4 = notes[4].Chave;
  // The keys are captured by value because the handler runs on the server's thread. A 204 for the
  // third note says that the authority already has it, and the issuer then asks by key and stores
  // the protocol ending in 555. A 539 is a duplicate under a different key, which no look-up can
  // settle, so that note is rejected.
  fake.SetHandler([=](const FakeAuthority::Request& r) {
    const QString key = FakeAuthority::KeyOf(r.body);
    if (r.path.endsWith("NFeConsultaProtocolo4"))
      return FakeAuthority::Reply{200, FakeAuthority::Consulta(key, 100, QStringLiteral("Autorizado o uso da NF-e"), QStringLiteral("135000000000555"))};
    if (key == k1) return FakeAuthority::Reply{200, FakeAuthority::Autorizacao(key, 539, QStringLiteral("Duplicidade de NF-e com diferenca na Chave"))};
    if (key == k2) return FakeAuthority::Reply{200, FakeAuthority::Autorizacao(key, 204, QStringLiteral("Duplicidade de NF-e"))};
    if (key == k3)
      return FakeAuthority::Reply{200, FakeAuthority::Soap("<retEnviNFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"><cStat>225</cStat>"
                                                           "<xMotivo>Falha no Schema XML</xMotivo></retEnviNFe>")};
    if (key == k4) return FakeAuthority::Reply{200, {}, 4000, false};
    return Authorise(r);
  });
  SetSefazEndpointOverride(fake.BaseUrl());
  // Only the first and third notes end authorised, hence 2. The fifth gets no answer, which ends
  // the run, and the sixth is left untouched; going on would cost one full timeout per waiting
  // note.
  EXPECT_EQ(NewFiscal(SharedConnection())->TransmitirContingencias(), 2);
  // Joins status, protocol and reason with bars, so that one comparison covers all three. An
  // absent protocol shows as two bars in a row.
  auto row = [](const TErpFiscalResult& n) {
    auto ds = DbOpen(QStringLiteral("select status, coalesce(protocolo, '') as p, coalesce(motivo, '') as m from documento_fiscal where id = :i"),
                     {QVariant::fromValue<qlonglong>(n.DocumentoId)});
    return ds->FieldByName(QStringLiteral("status")).AsString() + u'|' + ds->FieldByName(QStringLiteral("p")).AsString() + u'|' +
           ds->FieldByName(QStringLiteral("m")).AsString();
  };
  EXPECT_EQ(row(notes[0]), u"autorizada|135000000000001|Autorizado o uso da NF-e");
  EXPECT_EQ(row(notes[1]), u"rejeitada||Contingência rejeitada 539: Duplicidade de NF-e com diferenca na Chave (corrija e transmita pelo ERP)");
  EXPECT_EQ(row(notes[2]), u"autorizada|135000000000555|Autorizado o uso da NF-e");
  // A refusal of the whole batch is not a verdict on the note, so it stays in contingency with the
  // reason noted and is tried again in the next run.
  EXPECT_EQ(row(notes[3]), u"contingencia||Contingência não transmitida: Rejeição 225: Falha no Schema XML");
  EXPECT_TRUE(row(notes[4]).startsWith(u"contingencia||Emitida em contingência offline"));
  EXPECT_TRUE(row(notes[5]).startsWith(u"contingencia||Emitida em contingência offline"));
  const QByteArray xml = DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"),
                                     {QVariant::fromValue<qlonglong>(notes[0].DocumentoId)}).toUtf8();
  EXPECT_EQ(XPathText(xml, QStringLiteral("/n:nfeProc/n:protNFe/n:infProt/n:nProt")), u"135000000000001");
  EXPECT_EQ(VerifySignature(xml, QStringLiteral("contingencia-autorizada.xml")).exitCode, 0);

  // The next run finds the authority back: the rest goes; a rejected note is not sent again.
  fake.SetHandler(Authorise);
  const size_t before = fake.Requests().size();
  // The fourth, fifth and sixth notes go through now. The check below goes through the new
  // requests and looks for the rejected note's key, as sending that note unchanged would only fail
  // again.
  EXPECT_EQ(NewFiscal(SharedConnection())->TransmitirContingencias(), 3);
  for (size_t i = before; i < fake.Requests().size(); ++i) EXPECT_NE(FakeAuthority::KeyOf(fake.Requests()[i].body), k1);
  EXPECT_EQ(NewFiscal(SharedConnection())->TransmitirContingencias(), 0);
}

// ---- NFS-e ------------------------------------------------------------------------

namespace {

// The real-mode shop extended for service invoices. Os writes service orders, and the RPS series
// is set up once for the suite, so numbers continue from test to test in the order in which the
// tests stand in the file.
class FiscalNfse : public FiscalReal {
 protected:
  static inline int64_t svcA = 0, svcB = 0;

  // Sets a company rate of 2.5%, RPS series 3 and the next number 20. The first service has rate
  // 0, so it falls back on the company's rate; the second has 5% of its own. Both facts show up in
  // later checks.
  static void SetUpTestSuite() {
    FiscalReal::SetUpTestSuite();
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      update empresa set im = '12345', aliquota_iss = 2.5, nfse_provedor = 'Nacional', serie_rps = '3', proximo_rps = 20;
      insert into servico (descricao, codigo_lc116, aliquota_iss) values ('Conserto', '14.01', 0);
      insert into servico (descricao, codigo_lc116, aliquota_iss) values ('Programação', '1.05', 5);
    )SQL"));
    svcA = DbScalarInt(QStringLiteral("select id from servico where codigo_lc116 = '14.01'"), {}, 0);
    svcB = DbScalarInt(QStringLiteral("select id from servico where codigo_lc116 = '1.05'"), {}, 0);
  }

  // A service order of Maria with (service, quantity, total) items; 0 as service is a part.
  static int Os(const std::vector<std::tuple<int64_t, const char*, const char*>>& items, const char* desconto,
                const char* status = "aberta") {
    const int o = int(DbScalarInt(QStringLiteral("insert into ordem_servico (cliente_id, equipamento, desconto, status) "
                                                 "values (:c, 'Notebook Dell', :d, :s) returning id"),
                                  {LLocal(customerCpf), M(desconto), QString::fromLatin1(status)}, 0));
    // A service of 0 makes the line a part: the service column becomes null, the product is set,
    // and the description is a fixed word. The same value is bound under several names because the
    // statement uses it in several places. The unit price receives the line's total, so only the
    // total is meaningful in these rows.
    for (auto& [svc, q, t] : items)
      DbExec(QStringLiteral("insert into ordem_servico_item (ordem_id, servico_id, produto_id, descricao, quantidade, preco_unit, total) "
                            "values (:o, nullif(:s, 0), case when :s2 = 0 then :p end, case when :s3 = 0 then 'Tela' else "
                            "(select descricao from servico where id = :s4) end, :q, :t, :t2)"),
             {o, LLocal(svc), LLocal(svc), LLocal(prodA), LLocal(svc), LLocal(svc), M(q), M(t), M(t)});
    return o;
  }
};

}  // namespace

TEST_F(FiscalNfse, RpsIsBuiltFromTheFirstServiceAndRefusedWithoutOne) {
  const auto c = BuildNFSe(SharedConnection(), Os({{svcA, "2", "100"}, {svcB, "1", "50.5"}}, "10"));
  // A reference into the component, which the variable above keeps alive. The one-line checks
  // further down read from a temporary instead, which lives until the end of its statement.
  const nfse::Dps& d = c->Rps;
  EXPECT_EQ(d.itemListaServico, u"14.01");
  EXPECT_EQ(d.cTribMun, u"");  // the service holds no municipal code: left out
  EXPECT_EQ(d.cTribNac, u"140101");
  EXPECT_EQ(d.pAliq, Money::Parse(u"2.5"));  // the first service's 0 becomes the company's rate
  EXPECT_EQ(d.vServ, Money::Parse(u"150.5"));
  // The order's discount comes off the sum of the services: 150.50 - 10.00 = 140.50. At 2.5% that
  // gives 3.5125, stored as 3.51, so the first service's rate applies to the whole document even
  // though the second one has 5%.
  EXPECT_EQ(d.vBC, Money::Parse(u"140.5"));
  EXPECT_EQ(d.vISSQN, Money::Parse(u"3.51"));  // 3.5125, two decimals
  EXPECT_TRUE(d.xDescServ.startsWith(u"2 x Conserto = 100,00; 1 x Programação = 50,50;  OS ")) << d.xDescServ.toStdString();
  EXPECT_TRUE(d.xDescServ.endsWith(u" Notebook Dell"));
  EXPECT_EQ(d.toma.doc, u"52998224725");
  // Item 1.05 is padded to two digits for item and subitem, with 01 as the national breakdown,
  // which makes 010501.
  EXPECT_EQ(BuildNFSe(SharedConnection(), Os({{svcB, "1", "10"}}, "0"))->Rps.cTribNac, u"010501");
  // A discount of 25 on services of 10 gives a base of -15. The builder passes the negative figure
  // on and neither refuses it nor cuts it to zero, so a caller has to be ready for it.
  EXPECT_TRUE(BuildNFSe(SharedConnection(), Os({{svcB, "1", "10"}}, "25"))->Rps.vBC.IsNegative());

  struct Case {
    std::function<int()> os;
    QString message;
  } cases[] = {
      {[] { return 999999; }, QStringLiteral("Ordem de serviço 999999 não encontrada.")},
      {[] { return Os({{svcA, "1", "10"}}, "0", "cancelada"); }, QStringLiteral("Ordem de serviço cancelada não pode virar NFS-e.")},
      {[] { return Os({{0, "1", "10"}}, "0"); }, QStringLiteral("A ordem de serviço não tem serviços (peças vão em NF-e).")},
  };
  for (const Case& c : cases) {
    try {
      BuildNFSe(SharedConnection(), c.os());
      ADD_FAILURE() << c.message.toStdString();
    } catch (const EErpFiscal& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

TEST_F(FiscalNfse, SimulatedAndNationalIssueAndCancellation) {
  // Simulation: numbered in the RPS series, PDF, issued once.
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao'"));
  const int os1 = Os({{svcA, "1", "200"}}, "0");
  const TErpFiscalResult sim = NewFiscal(SharedConnection())->EmitirNFSe(os1);
  ASSERT_TRUE(sim.Ok) << sim.Mensagem.toStdString();
  EXPECT_EQ(sim.Status, u"simulada");
  EXPECT_EQ(sim.Modelo, u"SE");
  EXPECT_EQ(sim.Serie, 3);
  // The first number of the RPS series, which shows that the building test before this one
  // reserved none. The numbers go on from here: the next real issue gets 21 and the one after it
  // 22, which the fake service below is set to refuse.
  EXPECT_EQ(sim.Numero, 20);
  EXPECT_EQ(sim.Mensagem, u"Simulação: RPS gerado, não enviado à prefeitura.");
  EXPECT_TRUE(sim.PdfPath.endsWith(u"/documentos/SE/rps-20.pdf"));
  const QString text = PdfText(sim.PdfPath);
  EXPECT_TRUE(text.contains(u"SEM VALOR FISCAL"));
  // The print has to give the city by name. The municipal code from the XML must not appear, and
  // the next check looks for it.
  EXPECT_TRUE(text.contains(u"Município São Paulo/SP")) << text.toStdString();
  EXPECT_FALSE(text.contains(u"3550308"));
  EXPECT_TRUE(text.contains(u"Inscrição municipal 12345"));
  EXPECT_TRUE(text.contains(u"200,00"));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select documento_fiscal_id from ordem_servico where id = :o"), {os1}, 0), sim.DocumentoId);
  EXPECT_EQ(NewFiscal(SharedConnection())->EmitirNFSe(os1).Mensagem, u"Documento já emitido para esta origem.");
  QFile::remove(sim.PdfPath);
  // GerarPdf returns the path and writes the file again from the stored document, so a lost print
  // can be recovered without issuing anew.
  EXPECT_TRUE(QFile::exists(NewFiscal(SharedConnection())->GerarPdf(sim.DocumentoId)));

  // National standard: the signed DPS goes gzipped in JSON; the NFS-e comes back the same way.
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));
  const QString chave = QStringLiteral("35503082212345678000195000000000007726120000000011");
  // Stands in for the national service. Each request first passes the schema check. A path ending
  // in /eventos is a cancellation; otherwise the DPS is unpacked from the JSON, refused if its
  // number is 22, and returned inside an NFS-e. The XML declaration is stripped before nesting,
  // because it may stand only at the very start of a document.
  FakeHttpServer national([&](const FakeHttpRequest& r) {
    FakeHttpResponse refusal;
    if (NationalSchemaRefusal(r, refusal)) return refusal;
    if (r.Path.endsWith("/eventos")) return FakeHttpResponse::Json(201, R"({"eventoXmlGZipB64":")" + nfse::GzipBase64("<evento/>") + "\"}");
    const QByteArray dps = nfse::GunzipBase64(QJsonDocument::fromJson(r.Body).object().value(QStringLiteral("dpsXmlGZipB64")).toString().toLatin1());
    if (dps.contains("<nDPS>22</nDPS>"))
      return FakeHttpResponse::Json(400, R"({"erros":[{"Codigo":"E0014","Descricao":"DPS duplicada"}]})");
    const QByteArray nfseXml = "<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe Id=\"NFS" + chave.toLatin1() +
                               "\"><nNFSe>77</nNFSe><nDFSe>990001</nDFSe><cStat>100</cStat>" + nfe::StripDeclaration(dps) +
                               "</infNFSe></NFSe>";
    return FakeHttpResponse::Json(201, R"({"chaveAcesso":")" + chave.toLatin1() + R"(","nfseXmlGZipB64":")" + nfse::GzipBase64(nfseXml) + "\"}");
  });
  nfse::SetEndpointOverride(national.BaseUrl());
  const int os2 = Os({{svcB, "1", "300"}}, "0");
  const TErpFiscalResult real = NewFiscal(SharedConnection())->EmitirNFSe(os2);
  ASSERT_TRUE(real.Ok) << real.Mensagem.toStdString();
  EXPECT_EQ(real.Status, u"autorizada");
  EXPECT_EQ(real.Chave, chave);
  EXPECT_EQ(real.Protocolo, u"990001");
  EXPECT_EQ(real.Mensagem, u"NFS-e 77");
  EXPECT_EQ(DbScalarStr(QStringLiteral("select numero_nfse from documento_fiscal where id = :i"), {LLocal(real.DocumentoId)}), u"77");
  // Unpacks what was really sent: JSON, then base64, then gzip. The checks below are made on these
  // bytes, so they cover the transport form and not just the builder's result.
  const QByteArray sent = nfse::GunzipBase64(
      QJsonDocument::fromJson(national.Requests().at(0).Body).object().value(QStringLiteral("dpsXmlGZipB64")).toString().toLatin1());
  EXPECT_TRUE(sent.contains("<cTribNac>010501</cTribNac>"));
  // The service has no municipal code, and the element is left out altogether. An empty one would
  // not meet the schema.
  EXPECT_FALSE(sent.contains("cTribMun"));
  try {
    nfse::ValidateDps(sent, nfse::SchemaDir());
    nfse::ValidateDps(DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {LLocal(sim.DocumentoId)}).toUtf8(),
                      nfse::SchemaDir());
  } catch (const ENfseXml& e) {
    ADD_FAILURE() << e.Message().toStdString();
  }
  EXPECT_TRUE(sent.contains("Signature"));
  EXPECT_TRUE(national.Requests().at(0).Body.contains("dpsXmlGZipB64"));
  EXPECT_TRUE(PdfText(real.PdfPath).contains(u"77"));

  // A refusal leaves the RPS rejected with the service's reason; the number stays spent.
  const TErpFiscalResult refused = NewFiscal(SharedConnection())->EmitirNFSe(Os({{svcB, "1", "10"}}, "0"));
  EXPECT_FALSE(refused.Ok);
  EXPECT_EQ(refused.Status, u"rejeitada");
  EXPECT_EQ(refused.Mensagem, u"E0014 - DPS duplicada");

  // Cancellation by key and the stored number: a message edited by hand changes nothing.
  DbExec(QStringLiteral("update documento_fiscal set motivo = 'editado à mão' where id = :i"), {LLocal(real.DocumentoId)});
  // The address and the signed event are both built from the stored key, so the reason text edited
  // above can't influence what is cancelled.
  const TErpFiscalResult cancel = NewFiscal(SharedConnection())->Cancelar(real.DocumentoId, QStringLiteral("Serviço faturado em duplicidade"));
  EXPECT_TRUE(cancel.Ok) << cancel.Mensagem.toStdString();
  EXPECT_EQ(cancel.Status, u"cancelada");
  EXPECT_EQ(national.Requests().back().Path, QByteArray("/nfse/") + chave.toLatin1() + "/eventos");
  const QByteArray ev = nfse::GunzipBase64(QJsonDocument::fromJson(national.Requests().back().Body)
                                               .object().value(QStringLiteral("pedidoRegistroEventoXmlGZipB64")).toString().toLatin1());
  EXPECT_TRUE(ev.contains("<chNFSe>" + chave.toLatin1() + "</chNFSe>"));
  EXPECT_TRUE(ev.contains("Signature"));

  // A municipal provider's layout is not spoken here: refused before a number is spent.
  DbExec(QStringLiteral("update empresa set nfse_provedor = 'ISSNet'"));
  // The refusal for an unsupported provider has to come before a number is reserved. An unchanged
  // count of model SE shows that no row was written.
  const int before = Count(QStringLiteral("modelo = 'SE'"));
  try {
    NewFiscal(SharedConnection())->EmitirNFSe(Os({{svcA, "1", "10"}}, "0"));
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_TRUE(e.Message().startsWith(u"O provedor de NFS-e \"ISSNet\" não é atendido")) << e.Message().toStdString();
  }
  EXPECT_EQ(Count(QStringLiteral("modelo = 'SE'")), before);
  // Provider and service address are not reset by TearDown, so they are put back here for the
  // tests that follow.
  DbExec(QStringLiteral("update empresa set nfse_provedor = 'Nacional'"));
  nfse::SetEndpointOverride(QString());
}

TEST_F(FiscalNfse, AnRpsSentWithoutAnswerIsLookedUpBeforeANewNumber) {
  // An empty provider is served by the national service as well, since the requests below still
  // reach its fake. The test covers the lost answer for NFS-e, where the look-up goes by the
  // identifier of the DPS, because the access key is known only once the service has replied.
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local', nfse_provedor = ''"));
  const QString chave = QStringLiteral("35503082212345678000195000000000008826120000000022");
  std::atomic<int> mode{0};  // 0 silent; 1 the service has it; 2 it never arrived
  FakeHttpServer national([&](const FakeHttpRequest& r) {
    FakeHttpResponse refusal;
    if (NationalSchemaRefusal(r, refusal)) return refusal;
    // The delay of 4000 ms is well past the issuer's timeout of 1500 ms. The variable is atomic
    // because the server's thread reads it while the test changes it.
    if (mode == 0) {
      FakeHttpResponse slow = FakeHttpResponse::Json(201, "{}");
      slow.DelayMs = 4000;
      return slow;
    }
    // A look-up by DPS gives either the access key or a 404. With the key the invoice itself is
    // fetched by a second GET, which returns the document numbered 88; after a 404 the issuer
    // sends a new DPS.
    if (r.Method == "GET" && r.Path.startsWith("/dps/"))
      return mode == 1 ? FakeHttpResponse::Json(200, R"({"chaveAcesso":")" + chave.toLatin1() + "\"}")
                       : FakeHttpResponse::Json(404, R"({"erros":[{"Codigo":"E404","Descricao":"DPS nao encontrada"}]})");
    if (r.Method == "GET")
      return FakeHttpResponse::Json(200, R"({"nfseXmlGZipB64":")" +
                                             nfse::GzipBase64("<NFSe xmlns=\"http://www.sped.fazenda.gov.br/nfse\"><infNFSe><nNFSe>88"
                                                              "</nNFSe><nDFSe>42</nDFSe></infNFSe></NFSe>") +
                                             "\"}");
    return FakeHttpResponse::Json(201, R"({"chaveAcesso":")" + chave.toLatin1() + "\"}");
  });
  nfse::SetEndpointOverride(national.BaseUrl());
  for (int found : {1, 2}) {
    SCOPED_TRACE(found);
    mode = 0;
    const int os = Os({{svcA, "1", "80"}}, "0");
    const TErpFiscalResult lost = NewFiscal(SharedConnection())->EmitirNFSe(os);
    ASSERT_EQ(lost.Status, u"pendente") << lost.Mensagem.toStdString();
    EXPECT_FALSE(lost.Ok);
    mode = found;
    // Forgets the requests of the silent phase, so that the first entry is the look-up and not the
    // lost submission.
    national.ClearRequests();
    const TErpFiscalResult again = NewFiscal(SharedConnection())->EmitirNFSe(os);
    ASSERT_TRUE(again.Ok) << again.Mensagem.toStdString();
    // The identifier is built up from DPS, the municipality 3550308, a 2, the CNPJ, the series
    // padded to 5 digits and the number to 15. Series 3 becomes 00003. The padding matters,
    // because the service finds the document by this exact text.
    EXPECT_EQ(national.Requests().at(0).Target,
              "/dps/DPS3550308212345678000195" + QStringLiteral("%1%2").arg(3, 5, 10, QLatin1Char('0')).arg(lost.Numero, 15, 10, QLatin1Char('0')).toLatin1());
    // The two rounds differ only in the look-up. When the service has the document, row and number
    // are kept and the row becomes authorised; when it does not, the old row is voided and the new
    // one gets another number.
    EXPECT_EQ(again.DocumentoId == lost.DocumentoId, found == 1);
    EXPECT_EQ(again.Numero == lost.Numero, found == 1);
    EXPECT_EQ(DbScalarStr(QStringLiteral("select status from documento_fiscal where id = :i"), {LLocal(lost.DocumentoId)}),
              found == 1 ? QStringLiteral("autorizada") : QStringLiteral("rejeitada"));
    if (found == 1) {
      EXPECT_EQ(again.Mensagem, u"NFS-e 88");
      EXPECT_EQ(again.Chave, chave);
    }
  }
  nfse::SetEndpointOverride(QString());
}

// The service's municipal code goes in cTribMun only when it is one (three
// digits); the national code is item, subitem and national breakdown.
TEST_F(FiscalNfse, ServiceCodesBecomeTheNationalAndMunicipalCodes) {
  // The service's own code is used in one of three ways. Six digits that begin with the service's
  // item and subitem replace the national code, as 010702 does for 1.07. Three digits are a
  // municipal code. Anything else is ignored, and the national code is formed from item and
  // subitem plus 01.
  struct Case {
    const char* lc116;
    const char* own;  // servico.codigo_tributacao
    const char* nac;
    const char* mun;
  } cases[] = {
      {"14.09", "140901", "140901", ""},  // the demo data's
      {"14.01", "140101", "140101", ""},
      {"1.07", "010701", "010701", ""},
      {"1.07", "010702", "010702", ""},
      {"14.01", "", "140101", ""},
      {"14.01", "123", "140101", "123"},
      {"14.01", "1401", "140101", ""},    // the list item is no municipal code
      {"14.01", "010701", "140101", ""},  // another subitem's code is not this one's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.lc116) + " / " + c.own);
    const int64_t svc = DbScalarInt(QStringLiteral("insert into servico (descricao, codigo_lc116, codigo_tributacao) "
                                                   "values ('Serviço', :l, nullif(:o, '')) returning id"),
                                    {QString::fromLatin1(c.lc116), QString::fromLatin1(c.own)}, 0);
    const auto b = BuildNFSe(SharedConnection(), Os({{svc, "1", "10"}}, "0"));
    EXPECT_EQ(b->Rps.cTribNac, QLatin1String(c.nac));
    EXPECT_EQ(b->Rps.cTribMun, QLatin1String(c.mun));
    // The builder leaves series and number to the issuing step. They are filled in by hand here
    // because the schema requires both, and the point is to validate the codes inside a complete
    // DPS.
    b->Rps.serie = QStringLiteral("1");
    b->Rps.nDPS = 1;
    try {
      nfse::ValidateDps(nfse::WriteDps(b->Rps), nfse::SchemaDir());
    } catch (const ENfseXml& e) {
      ADD_FAILURE() << e.Message().toStdString();
    }
  }
}

// A DPS the national schema refuses is refused by the fake service as by the
// real one, and never leaves this program: rejected at once, the field named.
TEST_F(FiscalNfse, TheNationalSchemaGuardsEveryDps) {
  FakeHttpServer national([](const FakeHttpRequest& r) {
    FakeHttpResponse refusal;
    if (NationalSchemaRefusal(r, refusal)) return refusal;
    return FakeHttpResponse::Json(201, R"({"chaveAcesso":"35503082212345678000195000000000009926120000000033"})");
  });
  nfse::SetEndpointOverride(national.BaseUrl());
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao'"));
  const auto built = BuildNFSe(SharedConnection(), Os({{svcA, "1", "10"}}, "0"));
  nfse::Dps d = built->Rps;
  d.serie = QStringLiteral("1");
  d.nDPS = 5;
  d.cTribMun = QStringLiteral("1401");
  // Talks to the client directly, past the check the issuer makes before sending, so the refusal
  // of the four-digit municipal code comes from the fake service. Once the code is changed to
  // three digits the same DPS is accepted, which leaves that field as the only cause.
  const nfse::Reply refused = nfse::NationalClient(2, nullptr, 1500).Emit(nfse::WriteDps(d));
  EXPECT_FALSE(refused.ok);
  // The error list is checked with ASSERT, because the next lines read its first element and would
  // go out of bounds on an empty list.
  ASSERT_EQ(refused.erros.size(), 1u);
  EXPECT_EQ(refused.erros[0].codigo, u"E1235");
  EXPECT_TRUE(refused.erros[0].descricao.contains(u"o campo serv/cServ/cTribMun tem valor fora do formato (\"1401\")")) << refused.erros[0].descricao.toStdString();
  d.cTribMun = QStringLiteral("123");
  EXPECT_TRUE(nfse::NationalClient(2, nullptr, 1500).Emit(nfse::WriteDps(d)).ok);

  // The issuer checks before sending: a description longer than the layout's 2000 letters.
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'local'"));
  national.ClearRequests();
  const int os = Os({{svcA, "1", "10"}}, "0");
  // The equipment text becomes part of the service description, so 2100 letters push it past the
  // limit of 2000. The order is changed after it was created, as Os writes a fixed equipment.
  DbExec(QStringLiteral("update ordem_servico set equipamento = repeat('x', 2100) where id = :o"), {os});
  const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFSe(os);
  EXPECT_EQ(r.Status, u"rejeitada");
  EXPECT_TRUE(r.Mensagem.startsWith(u"DPS fora do schema nacional da NFS-e: o campo serv/cServ/xDescServ tem tamanho fora do "
                                    u"permitido"))
      << r.Mensagem.toStdString();
  // The requests were cleared before this issue, so 0 proves that the document was stopped before
  // sending and not refused by the service.
  EXPECT_EQ(national.RequestCount(), 0u);
  nfse::SetEndpointOverride(QString());
}

TEST_F(FiscalNfse, TheRpsPrintLeavesOutEmptyLabels) {
  DbExec(QStringLiteral("update empresa set fiscal_modo = 'simulacao', im = ''"));
  const TErpFiscalResult sim = NewFiscal(SharedConnection())->EmitirNFSe(Os({{svcA, "1", "40"}}, "0"));
  DbExec(QStringLiteral("update empresa set im = '12345'"));
  ASSERT_TRUE(sim.Ok) << sim.Mensagem.toStdString();
  // The company has its registration back by now, but the document was issued without one. The
  // print still must not show the label, so it follows the issued document and not the company's
  // present data.
  const QString text = PdfText(NewFiscal(SharedConnection())->GerarPdf(sim.DocumentoId));
  EXPECT_FALSE(text.contains(u"Inscrição municipal")) << text.toStdString();
  EXPECT_TRUE(text.contains(u"Município São Paulo/SP"));
  EXPECT_TRUE(text.contains(u"Item da lista: 14.01"));
}

// ---- tax reform, instalments and the technical responsible ---------------------------

namespace {

// Removes the rules with a tax reform classification when the test ends, including an early return
// from a failed ASSERT. The general rule has no classification and is not deleted.
struct RuleUndo {
  ~RuleUndo() { DbExec(QStringLiteral("delete from regra_fiscal where cclass_trib <> ''")); }
};

QByteArray StoredXml(const TErpFiscalResult& r) {
  return DbScalarStr(QStringLiteral("select xml from documento_fiscal where id = :i"), {QVariant::fromValue<qlonglong>(r.DocumentoId)})
      .toUtf8();
}

// Validates against one of the shipped schemas and turns a refusal into a failure with its reason,
// so the caller carries on with its remaining checks.
void ExpectLayout(const QByteArray& xml, const char* xsd) {
  try {
    EXPECT_TRUE(nfe::ValidateAgainstSchema(xml, QCoreApplication::applicationDirPath() + QStringLiteral("/schemas/NFe/") +
                                                    QLatin1String(xsd)));
  } catch (const ENfeXml& e) {
    ADD_FAILURE() << e.Message().toStdString();
  }
}

}  // namespace

// Which items carry gIBSCBS follows the classification table: immunity and
// exemption carry CST and class only. The base leaves out ICMS, FCP, PIS, COFINS.
TEST_F(FiscalReal, TheCstTableSaysWhichItemsCarryTheIbsCbsGroup) {
  RuleUndo undo;
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  // What is expected of each classification: whether its item carries the gIBSCBS group. The last
  // one is not listed in the table, and its first three digits, the CST, have to decide.
  const std::map<QString, bool> group = {{QStringLiteral("000001"), true},  {QStringLiteral("200034"), true},
                                         {QStringLiteral("410001"), false}, {QStringLiteral("410999"), false},
                                         {QStringLiteral("400001"), false}};  // not in the table: by its CST
  // Each note takes three classes, given by position to the three products through their NCMs.
  // Items with and without the group are mixed, which is what puts the totals to the test.
  const std::vector<std::array<const char*, 3>> notes = {{"000001", "410001", "200034"}, {"410999", "400001", "000001"}};
  for (const auto& classes : notes) {
    SCOPED_TRACE(classes[0]);
    // The rules of the previous note are tied to the same three NCMs and would compete with the
    // new ones, so they are cleared at the start of each round.
    DbExec(QStringLiteral("delete from regra_fiscal where cclass_trib <> ''"));
    const char* ncms[] = {"6109.10.00", "65050090", "61159500"};
    for (int i = 0; i < 3; ++i)
      DbExec(QStringLiteral("insert into regra_fiscal (descricao, ncm, cfop, cst_icms, aliq_icms, aliq_fcp, cst_pis, aliq_pis, "
                            "cst_cofins, aliq_cofins, cclass_trib, aliq_cbs, aliq_ibs_uf) values ('R', :n, '5102', '00', 18, "
                            ":f, '01', 1.65, '01', 7.6, :c, 0.9, 0.1)"),
             {QString::fromLatin1(ncms[i]), i == 0 ? M("2") : M("0"), QString::fromLatin1(classes[size_t(i)])});
    const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFCe(
        Sale({{prodA, "1", "100", "100"}, {prodB, "1", "10", "10"}, {prodC, "1", "20", "20"}}, "130", {{cash, "130"}}));
    ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
    const QByteArray xml = StoredXml(r);
    ExpectLayout(xml, "procNFe_v4.00.xsd");
    Money bases;
    for (int i = 0; i < 3; ++i) {
      const QString cls = QString::fromLatin1(classes[size_t(i)]);
      SCOPED_TRACE(cls.toStdString());
      const QString item = QStringLiteral("//n:det[%1]/n:imposto/n:IBSCBS").arg(i + 1);
      EXPECT_EQ(XPathText(xml, item + QStringLiteral("/n:cClassTrib")), cls);
      EXPECT_EQ(XPathCount(xml, item + QStringLiteral("/n:gIBSCBS")), group.at(cls) ? 1 : 0);
      if (group.at(cls)) bases += Money::Parse(XPathText(xml, item + QStringLiteral("/n:gIBSCBS/n:vBC")));
    }
    // The total base has to equal the sum over the items that carry the group. An item without it
    // must add nothing to the total, even though it has a value of its own.
    EXPECT_EQ(Money::Parse(XPathText(xml, QStringLiteral("//n:IBSCBSTot/n:vBCIBSCBS"))), bases);
    // Comparing with a std::string compares the characters; two plain character pointers would be
    // compared by address.
    if (classes[0] == std::string("000001")) {
      // 100.00 less ICMS 18.00, FCP 2.00, PIS 1.65 and COFINS 7.60.
      EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]//n:ICMS00/n:vFCP")), u"2.00");
      EXPECT_EQ(XPathText(xml, QStringLiteral("//n:det[1]/n:imposto/n:IBSCBS/n:gIBSCBS/n:vBC")), u"70.75");
    }
  }
}

// An order invoiced in three instalments: the note carries the invoice and one
// dup per receivable, summing to its value, and the DANFE prints them.
TEST_F(FiscalReal, AnOrderInInstalmentsCarriesItsDuplicates) {
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  const int o = Order({{prodA, "2", "50", "100"}, {prodC, "3", "10", "30"}}, "12.50", "142.50", customerRj, credit, 3);
  // The order's own number, and not its row id, appears as the invoice number in the note.
  DbExec(QStringLiteral("update pedido_venda set numero = 4711 where id = :o"), {o});
  // The receivables as invoicing leaves them, and one cancelled before.
  DbExec(QStringLiteral("insert into titulo (tipo, pessoa_id, origem, origem_id, descricao, parcela, vencimento, valor, status) "
                        "select 'R', :c, 'pedido_venda', :o, 'Pedido', g || '/3', current_date + 30 * g, "
                        "case g when 3 then 47.52 else 47.49 end, 'aberto' from generate_series(1, 3) g "
                        "union all select 'R', :c2, 'pedido_venda', :o2, 'Pedido', '1/1', current_date, 142.50, 'cancelado'"),
         {LLocal(customerRj), o, LLocal(customerRj), o});
  const TErpFiscalResult r = NewFiscal(SharedConnection())->EmitirNFe(o);
  ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
  const QByteArray xml = StoredXml(r);
  ExpectLayout(xml, "procNFe_v4.00.xsd");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:cobr/n:fat/n:nFat")), u"4711");
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:cobr/n:fat/n:vLiq")), u"142.50");
  // Four receivables exist for this order, and the cancelled one must not become a dup. ASSERT is
  // used because the loop below reads all three.
  ASSERT_EQ(XPathCount(xml, QStringLiteral("//n:cobr/n:dup")), 3);
  Money sum;
  const QString pdf = PdfText(r.PdfPath);
  EXPECT_TRUE(pdf.contains(u"Fatura/Duplicatas")) << pdf.toStdString();
  for (int i = 1; i <= 3; ++i) {
    const QString dup = QStringLiteral("//n:cobr/n:dup[%1]/").arg(i);
    const QDate venc = QDate::currentDate().addDays(30 * i);
    EXPECT_EQ(XPathText(xml, dup + QStringLiteral("n:nDup")), QStringLiteral("00%1").arg(i));
    EXPECT_EQ(XPathText(xml, dup + QStringLiteral("n:dVenc")), venc.toString(Qt::ISODate));
    // The amounts are 47.49, 47.49 and 47.52, the last one taking the rounding difference. Their
    // sum is the 142.50 of the note, which the check after the loop requires.
    sum += Money::Parse(XPathText(xml, dup + QStringLiteral("n:vDup")));
    EXPECT_TRUE(pdf.contains(QStringLiteral("Nº 00%1 - VENC. %2").arg(i).arg(venc.toString(QStringLiteral("dd/MM/yyyy")))));
  }
  EXPECT_EQ(sum, Money::Parse(XPathText(xml, QStringLiteral("//n:total/n:ICMSTot/n:vNF"))));
  EXPECT_TRUE(pdf.contains(u"47,49") && pdf.contains(u"47,52"));
  EXPECT_EQ(XPathText(xml, QStringLiteral("//n:pag/n:detPag/n:indPag")), u"1");
}

// With the technical responsible set every NF-e and NFC-e carries infRespTec,
// with the CSRT's hash and never the CSRT; the station file stands over the page.
TEST_F(FiscalReal, TheTechnicalResponsibleGoesOnEveryNote) {
  const QString csrt = QStringLiteral("G8063VRTNDMO886SFNK5LDUDEI24XJ22YIPO");
  // The CNPJ and the telephone are given with punctuation and the id as a single digit. The notes
  // have to hold 11222333000181, 1133334444 and 01.
  DbExec(QStringLiteral("update empresa set resp_tec_cnpj = '11.222.333/0001-81', resp_tec_contato = 'Suporte Lojaflux', "
                        "resp_tec_email = 'suporte@lojaflux.com.br', resp_tec_fone = '(11) 3333-4444', csrt_id = '1'"));
  // The code is encrypted with the station key that SetUp has put into the configuration, and the
  // check below makes sure that it can't be read in the stored column.
  SaveCsrt(SharedConnection(), csrt);
  struct Undo {
    ~Undo() {
      DbExec(QStringLiteral("update empresa set resp_tec_cnpj = null, resp_tec_contato = null, resp_tec_email = null, "
                            "resp_tec_fone = null, csrt_id = null, csrt_chave_cifrada = null"));
    }
  } undo;
  EXPECT_FALSE(DbScalarStr(QStringLiteral("select encode(csrt_chave_cifrada, 'escape') from empresa")).contains(csrt));
  FakeAuthority fake(Authorise);
  SetSefazEndpointOverride(fake.BaseUrl());
  const TErpFiscalResult nfce = NewFiscal(SharedConnection())->EmitirNFCe(OneItemSale());
  const TErpFiscalResult nfe = NewFiscal(SharedConnection())->EmitirNFe(Order({{prodA, "1", "50", "50"}}, "0", "50", customerRj, credit));
  const TErpFiscalResult offline = NewFiscalLocal(SharedConnection(), true)->EmitirNFCe(OneItemSale());
  for (const auto& [r, xsd] : {std::pair{nfce, "procNFe_v4.00.xsd"}, std::pair{nfe, "procNFe_v4.00.xsd"},
                               std::pair{offline, "nfe_v4.00.xsd"}}) {
    SCOPED_TRACE(r.Modelo.toStdString() + " " + r.Status.toStdString());
    ASSERT_TRUE(r.Ok) << r.Mensagem.toStdString();
    const QByteArray xml = StoredXml(r);
    ExpectLayout(xml, xsd);
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infRespTec/n:CNPJ")), u"11222333000181");
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infRespTec/n:xContato")), u"Suporte Lojaflux");
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infRespTec/n:fone")), u"1133334444");
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infRespTec/n:idCSRT")), u"01");
    // The hash is worked out here independently: SHA-1 over the secret code followed by the note's
    // access key, in base64. Because the key is part of it, the hash differs from note to note,
    // and a note signed for contingency has to use its final key.
    const QByteArray hash = QCryptographicHash::hash((csrt + r.Chave).toUtf8(), QCryptographicHash::Sha1).toBase64();
    EXPECT_EQ(XPathText(xml, QStringLiteral("//n:infRespTec/n:hashCSRT")), QString::fromLatin1(hash));
    EXPECT_FALSE(xml.contains(csrt.toUtf8()));
  }
  for (const auto& req : fake.Requests()) EXPECT_FALSE(req.body.contains(csrt.toUtf8()));

  // The station file's contact stands; a simulated note carries no CSRT.
  ErpConfig().RespTecContato = QStringLiteral("Plantão da loja");
  // The contact set in the station's configuration wins over the one in the company row, and its
  // accent is taken out in the XML. The note is only built here and not issued, so it names the
  // responsible but carries neither id nor hash.
  const auto sim = BuildNFCe(SharedConnection(), OneItemSale());
  const QByteArray simXml = Xml(sim);
  EXPECT_EQ(XPathText(simXml, QStringLiteral("//n:infRespTec/n:xContato")), u"Plantao da loja");
  EXPECT_EQ(XPathCount(simXml, QStringLiteral("//n:infRespTec/n:idCSRT")), 0);
  // An empty e-mail address makes the builder refuse the note instead of leaving the field out.
  // The destructor above clears these columns again, so the change does not reach other tests.
  DbExec(QStringLiteral("update empresa set resp_tec_email = ''"));
  try {
    BuildNFCe(SharedConnection(), OneItemSale());
    ADD_FAILURE();
  } catch (const EErpFiscal& e) {
    EXPECT_TRUE(e.Message().startsWith(u"Informe um e-mail válido do responsável técnico")) << e.Message().toStdString();
  }
}
