// The command search over 5 000 commands, as the palette runs it on every
// keystroke: every title scored against the query, hits sorted and cut, rows
// built. Also the scorer alone on a long title, its worst case.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "UI.CommandSearch.h"

namespace {

QStringList Titles(int ACount) {
  static const char* const kWords[] = {"Clientes", "Fornecedores", "Notas fiscais", "Contas a pagar", "Caixa",
                                       "Relatório de vendas", "Estoque", "Configurações", "Orçamentos",
                                       "Cadastro de produtos", "Transferências", "Comissões", "Devoluções"};
  static const char* const kCats[] = {"Cadastros", "Financeiro", "Vendas", "Fiscal", "Relatórios", "Sistema"};
  QStringList r;
  r.reserve(ACount);
  for (int i = 0; i < ACount; ++i)
    r << QStringLiteral("%1 / %2 %3").arg(QString::fromUtf8(kCats[i % 6]), QString::fromUtf8(kWords[i % 13])).arg(i);
  return r;
}

// Scores the title and the category with it, as the palette's own commands do.
struct Commands : IUICommandSearchProvider {
  QStringList Items;
  QString GroupName() override { return QStringLiteral("Commands"); }
  QString GroupIconSvg() override { return {}; }
  TUISearchHits Search(const QString& AQuery, int) override {
    TUISearchHits hits;
    TUISearchRanges ranges;
    for (const QString& item : Items) {
      const int cut = int(item.indexOf(QStringLiteral(" / ")));
      const QString label = item.mid(cut + 3);
      int score = UISearchFuzzyScore(AQuery, label, ranges);
      const int both = UISearchFuzzyScore(AQuery, item.left(cut) + QLatin1Char(' ') + label, ranges);
      if (both > score) score = both;
      if (score <= 0) continue;
      TUISearchHit h;
      h.ID = item;
      h.Title = label;
      h.Score = score;
      hits.push_back(std::move(h));
    }
    return hits;
  }
};

void BM_SearchPerKeystroke(benchmark::State& state) {
  auto provider = std::make_shared<Commands>();
  provider->Items = Titles(5000);
  TUICommandSearch search;
  search.AddProvider(provider);
  const QString typed = QString::fromUtf8(state.range(0) == 0 ? "cad cli" : "relatorio vendas");
  long long checksum = 0;
  for (auto _ : state) {
    for (int n = 1; n <= typed.size(); ++n) {
      search.Run(typed.left(n));
      checksum += search.TotalHits() + search.Selected();
    }
  }
  benchmark::DoNotOptimize(checksum);
  state.SetItemsProcessed(state.iterations() * typed.size() * 5000);
  state.SetLabel(QStringLiteral("best: %1").arg(search.HitAt(search.Selected()).ID).toStdString());
}
BENCHMARK(BM_SearchPerKeystroke)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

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

BENCHMARK_MAIN();
