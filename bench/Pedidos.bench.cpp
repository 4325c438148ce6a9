// The orders' two goals on a migrated scratch database of LOJAFLUX_TEST_PG's
// cluster: saving and invoicing a 50-line order in simulation mode (stock,
// receivables and the NF-e), and the orders page over 20 000 orders showing
// its first rows. Each reports the median of its runs in "median_ms".
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "PedidoTestSupport.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"

namespace {

// Two order operations are timed on a scratch database that main fills: taking a 50-line order
// from memory to an issued NF-e, and building the orders page over a long list. Customer, payment
// form and product ids pass from main to the benchmarks through globals, so the setup has to run
// first. The first benchmark also adds rows as it goes, while the second just builds the page and
// counts its rows. The library's loop drives the passes, but the medians come from clock readings
// taken inside them.
constexpr int kLinhas = 50;
// Status is picked by 1 + g % 4, so the 20 000 orders split evenly into 5000 of each of the four;
// at three lines each they bring 60 000 item rows.
constexpr int kPedidos = 20000;
int64_t g_cliente = 0, g_forma = 0;
// Product ids in ascending order; the order benchmark indexes the first kLinhas of them, so main
// must insert at least that many.
std::vector<int64_t> g_produtos;

using Clock = std::chrono::steady_clock;

// Sorts in place and reads by position: 15 samples give number 7 as the median and number 13 as
// p90, counting from 0. With an even count the upper middle sample is taken.
void ReportMedian(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

// Saving, the invoice's transaction (stock, receivables) and the NF-e in
// simulation (the issuer also draws its DANFE); the parts as extra counters.
void BM_SaveAndInvoice50Lines(benchmark::State& state) {
  std::vector<double> total, gravar, nfe;
  for (auto _ : state) {
    TPedido p;
    p.Kind = pkVenda;
    p.PessoaId = g_cliente;
    p.FormaId = g_forma;
    p.Parcelas = 3;
    p.Data = QDate::currentDate();
    for (int k = 0; k < kLinhas; ++k) {
      TPedidoItem it;
      it.ProdutoId = g_produtos[size_t(k)];
      it.Codigo = QString::number(k + 1);
      it.Descricao = QStringLiteral("Produto %1").arg(k + 1);
      // Quantities cycle through 1, 2, 3, and the price rises a cent per line, from 9.90 for k = 0
      // to 10.39 for k = 49.
      it.Quantidade = Money::FromInt(1 + k % 3);
      it.Preco = Money::FromScaled(990 + k, 2);
      p.Itens.push_back(it);
    }
    // The clock starts once the order is filled in, so making its lines is not in the medians.
    const auto t0 = Clock::now();
    SalvarPedido(SharedConnection(), p);
    // SalvarPedido comes first because p.Id, used here and for the NF-e, is the id of the order it
    // saved.
    FaturarPedidoVenda(SharedConnection(), p.Id);
    const auto t1 = Clock::now();
    const TErpFiscalResult r = EmitirNFePedido(SharedConnection(), p.Id);
    const auto t2 = Clock::now();
    // The pushes below still run after a refused NF-e, so the three vectors keep equal lengths;
    // the library then ends the loop.
    if (!r.Ok) state.SkipWithError(qPrintable(r.Mensagem));
    gravar.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    nfe.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
    total.push_back(std::chrono::duration<double, std::milli>(t2 - t0).count());
  }
  ReportMedian(state, total);
  std::sort(gravar.begin(), gravar.end());
  std::sort(nfe.begin(), nfe.end());
  state.counters["save_invoice_median_ms"] = gravar[gravar.size() / 2];
  state.counters["nfe_median_ms"] = nfe[nfe.size() / 2];
}

// From opening the page (the list loads as it is built) to its rows being in the table.
void BM_OrdersListFirstRows20k(benchmark::State& state) {
  std::vector<double> ms;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // The page lives for one pass. Its destruction falls after the sample is taken and so stays
    // out of median_ms.
    TErpPedidoView page(nullptr, pkVenda, false);
    page.resize(1280, 800);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    // No event loop runs between the constructor and this check, so the rows have to be there as
    // soon as the page is built. The expected length is 2000 of the 20 000 orders, not the whole
    // table.
    if (page.Lista()->Table->MemRowCount() != 2000) state.SkipWithError("the list is not 2000 rows long");
  }
  ReportMedian(state, ms);
}

BENCHMARK(BM_SaveAndInvoice50Lines)->Unit(benchmark::kMillisecond)->Apply(Runs<30>);
BENCHMARK(BM_OrdersListFirstRows20k)->Unit(benchmark::kMillisecond)->Apply(Runs<15>);

}  // namespace

int main(int argc, char** argv) {
  // Qt picks its platform plugin when the application object is made, so this must come before it;
  // no display is then needed.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  if (qEnvironmentVariableIsEmpty("LOJAFLUX_TEST_PG")) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  // The test fixture's scratch database, migrated, as the shared connection's.
  struct TBenchDb : DbTest {
    using DbTest::SetUpTestSuite;
    using DbTest::TearDownTestSuite;
  };
  // No test runner is at work here, so main calls the fixture's suite hooks itself; the using
  // declarations in TBenchDb make them reachable.
  TBenchDb::SetUpTestSuite();
  // An empty name is how a failed setup shows here.
  if (DbTest::DatabaseName().isEmpty()) {
    std::fprintf(stderr, "Não foi possível criar o banco descartável.\n");
    return 1;
  }
  try {
    // Goes before the script, which inserts no pessoa yet takes one as the orders' customer;
    // 'Maria Silva' is looked up further down as well.
    PrepararLojaSimulacao();
    // 20 000 orders of the last 30 days in every status, three lines each.
    ExecScript(SharedConnection(),
               QStringLiteral("insert into produto (codigo, descricao, preco_venda, preco_custo, ncm, estoque) "
                              "select g::text, 'Produto ' || g, 9.9 + g, 5, '61091000', 1000000 "
                              "from generate_series(1, %1) g;"
                              "insert into forma_pagamento (nome, tipo, tpag) values ('Crediário', 'crediario', '05');"
                              "insert into pedido_venda (cliente_id, data, status, subtotal, total) "
                              "select (select id from pessoa limit 1), current_date - (g % 30), "
                              "(array['aberto', 'faturado', 'cancelado', 'orcamento'])[1 + g % 4], g, g "
                              "from generate_series(1, %2) g;"
                              "insert into pedido_venda_item (pedido_id, produto_id, descricao, quantidade, preco_unit, total) "
                              "select v.id, p.id, p.descricao, 1, 10, 10 from pedido_venda v "
                              "cross join (select id, descricao from produto order by id limit 3) p;"
                              "analyze;")
                   .arg(kLinhas)
                   .arg(kPedidos));
    g_cliente = DbScalarInt(QStringLiteral("select id from pessoa where nome = 'Maria Silva'"), {}, 0);
    g_forma = DbScalarInt(QStringLiteral("select id from forma_pagamento where tipo = 'crediario'"), {}, 0);
    TErpSession::User.Id = DbScalarInt(QStringLiteral("select id from usuario where login = 'admin'"), {}, 0);
    TErpSession::User.Perfil = QStringLiteral("admin");
    auto ds = DbOpen(QStringLiteral("select id from produto order by id"));
    for (; !ds->Eof(); ds->Next()) g_produtos.push_back(ds->Fields(0).AsLargeInt());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Left until the benchmarks are over, since they work through the shared connection to this
  // database.
  TBenchDb::TearDownTestSuite();
  return 0;
}
