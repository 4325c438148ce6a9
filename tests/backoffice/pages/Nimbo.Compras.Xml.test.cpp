// The purchase import, fed with notes the suite's NF-e writer builds and a
// test certificate signs: matching, new products, one order per access key,
// and files refused whole.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <atomic>
#include <thread>

#include "Erp.Db.h"
#include "Erp.Session.h"
#include "FiscalTestSupport.h"
#include "NfeDocument.h"
#include "Nimbo.Compras.Xml.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "PedidoTestSupport.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.Accessibility.h"
#include "UI.DataTable.h"
#include "UI.Modal.h"
#include "UI.Toast.h"
#include "XmlSigner.h"

namespace {

// On LP64 platforms int64_t is long, which QVariant stores under a different type id than
// qlonglong. Naming the type here gives bound ids one QVariant type on any platform.
QVariant LXml(int64_t v) { return QVariant::fromValue<qlonglong>(v); }

// The statics are filled once per suite, so the tests share one certificate and one set of seeded
// rows. Notes carry different emitter CNPJs where a test needs a supplier the seed does not know.
// Assertions on row counts compare before and after instead of expecting fixed totals.
class CompraXml : public DbTest {
 protected:
  static inline QString dir;
  static inline std::unique_ptr<Pkcs12Certificate> cert;
  static inline int64_t camiseta = 0, bone = 0, boneM = 0, propria = 0, sol = 0;

  static void SetUpTestSuite() {
    DbTest::SetUpTestSuite();
    dir = TestOutputDir(QStringLiteral("compras-xml"));
    const TestCertificate tc = MakeTestCertificate(dir, QStringLiteral("12345678000195"));
    cert = std::make_unique<Pkcs12Certificate>(Pkcs12Certificate::Open(tc.PfxBytes(), tc.password));
    // The rows cover one way of matching each: A1 by product EAN, B1 through the EAN of its
    // variant, and F-003 by the supplier's own code. Two products carry the code F-003 and just
    // one belongs to the seeded supplier, so a match by code alone could pick the wrong one. The
    // seeded person starts as a customer, which lets the first test see the import mark it as a
    // supplier.
    ExecScript(SharedConnection(), QStringLiteral(R"SQL(
      insert into unidade (sigla, descricao) values ('KG', 'Quilograma') on conflict do nothing;
      insert into pessoa (tipo, nome, cpf_cnpj, cliente) values ('J', 'Açaí como cliente', '12345678000195', true);
      insert into produto (codigo, ean, descricao, preco_venda) values ('A1', '7891000315507', 'Camiseta', 50);
      insert into produto (codigo, descricao, preco_venda, tem_grade) values ('B1', 'Boné', 40, true);
      insert into produto_grade (produto_id, tamanho, cor, ean)
        select id, 'M', 'Azul', '7891000100103' from produto where codigo = 'B1';
      insert into produto (codigo, descricao, preco_venda, fornecedor_id)
        select 'F-003', 'Meia do fornecedor', 9, id from pessoa where cpf_cnpj = '12345678000195';
      insert into produto (codigo, descricao, preco_venda) values ('F-003', 'Meia de outro fornecedor', 8);
    )SQL"));
    // The fallback 0 means that a seed row that was not found shows up as id 0, which would then
    // fail the comparisons against imported items.
    const auto id = [](const char* ASql) { return DbScalarInt(QString::fromUtf8(ASql), {}, 0); };
    camiseta = id("select id from produto where codigo = 'A1'");
    bone = id("select id from produto where codigo = 'B1'");
    boneM = id("select id from produto_grade where ean = '7891000100103'");
    propria = id("select id from produto where descricao = 'Meia do fornecedor'");
    sol = id("select id from pessoa where cpf_cnpj = '12345678000195'");
  }
  static void TearDownTestSuite() {
    // The certificate is a static, so it is released here and not left for program exit.
    cert.reset();
    DbTest::TearDownTestSuite();
  }

  void SetUp() override {
    DbTest::SetUp();
    // Both hooks are static and outlive a test. A callback left behind by a test that stopped
    // early could hold references to its dead locals, so each test starts without one.
    TPicker::OnShowing = nullptr;
    TVinculoDialog::OnShowing = nullptr;
  }

  // A signed note of four items: by product EAN, by variant EAN, by the
  // supplier's own code, and one to be registered; `dups` duplicates.
  static QByteArray Nota(int ANumero, int ADups, const QString& AEmitente = QStringLiteral("12345678000195")) {
    // The fields are set on the note object first, then two edits are made on the written XML, and
    // signing comes last. The signature covers the content of infNFe, so an edit after
    // SignEnveloped would no longer match it.
    nfe::Note n = SampleNote(55, 4);
    n.ide.nNF = ANumero;
    n.emitter.CNPJ = AEmitente;
    n.items[0].cProd = QStringLiteral("F-001");
    n.items[0].cEAN = QStringLiteral("7891000315507");
    // The blanks around this EAN are deliberate: the item is still expected to find the variant
    // stored as 7891000100103.
    n.items[1].cEAN = QStringLiteral(" 7891000100103 ");
    n.items[2].cProd = QStringLiteral("F-003");
    // Text in place of an EAN must not count as one, so this item has to be matched by supplier
    // and code F-003.
    n.items[2].cEAN = QStringLiteral("sem gtin");
    n.items[3].cProd = QStringLiteral("F-004");
    // A letter inside the code makes it no EAN: the product registered from this item is expected
    // to have a null ean. Likewise the NCM "123" below is too short and is expected to be stored
    // as 00000000, and the unit "kg" must find the seeded KG.
    n.items[3].cEAN = QStringLiteral("78910A0");
    n.items[3].xProd = QStringLiteral("Farinha de mandioca fina");
    n.items[3].uCom = QStringLiteral("kg");
    n.items[3].NCM = QStringLiteral("123");
    n.items[3].qCom = Money::Parse(u"2.5");
    QByteArray xml = nfe::WriteNfe(n);
    // A cost with more decimals than the money type keeps.
    xml.replace("<vUnCom>10.5400</vUnCom>", "<vUnCom>1.23456</vUnCom>");
    // Duplicates are numbered from 1 and fall due from the 11th on: with ADups = 3 the days are
    // 11, 12 and 13. The day is 10 + i without padding, so ADups has to stay at 21 or below for
    // January.
    QByteArray cobr = "<cobr>";
    for (int i = 1; i <= ADups; ++i)
      cobr += QStringLiteral("<dup><nDup>00%1</nDup><dVenc>2027-01-%2</dVenc><vDup>10.00</vDup></dup>")
                  .arg(i)
                  .arg(10 + i)
                  .toLatin1();
    cobr += "</cobr>";
    // Without duplicates the note gets no cobr group at all, which is the case where the order is
    // expected to have one instalment.
    if (ADups > 0) xml.replace("</transp>", "</transp>" + cobr);
    return SignEnveloped(xml, "infNFe", *cert);
  }
  static QString Arquivo(const QString& ANome, const QByteArray& ABytes) { return WriteTestFile(dir, ANome, ABytes); }
  static QString Chave(const QByteArray& AXml) {
    // The offset 7 is the length of Id="NFe, so the 44 characters after it are the access key. A
    // note without that attribute gives an empty string, which the size check in the first test
    // would catch.
    const int at = int(AXml.indexOf("Id=\"NFe"));
    return at < 0 ? QString() : QString::fromLatin1(AXml.mid(at + 7, 44));
  }

  // The result follows the order of the list: index 0 is pessoa, 1 produto, 2 pedido_compra and 3
  // pedido_compra_item. Tests address single counts by these positions, so a new table belongs at
  // the end.
  static QList<int64_t> Contagens() {
    QList<int64_t> out;
    for (const char* t : {"pessoa", "produto", "pedido_compra", "pedido_compra_item"})
      out << DbScalarInt(QStringLiteral("select count(*) from %1").arg(QLatin1String(t)), {}, 0);
    return out;
  }
};

}  // namespace

// The whole path of a good note: import, check order, items and new product, import again, then
// cancel and import once more. The later steps depend on the order id from the first.
TEST_F(CompraXml, ImportsOneOrderWithMatchedAndNewProductsOncePerKey) {
  TToastLog toasts;
  const QByteArray xml = Nota(4711, 3);
  const QString chave = Chave(xml);
  ASSERT_EQ(chave.size(), 44);
  const QString path = Arquivo(QStringLiteral("nota-4711.xml"), xml);
  const int64_t id = ImportarXml(path);
  ASSERT_GT(id, 0) << toasts.Errors.join(u'|').toStdString();
  EXPECT_EQ(toasts.Ok, QStringList({"NF-e 4711 importada: 4 itens, 1 produto novo com margem de 50%. Confira e receba."}));

  // The supplier must be the seeded customer found by its CNPJ, not a second person. The three
  // duplicates of the note become parcelas = 3.
  auto h = DbOpen(QStringLiteral("select fornecedor_id, chave_nfe, parcelas, status, observacao, total from pedido_compra "
                                 "where id = :id"),
                  {LXml(id)});
  EXPECT_EQ(h->Fields(0).AsLargeInt(), sol);
  EXPECT_EQ(h->Fields(1).AsString(), chave);
  EXPECT_EQ(h->Fields(2).AsInteger(), 3);
  EXPECT_EQ(h->Fields(3).AsString(), QStringLiteral("aberto"));
  EXPECT_EQ(h->Fields(4).AsString(), QStringLiteral("Importado da NF-e 4711"));
  EXPECT_TRUE(DbScalar(QStringLiteral("select fornecedor from pessoa where id = :id"), {LXml(sol)}).toBool());

  const int64_t nova = DbScalarInt(QStringLiteral("select id from produto where descricao = 'Farinha de mandioca fina'"),
                                   {}, 0);
  auto i = DbOpen(QStringLiteral("select produto_id, coalesce(grade_id, 0), quantidade, custo_unit, descricao from "
                                 "pedido_compra_item where pedido_id = :id order by id"),
                  {LXml(id)});
  // One line per note item, in note order, since the query sorts by id. Only the second has a
  // grade: its EAN belongs to the variant, so both bone and boneM are expected. The last cost is
  // 1.23456 rounded to four decimals, 1.2346.
  struct Linha {
    int64_t produto, grade;
    const char *qtd, *custo;
  } linhas[] = {{camiseta, 0, "2", "10.51"}, {bone, boneM, "2", "10.52"}, {propria, 0, "2", "10.53"},
                {nova, 0, "2.5", "1.2346"}};
  // The loop below steps through the rows without testing for the end, so a wrong count has to
  // stop the test here.
  ASSERT_EQ(i->RecordCount(), 4);
  for (const Linha& l : linhas) {
    EXPECT_EQ(i->Fields(0).AsLargeInt(), l.produto);
    EXPECT_EQ(i->Fields(1).AsLargeInt(), l.grade);
    EXPECT_EQ(i->Fields(2).AsMoney(), Money::Parse(QString::fromLatin1(l.qtd)));
    EXPECT_EQ(i->Fields(3).AsMoney(), Money::Parse(QString::fromLatin1(l.custo)));
    i->Next();
  }
  auto p = DbOpen(QStringLiteral("select unidade, ncm, preco_custo, margem, preco_venda, fornecedor_id, ean "
                                 "from produto where id = :id"),
                  {LXml(nova)});
  EXPECT_EQ(p->Fields(0).AsString(), QStringLiteral("KG"));
  EXPECT_EQ(p->Fields(1).AsString(), QStringLiteral("00000000"));
  EXPECT_EQ(p->Fields(2).AsMoney(), Money::Parse(u"1.2346"));
  EXPECT_EQ(p->Fields(3).AsMoney(), Money::FromInt(50));
  // The sale price is cost plus margin, rounded to cents: 1.2346 × 1.5 = 1.8519, stored as 1.85.
  EXPECT_EQ(p->Fields(4).AsMoney(), Money::Parse(u"1.85"));
  EXPECT_EQ(p->Fields(5).AsLargeInt(), sol);
  EXPECT_TRUE(p->Fields(6).IsNull());

  // The same file again: the first order, nothing new.
  const QList<int64_t> antes = Contagens();
  // The second import returns the id of the existing order instead of 0, so a caller gets a usable
  // order either way.
  EXPECT_EQ(ImportarXml(path), id);
  EXPECT_EQ(toasts.Infos, QStringList({"Esta NF-e já foi importada."}));
  EXPECT_EQ(Contagens(), antes);

  // Once that order is cancelled the note imports again.
  CancelarPedidoGravado(SharedConnection(), pkCompra, id);
  // A cancelled order no longer holds the key. The greater id shows that a new order was stored
  // and the cancelled one was not handed back.
  const int64_t de_novo = ImportarXml(path);
  EXPECT_GT(de_novo, id);
  EXPECT_EQ(toasts.Ok.size(), 2);
}

TEST_F(CompraXml, ANewSupplierIsRegisteredFromTheEmitter) {
  // This CNPJ is not among the seeded people, so the supplier has to come from the emitter data of
  // the note. It also has no duplicates, hence the single instalment at the end of the expected
  // list.
  const int64_t id = ImportarXml(Arquivo(QStringLiteral("nota-novo.xml"), Nota(77, 0, QStringLiteral("11444777000161"))));
  ASSERT_GT(id, 0);
  auto s = DbOpen(QStringLiteral("select p.tipo, p.nome, p.fantasia, p.cep, p.cod_municipio, p.cidade, p.uf, p.ie, "
                                 "p.cliente::text, p.fornecedor::text, c.parcelas from pedido_compra c join pessoa p "
                                 "on p.id = c.fornecedor_id where c.id = :id"),
                  {LXml(id)});
  QStringList got;
  for (int c = 0; c < s->FieldCount(); ++c) got << s->Fields(c).AsString();
  // The writer keeps the layout's plain letters.
  EXPECT_EQ(got, QStringList({"J", "Loja Acai & Cia Ltda", "Acai", "01001000", "3550308", "Sao Paulo", "SP",
                              "111222333444", "false", "true", "1"}));
}

TEST_F(CompraXml, FilesThatAreNotAUsableNoteAreRefusedWhole) {
  // The supplier of this note is not seeded, so a refused file that still registered its emitter
  // would show in the count of pessoa. The broken files are made from this one by a single kind of
  // damage each, so that the message can be tied to its cause.
  const QByteArray boa = Nota(5000, 1, QStringLiteral("22333444000172"));
  QByteArray semEmitente = boa;
  semEmitente.replace("<CNPJ>22333444000172</CNPJ>", "");
  QByteArray semNumero = boa;
  semNumero.replace("<nNF>5000</nNF>", "");
  QByteArray outroNs = boa;
  outroNs.replace(nfe::kNamespace, "http://example.com/outra");
  QByteArray semItens = boa;
  // Opening and closing tags are renamed together. The file stays well-formed XML and fails for
  // having no det, not for a parse error.
  semItens.replace(QByteArray("<det nItem="), QByteArray("<xdet nItem="));
  semItens.replace(QByteArray("</det>"), QByteArray("</xdet>"));
  const QByteArray doctype =
      "<?xml version=\"1.0\"?><!DOCTYPE NFe [<!ENTITY x \"y\">]><NFe xmlns=\"http://www.portalfiscal.inf.br/nfe\"/>";
  QByteArray grande = boa;
  // The padding goes in front of the NFe element, so the note itself is unchanged and size is the
  // one thing wrong. Its length alone equals the limit, and the rest of the file takes it over.
  grande.insert(grande.indexOf("<NFe"), QByteArray(kNotaXmlMaxBytes, ' '));
  // More items than a note may have (each item once a parameter group of the
  // order's insert), and a description of a megabyte.
  QByteArray muitos = boa;
  const qsizetype det = muitos.indexOf("<det nItem=");
  // The slice runs from the first "<det nItem=" through its closing tag, 6 being the length of
  // "</det>". Inserting kNotaXmlMaxItens copies beside the four items already there puts the note
  // four over the limit.
  const QByteArray umItem = muitos.mid(det, muitos.indexOf("</det>", det) + 6 - det);
  muitos.insert(det, umItem.repeated(kNotaXmlMaxItens));
  QByteArray descricao = boa;
  descricao.replace("<xProd>Farinha de mandioca fina</xProd>", "<xProd>" + QByteArray(1024 * 1024, 'a') + "</xProd>");
  // Quantity and unit value of item k whose product no money type holds.
  const auto valores = [&boa](std::initializer_list<std::tuple<int, const char*, const char*>> AItens) {
    QByteArray x = boa;
    for (const auto& [k, q, v] : AItens) {
      const qsizetype at = x.indexOf(QStringLiteral("<det nItem=\"%1\"").arg(k).toLatin1());
      for (const auto& [tag, valor] : {std::pair{QByteArray("qCom"), q}, std::pair{QByteArray("vUnCom"), v}}) {
        const qsizetype a = x.indexOf("<" + tag + ">", at) + tag.size() + 2;
        x.replace(a, x.indexOf("</" + tag + ">", a) - a, QByteArray(valor));
      }
    }
    return x;
  };
  const QString bad = QStringLiteral("Não é um XML de NF-e válido: ");
  // The message is compared as a prefix, so a case may leave off a tail that depends on the
  // parser, as "not XML" does. The two money cases test separate limits. One line of 10^14 × 10^6
  // is too large by itself. Two lines of 10^6 × 6·10^6 are 6·10^12 each, under the limit of about
  // 10^13, but together make 1.2·10^13.
  struct Case {
    const char* what;
    QByteArray bytes;
    QString message;  // a prefix of the error toast
  } cases[] = {
      {"not XML", "isto não é XML", bad},
      {"XML without a note", "<?xml version=\"1.0\"?><pedido><item/></pedido>", QStringLiteral("O arquivo não tem NF-e.")},
      {"another namespace", outroNs, bad + QStringLiteral("a nota não está no namespace da NF-e")},
      {"no emitter document", semEmitente, bad + QStringLiteral("falta o CNPJ ou CPF do emitente")},
      {"no note number", semNumero, bad + QStringLiteral("falta o campo nNF (ide)")},
      {"no items", semItens, bad + QStringLiteral("a nota não tem itens (det)")},
      {"document type declaration", doctype, bad},
      {"too large", grande, bad + QStringLiteral("o arquivo passa de 4 MB")},
      {"too many items", muitos, bad + QStringLiteral("a nota tem mais de 990 itens, o máximo de uma NF-e")},
      {"a description of a megabyte", descricao, bad + QStringLiteral("o campo xProd (item 4) passa de 120 caracteres")},
      {"a line beyond any money", valores({{2, "100000000000000", "1000000"}}),
       bad + QStringLiteral("quantidade × valor unitário (qCom × vUnCom) do item 2 passa de R$ 9.999.999.999.999,99, "
                            "o limite de um item de NF-e")},
      {"lines that add up beyond any order", valores({{1, "1000000", "6000000"}, {3, "1000000", "6000000"}}),
       bad + QStringLiteral("a soma dos itens passa de R$ 9.999.999.999.999,99")},
  };
  for (const Case& c : cases) {
    // A fresh log per case keeps the count of error toasts at exactly one for the file under test.
    // The ASSERT on that count also guards the access to the first element.
    TToastLog toasts;
    const QList<int64_t> antes = Contagens();
    EXPECT_EQ(ImportarXml(Arquivo(QStringLiteral("ruim.xml"), c.bytes)), 0) << c.what;
    ASSERT_EQ(toasts.Errors.size(), 1) << c.what;
    EXPECT_TRUE(toasts.Errors[0].startsWith(c.message)) << c.what << ": " << toasts.Errors[0].toStdString();
    EXPECT_EQ(Contagens(), antes) << c.what;
  }
  TToastLog toasts;
  EXPECT_EQ(ImportarXml(dir + QStringLiteral("/nao-existe.xml")), 0);
  EXPECT_EQ(toasts.Errors.size(), 1);
}

TEST_F(CompraXml, ANoteBoughtByAnotherCompanyIsNoPurchaseOfThisOne) {
  // The sample notes are addressed to 11.222.333/0001-81.
  const QByteArray xml = Nota(6100, 0, QStringLiteral("22333444000172"));
  // The company is changed, not the note: the same bytes are refused under this CNPJ and accepted
  // under the one set later.
  DbExec(QStringLiteral("update empresa set cnpj = '99888777000166'"));
  TToastLog toasts;
  const QList<int64_t> antes = Contagens();
  EXPECT_EQ(ImportarXml(Arquivo(QStringLiteral("nota-outra.xml"), xml)), 0);
  EXPECT_EQ(toasts.Errors, QStringList({QStringLiteral("Esta NF-e foi emitida para outro destinatário "
                                                       "(11.222.333/0001-81), não para esta empresa (99.888.777/0001-66).")}));
  EXPECT_EQ(Contagens(), antes);

  // This time the CNPJ is stored with punctuation, while the refusal above used bare digits, so
  // the comparison has to ignore the mask. The column goes back to null at the end so that later
  // notes are not measured against it.
  DbExec(QStringLiteral("update empresa set cnpj = '11.222.333/0001-81'"));
  EXPECT_GT(ImportarXml(Arquivo(QStringLiteral("nota-nossa.xml"), xml)), 0);
  DbExec(QStringLiteral("update empresa set cnpj = null"));
}

TEST_F(CompraXml, TheLinkDialogLinksItemsOrCancelsLeavingOnlyTheSupplier) {
  const QString path = Arquivo(QStringLiteral("nota-vinculo.xml"), Nota(900, 1, QStringLiteral("33444555000181")));
  // An empty path makes ImportarXml ask this hook for the file. It holds its own copy of the path
  // and is cleared at the end of the test.
  ChooseXmlFile = [path] { return path; };
  // Cancelled: the supplier stays, no product, no order.
  int shown = 0;
  // The callback answers the dialog while it is being shown. Two rows are expected: F-003 belongs
  // to a different supplier and F-004 is unknown, while the first two items match by EAN.
  TVinculoDialog::OnShowing = [&shown](TVinculoDialog* ADialog, TUIModal* AModal) {
    ++shown;
    // The items of another supplier match nothing but the product EANs.
    EXPECT_EQ(ADialog->Table()->MemRowCount(), 2);
    EXPECT_EQ(AModal->Title(), QStringLiteral("2 itens sem produto correspondente"));
    AModal->AccItemDoAction(2, TUIAccAction::aaInvoke, QString());  // "Cancelar"
  };
  QList<int64_t> antes = Contagens();
  EXPECT_EQ(ImportarXml(QString()), 0);
  EXPECT_EQ(shown, 1);
  // The supplier is registered before the dialog and stays after a cancel. The other three counts
  // must not move.
  antes[0] += 1;  // the supplier
  EXPECT_EQ(Contagens(), antes);

  // Linked to an existing product through the picker, then imported: one new product only.
  TPicker::OnShowing = [](TPicker* APicker, TUIModal*) {
    APicker->Search(QStringLiteral("Camiseta"));
    APicker->ChooseSelected();
  };
  TVinculoDialog::OnShowing = [](TVinculoDialog* ADialog, TUIModal* AModal) {
    // Row 0 is the third item of the note, F-003. Vincular opens the picker, so the picker hook
    // has to be set before the import starts.
    ADialog->Vincular(0);
    EXPECT_EQ(ADialog->Table()->MemCellValue(0, 5), QStringLiteral("Camiseta"));
    AModal->AccItemDoAction(1, TUIAccAction::aaInvoke, QString());  // "Importar"
  };
  const int64_t id = ImportarXml(QString());
  ASSERT_GT(id, 0);
  // Offset 2 is the third item, the one linked by hand. It must point at the chosen product; F-004
  // is then the one product still to be created, which the count below checks.
  EXPECT_EQ(DbScalarInt(QStringLiteral("select produto_id from pedido_compra_item where pedido_id = :id order by id "
                                       "offset 2 limit 1"),
                        {LXml(id)}, 0),
            camiseta);
  EXPECT_EQ(Contagens()[1], antes[1] + 1);
  ChooseXmlFile = nullptr;
}

TEST_F(CompraXml, TwoStationsImportingTheSameNoteAtOnceStoreOneOrder) {
  TToastLog toasts;
  const QByteArray xml = Nota(6000, 0, QStringLiteral("44555666000199"));
  const QString chave = Chave(xml);
  const QString path = Arquivo(QStringLiteral("nota-corrida.xml"), xml);
  // The supplier is stored up front, so both stations work with the same committed person and the
  // race is about the order key alone.
  const int64_t fornecedor = DbScalarInt(
      QStringLiteral("insert into pessoa (nome, cpf_cnpj, fornecedor) values ('B', '44555666000199', true) returning id"),
      {}, 0);
  // Station B has stored its order for this key but not committed yet.
  auto b = NewConnection();
  // The watcher needs a connection of its own. b belongs to an open transaction, where PostgreSQL
  // keeps the first view of pg_stat_activity it read, so polling through it would not notice the
  // waiting import.
  auto watcher = NewConnection();
  b->StartTransaction();
  TPedidoItem it;
  it.ProdutoId = camiseta;
  it.Quantidade = Money::FromInt(1);
  const int64_t deB = CriarPedidoCompra(fornecedor, {it}, chave, QString(), 1, *b);
  // Commits B's order once some session of this database is waiting for a lock, which shows that
  // the import has reached B's key. After 20 seconds it commits anyway, so a missing wait cannot
  // hang the test. The main thread leaves b alone until the join.
  std::thread committer([&] {
    QElapsedTimer clock;
    clock.start();
    while (VariantToInt64(watcher->Scalar(QStringLiteral("select count(*) from pg_stat_activity where datname = "
                                                         "current_database() and wait_event_type = 'Lock'")),
                          0) == 0 &&
           clock.elapsed() < 20000)
      QThread::yieldCurrentThread();
    b->Commit();
  });
  // B's order is not committed yet and so is not in these counts. That is why exactly one more
  // order is expected afterwards.
  const QList<int64_t> antes = Contagens();
  const int64_t id = ImportarXml(path);  // waits on B's key, then finds it taken
  committer.join();
  EXPECT_EQ(id, deB);
  EXPECT_EQ(toasts.Infos, QStringList({"Esta NF-e já foi importada."}));
  EXPECT_EQ(DbScalarInt(QStringLiteral("select count(*) from pedido_compra where chave_nfe = :c"), {chave}, 0), 1);
  // A's new products went with its order: only B's order was added.
  const QList<int64_t> depois = Contagens();
  EXPECT_EQ(depois[0], antes[0]);
  EXPECT_EQ(depois[1], antes[1]);
  EXPECT_EQ(depois[2], antes[2] + 1);
}
