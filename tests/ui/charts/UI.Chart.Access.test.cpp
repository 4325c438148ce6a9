/*
 * Drives a chart with real key and mouse events inside an active window and checks the highlight,
 * the zoom window, the announced text and the keys handed on to the parent. The fixture hooks the
 * accessibility notifications and collects the chart's announcements, while the parent widget
 * records each key press that gets past the chart. Later tests read the accessible name, help text
 * and per-series items, first from the chart itself and then through Qt's accessibility interface.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include "UI.Accessibility.Qt.h"
#include "UI.Chart.h"
#include "UI.Theme.h"

namespace {

// Keys that reach the chart's parent: what the chart let go.
class Parent : public QWidget {
 public:
  std::vector<int> Keys;

 protected:
  // Qt passes a key press on to the parent widget when the focused child ignores it, so an entry
  // here means the chart did not use the key.
  void keyPressEvent(QKeyEvent* AEvent) override { Keys.push_back(AEvent->key()); }
};

// A focused chart in a shown window, announcements kept.
class ChartKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight);
    // The lambda holds the fixture's address, so the hook must not be called after the test object
    // is gone. It reads C at call time, which is why it can be set before the chart exists.
    RegisterAccNotifyHook([this](QObject* ASender, TUIAccNotifyKind AKind, const QString& AText) {
      if (ASender == C && AKind == TUIAccNotifyKind::anAnnounce) Said << AText;
    });
    Window.resize(640, 360);
    // The window owns the chart as its Qt parent and deletes it, so the fixture never does.
    C = new TUIChart(&Window);
    C->setGeometry(0, 0, 600, 320);
    C->SetEnterAnimation(false);
    Window.show();
    Window.activateWindow();
    // Keyboard focus takes effect only in an active window, so the test stops here if activation
    // fails; later key checks would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&Window));
    C->setFocus();
    QApplication::processEvents();
  }
  void TearDown() override { InstallQtAccessibility(); }
  void Key(int AKey) { QTest::keyClick(C, Qt::Key(AKey)); }
  QString Last() const { return Said.isEmpty() ? QString() : Said.back(); }

  Parent Window;
  TUIChart* C = nullptr;
  QStringList Said;
};

QStringList Months(int n) {
  QStringList l;
  for (int i = 0; i < n; ++i) l << QStringLiteral("M%1").arg(i + 1);
  return l;
}

// Each value is the start plus the index, so an announced value names its series and point: 318
// can only be point 18 of the ramp that starts at 300.
std::vector<double> Ramp(int n, double AStart) {
  std::vector<double> v;
  for (int i = 0; i < n; ++i) v.push_back(AStart + i);
  return v;
}

}  // namespace

TEST_F(ChartKeys, ArrowsWalkThePointsAndTheZoomWindowFollows) {
  C->SetZoomPanEnabled(true);
  C->SetChartType(TUIChartType::ctBar);
  C->SetSeries(Months(20), {TUIChartSeries::Create("A", Ramp(20, 100), 0), TUIChartSeries::Create("B", Ramp(20, 200), 0),
                            TUIChartSeries::Create("C", Ramp(20, 300), 0)});
  // Painting lays out the legend; the click below needs its rectangles.
  C->grab();
  // B hidden through its legend swatch.
  QTest::mouseClick(C, Qt::LeftButton, Qt::NoModifier, C->LegendRects()[1].center().toPoint());
  ASSERT_FALSE(C->Series()[1].Visible);
  C->ZoomTo(0, 4);
  std::vector<std::pair<int, int>> zooms;
  // Attached after ZoomTo(0, 4), so the list holds only the zoom changes that the keys cause.
  C->OnZoomChanged = [&](TUIChart*, int a, int b) { zooms.emplace_back(a, b); };

  // The rows are one continuous walk: each key starts from the state the row before it left. The
  // window keeps its five categories and moves only when the point would leave it, so End goes to
  // 15..19 and the following Left, to point 18, leaves it alone.
  const struct {
    int Key;
    int Series, Point;  // highlight as data indices
    int First, Last;    // the zoom window after the key
    const char* Said;
  } walk[] = {
      {Qt::Key_Right, 0, 0, 0, 4, "A: 100, M1"},
      {Qt::Key_Right, 0, 1, 0, 4, "A: 101, M2"},
      {Qt::Key_End, 0, 19, 15, 19, "A: 119, M20"},
      {Qt::Key_Left, 0, 18, 15, 19, "A: 118, M19"},
      {Qt::Key_Down, 2, 18, 15, 19, "C: 318, M19"},  // B is hidden
      {Qt::Key_Down, 2, 18, 15, 19, "C: 318, M19"},  // stays on the last
      {Qt::Key_Up, 0, 18, 15, 19, "A: 118, M19"},
      {Qt::Key_Home, 0, 0, 0, 4, "A: 100, M1"},
      {Qt::Key_Left, 0, 0, 0, 4, "A: 100, M1"},  // stays on the first
  };
  for (const auto& k : walk) {
    const int before = int(Window.Keys.size());
    Key(k.Key);
    // Keys that can't move any further, such as Left on the first point, are still consumed and
    // don't reach the parent.
    EXPECT_EQ(int(Window.Keys.size()), before) << "consumed: " << k.Said;
    EXPECT_EQ(C->HighlightSeries(), k.Series) << k.Said;
    EXPECT_EQ(C->HighlightPoint(), k.Point) << k.Said;
    // Highlight indices count from the start of the data, hover indices from the first visible
    // category: point 18 in the window 15..19 is hover 3.
    EXPECT_EQ(C->HoverPoint(), k.Point - C->ViewFirst()) << "window-relative: " << k.Said;
    EXPECT_EQ(std::make_pair(C->ViewFirst(), C->ViewLast()), std::make_pair(k.First, k.Last)) << k.Said;
    EXPECT_EQ(Last(), QString::fromUtf8(k.Said));
  }
  // Nine keys, but only End and Home moved the window, so there are just two notifications.
  EXPECT_EQ(zooms, (std::vector<std::pair<int, int>>{{15, 19}, {0, 4}}));
  EXPECT_TRUE(C->KeyNav());

  // The focus ring shows while the keyboard holds the highlight; the tooltip sits on the bar.
  const TUITokens& t = TUIThemeEngine::Current()->Tokens();
  QImage img = C->grab().toImage();
  // (300, 2) is the middle of the chart's top edge, where the focus ring runs. After Escape the
  // same pixel has to show the plain background again.
  EXPECT_EQ(img.pixelColor(300, 2).rgb(), QColor::fromRgba(t.Color.Primary).rgb());
  const QRectF box = C->TooltipRect(QRectF(0, 0, 600, 320));
  // The walk ended on point 0 of series A, so the box sits 14 units right of that column and 4
  // above that bar.
  EXPECT_EQ(box.left(), C->ColumnX()[0] + 14);
  EXPECT_EQ(box.bottom(), C->HitRects()[0][0].top() - 4);

  // Escape clears it and is used; a second Escape is the parent's.
  Key(Qt::Key_Escape);
  EXPECT_FALSE(C->KeyNav());
  EXPECT_EQ(C->HighlightPoint(), -1);
  EXPECT_TRUE(Window.Keys.empty());
  img = C->grab().toImage();
  EXPECT_EQ(img.pixelColor(300, 2).rgb(), QColor::fromRgba(t.Color.BG).rgb());
  Key(Qt::Key_Escape);
  EXPECT_EQ(Window.Keys, std::vector<int>{Qt::Key_Escape});
  Key(Qt::Key_A);
  EXPECT_EQ(Window.Keys.back(), int(Qt::Key_A));

  // The mouse takes the highlight over.
  Key(Qt::Key_Right);
  // A click near the bottom right corner is enough to end keyboard navigation; it doesn't have to
  // hit a bar.
  QTest::mouseClick(C, Qt::LeftButton, Qt::NoModifier, QPoint(590, 310));
  EXPECT_FALSE(C->KeyNav());
}

TEST_F(ChartKeys, PiesKeepTheirSeriesAndEmptyChartsLetKeysGo) {
  C->SetChartType(TUIChartType::ctDonut);
  C->SetSeries({"Pix", "Cartão", "Dinheiro"}, {TUIChartSeries::Create("Formas", {1234.5, 20, 7}, 0),
                                               TUIChartSeries::Create("Outra", {1, 2, 3}, 0)});
  C->grab();
  // With no highlight yet, a backward step enters at the end: index 2 of three slices.
  Key(Qt::Key_Left);  // from nothing backwards: the last slice
  EXPECT_EQ(Last(), QStringLiteral("Formas: 7, Dinheiro"));
  Key(Qt::Key_Home);
  EXPECT_EQ(Last(), QStringLiteral("Formas: 1234,5, Pix"));
  Key(Qt::Key_Down);
  EXPECT_EQ(C->HighlightSeries(), 0);
  // Left, Home and Down make three announcements. Down can't change the series of a donut, yet the
  // current slice is read out again.
  EXPECT_EQ(Said.size(), 3) << "re-announced";
  EXPECT_EQ(Last(), QStringLiteral("Formas: 1234,5, Pix"));
  // Without a formatter the value is read with a decimal comma. The formatter's text is used as it
  // stands, so the point that QString::arg writes stays in "R$ 1234.5".
  C->OnFormatAxisTick = [](TUIChart*, double v, QString& s) { s = QStringLiteral("R$ %1").arg(v); };
  Key(Qt::Key_Up);
  EXPECT_EQ(Last(), QStringLiteral("Formas: R$ 1234.5, Pix"));

  // Keys of a chart with nothing to walk are not the chart's.
  C->SetSeries({}, {});
  Key(Qt::Key_Right);
  // A label without any value is also nothing to walk, so End goes to the parent just like Right
  // on the chart without series.
  C->SetSeries({"a"}, {TUIChartSeries::Create("s", {}, 0)});
  Key(Qt::Key_End);
  EXPECT_EQ(Window.Keys, (std::vector<int>{Qt::Key_Right, Qt::Key_End}));
}

TEST_F(ChartKeys, DescribesItselfAsAnImageWithASummaryPerVisibleSeries) {
  C->SetTitle(QStringLiteral("Vendas"));
  C->SetSubtitle(QStringLiteral("Últimos 3 meses"));
  C->SetChartType(TUIChartType::ctLine);
  C->SetZoomPanEnabled(true);
  C->SetSeries(Months(4), {TUIChartSeries::Create("Loja", {3, 1, 2, 5}, 0),
                           TUIChartSeries::Create("Oculta", {9, 9, 9, 9}, 0),
                           TUIChartSeries::Create("Web", {2, 2.5, 0, 1}, 0)});
  C->grab();
  QTest::mouseClick(C, Qt::LeftButton, Qt::NoModifier, C->LegendRects()[1].center().toPoint());
  // The window 1..2 holds only 1 and 2 of the first series. A summary limited to it would give a
  // maximum of 2 instead of the expected 5.
  C->ZoomTo(1, 2);  // the texts read the whole series, not the window

  TUIAccInfo info;
  C->GetAccInfo(info);
  EXPECT_EQ(info.Role, TUIAccRole::arImage);
  EXPECT_EQ(info.Name, QStringLiteral("Vendas"));
  const QString loja = QStringLiteral("Loja: mínimo 1, máximo 5, último 5");
  const QString web = QStringLiteral("Web: mínimo 0, máximo 2,5, último 1");
  EXPECT_EQ(info.HelpText, QStringLiteral("Últimos 3 meses. ") + loja + QStringLiteral(". ") + web);
  ASSERT_EQ(C->AccItemCount(), 2);
  TUIAccInfo item;
  // Items count visible series only: with the middle one hidden, item 1 is the third series,
  // "Web".
  C->GetAccItemInfo(1, item);
  EXPECT_EQ(item.Role, TUIAccRole::arText);
  EXPECT_EQ(item.Name, web);
  // The items split the chart's height evenly: 320 over two items gives 160 each, so the second
  // starts at y 160.
  EXPECT_EQ(item.Bounds, QRectF(0, 160, 600, 160));
  EXPECT_FALSE(C->AccDoAction(TUIAccAction::aaInvoke, QString()));
  C->SetSubtitle(QString());
  C->GetAccInfo(info);
  EXPECT_EQ(info.HelpText, loja + QStringLiteral(". ") + web) << "without a subtitle the first summary leads";

  // What a screen reader gets through Qt.
  InstallQtAccessibility();
  QAccessible::setActive(true);
  QAccessibleInterface* a = QAccessible::queryAccessibleInterface(C);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->role(), QAccessible::Graphic);
  EXPECT_EQ(a->text(QAccessible::Name), QStringLiteral("Vendas"));
  ASSERT_EQ(a->childCount(), 2);
  EXPECT_EQ(a->child(0)->text(QAccessible::Name), loja);
  // The active flag is global to the process, so it is switched off again for the tests that
  // follow.
  QAccessible::setActive(false);
}

TEST_F(ChartKeys, SummariesReadMoneyAsMoneyAndPiesByTheirSlices) {
  // 1234.5 becomes "1234.50" and then "R$ 1234,50"; no thousands separator is added.
  const auto money = [](TUIChart*, double AValue) {
    return QStringLiteral("R$ ") + QString::number(AValue, 'f', 2).replace(u'.', u',');
  };
  C->OnFormatAccValue = money;
  C->SetChartType(TUIChartType::ctBar);
  C->SetSeries(Months(3), {TUIChartSeries::Create("Vendas", {1234.5, 80, 99.9}, 0)});
  TUIAccInfo item;
  C->GetAccItemInfo(0, item);
  EXPECT_EQ(item.Name, QStringLiteral("Vendas: mínimo R$ 80,00, máximo R$ 1234,50, último R$ 99,90"));

  C->SetChartType(TUIChartType::ctDonut);
  C->SetSeries({"PIX", "Dinheiro", "Vale"}, {TUIChartSeries::Create("Pagamentos", {300, 100, 0}, 0)});
  C->GetAccItemInfo(0, item);
  // The shares are of the slice total, 400: 300 is 75% and 100 is 25%. A zero slice is still
  // listed, with 0%.
  EXPECT_EQ(item.Name, QStringLiteral("Pagamentos: PIX R$ 300,00 (75%); Dinheiro R$ 100,00 (25%); Vale R$ 0,00 (0%)"));

  // Moving along the donut is announced the same way.
  Said.clear();
  QTest::keyClick(C, Qt::Key_Right);
  ASSERT_FALSE(Said.isEmpty());
  // The key announcement uses the same OnFormatAccValue formatter as the summary, but puts the
  // value before the category.
  EXPECT_EQ(Said.back(), QStringLiteral("Pagamentos: R$ 300,00, PIX"));
}
