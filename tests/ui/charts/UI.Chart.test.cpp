/*
 * Drives the TUIChart widget from outside: it feeds in data, steps the animations, paints into an
 * image and compares the chart's state, hit shapes and pixels with what was expected. Hit
 * rectangles, points, angles, legend rectangles and tick texts come from the last paint, so a test
 * calls RenderChart before it reads them. Animation tests swap the ticker factory and fire the
 * ticks by hand; most paint tests switch the enter animation off and get the final picture at
 * once. Theme mode and the engine's reduced motion belong to the shared TUIThemeEngine and outlast
 * a single chart, so tests set them on entry or put them back.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QTest>
#include <cmath>
#include <limits>

#include "ManualTicker.h"
#include "DataSet.h"
#include "TestSupport.h"
#include "UI.Chart.Types.h"
#include "UI.Chart.h"
#include "UI.Fonts.h"
#include "UI.Theme.h"

namespace {

// A value that is absent. It is unequal to itself, which is why data holding it is compared with
// SameValues and not with ==.
constexpr double kNaNChart = std::numeric_limits<double>::quiet_NaN();

// Tickers made while it lives are manual ones, in order of creation.
class ManualTickers {
 public:
  // The two Current() calls have to come before the factory is swapped. A shared object first
  // created later could put its own ticker into Made, and Made[0] would no longer be the chart's.
  ManualTickers() {
    // The shared animation ticker and the theme engine keep real tickers.
    TUIAnimationTicker::Current();
    TUIThemeEngine::Current();
    // RegisterTickerFactory hands back the factory that was in force. The new one captures this
    // object, so it must not stay registered after the object is gone; the destructor sees to
    // that.
    FSaved = RegisterTickerFactory([this] {
      Made.push_back(std::make_shared<ManualTicker>());
      return Made.back();
    });
  }
  // The tests declare this object before the chart, so the chart is destroyed first and the old
  // factory returns last.
  ~ManualTickers() { RegisterTickerFactory(FSaved); }
  // Ownership is shared with whoever asked for the ticker, so a test can still look at one or fire
  // it after the chart has let go of it.
  std::vector<std::shared_ptr<ManualTicker>> Made;

 private:
  // The factory to put back on destruction.
  TUITickerFactory FSaved;
};

// Colour 0 means that the series has no colour of its own; the chart then picks one by index, as
// the SeriesColours test shows.
TUIChartSeries SeriesChart(const QString& AName, std::vector<double> AData, TAlphaColor AColor = 0) {
  return TUIChartSeries::Create(AName, AData, AColor);
}

// Gives C1 to Cn, and an empty list for 0.
QStringList LabelsChart(int n) {
  QStringList l;
  for (int i = 0; i < n; ++i) l << QStringLiteral("C%1").arg(i + 1);
  return l;
}

// Multiplies instead of adding step by step, so rounding does not build up along the list.
// Ramp(30, 10, 3.3) ends at 10 + 3.3 x 29 = 105.7.
std::vector<double> Ramp(int n, double AStart, double AStep) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(AStart + AStep * i);
  return v;
}

// Paints the chart once into an image of its size.
QImage RenderChart(TUIChart& c) { return c.grab().toImage(); }

// Compares exactly, without a tolerance, except that NaN matches NaN at the same position.
bool SameValues(const std::vector<double>& A, const std::vector<double>& B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (!(A[i] == B[i] || (std::isnan(A[i]) && std::isnan(B[i])))) return false;
  return true;
}

}  // namespace

// ---- model --------------------------------------------------------------------------

TEST(Chart, FirstDataPlaysTheEnterAnimationLaterDataOnlyWithAnimEnabled) {
  ManualTickers tickers;
  TUIChart c;
  // New data on an empty chart makes the enter animation wait for a paint; until then the progress
  // stays at 0.
  c.SetSeries(LabelsChart(3), {SeriesChart("A", {1, 2, 3})});
  EXPECT_TRUE(c.EnterPending());
  EXPECT_EQ(c.EnterProgress(), 0);
  RenderChart(c);  // the paint starts the clock
  // The paint has made one ticker. The size is asserted because the next lines use Made[0].
  ASSERT_EQ(tickers.Made.size(), 1u);
  EXPECT_FALSE(c.EnterPending());
  EXPECT_TRUE(tickers.Made[0]->Enabled());
  tickers.Made[0]->Fire();
  EXPECT_LT(c.EnterProgress(), 1);  // driven by the clock, not by ticks
  // Real time has to pass here, since the progress follows the clock. The sleep outlasts the
  // animation, and the tick after it notices the end and stops the ticker.
  QTest::qSleep(760);
  tickers.Made[0]->Fire();
  EXPECT_EQ(c.EnterProgress(), 1);
  EXPECT_FALSE(tickers.Made[0]->Enabled());

  c.SetSeries(LabelsChart(3), {SeriesChart("A", {3, 2, 1})});  // AnimEnabled off: no animation, no tween
  EXPECT_FALSE(c.EnterPending());
  EXPECT_FALSE(c.TweenActive());
  EXPECT_EQ(c.Series()[0].Data, (std::vector<double>{3, 2, 1}));

  c.SetAnimEnabled(true);
  // Two values instead of three: there is no old value to start from for each new one, so the data
  // enters afresh instead of being tweened.
  c.SetSeries(LabelsChart(2), {SeriesChart("A", {1, 2})});  // new shape: the enter animation again
  EXPECT_TRUE(c.EnterPending());
  EXPECT_FALSE(c.TweenActive());

  TUIChart quiet;
  // Reduced motion is set before the data arrives, so the animation does not begin and the
  // progress is 1 at once, without a paint.
  quiet.SetReducedMotion(true);
  quiet.SetSeries(LabelsChart(3), {SeriesChart("A", {1, 2, 3})});
  EXPECT_FALSE(quiet.EnterPending());
  EXPECT_EQ(quiet.EnterProgress(), 1);
}

TEST(Chart, TweenOfTheSameShapeEndsExactlyOnTheNewValues) {
  ManualTickers tickers;
  TUIChart c;
  c.SetAnimEnabled(true);
  // Both ramps have 30 values, so the shape is the same. Steps such as 3.3 and 17.1 have no exact
  // binary form, so an end value reached by interpolation could miss the target by a rounding
  // error.
  const std::vector<double> from = Ramp(30, 10, 3.3), to = Ramp(30, 1000.7, -17.1);
  c.SetSeries(LabelsChart(30), {SeriesChart("Vendas 2025", from, 0xFF112233)});
  // Ends the enter animation by hand, so that the next data finds a chart at rest and starts a
  // tween.
  c.SetEnterPhase(1);
  TUIChartSeries next = SeriesChart("Vendas 2026", to, 0xFF445566);
  // Name, colour and axis differ as well; none of them counts as a change of shape.
  next.YAxis = TUISeriesYAxis::yaRight;
  c.SetSeries(LabelsChart(30), {next});
  ASSERT_TRUE(c.TweenActive());
  EXPECT_EQ(c.EnterProgress(), 1);
  ASSERT_EQ(tickers.Made.size(), 1u);
  ManualTicker& t = *tickers.Made[0];
  // A tick comes each 16 ms, so the 36 ticks counted below take 576 ms.
  EXPECT_EQ(t.Interval(), 16);
  // The new name, colour and axis show at once; the values start where they were.
  EXPECT_EQ(c.Series()[0].Name, QStringLiteral("Vendas 2026"));
  EXPECT_EQ(c.Series()[0].Color, 0xFF445566u);
  EXPECT_EQ(c.Series()[0].YAxis, TUISeriesYAxis::yaRight);
  EXPECT_EQ(c.Series()[0].Data, from);

  // Unlike the enter animation, the tween moves on with each tick, so no sleep is needed.
  t.Fire();
  const double first = c.Series()[0].Data[0];
  EXPECT_GT(first, from[0]);
  EXPECT_LT(first, to[0]);
  // Together with the first tick this makes 35, one short of the end: the tween is still active
  // and the values are not there yet.
  for (int i = 1; i < 35; ++i) t.Fire();
  EXPECT_TRUE(c.TweenActive());
  EXPECT_NE(c.Series()[0].Data, to);
  t.Fire();  // the 36th tick
  EXPECT_FALSE(c.TweenActive());
  EXPECT_FALSE(t.Enabled());
  EXPECT_EQ(c.Series()[0].Data, to);  // exactly, not nearly
  EXPECT_EQ(c.TweenPhase(), 1);
}

TEST(Chart, ReducedMotionMidTweenShowsTheTargetsAndSetSeriesShowsHiddenSeries) {
  ManualTickers tickers;
  TUIChart c;
  c.SetAnimEnabled(true);
  c.SetSeries(LabelsChart(3), {SeriesChart("A", {1, 2, 3}), SeriesChart("B", {4, 5, 6})});
  c.SetEnterPhase(1);
  c.SetSeries(LabelsChart(3), {SeriesChart("A", {10, 20, 30}), SeriesChart("B", {40, 50, 60})});
  // Five of the 36 ticks leave both series somewhere between old and new values.
  for (int i = 0; i < 5; ++i) tickers.Made[0]->Fire();
  ASSERT_TRUE(c.TweenActive());
  // Switching motion off must finish the tween. Stopping the ticks alone would leave the half-way
  // values on show.
  c.SetReducedMotion(true);
  EXPECT_FALSE(c.TweenActive());
  EXPECT_EQ(c.Series()[1].Data, (std::vector<double>{40, 50, 60}));
  EXPECT_EQ(c.EnterProgress(), 1);

  // The engine's reduced motion also means no tween.
  c.SetReducedMotion(false);
  // This flag belongs to the shared engine, not to the chart. It is set back right after the one
  // call that needs it, before any check, so other tests do not run with it.
  TUIThemeEngine::Current()->SetReducedMotion(true);
  TUIChartSeries hidden = SeriesChart("A", {7, 8, 9});
  // Passed in as hidden; the last check of the test wants it visible, because SetSeries shows what
  // it is given.
  hidden.Visible = false;
  c.SetSeries(LabelsChart(3), {hidden, SeriesChart("B", {1, 1, 1})});
  TUIThemeEngine::Current()->SetReducedMotion(false);
  EXPECT_FALSE(c.TweenActive());
  EXPECT_EQ(c.Series()[0].Data, (std::vector<double>{7, 8, 9}));
  EXPECT_TRUE(c.Series()[0].Visible);
}

TEST(Chart, DatasetRowsBecomeLabelsAndSeriesLinedUpWithTheLabels) {
  DataSet ds({QStringLiteral("dia"), QStringLiteral("forma"), QStringLiteral("total")});
  ds.Open();
  // Leaves holes on purpose: x2 has no row for B and x3 none for A. Appending the values in row
  // order would put B's third-day value under x2.
  ds.AppendRecord({QStringLiteral("x1"), QStringLiteral("A"), 1});
  ds.AppendRecord({QStringLiteral("x1"), QStringLiteral("B"), 2});
  ds.AppendRecord({QStringLiteral("x2"), QStringLiteral("A"), 3});
  // A number given as text is read in the local form, with a point for thousands and a comma for
  // decimals: 1234.5.
  ds.AppendRecord({QStringLiteral("x3"), QStringLiteral("B"), QStringLiteral("1.234,5")});
  DataSource src;
  src.SetDataSet(&ds);
  TUIChart c;
  // The fields are named in the order label, value, series. Labels and series names appear in the
  // order in which the rows first mention them.
  c.SetDataFromDataset(&src, QStringLiteral("dia"), QStringLiteral("total"), QStringLiteral("forma"));
  EXPECT_EQ(c.Labels(), (QStringList{"x1", "x2", "x3"}));
  ASSERT_EQ(c.Series().size(), 2u);
  EXPECT_EQ(c.Series()[0].Name, QStringLiteral("A"));
  // The hole is NaN and not 0, so a chart can tell "no row" from a real zero.
  EXPECT_TRUE(SameValues(c.Series()[0].Data, {1, 3, kNaNChart}));
  EXPECT_EQ(c.Series()[1].Name, QStringLiteral("B"));
  EXPECT_TRUE(SameValues(c.Series()[1].Data, {2, kNaNChart, 1234.5}));  // B's x3 stays under x3

  // Without a series field: one series named after the y field.
  c.SetDataFromDataset(&src, QStringLiteral("dia"), QStringLiteral("total"), QString());
  ASSERT_EQ(c.Series().size(), 1u);
  EXPECT_EQ(c.Series()[0].Name, QStringLiteral("total"));
  // Both x1 rows now belong to the same series and label: 1 + 2 = 3.
  EXPECT_TRUE(SameValues(c.Series()[0].Data, {3, 3, 1234.5}));  // two x1 rows add up

  // A missing field or a y that is not a number changes nothing.
  EXPECT_THROW(c.SetDataFromDataset(&src, QStringLiteral("dia"), QStringLiteral("valor"), QString()), EDataSet);
  ds.AppendRecord({QStringLiteral("x4"), QStringLiteral("A"), QStringLiteral("muito")});
  // Written as try and catch because the message is looked at too: it has to name the text that is
  // not a number.
  try {
    c.SetDataFromDataset(&src, QStringLiteral("dia"), QStringLiteral("total"), QStringLiteral("forma"));
    ADD_FAILURE() << "no error";
  } catch (const EUIChartData& e) {
    EXPECT_TRUE(e.Message().contains(QStringLiteral("muito"))) << e.Message().toStdString();
  }
  // The failed call had already met a fourth label, x4, in the rows. Three labels and the series
  // name "total" show that nothing of it was taken over.
  EXPECT_EQ(c.Labels().size(), 3);
  EXPECT_EQ(c.Series()[0].Name, QStringLiteral("total"));
  c.SetDataFromDataset(nullptr, QStringLiteral("dia"), QStringLiteral("total"), QString());  // nothing
  EXPECT_EQ(c.Series().size(), 1u);
}

TEST(Chart, JsonDataIsTakenWholeOrRefusedWithAClearError) {
  struct Case {
    const char* Json;
    const char* Error;  // part of the message, or null when taken
    QStringList Labels;
    std::vector<std::pair<QString, std::vector<double>>> Series;
  };
  // The data each case starts with. A refused document must leave exactly this behind.
  const QStringList before{"a", "b"};
  const std::vector<std::pair<QString, std::vector<double>>> beforeSeries{{"S", {1, 2}}};
  // A document is checked in full before anything is taken: in the case with the error "série 2"
  // the label x and the first series are good, yet the old labels stay. Series and values are
  // counted from 1 in the messages. Labels that are numbers or booleans become text and null
  // becomes an empty label. 1e999 does not fit into a double and is refused as bad JSON.
  const std::vector<Case> cases = {
      {R"({"labels":["Jan","Fev"],"series":[{"name":"Loja","data":[1.5,-2]},{"data":[3]}]})", nullptr,
       {"Jan", "Fev"}, {{"Loja", {1.5, -2}}, {"", {3}}}},
      {R"({"labels":[]})", nullptr, {}, beforeSeries},                          // empty labels keep the series
      {R"({"series":[{"name":7}]})", nullptr, before, {{"", {}}}},              // no data: an empty series
      {R"({"labels":[12, 1.5, true, null, "x"]})", nullptr, {"12", "1.5", "true", "", "x"}, beforeSeries},
      {R"({"labels":"Jan","series":{"x":1}})", nullptr, before, beforeSeries},  // non-arrays keep what was there
      {"isto não é JSON", "não é JSON", before, beforeSeries},
      {"", "não é JSON", before, beforeSeries},
      {R"([1,2])", "objeto", before, beforeSeries},
      {R"({"labels":["x"],"series":[{"data":[1]}, 5]})", "série 2", before, beforeSeries},
      {R"({"labels":["x"],"series":[{"data":[1, "2"]}]})", "valor 2 da série 1", before, beforeSeries},
      {R"({"series":[{"data":[1e999]}]})", "não é JSON", before, beforeSeries},
  };
  for (const Case& k : cases) {
    // A new chart for each case, so that one case cannot leave its data to the next.
    TUIChart c;
    c.SetSeries(before, {SeriesChart("S", {1, 2})});
    QString error;
    try {
      // The table holds UTF-8 bytes with accented letters, so they are decoded explicitly, here as
      // well as for the expected message.
      c.SetDataFromJSON(QString::fromUtf8(k.Json));
    } catch (const EUIChartData& e) {
      error = e.Message();
    }
    if (k.Error)
      EXPECT_TRUE(error.contains(QString::fromUtf8(k.Error))) << k.Json << " -> " << error.toStdString();
    else
      EXPECT_TRUE(error.isEmpty()) << k.Json << " -> " << error.toStdString();
    // Labels and series are compared after a success and after an error alike.
    EXPECT_EQ(c.Labels(), k.Labels) << k.Json;
    ASSERT_EQ(c.Series().size(), k.Series.size()) << k.Json;
    for (size_t i = 0; i < k.Series.size(); ++i) {
      EXPECT_EQ(c.Series()[i].Name, k.Series[i].first) << k.Json;
      EXPECT_EQ(c.Series()[i].Data, k.Series[i].second) << k.Json;
    }
  }

  // A large document is read in full.
  QString big = QStringLiteral("{\"labels\":[");
  // Puts a comma before each entry but the first, which keeps the JSON array valid.
  for (int i = 0; i < 20000; ++i) big += (i ? QStringLiteral(",\"d%1\"") : QStringLiteral("\"d%1\"")).arg(i);
  big += QStringLiteral("],\"series\":[{\"name\":\"n\",\"data\":[");
  for (int i = 0; i < 20000; ++i) big += (i ? QStringLiteral(",%1") : QStringLiteral("%1")).arg(i);
  big += QStringLiteral("]}]}");
  TUIChart c;
  c.SetDataFromJSON(big);
  EXPECT_EQ(c.Labels().size(), 20000);
  // The last value is 19999 only if the whole array was read.
  EXPECT_EQ(c.Series()[0].Data.back(), 19999);
  c.resize(300, 200);
  c.SetEnterAnimation(false);
  c.SetChartType(TUIChartType::ctBar);
  RenderChart(c);
  // In a chart 300 px wide a column is far thinner than a pixel; even so each label keeps its own
  // column position.
  EXPECT_EQ(c.ColumnX().size(), 20000u);
}

// ---- shared rules ---------------------------------------------------------------------------

TEST(Chart, ValueRangeAndAxisTicks) {
  struct Case {
    const char* Name;
    std::vector<TUIChartSeries> Series;
    std::vector<double> RefLines;
    double Min, Max;
    QStringList Ticks;
  };
  // Large enough that counting it by mistake would change the axis: 90000 against a visible value
  // of 3.
  TUIChartSeries hidden = SeriesChart("h", {90000});
  hidden.Visible = false;
  TUIChartSeries right = SeriesChart("r", {7000});
  right.YAxis = TUISeriesYAxis::yaRight;
  // The top is rounded so that five equal steps fit: 1234 / 5 = 246.8 goes up to a step of 500,
  // giving 2500. The bottom is taken as it is, so -5 to 1 is cut into steps of 1.2 and shows ticks
  // such as -3,8. NaN and infinities are left out, in the data as well as in reference lines. If
  // nothing positive is left the top is 1.
  const std::vector<Case> cases = {
      {"no series", {}, {}, 0, 1, {"0", "0,2", "0,4", "0,6", "0,8", "1"}},
      {"0..1234", {SeriesChart("a", {0, 1234, 600})}, {}, 0, 2500, {"0", "500", "1 mil", "1,5 mil", "2 mil", "2,5 mil"}},
      {"reference line", {SeriesChart("a", {0, 1234})}, {3000}, 0, 5000, {"0", "1 mil", "2 mil", "3 mil", "4 mil", "5 mil"}},
      {"only negatives", {SeriesChart("a", {-5, -3})}, {}, -5, 1, {"-5", "-3,8", "-2,6", "-1,4", "-0,2", "1"}},
      {"all zero", {SeriesChart("a", {0, 0, 0})}, {}, 0, 1, {"0", "0,2", "0,4", "0,6", "0,8", "1"}},
      {"all equal", {SeriesChart("a", {7, 7})}, {}, 0, 10, {"0", "2", "4", "6", "8", "10"}},
      {"NaN and inf skipped", {SeriesChart("a", {kNaNChart, 40, INFINITY, -INFINITY})}, {kNaNChart}, 0, 50,
       {"0", "10", "20", "30", "40", "50"}},
      {"all NaN", {SeriesChart("a", {kNaNChart})}, {}, 0, 1, {"0", "0,2", "0,4", "0,6", "0,8", "1"}},
      {"hidden left out", {SeriesChart("a", {3}), hidden}, {}, 0, 5, {"0", "1", "2", "3", "4", "5"}},
      {"millions", {SeriesChart("a", {2300000})}, {}, 0, 2500000, {"0", "500 mil", "1 mi", "1,5 mi", "2 mi", "2,5 mi"}},
      {"right axis counts on the left too", {SeriesChart("a", {3}), right}, {}, 0, 10000,
       {"0", "2 mil", "4 mil", "6 mil", "8 mil", "10 mil"}},
  };
  for (const Case& k : cases) {
    TUIChart c;
    c.resize(500, 300);
    c.SetEnterAnimation(false);
    c.SetChartType(TUIChartType::ctLine);
    c.SetSeries(LabelsChart(2), k.Series);
    for (double r : k.RefLines) c.AddReferenceLine(r, QString(), 0, false);
    // SetSeries makes its series visible, so passing a hidden one in would not do. The legend has
    // to be painted first, because the click needs the swatch's rectangle.
    if (k.Series.size() > 1 && !k.Series[1].Visible) {  // hidden by its legend swatch
      RenderChart(c);
      QTest::mouseClick(&c, Qt::LeftButton, Qt::NoModifier, c.LegendRects()[1].center().toPoint());
      ASSERT_FALSE(c.Series()[1].Visible);
    }
    double lo = 0, hi = 0;
    c.ComputeValueRange(lo, hi);
    EXPECT_EQ(lo, k.Min) << k.Name;
    EXPECT_EQ(hi, k.Max) << k.Name;
    // The tick texts are filled in by painting.
    RenderChart(c);
    EXPECT_EQ(c.TickTexts(), k.Ticks) << k.Name;
  }

  // The right-hand axis takes its own range from its visible series only.
  TUIChart c;
  c.SetEnterAnimation(false);
  c.SetSeries(LabelsChart(2), {SeriesChart("a", {3}), right});
  // On the left axis this line would push the top far above 10000. The right axis must ignore it
  // and round its own 7000 up to 10000.
  c.AddReferenceLine(90000, QString(), 0, false);
  c.ComputeRightAxisRange();
  EXPECT_TRUE(c.HasRightAxis());
  EXPECT_EQ(c.RightMinY(), 0);
  EXPECT_EQ(c.RightMaxY(), 10000);

  // The tick event sees every value.
  c.OnFormatAxisTick = [](TUIChart*, double v, QString& text) { text = QStringLiteral("R$ %1").arg(v); };
  // Texts made outside the axis go through the same handler, so values read alike all over the
  // chart.
  EXPECT_EQ(c.ValueText(12), QStringLiteral("R$ 12"));
}

TEST(Chart, NumberTextsAndLayoutSteps) {
  // From a thousand on, numbers are shortened to "mil" and from a million on to "mi", with at most
  // one decimal and no ",0": 1234 becomes "1,2 mil" and 2000 just "2 mil". NaN gives an empty
  // text.
  const std::vector<std::pair<double, const char*>> texts = {
      {2500000, "2,5 mi"}, {-2000, "-2 mil"}, {999, "999"}, {12.5, "12,5"}, {12, "12"}, {1500, "1,5 mil"},
      {2500, "2,5 mil"},   {1234, "1,2 mil"}, {0, "0"},   {1e6, "1 mi"},  {kNaNChart, ""}};
  for (const auto& [v, want] : texts) EXPECT_EQ(TUIChart::FormatAxisValue(v), QString::fromUtf8(want)) << v;

  // The step x / n goes up to the next 1, 2, 5 or 10 times a power of ten: 101 / 5 = 20.2 becomes
  // 50, so the top is 250, while 100 / 5 = 20 already fits. Zero and negative input give 1, so an
  // axis keeps some height.
  const std::vector<std::tuple<double, int, double>> ceilings = {
      {1234, 5, 2500}, {0, 5, 1}, {-3, 5, 1}, {7, 5, 10}, {100, 5, 100}, {101, 5, 250}, {0.3, 5, 0.5}};
  for (const auto& [x, n, want] : ceilings) EXPECT_DOUBLE_EQ(TUIChart::NiceCeiling(x, n), want) << x;

  // Category labels: 120 labels 40 wide in slots of 5 -> every 14th.
  const std::vector<std::tuple<qreal, qreal, int>> steps = {
      {40, 5, 14}, {28, 40, 1}, {28, 39.9, 2}, {40, 0, 1}, {5000, 1, 5012}, {48, 20, 3}};
  // The wanted steps agree with (widest + 12) / slot rounded up: 60 / 20 = 3. Long steps go on to
  // a multiple of 7: 52 / 5 = 10.4 becomes 11 and then 14, and 5012 is 716 x 7. A slot of 0 gives
  // 1 instead of a division by zero.
  for (const auto& [widest, slot, want] : steps) EXPECT_EQ(TUIChart::CategoryAxisStep(widest, slot), want);

  // Category legend rows: 14 items of 60 wrap until the widest row fits 80 % of the width.
  int perRow = 0, rows = 0;
  // The two results come back through references. Five items would need 5 x 60 + 4 x 16 = 364,
  // more than 320, so four go into a row and 14 items need four rows.
  TUIChart::CategoryLegendRows(std::vector<qreal>(14, 60), 400, perRow, rows);
  EXPECT_EQ(perRow, 4);  // 4 x 60 + 3 x 16 = 288 <= 320
  EXPECT_EQ(rows, 4);
  // All 14 would need 14 x 60 + 13 x 16 = 1048 of the 1600 available, yet 7 per row are wanted, so
  // width is not the only limit.
  TUIChart::CategoryLegendRows(std::vector<qreal>(14, 60), 2000, perRow, rows);
  EXPECT_EQ(perRow, 7);
  EXPECT_EQ(rows, 2);
  // An item wider than the room still gets a row of its own, so the number per row does not fall
  // to 0.
  TUIChart::CategoryLegendRows(std::vector<qreal>(3, 900), 400, perRow, rows);
  EXPECT_EQ(perRow, 1);
  EXPECT_EQ(rows, 3);
  TUIChart::CategoryLegendRows({}, 400, perRow, rows);
  EXPECT_EQ(rows, 0);
}

TEST(Chart, SeriesColours) {
  TUIChart c;
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  std::vector<TUIChartSeries> s;
  // Series 2 and 9 get colour 0 and depend on the theme; the others carry a colour that holds
  // their own index, so a mix-up shows in the value.
  for (int i = 0; i < 10; ++i) s.push_back(SeriesChart(QString::number(i), {1}, i == 9 || i == 2 ? 0 : 0xFF000000u + i));
  c.SetSeries(LabelsChart(1), s);
  // The theme offers eight series colours that repeat: 9 mod 8 = 1, the second one.
  EXPECT_EQ(c.SeriesColor(9, t), t.Color.Success);  // 9 mod 8
  EXPECT_EQ(c.SeriesColor(2, t), t.Color.Warning);
  EXPECT_EQ(c.SeriesColor(4, t), 0xFF000004u);       // its own colour
  // Index 14 is past the ten series, so there is no own colour to look up; 14 mod 8 = 6 picks from
  // the theme.
  EXPECT_EQ(c.SeriesColor(14, t), 0xFFDB2777u);      // not a series: by index
  c.SetColorPalette({1, 2, 3, 4, 5, 6});
  // Six palette entries repeat in the same way: 9 mod 6 = 3 is the fourth entry, and index 4 is
  // the fifth.
  EXPECT_EQ(c.SeriesColor(9, t), 4u);  // the palette wins over the series' own colour
  EXPECT_EQ(c.SeriesColor(4, t), 5u);
}

TEST(Chart, ThemeFlagStaysWithTheChartAndBackendIsAlwaysTheOwnPainter) {
  TUIThemeEngine* engine = TUIThemeEngine::Current();
  // The engine is set to light first, so that a dark chart can be told from a dark application.
  engine->SetMode(TUIThemeMode::tmLight);
  TUIChart c;
  c.SetTheme(true);
  EXPECT_TRUE(c.IsDark());
  EXPECT_EQ(engine->Mode(), TUIThemeMode::tmLight);
  // The request is accepted without an error, but what the chart reports stays cbSkia.
  c.SetBackend(TUIChartBackend::cbEdge);
  EXPECT_EQ(c.Backend(), TUIChartBackend::cbSkia);
  EXPECT_EQ(c.ActiveBackend(), TUIChartBackend::cbSkia);
}

// ---- painting ---------------------------------------------------------------------------------

namespace {

// Hues lie on a circle of 360 degrees, so the shorter way round counts: 350 and 10 differ by 340
// directly but by 20 across zero.
int HueDistance(const QColor& A, TAlphaColor B) {
  const int d = std::abs(A.hue() - QColor::fromRgba(B).hue());
  return std::min(d, 360 - d);
}

TUIChart* SampleChart(QWidget* AHost, TUIChartType AType, const QString& ATitle) {
  // The host becomes the parent and deletes the chart with itself; the caller gets a plain
  // pointer.
  auto* c = new TUIChart(AHost);
  c->resize(420, 280);
  // Without this the first paint would show the start of the enter animation, with flat bars and
  // no slices.
  c->SetEnterAnimation(false);
  c->SetChartType(AType);
  c->SetTitle(ATitle);
  c->SetSubtitle(QStringLiteral("Últimos 7 dias"));
  const QStringList days{"Seg", "Ter", "Qua", "Qui", "Sex", "Sáb", "Dom"};
  // Pies take one series with a value per category; the other types start with two series over
  // seven days and a reference line.
  if (AType == TUIChartType::ctPie || AType == TUIChartType::ctDonut) {
    c->SetSeries({"Dinheiro", "Pix", "Crédito", "Débito"}, {SeriesChart("Formas", {1200, 3400, 2800, 900})});
    c->SetShowDataLabels(AType == TUIChartType::ctPie);
  } else {
    c->SetSeries(days, {SeriesChart("Loja 1", {1200, 1900, 1500, 2400, 3100, 2700, 800}),
                        SeriesChart("Loja 2", {900, 1100, 1700, 1300, 2200, 3300, 600})});
    c->AddReferenceLine(2500, QStringLiteral("Meta"), 0, true);
    c->SetShowDataLabels(AType == TUIChartType::ctBar);
  }
  return c;
}

}  // namespace

TEST(ChartPaint, GroupedBarsStandOnTheirValuesWithHitRects) {
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  TUIChart c;
  c.resize(400, 300);
  c.SetEnterAnimation(false);
  c.SetChartType(TUIChartType::ctBar);
  // The legend would take room from the plot, and the frame below is checked to the pixel.
  c.SetShowLegend(false);
  c.SetSeries({"A", "B", "C"}, {SeriesChart("s", {10, -5, 30}), SeriesChart("t", {20, 0, 5})});
  const QImage img = RenderChart(c);
  const QRectF plot = c.PlotArea();
  EXPECT_EQ(plot, QRectF(QPointF(56, 16), QPointF(388, 268)));  // title-less, legend-less frame
  double lo = 0, hi = 0;
  c.ComputeValueRange(lo, hi);
  ASSERT_EQ(lo, -5);
  ASSERT_EQ(hi, 50);
  // The range -5 to 50 spans 55 units over 252 px, so the zero line lies 252 x 5 / 55, about 22.9
  // px, above the bottom.
  const qreal z = plot.bottom() - plot.height() * 5 / 55;
  ASSERT_EQ(c.HitRects().size(), 2u);
  // The first index is the series, the second the category: the value 30 of series "s". Its top is
  // 30 + 5 = 35 units above the bottom.
  const QRectF bar = c.HitRects()[0][2];
  EXPECT_NEAR(bar.bottom(), z, 1e-9);
  EXPECT_NEAR(bar.top(), plot.bottom() - plot.height() * 35 / 55, 1e-9);
  const QRectF down = c.HitRects()[0][1];  // a negative value hangs from the zero line
  EXPECT_NEAR(down.top(), z, 1e-9);
  EXPECT_GT(down.height(), 0);
  // A value of 0 keeps its rectangle but gives it no height.
  EXPECT_EQ(c.HitRects()[1][1].height(), 0);
  EXPECT_LT(c.HitRects()[0][2].right(), c.HitRects()[1][2].left());  // side by side
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  // The hue is compared and not the exact colour, so a lighter or darker shade of the same colour
  // passes. The saturation check after it rules out greyish pixels, whose hue says little.
  const QColor px = img.pixelColor(bar.center().toPoint());
  EXPECT_LT(HueDistance(px, t.Color.Primary), 8) << px.name().toStdString();
  EXPECT_GT(px.hsvSaturation(), 100);
  const QColor px2 = img.pixelColor(c.HitRects()[1][0].center().toPoint());
  EXPECT_LT(HueDistance(px2, t.Color.Success), 8) << px2.name().toStdString();
  // Beside the bars the background shows.
  EXPECT_EQ(img.pixelColor(QPoint(int(plot.left()) + 3, int(bar.center().y()))).rgb(), QColor::fromRgba(t.Color.BG).rgb());
  EXPECT_EQ(c.ColumnX().size(), 3u);

  // Thirty days of one series still leave every bar its room.
  QStringList days;
  std::vector<double> values;
  for (int i = 0; i < 30; ++i) {
    days << QString::number(i + 1);
    values.push_back(100 + i);
  }
  // Thirty columns in a plot narrower than 900 px have less than 30 px each, gaps included.
  c.resize(900, 300);
  c.SetSeries(days, {SeriesChart("v", values)});
  RenderChart(c);
  ASSERT_EQ(c.HitRects().size(), 1u);
  ASSERT_EQ(c.HitRects()[0].size(), 30u);
  for (int i = 0; i < 30; ++i) EXPECT_GT(c.HitRects()[0][i].width(), 5) << i;
  // Neighbouring bars keep some space between them, so thirty bars do not merge into one area.
  for (int i = 1; i < 30; ++i) EXPECT_LT(c.HitRects()[0][i - 1].right(), c.HitRects()[0][i].left()) << i;
}

TEST(ChartPaint, PieSlicesSweepFromTwelveOClockInPaletteOrder) {
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  for (TUIChartType type : {TUIChartType::ctPie, TUIChartType::ctDonut}) {
    TUIChart c;
    c.resize(400, 300);
    c.SetEnterAnimation(false);
    c.SetChartType(type);
    // The three positive values add up to 100, so percentages can be read off directly. The
    // negative one counts as nothing but keeps its place in the list.
    c.SetSeries({"a", "b", "c", "d"}, {SeriesChart("s", {50, 30, 20, -4})});
    const QImage img = RenderChart(c);
    ASSERT_EQ(c.HitAngles().size(), 4u);
    // Pairs of start and sweep in degrees. 50 of 100 sweeps 180 from -90, which is twelve o'clock,
    // and each start is the previous start plus its sweep: 90, 198, 270.
    const std::vector<QPointF> want{{-90, 180}, {90, 108}, {198, 72}, {270, 0}};
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_NEAR(c.HitAngles()[i].x(), want[i].x(), 1e-9) << i;
      EXPECT_NEAR(c.HitAngles()[i].y(), want[i].y(), 1e-9) << i;
    }
    ASSERT_EQ(c.LegendRects().size(), 4u);  // one swatch per category
    const float R = c.HitRadius();
    EXPECT_GT(R, 80);
    const QPointF ctr = c.HitCenter();
    // Gives the pixel at an angle and a fraction of the radius. Y grows downwards on the image, so
    // rising angles go clockwise.
    const auto at = [&](double deg, double f) {
      return QPoint(int(ctr.x() + f * R * std::cos(deg * 3.14159265358979 / 180)),
                    int(ctr.y() + f * R * std::sin(deg * 3.14159265358979 / 180)));
    };
    const std::vector<TAlphaColor> colours{t.Color.Primary, t.Color.Success, t.Color.Warning};
    for (int i = 0; i < 3; ++i) {
      const double mid = c.HitAngles()[i].x() + c.HitAngles()[i].y() / 2 + 12;  // away from the percentage
      // 85 % of the radius lies in the coloured part for both types, as the hole of the donut is
      // smaller than that.
      const QColor px = img.pixelColor(at(mid, 0.85));
      EXPECT_LT(HueDistance(px, colours[i]), 8) << int(type) << " slice " << i << " " << px.name().toStdString();
    }
    // A pixel 5 to the left of the centre and 10 below it, at about 117 degrees, so within slice
    // b, which runs from 90 to 198.
    const QColor hole = img.pixelColor(ctr.toPoint() + QPoint(-5, 10));
    if (type == TUIChartType::ctDonut)
      EXPECT_EQ(hole.rgb(), QColor::fromRgba(t.Color.BG).rgb());
    else
      EXPECT_LT(HueDistance(hole, t.Color.Success), 8);  // below the centre: slice b
    // Outside the circle the background shows.
    EXPECT_EQ(img.pixelColor(at(0, 1.1)).rgb(), QColor::fromRgba(t.Color.BG).rgb());
  }
}

TEST(ChartPaint, LineSeriesPointsAndEnterShapes) {
  TUIChart c;
  c.resize(400, 300);
  c.SetChartType(TUIChartType::ctLine);
  c.SetSeries({"a", "b", "c", "d"}, {SeriesChart("s", {10, kNaNChart, 30, 40}), SeriesChart("one", {20})});
  // Paints in the middle of the enter animation. The hit points checked below are nevertheless at
  // their final places, so hovering does not depend on the animation.
  c.SetEnterPhase(0.5f);
  RenderChart(c);
  const QRectF plot = c.PlotArea();
  ASSERT_EQ(c.HitPts().size(), 2u);
  ASSERT_EQ(c.HitPts()[0].size(), 4u);
  // The point (0, 0) is the mark for "nothing here"; the list keeps its length, so the index still
  // is the category.
  EXPECT_EQ(c.HitPts()[0][1], QPointF(0, 0));  // a missing value has no point
  // Points sit in the middle of their slots: the fourth of four lies at 3.5 / 4 of the width. The
  // largest value, 40, gives an axis top of 50.
  EXPECT_NEAR(c.HitPts()[0][3].x(), plot.left() + 3.5 * plot.width() / 4, 1e-9);
  EXPECT_NEAR(c.HitPts()[0][3].y(), plot.bottom() - plot.height() * 40 / 50, 1e-9);
  // A series of one value sits in the middle of the plot.
  EXPECT_NEAR(c.HitPts()[1][0].x(), plot.center().x(), 1e-9);

  // Pie and bar shapes follow the enter phase.
  c.SetChartType(TUIChartType::ctPie);
  c.SetEnterPhase(0);
  RenderChart(c);
  // The circle also turns while it opens: its start moves from -180 at phase 0 to -90 at phase 1.
  EXPECT_NEAR(c.HitAngles()[0].x(), -180, 1e-6);
  EXPECT_NEAR(c.HitAngles()[0].y(), 0, 1e-6);
  c.SetChartType(TUIChartType::ctBar);
  c.SetEnterPhase(0);
  RenderChart(c);
  EXPECT_EQ(c.HitRects()[0][0].height(), 0);

  // Items start one after the other: the last one begins once 35 % of the time is over, and each
  // takes the remaining 65 %. For item 4 of 5 at 0.5 that is (0.5 - 0.35) / 0.65, about 0.23; at
  // 0.2 it has not started and stays at 0. With one item there is no delay, which avoids dividing
  // by n - 1 = 0.
  const std::vector<std::tuple<float, int, int, float>> stagger = {
      {0, 0, 5, 0}, {1, 4, 5, 1}, {0.5f, 0, 5, 0.5f / 0.65f}, {0.5f, 4, 5, 0.5f / 0.65f - 0.35f / 0.65f},
      {0.2f, 4, 5, 0}, {0.5f, 9, 1, 0.5f / 0.65f}};
  for (const auto& [tt, i, n, want] : stagger)
    EXPECT_NEAR(StaggerProgress(tt, i, n, 0.35f), std::clamp(want, 0.0f, 1.0f), 1e-6) << tt << " " << i;
  const TUIPieEnter pe = PieEnterProgress(1);
  EXPECT_EQ(pe.StartAngle, -90);
  EXPECT_EQ(pe.Scale, 1);
}

namespace {

// The size of the full charts below. Marks outside it are not looked up as pixels.
const QRect kImage(0, 0, 420, 280);

// Whether anything but the background was painted at a point or a pixel beside it.
bool PaintedNear(const QImage& AImg, const QPointF& AAt, TAlphaColor ABG) {
  // Looks at a field of 3 x 3 pixels, because rounding to whole pixels can move a thin mark by
  // one. Pixels beyond the image are skipped.
  const QPoint c = AAt.toPoint();
  for (int dx = -1; dx <= 1; ++dx)
    for (int dy = -1; dy <= 1; ++dy) {
      const QPoint q = c + QPoint(dx, dy);
      if (AImg.rect().contains(q) && AImg.pixelColor(q).rgb() != QColor::fromRgba(ABG).rgb()) return true;
    }
  return false;
}

// The places where the last paint says it drew a mark: bars, cells, tiles, points, slices.
std::vector<QPointF> MarkPoints(const TUIChart& c) {
  // Collects from the chart's three kinds of hit shapes, since a type may fill one or several of
  // them. Flat rectangles, points at (0, 0) and slices without sweep count as nothing drawn.
  std::vector<QPointF> out;
  for (const auto& s : c.HitRects())
    for (const QRectF& r : s)
      if (r.width() > 0 && r.height() > 0) out.push_back(r.center());
  for (const auto& s : c.HitPts())
    for (const QPointF& q : s)
      if (q != QPointF(0, 0)) out.push_back(q);
  for (const QPointF& a : c.HitAngles())
    if (a.y() > 0) {
      // The middle of the slice in radians. At 85 % of the radius the point lies on the ring of a
      // donut too, not in its hole.
      const double m = (a.x() + a.y() / 2) * 3.14159265358979 / 180;
      out.push_back(c.HitCenter() + 0.85 * c.HitRadius() * QPointF(std::cos(m), std::sin(m)));
    }
  return out;
}

}  // namespace

TEST(ChartPaint, EveryTypeSurvivesOddDataAndDrawsWhatItCan) {
  // From the top: no data, a single value, values without labels, negative values, NaN and
  // infinity, more values than labels beside an empty series, equal values, and numbers so large
  // that the span 1e308 - (-1e308) overflows a double.
  const std::vector<std::pair<QStringList, std::vector<TUIChartSeries>>> data = {
      {{}, {}},
      {{"a"}, {SeriesChart("s", {5})}},
      {{}, {SeriesChart("s", {1, 2, 3})}},
      {{"a", "b"}, {SeriesChart("s", {-3, -8}), SeriesChart("t", {-1, 4})}},
      {{"a", "b", "c"}, {SeriesChart("s", {kNaNChart, INFINITY, 2}), SeriesChart("t", {kNaNChart, kNaNChart, kNaNChart})}},
      {{"a", "b"}, {SeriesChart("s", {1, 2, 3, 4, 5, 6}), SeriesChart("t", {})}},
      {{"a", "b", "c"}, {SeriesChart("s", {7, 7, 7})}},
      {{"a", "b", "c"}, {SeriesChart("s", {1e308, -1e308, 0})}},
  };
  // Per type and data set above: 1 marks drawn, 0 nothing to draw, - either.
  const std::vector<std::pair<TUIChartType, const char*>> expected = {
      {TUIChartType::ctLine, "0111111-"},      {TUIChartType::ctBar, "0111111-"},
      {TUIChartType::ctPie, "01101111"},       {TUIChartType::ctDonut, "01101111"},
      {TUIChartType::ctArea, "0111111-"},      {TUIChartType::ctScatter, "0111111-"},
      {TUIChartType::ctGauge, "11111111"},     {TUIChartType::ctRadar, "0000101-"},
      {TUIChartType::ctHeatmap, "0101111-"},   {TUIChartType::ctWaterfall, "0111111-"},
      {TUIChartType::ctFunnel, "0110111-"},    {TUIChartType::ctProgress, "0111111-"},
      {TUIChartType::ctCombo, "0111111-"},     {TUIChartType::ctBubble, "0111111-"},
      {TUIChartType::ctBullet, "0111111-"},    {TUIChartType::ctBoxPlot, "00000100"},
      {TUIChartType::ctTreemap, "0110111-"},   {TUIChartType::ctCandlestick, "00000100"},
  };
  // Ties the table to the enum: ctCandlestick is taken as the last type, so its number plus one is
  // the number of rows needed. In the table, boxes and candles appear just for the data set with
  // six values, as they need groups of five and four.
  ASSERT_EQ(expected.size(), size_t(TUIChartType::ctCandlestick) + 1);
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  for (const auto& [type, want] : expected)
    for (size_t k = 0; k < data.size(); ++k)
      for (QSize size : {kImage.size(), QSize(30, 20)}) {
        TUIChart c;
        c.resize(size);
        c.SetEnterAnimation(false);
        c.SetChartType(type);
        c.SetShowDataLabels(true);
        // The large charts go without a legend, which could otherwise take room from the marks
        // being looked for.
        c.SetShowLegend(size.width() < 100);  // tiny charts run the legend too
        c.SetTitle(QStringLiteral("Título"));
        c.AddReferenceLine(3, QStringLiteral("Meta"), 0, true);
        c.SetSeries(data[k].first, data[k].second);
        const QImage img = RenderChart(c);
        const std::string what = std::to_string(int(type)) + " data " + std::to_string(k);
        ASSERT_EQ(img.size(), size) << what;
        // For the tiny size and for entries marked '-' it is enough that painting finished and
        // gave an image of the right size.
        if (size.width() < 100 || want[k] == '-') continue;
        const std::vector<QPointF> marks = MarkPoints(c);
        if (type == TUIChartType::ctGauge) {
          // No hit shapes: the needle's hub is always there.
          const TUIGaugeLayout g = GaugeLayout(QRectF(QPointF(0, 34), QPointF(420, 280)), c.Series());
          // The dial is laid out again here from the room the title leaves, starting at y 34. The
          // hub is painted whatever the value is, so this holds for empty data too.
          EXPECT_TRUE(PaintedNear(img, g.Centre, t.Color.BG)) << what;
          EXPECT_TRUE(marks.empty()) << what;
          continue;
        }
        if (want[k] == '0') {
          EXPECT_TRUE(marks.empty()) << what << ": " << marks.size() << " marks";
          continue;
        }
        // One painted mark is enough, because with odd data some marks may lie outside the image,
        // such as values past the last label.
        int painted = 0;
        for (const QPointF& q : marks)
          if (kImage.contains(q.toPoint()) && PaintedNear(img, q, t.Color.BG)) ++painted;
        EXPECT_GE(painted, 1) << what << ": " << marks.size() << " marks";
      }
}

namespace {

// Whether a pixel shows a colour (its hue, clearly saturated).
bool ShowsHue(const QColor& APx, TAlphaColor AColour, int AMinSaturation = 60) {
  // QColor gives greys the hue -1, which would pass as close to a red of hue 5. Asking for
  // saturation as well keeps greys and near-white pixels out.
  return HueDistance(APx, AColour) < 12 && APx.hsvSaturation() >= AMinSaturation;
}

// Searches a square around the point; a reach of 1 means 3 x 3 pixels and 0 just the one. A lower
// saturation limit lets translucent, paler fills pass.
bool HueNear(const QImage& AImg, const QPointF& AAt, TAlphaColor AColour, int AReach = 1, int AMinSaturation = 60) {
  const QPoint c = AAt.toPoint();
  for (int dx = -AReach; dx <= AReach; ++dx)
    for (int dy = -AReach; dy <= AReach; ++dy) {
      const QPoint q = c + QPoint(dx, dy);
      if (AImg.rect().contains(q) && ShowsHue(AImg.pixelColor(q), AColour, AMinSaturation)) return true;
    }
  return false;
}

// Works on a copy, so a sample can be built and changed in one expression.
TUIChartSeries WithKind(TUIChartSeries AS, TUISeriesKind AKind) {
  AS.SeriesKind = AKind;
  return AS;
}

// A chart to paint. The name serves as title, as part of the image's file name and in failure
// messages; the mode matters for bar charts, which appear three times with different modes.
struct TSample {
  TUIChartType Type;
  const char* Name;
  TUIBarMode Mode = TUIBarMode::bmGrouped;
};

const std::vector<TSample>& Samples() {
  // Built on the first call and kept, so references into the list stay valid. The order also
  // decides the place in the picture of all charts: 20 samples in rows of three need seven rows.
  static const std::vector<TSample> samples = {
      {TUIChartType::ctLine, "line"},           {TUIChartType::ctArea, "area"},
      {TUIChartType::ctScatter, "scatter"},     {TUIChartType::ctBar, "bar"},
      {TUIChartType::ctBar, "stacked", TUIBarMode::bmStacked},
      {TUIChartType::ctBar, "stacked100", TUIBarMode::bmStacked100},
      {TUIChartType::ctPie, "pie"},             {TUIChartType::ctDonut, "donut"},
      {TUIChartType::ctWaterfall, "waterfall"}, {TUIChartType::ctCombo, "combo"},
      {TUIChartType::ctBubble, "bubble"},       {TUIChartType::ctBoxPlot, "boxplot"},
      {TUIChartType::ctCandlestick, "candlestick"}, {TUIChartType::ctGauge, "gauge"},
      {TUIChartType::ctProgress, "progress"},   {TUIChartType::ctBullet, "bullet"},
      {TUIChartType::ctRadar, "radar"},         {TUIChartType::ctHeatmap, "heatmap"},
      {TUIChartType::ctFunnel, "funnel"},       {TUIChartType::ctTreemap, "treemap"}};
  return samples;
}

TUIChart* TypeSample(QWidget* AHost, const TSample& AS) {
  // Starts from the common sample and then replaces the data for types that read their values
  // differently. Types not named in the switch keep the two shops over seven days.
  TUIChart* c = SampleChart(AHost, AS.Type, QString::fromUtf8(AS.Name));
  c->SetBarMode(AS.Mode);
  // The sales goal of the sample belongs on the sales charts only.
  if (AS.Type != TUIChartType::ctLine && AS.Type != TUIChartType::ctArea && AS.Type != TUIChartType::ctScatter &&
      AS.Type != TUIChartType::ctBar && AS.Type != TUIChartType::ctCombo && AS.Type != TUIChartType::ctWaterfall)
    c->ClearReferenceLines();
  const QStringList days{"Seg", "Ter", "Qua", "Qui", "Sex"};
  switch (AS.Type) {
    case TUIChartType::ctWaterfall:
      c->SetSeries({"Abertura", "Vendas", "Devoluções", "Custos", "Ajustes"},
                   {SeriesChart("Caixa", {5000, 2400, -800, -1900, 600})});
      c->SetShowDataLabels(true);
      break;
    case TUIChartType::ctCombo:
      c->SetSeries(days, {SeriesChart("Vendas", {1200, 1900, 1500, 2400, 3100}),
                          WithKind(SeriesChart("Meta", {1500, 1600, 1700, 1800, 1900}), TUISeriesKind::skLine),
                          WithKind(SeriesChart("Ticket", {400, 500, 450, 700, 900}), TUISeriesKind::skArea)});
      break;
    case TUIChartType::ctBubble: {
      // The sizes run parallel to the values, one for each day.
      TUIChartSeries a = SeriesChart("Loja 1", {20, 35, 28, 45, 30}), b = SeriesChart("Loja 2", {12, 18, 40, 22, 38});
      a.BubbleSizes = {10, 40, 25, 60, 15};
      b.BubbleSizes = {30, 10, 50, 20, 35};
      c->SetSeries(days, {a, b});
      break;
    }
    case TUIChartType::ctBoxPlot:
      // Three groups of five rising values, one group per shop.
      c->SetSeries({"Loja 1", "Loja 2", "Loja 3"},
                   {SeriesChart("Tempo", {2, 5, 7, 10, 14, 4, 6, 9, 11, 13, 1, 3, 4, 8, 12})});
      break;
    case TUIChartType::ctCandlestick:
      // Twenty numbers are five days of four. The first day goes from 10 to 13 and rises, the
      // second from 13 to 12 and falls; the colour checks use these two.
      c->SetSeries(days, {SeriesChart("Preço", {10, 14, 9, 13, 13, 15, 11, 12, 12, 12.5, 8, 9, 9, 13, 8.5, 12.5, 12.5, 16, 12, 15})});
      break;
    case TUIChartType::ctGauge:
      // 72.5 measured against a maximum of 100; the single label is the unit.
      c->SetSeries({"%"}, {SeriesChart("Meta", {72.5, 100})});
      break;
    case TUIChartType::ctProgress:
      // One series per row, with its first value as the row's value and no category labels.
      c->SetSeries({}, {SeriesChart("Loja 1", {820}), SeriesChart("Loja 2", {640}), SeriesChart("Loja 3", {310}), SeriesChart("Web", {975})});
      break;
    case TUIChartType::ctBullet:
      // Each row holds actual, target and band ends. The last row has two bands instead of three,
      // so rows of different length are covered.
      c->SetSeries({}, {SeriesChart("Receita", {270, 250, 150, 225, 300}), SeriesChart("Margem", {22, 26, 15, 20, 30}),
                        SeriesChart("Clientes", {1650, 1800, 1400, 2000})});
      break;
    case TUIChartType::ctRadar:
      c->SetSeries({"Preço", "Prazo", "Qualidade", "Atendimento", "Variedade"},
                   {SeriesChart("Loja 1", {80, 65, 90, 70, 55}), SeriesChart("Loja 2", {60, 85, 70, 95, 75})});
      break;
    case TUIChartType::ctHeatmap:
      // Series are the rows and labels the columns. The single highest value, 10, stands in the
      // third row and third column.
      c->SetSeries({"8h", "10h", "12h", "14h", "16h", "18h", "20h"},
                   {SeriesChart("Seg", {2, 5, 9, 7, 6, 8, 3}), SeriesChart("Ter", {1, 4, 8, 6, 5, 9, 4}),
                    SeriesChart("Qua", {3, 6, 10, 8, 7, 9, 2}), SeriesChart("Qui", {2, 3, 7, 5, 6, 7, 1})});
      break;
    case TUIChartType::ctFunnel:
      c->SetSeries({"Visitas", "Carrinho", "Pagamento", "Compra"}, {SeriesChart("Funil", {1000, 420, 180, 95})});
      break;
    case TUIChartType::ctTreemap:
      c->SetSeries({"Bebidas", "Mercearia", "Limpeza", "Padaria", "Frios"}, {SeriesChart("Vendas", {4200, 3100, 1800, 1200, 700})});
      break;
    default: break;
  }
  return c;
}

}  // namespace

TEST(ChartPaint, RendersEveryTypeLightAndDarkWithItsMarks) {
  for (TUIThemeMode mode : {TUIThemeMode::tmLight, TUIThemeMode::tmDark}) {
    TUIThemeEngine::Current()->SetMode(mode);
    // Read after the mode is set, so the expected colours are those of the theme in force.
    const TUITokens& t = TUIThemeEngine::Current()->Tokens();
    QWidget host;
    // Room for seven rows of three charts, each 420 x 280 in a cell of 430 x 290.
    host.resize(1300, 7 * 290 + 10);
    std::vector<TUIChart*> charts;
    for (size_t i = 0; i < Samples().size(); ++i) {
      TUIChart* c = TypeSample(&host, Samples()[i]);
      c->move(10 + int(i % 3) * 430, 10 + int(i / 3) * 290);
      charts.push_back(c);
    }
    host.show();
    // Stops here if the window does not appear.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
    const QImage shot = host.grab().toImage();
    const QString dir = TestOutputDir(QStringLiteral("charts"));
    const QString suffix = mode == TUIThemeMode::tmDark ? QStringLiteral("dark") : QStringLiteral("light");
    shot.save(dir + QStringLiteral("/charts-%1.png").arg(suffix));
    for (size_t i = 0; i < charts.size(); ++i) {
      TUIChart& c = *charts[i];
      // Each chart is grabbed again on its own, so that pixel positions start at the chart's
      // corner, as its hit shapes do.
      const QImage img = c.grab().toImage();
      const QString name = QString::fromUtf8(Samples()[i].Name);
      img.save(dir + QStringLiteral("/%1-%2.png").arg(name, suffix));
      const std::string what = Samples()[i].Name + std::string(" ") + suffix.toStdString();
      // The chart's background follows the theme.
      EXPECT_EQ(img.pixelColor(3, 3).rgb(), QColor::fromRgba(t.Color.BG).rgb()) << what;
      const auto colour = [&](int ASeries) { return c.SeriesColor(ASeries, t); };
      const auto& rects = c.HitRects();
      const auto& pts = c.HitPts();
      switch (Samples()[i].Type) {
        case TUIChartType::ctLine:
        case TUIChartType::ctArea:
        case TUIChartType::ctScatter:
          ASSERT_EQ(pts.size(), 2u) << what;
          // The first index is the series and the second the day. Different days are used for the
          // two series, which keeps the points apart.
          EXPECT_TRUE(HueNear(img, pts[0][3], colour(0))) << what;
          EXPECT_TRUE(HueNear(img, pts[1][5], colour(1))) << what;
          break;
        case TUIChartType::ctBar: {
          ASSERT_EQ(rects.size(), 2u) << what;
          // Near the foot of the bars, away from any data label.
          EXPECT_TRUE(HueNear(img, QPointF(rects[0][3].center().x(), rects[0][3].bottom() - 4), colour(0))) << what;
          EXPECT_TRUE(HueNear(img, QPointF(rects[1][5].center().x(), rects[1][5].bottom() - 4), colour(1))) << what;
          if (Samples()[i].Mode == TUIBarMode::bmGrouped) {
            // The dashed reference line crosses the plot in the warning colour.
            int warm = 0;
            // Walks down one pixel column 2 px inside the plot, left of the first bar. Counting
            // along a column finds the line without working out its exact height.
            for (int y = int(c.PlotArea().top()); y < int(c.PlotArea().bottom()); ++y)
              if (ShowsHue(img.pixelColor(int(c.PlotArea().left()) + 2, y), t.Color.Warning, 80)) ++warm;
            EXPECT_GE(warm, 1) << what;
            // Grouped bars stand side by side, so the stacking checks below do not apply to them.
            break;
          }
          for (int k = 0; k < 7; ++k) {
            // Stacked: the second series sits on the first, and no stack leaves the plot.
            EXPECT_NEAR(rects[1][k].bottom(), rects[0][k].top(), 1e-6) << what << " " << k;
            EXPECT_GE(rects[1][k].top(), c.PlotArea().top() - 1e-3) << what << " " << k;
            if (Samples()[i].Mode == TUIBarMode::bmStacked100) {
              // With percentages the two parts make 100 %, so each stack ends at the top of the
              // plot.
              EXPECT_NEAR(rects[1][k].top(), c.PlotArea().top(), 1e-3) << what << " " << k;
            }
          }
          break;
        }
        case TUIChartType::ctPie:
        case TUIChartType::ctDonut: {
          ASSERT_EQ(c.HitAngles().size(), 4u) << what;
          for (int s = 0; s < 4; ++s) {
            // The middle of the slice, turned on by 10 degrees and taken at 92 % of the radius, to
            // keep away from text in the slice.
            const double m = (c.HitAngles()[s].x() + c.HitAngles()[s].y() / 2 + 10) * 3.14159265358979 / 180;
            EXPECT_TRUE(HueNear(img, c.HitCenter() + 0.92 * c.HitRadius() * QPointF(std::cos(m), std::sin(m)), colour(s)))
                << what << " slice " << s;
          }
          break;
        }
        case TUIChartType::ctWaterfall:
          ASSERT_EQ(rects.size(), 1u) << what;
          ASSERT_EQ(rects[0].size(), 5u) << what;
          // The second step adds 2400 and the fourth takes 1900 away, so they show the colours for
          // a rise and a fall.
          EXPECT_TRUE(HueNear(img, rects[0][1].center(), t.Color.Success)) << what;
          EXPECT_TRUE(HueNear(img, rects[0][3].center(), t.Color.Error)) << what;
          // The bars follow the value axis: the first one stands on 0 and reaches 5000.
          EXPECT_NEAR(rects[0][0].bottom(), c.PlotArea().bottom(), 1e-6) << what;
          EXPECT_EQ(c.TickTexts().front(), QStringLiteral("0")) << what;
          // 5000 on an axis up to 10000 is half the plot's height.
          EXPECT_NEAR(rects[0][0].top(), c.PlotArea().bottom() - c.PlotArea().height() * 5000 / 10000, 1e-6) << what;
          break;
        case TUIChartType::ctCombo:
          // Bars, line and area are found under their series number, so the line is pts[1] and the
          // area pts[2] even though series 0 has bars.
          EXPECT_TRUE(HueNear(img, rects[0][3].center(), colour(0))) << what;
          EXPECT_TRUE(HueNear(img, pts[1][2], colour(1))) << what;
          EXPECT_TRUE(HueNear(img, pts[2][4], colour(2))) << what;
          break;
        case TUIChartType::ctBubble:
          // Looks 6 px beside the centre, still within the bubble, and accepts a paler colour.
          EXPECT_TRUE(HueNear(img, pts[0][3] + QPointF(6, 6), colour(0), 1, 40)) << what;
          EXPECT_TRUE(HueNear(img, pts[1][2] + QPointF(6, 6), colour(1), 1, 40)) << what;
          EXPECT_TRUE(c.PlotArea().contains(pts[0][0])) << what;
          break;
        case TUIChartType::ctBoxPlot:
          // Looks at the left edge of the box, halfway down, for the colour of the outline.
          for (int k = 0; k < 3; ++k)
            EXPECT_TRUE(HueNear(img, QPointF(rects[0][k].left(), rects[0][k].center().y()), colour(0))) << what << " " << k;
          break;
        case TUIChartType::ctCandlestick:
          EXPECT_TRUE(HueNear(img, rects[0][0].center(), t.Color.Success)) << what;
          EXPECT_TRUE(HueNear(img, rects[0][1].center(), t.Color.Error)) << what;
          break;
        case TUIChartType::ctGauge: {
          // Title, subtitle and a one-series legend around the dial.
          const TUIGaugeLayout g = GaugeLayout(QRectF(QPointF(0, 50), QPointF(420, 252)), c.Series());
          // The middle of the filled part: 72.5 % of 270 degrees, halved and added to 135, is
          // about 233 degrees.
          EXPECT_TRUE(HueNear(img, ChartPolar(g.Centre, g.Radius, 135 + 270 * g.Frac / 2), colour(0))) << what;
          // The middle of the rest of the dial must not show the series colour. One pixel and a
          // high saturation limit are used, so a faint tint of the track does not count.
          EXPECT_FALSE(HueNear(img, ChartPolar(g.Centre, g.Radius, 135 + 270 * (g.Frac + 1) / 2), colour(0), 0, 90)) << what;
          EXPECT_TRUE(PaintedNear(img, g.Centre, t.Color.BG)) << what;
          break;
        }
        case TUIChartType::ctProgress:
        case TUIChartType::ctBullet: {
          ASSERT_EQ(rects.size(), c.Series().size()) << what;
          // The hit rectangles of the first and last row together span the area that the chart
          // divided among its rows. The bars can then be laid out again from it with the same
          // functions.
          const QRectF content = rects.front()[0].united(rects.back()[0]);
          for (int s = 0; s < int(rects.size()); ++s) {
            QRectF bar;
            if (Samples()[i].Type == TUIChartType::ctProgress) {
              double lo = 0, hi = 0;
              // The rows share one maximum, taken from the chart's value range, so their bars can
              // be compared in length.
              c.ComputeValueRange(lo, hi);
              bar = ProgressRow(content, int(rects.size()), s, c.Series()[s].Data[0], hi).Bar;
            } else {
              bar = BulletRow(content, int(rects.size()), s, c.Series()[s].Data).Measure;
            }
            // A quarter of the bar's length from its left end.
            EXPECT_TRUE(HueNear(img, bar.center() - QPointF(bar.width() / 4, 0), colour(s))) << what << " " << s;
          }
          break;
        }
        case TUIChartType::ctRadar:
          for (int k = 0; k < 5; ++k) EXPECT_TRUE(HueNear(img, pts[1][k], colour(1))) << what << " " << k;
          break;
        case TUIChartType::ctHeatmap:
          EXPECT_TRUE(HueNear(img, rects[2][2].center(), t.Color.Primary)) << what;  // the top value
          {
            // "Menos" left of the colour scale is inside the chart: ink between 16 and 60.
            int ink = 0;
            // Any pixel that is not background counts as ink. Were the text cut off at the left
            // edge, too few would be found.
            for (int x = 16; x < 60; ++x)
              for (int y = img.height() - 20; y < img.height() - 4; ++y)
                if (img.pixelColor(x, y).rgb() != QColor::fromRgba(t.Color.BG).rgb()) ++ink;
            EXPECT_GE(ink, 10) << what;
          }
          break;
        case TUIChartType::ctFunnel:
          // Funnel and treemap have one series, so colours go by category and colour(k) is asked
          // with the stage's index.
          for (int k = 0; k < 4; ++k) EXPECT_TRUE(HueNear(img, rects[0][k].center(), colour(k))) << what << " " << k;
          break;
        case TUIChartType::ctTreemap:
          for (int k = 0; k < 5; ++k)
            EXPECT_TRUE(HueNear(img, rects[0][k].bottomRight() - QPointF(6, 6), colour(k), 1, 40)) << what << " " << k;
          break;
        default: break;
      }
    }
  }
  // The engine is shared, so the dark mode of the last round is taken back for the tests that
  // follow.
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
}

TEST(ChartPaint, PieLabelsAreWholeInsideTheirSliceOrOutsideWithALeader) {
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  for (TUIChartType type : {TUIChartType::ctPie, TUIChartType::ctDonut}) {
    TUIChart c;
    c.resize(420, 260);
    c.SetEnterAnimation(false);
    // Without legend and title the room for labels is known: the layout below is given the whole
    // chart from y 12 down.
    c.SetShowLegend(false);
    c.SetShowDataLabels(true);
    c.SetChartType(type);
    const QStringList labels{"Dinheiro", "Pix", "Crédito", "Débito", "Vale-refeição", "Outros"};
    // One large slice, two of medium size and three thin ones, which forces labels to go inside as
    // well as outside.
    c.SetSeries(labels, {SeriesChart("Formas", {1200, 9800, 2800, 90, 400, 60})});
    const QImage img = RenderChart(c);
    img.save(TestOutputDir(QStringLiteral("charts")) + QStringLiteral("/pie-labels-%1.png").arg(int(type)));
    // The test repeats the chart's own label layout, so font, size and weight have to match what
    // the chart paints with. Other widths could place the labels elsewhere.
    const QFont lf = TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.XS.Size - 1, t.Typography.WeightMedium);
    std::vector<qreal> widths;
    for (int i = 0; i < 6; ++i)
      widths.push_back(MeasureText(labels[i] + QStringLiteral(": ") + c.ValueText(c.Series()[0].Data[i]), lf));
    // The hole of a donut has 45 % of the outer radius; a pie has none.
    const qreal R = c.HitRadius(), r = type == TUIChartType::ctDonut ? 0.45 * R : 0;
    // The percentages the chart prints on slices of 5 % or more.
    const QFont pf = TUIFontManager::GetFont(t.Typography.FamilyPrimary, t.Typography.XS.Size, t.Typography.WeightMedium);
    std::vector<QRectF> percents(6);
    for (int i = 0; i < 6; ++i) {
      // 14350 is the sum of the six values. Dinheiro has 8.4 % and gets a percentage, while
      // Vale-refeição with 2.8 % does not and keeps an empty rectangle.
      const double share = c.Series()[0].Data[i] / 14350;
      if (share < 0.05) continue;
      const QString text = QString::number(share * 100, 'f', 0) + QLatin1Char('%');
      // The percentage sits on the middle of the slice: at 60 % of the radius in a pie, and
      // halfway between the radii, at 72.5 %, in a donut. The label must not cover it.
      const QPointF at = ChartPolar(c.HitCenter(), r > 0 ? (r + R) / 2 : 0.6 * R, c.HitAngles()[i].x() + c.HitAngles()[i].y() / 2);
      const qreal w = MeasureText(text, pf);
      percents[i] = QRectF(at.x() - w / 2, at.y() - 8, w, 16);
    }
    const std::vector<TUIPieLabel> placed =
        PieLabelLayout(c.HitCenter(), R, r, c.HitAngles(), widths, percents, QRectF(QPointF(0, 12), QPointF(420, 260)));
    int outside = 0;
    for (int i = 0; i < 6; ++i) {
      const TUIPieLabel& l = placed[i];
      if (l.Kind == TUIPieLabelKind::plNone) continue;
      // The text has room for all of it, and something is drawn there.
      EXPECT_NEAR(l.Rect.width(), widths[i], 1e-9) << i;
      // Counts along the middle row of the label's rectangle.
      int ink = 0;
      for (int x = int(l.Rect.left()); x < int(l.Rect.right()); ++x)
        if (img.pixelColor(x, int(l.Rect.center().y())).rgb() != QColor::fromRgba(t.Color.BG).rgb()) ++ink;
      EXPECT_GE(ink, 3) << int(type) << " label " << i;
      if (l.Kind == TUIPieLabelKind::plOutside) {
        ++outside;
        // The leader line runs from the rim to the text.
        EXPECT_TRUE(PaintedNear(img, (l.Elbow + l.End) / 2, t.Color.BG)) << i;
        const qreal dx = std::max({l.Rect.left() - c.HitCenter().x(), 0.0, c.HitCenter().x() - l.Rect.right()});
        const qreal dy = std::max({l.Rect.top() - c.HitCenter().y(), 0.0, c.HitCenter().y() - l.Rect.bottom()});
        // The nearest point of the label is farther from the centre than the rim, so it does not
        // touch the circle.
        EXPECT_GT(std::hypot(dx, dy), R) << i;
      }
    }
    // The thin slices (Débito, Outros) cannot hold their labels.
    EXPECT_NE(placed[3].Kind, TUIPieLabelKind::plInside);
    EXPECT_NE(placed[5].Kind, TUIPieLabelKind::plInside);
    // At least the two thinnest slices need a label outside, so the checks on leaders are not
    // skipped unnoticed.
    EXPECT_GE(outside, 2) << int(type);
  }
}

TEST(ChartPaint, MarksOfEveryTypeAreHitWhereTheyAreDrawn) {
  TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
  QWidget host;
  host.resize(440, 300);
  for (const TSample& sample : Samples()) {
    // The charts use the host one after the other, at the same place; each is deleted at the end
    // of its round.
    TUIChart* c = TypeSample(&host, sample);
    c->move(0, 0);
    // The hit test works on shapes left by a paint, so the chart is painted before it is asked.
    RenderChart(*c);
    const std::string what = sample.Name;
    int tried = 0;
    for (int s = 0; s < int(c->HitRects().size()); ++s)
      for (int k = 0; k < int(c->HitRects()[s].size()); ++k) {
        const QRectF& r = c->HitRects()[s][k];
        // ChartHitTest takes whole pixels. For a mark narrower than 3 px, cutting off the fraction
        // could move the probe outside, so such marks are not tried.
        if (r.width() < 3 || r.height() < 3) continue;
        int hs = -1, hp = -1;
        ASSERT_TRUE(c->ChartHitTest(int(r.center().x()), int(r.center().y()), hs, hp)) << what << " " << s << "/" << k;
        // The hit test has to give back the same two indices under which the shape is stored.
        EXPECT_EQ(hs, s) << what;
        EXPECT_EQ(hp, k) << what;
        ++tried;
      }
    for (int s = 0; s < int(c->HitPts().size()); ++s)
      for (int k = 0; k < int(c->HitPts()[s].size()); ++k) {
        const QPointF q = c->HitPts()[s][k];
        if (q == QPointF(0, 0) || sample.Type == TUIChartType::ctRadar) continue;  // radar points may coincide
        int hs = -1, hp = -1;
        if (sample.Type == TUIChartType::ctCombo) continue;  // combo lines hover by column
        // Probes 2 px beside the point: a point is hit within some distance and not just exactly.
        ASSERT_TRUE(c->ChartHitTest(int(q.x() + 2), int(q.y() + 2), hs, hp)) << what;
        ++tried;
      }
    if (sample.Type == TUIChartType::ctGauge) {
      int hs = -1, hp = -1;
      // A gauge has no marks to hover, so even a place in the middle of the chart gives no hit.
      EXPECT_FALSE(c->ChartHitTest(210, 150, hs, hp));
    } else if (sample.Type != TUIChartType::ctPie && sample.Type != TUIChartType::ctDonut &&
               sample.Type != TUIChartType::ctLine && sample.Type != TUIChartType::ctArea &&
               sample.Type != TUIChartType::ctScatter && sample.Type != TUIChartType::ctRadar) {
      // Guards against a loop that passes because there was nothing to try. Pies keep angles
      // instead of rectangles or points and are left out here.
      EXPECT_GE(tried, 3) << what;
    }
    delete c;
  }

  // A real mouse over a treemap tile lifts it and a click reports its value.
  TUIChart* c = TypeSample(&host, {TUIChartType::ctTreemap, "treemap"});
  host.show();
  // The mouse events below go to a window on the screen, so it has to be up first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&host));
  int clickedS = -1, clickedP = -1;
  double clickedV = 0;
  c->OnDataPointClick = [&](TUIChart*, int s, int p, double v) {
    clickedS = s;
    clickedP = p;
    clickedV = v;
  };
  RenderChart(*c);
  // Copied, not referenced, because the later paints fill the hit rectangles anew. The tile is
  // Mercearia with 3100.
  const QRectF tile = c->HitRects()[0][1];
  // Six pixels inside the lower right corner, away from the tile's text, so the colour read there
  // is the fill.
  const QPoint probe = (tile.bottomRight() - QPointF(6, 6)).toPoint();
  // Taken before the mouse moves, as the colour without hover; a second paint after the move gives
  // the one to compare with.
  const QColor before = RenderChart(*c).pixelColor(probe);
  QTest::mouseMove(c, tile.center().toPoint());
  EXPECT_EQ(c->HoverSeries(), 0);
  EXPECT_EQ(c->HoverPoint(), 1);
  const QColor after = RenderChart(*c).pixelColor(probe);
  EXPECT_NE(before.rgb(), after.rgb());  // alpha 0.7 to 0.85
  QTest::mouseClick(c, Qt::LeftButton, {}, tile.center().toPoint());
  EXPECT_EQ(clickedS, 0);
  EXPECT_EQ(clickedP, 1);
  // The handler gets the value itself and not just the indices: 3100 for the second category.
  EXPECT_EQ(clickedV, 3100);
}
