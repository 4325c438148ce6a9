/*
 * Checks how a number becomes an internal EAN-13: CompletarEan13 appends a check digit to twelve
 * digits, EanInterno builds those twelve from "29" and the zero-padded number, and Ean13Ok
 * verifies the result. The second test feeds product × 10000 + variant through the same path and
 * looks for collisions.
 */
#include <gtest/gtest.h>

#include <QSet>

#include "Erp.EanInterno.h"
#include "Erp.Format.h"
#include "Exception.h"

TEST(EanInterno, CheckDigitsAndNumbering) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Digits weigh 1 and 3 in turn: 290000420000 sums to 2 + 27 + 4 + 6 = 39, so 1 completes it to
  // 40.
  const Case completar[] = {{"290000420000", "2900004200001"},
                            {"200010000432", "2000100004326"},
                            {"789100010010", "7891000100103"},
                            {"000000000000", "0000000000000"}};
  for (const Case& c : completar) {
    EXPECT_EQ(CompletarEan13(QString::fromLatin1(c.in)), QString::fromLatin1(c.out)) << c.in;
    EXPECT_TRUE(Ean13Ok(QString::fromLatin1(c.out)));
  }
  // The last entry has twelve characters but ends in a non-ASCII digit, which must be refused too.
  for (const char* bad : {"", "29000042000", "2900004200000", "29000042000a", "29000042000٣"})
    EXPECT_THROW(CompletarEan13(QString::fromUtf8(bad)), EConvertError) << bad;

  EXPECT_EQ(EanInterno(420000), QStringLiteral("2900004200001"));
  EXPECT_EQ(EanInterno(420001), QStringLiteral("2900004200018"));
  EXPECT_EQ(EanInterno(420002), QStringLiteral("2900004200025"));
  EXPECT_EQ(EanInterno(0), QStringLiteral("2900000000001"));
  EXPECT_EQ(EanInterno(Q_INT64_C(9999999999)).left(12), QStringLiteral("299999999999"));
  // Past ten digits the code would stop being "29" + n: refused instead.
  EXPECT_THROW(EanInterno(Q_INT64_C(10000000000)), EConvertError);
  EXPECT_THROW(EanInterno(-1), EConvertError);
}

TEST(EanInterno, ProductsAndVariantsNeverShareACode) {
  QSet<QString> seen;
  for (qint64 produto : {1, 2, 42, 999999})
    for (qint64 k = 0; k <= 9999; k += (k < 3 || k > 9996) ? 1 : 997) {
      // Product 42 with k = 0 gives 420000.
      const QString ean = EanInterno(produto * 10000 + k);
      EXPECT_TRUE(Ean13Ok(ean)) << ean.toStdString();
      EXPECT_TRUE(ean.startsWith(QStringLiteral("29")));
      EXPECT_FALSE(seen.contains(ean)) << ean.toStdString();
      seen.insert(ean);
    }
}
