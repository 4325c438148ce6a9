// The orders pages' screenshot switches, run by the real program on the demo
// store: invoicing from the editor, printing, and importing a supplier's note
// (twice, still one order).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "FiscalTestSupport.h"
#include "LojafluxStage.h"
#include "NfeDocument.h"
#include "PgConnection.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "XmlSigner.h"

// Drives the program through its command line alone and judges it from outside: by exit code, by
// rows read over a separate connection and by files on disk. The open order is looked up before
// the first run, because that run changes the status the query filters on. The signed note goes
// into the stage's folder, where the relative name nota.xml in the arguments points. Both runs
// share one database, so the second sees what the first imported.
class PedidoShot : public DbTest {};

TEST_F(PedidoShot, EditorSwitchesInvoicePrintAndImportOnce) {
  const QString db = DemoDatabase();
  auto conn = PgConnection::Connect(DbTest::RoleParams(db));
  const auto scalar = [&conn](const QString& ASql, const QVariantList& AValues = {}) {
    // The 0 is the fallback for a query without a result, which lets the ASSERT_GT below stop the
    // test when the demo store has no open order.
    return VariantToInt64(conn->Scalar(ASql, AValues), 0);
  };
  const int64_t aberto = scalar(QStringLiteral("select id from pedido_venda where status = 'aberto' order by id limit 1"));
  const int64_t orcamento =
      scalar(QStringLiteral("select numero from pedido_venda where status = 'orcamento' order by id limit 1"));
  ASSERT_GT(aberto, 0);

  LojafluxStage s;
  s.WriteIni(db);
  const QString certDir = TestOutputDir(QStringLiteral("pedidos-shot"));
  const TestCertificate tc = MakeTestCertificate(certDir, QStringLiteral("45321987000184"));
  nfe::Note n = SampleNote(55, 3);
  // Matches the number the certificate was made for, so emitter and signer are the same company.
  n.emitter.CNPJ = QStringLiteral("45321987000184");  // a supplier of the demo store
  const QByteArray xml = SignEnveloped(nfe::WriteNfe(n), "infNFe", Pkcs12Certificate::Open(tc.PfxBytes(), tc.password));
  QFile f(s.Dir + QStringLiteral("/nota.xml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(xml);
  f.close();
  // Taken from the signed XML as read back, so the queries below look for the key that the file
  // really carries.
  const QString chave = nfe::AccessKey(nfe::ReadNfe(xml));

  struct Case {
    const char* what;
    QStringList args;
  } cases[] = {
      {"invoice and import",
       {"--shot", "fotos", "--ids", "pedidos-venda,pedidos-compra", "--editor", "--acao", "principal", "--xml",
        "nota.xml"}},
      {"print and import again",
       {"--shot", "fotos", "--ids", "orcamentos,pedidos-compra", "--editor", "--acao", "imprimir", "--xml", "nota.xml"}},
  };
  for (const Case& c : cases) {
    const ProgramRun r = s.Start(c.args);
    ASSERT_EQ(r.Code, 0) << c.what << ": " << qPrintable(r.Out) << s.Read("fotos/erro.txt").constData();
    EXPECT_EQ(scalar(QStringLiteral("select count(*) from pedido_compra where chave_nfe = :c"), {chave}), 1) << c.what;
  }
  // Three lines after two imports: an import that added its lines a second time would leave six
  // under the same order.
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from pedido_compra_item i join pedido_compra c on c.id = i.pedido_id "
                                  "where c.chave_nfe = :c"),
                   {chave}),
            3);
  const QVariant id = QVariant::fromValue<qlonglong>(aberto);
  EXPECT_EQ(conn->Scalar(QStringLiteral("select status from pedido_venda where id = :id"), {id}).toString(),
            QStringLiteral("faturado"));
  EXPECT_GT(scalar(QStringLiteral("select count(*) from estoque_mov where origem = 'venda' and origem_id = :id"), {id}), 0);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from titulo where origem = 'pedido_venda' and origem_id = :id"), {id}),
            3);
  EXPECT_EQ(scalar(QStringLiteral("select count(*) from pedido_venda p join documento_fiscal d "
                                  "on d.id = p.documento_fiscal_id where p.id = :id and d.status = 'simulada'"),
                   {id}),
            1);
  // The PDF is named after the order's number, not its id, hence the separate lookup of numero
  // above.
  EXPECT_TRUE(QFile::exists(s.Dir + QStringLiteral("/documentos/pedidos/pedido-venda-%1.pdf").arg(orcamento)));
  for (const char* png : {"pedidos-venda.png", "pedidos-compra.png", "orcamentos.png"})
    EXPECT_TRUE(QFile::exists(s.Dir + QStringLiteral("/fotos/") + QLatin1String(png))) << png;
  DropDatabase(db);
}
