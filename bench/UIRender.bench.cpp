// Painting costs of the framework: a frame of many small controls, text
// measuring cold and warm, and SVG icons rasterised cold and from the cache.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "UI.Core.h"
#include "UI.Fonts.h"
#include "UI.GlyphCache.h"
#include "UI.Painter.Qt.h"
#include "UI.Painter.h"

namespace {

// Chip is a small sample control that paints a background, border, text, ripple and focus ring,
// and 500 of them make up the frame benchmark. The other benchmarks time text measuring and SVG
// icon drawing in pairs: the cold one empties the caches inside its loop, while the warm one fills
// them once before it. Painting goes to images in memory, with no window shown.
class Chip : public TUIBaseComponent {
 public:
  using TUIBaseComponent::TUIBaseComponent;
  QFont font = TUIFontManager::GetFont(QStringLiteral("Inter"), 12, 500);
  QString text;

 protected:
  void DrawComponent(QPainter& p, const QRectF& dest, float) override {
    const QRectF body = BodyRect(dest);
    const TUITokens& t = Tokens();
    // The fill moves from BGSubtle to PrimarySubtle as HoverValue goes from 0 to 1.
    FillRoundRect(p, body, 6, LerpColor(t.Color.BGSubtle, t.Color.PrimarySubtle, HoverValue()));
    DrawRoundBorder(p, body, 6, t.Color.Border, 1);
    DrawTextInRect(p, text, body.adjusted(6, 0, -6, 0), font, t.Color.FG, TUITextAlign::taCenter, true);
    // Ripple and focus ring come last so that they lie over the fill and text.
    PaintRipple(p, body, 6);
    PaintFocusRing(p, body, 6);
  }
};

void BM_FrameOf500Controls(benchmark::State& state) {
  QWidget window;
  // Room for 25 columns and 20 rows of 44 by 28 cells. Chips are 40 by 24, which leaves gaps of 4;
  // the last, i = 499, sits at x = 1056, y = 532.
  window.resize(25 * 44, 20 * 28);
  for (int i = 0; i < 500; ++i) {
    // The window is the parent and deletes the chips when it goes out of scope.
    auto* c = new Chip(&window);
    c->text = QString::number(i);
    c->setGeometry((i % 25) * 44, (i / 25) * 28, 40, 24);
  }
  QImage frame(window.size(), QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    frame.fill(Qt::white);
    window.render(&frame);
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.SetItemsProcessed(state.iterations() * 500);
}

// The running number makes all 10 000 texts different, so a cold pass can't find one it has
// already measured.
QStringList DistinctStrings() {
  QStringList out;
  out.reserve(10000);
  for (int i = 0; i < 10000; ++i) out << QStringLiteral("Produto %1 — cor %2, tamanho %3").arg(i).arg(i % 37).arg(i % 11);
  return out;
}

void BM_Measure10000Cold(benchmark::State& state) {
  const QFont font = TUIFontManager::GetFont(QStringLiteral("Inter"), 13, 400);
  const QStringList texts = DistinctStrings();
  for (auto _ : state) {
    // Emptying the caches is part of the timed pass.
    ClearTextCaches();
    for (const QString& t : texts) benchmark::DoNotOptimize(MeasureText(t, font));
  }
  state.SetItemsProcessed(state.iterations() * texts.size());
}

void BM_Measure10000Warm(benchmark::State& state) {
  const QFont font = TUIFontManager::GetFont(QStringLiteral("Inter"), 13, 400);
  const QStringList texts = DistinctStrings();
  ClearTextCaches();
  // This untimed round measures the same texts in the same font as the loop below.
  for (const QString& t : texts) MeasureText(t, font);
  for (auto _ : state)
    for (const QString& t : texts) benchmark::DoNotOptimize(MeasureText(t, font));
  state.SetItemsProcessed(state.iterations() * texts.size());
}

// Three coordinates vary with i: for i = 41 the path uses 13 and 14, and the circle's centre is at
// height 12.
QStringList Icons() {
  QStringList out;
  for (int i = 0; i < 200; ++i)
    out << QStringLiteral(
               "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 24 24' fill='none' stroke='#000' "
               "stroke-width='2'><path d='M4 %1 L12 4 L20 %2 Z'/><circle cx='12' cy='%3' r='3'/></svg>")
               .arg(12 + i % 8)
               .arg(20 - i % 7)
               .arg(10 + i % 5 + i / 40);
  return out;
}

// Lays icons out 20 to a row in 24-pixel cells, so 200 of them fill the 480 by 240 target exactly.
// Icon 45 lands at x = 120.25, y = 48.
void DrawIcons(const QStringList& icons, QImage& target) {
  QPainter p(&target);
  for (int i = 0; i < icons.size(); ++i)
    DrawSvg(p, icons[i], QRectF((i % 20) * 24 + 0.25, (i / 20) * 24, 20, 20), 1, 0xFF334155);
}

void BM_Icons200Cold(benchmark::State& state) {
  const QStringList icons = Icons();
  QImage target(480, 240, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    ClearGlyphCache();
    // Both caches have to go: with the SVG renderers kept, a pass would be cold for the glyphs
    // alone.
    ClearSvgRendererCache();
    target.fill(Qt::white);
    DrawIcons(icons, target);
  }
  state.SetItemsProcessed(state.iterations() * icons.size());
}

void BM_Icons200Cached(benchmark::State& state) {
  const QStringList icons = Icons();
  QImage target(480, 240, QImage::Format_ARGB32_Premultiplied);
  // Draws once untimed with the same icons, sizes and colour as the loop, so the timed passes
  // start with filled caches.
  DrawIcons(icons, target);
  for (auto _ : state) {
    target.fill(Qt::white);
    DrawIcons(icons, target);
  }
  state.SetItemsProcessed(state.iterations() * icons.size());
}

}  // namespace

BENCHMARK(BM_FrameOf500Controls)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Measure10000Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Measure10000Warm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icons200Cold)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Icons200Cached)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Set before QApplication is made, as that is when Qt chooses the platform.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
