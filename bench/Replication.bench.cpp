// Rows a second that a till pushes to the store server (sales with their
// lines, payments and stock moves) and pulls from it (changed registrations),
// two databases on LOJAFLUX_TEST_PG's cluster over loopback TCP. Each runs
// through the database's owner and through a till's own login role (a member
// of the tills' group tied to its number, as a real till connects), on the
// same batches, so the cost of the till role's rules shows beside the owner's.
// Last, a new till's first pull from a store of five years' registrations
// (20 000 products, 50 000 people, 100 000 receivables and payables), through
// its login role into a database just made.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"
#include "BigStore.h"

#include <QCoreApplication>
#include <cstdio>

#include "Erp.Db.h"
#include "Erp.Sync.Pdv.h"
#include "TestDb.h"

namespace {

QString g_srvDb, g_tillDb, g_bigDb;
std::unique_ptr<PgConnection> g_srv, g_asTill, g_till, g_asTillBig;

const char* const kTillRole = "lojaflux_bench_caixa1";
const char* const kTillPassword = "bench-caixa-1";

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

// The server connection a benchmark goes through: the owner's or the till role's.
PgConnection& Server(bool tillRole) { return tillRole ? *g_asTill : *g_srv; }

void BM_PushSales(benchmark::State& state, bool tillRole) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    WriteSales(*g_till);
    state.ResumeTiming();
    rows += SyncUp(*g_till, Server(tillRole), 1);
  }
  state.SetItemsProcessed(rows);
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

void BM_PullRegistrations(benchmark::State& state, bool tillRole) {
  int64_t rows = 0;
  for (auto _ : state) {
    state.PauseTiming();
    g_srv->Exec(QStringLiteral("update pessoa set observacao = md5(random()::text), limite_credito = limite_credito + 1"));
    state.ResumeTiming();
    rows += SyncDown(Server(tillRole), *g_till, 1);
  }
  state.SetItemsProcessed(rows);
  state.counters["rows_per_s"] = benchmark::Counter(double(rows), benchmark::Counter::kIsRate);
}

// A fresh till's whole first pull from the big store; "linhas" rows received,
// "receber" the receivables among them (only the open ones travel).
void BM_FirstPullBigStore(benchmark::State& state) {
  int64_t rows = 0, receber = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const QString db = DbTest::CreateDatabase(true);
    auto till = PgConnection::Connect(DbTest::RoleParams(db));
    state.ResumeTiming();
    rows = SyncDown(*g_asTillBig, *till, 1);
    state.PauseTiming();
    receber = VariantToInt64(till->Scalar(QStringLiteral("select count(*) from titulo")), 0);
    till.reset();
    DbTest::DropDatabase(db);
    state.ResumeTiming();
  }
  state.counters["linhas"] = double(rows);
  state.counters["receber"] = double(receber);
}

BENCHMARK_CAPTURE(BM_PushSales, dono, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK_CAPTURE(BM_PushSales, papel_caixa, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK_CAPTURE(BM_PullRegistrations, dono, false)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK_CAPTURE(BM_PullRegistrations, papel_caixa, true)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK(BM_FirstPullBigStore)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<3>);

// The tills' group and a login role of it tied to PDV 1 on a server
// database, as the README has an administrator make them; the till's
// connection to that server.
std::unique_ptr<PgConnection> MakeTillRole(PgConnection& server, const QString& serverDb) {
  auto admin = PgConnection::Connect(DbTest::ServerParams());
  admin->ExecScript(QStringLiteral(
                        "do $$ begin create role lojaflux_pdv nologin; exception when duplicate_object then null; end $$;"
                        "do $$ begin create role %1 login password '%2' in role lojaflux_pdv; "
                        "exception when duplicate_object then null; end $$;")
                        .arg(QString::fromLatin1(kTillRole), QString::fromLatin1(kTillPassword)));
  server.Exec(QStringLiteral("select sync_concede_papel('lojaflux_pdv')"));
  server.Exec(QStringLiteral("insert into sync_pdv_papel (pdv, papel) values (1, :p)"), {QString::fromLatin1(kTillRole)});
  PgConnectParams p = DbTest::RoleParams(serverDb);
  p.user = QString::fromLatin1(kTillRole);
  p.password = QString::fromLatin1(kTillPassword);
  return PgConnection::Connect(p);
}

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
    g_asTill = MakeTillRole(*g_srv, g_srvDb);
    FixSyncSequences(*g_till, g_asTill.get(), 1);
    SyncUp(*g_till, *g_asTill, 1);
    SyncDown(*g_asTill, *g_till, 1);

    g_bigDb = DbTest::CreateDatabase(true);
    {
      auto big = PgConnection::Connect(DbTest::RoleParams(g_bigDb));
      big->ExecScript(QStringLiteral(R"SQL(
        insert into usuario (nome, login) values ('Operador', 'op');
        insert into forma_pagamento (nome, tipo, permite_troco) values ('Dinheiro', 'dinheiro', true);
        insert into categoria (nome) values ('Mercearia'), ('Bebidas'), ('Limpeza');
      )SQL"));
      PgConnectParams super = DbTest::ServerParams();
      super.database = g_bigDb;
      auto grow = PgConnection::Connect(super);
      GrowRegistrations(*grow, FiveYearStore());
      g_asTillBig = MakeTillRole(*big, g_bigDb);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  g_srv.reset();
  g_asTill.reset();
  g_till.reset();
  g_asTillBig.reset();
  DbTest::DropDatabase(g_srvDb);
  DbTest::DropDatabase(g_tillDb);
  DbTest::DropDatabase(g_bigDb);
  return 0;
}
