/*
 * Checks how the table turns text into numbers and numbers into text, and how cell values choose
 * styles, badges, tints and bands. No painting is involved: the tests call static helpers or set
 * up a small table and read back its columns and computed styles. The fixture sets the default
 * locale to pt-BR, which number parsing uses unless separators are passed and which percent and
 * currency texts use unless a column has settings of its own. Conditional rules find their column
 * by field name, while the column setters use the ID.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "UI.Contrast.h"
#include "UI.DataTable.h"

namespace {

// Cell texts are read with the process-wide settings, pt-BR in the programs.
class DataTableFormat : public ::testing::Test {
 protected:
  void SetUp() override { QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil)); }
  void TearDown() override { QLocale::setDefault(FSaved); }
  // Takes the default locale when the fixture is constructed, before SetUp replaces it.
  QLocale FSaved;
};

TUIFormatSettings Settings(QChar ADecimal, QChar AThousand) {
  TUIFormatSettings s;
  s.DecimalSeparator = ADecimal;
  s.ThousandSeparator = AThousand;
  return s;
}

}  // namespace

TEST_F(DataTableFormat, NumbersReadAsPtBr) {
  // A dot is accepted only as a thousands separator with three digits after it: "1.234" is 1234,
  // while "1.5", "12.34,5" and "1.2345" are refused and not read as decimals. Blanks around a
  // number are ignored. Empty text, a lone sign, an exponent without digits and trailing units all
  // fail.
  struct Case {
    const char* Text;
    bool Ok;
    double Value;
  } cases[] = {
      {"2,5", true, 2.5},         {" -1.234,50 ", true, -1234.5}, {"1.234", true, 1234},
      {"1.234.567,8", true, 1234567.8}, {"1234,5", true, 1234.5},  {",5", true, 0.5},
      {"+3", true, 3},            {"1e3", true, 1000},            {"1.5", false, 0},
      {"12.34,5", false, 0},      {"1.2345", false, 0},           {"abc", false, 0},
      {"", false, 0},             {"  ", false, 0},               {"2,5 kg", false, 0},
      {"-", false, 0},            {"1e", false, 0},
  };
  for (const Case& c : cases) {
    // Set again for each case. The value is compared only after a successful read, so the tests do
    // not fix what a failed one leaves in it.
    double v = -99;
    EXPECT_EQ(UITryStrToFloat(QString::fromUtf8(c.Text), v), c.Ok) << c.Text;
    if (c.Ok) {
      EXPECT_DOUBLE_EQ(v, c.Value) << c.Text;
    }
  }
  EXPECT_EQ(UIStrToFloatDef(QStringLiteral("x"), 7), 7);
  double v = 0;
  // Separators passed in replace those of the pt-BR default; under the default this text would be
  // refused.
  EXPECT_TRUE(UITryStrToFloat(QStringLiteral("1,234.5"), v, QLatin1Char('.'), QLatin1Char(',')));
  EXPECT_DOUBLE_EQ(v, 1234.5) << "other separators when given";
}

TEST_F(DataTableFormat, PicturesPercentAndCurrency) {
  const TUIFormatSettings br = Settings(QLatin1Char(','), QLatin1Char('.'));
  // Halves round away from zero on the decimal value as written: 2.675 gives 2,68 although the
  // nearest double lies slightly below it. Rounding comes before grouping, so 999.995 carries over
  // to 1.000,00. A # drops a trailing zero, and the separator too when no decimals remain. A value
  // that rounds to zero loses its minus.
  struct Case {
    const char* Picture;
    double Value;
    const char* Text;
  } cases[] = {
      {"#,##0.00", 1234.5, "1.234,50"},  {"#,##0.##", 0.125, "0,13"},     {"#,##0.##", 2.5, "2,5"},
      {"#,##0.##", 3, "3"},              {"0.0", -0.04, "0,0"},           {"#,##0", 1234567.5, "1.234.568"},
      {"#,##0.00", -1234.567, "-1.234,57"}, {"0.00", 2.675, "2,68"},     {"#,##0.00", 999.995, "1.000,00"},
      {"0.000", 0.0005, "0,001"},        {"#,##0.##", 1e15, "1.000.000.000.000.000"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(UIFormatFloat(c.Picture, c.Value, br), QString::fromUtf8(c.Text)) << c.Picture << " " << c.Value;

  TUIDataTable t;
  t.AddColumn("p", "P", "p", 80);
  t.AddColumn("v", "V", "v", 80);
  // A negative number of decimals is stored as 0.
  t.SetColDecimals("p", -3);
  EXPECT_EQ(t.Columns()[0].Decimals, 0);
  // The value is a fraction: 0.425 is 42.5 percent and goes to 42, 0.435 is 43.5 and goes to 44.
  // UIFormatFloat would round both halves up, so the two roundings must not be merged.
  EXPECT_EQ(TUIDataTable::PercentText(t.Columns()[0], 0.425), "42%") << "halves to even";
  EXPECT_EQ(TUIDataTable::PercentText(t.Columns()[0], 0.435), "44%");
  t.SetColDecimals("p", 1);
  t.SetColFormatSettings("p", br);
  EXPECT_EQ(TUIDataTable::PercentText(t.Columns()[0], 0.4256), "42,6%");
  t.SetColFormatSettings("p", Settings(QLatin1Char('.'), QLatin1Char(',')));
  EXPECT_EQ(TUIDataTable::PercentText(t.Columns()[0], 0.4256), "42.6%");
  t.ClearColFormatSettings("p");
  EXPECT_EQ(TUIDataTable::PercentText(t.Columns()[0], 0.4256), "42,6%") << "the UI language's separators";

  // Without settings of its own the column uses the default separators, and the default symbol
  // stands directly before the digits.
  EXPECT_EQ(TUIDataTable::CurrencyText(t.Columns()[1], 1234.5), "$1.234,50");
  // The blank is part of the symbol: none is added between symbol and number.
  t.SetColCurrencySymbol("v", "R$ ");
  EXPECT_EQ(TUIDataTable::CurrencyText(t.Columns()[1], 1234.5), "R$ 1.234,50");
  // The sign before the symbol, and none on what shows as zero.
  EXPECT_EQ(TUIDataTable::CurrencyText(t.Columns()[1], -0.35), "-R$ 0,35");
  EXPECT_EQ(TUIDataTable::CurrencyText(t.Columns()[1], -0.001), "R$ 0,00");

  // "x" does not exist and "V" differs from the ID "v" by case alone, so none of these calls may
  // change a column.
  for (const char* id : {"x", "V"}) {
    t.SetColType(id, TUIColType::ctCurrency, 5);
    t.SetColDateFormat(id, "dd/mm/yyyy");
    t.AddBadgeMap(id, "Sim", 1, 2);
  }
  EXPECT_EQ(t.Columns()[1].ColType, TUIColType::ctText) << "IDs compare exactly";
  EXPECT_TRUE(t.Columns()[1].BadgeMaps.empty());
  t.SetColType("v", TUIColType::ctProgress, 200);
  EXPECT_EQ(t.Columns()[1].ColType, TUIColType::ctProgress);
  // The third argument of SetColType ends up as the column's maximum, the value that stands for a
  // full progress bar.
  EXPECT_EQ(t.Columns()[1].MaxValue, 200);
}

TEST_F(DataTableFormat, ConditionalStylesFirstMatchingRuleWins) {
  TUIDataTable t;
  t.AddColumn("v", "V", "valor", 80);
  t.AddColumn("s", "S", "status", 80);
  t.AddColumn("q", "Q", "qtd", 80);
  t.AddColumn("b", "B", "bar", 80);
  const TAlphaColor red = 0xFFFF0000, dark = 0xFF800000;
  t.AddCondRuleColorScale("valor", 0xFF000000, 0xFFFFFFFF, 0, 100);
  t.AddCondRule("valor", TUICondOp::coGreater, "0", red, 0);  // after a colour scale: never applies
  // 0,5 satisfies both rules on qtd. The order of adding decides, so the cell turns red although
  // the second rule is the narrower one.
  t.AddCondRule("qtd", TUICondOp::coLess, "3", red, 0);
  t.AddCondRule("qtd", TUICondOp::coLess, "1", dark, 0);
  t.AddCondRule("status", TUICondOp::coEquals, "ativo", 0, red, true);
  t.AddDataBarRule("bar", 0xFF00FF00, 200);
  // The field belongs to no column; the rule must not disturb the others.
  t.AddCondRule("nada", TUICondOp::coColorScale, "", red, red);

  struct Case {
    const char* Value;
    const char* Status;
    const char* Qtd;
    const char* Bar;
  };
  t.BeginRowUpdate();
  // Row by row, valor lies below, inside and above the scale of 0 to 100 and is then no number.
  // The other columns bring their edge cases in the same four rows.
  for (const Case& c : std::vector<Case>{{"-5", "ATIVO", "0,5", "50"},
                                         {"50", "10", "2", "300"},
                                         {"150", "20", "5", "0"},
                                         {"abc", "21", "x", "-5"}})
    t.AddMemRow({c.Value, c.Status, c.Qtd, c.Bar});
  t.EndRowUpdate();

  EXPECT_EQ(t.CondStyleFor(0, 0).BG, 0xFF000000u) << "below the minimum";
  // 50 is half of the range: 0.5 * 255 = 127.5, which becomes 128, or 80 in hex, in all three
  // channels.
  EXPECT_EQ(t.CondStyleFor(1, 0).BG, 0xFF808080u) << "half way, 127.5 to even";
  EXPECT_EQ(t.CondStyleFor(2, 0).BG, 0xFFFFFFFFu);
  EXPECT_EQ(t.CondStyleFor(3, 0).BG, 0xFF000000u) << "not a number: the minimum";
  EXPECT_EQ(t.CondStyleFor(0, 2).BG, red) << "the first rule wins";
  EXPECT_EQ(t.CondStyleFor(2, 2).BG, 0u);
  EXPECT_TRUE(t.CondStyleFor(0, 1).Bold);
  EXPECT_EQ(t.CondStyleFor(0, 1).FG, red) << "equals ignores ASCII case";
  EXPECT_EQ(t.CondStyleFor(1, 1).FG, 0u);
  TUICondRule between;
  between.Operator = TUICondOp::coBetween;
  between.Value = "10";
  between.Value2 = "20";
  for (auto [text, match] : std::vector<std::pair<const char*, bool>>{{"10", true}, {"20", true}, {"20,5", false}, {"9,99", false}})
    EXPECT_EQ(TUIDataTable::EvalCondRule(between, text), match) << "between includes both ends: " << text;
  // A cell without a number ("—" for no sales) is neither under nor over a bound.
  EXPECT_EQ(t.CondStyleFor(3, 2).BG, 0u) << "not a number is not less than 3";
  TUICondRule less;
  less.Operator = TUICondOp::coLess;
  less.Value = "3";
  for (const char* text : {"—", "", "abc"}) EXPECT_FALSE(TUIDataTable::EvalCondRule(less, text)) << text;
  EXPECT_TRUE(TUIDataTable::EvalCondRule(less, "2,9"));
  // The bar length is the value over the maximum of 200: 50 gives 0.25. 300 would give 1.5 and is
  // cut to 1. Zero and negative values get no bar at all.
  EXPECT_DOUBLE_EQ(t.CondStyleFor(0, 3).BarFrac, 0.25);
  EXPECT_DOUBLE_EQ(t.CondStyleFor(1, 3).BarFrac, 1);
  EXPECT_FALSE(t.CondStyleFor(2, 3).HasBar);
  EXPECT_FALSE(t.CondStyleFor(3, 3).HasBar);
  EXPECT_EQ(t.CondStyleFor(0, 9).BG, 0u) << "no such column";

  TUICondRule flat;
  flat.FieldName = "valor";
  flat.Operator = TUICondOp::coColorScale;
  flat.Value = flat.Value2 = "7";
  flat.BGColor = red;
  flat.FGColor = dark;
  // The rules have to be cleared first: the older scale on the same field would otherwise match
  // before the new one.
  t.ClearCondRules();
  t.AddCondRuleColorScale("valor", red, dark, 7, 7);
  // With equal bounds the position would be a division by zero, so the result is the minimum's
  // colour, even for 150.
  EXPECT_EQ(t.CondStyleFor(2, 0).BG, red) << "minimum equal to maximum";
  // A colour scale matches whatever the cell holds, text included. That is why a rule added after
  // one on the same field is never reached.
  EXPECT_TRUE(TUIDataTable::EvalCondRule(flat, "x"));
}

TEST_F(DataTableFormat, BadgesTextColourTintsAndBands) {
  // A trailing * matches by prefix; without it the whole text must match, so "Sim" does not take
  // "Simples". Case is ignored in both forms.
  struct Case {
    const char* Pattern;
    const char* Text;
    bool Match;
  } cases[] = {
      {"Pend*", "Pendente", true}, {"Pend*", "pendência", true}, {"Pend*", "Pago", false},
      {"Sim", "SIM", true},        {"Sim", "Simples", false},     {"Não", "NãO", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TUIDataTable::BadgeMatch(QString::fromUtf8(c.Pattern), QString::fromUtf8(c.Text)), c.Match)
        << c.Pattern << " " << c.Text;

  TUIDataTable t;
  t.AddColumn("s", "S", "s", 80);
  t.AddBadgeMap("s", "Pend*", 1, 2);
  t.AddBadgeMap("s", "Pendente", 3, 4);
  ASSERT_NE(t.BadgeFor(0, "Pendente"), nullptr);
  EXPECT_EQ(t.BadgeFor(0, "Pendente")->BgColor, 1u) << "the first mapping that matches";
  EXPECT_EQ(t.BadgeFor(0, "Pago"), nullptr);

  TUIColorTokens colors;
  colors.FG = 0xFF202020;
  colors.BG = 0xFFFFFFFF;
  // A style without colours leaves the theme's text colour in place.
  EXPECT_EQ(TUIDataTable::CondTextColor(TUICondStyle{}, colors), colors.FG);
  // Dark text on a dark cell: the colour asked for is too close to the background and gets
  // replaced. 4.5 is the contrast ratio WCAG AA asks of normal text.
  TUICondStyle darkCell;
  darkCell.BG = 0xFF102030;
  darkCell.FG = 0xFF203040;
  const TAlphaColor fixed = TUIDataTable::CondTextColor(darkCell, colors);
  EXPECT_NE(fixed, darkCell.FG);
  EXPECT_GE(ContrastRatio(fixed, darkCell.BG), 4.5f) << "lightened toward the page background";

  t.AddMemRow({"a"});
  t.SetRowTint(0, 0xFF00FF00);
  t.SetRowTint(7, 0xFF0000FF);  // no such row: kept, never shown
  EXPECT_EQ(t.RowTint(0), 0xFF00FF00u);
  // Setting colour 0 takes the tint away, since 0 is also the answer for a row without one.
  t.SetRowTint(0, 0);
  EXPECT_EQ(t.RowTint(0), 0u);
  t.ClearMemRows();
  // The count also covers the tint kept for row 7, which had no row to show it.
  EXPECT_EQ(t.RowTintCount(), 0) << "cleared with the rows";
  t.AddBand("Totais", {"s"}, 0);
  EXPECT_EQ(t.Bands().size(), 1u);
  // The header takes 48 px and the band row adds 28 px above the first data row.
  EXPECT_EQ(t.TopAreaHeight(), 48 + 28) << "the band row";
  t.ClearBands();
  EXPECT_TRUE(t.Bands().empty());
}
