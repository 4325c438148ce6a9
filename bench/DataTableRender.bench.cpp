// One full-HD frame of the data table: 100 000 rows of ten columns of mixed
// types, scrolled into the middle, with stripes, a selection, a pinned column,
// the footer and the status bar. Goal: at most 8 ms a frame, whatever the rows.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>

#include "TestSupport.h"
#include "UI.DataTable.h"

namespace {

// Paints the table straight into an image, as its paint event does, without
// the widget machinery around it.
class TBenchTable : public TUIDataTable {
 public:
  void Frame(QPainter& p) { DrawComponent(p, QRectF(0, 0, width(), height()), 1); }
};

void Fill(TUIDataTable& T, int ARows) {
  struct Col {
    const char* Id;
    TUIColType Type;
    int Width;
  };
  const Col cols[] = {
      {"cod", TUIColType::ctNumber, 90},   {"nome", TUIColType::ctText, 320},  {"cat", TUIColType::ctBadge, 140},
      {"preco", TUIColType::ctCurrency, 140}, {"data", TUIColType::ctDate, 120}, {"ativo", TUIColType::ctBoolean, 90},
      {"estoque", TUIColType::ctProgress, 200}, {"nota", TUIColType::ctRating, 120}, {"tags", TUIColType::ctTags, 240},
      {"site", TUIColType::ctLink, 200},
  };
  for (const Col& c : cols) {
    T.AddColumn(c.Id, QString::fromLatin1(c.Id).toUpper(), c.Id, c.Width);
    T.SetColType(c.Id, c.Type);
  }
  T.AddBadgeMap("cat", "Bebidas", 0xFF2563EBu, 0xFFFFFFFFu);
  T.SetColFooterFn("preco", TUIFooterFn::ffSum);
  T.SetFixedColCount(1);
  static const char* cats[] = {"Bebidas", "Mercearia", "Limpeza", "Padaria"};
  T.BeginRowUpdate();
  for (int r = 0; r < ARows; ++r)
    T.AddMemRow({QString::number(100000 + r),
                 QStringLiteral("Produto de teste número %1 com um nome bem comprido para cortar").arg(r),
                 QString::fromLatin1(cats[r % 4]), QStringLiteral("%1,%2").arg(r % 997).arg(r % 100),
                 QStringLiteral("%1/%2/2025").arg(1 + r % 28).arg(1 + r % 12), r % 3 ? "1" : "0",
                 QString::number(r % 101), QString::number(r % 6), QStringLiteral("novo, promo, frágil"),
                 QStringLiteral("loja.exemplo/%1").arg(r)});
  T.EndRowUpdate();
}

void BM_TableFrame1080p(benchmark::State& state) {
  TBenchTable table;
  table.resize(1920, 1080);
  table.SetShowStripes(true);
  table.SetShowFooter(true);
  table.SetShowStatusBar(true);
  table.SetSelectionMode(TUITableSelMode::tsmMultiple);
  Fill(table, int(state.range(0)));
  table.SetScrollOffset(int(state.range(0)) / 2);
  table.SelectRow(int(state.range(0)) / 2 + 3);
  QImage frame(table.size(), QImage::Format_RGB32);  // an opaque window's backing store
  auto paint = [&] {
    QPainter p(&frame);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    table.Frame(p);
  };
  paint();  // fonts, glyph caches and the footer sums warm up once
  for (auto _ : state) {
    paint();
    benchmark::DoNotOptimize(frame.constBits());
  }
  state.counters["rows"] = double(state.range(0));
}

}  // namespace

BENCHMARK(BM_TableFrame1080p)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
