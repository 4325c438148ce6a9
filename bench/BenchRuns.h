// How often a benchmark with a fixed count runs. Under `BENCH_SMOKE=1 make bench`
// (as CI runs them) every case runs once: that run shows a benchmark still
// works; its figures are not read.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>

inline bool BenchSmoke() {
  static const bool on = std::getenv("LOJAFLUX_BENCH_SMOKE") != nullptr;
  return on;
}

// ->Apply(Runs<10>): ten iterations.
template <benchmark::IterationCount N>
void Runs(benchmark::internal::Benchmark* b) {
  b->Iterations(BenchSmoke() ? 1 : N);
}

// ->Apply(AtLeastSeconds<2>): as many iterations as fit in two seconds.
template <int Seconds>
void AtLeastSeconds(benchmark::internal::Benchmark* b) {
  if (BenchSmoke())
    b->Iterations(1);
  else
    b->MinTime(Seconds);
}
