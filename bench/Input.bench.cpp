// Typing into the text input, per keystroke: a CPF-masked field and a plain
// one that grows to 10 000 characters.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QApplication>
#include <QTest>

#include "TestSupport.h"
#include "UI.Input.h"

namespace {

void TypeMasked(benchmark::State& State) {
  QWidget Window;
  auto* Input = new TUIInput(&Window);
  Input->SetTextMask(tmkCPF);
  Window.show();
  Input->setFocus();
  const char Digits[] = "52998224725";
  int Typed = 0;
  for (auto _ : State) {
    // A full field refuses further digits; start again every eleven keystrokes.
    if (Typed % 11 == 0) {
      State.PauseTiming();
      Input->SetValue(QString());
      State.ResumeTiming();
    }
    QTest::keyClick(Input, Digits[Typed % 11]);
    ++Typed;
  }
  State.SetItemsProcessed(Typed);
}

void TypePlain(benchmark::State& State) {
  QWidget Window;
  auto* Input = new TUIInput(&Window);
  Window.show();
  Input->setFocus();
  int Typed = 0;
  for (auto _ : State) {
    if (Typed % 10000 == 0) {
      State.PauseTiming();
      Input->SetValue(QString());
      State.ResumeTiming();
    }
    QTest::keyClick(Input, char('a' + Typed % 26));
    ++Typed;
  }
  State.SetItemsProcessed(Typed);
}

}  // namespace

BENCHMARK(TypeMasked)->Apply(Runs<10000>)->Unit(benchmark::kMicrosecond);
BENCHMARK(TypePlain)->Apply(Runs<10000>)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication App(argc, argv);
  InstallTestBindings();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
