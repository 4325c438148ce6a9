// The back office on a store after five years (see BigStore.h) beside the
// demo store, each a scratch database of LOJAFLUX_TEST_PG's cluster: the back
// office opened on its dashboard, and the dashboard built and refreshed, on
// both; on the big store the daily pages
// that grow with it: the sales-order list, the stock position, the ABC curve,
// the product and customer searches, the customer select of an order and a
// customer chosen in a new order by typing.
// Each reports the median of its runs in "median_ms"; "max_stall_ms" is the
// longest the window's thread went without running a 2-ms timer while the
// page loaded (what a user feels as a frozen window); a page that loads on
// the window's thread stalls it for all of its time.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"
#include "BigStore.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "Erp.Config.h"
#include "Erp.Db.h"
#include "Erp.Migrate.h"
#include "Erp.Session.h"
#include "Nimbo.Busca.h"
#include "Nimbo.Crud.h"
#include "Nimbo.Dashboard.h"
#include "Nimbo.Entities.h"
#include "Nimbo.Estoque.h"
#include "Nimbo.Main.h"
#include "Nimbo.Pages.h"
#include "Nimbo.Relatorios.h"
#include "Nimbo.Vendas.Pedidos.h"
#include "TestDb.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Input.h"
#include "UI.Modal.h"
#include "UI.Select.h"

namespace {

QString g_demoDb, g_bigDb;
using Clock = std::chrono::steady_clock;

double MsSince(Clock::time_point AStart) {
  return std::chrono::duration<double, std::milli>(Clock::now() - AStart).count();
}

// The back office's connection and session on one of the stores, as after the
// administrator's login.
void UseStore(const QString& ADb) {
  DbTest::UseDatabase(ADb);
  TErpSession::LoadEmpresa();
  TErpSession::User.Id = DbScalarInt(QStringLiteral("select id from usuario where login = 'admin'"), {}, 0);
  TErpSession::User.Nome = QStringLiteral("Administrador");
  TErpSession::User.Login = QStringLiteral("admin");
  TErpSession::User.Perfil = QStringLiteral("admin");
  BuildEntities();
}

// The longest gap between two runs of a 2-ms timer of the window's thread,
// and the processor time that thread spent in it (far less than the gap: the
// thread was waiting for a processor of a busy machine, not working).
class TStallProbe {
 public:
  TStallProbe() {
    FLastCpu = ThreadCpuNs();
    FTimer.setTimerType(Qt::PreciseTimer);
    FTimer.setInterval(2);
    QObject::connect(&FTimer, &QTimer::timeout, [this] { Tick(); });
    FClock.start();
    FTimer.start();
  }
  double StopMs() {
    Tick();
    FTimer.stop();
    return double(FMax) / 1e6;
  }
  double MaxCpuMs() const { return double(FMaxCpu) / 1e6; }

 private:
  static qint64 ThreadCpuNs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return qint64(t.tv_sec) * 1000000000 + t.tv_nsec;
  }
  void Tick() {
    const qint64 now = FClock.nsecsElapsed(), cpu = ThreadCpuNs();
    if (now - FLast > FMax) {
      FMax = now - FLast;
      FMaxCpu = cpu - FLastCpu;
    }
    FLast = now;
    FLastCpu = cpu;
  }
  QTimer FTimer;
  QElapsedTimer FClock;
  qint64 FLast = 0, FMax = 0, FLastCpu = 0, FMaxCpu = 0;
};

// Runs the window's events while ABusy holds (or until a minute passed),
// sleeping until the next one instead of spinning.
void PumpWhile(const std::function<bool()>& ABusy) {
  QElapsedTimer guard;
  guard.start();
  QTimer wake;  // at least every 10 ms, whatever else is queued
  wake.start(10);
  while (ABusy() && guard.elapsed() < 60000) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

// Runs the window's events for AMs (a user's pause between keys).
void PumpFor(int AMs) {
  QElapsedTimer t;
  t.start();
  PumpWhile([&] { return t.elapsed() < AMs; });
}

struct TFigures {
  std::vector<double> Ms;
  double Stall = 0, StallCpu = 0;
  void Add(double AMs, double AStall, double AStallCpu = -1) {
    Ms.push_back(AMs);
    if (AStall >= Stall) StallCpu = AStallCpu < 0 ? AStall : AStallCpu;
    Stall = std::max(Stall, AStall);
  }
  void Add(double AMs, TStallProbe& AProbe) {
    const double stall = AProbe.StopMs();
    Add(AMs, stall, AProbe.MaxCpuMs());
  }
  void Report(benchmark::State& AState) {
    if (Ms.empty()) return;
    std::sort(Ms.begin(), Ms.end());
    AState.counters["median_ms"] = Ms[Ms.size() / 2];
    AState.counters["p90_ms"] = Ms[Ms.size() * 9 / 10];
    AState.counters["max_stall_ms"] = Stall;
    AState.counters["max_stall_cpu_ms"] = StallCpu;
  }
};

// ---- dashboard ------------------------------------------------------------------------

// The dashboard built and shown, with every figure in.
std::unique_ptr<TErpDashboard> OpenDashboard() {
  auto page = std::make_unique<TErpDashboard>(nullptr);
  page->resize(1366, 768);
  page->show();
  PumpWhile([&] { return page->Loading(); });
  return page;
}

// From building the page (as the main window does at start) to every figure shown.
void BM_PainelAbre(benchmark::State& AState, const QString* ADb) {
  UseStore(*ADb);
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    auto page = OpenDashboard();
    f.Add(MsSince(t0), probe);
  }
  f.Report(AState);
}

// A refresh of the page already open (a return to its tab a minute later).
void BM_PainelAtualiza(benchmark::State& AState, const QString* ADb) {
  UseStore(*ADb);
  auto page = OpenDashboard();
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    page->Refresh();
    PumpWhile([&] { return page->Loading(); });
    f.Add(MsSince(t0), probe);
  }
  f.Report(AState);
}

// The back office opened after the login, as the program does: the main
// window built and shown on its dashboard, until every figure is in.
void BM_AbreRetaguarda(benchmark::State& AState, const QString* ADb) {
  UseStore(*ADb);
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    auto main = std::make_unique<TFrmMain>();
    main->setGeometry(0, 0, 1366, 768);
    main->show();
    auto* page = dynamic_cast<TErpDashboard*>(main->ActivePage());
    if (!page) {
      AState.SkipWithError("a janela principal não abriu no painel");
      break;
    }
    PumpWhile([&] { return page->Loading(); });
    f.Add(MsSince(t0), probe);
  }
  f.Report(AState);
}

BENCHMARK_CAPTURE(BM_AbreRetaguarda, loja_demo, &g_demoDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<5>);
BENCHMARK_CAPTURE(BM_AbreRetaguarda, loja_cinco_anos, &g_bigDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<5>);
BENCHMARK_CAPTURE(BM_PainelAbre, loja_demo, &g_demoDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK_CAPTURE(BM_PainelAbre, loja_cinco_anos, &g_bigDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK_CAPTURE(BM_PainelAtualiza, loja_demo, &g_demoDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<20>);
BENCHMARK_CAPTURE(BM_PainelAtualiza, loja_cinco_anos, &g_bigDb)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<20>);

// ---- the daily pages on the big store -------------------------------------------------

// "Pedidos de venda" as it opens: every order but the quotes, newest first.
void BM_PedidosDeVenda(benchmark::State& AState) {
  UseStore(g_bigDb);
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    TErpPedidoView page(nullptr, pkVenda, false);
    page.resize(1366, 768);
    f.Add(MsSince(t0), probe);
    if (page.Lista()->Table->MemRowCount() == 0) AState.SkipWithError("a lista de pedidos veio vazia");
  }
  f.Report(AState);
}

// A grid page's load (Reload) until its last rows are in the table.
template <class TPage>
void GridPageLoad(benchmark::State& AState) {
  UseStore(g_bigDb);
  TPage page(nullptr);
  page.resize(1366, 768);
  page.show();
  PumpWhile([&] { return page.LoadRunning() || page.LoadCount() == 0; });
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    page.Reload();
    PumpWhile([&] { return page.LoadRunning(); });
    f.Add(MsSince(t0), probe);
  }
  f.Report(AState);
  AState.counters["linhas"] = page.Table()->MemRowCount();
}

void BM_PosicaoDeEstoque(benchmark::State& AState) { GridPageLoad<TPosicaoPage>(AState); }
void BM_CurvaAbc(benchmark::State& AState) { GridPageLoad<TCurvaAbcPage>(AState); }

// Searches typed into a registration list whose rows do not all fit it: from
// the search leaving the box to its rows in the list (a list that holds every
// row, as on the smoke run's small store, filters itself at once).
void CrudSearch(benchmark::State& AState, const char* AEntity, const QStringList& ATexts) {
  UseStore(g_bigDb);
  TErpCrudView::SearchDelayMs = 0;
  std::unique_ptr<TErpCrudView> view(TErpCrudView::Create(nullptr, EntityById(QString::fromLatin1(AEntity))));
  view->resize(1366, 768);
  view->show();
  TFigures f;
  int i = 0;
  for (auto _ : AState) {
    const QString text = ATexts[i++ % ATexts.size()];
    view->SearchBox()->SetValue(QString());
    PumpWhile([&] { return view->Searching() || (view->ListPartial() && !view->DbSearch().isEmpty()); });
    TStallProbe probe;
    const auto t0 = Clock::now();
    view->SearchBox()->SetValue(text);
    PumpWhile([&] { return view->Searching() || (view->ListPartial() && view->DbSearch() != text); });
    f.Add(MsSince(t0), probe);
  }
  f.Report(AState);
}

void BM_BuscaProdutos(benchmark::State& AState) {
  CrudSearch(AState, "produtos", {QStringLiteral("arroz"), QStringLiteral("integral 500"), QStringLiteral("7890000012"),
                                  QStringLiteral("sem glúten"), QStringLiteral("xyzw")});
}
void BM_BuscaClientes(benchmark::State& AState) {
  CrudSearch(AState, "clientes", {QStringLiteral("maria"), QStringLiteral("silva santos"), QStringLiteral("11900001"),
                                  QStringLiteral("cliente4711@"), QStringLiteral("xyzw")});
}

// The product picker of the orders and stock screens: a search per keystroke,
// from the empty one it may open with, until its rows are shown.
void BM_EscolherProduto(benchmark::State& AState) {
  UseStore(g_bigDb);
  const QStringList texts{QString(), QStringLiteral("a"), QStringLiteral("arr"), QStringLiteral("arroz"),
                          QStringLiteral("arroz int"), QStringLiteral("789000001"), QStringLiteral("xyzw")};
  TFigures f;
  TPicker::OnShowing = [&](TPicker* APicker, TUIModal* AModal) {
    int i = 0;
    for (auto _ : AState) {
      TStallProbe probe;
      const auto t0 = Clock::now();
      APicker->SearchAsTyped(texts[i++ % texts.size()]);
      PumpWhile([&] { return APicker->Searching(); });
      f.Add(MsSince(t0), probe);
    }
    AModal->CloseModal();
  };
  TProdutoHit hit;
  EscolherProduto(QString(), hit);
  TPicker::OnShowing = nullptr;
  f.Report(AState);
}

// The customer select of an order: from a search typed into its open list
// (the empty one it opens with among them) to the matches shown.
void BM_ClientesDoPedido(benchmark::State& AState) {
  UseStore(g_bigDb);
  const QStringList texts{QString(), QStringLiteral("a"), QStringLiteral("mariana"), QStringLiteral("silva santos"),
                          QStringLiteral("00000471"), QStringLiteral("xyzw")};
  QWidget form;
  form.resize(600, 500);
  auto* select = new TUISelect(&form);
  select->setGeometry(20, 20, 400, 40);
  BindLookup(select, PessoasLookup(QStringLiteral("cliente")));
  select->SetSearchDebounceMs(1);
  form.show();
  const auto search = [&](const QString& AText) {
    if (select->ActiveDropdown()) select->ActiveDropdown()->HideAndFree();
    select->ToggleDropdown();
    QTest::keyClicks(select, AText);
    PumpWhile([&] { return select->Searching(); });
  };
  search(QString());  // the window and the list drawn once, as on any screen already open
  TFigures f;
  int i = 0, shown = 0;
  for (auto _ : AState) {
    const QString text = texts[i++ % texts.size()];
    TStallProbe probe;
    const auto t0 = Clock::now();
    search(text);
    f.Add(MsSince(t0), probe);
    shown = std::max<int>(shown, select->Items().size());
  }
  f.Report(AState);
  AState.counters["mostrados"] = shown;
}

// A new sales order's editor opened from the list and a customer chosen by
// typing part of the name into its select, as a user types: a pause after the
// first letters, then the rest and Enter, until the list closes on the choice.
void BM_ClienteNoPedidoNovo(benchmark::State& AState) {
  UseStore(g_bigDb);
  TErpPedidoView page(nullptr, pkVenda, false);
  page.resize(1366, 768);
  page.show();
  TUISelect* pessoa = page.Editor()->Pessoa;
  const auto type = [&](const char* AText) {
    for (const char* c = AText; *c; ++c) {
      QTest::keyClick(pessoa, *c);
      PumpFor(60);
    }
  };
  const auto choose = [&] {
    page.OpenNew();
    pessoa->setFocus(Qt::TabFocusReason);
    QTest::keyClick(pessoa, Qt::Key_Return);
    type("mar");
    PumpFor(400);
    type("iana sil");
    QTest::keyClick(pessoa, Qt::Key_Return);
    PumpWhile([&] { return pessoa->ActiveDropdown() != nullptr; });
    return pessoa->ChosenText().startsWith(QStringLiteral("Mariana Silva"));
  };
  choose();  // the editor and the list drawn once, as after the page's first use
  TFigures f;
  for (auto _ : AState) {
    TStallProbe probe;
    const auto t0 = Clock::now();
    const bool chosen = choose();
    f.Add(MsSince(t0), probe);
    if (!chosen) AState.SkipWithError("o cliente digitado não foi escolhido");
  }
  f.Report(AState);
}

BENCHMARK(BM_PedidosDeVenda)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK(BM_PosicaoDeEstoque)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<5>);
BENCHMARK(BM_CurvaAbc)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<5>);
BENCHMARK(BM_BuscaProdutos)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK(BM_BuscaClientes)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<10>);
BENCHMARK(BM_EscolherProduto)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<14>);
BENCHMARK(BM_ClientesDoPedido)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<12>);
BENCHMARK(BM_ClienteNoPedidoNovo)->Unit(benchmark::kMillisecond)->UseRealTime()->Apply(Runs<5>);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  InstallNimboUi();
  RegisterBackofficePages();
  if (qEnvironmentVariableIsEmpty("LOJAFLUX_TEST_PG")) {
    std::fprintf(stderr, "LOJAFLUX_TEST_PG não está definida: rode com scripts/bench.sh (make bench).\n");
    return 1;
  }
  try {
    g_demoDb = DbTest::CreateDatabase(true);
    g_bigDb = DbTest::CreateDatabase(true);
    for (const QString& db : {g_demoDb, g_bigDb}) {
      auto conn = PgConnection::Connect(DbTest::RoleParams(db));
      LoadDemoData(*conn);
    }
    PgConnectParams super = DbTest::ServerParams();
    super.database = g_bigDb;
    auto grow = PgConnection::Connect(super);
    const TStoreSize size = FiveYearStore();
    const auto t0 = Clock::now();
    GrowRegistrations(*grow, size);
    GrowSales(*grow, size);
    std::fprintf(stderr, "Loja de cinco anos (%d vendas) criada em %.0f s.\n", size.Vendas, MsSince(t0) / 1000);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // Background loads end before their databases go.
  QThreadPool::globalInstance()->waitForDone();
  QCoreApplication::sendPostedEvents();
  ResetSharedConnection();
  DbTest::DropDatabase(g_demoDb);
  DbTest::DropDatabase(g_bigDb);
  return 0;
}
