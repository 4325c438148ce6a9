// The register's two hot paths on a migrated scratch database of
// LOJAFLUX_TEST_PG's cluster: a scanned code becoming a priced, written line,
// and the closing of a five-line sale paid in two forms. Each reports the
// median of its single operations in the counter "median_ms".
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "Erp.Audit.h"
#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Session.h"
#include "Pdv.Sale.h"
#include "TestDb.h"

namespace {

// A scratch database is filled with a catalogue, a user, two payment forms and an open register,
// and then two register operations are timed on it. The setup in main must finish first, because
// the benchmarks read the payment form ids from globals and load the register it opened. Each
// benchmark takes its own clock readings around the one call it measures and hands the samples to
// ReportMedian, beside the library's own timing. The database is dropped once the benchmarks have
// ended.
constexpr int kProducts = 5000;
// Filled by main from the inserted forma_pagamento rows; still 0 until then.
int64_t g_dinheiro = 0, g_cartao = 0;

using Clock = std::chrono::steady_clock;

// Sorts the caller's samples in place and picks by index: of 30 samples, the median is number 15
// counting from 0, the upper of the two middle ones, and p90 is number 27. An empty vector returns
// before it is indexed.
void ReportMedian(benchmark::State& state, std::vector<double>& ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["p90_ms"] = ms[ms.size() * 9 / 10];
}

// Pads the number to ten digits, so Ean(42) is "7890000000042". This must stay equal to the '789'
// || lpad(...) expression in main, or the scans would find no product.
QString Ean(int i) { return QStringLiteral("789%1").arg(i, 10, 10, QLatin1Char('0')); }

void BM_ScanCodeToWrittenLine(benchmark::State& state) {
  TPdvSale sale(1);
  sale.LoadCaixa();
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    // A sale of at most 30 lines, as at a real register; starting the next
    // one is not part of the scan.
    if (n % 30 == 0) {
      state.PauseTiming();
      // The very first pass also lands here, with n = 0, hence the check for an open sale.
      if (sale.HasVenda()) sale.CancelVenda(0);
      state.ResumeTiming();
    }
    // Strides through the catalogue instead of walking it in order: n = 1 gives product 2920 and n
    // = 2 gives 839. As 7919 shares no factor with 5000, all products come up before one repeats.
    const QString code = Ean(1 + (n * 7919) % kProducts);
    bool needWeight = false;
    TPdvProduto p;
    const auto t0 = Clock::now();
    benchmark::DoNotOptimize(sale.AddCode(code, Money(), needWeight, p));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++n;
  }
  ReportMedian(state, ms);
}

void BM_CloseFiveLineSaleTwoPayments(benchmark::State& state) {
  TPdvSale sale(1);
  sale.LoadCaixa();
  std::vector<double> ms;
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    sale.NovaVenda();
    bool needWeight = false;
    TPdvProduto p;
    // The five lines are different products, 31 apart and wrapping at kProducts: n = 1, k = 2
    // gives 7 * 31 + 1 = 218.
    for (int k = 0; k < 5; ++k) sale.AddCode(Ean(1 + (n * 5 + k) * 31 % kProducts), Money(), needWeight, p);
    const Money total = sale.Total();
    const Money cartao = Money::FromInt(10);
    std::vector<TPdvPagamento> pagamentos(2);
    pagamentos[0].FormaId = g_cartao;
    pagamentos[0].Tipo = QStringLiteral("credito");
    pagamentos[0].Valor = cartao;
    pagamentos[1].FormaId = g_dinheiro;
    pagamentos[1].Tipo = QStringLiteral("dinheiro");
    // Cash covers the rest plus 5 too much, which is the change passed to Finalizar. For a total
    // of 40: card 10, cash 35, change 5. The cash form is the one inserted with permite_troco set.
    pagamentos[1].Valor = total - cartao + Money::FromInt(5);
    state.ResumeTiming();
    const auto t0 = Clock::now();
    sale.Finalizar(pagamentos, Money::FromInt(5));
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    ++n;
  }
  ReportMedian(state, ms);
}

BENCHMARK(BM_ScanCodeToWrittenLine)->Unit(benchmark::kMillisecond)->Apply(AtLeastSeconds<2>);
BENCHMARK(BM_CloseFiveLineSaleTwoPayments)->Unit(benchmark::kMillisecond)->Apply(AtLeastSeconds<2>);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qEnvironmentVariableIsEmpty("LOJAFLUX_TEST_PG")) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  QString db;
  try {
    db = DbTest::CreateDatabase(true);
    // Has to precede the first use of SharedConnection, which the inserts go through. In the
    // catalogue below, ids divisible by 10 get a wholesale price, those divisible by 15 a
    // promotion, and those divisible by 30 both.
    DbTest::UseDatabase(db);
    // A shop's catalogue, a register and its payment forms.
    ExecScript(SharedConnection(),
               QStringLiteral("insert into produto (codigo, ean, descricao, unidade, preco_venda, estoque) "
                              "select g::text, '789' || lpad(g::text, 10, '0'), 'Produto ' || g, 'UN', "
                              "1 + (g % 97) * 0.75, 1000000 from generate_series(1, %1) g;"
                              "update produto set qtd_atacado = 6, preco_atacado = preco_venda * 0.9 "
                              "where id % 10 = 0;"
                              "insert into promocao (nome, produto_id, tipo, leve, pague, inicio, fim) "
                              "select 'Leve 3', id, 'leve_pague', 3, 2, current_date - 1, current_date + 1 from produto "
                              "where id % 15 = 0;"
                              "analyze;")
                   .arg(kProducts));
    const int64_t user = DbScalarInt(
        QStringLiteral("insert into usuario (nome, login, perfil) values ('Caixa', 'bench', 'caixa') returning id"), {},
        0);
    TErpSession::User.Id = user;
    g_dinheiro = DbScalarInt(QStringLiteral("insert into forma_pagamento (nome, tipo, atalho, permite_troco) "
                                            "values ('Dinheiro', 'dinheiro', '1', true) returning id"),
                             {}, 0);
    g_cartao = DbScalarInt(QStringLiteral("insert into forma_pagamento (nome, tipo, atalho, parcelas_max) "
                                          "values ('Cartão', 'credito', '3', 6) returning id"),
                           {}, 0);
    TPdvSale caixa(1);
    // Opens register 1 with 100 in it. This object ends with the block; the benchmarks make their
    // own TPdvSale for the same number and call LoadCaixa.
    caixa.AbrirCaixa(user, Money::FromInt(100));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The shared connection has to be closed before the drop, since PostgreSQL won't drop a database
  // in use.
  ResetSharedConnection();
  // A failed drop is printed but leaves the exit code at 0, as the results are already out.
  try {
    DbTest::DropDatabase(db);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
  }
  return 0;
}
