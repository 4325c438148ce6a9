// A select over 10 000 product names: opening its list and narrowing it one
// keystroke at a time, as a cashier types a search.
#include <benchmark/benchmark.h>

#include <QStringList>

#include "UI.Select.List.h"

namespace {

// Two costs of a select's list model are timed over 10 000 generated names: filling and opening
// it, and filtering it as a search text grows. Row 128, for example, reads "Açúcar 128 tam. 2", so
// the typed text has rows to find.
QStringList Items() {
  static const char* const kWords[] = {"Camiseta", "Calça", "Açúcar", "Café", "Sabonete", "Feijão", "Arroz",
                                       "Óleo",     "Vestido", "Tênis", "Maçã",  "Pão",      "Leite",  "Biscoito"};
  QStringList items;
  items.reserve(10000);
  for (int i = 0; i < 10000; ++i)
    items << QStringLiteral("%1 %2 tam. %3").arg(QString::fromUtf8(kWords[i % 14])).arg(i).arg(i % 7);
  return items;
}

void BM_SelectOpen(benchmark::State& state) {
  const QStringList items = Items();
  for (auto _ : state) {
    TUISelectListModel m;
    // The model is given the list's address, so items is declared first and outlives it.
    m.SetItems(&items);
    m.MoveHover(1, 300);
    benchmark::DoNotOptimize(m.VisibleCount());
  }
}
BENCHMARK(BM_SelectOpen);

void BM_SelectFilterPerKeystroke(benchmark::State& state) {
  const QStringList items = Items();
  const QString typed = QStringLiteral("açúcar 12");
  TUISelectListModel m;
  m.SetItems(&items);
  for (auto _ : state) {
    for (int n = 1; n <= typed.size(); ++n) {
      m.SetFilter(typed.left(n));
      benchmark::DoNotOptimize(m.VisibleCount());
    }
    // Clearing the filter gives the next pass the full list again. Its time counts, but it is not
    // among the nine keystrokes reported per pass.
    m.SetFilter(QString());
  }
  state.SetItemsProcessed(state.iterations() * typed.size());
  state.SetLabel("items = keystrokes over 10 000 rows");
}
BENCHMARK(BM_SelectFilterPerKeystroke)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
