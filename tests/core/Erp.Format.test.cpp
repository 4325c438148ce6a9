/*
 * Pins the pt-BR text made from money, quantities, decimals and dates, the reading of typed
 * amounts into Money, and the masks and check digits of documents and barcodes. Most tests walk a
 * table of inputs and expected results and print the input on failure, so a new case is usually
 * one more row. The date test also changes the default locale and has to put it back.
 */
#include <gtest/gtest.h>

#include <QLocale>

#include "Erp.Format.h"

namespace {

// Latin-1 is enough for these plain ASCII numbers; S reads UTF-8 because its texts include accents
// and non-ASCII digits.
Money MFormat(const char* s) { return Money::Parse(QString::fromLatin1(s)); }
QString S(const char* s) { return QString::fromUtf8(s); }

}  // namespace

TEST(ErpFormat, MoneyQuantitiesAndDecimals) {
  struct MoneyCase { const char* value; const char* text; };
  // Halves round away from zero on both sides, and -0.004 loses its sign once it rounds to zero.
  // The last row sits at the edge of a 64-bit count of ten-thousandths, where adding a rounding
  // half before dividing would overflow.
  const MoneyCase money[] = {
      {"1234.5", "R$ 1.234,50"},   {"-10", "-R$ 10,00"},          {"0", "R$ 0,00"},
      {"0.005", "R$ 0,01"},        {"-0.005", "-R$ 0,01"},        {"0.0049", "R$ 0,00"},
      {"-0.004", "R$ 0,00"},       {"999.995", "R$ 1.000,00"},    {"1234567.891", "R$ 1.234.567,89"},
      {"-922337203685477.5807", "-R$ 922.337.203.685.477,58"},
  };
  for (const auto& c : money) EXPECT_EQ(FormatMoney(MFormat(c.value)), S(c.text)) << c.value;

  struct QtyCase { const char* value; const char* text; };
  // Whole values show no decimals and others show three. 0.0004 is not whole, so it gives "0,000"
  // rather than "0".
  const QtyCase qty[] = {
      {"3", "3"}, {"2.5", "2,500"}, {"1234.125", "1.234,125"}, {"-1234", "-1.234"}, {"0.0004", "0,000"},
      {"1000000", "1.000.000"},
  };
  for (const auto& c : qty) {
    EXPECT_EQ(FormatQty(MFormat(c.value)), S(c.text)) << c.value;
    // The double overload must agree with the Money one on the same rows.
    EXPECT_EQ(FormatQty(MFormat(c.value).ToDouble()), S(c.text)) << c.value;
  }

  struct DecCase { double value; int decimals; const char* text; };
  // The double nearest 2.675 lies slightly below it, so rounding the exact binary value would give
  // 2,67; the expected 2,68 follows the decimal digits. A negative count of decimals acts as zero.
  const DecCase dec[] = {
      {1234.5, 2, "1.234,50"}, {2.675, 2, "2,68"},   {-2.675, 2, "-2,68"},   {1234.5, 0, "1.235"},
      {0.5, 0, "1"},           {99.95, 1, "100,0"}, {-0.001, 2, "0,00"},    {1e15, 2, "1.000.000.000.000.000,00"},
      {0.1, 6, "0,100000"},    {12, -1, "12"},
  };
  for (const auto& c : dec) {
    EXPECT_EQ(FormatDecimals(c.value, c.decimals), S(c.text)) << c.value << " " << c.decimals;
  }
  EXPECT_EQ(FormatDecimals(MFormat("2.675"), 2), S("2,68"));
  // Money keeps four decimals, so -1234.56789 is already -1234.5679 before formatting, and the
  // last two places are filled with zeros.
  EXPECT_EQ(FormatDecimals(MFormat("-1234.56789"), 6), S("-1.234,567900"));
  EXPECT_EQ(FormatDecimals(MFormat("1234.5"), 0), S("1.235"));
}

TEST(ErpFormat, Dates) {
  EXPECT_EQ(FormatDateBr(QDate(2026, 3, 7)), S("07/03/2026"));
  EXPECT_EQ(FormatDateBr(QDate(987, 12, 31)), S("31/12/0987"));
  EXPECT_EQ(FormatDateBr(QDate()), QString());
  EXPECT_EQ(FormatDateBr(QDateTime()), QString());
  // Seconds are cut, not rounded: 21:05:59 stays 21:05.
  EXPECT_EQ(FormatDateTimeBr(QDateTime(QDate(2026, 12, 1), QTime(21, 5, 59))), S("01/12/2026 21:05"));
  EXPECT_EQ(FormatDateTimeBr(QDateTime()), QString());

  const TFormatSettings fs = PtBrFormat();
  EXPECT_EQ(fs.DecimalSeparator, u',');
  EXPECT_EQ(fs.ThousandSeparator, u'.');
  EXPECT_EQ(fs.ShortDateFormat, S("dd/mm/yyyy"));
  EXPECT_EQ(fs.Locale.monthName(3), S("março"));

  // A default-constructed QLocale copies the current default, so it must be taken before the
  // install call replaces that default for the whole process.
  const QLocale before;
  InstallPtBrFormat();
  EXPECT_EQ(QLocale().toString(1234.5, 'f', 2), S("1.234,50"));
  EXPECT_EQ(QLocale().toDouble(S("1.234,5")), 1234.5);
  QLocale::setDefault(before);
}

TEST(ErpFormat, ParseMoney) {
  // No row expects -1 as a parsed value, so a fallback cannot be mistaken for a successful parse.
  const Money def = MFormat("-1");
  struct Case { const char* text; const char* value; };  // value null: the default
  // With no comma, a single dot is the decimal point ("12.345" stays 12.345), while repeated dots
  // separate thousands. Ties at the fifth decimal go to the even digit: 0,00005 gives 0.0000 and
  // 0,00015 gives 0.0002, unlike the rounding in FormatMoney.
  const Case cases[] = {
      {"R$ 1.234,56", "1234.56"}, {"r$10", "10"},       {"15%", "15"},        {"1.234.567", "1234567"},
      {"12.5", "12.5"},           {"12.345", "12.345"}, {"-3,5", "-3.5"},     {"  R$ -1.000,00 ", "-1000"},
      {"1,", "1"},                {",5", "0.5"},        {"1.234,5678", "1234.5678"},
      {"R$ 12,3x4", nullptr},     {"0,00005", "0.0000"}, {"0,00015", "0.0002"},
      {"1e9", nullptr},           {"1e5", nullptr},     {"12kg", nullptr},    {"R$ 1,5 mil", nullptr},
      {"abc", nullptr},           {"", nullptr},        {"1,2,3", nullptr},   {"1-2", nullptr},
      {"-", nullptr},             {"R$", nullptr},      {"--5", nullptr},     {"99999999999999999999", nullptr},
      {"١٢٣", nullptr},           {"１２", nullptr},
  };
  for (const auto& c : cases) {
    const Money got = ParseMoney(S(c.text), def);
    EXPECT_EQ(got, c.value ? MFormat(c.value) : def) << c.text;
  }
}

TEST(ErpFormat, MasksAndDigits) {
  struct Case { QString (*fn)(const QString&); const char* in; const char* out; };
  // The digit count selects the mask: 11 for CPF, 14 for CNPJ. Any other count returns the text as
  // typed, punctuation included. Only ASCII digits count, so the Arabic one is dropped.
  const Case cases[] = {
      {OnlyDigits, "529.982.247-25", "52998224725"}, {OnlyDigits, "a1b2٣3", "123"},
      {OnlyDigits, "", ""},
      {FormatCpfCnpj, "52998224725", "529.982.247-25"},
      {FormatCpfCnpj, "11.222.333/0001-81", "11.222.333/0001-81"},
      {FormatCpfCnpj, "11222333000181", "11.222.333/0001-81"},
      {FormatCpfCnpj, "123.456.789-012", "123.456.789-012"},  // 12 digits: as typed
      {FormatPhone, "1133334444", "(11) 3333-4444"}, {FormatPhone, "11 98888-7777", "(11) 98888-7777"},
      {FormatPhone, "3333-4444", "3333-4444"},
      {FormatCep, "01310100", "01310-100"},           {FormatCep, "1310-100", "1310-100"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(S(c.in)), S(c.out)) << c.in;
}

TEST(ErpFormat, DocumentChecks) {
  struct Case { bool (*fn)(const QString&); const char* in; bool ok; };
  // The CPF and CNPJ checks skip punctuation, but Ean13Ok needs exactly 13 digits with nothing
  // around them. 111.111.111-11 has matching check digits and is refused only for its repetition,
  // a rule that EAN-13 does not share.
  const Case cases[] = {
      {CpfOk, "529.982.247-25", true},       {CpfOk, "52998224725", true},       {CpfOk, "CPF 529.982.247-25", true},
      {CpfOk, "529.982.247-24", false},      {CpfOk, "111.111.111-11", false},   {CpfOk, "5299822472", false},
      {CpfOk, "529982247250", false},        {CpfOk, "", false},                 {CpfOk, "٥29982247-25", false},
      {CpfOk, "000.000.001-91", true},
      {CnpjOk, "11.222.333/0001-81", true},  {CnpjOk, "11222333000181", true},   {CnpjOk, "11222333000180", false},
      {CnpjOk, "1122233300018", false},      {CnpjOk, "112223330001811", false}, {CnpjOk, "00000000000000", false},
      {CnpjOk, "11.444.777/0001-61", true},
      {Ean13Ok, "7891000315507", true},      {Ean13Ok, "4006381333931", true},   {Ean13Ok, "4006381333932", false},
      {Ean13Ok, " 7891000315507", false},    {Ean13Ok, "7891000315507 ", false}, {Ean13Ok, "789100031550", false},
      {Ean13Ok, "78910003155070", false},    {Ean13Ok, "789-100031550", false},  {Ean13Ok, "0000000000000", true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(S(c.in)), c.ok) << c.in;

  // Weights start at 5, fall to 2 and restart at 9. The sum is 102, 102 mod 11 is 3, and 11 - 3
  // gives 8.
  EXPECT_EQ(Mod11CheckDigit(S("112223330001"), 5, 9), 8);
  EXPECT_EQ(Mod11CheckDigit(S("529982247"), 10, 10), 2);
  EXPECT_EQ(Mod11CheckDigit(S("00000000"), 9, 9), 0);  // 11 - 0 = 11 gives 0
  // Empty text counts as all the same, so this result alone does not prove that there is a
  // character.
  EXPECT_TRUE(AllSameChar(S("")));
  EXPECT_TRUE(AllSameChar(S("777")));
  EXPECT_FALSE(AllSameChar(S("7771")));
}
