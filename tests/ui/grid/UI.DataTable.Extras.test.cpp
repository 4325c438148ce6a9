/*
 * Checks group totals, row details, sparklines and column auto-sizing, partly through getters and
 * partly by reading pixels of rendered tables. The group tests share one small data set that
 * SalesByGroup fills and groups, under a fixture that makes pt-BR the default locale. The paint
 * tests work out from column positions, row heights and measured text where something should
 * appear, render the table and compare colours there. Row details are counted in row slots, so hit
 * tests and pixel checks share that arithmetic. The geometry (8, 26, 44, 72 px) is written out
 * here and must follow a change of the table's layout.
 */
#include <gtest/gtest.h>

#include <QImage>
#include <QLocale>
#include <QPainter>
#include <QTest>
#include <cmath>

#include "ImageProbe.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Fonts.h"
#include "UI.Painter.h"

namespace {

using namespace ImageProbe;

// The qualified call is needed: inside this namespace a plain Shot finds this two-argument
// function and hides the one from ImageProbe.
QImage Shot(TUIDataTable& T, const QString& AName) { return ImageProbe::Shot(T, QStringLiteral("grid"), AName); }

// Cells are read as numbers with the process-wide settings, pt-BR in the programs.
class DataTableExtras : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
  void TearDown() override { QLocale::setDefault(FSaved); }
  // A default-constructed QLocale copies the current default. The fixture is constructed before
  // SetUp runs, so this holds the locale to put back in TearDown.
  QLocale FSaved;
};

// Two groups: A with numbers (one grouped by thousands) and texts, B with no number at all.
void SalesByGroup(TUIDataTable& T) {
  T.AddColumn("cat", "Categoria", "cat", 150);
  T.AddColumn("qtd", "Qtd", "qtd", 150);
  T.AddColumn("val", "Valor", "val", 150);
  T.AddColumn("obs", "Obs", "obs", 150);
  T.SetColType("qtd", TUIColType::ctNumber);
  T.SetColType("val", TUIColType::ctCurrency);
  T.SetColCurrencySymbol("val", "R$ ");
  T.BeginRowUpdate();
  // Groups are interleaved in storage: A gets rows 0, 2 and 4, B gets rows 1 and 3. In A, qtd adds
  // up to 1 + 2,5 + 1.234 = 1.237,5, and val to 10,00 + 1.234,50 = 1.244,50 because "abc" is no
  // number and is skipped.
  T.AddMemRow({"A", "1", "10,00", "x"});
  T.AddMemRow({"B", "", "", QString::fromUtf8("só texto")});
  T.AddMemRow({"A", "2,5", "abc", ""});
  T.AddMemRow({"B", "abc", "", ""});
  T.AddMemRow({"A", "1.234", "1.234,50", "7"});
  T.EndRowUpdate();
  T.GroupBy("cat");
}

}  // namespace

TEST_F(DataTableExtras, GroupTotalsPerAggregate) {
  struct Case {
    const char* Col;
    TUIFooterFn Fn;
    const char* TotalA;
    const char* TotalB;
  };
  // A sum without numbers shows a formatted zero, while minimum, maximum and average stay blank.
  // The average divides by the cells that hold numbers: 1.237,5 / 3 = 412,5. Counting takes
  // non-empty cells, so obs in A ("x", "", "7") gives 2.
  const Case cases[] = {
      {"qtd", TUIFooterFn::ffSum, "1.237,5", "0"},
      {"val", TUIFooterFn::ffSum, "R$ 1.244,50", "R$ 0,00"},
      {"obs", TUIFooterFn::ffCount, "2", "1"},
      {"qtd", TUIFooterFn::ffCount, "3", "1"},  // texts count, numbers or not
      {"qtd", TUIFooterFn::ffMin, "1", ""},     // no number: no total
      {"val", TUIFooterFn::ffMax, "R$ 1.234,50", ""},
      {"qtd", TUIFooterFn::ffAvg, "412,5", ""},
      {"qtd", TUIFooterFn::ffNone, "", ""},
  };
  for (const Case& c : cases) {
    // A new table for each case, so that a footer function set on one column cannot carry over
    // into the next case.
    TUIDataTable t;
    SalesByGroup(t);
    t.SetColFooterFn(c.Col, c.Fn);
    t.SetShowGroupTotals(true);
    // Fatal on failure, because the checks below read groups 0 and 1 by index.
    ASSERT_EQ(t.GroupHeaderCount(), 2);
    EXPECT_EQ(t.GroupHeaderKey(0), "A");
    // Asked with the ID in upper case: this lookup ignores case, unlike the column setters, which
    // compare IDs exactly.
    EXPECT_EQ(t.GroupTotalText(0, QString(c.Col).toUpper()), QString::fromUtf8(c.TotalA))
        << c.Col << " fn " << int(c.Fn);
    EXPECT_EQ(t.GroupTotalText(1, c.Col), QString::fromUtf8(c.TotalB)) << c.Col << " fn " << int(c.Fn);
  }
}

TEST_F(DataTableExtras, GroupTotalsFollowTheSwitchAndAnswerOnlyKnownGroupsAndColumns) {
  TUIDataTable t;
  SalesByGroup(t);
  t.SetColFooterFn("qtd", TUIFooterFn::ffSum);
  EXPECT_TRUE(t.GroupHeaders()[0].Totals.isEmpty()) << "no totals while the switch is off";
  EXPECT_EQ(t.GroupTotalText(0, "qtd"), "");
  t.SetShowGroupTotals(true);  // regroups at once
  // One entry per column, including the three without a footer function, so a column index can be
  // used directly on Totals.
  EXPECT_EQ(t.GroupHeaders()[0].Totals.size(), 4);
  EXPECT_EQ(t.GroupTotalText(0, "Qtd"), "1.237,5");
  // An unknown column, a group index one past the end and a negative index give an empty text, the
  // same answer as a column without a total.
  EXPECT_EQ(t.GroupTotalText(0, "nada"), "");
  EXPECT_EQ(t.GroupTotalText(2, "qtd"), "");
  EXPECT_EQ(t.GroupTotalText(-1, "qtd"), "");
  EXPECT_EQ(t.GroupHeaderKey(2), "");
  EXPECT_EQ(t.GroupHeaderKey(1), "B");
  // A filter changes the groups' rows, and so their totals.
  t.SetFilterText("1.234");
  // Only stored row 4 contains the filter text, so group B disappears and group 0 is still A, now
  // with a single number to add.
  EXPECT_EQ(t.GroupTotalText(0, "qtd"), "1.234");
  t.SetShowGroupTotals(false);
  EXPECT_EQ(t.GroupTotalText(0, "qtd"), "");
}

TEST_F(DataTableExtras, GroupTotalsPaintedRightAlignedOnTheGroupRow) {
  TUIDataTable t;
  t.resize(640, 300);
  SalesByGroup(t);
  t.SetColFooterFn("qtd", TUIFooterFn::ffSum);
  const TUIColorTokens& c = t.Tokens().Color;
  const QFont font = t.TableFont();
  const double tw = MeasureText("1.237,5", font);
  // The text should end 8 px before the right edge of the 150 px wide qtd column.
  const double right = t.ColumnX(1) + 150 - 8;
  // The group row is 44 px high. Taking 28 px from 8 px below its top leaves out 8 px at both
  // edges, so row borders do not disturb the colour checks.
  const QRectF totalA(right - tw, t.TopAreaHeight() + 8, tw, 28);  // group A's header row
  const QRgb groupBg = Over(c.BG, c.Primary, 0.08);

  // The picture without totals comes first. It shows that the probed area is plain group
  // background, so text colour found there later must come from the totals.
  const QImage off = Shot(t, "group-totals-off");
  EXPECT_TRUE(AllColour(off, totalA, groupBg)) << "nothing there while totals are off";
  t.SetShowGroupTotals(true);
  const QImage on = Shot(t, "group-totals-on");
  EXPECT_TRUE(HasColour(on, totalA, c.FG, 60));
  EXPECT_TRUE(AllColour(on, QRectF(right + 1, totalA.top(), 6, totalA.height()), groupBg)) << "8 px from the edge";
  // The probe runs from 4 px inside the column to 4 px before the text. A left-aligned or centred
  // total would leave text colour in it.
  EXPECT_TRUE(AllColour(on, QRectF(t.ColumnX(1) + 4, totalA.top(), right - tw - t.ColumnX(1) - 8, 28), groupBg))
      << "right-aligned";
}

TEST_F(DataTableExtras, GroupTotalsKeepClearOfTheLabelAndOfCutColumns) {
  TUIDataTable t;
  t.resize(640, 300);
  SalesByGroup(t);
  // Column 3 is hidden although the record below holds "9" for it. In the cases where nothing may
  // be drawn, a painted "9" would fail the check.
  t.ColumnsForEdit()[3].Visible = false;
  const TUIColorTokens& c = t.Tokens().Color;
  const QFont font = t.TableFont();
  // The record is filled by hand, with Totals indexed by column, so the painter is tested apart
  // from the code that computes totals.
  TGroupHeaderRec g;
  g.Totals = {"", "12", "", "9"};
  const double tx = t.ColumnX(1) + 150 - 8 - MeasureText("12", font);
  const QRectF row(0, 0, 640, 44);
  struct Case {
    double LabelRight;
    QRectF Clip;
    bool Drawn;
  };
  // The qtd column spans x 150 to 300. Its total is drawn if the whole column lies inside the
  // clip, with equal edges allowed, and if at least 8 px separate the label from the text. One
  // pixel less on either count drops the total altogether instead of cutting it.
  const Case cases[] = {
      {tx - 8, QRectF(0, 0, 640, 44), true},
      {tx - 7, QRectF(0, 0, 640, 44), false},  // would touch the label
      {0, QRectF(151, 0, 489, 44), false},     // column starts left of the clip
      {0, QRectF(0, 0, 299, 44), false},       // column ends right of the clip
      {0, QRectF(150, 0, 150, 44), true},
  };
  for (const Case& k : cases) {
    // A fresh white image per case: with tolerance 0, a single pixel that is not white proves that
    // something was drawn.
    QImage img(640, 44, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    t.PaintGroupTotals(p, k.Clip, row, g, k.LabelRight, font, c);
    p.end();
    EXPECT_EQ(!AllColour(img, QRectF(0, 0, 640, 44), qRgb(255, 255, 255), 0), k.Drawn)
        << "label right " << k.LabelRight << " clip " << k.Clip.left() << ".." << k.Clip.right();
    if (k.Drawn) {
      // Also checks the place: the ink must lie between the computed left edge of the text and the
      // right edge of the column.
      EXPECT_FALSE(AllColour(img, QRectF(tx, 0, 150 + t.ColumnX(1) - tx, 44), qRgb(255, 255, 255), 0));
    }
  }
}

TEST(DataTableExtrasDetail, SpanInRowSlots) {
  struct Case {
    TUITableDensity Density;
    int Rows;  // -1: a text detail
    int Span;
  };
  // At 44 px a slot, a text detail of 72 px needs two slots. Ten rows and the header line are 11
  // lines of 26 px, 286 px, so seven slots (308 px). An eleventh row adds the line that counts the
  // rest: 312 px, hence eight. A twelfth changes only that count, so the span stays at eight.
  // Denser rows make smaller slots and need more of them.
  const Case cases[] = {
      {TUITableDensity::tdDense, -1, 4},     {TUITableDensity::tdCompact, -1, 3},
      {TUITableDensity::tdStandard, -1, 2},  {TUITableDensity::tdComfortable, -1, 2},
      {TUITableDensity::tdStandard, 0, 2},   {TUITableDensity::tdStandard, 3, 3},
      {TUITableDensity::tdStandard, 10, 7},  {TUITableDensity::tdStandard, 11, 8},
      {TUITableDensity::tdStandard, 12, 8},  {TUITableDensity::tdDense, 12, 14},
  };
  for (const Case& k : cases) {
    TUIDataTable t;
    t.SetDensity(k.Density);
    // Without a handler the detail is a text, which is how the cases with -1 are reached. A
    // handler that returns no rows still makes a table with its header line.
    if (k.Rows >= 0)
      t.OnGetRowDetailTable = [&k](QObject*, int, TUIDetailTable& D) {
        D.Headers = {"Item"};
        D.Rows.assign(size_t(k.Rows), QStringList{"x"});
      };
    // The table has no stored rows here: the span comes from the density and the handler's answer.
    EXPECT_EQ(t.DetailRowSpan(0), k.Span) << "density " << int(k.Density) << " rows " << k.Rows;
  }
}

TEST(DataTableExtrasDetail, ClickOnTheExpandColumnAndKeypadKeysOpenAndCloseTheDetail) {
  QWidget window;
  window.resize(600, 48 + 10 * 44);
  // The window is the parent and deletes the table, so there is no delete in the test.
  auto* t = new TUIDataTable(&window);
  t->setGeometry(window.rect());
  t->SetSmoothScroll(false);
  t->SetShowRowExpand(true);
  for (const char* id : {"a", "b"}) t->AddColumn(id, id, id, 200);
  t->BeginRowUpdate();
  for (int r = 0; r < 12; ++r) t->AddMemRow({QString("a%1").arg(r), QString("b%1").arg(r)});
  t->EndRowUpdate();
  // The tint marks row 2 in the pictures, so a pixel colour tells which slot the row was painted
  // in.
  t->SetRowTint(2, 0xFFDC2626u);
  window.show();
  window.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  t->setFocus();
  const int top = t->TopAreaHeight(), rh = t->RowHeight();
  // Gives a y coordinate inside a slot counted from the first row; the default of 22 is the middle
  // of a 44 px row.
  auto slot = [&](int ASlot, int ADy = 22) { return top + ASlot * rh + ADy; };

  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(12, slot(1)));
  EXPECT_TRUE(t->IsRowDetailExpanded(1));
  // Rows below move down by the detail's two slots.
  EXPECT_EQ(t->RowAtY(slot(2)), 1);
  // Row 1 stands in slot 1 and its detail fills slots 2 and 3. A point on the detail answers with
  // the row that owns it, so row 2 begins at slot 4.
  EXPECT_EQ(t->RowAtY(slot(3)), 1);
  EXPECT_EQ(t->RowAtY(slot(4)), 2);
  const TUIColorTokens& c = t->Tokens().Color;
  QImage img = t->grab().toImage().convertToFormat(QImage::Format_RGB32);
  img.save(TestOutputDir(QStringLiteral("grid")) + QStringLiteral("/row-detail-text.png"));
  const QRgb tint = Over(c.BG, 0xFFDC2626u, 0.16);
  // x 560 is right of both 200 px columns, where nothing but fills is painted. The first point is
  // 30 px into the detail; the next is 44 + 40 = 84 px in, past the 72 px fill but still inside
  // the two slots of 88 px.
  EXPECT_LE(Distance(img.pixel(560, slot(2, 30)), Over(c.BG, c.Primary, 0.04)), 2) << "the detail's 72 px";
  EXPECT_LE(Distance(img.pixel(560, slot(3, 40)), c.BG), 2) << "below the 72 px, inside the span";
  EXPECT_LE(Distance(img.pixel(560, slot(4, 8)), tint), 2) << "row 2, two slots lower";
  EXPECT_TRUE(HasColour(img, QRectF(16, slot(2, 0), 80, 24), c.FGSubtle, 40)) << "\"Detalhe da linha\"";

  QTest::mouseClick(t, Qt::LeftButton, {}, QPoint(12, slot(1)));
  EXPECT_FALSE(t->IsRowDetailExpanded(1));
  EXPECT_EQ(t->RowAtY(slot(2)), 2);
  img = t->grab().toImage().convertToFormat(QImage::Format_RGB32);
  EXPECT_LE(Distance(img.pixel(560, slot(2, 8)), tint), 2) << "row 2 back in its slot";

  // Numeric-pad + and - on the focus row; the main keyboard's + does nothing here.
  t->FocusRow(3);
  QTest::keyClick(t, Qt::Key_Plus);
  EXPECT_FALSE(t->IsRowDetailExpanded(3));
  QTest::keyClick(t, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_TRUE(t->IsRowDetailExpanded(3));
  // Pressing + again leaves the detail open: the key opens and does not toggle, unlike the click
  // on the expand column.
  QTest::keyClick(t, Qt::Key_Plus, Qt::KeypadModifier);
  EXPECT_TRUE(t->IsRowDetailExpanded(3));
  QTest::keyClick(t, Qt::Key_Minus, Qt::KeypadModifier);
  EXPECT_FALSE(t->IsRowDetailExpanded(3));

  // An open detail belongs to its stored row, wherever the sort puts it.
  t->SetRowDetailExpanded(3, true);
  t->SortBy("a", TUIColumnSortDir::sdDesc);  // a9, a8, ..., a3 is view row 6
  EXPECT_EQ(t->RowAtY(slot(6)), 6);
  EXPECT_EQ(t->ActualRowIndex(6), 3);
  // View row 6 keeps slot 6 and its detail takes slots 7 and 8, so view row 7 is found in slot 9,
  // the last one in this window.
  EXPECT_EQ(t->RowAtY(slot(7)), 6);
  EXPECT_EQ(t->RowAtY(slot(9)), 7);

  t->SetShowRowExpand(false);
  t->FocusRow(0);
  QTest::keyClick(t, Qt::Key_Plus, Qt::KeypadModifier);
  // View row 0 is no longer stored row 0 after the sort. Expansion is kept by stored row, so the
  // view index has to be translated first.
  EXPECT_FALSE(t->IsRowDetailExpanded(t->ActualRowIndex(0))) << "only with the expand column";
}

TEST(DataTableExtrasDetail, SetExpandedTakesStoredRowsOnly) {
  TUIDataTable t;
  t.AddColumn("a", "A", "a", 100);
  t.AddMemRow({"x"});
  t.AddMemRow({"y"});
  // Two rows are stored, so 2 is the first index past the end.
  t.SetRowDetailExpanded(2, true);
  t.SetRowDetailExpanded(-1, true);
  EXPECT_FALSE(t.IsRowDetailExpanded(2));
  EXPECT_FALSE(t.IsRowDetailExpanded(-1));
  t.SetRowDetailExpanded(1, true);
  // Opening twice and closing once must leave the detail closed, so the state is a flag and not a
  // counter.
  t.SetRowDetailExpanded(1, true);
  EXPECT_TRUE(t.IsRowDetailExpanded(1));
  t.SetRowDetailExpanded(1, false);
  EXPECT_FALSE(t.IsRowDetailExpanded(1));
  EXPECT_TRUE(t.GetRowDetailTable(0).Headers.isEmpty()) << "no handler: an empty table";
}

TEST(DataTableExtrasDetail, NestedTablePaintedUnderItsRow) {
  TUIDataTable t;
  t.resize(600, 48 + 12 * 44);
  t.SetShowRowExpand(true);
  t.AddColumn("a", "A", "a", 200);
  for (int r = 0; r < 4; ++r) t.AddMemRow({QString("a%1").arg(r)});
  // Row 0 has twelve detail rows, two more than are drawn; the other rows leave the table they are
  // given untouched.
  t.OnGetRowDetailTable = [](QObject*, int ARow, TUIDetailTable& D) {
    if (ARow != 0) return;
    D.Headers = {"Item", "Qtd"};
    for (int i = 0; i < 12; ++i) D.Rows.push_back({QString("item %1").arg(i), QString::number(i)});
  };
  t.SetRowDetailExpanded(0, true);
  // Fatal on failure, since the pixel positions below assume a detail eight slots high.
  ASSERT_EQ(t.DetailRowSpan(0), 8);
  EXPECT_EQ(t.RowAtY(t.TopAreaHeight() + 9 * 44 + 5), 1) << "row 1 after the eight detail slots";
  const QImage img = Shot(t, "row-detail-table");
  const TUIColorTokens& c = t.Tokens().Color;
  // The detail starts one row below the header area, under row 0. The width stops 10 px short of
  // the table's 600 px.
  const QRectF R(0, t.TopAreaHeight() + 44, 590, 8 * 44);
  const QRgb fill = Over(c.BG, c.Primary, 0.04);
  EXPECT_LE(Distance(img.pixel(5, int(R.top()) + 5), fill), 2);
  EXPECT_LE(Distance(img.pixel(int(R.right()) - 5, int(R.bottom()) - 5), fill), 2) << "the whole span";
  EXPECT_LE(Distance(img.pixel(23, int(R.top()) + 20), c.Primary), 3) << "accent bar";
  EXPECT_LE(Distance(img.pixel(23, int(R.bottom()) - 5), fill), 2) << "the bar stops 10 px above the bottom";
  const double x0 = 32, y0 = R.top() + 10, cw = 180;
  auto line = [&](int ALine, double AX, double AW) { return QRectF(AX, y0 + ALine * 26 + 2, AW, 22); };
  EXPECT_TRUE(HasColour(img, line(0, x0 + 8, 60), c.FG, 40)) << "headers";
  EXPECT_TRUE(HasColour(img, line(0, x0 + cw + 8, 40), c.FG, 40));
  EXPECT_TRUE(HasColour(img, line(1, x0 + 8, 60), c.FGSubtle, 40)) << "first row";
  EXPECT_TRUE(HasColour(img, line(10, x0 + cw + 8, 20), c.FGSubtle, 40)) << "tenth row";
  EXPECT_TRUE(HasColour(img, line(11, x0 + 8, 30), c.FGSubtle, 40)) << "\"+ 2\"";
  EXPECT_TRUE(AllColour(img, line(11, x0 + 60, 400), fill)) << "nothing else on that line";
  EXPECT_TRUE(AllColour(img, line(12, 30, 550), fill)) << "the rows past the tenth are not drawn";
  // The rule under the headers ends with the last column.
  EXPECT_GT(Distance(img.pixel(int(x0 + cw * 2) - 20, int(y0 + 26)), fill), 2);
  // Two columns of 180 px from x 32 end at x 392, so the probes at 372 and 412 lie on either side
  // of the end of the rule.
  EXPECT_LE(Distance(img.pixel(int(x0 + cw * 2) + 20, int(y0 + 26)), fill), 2);
}

TEST(DataTableExtrasColumns, SparklineDataPaintedPerRow) {
  TUIDataTable t;
  t.resize(500, 48 + 4 * 44);
  t.AddColumn("nome", "Nome", "nome", 120);
  t.AddColumn("spk", "Tendência", "spk", 160);
  t.AddColumn("txt", "Texto", "txt", 160);
  t.SetColType("spk", TUIColType::ctSparkline);
  for (int r = 0; r < 3; ++r) t.AddMemRow({QString("n%1").arg(r), "", ""});
  // The outer list is indexed by row. Three rows meet two series: row 0 has values, row 1 has an
  // empty series and row 2 has none.
  t.SetSparklineData("spk", TUISparklineKind::slBar, {{1, 2, 3, 4}, {}}, 0xFF7C3AEDu);
  t.SetSparklineData("SPK", TUISparklineKind::slLine, {}, 0);  // the ID compares exactly: nothing changes
  t.SetSparklineData("nada", TUISparklineKind::slLine, {}, 0);
  t.SetSparklineData("txt", TUISparklineKind::slArea, {{1, 2}}, 0);
  const TUIColumnDef& spk = t.Columns()[1];
  EXPECT_EQ(spk.SparklineKind, TUISparklineKind::slBar);
  EXPECT_EQ(spk.SparklineData.size(), 2u);
  EXPECT_EQ(t.Columns()[2].ColType, TUIColType::ctText) << "the type stays";
  const QImage img = Shot(t, "sparklines");
  const TUIColorTokens& c = t.Tokens().Color;
  EXPECT_TRUE(HasColour(img, t.CellRect(0, 1), 0xFF7C3AEDu, 10));
  EXPECT_FALSE(HasColour(img, t.CellRect(1, 1), 0xFF7C3AEDu, 10)) << "an empty series";
  // The probe covers 12 to 60 px of the 160 px wide cell, where the placeholder is expected at the
  // left.
  EXPECT_TRUE(HasColour(img, t.CellRect(1, 1).adjusted(12, 0, -100, 0), c.FGMuted, 40)) << "the dash";
  EXPECT_FALSE(HasColour(img, t.CellRect(2, 1), 0xFF7C3AEDu, 10)) << "no series for the row";
  EXPECT_FALSE(HasColour(img, t.CellRect(0, 2), c.Primary, 30)) << "a text column draws its text only";
}

TEST(DataTableExtrasColumns, AutoSizeMeasuresHeaderAndEveryStoredRow) {
  TUIDataTable t;
  t.AddColumn("a", "Cabeçalho", "a", 50);
  t.AddColumn("b", "B", "b", 50);
  const TUITokens& tk = t.Tokens();
  const QFont font = TUIFontManager::GetFont(tk.Typography.FamilyPrimary, tk.Typography.SM.Size, 400);
  const double header = MeasureText(QString::fromUtf8("Cabeçalho"), font);
  t.AutoSizeColumn(0);
  // A header gets 44 px besides its text, a cell 24 px. The sum is rounded to the nearest integer,
  // as the test does here.
  EXPECT_EQ(t.Columns()[0].Width, int(std::nearbyint(header + 44))) << "an empty table";
  // Both indexes lie outside the two columns and must leave the widths alone.
  t.AutoSizeColumn(2);
  t.AutoSizeColumn(-1);
  EXPECT_EQ(t.Columns()[1].Width, 50);

  const QString wide = QStringLiteral("um texto bem mais largo que o cabeçalho");
  t.AddMemRow({"x", "1"});
  t.AddMemRow({wide, "22"});
  t.SetFilterText("x");  // filtered out rows still count
  t.ColumnsForEdit()[1].Visible = false;
  t.ColumnsForEdit()[1].MinWidth = 200;
  t.AutoSizeAllColumns();
  // The wider need wins: the long cell text plus 24 px exceeds the header plus 44 px.
  EXPECT_EQ(t.Columns()[0].Width, int(std::nearbyint(MeasureText(wide, font) + 24)));
  EXPECT_EQ(t.Columns()[1].Width, int(std::nearbyint(MeasureText("B", font) + 44)))
      << "hidden columns too, and no minimum";
}
