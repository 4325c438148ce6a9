// Deriving a full token set from a palette, and one frame of an animated
// theme change heard by 200 widgets.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QWidget>
#include <climits>

#include "TestSupport.h"
#include "UI.Theme.h"

namespace {

class ManualTicker : public IUITicker {
 public:
  bool Enabled() const override { return FEnabled; }
  int Interval() const override { return FInterval; }
  void SetEnabled(bool v) override { FEnabled = v; }
  void SetInterval(int v) override { FInterval = v; }
  void SetOnTick(TUITickEvent h) override { FOnTick = std::move(h); }
  void Fire() {
    if (FEnabled && FOnTick) FOnTick(this);
  }
  bool FEnabled = false;
  int FInterval = 16;
  TUITickEvent FOnTick;
};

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
  const TUITickerFactory saved = RegisterTickerFactory([&] {
    ticker = std::make_shared<ManualTicker>();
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
      engine.AddChangeListener(w, [&sink](TUIThemeEngine* e, TUIThemeMode) { sink ^= e->Tokens().Color.BG; });
    }
    window.show();
    engine.SetAnimatedTransition(true);
    engine.SetTransitionDuration(INT_MAX);  // frames never reach the end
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
