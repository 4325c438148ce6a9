// A list page's data table with 100 000 rows of ten columns (and 200 000, to
// see that twice the rows cost at most twice the time): filling it inside one
// update bracket, then sorting and filtering the view.
#include <benchmark/benchmark.h>

#include "BenchRuns.h"

#include <QAbstractTableModel>
#include <QApplication>
#include <QFileInfo>
#include <QSortFilterProxyModel>
#include <QTemporaryDir>
#include <QLocale>
#include <memory>
#include <random>
#include <string>

#include "TestSupport.h"
#include "UI.DataTable.h"

namespace {

// Prepared once per size: texts like a sales list (code, name, customer, city, date, amounts, status).
std::vector<QStringList> MakeRows(int ACount) {
  // The literals reach QString as UTF-8 bytes, so each use goes through fromUtf8 to keep the
  // accents. The moduli 14 and 6 below are the lengths of these two arrays; shortening a list
  // without lowering its modulus would read past its end.
  static const char* const kNames[] = {"Camiseta", "Calça", "Açúcar", "Café", "Sabonete", "Feijão", "Arroz",
                                       "Óleo",     "Vestido", "Tênis", "Maçã",  "Pão",      "Leite",  "Biscoito"};
  static const char* const kCities[] = {"São Paulo", "Curitiba", "Recife", "Belém", "Goiânia", "Natal"};
  std::vector<QStringList> out;
  out.reserve(ACount);
  for (int i = 0; i < ACount; ++i) {
    // The product wraps at 32 bits and the remainder lies in 0..1000002, so h fits an int,
    // scatters neighbouring rows and comes out the same on each run. Row i = 1 has h = 427799,
    // which gives code 527799, "Calça 29", "Cliente 2544", Natal, 16/12/2024, 4799,99, quantity
    // 39, total 30.799,00, Pago and "obs 9".
    const int h = int((i * 2654435761u) % 1000003u);
    // The cells stand in the order in which AddColumns adds its columns. Days stay within 1 to 28,
    // so each date exists in whichever month the row gets.
    out.push_back({QString::number(100000 + h),
                   QStringLiteral("%1 %2").arg(QString::fromUtf8(kNames[h % 14])).arg(h % 97),
                   QStringLiteral("Cliente %1").arg(h % 5003),
                   QString::fromUtf8(kCities[h % 6]),
                   QStringLiteral("%1/%2/2024").arg(1 + h % 28, 2, 10, QLatin1Char('0')).arg(1 + h % 12, 2, 10,
                                                                                               QLatin1Char('0')),
                   QStringLiteral("%1,%2").arg(h % 9000).arg(h % 100, 2, 10, QLatin1Char('0')),
                   QString::number(h % 40),
                   QStringLiteral("%1.%2,00").arg(1 + h % 90).arg(h % 1000, 3, 10, QLatin1Char('0')),
                   h % 3 ? QStringLiteral("Pago") : QStringLiteral("Pendente"),
                   QStringLiteral("obs %1").arg(h % 11)});
  }
  return out;
}

// Only two sizes exist: an ACount up to 100000 gives the first set and anything above it the
// second, so Rows(150000) returns 200000 rows. The larger set is built on its first request only.
// Both are statics, so the returned reference stays valid while the benchmarks run.
const std::vector<QStringList>& Rows(int ACount = 100000) {
  static const std::vector<QStringList> rows100 = MakeRows(100000);
  static std::vector<QStringList> rows200;
  if (ACount <= 100000) return rows100;
  if (rows200.empty()) rows200 = MakeRows(200000);
  return rows200;
}

// The cells of a row carry no names, so the order of ids must follow the order of the cells in
// MakeRows. Columns not named in the SetColType calls, codigo among them, keep the table's default
// type.
void AddColumns(TUIDataTable& T) {
  const char* const ids[] = {"codigo", "produto", "cliente", "cidade", "data", "valor", "qtd", "total", "status", "obs"};
  for (const char* id : ids) T.AddColumn(id, id, id, 100);
  T.SetColType("data", TUIColType::ctDate);
  T.SetColType("valor", TUIColType::ctCurrency);
  T.SetColType("qtd", TUIColType::ctNumber);
  T.SetColType("total", TUIColType::ctCurrency);
}

// Expects the columns to be there already. The begin and end calls must stay paired around the
// whole loop, since the benchmarks measure one bracket and not an update per row.
void Fill(TUIDataTable& T, int ACount = 100000) {
  T.BeginRowUpdate();
  for (const QStringList& r : Rows(ACount)) T.AddMemRow(r);
  T.EndRowUpdate();
}

void BM_DataTableFill(benchmark::State& state) {
  const int n = int(state.range(0));
  // Builds the texts before the clock starts; otherwise the first iteration would pay for them.
  Rows(n);
  for (auto _ : state) {
    // The table lives inside the timed loop, so its construction, its columns and its destruction
    // count in the result along with the rows.
    TUIDataTable t;
    AddColumns(t);
    Fill(t, n);
    benchmark::DoNotOptimize(t.VisibleRowCount());
  }
  state.SetLabel("rows x 10 columns, one update bracket");
}
BENCHMARK(BM_DataTableFill)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_DataTableFillSorted(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    TUIDataTable t;
    AddColumns(t);
    // The sort is set on the still empty table, so that it is already in force when the rows
    // arrive. Moved after Fill, it would time a plain fill followed by a sort.
    t.SortBy("produto", TUIColumnSortDir::sdAsc);
    Fill(t);
    benchmark::DoNotOptimize(t.VisibleRowCount());
  }
  state.SetLabel("the same fill with a text sort in force");
}
BENCHMARK(BM_DataTableFillSorted)->Unit(benchmark::kMillisecond);

void BM_DataTableSort(benchmark::State& state) {
  // The first argument indexes this array and the second is the row count, so the 0, 1, 2 in
  // ArgsProduct must stay within its bounds. Three columns by two sizes make six runs.
  static const char* const cols[] = {"produto", "total", "data"};
  TUIDataTable t;
  AddColumns(t);
  Fill(t, int(state.range(1)));
  const char* col = cols[state.range(0)];
  bool asc = true;
  for (auto _ : state) {
    // The direction flips on each pass, so no call asks for the order that the previous one left
    // behind. The table and its rows are kept between passes, unlike in the first-sort benchmarks.
    t.SortBy(col, asc ? TUIColumnSortDir::sdAsc : TUIColumnSortDir::sdDesc);
    asc = !asc;
    benchmark::DoNotOptimize(t.ActualRowIndex(0));
  }
  state.SetLabel(col);
}
BENCHMARK(BM_DataTableSort)
    ->ArgsProduct({{0, 1, 2}, {100000, 200000}})
    ->Unit(benchmark::kMillisecond);

// Each sort on another text column than the last one: nothing kept from an
// earlier sort serves it, so the keys are read and the rows merged in full.
void BM_DataTableSortFresh(benchmark::State& state) {
  TUIDataTable t;
  AddColumns(t);
  Fill(t, int(state.range(0)));
  bool first = true;
  for (auto _ : state) {
    // The direction stays ascending, so that only the column changes from one pass to the next.
    t.SortBy(first ? "produto" : "cliente", TUIColumnSortDir::sdAsc);
    first = !first;
    benchmark::DoNotOptimize(t.ActualRowIndex(0));
  }
  state.SetLabel("text, another column each time");
}
BENCHMARK(BM_DataTableSortFresh)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond);

// Times one ascending sort of ACol per run on a fresh table from AMake; making
// and freeing the table are not timed.
template <class TMake>
void TimeFirstSort(benchmark::State& state, const char* ACol, TMake AMake) {
  for (auto _ : state) {
    // The loop hands over with the clock running, so building the table needs a pause, and each
    // pause needs its resume before the body ends.
    state.PauseTiming();
    std::unique_ptr<TUIDataTable> t = AMake();
    state.ResumeTiming();
    t->SortBy(ACol, TUIColumnSortDir::sdAsc);
    benchmark::DoNotOptimize(t->ActualRowIndex(0));
    state.PauseTiming();
    // Frees the table by hand while the clock is stopped. Left to the end of the scope, the
    // destructor would run after ResumeTiming and be charged to the sort.
    t.reset();
    state.ResumeTiming();
  }
}

// A user's first click on a header: a fresh table each run (nothing kept from
// an earlier sort), texts with accents; only the sort itself is timed.
void BM_DataTableFirstSort(benchmark::State& state) {
  // DenseRange(0, 5) in the registration walks these six names; a column added here is measured
  // only once that range grows too.
  static const char* const cols[] = {"produto", "cliente", "cidade", "data", "total", "codigo"};
  const char* col = cols[state.range(0)];
  Rows();
  TimeFirstSort(state, col, [] {
    auto t = std::make_unique<TUIDataTable>();
    AddColumns(*t);
    Fill(*t);
    return t;
  });
  state.SetLabel(std::string(col) + ", 100 000 rows, fresh table");
}
BENCHMARK(BM_DataTableFirstSort)->DenseRange(0, 5)->Unit(benchmark::kMillisecond)->Apply(Runs<8>);

// The same first sort as a header click starts it: on a pool task, handed back
// to the main thread, timed until the sorted rows are in the view.
void BM_DataTableFirstHeaderSort(benchmark::State& state) {
  Rows();
  for (auto _ : state) {
    state.PauseTiming();
    auto t = std::make_unique<TUIDataTable>();
    AddColumns(*t);
    Fill(*t);
    t->resize(900, 600);
    state.ResumeTiming();
    // The sort entry is set first and the asynchronous sort started after it, both with the same
    // column and direction, and both inside the timed part.
    t->SetSortColumns({TUISortEntry{QStringLiteral("produto"), TUIColumnSortDir::sdAsc}});
    // The sort may still be running when this returns. The loop below keeps the event loop
    // turning, because the result comes back through the main thread; waiting without processing
    // events would block that handover.
    t->DoSortAsync(QStringLiteral("produto"), TUIColumnSortDir::sdAsc);
    while (t->SortRunning()) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    // One more pass handles events still queued when SortRunning turned false, so their cost is
    // timed too.
    QCoreApplication::processEvents();
    benchmark::DoNotOptimize(t->ActualRowIndex(0));
    state.PauseTiming();
    t.reset();
    state.ResumeTiming();
  }
  state.SetLabel("produto, 100 000 rows, fresh table, through the pool");
}
BENCHMARK(BM_DataTableFirstHeaderSort)->Unit(benchmark::kMillisecond)->Apply(Runs<8>);

// A shop's catalogue: descriptions mostly distinct but sharing long
// beginnings, long supplier names, accents throughout, some rows imported in
// capitals. Five text columns, a price and the stock.
std::vector<QStringList> MakeCatalogue(int ACount) {
  // The draws below use the array lengths as literal moduli: 15, 10, 4, 8, 12 and 20 for the
  // description, 5 and 12 for the supplier, 5 for the section. Together the first six allow 1 152
  // 000 descriptions, which is why 100 000 draws seldom repeat one. Keep each modulus in step with
  // its array.
  static const char* const kProducts[] = {"Camiseta", "Calça", "Bermuda", "Vestido", "Saia", "Blusa", "Jaqueta",
                                          "Moletom", "Tênis", "Sandália", "Meia", "Cueca", "Sutiã", "Boné", "Mochila"};
  static const char* const kModels[] = {"Polo", "Jeans Skinny", "Básica", "Regata", "Gola V", "Cargo", "Social Slim",
                                        "Esportiva", "Oversized", "Estampada"};
  static const char* const kKinds[] = {"Masculina", "Feminina", "Infantil", "Unissex"};
  static const char* const kMaterials[] = {"Algodão", "Viscose", "Poliéster", "Linho", "Malha Fria", "Moletinho",
                                           "Couro Sintético", "Tricô"};
  static const char* const kColours[] = {"Azul Marinho", "Preto", "Branco", "Vermelho Cereja", "Verde Musgo",
                                         "Cinza Mescla", "Bege", "Rosa Chá", "Amarelo Ouro", "Marrom Café",
                                         "Off-White", "Azul Céu"};
  static const char* const kSizes[] = {"PP", "P", "M", "G", "GG", "XG", "34", "36", "38", "40",
                                       "42", "44", "46", "48", "2", "4", "6", "8", "10", "12"};
  static const char* const kFirms[] = {"Distribuidora", "Comercial", "Indústria e Comércio", "Atacadista",
                                       "Confecções"};
  static const char* const kNames[] = {"São Jorge", "Santa Luzia", "Nossa Senhora Aparecida", "Irmãos Araújo",
                                       "Três Corações", "Boa Esperança", "Estrela do Sul", "União Paulista",
                                       "Vale do Itajaí", "Serra Gaúcha", "Água Branca", "Ipê Amarelo"};
  static const char* const kSections[] = {"Vestuário > Masculino", "Vestuário > Feminino", "Vestuário > Infantil",
                                          "Calçados > Adulto", "Acessórios > Diversos"};
  auto u = [](const char* S) { return QString::fromUtf8(S); };
  std::vector<QStringList> out;
  out.reserve(ACount);
  // The fixed seed gives the same catalogue in each run, so timings can be compared. Rows depend
  // on the order of the draws: one more rnd() call anywhere in the loop changes the values that
  // follow it.
  std::mt19937 rnd(40);
  for (int i = 0; i < ACount; ++i) {
    const unsigned p = rnd() % 15, m = rnd() % 10, k = rnd() % 4, t = rnd() % 8, c = rnd() % 12, z = rnd() % 20;
    // The six texts go in through a single arg call, which replaces all the markers in one pass.
    QString description = QStringLiteral("%1 %2 %3 %4 %5 %6")
                              .arg(u(kProducts[p]), u(kModels[m]), u(kKinds[k]), u(kMaterials[t]), u(kColours[c]),
                                   u(kSizes[z]));
    if (rnd() % 10 == 0) description = description.toUpper();
    const unsigned f = rnd() % 5, n = rnd() % 12;
    // Elements of a braced list are evaluated from left to right, so the draws inside it have a
    // fixed order too. The code is 789 plus ten zero-padded digits, 13 characters in all. The
    // reference joins product, model, colour index and row: p = 0, m = 0, c = 3 and i = 8000 give
    // CAM-POL-03-00081, as 8000 % 7919 is 81.
    out.push_back({QStringLiteral("789%1").arg(qulonglong(rnd() % 10000000000ull), 10, 10, QLatin1Char('0')),
                   description,
                   QStringLiteral("%1 %2 Ltda filial %3").arg(u(kFirms[f]), u(kNames[n])).arg(rnd() % 400),
                   QStringLiteral("%1 > %2").arg(u(kSections[rnd() % 5]), u(kProducts[p])),
                   QStringLiteral("%1-%2-%3-%4")
                       .arg(u(kProducts[p]).left(3).toUpper(), u(kModels[m]).left(3).toUpper())
                       .arg(c, 2, 10, QLatin1Char('0'))
                       .arg(i % 7919, 5, 10, QLatin1Char('0')),
                   QStringLiteral("%1,%2").arg(9 + rnd() % 400).arg(rnd() % 100, 2, 10, QLatin1Char('0')),
                   QString::number(rnd() % 250)});
  }
  return out;
}

// Built on the first call and shared by the table and the Qt model, so both sort the very same
// texts.
const std::vector<QStringList>& Catalogue() {
  static const std::vector<QStringList> rows = MakeCatalogue(100000);
  return rows;
}

// The order follows the cells of MakeCatalogue, and a position here serves as benchmark argument
// and as model column. The five text columns come first, which is what DenseRange(0, 4) relies on.
const char* const kCatalogueColumns[] = {"codigo", "descricao", "fornecedor", "categoria", "referencia", "preco",
                                         "estoque"};

// Gives the caller a new, filled and still unsorted table that it owns. TimeFirstSort calls this
// once per iteration with the clock stopped.
std::unique_ptr<TUIDataTable> CatalogueTable() {
  auto t = std::make_unique<TUIDataTable>();
  for (const char* id : kCatalogueColumns) t->AddColumn(id, id, id, 100);
  t->SetColType("preco", TUIColType::ctCurrency);
  t->SetColType("estoque", TUIColType::ctNumber);
  t->BeginRowUpdate();
  for (const QStringList& r : Catalogue()) t->AddMemRow(r);
  t->EndRowUpdate();
  return t;
}

// The first click on each text column of the catalogue, on a fresh table.
void BM_DataTableCatalogueFirstSort(benchmark::State& state) {
  const char* col = kCatalogueColumns[state.range(0)];
  Catalogue();
  TimeFirstSort(state, col, CatalogueTable);
  state.SetLabel(std::string(col) + ", catalogue of 100 000 rows, fresh table");
}
BENCHMARK(BM_DataTableCatalogueFirstSort)->DenseRange(0, 4)->Unit(benchmark::kMillisecond)->Apply(Runs<8>);

// What a Qt developer gets for free: the locale-aware proxy model over the
// same catalogue, a fresh proxy for each sort.
class TCatalogueModel : public QAbstractTableModel {
 public:
  int rowCount(const QModelIndex& = QModelIndex()) const override { return int(Catalogue().size()); }
  int columnCount(const QModelIndex& = QModelIndex()) const override { return int(std::size(kCatalogueColumns)); }
  QVariant data(const QModelIndex& AIndex, int ARole) const override {
    // The proxy sorts by the display role unless told otherwise, so answering this one role is
    // enough for it to compare the texts.
    if (ARole != Qt::DisplayRole) return QVariant();
    return Catalogue()[size_t(AIndex.row())].at(AIndex.column());
  }
};

void BM_QtProxyCatalogueFirstSort(benchmark::State& state) {
  Catalogue();
  TCatalogueModel model;
  for (auto _ : state) {
    state.PauseTiming();
    auto proxy = std::make_unique<QSortFilterProxyModel>();
    proxy->setSortLocaleAware(true);
    // The source model is attached before the clock resumes, leaving just the sort in the timed
    // part. The model outlives each proxy, which is reset within the iteration.
    proxy->setSourceModel(&model);
    state.ResumeTiming();
    proxy->sort(int(state.range(0)), Qt::AscendingOrder);
    benchmark::DoNotOptimize(proxy->mapToSource(proxy->index(0, 0)).row());
    state.PauseTiming();
    proxy.reset();
    state.ResumeTiming();
  }
  state.SetLabel(std::string(kCatalogueColumns[state.range(0)]) + ", QSortFilterProxyModel, locale-aware");
}
// Argument 1 is descricao, to be read against the same argument of BM_DataTableCatalogueFirstSort.
BENCHMARK(BM_QtProxyCatalogueFirstSort)->Arg(1)->Unit(benchmark::kMillisecond)->Apply(Runs<3>);

void BM_DataTableFilterKeystroke(benchmark::State& state) {
  TUIDataTable t;
  AddColumns(t);
  Fill(t, int(state.range(1)));
  if (state.range(0)) t.SortBy("produto", TUIColumnSortDir::sdAsc);
  const QString typed = QStringLiteral("café 4");
  for (auto _ : state) {
    // Types the text letter by letter: "c", "ca", "caf" and so on up to "café 4". Clearing the
    // filter afterwards makes each iteration start again from the full list.
    for (int n = 1; n <= typed.size(); ++n) t.SetFilterText(typed.left(n));
    t.SetFilterText(QString());
  }
  // The clearing counts as a keystroke as well: six prefixes and one empty text make seven items
  // per iteration.
  state.SetItemsProcessed(state.iterations() * (typed.size() + 1));
  state.SetLabel(state.range(0) ? "per keystroke, text sort in force" : "per keystroke");
}
BENCHMARK(BM_DataTableFilterKeystroke)
    ->ArgsProduct({{0, 1}, {100000, 200000}})
    ->Unit(benchmark::kMillisecond);

void BM_DataTableGroupBy(benchmark::State& state) {
  TUIDataTable t;
  AddColumns(t);
  Fill(t);
  const char* col = state.range(0) ? "codigo" : "cidade";
  for (auto _ : state) {
    t.GroupBy(col);
    benchmark::DoNotOptimize(t.VisibleRowCount());
    // The groups are removed within the timed loop, so that the next GroupBy starts from an
    // ungrouped table; the result therefore covers grouping and ungrouping.
    t.ClearGroups();
  }
  state.SetLabel(state.range(0) ? "almost unique values" : "six values");
}
BENCHMARK(BM_DataTableGroupBy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DataTableExport(benchmark::State& state) {
  TUIDataTable t;
  AddColumns(t);
  Fill(t);
  // Deletes the directory and the exported file when the function returns, which is after the file
  // size has been read.
  QTemporaryDir dir;
  const bool xlsx = state.range(0) != 0;
  const QString file = dir.filePath(xlsx ? "export.xlsx" : "export.csv");
  for (auto _ : state) {
    if (xlsx)
      t.ExportToXLSX(file);
    else
      t.ExportToCSV(file);
  }
  // Each iteration writes to the same path, so this is the size of one export and not a sum. A
  // missing file would show as 0.
  state.counters["bytes"] = double(QFileInfo(file).size());
  state.SetLabel(xlsx ? "XLSX, 100 000 rows x 10 columns" : "CSV, 100 000 rows x 10 columns");
}
BENCHMARK(BM_DataTableExport)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin while it is constructed;
  // offscreen needs no display.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  InstallTestBindings();
  // Set before the first benchmark runs. The generated amounts use a decimal comma, as this locale
  // does.
  QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
  benchmark::Initialize(&argc, argv);
  // Initialize has taken out the flags it knows, so whatever is left besides the program name is a
  // mistyped option and ends the run with code 1.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
