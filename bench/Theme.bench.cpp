// Deriving a full token set from a palette, and one frame of an animated
// theme change heard by 200 widgets.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <climits>

#include "ManualTicker.h"
#include "TestSupport.h"
#include "UI.Theme.h"

namespace {

// Token derivation is timed palette by palette, and a theme change is timed one frame at a time,
// with a hand-fired ticker in place of a real clock.
void BM_DeriveTokens(benchmark::State& state) {
  const auto& palettes = ThemePalettes();
  size_t i = 0;
  for (auto _ : state) {
    TUITokens t = TUIThemeEngine::TokensFromPalette(palettes[i++ % palettes.size()]);
    benchmark::DoNotOptimize(t);
  }
}
BENCHMARK(BM_DeriveTokens);

void BM_TransitionFrame200Listeners(benchmark::State& state) {
  std::shared_ptr<ManualTicker> ticker;
  // The factory writes to the local ticker by reference, so the saved one has to be put back
  // before this function returns.
  const TUITickerFactory saved = RegisterTickerFactory([&] {
    ticker = std::make_shared<ManualTicker>(16);
    return ticker;
  });
  {
    TUIThemeEngine engine;
    QWidget window;
    std::vector<QWidget*> controls;
    TAlphaColor sink = 0;
    for (int i = 0; i < 200; ++i) {
      auto* w = new QWidget(&window);
      controls.push_back(w);
      // Mixing the background colour into sink makes each listener read the frame's tokens, and
      // gives the loop a result to keep.
      engine.AddChangeListener(w, [&sink](TUIThemeEngine* e, TUIThemeMode) { sink ^= e->Tokens().Color.BG; });
    }
    window.show();
    engine.SetAnimatedTransition(true);
    engine.SetTransitionDuration(INT_MAX);  // frames never reach the end
    // Animation and duration are set before this call, which starts the change that the loop then
    // advances with Fire.
    engine.SetTheme(QStringLiteral("dracula"));
    for (auto _ : state) {
      ticker->Fire();
      benchmark::DoNotOptimize(sink);
    }
  }
  RegisterTickerFactory(saved);
}
BENCHMARK(BM_TransitionFrame200Listeners);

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
