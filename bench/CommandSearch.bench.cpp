// The command palette's search over 10 000 commands, as it runs on every
// keystroke: every command scored (label, then category and label), the best
// hits kept, sorted and highlighted, rows built. Typing sessions time every
// keystroke on its own and report the mean, the 95th percentile and the worst
// one; one-letter queries, which match most commands, are the heavy case.
// Also the scorer alone on a long title, its worst case.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QStringList>
#include <algorithm>
#include <chrono>
#include <vector>

#include "TestSupport.h"
#include "UI.CommandPalette.h"
#include "UI.CommandSearch.h"

namespace {

constexpr int kCommands = 10000;

void AddCommands(TUICommandPalette& APalette, int ACount) {
  static const char* const kWords[] = {"Clientes", "Fornecedores", "Notas fiscais", "Contas a pagar", "Caixa",
                                       "Relatório de vendas", "Estoque", "Configurações", "Orçamentos",
                                       "Cadastro de produtos", "Transferências", "Comissões", "Devoluções"};
  static const char* const kCats[] = {"Cadastros", "Financeiro", "Vendas", "Fiscal", "Relatórios", "Sistema"};
  for (int i = 0; i < ACount; ++i)
    APalette.AddCommand(
        QStringLiteral("%1 / %2 %3").arg(QString::fromUtf8(kCats[i % 6]), QString::fromUtf8(kWords[i % 13])).arg(i),
        [] {});
}

// What a user types, one keystroke at a time; every prefix is a query.
const char* const kTyped[] = {"cad cli", "relatorio vendas", "estoque", "nf", "x", "a", "c", "contas pagar 99"};

// The top five IDs and the hit count, so that a wrong fast search shows.
long long Checksum(const TUICommandSearch& ASearch) {
  unsigned long long sum = ASearch.TotalHits();
  for (int r = 0; r < ASearch.RowCount() && r < 6; ++r) sum = sum * 31 + qHash(ASearch.HitAt(r).ID);
  return static_cast<long long>(sum % 1000000007ULL);
}

void Report(benchmark::State& state, std::vector<double>& AMs) {
  if (AMs.empty()) return;
  std::sort(AMs.begin(), AMs.end());
  double total = 0;
  for (double v : AMs) total += v;
  state.counters["keys"] = double(AMs.size());
  state.counters["mean_ms"] = total / double(AMs.size());
  state.counters["p95_ms"] = AMs[std::min(AMs.size() - 1, std::size_t(double(AMs.size()) * 0.95))];
  state.counters["max_ms"] = AMs.back();
}

// Every keystroke of the typed queries, each one timed.
void BM_TypingSession(benchmark::State& state) {
  TUICommandPalette palette;
  AddCommands(palette, kCommands);
  TUICommandSearch* search = palette.Search();
  std::vector<double> ms;
  long long checksum = 0;
  for (auto _ : state) {
    checksum = 0;  // of one session
    for (const char* typed : kTyped) {
      const QString text = QString::fromUtf8(typed);
      for (int n = 1; n <= text.size(); ++n) {
        const QString query = text.left(n);
        const auto t0 = std::chrono::steady_clock::now();
        search->Run(query);
        const auto t1 = std::chrono::steady_clock::now();
        ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
        checksum += Checksum(*search);
      }
    }
  }
  benchmark::DoNotOptimize(checksum);
  Report(state, ms);
  state.SetLabel("checksum " + std::to_string(checksum));
}
BENCHMARK(BM_TypingSession)->Unit(benchmark::kMillisecond);

// One query on its own: the one-letter queries match nearly every command.
void BM_Query(benchmark::State& state) {
  static const char* const kQueries[] = {"c", "a", "x", "cad cli", "relatorio vendas"};
  const QString query = QString::fromUtf8(kQueries[state.range(0)]);
  TUICommandPalette palette;
  AddCommands(palette, kCommands);
  TUICommandSearch* search = palette.Search();
  for (auto _ : state) {
    search->Run(query);
    benchmark::DoNotOptimize(search->RowCount());
  }
  state.SetLabel(QStringLiteral("\"%1\": %2 hits kept, best %3")
                     .arg(query)
                     .arg(search->TotalHits())
                     .arg(search->HitAt(search->Selected()).ID)
                     .toStdString());
}
BENCHMARK(BM_Query)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

void BM_ScoreLongRepeatedText(benchmark::State& state) {
  const QString text(250, QLatin1Char('a'));
  const QString query(12, QLatin1Char('a'));
  TUISearchRanges ranges;
  int score = 0;
  for (auto _ : state) {
    score = UISearchFuzzyScore(query, text, ranges);
    benchmark::DoNotOptimize(score);
  }
  state.SetLabel(std::to_string(score));
}
BENCHMARK(BM_ScoreLongRepeatedText)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
