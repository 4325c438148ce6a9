/*
 * Measures how long it takes to turn an amount into text and back, over one million generated
 * values. Values supplies the amounts; the parse benchmark first formats them, untimed, so it
 * reads exactly what FormatMoney writes.
 */
#include <benchmark/benchmark.h>

#include <vector>

#include "Erp.Format.h"

namespace {

constexpr int kValues = 1000000;

std::vector<Money> Values() {
  std::vector<Money> v;
  v.reserve(kValues);
  uint64_t x = 88172645463325252ull;  // xorshift: varied magnitudes and signs, no allocation per step
  for (int i = 0; i < kValues; ++i) {
    x ^= x << 13; x ^= x >> 7; x ^= x << 17;
    // The magnitude stays below 100 000 000 000 raw units, and about one value in five is
    // negative, decided by higher bits of x.
    const int64_t raw = static_cast<int64_t>(x % 100000000000ull) * ((x >> 40) % 5 == 0 ? -1 : 1);
    v.push_back(Money::FromRaw(raw));
  }
  return v;
}

void BM_FormatMoney(benchmark::State& state) {
  const std::vector<Money> values = Values();
  for (auto _ : state) {
    for (const Money& m : values) benchmark::DoNotOptimize(FormatMoney(m));
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  // An inverted rate is time divided by calls: 2 000 000 calls in 0.1 s show as 50 ns.
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kValues,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ParseMoney(benchmark::State& state) {
  std::vector<QString> texts;
  texts.reserve(kValues);
  for (const Money& m : Values()) texts.push_back(FormatMoney(m));
  for (auto _ : state) {
    for (const QString& t : texts) benchmark::DoNotOptimize(ParseMoney(t, Money()));
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.counters["per_call"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kValues,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_FormatMoney)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseMoney)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
