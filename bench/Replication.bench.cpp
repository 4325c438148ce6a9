// Rows a second that a till pushes to the store server (sales with their
// lines, payments and stock moves) and pulls from it (changed registrations),
// two databases on LOJAFLUX_TEST_PG's cluster over loopback TCP.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QCoreApplication>
#include <cstdio>

#include "Erp.Db.h"
#include "Erp.Sync.Pdv.h"
#include "TestDb.h"

namespace {

QString g_srvDb, g_tillDb;
std::unique_ptr<PgConnection> g_srv, g_till;

// One batch of finished sales on the till: 500 sales, 1000 lines, 500
// payments and 1000 stock moves.
void WriteSales(PgConnection& till) {
  till.ExecScript(QStringLiteral(R"SQL(
    with v as (
      insert into venda (pdv, operador_id, status, subtotal, total, finalizada_em)
      select 1, (select min(id) from usuario), 'finalizada', 20, 20, now() from generate_series(1, 500)
      returning id),
    i as (
      insert into venda_item (venda_id, seq, produto_id, descricao, quantidade, preco_unit, total)
      select v.id, s, (select min(id) from produto) + (v.id + s) % 200, 'Item', 1, 10, 10
        from v, generate_series(1, 2) s
      returning venda_id, produto_id),
    p as (
      insert into venda_pagamento (venda_id, forma_pagamento_id, valor)
      select id, (select min(id) from forma_pagamento), 20 from v)
    insert into estoque_mov (produto_id, tipo, origem, origem_id, quantidade)
    select produto_id, 'S', 'pdv', venda_id, 1 from i;
  )SQL"));
}

void BM_PushSales(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteSales(*g_till);
    state.ResumeTiming();
    rows += SyncUp(*g_till, *g_srv, 1);
  }
  state.SetItemsProcessed(rows);
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_PullRegistrations(benchmark::State& state) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g_srv->Exec(QStringLiteral("update pessoa set observacao = md5(random()::text), limite_credito = limite_credito + 1"));
    state.ResumeTiming();
    rows += SyncDown(*g_srv, *g_till, 1);
  }
  state.SetItemsProcessed(rows);
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_PushSales)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK(BM_PullRegistrations)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (qgetenv("LOJAFLUX_TEST_PG").isEmpty()) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  try {
    g_srvDb = DbTest::CreateDatabase(true);
    g_tillDb = DbTest::CreateDatabase(true);
    g_srv = PgConnection::Connect(DbTest::RoleParams(g_srvDb));
    g_till = PgConnection::Connect(DbTest::RoleParams(g_tillDb));
    g_srv->ExecScript(QStringLiteral(R"SQL(
      insert into usuario (nome, login) values ('Operador', 'op');
      insert into forma_pagamento (nome, tipo, permite_troco) values ('Dinheiro', 'dinheiro', true);
      insert into produto (codigo, descricao, preco_venda) select 'P' || g, 'Produto ' || g, 10 from generate_series(1, 200) g;
      insert into pessoa (nome, cliente, cidade, uf) select 'Cliente ' || g, true, 'Curitiba', 'PR' from generate_series(1, 5000) g;
    )SQL"));
    FixSyncSequences(*g_till, g_srv.get(), 1);
    SyncUp(*g_till, *g_srv, 1);
    SyncDown(*g_srv, *g_till, 1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  g_srv.reset();
  g_till.reset();
  DbTest::DropDatabase(g_srvDb);
  DbTest::DropDatabase(g_tillDb);
  return 0;
}
