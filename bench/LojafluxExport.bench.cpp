// Export of 100 000 changed rows to a local fake of the online sales service:
// rows per second through the whole run (page queries, JSON, HTTP, cursor).
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QCoreApplication>
#include <cstdio>

#include "Erp.Lojaflux.h"
#include "FakeHttpServer.h"
#include "PgConnection.h"
#include "TestDb.h"

namespace {

// Must be even, since people and products each get half of it and the final check expects the full
// number.
constexpr int kRows = 100000;

void BM_ExportChangedRows(benchmark::State& state) {
  const QString db = DbTest::CreateDatabase(true);
  {
    // Answers every request with the same success body, whatever was sent, so the service adds
    // little work of its own.
    FakeHttpServer service([](const FakeHttpRequest&) {
      return FakeHttpResponse::Json(201, R"({"data":{"created":1000,"failed":0,"errors":[]}})");
    });
    auto conn = PgConnection::Connect(DbTest::RoleParams(db));
    // Points the export at the local service, whose address is known only once it runs.
    conn->Exec(QStringLiteral("update empresa set lojaflux_ativo = true, lojaflux_url = :u, lojaflux_chave = 'chave'"),
               {service.BaseUrl()});
    // Half people, half products, so two batches and two row shapes are measured.
    conn->Exec(QStringLiteral(
                   "insert into pessoa (nome, fantasia, tipo, celular, email, cidade, uf, cliente)"
                   " select 'Cliente ' || g, 'C' || g, 'F', '1199999' || lpad(g::text, 4, '0'), 'c' || g || '@x.com',"
                   " 'São Paulo', 'SP', true from generate_series(1, :n) g"),
               {kRows / 2});
    conn->Exec(QStringLiteral("insert into produto (codigo, descricao, preco_custo, preco_venda, ncm)"
                              " select 'SKU' || g, 'Produto ' || g, 5.5, 10.9, '61091000' from generate_series(1, :n) g"),
               {kRows / 2});
    // Refreshes the planner's statistics after the bulk inserts, so that the page queries are
    // planned for the real table sizes.
    conn->Exec(QStringLiteral("analyze"));

    int sent = 0;
    for (auto _ : state) {
      // Forgets how far the last export got, so that each iteration sends all the rows again. The
      // delete is timed too.
      conn->Exec(QStringLiteral("delete from sync_cursor"));
      const TLojafluxResultado r = ExportToLojaflux(*conn);
      sent = r.Enviadas;
      benchmark::DoNotOptimize(sent);
    }
    if (sent != kRows) {
      std::fprintf(stderr, "sent %d\n", sent);
      state.SkipWithError("not every row was sent");
    }
    state.counters["rows_per_s"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                                      benchmark::Counter::kIsRate);
    // The service counts over all iterations, so the division gives the requests of one export.
    state.counters["requests"] = static_cast<double>(service.RequestCount()) / state.iterations();
  }
  // Comes after the inner block, which has closed the connection: PostgreSQL refuses to drop a
  // database with open sessions.
  DbTest::DropDatabase(db);
}
BENCHMARK(BM_ExportChangedRows)->Unit(benchmark::kMillisecond)->Apply(Runs<3>)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
