/*
 * Checks Money, a decimal amount kept as a 64-bit count of ten-thousandths, mostly through tables
 * that parse a text and compare what ToString prints. Digits past the fourth decimal are rounded,
 * with ties going to the even neighbour unless a mode says otherwise. Results outside the 64-bit
 * range are refused, by TryParse with an empty optional and by the operators with an exception.
 */
#include <gtest/gtest.h>

#include "Exception.h"
#include "Money.h"

using R = Money::Rounding;

TEST(Money, ParseAndPrint) {
  struct Case { const char* in; const char* out; };
  // 1.00005 lies midway between 1.0000 and 1.0001 and goes to the even 1.0000; 1.00015 goes to
  // 1.0002. In the last case a distant 1 puts the value just above the midpoint, so it rounds up
  // to 0.0001.
  const Case cases[] = {
      {"0", "0.0000"},         {"12.34", "12.3400"},     {"-0.5", "-0.5000"},
      {"+7", "7.0000"},        {"1.00005", "1.0000"},    {"1.00015", "1.0002"},
      {"-1.00005", "-1.0000"}, {"-1.00015", "-1.0002"},  {".5", "0.5000"},
      {"3.", "3.0000"},        {"922337203685477.5807", "922337203685477.5807"},
      {"0.000050000000000000000000000000000000001", "0.0001"},
  };
  for (const auto& c : cases) {
    auto m = Money::TryParse(QString::fromLatin1(c.in));
    ASSERT_TRUE(m.has_value()) << c.in;
    EXPECT_EQ(m->ToString(), QString::fromLatin1(c.out)) << c.in;
  }
  // 922337203685477.5808 is one unit past the largest amount. Decimal commas, exponents and digits
  // outside ASCII are refused too.
  for (const char* bad : {"", " ", "abc", "1,5", "1e3", "--1", "1.2.3", "922337203685477.5808", "NaN", "١٢"}) {
    EXPECT_FALSE(Money::TryParse(QString::fromUtf8(bad)).has_value()) << bad;
  }
  EXPECT_THROW(Money::Parse(u"x"), EConvertError);
}

TEST(Money, RoundingModes) {
  struct Case { const char* v; int dec; R mode; const char* out; };
  // Down and Up follow the number line, not the size: -1.001 goes Down to -1.01. Rounding to fewer
  // places does not shorten the text, which keeps four decimals.
  const Case cases[] = {
      {"0.005", 2, R::HalfEven, "0.0000"},          {"0.015", 2, R::HalfEven, "0.0200"},
      {"0.025", 2, R::HalfEven, "0.0200"},          {"-0.025", 2, R::HalfEven, "-0.0200"},
      {"0.0251", 2, R::HalfEven, "0.0300"},         {"0.005", 2, R::HalfAwayFromZero, "0.0100"},
      {"-0.005", 2, R::HalfAwayFromZero, "-0.0100"}, {"1.999", 2, R::TowardZero, "1.9900"},
      {"-1.001", 2, R::Down, "-1.0100"},            {"1.001", 2, R::Up, "1.0100"},
      {"2.5", 0, R::HalfEven, "2.0000"},            {"3.5", 0, R::HalfEven, "4.0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Money::Parse(QString::fromLatin1(c.v)).Round(c.dec, c.mode).ToString(), QString::fromLatin1(c.out))
        << c.v << " " << c.dec;
  }
  EXPECT_EQ(Money::Parse(u"2.5").ToInt(), 2);
  EXPECT_EQ(Money::Parse(u"-2.5").ToInt(R::HalfAwayFromZero), -3);
  EXPECT_EQ(Money::Parse(u"1.005").ToString(2), QStringLiteral("1.00"));
  EXPECT_EQ(Money::Parse(u"1.015").ToString(2), QStringLiteral("1.02"));
}

TEST(Money, ArithmeticIsExact) {
  // 0.1 + 0.2 is exactly 0.3, unlike in binary floating point
  EXPECT_EQ(Money::Parse(u"0.1") + Money::Parse(u"0.2"), Money::Parse(u"0.3"));
  EXPECT_EQ((Money::Parse(u"19.99") * Money::Parse(u"3")).ToString(), QStringLiteral("59.9700"));
  EXPECT_EQ((Money::Parse(u"1.2345") * Money::Parse(u"0.5")).ToString(), QStringLiteral("0.6172"));  // 0.61725 -> even
  EXPECT_EQ((Money::Parse(u"10") / Money::Parse(u"3")).ToString(), QStringLiteral("3.3333"));
  EXPECT_EQ(Money::Parse(u"100").DivInt(3).ToString(), QStringLiteral("33.3333"));
  EXPECT_EQ(Money::FromScaled(1999, 2).ToString(), QStringLiteral("19.9900"));
  // 123456 with 6 decimals is 0.123456, rounded to the four that are kept.
  EXPECT_EQ(Money::FromScaled(123456, 6).ToString(), QStringLiteral("0.1235"));
  EXPECT_EQ(Money::Parse(u"-3.4").ToPlainString(), QStringLiteral("-3.4"));
  EXPECT_EQ(Money::FromInt(7).ToPlainString(), QStringLiteral("7"));
  EXPECT_LT(Money::Parse(u"-1"), Money());
}

TEST(Money, OverflowAndZeroDivideRaise) {
  const Money max = Money::FromRaw(std::numeric_limits<int64_t>::max());
  EXPECT_THROW(max + Money::FromRaw(1), EOverflow);
  // The smallest 64-bit value has no positive counterpart.
  EXPECT_THROW(-Money::FromRaw(std::numeric_limits<int64_t>::min()), EOverflow);
  EXPECT_THROW(max * Money::FromInt(2), EOverflow);
  EXPECT_THROW(Money::FromInt(1) / Money(), EZeroDivide);
  // The integer itself fits 64 bits, but scaled by 10000 it is about ten times too large.
  EXPECT_THROW(Money::FromInt(std::numeric_limits<int64_t>::max() / 1000), EOverflow);
}

TEST(Money, LongDecimalTailsRoundInsteadOfWrappingAround) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      // these once scaled the whole number by 10^decimals in 128 bits and
      // came out as an unrelated negative amount
      {"20000000.0000000000000000000000000000001", "20000000.0000"},
      {"99999999.00000000000000000000000000000000000001", "99999999.0000"},
      {"-20000000.0000000000000000000000000000001", "-20000000.0000"},
      {"922337203685477.58070000000000000000000000000000000000000000000", "922337203685477.5807"},
      {"1.00005000000000000000000000000000000000000000000000000001", "1.0001"},
      {"1.00015000000000000000000000000000000000000000000000000000", "1.0002"},
      {"0.99999999999999999999999999999999999999999999999999", "1.0000"},
  };
  for (const auto& c : cases) {
    auto m = Money::TryParse(QString::fromLatin1(c.in));
    ASSERT_TRUE(m.has_value()) << c.in;
    EXPECT_EQ(m->ToString(), QString::fromLatin1(c.out)) << c.in;
  }
  // out of range stays refused, however the digits are spread
  for (const char* bad : {"922337203685477.58075", "9223372036854775808.0000000000000000000000001",
                          "100000000000000000000000000000000.5"}) {
    // 922337203685477.58075 is refused because of rounding: the tie moves the odd last digit 7 up
    // to 8, one unit past the maximum.
    EXPECT_FALSE(Money::TryParse(QString::fromLatin1(bad)).has_value()) << bad;
  }
}
