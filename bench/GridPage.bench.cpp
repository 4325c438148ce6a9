// A grid page over 100 000 products: how soon its first rows show, how long
// the whole list takes to arrive, and one search keystroke over the loaded
// rows. Runs on LOJAFLUX_TEST_PG's cluster (scripts/bench.sh).
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <unistd.h>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Nimbo.Gestao.Base.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Input.h"

namespace {

// BuildSql reads this name, so main sets it before a page is created.
QString g_table;
constexpr int kRows = 100000;

class TProdutosGrid : public TErpGridPage {
 public:
  TProdutosGrid() : TErpGridPage(nullptr, QStringLiteral("Produtos")) {
    AddCol(QStringLiteral("codigo"), QStringLiteral("Código"), 90, gkText);
    AddCol(QStringLiteral("descricao"), QStringLiteral("Descrição"), 0, gkText);
    AddCol(QStringLiteral("preco"), QStringLiteral("Preço"), 100, gkMoney);
    AddCol(QStringLiteral("estoque"), QStringLiteral("Estoque"), 90, gkQty);
    AddSearch(300);
  }

 protected:
  // The selected names match the ids given to AddCol, plus id, which has no column. The order by
  // matches the index that main creates on descricao.
  void BuildSql(QString& ASql) override {
    ASql = QStringLiteral("select id, codigo, descricao, preco, estoque from %1 order by descricao").arg(g_table);
  }
};

// Handles pending events for up to 5 ms and returns sooner when there are none, so a waiting loop
// needs a sleep of its own.
void Pump() { QCoreApplication::processEvents(QEventLoop::AllEvents, 5); }

// From the request to the first rows on screen, and to the last row.
void BM_OpenList100k(benchmark::State& state) {
  double firstMs = 0, allMs = 0;
  int64_t n = 0;
  for (auto _ : state) {
    // A new page for each iteration, so no list starts with rows from the one before.
    TProdutosGrid page;
    page.resize(1200, 800);
    QElapsedTimer t;
    t.start();
    page.Reload();
    // Ends at the first rows, or when the load stops without any, which keeps a failed query from
    // looping forever. The 0.2 ms sleep limits how finely the first-rows time can be read.
    while (page.Table()->MemRowCount() == 0 && page.LoadRunning()) {
      Pump();
      QThread::usleep(200);
    }
    const double first = t.nsecsElapsed() / 1e6;
    // Must be read before WaitLoaded, after which it could no longer tell whether the first rows
    // arrived ahead of the rest.
    const bool partial = page.LoadRunning();
    page.WaitLoaded(120000);
    const double all = t.nsecsElapsed() / 1e6;
    if (page.Table()->MemRowCount() != kRows) state.SkipWithError("rows missing");
    if (!partial) state.SkipWithError("the first rows came only with the whole set");
    firstMs += first;
    allMs += all;
    ++n;
  }
  // The counters are means per iteration, both measured from just before Reload, so the all-rows
  // time includes the first-rows time.
  state.counters["first_rows_ms"] = firstMs / double(n);
  state.counters["all_rows_ms"] = allMs / double(n);
}

// One keystroke in the search box over the 100 000 loaded rows.
void BM_SearchKeystroke100k(benchmark::State& state) {
  TProdutosGrid page;
  page.resize(1200, 800);
  page.Reload();
  // The whole list is in place before the loop, so no loading is mixed into the keystroke times.
  page.WaitLoaded(120000);
  const QStringList typed = {QStringLiteral("caneta 4"), QStringLiteral("caneta 42"), QStringLiteral("caneta 4")};
  int k = 0;
  for (auto _ : state) {
    page.SearchBox()->SetValue(typed[k++ % typed.size()]);
    benchmark::DoNotOptimize(page.Table()->VisibleRowCount());
  }
}

BENCHMARK(BM_OpenList100k)->Unit(benchmark::kMillisecond)->Apply(Runs<3>);
BENCHMARK(BM_SearchKeystroke100k)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  const QByteArray connInfo = qgetenv("LOJAFLUX_TEST_PG");
  if (connInfo.isEmpty()) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  try {
    const PgConnectParams p = PgConnectParams::FromConnInfo(QString::fromUtf8(connInfo));
    TErpConfig& c = ErpConfig();
    c.DbHost = p.host;
    c.DbPort = p.port;
    c.DbName = p.database;
    c.DbUser = p.user;
    c.DbPassword = p.password;
    g_table = QStringLiteral("lojaflux_bench_grid_%1").arg(getpid());
    // Row 100 becomes "Caneta 100" at 3.9 with a stock of 9, from 100 % 97 + 0.9 and 100 % 13. The
    // index is created after the insert, which is cheaper than updating it row by row.
    ExecScript(SharedConnection(),
               QStringLiteral("create table %1 (id bigint primary key, codigo text, descricao text, "
                              "preco numeric(18,4), estoque numeric(18,4));"
                              "insert into %1 select g, g::text, 'Caneta ' || g, g % 97 + 0.9, g % 13 "
                              "from generate_series(1, %2) g;"
                              "create index on %1 (descricao);")
                   .arg(g_table)
                   .arg(kRows));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The pages are locals of the benchmarks and are gone by now; the shared connection is needed
  // for the drop and is reset only afterwards.
  ExecScript(SharedConnection(), QStringLiteral("drop table %1").arg(g_table));
  ResetSharedConnection();
  return 0;
}
