/*
 * Renders data tables to images under the light and dark themes and compares single pixels or
 * small areas with colours mixed from the table's own tokens. A typical test builds a table, puts
 * it in some state, takes a shot through ShotPaint and then probes places computed from a 48 px
 * header and 44 px rows. Layout results such as button, menu item and chooser rectangles are read
 * after the shot. The theme mode is set on the current theme engine, outside the tables, so the
 * fixture sets it before a test and puts it back to light after. A few plain tests at the side
 * check text fitting, value parsing and currency cells without the theme parameter.
 */
#include <gtest/gtest.h>

#include <QFontMetricsF>
#include <QImage>
#include <QTest>

#include "ImageProbe.h"
#include "TestSupport.h"
#include "UI.DataTable.h"
#include "UI.Theme.h"

namespace {

using namespace ImageProbe;

// Goes into the shot names so the light and the dark run of one test do not share a name. Whatever
// is not tmDark counts as light.
QString ModeName(TUIThemeMode AMode) { return AMode == TUIThemeMode::tmDark ? "dark" : "light"; }

// Fixes the "grid" group for the shots taken here, so callers pass only the name of the state they
// show.
QImage ShotPaint(TUIDataTable& T, const QString& AName) { return ImageProbe::Shot(T, QStringLiteral("grid"), AName); }

// Sets the mode from the test parameter before the body builds its table. TearDown goes back to
// light, not to whatever mode was active before, so a plain TEST that runs later does not inherit
// dark.
class ThemeModes : public ::testing::TestWithParam<TUIThemeMode> {
 protected:
  void SetUp() override { TUIThemeEngine::Current()->SetMode(GetParam()); }
  void TearDown() override { TUIThemeEngine::Current()->SetMode(TUIThemeMode::tmLight); }
};

// Makes one column per character of AIds and fills the cells with that character and the row
// number. Rows(t, "abc", 150, 20) gives columns a, b and c under the captions A, B and C, with
// cells from "a0" to "c19".
void Rows(TUIDataTable& T, const QString& AIds, int AWidth, int ARows) {
  for (QChar c : AIds) T.AddColumn(QString(c), QString(c).toUpper(), QString(c), AWidth);
  // The rows are added between BeginRowUpdate and EndRowUpdate; the two calls must stay paired
  // around the loop.
  T.BeginRowUpdate();
  for (int r = 0; r < ARows; ++r) {
    QStringList row;
    // Values go in the order in which the columns were added, since a memory row is a plain list
    // without column ids.
    for (QChar c : AIds) row << QString("%1%2").arg(c).arg(r);
    T.AddMemRow(row);
  }
  T.EndRowUpdate();
}

}  // namespace

using DataTablePaint = ThemeModes;
// Runs each TEST_P of the suite twice, once per mode. A new TEST_P on DataTablePaint joins in
// without further registration, but must then hold in both themes.
INSTANTIATE_TEST_SUITE_P(LightAndDark, DataTablePaint,
                         ::testing::Values(TUIThemeMode::tmLight, TUIThemeMode::tmDark));

TEST_P(DataTablePaint, RowsShowStripesHoverSelectionTintAndFocus) {
  TUIDataTable t;
  // 48 + 8 * 44 = 400 px leaves room for eight of the 20 rows, so there is something left to
  // scroll to further down.
  t.resize(600, 48 + 8 * 44);
  t.SetShowStripes(true);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  Rows(t, "abc", 150, 20);
  // The states are spread so that they can be told apart: rows 2, 4 and 6 sit on even, unstriped
  // slots, while rows 1 and 3 keep the bare stripe. Row 5 carries selection and tint together.
  t.SelectRow(2);
  t.SetRowTint(5, 0xFFDC2626u);
  t.AddToSelection(5);  // selected and tinted
  t.FocusRow(6);
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  QTest::mouseMove(&t, QPoint(1, 1));  // a move, even where an earlier test left the pointer
  // 48 + 4 * 44 + 22 = 246 is the middle of row 4, which makes that row the hovered one.
  QTest::mouseMove(&t, QPoint(300, 48 + 4 * 44 + 22));
  const QImage img = ShotPaint(t, "rows-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  // A blank stretch of the last column, clear of text, in each row.
  auto at = [&](int row) { return img.pixel(560, 48 + row * 44 + 8); };
  EXPECT_LE(Distance(at(0), c.BG), 2);
  EXPECT_LE(Distance(at(1), Over(c.BG, c.FG, 0.02)), 2) << "odd slots are striped";
  EXPECT_LE(Distance(at(3), Over(c.BG, c.FG, 0.02)), 2);
  EXPECT_LE(Distance(at(2), Over(c.BG, c.Primary, 0.12)), 2) << "selected";
  EXPECT_LE(Distance(at(4), Over(c.BG, c.FG, 0.04)), 2) << "hovered";
  // Row 5 is on an odd slot, yet its expected colour starts from BG and not from the stripe:
  // selection takes the stripe's place. The tint is then mixed over that result, so the order of
  // the two mixes matters.
  const QRgb selected = Over(c.BG, c.Primary, 0.12);
  EXPECT_LE(Distance(at(5), Over(selected, 0xFFDC2626u, 0.16)), 2) << "the tint lies over the selection";
  // The focus outline runs along the row's right edge, left of the scroll bar.
  const QRgb edge = img.pixel(589, 48 + 6 * 44 + 20);
  EXPECT_LE(Distance(edge, Over(c.BG, c.Primary, 0.5)), 12) << "focus outline";
  EXPECT_GT(Distance(img.pixel(589, 48 + 7 * 44 + 20), c.Primary), 60) << "no outline on another row";

  // Scrolling by one row keeps the stripes on their screen slots.
  t.SetScrollOffset(1);
  // With the offset at 1, slot 0 shows row 1, slot 1 row 2 and slot 2 row 3. Rows 1 and 3 were
  // striped before and must now be plain, while the selection has to travel with row 2.
  const QImage scrolled = ShotPaint(t, "rows-scrolled-" + ModeName(GetParam()));
  EXPECT_LE(Distance(scrolled.pixel(560, 48 + 8), c.BG), 2);
  EXPECT_LE(Distance(scrolled.pixel(560, 48 + 44 + 8), Over(c.BG, c.Primary, 0.12)), 2) << "row 2, now slot 1";
  EXPECT_LE(Distance(scrolled.pixel(560, 48 + 2 * 44 + 8), c.BG), 2) << "row 3, now on an even slot";
}

// Six columns of 140 px make 840 px in a 500 px table, so the five unpinned ones can scroll. The
// same pixel is compared before and after scrolling.
TEST_P(DataTablePaint, PinnedShadowAppearsOnceColumnsScroll) {
  TUIDataTable t;
  t.resize(500, 300);
  t.SetFixedColCount(1);
  Rows(t, "abcdef", 140, 4);
  ASSERT_GT(t.MaxScrollX(), 0);
  // Four rows end at 48 + 4 * 44 = 224, so y = 244 lies in the empty body where no cell text or
  // row background can disturb the shadow's colour.
  const int x = t.ScrollAreaLeft() + 2, y = 48 + 4 * 44 + 20;  // below the rows: bare body
  const QImage still = ShotPaint(t, "pinned-still-" + ModeName(GetParam()));
  t.SetScrollX(60);
  const QImage scrolled = ShotPaint(t, "pinned-scrolled-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  EXPECT_LE(Distance(still.pixel(x, y), c.BG), 2) << "no shadow before scrolling";
  // The pixel 2 px right of the edge has its centre at 2.5 px, leaving 5.5 of the 8 px fade: 0.16
  // * 5.5 / 8 = 0.11 of black over BG. The next probe, 11 px from the edge, is past the fade and
  // must be plain.
  EXPECT_LE(Distance(scrolled.pixel(x, y), Over(c.BG, 0xFF000000u, 0.16 * 5.5 / 8)), 6) << "shadow fades over 8 px";
  EXPECT_LE(Distance(scrolled.pixel(x + 9, y), c.BG), 2);
  EXPECT_TRUE(HasColour(scrolled, QRectF(t.ScrollAreaLeft() - 1, y, 1, 1), c.Border, 20)) << "the pinned edge line";
}

TEST_P(DataTablePaint, HeaderShowsSortArrowsAndPriorities) {
  TUIDataTable t;
  t.resize(600, 200);
  Rows(t, "abc", 150, 3);
  t.SortBy("b", TUIColumnSortDir::sdAsc);
  const QImage one = ShotPaint(t, "header-sort-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  const QRectF b = t.HeaderCellRect(1);
  const double cy = b.center().y();
  // The sorted header's tint is mixed over BGSubtle, the header's own background, not over BG. The
  // probes 15 px above the middle stay clear of caption and arrow.
  const QRgb sortedBack = Over(c.BGSubtle, c.Primary, 0.08);
  EXPECT_LE(Distance(one.pixel(int(b.left()) + 4, int(cy) - 15), sortedBack), 2) << "the sorted column is tinted";
  EXPECT_LE(Distance(one.pixel(int(t.HeaderCellRect(0).left()) + 60, int(cy) - 15), c.BGSubtle), 2);
  EXPECT_LE(Distance(one.pixel(int(b.right()) - 14, int(cy) + 1), c.Primary), 30) << "arrow 14 px from the edge";
  EXPECT_LE(Distance(one.pixel(int(b.right()) - 14, int(cy) - 6), sortedBack), 6) << "ascending: nothing above the apex";

  // A second sort column moves the arrow from 14 to 20 px off the right edge to make room for the
  // digit. The first column is now descending, so the empty side to probe changes from above the
  // arrow to below it.
  t.SetSortColumns({{"b", TUIColumnSortDir::sdDesc}, {"c", TUIColumnSortDir::sdAsc}});
  const QImage two = ShotPaint(t, "header-multisort-" + ModeName(GetParam()));
  EXPECT_LE(Distance(two.pixel(int(b.right()) - 20, int(cy) - 1), c.Primary), 30) << "arrow 20 px from the edge";
  EXPECT_LE(Distance(two.pixel(int(b.right()) - 20, int(cy) + 6), sortedBack), 6) << "descending: nothing below";
  EXPECT_TRUE(HasColour(two, QRectF(b.right() - 13, cy - 8, 6, 9), c.Primary, 60)) << "the priority digit";
  // The strip starts 7 px right of the arrow's centre, as in the check before: 20 - 13 = 7 there,
  // 14 - 7 = 7 here. It is thus where a digit would stand beside the unshifted arrow.
  EXPECT_FALSE(HasColour(one, QRectF(b.right() - 7, cy - 8, 6, 9), c.Primary, 60)) << "no digit for one sort";
}

TEST_P(DataTablePaint, EveryCellType) {
  TUIDataTable t;
  // Fourteen columns of 105 px take 1470 px, so the whole set fits in 1500 px without scrolling
  // sideways.
  t.resize(1500, 48 + 2 * 44);
  struct Col {
    const char* Id;
    TUIColType Type;
    const char* Text;
  };
  // The order matters: the checks below address cells by position in this list, and so do the
  // ColumnsForEdit indices 9 (spk) and 10 (act). Add new types at the end or renumber them.
  const Col cols[] = {
      {"txt", TUIColType::ctText, "Texto"},           {"num", TUIColType::ctNumber, "1234"},
      {"cur", TUIColType::ctCurrency, "12"},       {"dat", TUIColType::ctDate, "01/02/2025"},
      {"yes", TUIColType::ctBoolean, "Yes"},         {"no", TUIColType::ctBoolean, "Não"},
      {"bad", TUIColType::ctBadge, "Pago"},          {"pro", TUIColType::ctProgress, "50"},
      {"rat", TUIColType::ctRating, "4"},          {"spk", TUIColType::ctSparkline, ""},
      {"act", TUIColType::ctAction, ""},             {"tag", TUIColType::ctTags, "a, , b"},
      {"lnk", TUIColType::ctLink, "abrir"},          {"row", TUIColType::ctRowNumber, ""},
  };
  QStringList values;
  for (const Col& c : cols) {
    t.AddColumn(c.Id, "", c.Id, 105);
    t.SetColType(c.Id, c.Type);
    values << QString::fromUtf8(c.Text);
  }
  // "Pag*" is a pattern, and the cell text "Pago" has to match it for the badge to take the mapped
  // colours.
  t.AddBadgeMap("bad", "Pag*", 0xFF16A34Au, 0xFFFFFFFFu);
  t.ColumnsForEdit()[9].SparklineKind = TUISparklineKind::slBar;
  t.ColumnsForEdit()[9].SparklineColor = 0xFF7C3AEDu;
  // Holds a single series, which belongs to row 0. Row 1 has none, and that is what lets the same
  // column show the dash.
  t.ColumnsForEdit()[9].SparklineData = {{1, 2, 3, 4}};
  // The edit action has colour 0, which stands for no colour of its own: its glyph is expected in
  // FGSubtle further down.
  t.ColumnsForEdit()[10].Actions = {{"delete", "Excluir", 0xFFDC2626u}, {"edit", "Editar", 0}};
  t.AddMemRow(values);
  t.AddMemRow(values);
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  QTest::mouseMove(&t, QPoint(1, 1));
  // Hover also tints the second row, so the probes that compare with BG keep to row 0.
  QTest::mouseMove(&t, QPoint(5, 48 + 44 + 22));  // hover the second row: its link is underlined
  const QImage img = ShotPaint(t, "cells-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  auto cell = [&](int col, int row = 0) { return t.CellRect(row, col); };
  auto ink = [&](const QRectF& R) { return HasColour(img, R, c.FG, 60); };

  // Texts: left, right-aligned numbers and currency, dates on the left.
  EXPECT_TRUE(ink(cell(0).adjusted(12, 10, -60, -10)));
  // Cutting 60 px off the right leaves the first 45 px of the 105 px cell, where a right-aligned
  // "1234" must leave no ink.
  EXPECT_FALSE(ink(cell(1).adjusted(0, 0, -60, 0))) << "a number sits at the right";
  EXPECT_TRUE(ink(cell(1).adjusted(60, 10, -10, -10)));
  EXPECT_TRUE(ink(cell(2).adjusted(40, 10, -10, -10)));
  EXPECT_TRUE(ink(cell(3).adjusted(12, 10, -50, -10)));
  // Boolean: a green tick for Yes, a red cross for Não.
  const QPointF yes = cell(4).center(), no = cell(5).center();
  EXPECT_LE(Distance(img.pixel(int(yes.x()) - 3, int(yes.y()) + 2), c.Success), 60);
  // The two strokes of the cross meet in the middle, so the centre pixel has to be inked. The tick
  // does not pass there and is probed a little to the left and below.
  EXPECT_LE(Distance(img.pixel(int(no.x()), int(no.y())), c.Error), 60);
  EXPECT_FALSE(HasColour(img, cell(5), c.Success, 30));
  // Badge: the mapped colour.
  EXPECT_EQ(img.pixel(int(cell(6).left()) + 15, int(cell(6).center().y())), 0xFF16A34Au);
  // Progress: Primary at the start of the bar, the muted track near its end.
  const QRectF pro = cell(7);
  EXPECT_LE(Distance(img.pixel(int(pro.left()) + 15, int(pro.center().y())), c.Primary), 8);
  // At 50 percent the fill has to stop before this strip ends, 50 px into the cell; a bar filled
  // too far would leave no track colour in it.
  EXPECT_TRUE(HasColour(img, QRectF(pro.left() + 40, pro.center().y(), 10, 1), c.BGMuted, 4));
  // Rating 4: four amber stars, the fifth in Border.
  const QRectF rat = cell(8);
  for (int i = 1; i <= 5; ++i) {
    // Stars are 16 px apart from 12 px into the cell, which puts the first at 12 and the fifth at
    // 76 px.
    const QRgb star = img.pixel(int(rat.left() + 12 + (i - 1) * 16), int(rat.center().y()));
    EXPECT_LE(Distance(star, i <= 4 ? 0xFFFBBF24u : c.Border), 10) << "star " << i;
  }
  // Sparkline bars in their colour; a row without a series shows the dash.
  const QRectF spk = cell(9);
  // Close to the right end and the bottom, where the last bar, that of value 4, stands.
  EXPECT_EQ(img.pixel(int(spk.right()) - 14, int(spk.bottom()) - 8), 0xFF7C3AEDu);
  EXPECT_FALSE(HasColour(img, cell(9, 1), 0xFF7C3AEDu, 10));
  EXPECT_TRUE(HasColour(img, cell(9, 1).adjusted(12, 0, -60, 0), c.FGMuted, 40));
  // Actions: the red trash, then the pencil in FGSubtle.
  const QRectF act = cell(10);
  EXPECT_TRUE(HasColour(img, QRectF(act.left() + 12, act.center().y() - 12, 24, 24), 0xFFDC2626u, 20));
  // The action boxes are 24 px wide with a 4 px gap, so the second starts at 12 + 24 + 4 = 40 px.
  EXPECT_TRUE(HasColour(img, QRectF(act.left() + 40, act.center().y() - 12, 24, 24), c.FGSubtle, 20));
  // Tags: two pills 4 px apart, the blank part skipped.
  const QRectF tag = cell(11);
  const QRgb pill = Over(c.BG, c.Primary, 0.15);
  // A pill is its text plus 14 px of padding. The probes sit 6 px above the middle to hit the
  // pill's fill rather than the letter.
  const double aw = MeasureText("a", t.TableFont()) + 14;
  EXPECT_LE(Distance(img.pixel(int(tag.left() + 12 + aw / 2), int(tag.center().y()) - 6), pill), 3);
  EXPECT_LE(Distance(img.pixel(int(tag.left() + 12 + aw + 2), int(tag.center().y())), c.BG), 3) << "the gap";
  EXPECT_LE(Distance(img.pixel(int(tag.left() + 12 + aw + 4 + 4), int(tag.center().y()) - 6), pill), 3);
  // Link in Primary, underlined below its baseline on the hovered row only.
  const QRectF lnk0 = cell(12, 0), lnk1 = cell(12, 1);
  EXPECT_TRUE(HasColour(img, lnk0, c.Primary, 40));
  const QFontMetricsF fm(t.TableFont());
  // For text centred in the row the baseline lies (ascent - descent) / 2 below the middle, and the
  // underline 2 px under that. With an ascent of 12 and a descent of 4 this gives 4 + 2 = 6 px.
  const double under = 2 + (fm.ascent() - fm.descent()) / 2;
  EXPECT_LE(Distance(img.pixel(int(lnk1.left()) + 14, int(lnk1.center().y() + under)), c.Primary), 40);
  EXPECT_GT(Distance(img.pixel(int(lnk0.left()) + 14, int(lnk0.center().y() + under)), c.Primary), 60);
  // Row number columns stay empty.
  EXPECT_TRUE(AllColour(img, cell(13).adjusted(1, 1, -1, -2), c.BG));
}

TEST(DataTableCells, FitTextMatchesCuttingOneCharacterAtATime) {
  // The temporary table is gone after this line; the font stays valid because it is held by value.
  const QFont font = TUIDataTable().TableFont();
  // The plain reference: a width of zero or less, or text that fits, returns the text unchanged.
  // Otherwise characters go until the rest plus the ellipsis fits, but one is kept even if still
  // too wide. Trailing spaces are dropped last, so a cut after "a b " gives "a b…".
  auto slow = [&](QString s, double w) {
    if (w <= 0 || MeasureText(s, font) <= w) return s;
    while (s.size() >= 2 && MeasureText(s + QStringLiteral("\u2026"), font) > w) s.chop(1);
    while (!s.isEmpty() && s.back().isSpace()) s.chop(1);
    return s + QStringLiteral("\u2026");
  };
  const QStringList texts = {"Parafuso sextavado M8 x 40 zincado", "a b c d e f g h", "WWWWWWWWWW",
                             "Ação de graças", "x", "iiiiiiiiiiiiiiiiiiiiiiiiiiiiiiiii"};
  for (const QString& s : texts)
    for (double w : {-5.0, 0.0, 4.0, 10.0, 30.0, 57.0, 90.0, 200.0})
      EXPECT_EQ(TUIDataTable::FitCellText(s, font, w), slow(s, w)) << s.toStdString() << " in " << w;
}

TEST(DataTableCells, TruthRatingAndGlyphs) {
  for (const char* s : {"1", "true", "TRUE", "Yes", "yes"}) EXPECT_TRUE(TUIDataTable::CellTruthy(s)) << s;
  // The text is compared as it stands: " 1" fails for its leading space, and "sim" is not among
  // the accepted words.
  for (const char* s : {"0", "false", "no", "Não", "", " 1", "sim"}) EXPECT_FALSE(TUIDataTable::CellTruthy(s)) << s;
  // Halves go to the even neighbour, so 3.5 gives 4 but 2.5 gives 2; ordinary rounding up would
  // give 3 there.
  for (auto [v, n] : std::vector<std::pair<double, int>>{{3.5, 4}, {2.5, 2}, {2.6, 3}, {0, 0}, {4.4, 4}})
    EXPECT_EQ(TUIDataTable::RatingStars(v), n) << v;
  // Addresses are compared to show that both spellings lead to one stored string. The reference
  // outlives the temporary key, so the glyph must not be tied to the argument.
  const QString& trash = TUIDataTable::ActionGlyphSvg("delete");
  EXPECT_EQ(&TUIDataTable::ActionGlyphSvg("DELETE"), &trash);
  // An empty name falls back to the edit pencil.
  EXPECT_EQ(&TUIDataTable::ActionGlyphSvg("EDIT"), &TUIDataTable::ActionGlyphSvg(""));
  EXPECT_NE(&TUIDataTable::ActionGlyphSvg("view"), &TUIDataTable::ActionGlyphSvg("star"));
  // A name that is itself SVG markup comes back as given, which lets an action bring its own
  // glyph.
  const QString own = "<svg/>";
  EXPECT_EQ(TUIDataTable::ActionGlyphSvg(own), own);
}

TEST_P(DataTablePaint, FooterAndStatusBar) {
  TUIDataTable t;
  t.resize(600, 48 + 5 * 44 + 60);
  t.SetShowFooter(true);
  t.SetShowStatusBar(true);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  t.AddColumn("n", "Nome", "n", 200);
  t.AddColumn("v", "Valor", "v", 200);
  t.BeginRowUpdate();
  // "x" and the empty text are no numbers but count as 0 in the footer. The sum is 1 + 2 + 4 = 7,
  // the average 7 / 5 = 1,4 over all five rows, and the minimum 0 instead of 1.
  for (const char* v : {"1", "2", "x", "4", ""}) t.AddMemRow({"item", v});
  t.EndRowUpdate();
  struct Case {
    TUIFooterFn Fn;
    const char* Text;
  };
  for (const Case& k : {Case{TUIFooterFn::ffSum, "7"}, Case{TUIFooterFn::ffAvg, "Média: 1,4"},
                        Case{TUIFooterFn::ffCount, "Contagem: 5"}, Case{TUIFooterFn::ffMin, "0"},
                        Case{TUIFooterFn::ffMax, "4"}}) {
    t.SetColFooterFn("v", k.Fn);
    t.RecomputeFooter();
    EXPECT_EQ(t.FooterText(1), k.Text);
  }
  t.SetColFooterFn("v", TUIFooterFn::ffSum);
  EXPECT_EQ(t.StatusBarText(), "5 linhas");
  t.SetFilterText("item");
  // "item" matches the five rows and hides none; only the column filter on "4" brings the count
  // down to one. After it is cleared the text filter is still set, but with nothing hidden
  // "(filtradas)" is gone.
  t.ColFilter(1, "4");
  EXPECT_EQ(t.StatusBarText(), "1 de 5 linhas (filtradas)");
  t.ColFilter(1, "");
  t.SelectRow(0);
  t.AddToSelection(1);
  EXPECT_EQ(t.StatusBarText(), "5 de 5 linhas  |  2 selecionadas");

  const QImage img = ShotPaint(t, "footer-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  const QRectF f = t.FooterRect(), s = t.StatusBarRect();
  EXPECT_LE(Distance(img.pixel(300, int(f.top()) + 3), c.BGSubtle), 2);
  EXPECT_LE(Distance(img.pixel(300, int(f.top())), c.Border), 20) << "the line along the footer's top";
  // The two 200 px columns end at 400, so the sum is looked for in the last 30 px of the second
  // one. The check after it wants that column's left part free of ink.
  EXPECT_TRUE(HasColour(img, QRectF(f.left() + 400 - 30, f.top() + 8, 20, 20), c.FG, 60)) << "sum at the right";
  EXPECT_FALSE(HasColour(img, QRectF(f.left() + 210, f.top() + 8, 100, 20), c.FG, 60));
  EXPECT_TRUE(HasColour(img, QRectF(s.left() + 12, s.top() + 4, 60, 16), c.FGSubtle, 50)) << "status text";
  EXPECT_LE(Distance(img.pixel(580, int(s.center().y())), c.BGSubtle), 2);
}

TEST_P(DataTablePaint, EmptyStateSkeletonAndLoading) {
  TUIDataTable t;
  t.resize(600, 400);
  t.AddColumn("a", "A", "a", 200);
  t.AddColumn("b", "B", "b", 200);
  t.AddMemRow({"um", "dois"});
  t.SetFilterText("nada");  // filters hide every row: the filtered empty state with its button
  ASSERT_TRUE(t.EmptyStateVisible());
  const QImage empty = ShotPaint(t, "empty-" + ModeName(GetParam()));
  const QRectF button = t.EmptyLayout().ButtonRect(TUIEmptyButton::ebPrimary);
  ASSERT_FALSE(button.isEmpty()) << "the clear-filter button was laid out";
  EXPECT_TRUE(t.DataAreaRect().contains(button));
  EXPECT_EQ(t.EmptyStateButtonAt(button.center().x(), button.center().y()), TUIEmptyButton::ebPrimary);
  // This point is inside the data area but away from the button, so a press there must not count
  // as one on it.
  EXPECT_EQ(t.EmptyStateButtonAt(5, 60), TUIEmptyButton::ebNone);
  const TUIColorTokens& c = t.Tokens().Color;
  EXPECT_GT(Distance(empty.pixel(int(button.center().x()), int(button.top()) + 3), c.BG), 20) << "button drawn";

  t.EmptyState().SetEnabled(false);
  const QImage blank = ShotPaint(t, "empty-disabled-" + ModeName(GetParam()));
  EXPECT_TRUE(t.EmptyLayout().Primary.isEmpty()) << "no buttons when the empty state is off";
  EXPECT_TRUE(AllColour(blank, t.DataAreaRect().adjusted(2, 2, -12, -2), c.BG));
  t.EmptyState().SetEnabled(true);

  // Pages loading with no rows yet: skeleton bars instead of the empty state.
  t.SetFilterText("");
  // The skeleton needs both conditions, no rows and pages loading, so the row that was only
  // filtered out before has to go.
  t.ClearMemRows();
  t.SetSkeletonRowCount(3);
  t.SetPagesLoading(true);
  const QImage skel = ShotPaint(t, "skeleton-" + ModeName(GetParam()));
  const QRgb bar = Over(c.BG, c.FG, 0.09);  // the shimmer at phase 0
  const double mid = 48 + 22;
  EXPECT_LE(Distance(skel.pixel(15, int(mid)), bar), 3);
  // Bars start 10 px into the 200 px column and share 180 px. The first is 180 * 0.85 = 153 px
  // long and ends at 163, so 160 is inside and 167 outside. The second row's ends at 10 + 108 =
  // 118.
  EXPECT_LE(Distance(skel.pixel(int(10 + 180 * 0.85) - 3, int(mid)), bar), 3) << "first bar 85 % of the column";
  EXPECT_LE(Distance(skel.pixel(int(10 + 180 * 0.85) + 4, int(mid)), c.BG), 3);
  EXPECT_LE(Distance(skel.pixel(int(10 + 180 * 0.6) + 4, int(mid + 44)), c.BG), 3) << "second row 60 %";
  EXPECT_LE(Distance(skel.pixel(15, int(48 + 3 * 44 + 22)), c.BG), 3) << "three rows only";
  // The empty state had filled this layout earlier; painting the skeleton must leave neither art
  // nor button in it, or a press could still hit the old button.
  EXPECT_FALSE(t.EmptyLayout().ShowArt || !t.EmptyLayout().Primary.isEmpty());
  t.SetPagesLoading(false);

  t.SetLoading(true);
  const QImage spin = ShotPaint(t, "loading-" + ModeName(GetParam()));
  const QPointF m = t.DataAreaRect().center();
  // A 270 degree arc covers at least two of the four points a quarter turn apart, whatever its start.
  int covered = 0;
  for (QPoint d : {QPoint(20, 0), QPoint(0, 20), QPoint(-20, 0), QPoint(0, -20)})
    covered += Distance(spin.pixel(int(m.x()) + d.x(), int(m.y()) + d.y()), c.Primary) <= 60 ? 1 : 0;
  EXPECT_GE(covered, 2);
  // The spinner is a ring of 20 px radius, so its middle shows the plain background.
  EXPECT_LE(Distance(spin.pixel(int(m.x()), int(m.y())), c.BG), 2);
  t.SetLoading(false);
}

TEST_P(DataTablePaint, CardsTilesChooserAndMenu) {
  TUIDataTable t;
  t.resize(920, 500);
  t.SetSelectionMode(TUITableSelMode::tsmSingle);
  Rows(t, "abc", 100, 7);
  t.SelectRow(1);
  t.SetViewMode(TUITableViewMode::tvCards);
  const QImage cards = ShotPaint(t, "cards-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  const double top = t.DataAreaRect().top();
  EXPECT_EQ(TUIDataTable::CardsPerLine(300), 1);
  // Cards follow one another every 296 px from 16 on. A fourth would start at 904 and not fit in
  // 920, so row 1 is the second card on the first line and row 5 ends the second line.
  EXPECT_EQ(TUIDataTable::CardsPerLine(920), 3);
  EXPECT_LE(Distance(cards.pixel(16 + 296 + 140, int(top) + 16), c.Primary), 30) << "the selected card's border";
  EXPECT_TRUE(HasColour(cards, QRectF(16 + 2 * 296, top + 16 + 176 + 2, 40, 16), c.FGMuted, 40))
      << "second line holds the sixth card";

  t.SetViewMode(TUITableViewMode::tvTiles);
  const QImage tiles = ShotPaint(t, "tiles-" + ModeName(GetParam()));
  // Tiles repeat every 192 px from 12 on: four end by 780, while a fifth would need 972 px.
  EXPECT_EQ(TUIDataTable::TilesPerLine(920), 4);
  EXPECT_LE(Distance(tiles.pixel(12 + 192 + 90, int(top) + 100), Over(c.BGSubtle, c.Primary, 0.1)), 3);
  EXPECT_LE(Distance(tiles.pixel(12 + 90, int(top) + 100), c.BGSubtle), 3);

  // Chooser panel: rows and columns for eight listed columns.
  EXPECT_EQ(t.ChooserGrid(8, 48 + 12 + 3 * 28 + 5).Rows, 3);
  // Less 48 + 12 px, 89 px remain, which hold three whole rows of 28 px; eight entries then need
  // three columns. With room for 20 rows the grid stops at the eight it needs.
  EXPECT_EQ(t.ChooserGrid(8, 48 + 12 + 3 * 28 + 5).Columns, 3);
  EXPECT_EQ(t.ChooserGrid(8, 48 + 12 + 20 * 28).Rows, 8);
  EXPECT_EQ(t.ChooserGrid(8, 48 + 12 + 20 * 28).Columns, 1);
  t.SetViewMode(TUITableViewMode::tvTable);
  t.ColumnsForEdit()[1].Visible = false;
  // Column b is hidden but still listed, with an empty box. Column c is not listed at all, yet
  // keeps its place as an empty rectangle, so the list can be indexed by column.
  t.ColumnsForEdit()[2].VisibleForCustomization = false;
  t.SetChooserOpen(true);
  const QImage chooser = ShotPaint(t, "chooser-" + ModeName(GetParam()));
  ASSERT_EQ(t.ChooserItemRects().size(), 3u);
  const QRectF shown = t.ChooserItemRects()[0], hidden = t.ChooserItemRects()[1];
  EXPECT_TRUE(t.ChooserItemRects()[2].isEmpty()) << "a column not listed";
  EXPECT_LE(Distance(chooser.pixel(int(shown.left()) + 6, int(shown.center().y()) + 4), c.Primary), 10)
      << "ticked box";
  EXPECT_GT(Distance(chooser.pixel(int(hidden.left()) + 9, int(hidden.center().y())), c.Primary), 60);
  EXPECT_EQ(t.ChooserRect(), QRectF(920 - 32, 0, 32, 48));
  t.SetChooserOpen(false);

  t.OpenContextMenu(QPointF(910, 490), {"Ordenar", "Copiar"});
  const QImage menu = ShotPaint(t, "menu-" + ModeName(GetParam()));
  const QRectF r = t.ContextMenuRect(QRectF(0, 0, 920, 500));
  // Two items of 28 px and 4 px of padding above and below make 64 px. Opened at (910, 490) the
  // 160 px wide menu would run over the edges, so it moves to 920 - 164 = 756 and 500 - 68 = 432.
  EXPECT_EQ(r, QRectF(920 - 164, 500 - 64 - 4, 160, 64)) << "kept 4 px inside the control";
  ASSERT_EQ(t.ContextMenuItemRects().size(), 2u);
  EXPECT_EQ(t.ContextMenuItemRects()[1], QRectF(r.left() + 4, r.top() + 32, 152, 24));
  EXPECT_TRUE(HasColour(menu, t.ContextMenuItemRects()[0].adjusted(8, 4, -60, -4), c.FG, 60));
  t.CloseContextMenu();

  // "---" divides the menu with a thin line of the border colour, not the text "---".
  t.OpenContextMenu(QPointF(10, 10), {"Ordenar", "---", "Copiar"});
  const QImage divided = ShotPaint(t, "menu-divider-" + ModeName(GetParam()));
  const QRectF d = t.ContextMenuRect(QRectF(0, 0, 920, 500));
  // The divider takes 9 px instead of an item's 28, which gives 73 px in all and starts the third
  // item at 4 + 28 + 9 = 41.
  EXPECT_EQ(d.height(), 8 + 28 + 9 + 28);
  ASSERT_EQ(t.ContextMenuItemRects().size(), 3u);
  EXPECT_TRUE(t.ContextMenuItemRects()[1].isEmpty()) << "the line is no item to press";
  EXPECT_EQ(t.ContextMenuItemRects()[2], QRectF(d.left() + 4, d.top() + 4 + 28 + 9, 152, 24));
  // The strip runs from the bottom of the first item, 28 px down, to the top of the third at 41,
  // so any text colour in it could only come from the divider.
  const QRectF gap(d.left() + 8, d.top() + 4 + 24, 60, 13);
  EXPECT_FALSE(HasColour(divided, gap, c.FG, 60)) << "no dashes drawn";
  EXPECT_TRUE(HasColour(divided, gap, c.Border, 8));
  t.CloseContextMenu();
}

TEST_P(DataTablePaint, CheckColumnHeaderStatesAndGroupRows) {
  TUIDataTable t;
  t.resize(500, 400);
  t.SetSelectionMode(TUITableSelMode::tsmMultiple);
  t.SetShowCheckboxes(true);
  Rows(t, "ab", 120, 3);
  EXPECT_EQ(t.HeaderCheckState(), 0);
  t.SelectRow(0);
  // The states are 0 for no row selected, 1 for all of them and 2 for some. One of three rows
  // gives 2, and adding the other two gives 1.
  EXPECT_EQ(t.HeaderCheckState(), 2);
  t.AddToSelection(1);
  t.AddToSelection(2);
  EXPECT_EQ(t.HeaderCheckState(), 1);
  const QImage img = ShotPaint(t, "checks-" + ModeName(GetParam()));
  const TUIColorTokens& c = t.Tokens().Color;
  EXPECT_LE(Distance(img.pixel(16 + 6, 24 - 6), c.Primary), 10) << "header box checked";
  EXPECT_LE(Distance(img.pixel(16 + 6, 48 + 22 - 6), c.Primary), 10) << "row box checked";

  TGroupHeaderRec g;
  g.GroupKey = "Norte";
  g.Count = 3;
  // With SummaryText empty the dot goes too, so the text does not end in a loose separator.
  EXPECT_EQ(TUIDataTable::GroupRowText(g), "Norte  (3)");
  g.SummaryText = "R$ 10,00";
  EXPECT_EQ(TUIDataTable::GroupRowText(g), QString::fromUtf8("Norte  (3)  •  R$ 10,00"));
}

// No amount yet is not an amount of zero: the cell, its hint and what a screen
// reader hears stay empty.
TEST(DataTableCurrency, AnEmptyCellShowsNoAmount) {
  TUIDataTable t;
  t.resize(400, 48 + 6 * 44);
  t.AddColumn("v", "Informado", "v", 150);
  t.SetColType("v", TUIColType::ctCurrency);
  t.SetColCurrencySymbol("v", "R$ ");
  // Covers no text, a real zero and a lone space. The space counts as empty, while "0" is an
  // amount and reads "R$ 0,00".
  for (const char* v : {"", "0", " "}) t.AddMemRow({QString::fromLatin1(v)});
  t.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&t));
  const QImage img = ShotPaint(t, "currency-empty");
  const QRgb fg = t.Tokens().Color.FG;
  EXPECT_FALSE(HasColour(img, t.CellRect(0, 0), fg, 60));
  EXPECT_TRUE(HasColour(img, t.CellRect(1, 0), fg, 60));
  EXPECT_FALSE(HasColour(img, t.CellRect(2, 0), fg, 60));
  EXPECT_EQ(t.AccCellText(0, 0), "");
  EXPECT_EQ(t.AccCellText(1, 0), "R$ 0,00");
  EXPECT_EQ(t.AccCellText(2, 0), "");
}
