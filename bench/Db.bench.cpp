// A one-row parameterised select and insert through the database routines,
// against the same statements through raw libpq, on LOJAFLUX_TEST_PG's cluster.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "Erp.Config.h"
#include "Erp.Db.h"

namespace {

// Both globals are filled by main before the benchmarks run: the name of this run's table, and a
// libpq connection used by the raw path alone.
QString g_table;
PGconn* g_raw = nullptr;

// The table holds the ids 1 to kRows, and the select benchmark wraps its ids to the same range, so
// each lookup finds exactly one row.
const int kRows = 1000;

// Each iteration runs the statement once through each path, alternating which
// goes first, so that load on the machine hits both alike; the counters give
// the mean time of each path and the routines' overhead in percent.
template <typename Raw, typename Routines>
void Paired(benchmark::State& state, Raw raw, Routines routines) {
  using Clock = std::chrono::steady_clock;
  Clock::duration rawTotal{}, routinesTotal{};
  int64_t n = 0;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      // With k running over 0 and 1, both orders occur in each iteration: for n = 0 it is raw,
      // routines, then routines, raw. Each path thus runs twice per iteration, with the same n.
      const bool rawFirst = ((n + k) & 1) == 0;
      const auto t0 = Clock::now();
      rawFirst ? raw(n) : routines(n);
      const auto t1 = Clock::now();
      rawFirst ? routines(n) : raw(n);
      const auto t2 = Clock::now();
      (rawFirst ? rawTotal : routinesTotal) += t1 - t0;
      (rawFirst ? routinesTotal : rawTotal) += t2 - t1;
    }
    ++n;
  }
  // The divisor is 2n because each path ran twice in each of the n iterations.
  const double rawUs = std::chrono::duration<double, std::micro>(rawTotal).count() / (2.0 * n);
  const double routinesUs = std::chrono::duration<double, std::micro>(routinesTotal).count() / (2.0 * n);
  state.counters["raw_us"] = rawUs;
  state.counters["routines_us"] = routinesUs;
  // Relative to the raw path: 50 µs raw against 60 µs through the routines gives 20.
  state.counters["overhead_pct"] = 100.0 * (routinesUs - rawUs) / rawUs;
}

void BM_SelectOneRow(benchmark::State& state) {
  const QString sql = QStringLiteral("select id, nome, valor from %1 where id = :id").arg(g_table);
  const QByteArray rawSql = QStringLiteral("select id, nome, valor from %1 where id = $1").arg(g_table).toUtf8();
  Paired(
      state,
      [&](int64_t i) {
        // Maps the counter onto existing ids: 999 gives 1000, and 1000 starts again at 1. The
        // array below keeps only a pointer into param, which must therefore live until
        // PQexecParams returns.
        const QByteArray param = QByteArray::number(i % kRows + 1);
        const char* values[] = {param.constData()};
        PGresult* r = PQexecParams(g_raw, rawSql.constData(), 1, nullptr, values, nullptr, nullptr, 0);
        if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) state.SkipWithError(PQerrorMessage(g_raw));
        // Converting the name to a QString puts that work on the raw side as well. The amount
        // stays text here, whereas the routines path turns it into Money.
        benchmark::DoNotOptimize(QString::fromUtf8(PQgetvalue(r, 0, 1)));
        benchmark::DoNotOptimize(PQgetvalue(r, 0, 2));
        // The pointers from PQgetvalue lead into the result, so it is freed only after their last
        // use.
        PQclear(r);
      },
      [&](int64_t i) {
        auto ds = DbOpen(sql, {int(i % kRows + 1)});
        benchmark::DoNotOptimize(ds->FieldByName(QStringLiteral("nome")).AsString());
        benchmark::DoNotOptimize(ds->FieldByName(QStringLiteral("valor")).AsMoney());
      });
}

void BM_InsertOneRow(benchmark::State& state) {
  // Inserts go to a table of their own, whose serial key avoids clashes and which leaves the
  // select table at kRows rows.
  const QString sql = QStringLiteral("insert into %1_ins (nome, valor) values (:nome, :valor)").arg(g_table);
  const QByteArray rawSql = QStringLiteral("insert into %1_ins (nome, valor) values ($1, $2)").arg(g_table).toUtf8();
  const QString nome = QStringLiteral("Camiseta básica");
  const Money valor = Money::Parse(u"49.90");
  Paired(
      state,
      [&](int64_t) {
        // The values are converted inside the timed call, so the raw path pays for it on each
        // insert.
        const QByteArray n = nome.toUtf8();
        const QByteArray v = valor.ToString().toLatin1();
        const char* values[] = {n.constData(), v.constData()};
        PGresult* r = PQexecParams(g_raw, rawSql.constData(), 2, nullptr, values, nullptr, nullptr, 0);
        // An insert without a returning clause reports PGRES_COMMAND_OK, not PGRES_TUPLES_OK as
        // the select does.
        if (PQresultStatus(r) != PGRES_COMMAND_OK) state.SkipWithError(PQerrorMessage(g_raw));
        benchmark::DoNotOptimize(PQcmdTuples(r));
        PQclear(r);
      },
      [&](int64_t) { benchmark::DoNotOptimize(DbExec(sql, {nome, QVariant::fromValue(valor)})); });
}

BENCHMARK(BM_SelectOneRow);
BENCHMARK(BM_InsertOneRow);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QByteArray connInfo = qgetenv("LOJAFLUX_TEST_PG");
  if (connInfo.isEmpty()) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  try {
    const PgConnectParams p = PgConnectParams::FromConnInfo(QString::fromUtf8(connInfo));
    // The settings must be in place before the first SharedConnection call, so that the routines
    // reach the same database as the raw connection.
    TErpConfig& c = ErpConfig();
    c.DbHost = p.host;
    c.DbPort = p.port;
    c.DbName = p.database;
    c.DbUser = p.user;
    c.DbPassword = p.password;
    // The process id keeps the tables of two simultaneous runs apart.
    g_table = QStringLiteral("lojaflux_bench_%1").arg(getpid());
    ExecScript(SharedConnection(),
               QStringLiteral("create table %1 (id int primary key, nome text, valor numeric(12,2));"
                              "insert into %1 select g, 'produto ' || g, g * 1.5 from generate_series(1, %2) g;"
                              "create table %1_ins (id serial primary key, nome text, valor numeric(12,2));")
                   .arg(g_table)
                   .arg(kRows));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  g_raw = PQconnectdb(connInfo.constData());
  if (PQstatus(g_raw) != CONNECTION_OK) {
    std::fprintf(stderr, "%s\n", PQerrorMessage(g_raw));
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The raw session is closed first and the tables are dropped through the shared connection,
  // which has to stay open until then.
  PQfinish(g_raw);
  ExecScript(SharedConnection(), QStringLiteral("drop table %1; drop table %1_ins").arg(g_table));
  ResetSharedConnection();
  return 0;
}
