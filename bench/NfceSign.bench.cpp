// Building and signing one NFC-e of 50 items, as the point of sale does per sale.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>

#include "Erp.Db.h"
#include "Erp.Fiscal.Local.h"
#include "FiscalTestSupport.h"
#include "TestDb.h"
#include "NfeDocument.h"
#include "SefazClient.h"
#include "XmlSigner.h"

// Two costs are timed here: building and signing a 50-item NFC-e held in memory, and the same work
// starting from a sale in PostgreSQL. In both, a note goes through WriteNfe to XML and
// SignEnveloped signs its infNFe element; the in-memory run then also adds the QR code text. The
// certificate is opened before the timed loops, so its cost stays out of the figures. The database
// run needs LOJAFLUX_TEST_PG and reports itself as skipped without it.
static void BM_BuildAndSignNfce50(benchmark::State& state) {
  const TestCertificate t = MakeTestCertificate(QDir::tempPath() + QStringLiteral("/lojaflux-bench-cert"), QStringLiteral("12345678000195"));
  const Pkcs12Certificate cert = Pkcs12Certificate::Open(t.PfxBytes(), t.password);
  const nfe::Note base = SampleNote(65, 50);
  for (auto _ : state) {
    nfe::Note n = base;
    // Each pass works on a fresh copy of base with cNF emptied, so nothing an earlier pass did to
    // its note carries over.
    n.ide.cNF.clear();
    const QByteArray signedXml = SignEnveloped(nfe::WriteNfe(n), "infNFe", cert);
    NfceQrInput in;
    in.chave = nfe::AccessKey(n);
    in.cscId = QStringLiteral("1");
    in.csc = QStringLiteral("ABCDEF0123456789");
    // The supplement is added once the signature exists: the signature covers infNFe, and the
    // supplement stands outside that element.
    const QByteArray done = nfe::InsertSupl(signedXml, NfceQrCodeText(QStringLiteral("https://q"), in), QStringLiteral("https://c"));
    benchmark::DoNotOptimize(done.size());
  }
  state.SetLabel("per document");
}
BENCHMARK(BM_BuildAndSignNfce50)->Unit(benchmark::kMillisecond);

// The same from the database: reading the sale's 50 items and their tax rules, then signing.
static void BM_BuildFromDatabaseAndSignNfce50(benchmark::State& state) {
  if (qEnvironmentVariableIsEmpty("LOJAFLUX_TEST_PG")) {
    state.SkipWithError("LOJAFLUX_TEST_PG não definido");
    return;
  }
  const QString db = DbTest::CreateDatabase(true);
  {
    auto conn = PgConnection::Connect(DbTest::RoleParams(db));
    // The sale's total agrees with its lines: one unit each at 10 + g, for g from 1 to 50, gives
    // 500 + 1275 = 1775.
    conn->ExecScript(QStringLiteral(R"SQL(
      update empresa set razao_social = 'Loja', cnpj = '12345678000195', uf = 'SP', cidade = 'São Paulo',
        cod_municipio = 3550308, crt = 3;
      insert into usuario (nome, login) values ('Caixa', 'caixa');
      insert into regra_fiscal (descricao, cst_icms, aliq_icms, cst_pis, aliq_pis, cst_cofins, aliq_cofins, cclass_trib,
        aliq_cbs, aliq_ibs_uf) values ('Geral', '00', 18, '01', 1.65, '01', 7.6, '000001', 0.9, 0.1);
      insert into produto (descricao, preco_venda, ncm, ean)
        select 'Produto ' || g, 10 + g, '61091000', '7891000315507' from generate_series(1, 50) g;
      insert into venda (pdv, operador_id, status, total) select 1, id, 'finalizada', 1775 from usuario;
      insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total)
        select (select max(id) from venda), row_number() over (order by id), id, descricao, 1, preco_venda, preco_venda
          from produto;
    )SQL"));
    // One sale is inserted per row of usuario; the highest id is also the one the 50 lines were
    // attached to.
    const int64_t venda = VariantToInt64(conn->Scalar(QStringLiteral("select max(id) from venda")), 0);
    const TestCertificate t =
        MakeTestCertificate(QDir::tempPath() + QStringLiteral("/lojaflux-bench-cert"), QStringLiteral("12345678000195"));
    const Pkcs12Certificate cert = Pkcs12Certificate::Open(t.PfxBytes(), t.password);
    for (auto _ : state) {
      // BuildNFCe sits inside the loop so that its reads of the sale count in the time.
      auto c = BuildNFCe(*conn, venda);
      c->Note.ide.serie = 1;
      c->Note.ide.nNF = 1;
      const QByteArray signedXml = SignEnveloped(nfe::WriteNfe(c->Note), "infNFe", cert);
      benchmark::DoNotOptimize(signedXml.size());
    }
  }
  // The block above has closed conn by now; PostgreSQL refuses a plain drop of a database that
  // still has sessions.
  DbTest::DropDatabase(db);
  state.SetLabel("per document");
}
BENCHMARK(BM_BuildFromDatabaseAndSignNfce50)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  InitXmlSecurity();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
