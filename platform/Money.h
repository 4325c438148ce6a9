#pragma once

#include <QString>
#include <QStringView>
#include <compare>
#include <cstdint>
#include <optional>

// Fixed-point decimal with four decimals: a 64-bit count of ten-thousandths.
// Used for every amount of money and every quantity; never goes through double.
// Arithmetic that leaves the 64-bit range raises EOverflow.
class Money {
 public:
  static constexpr int64_t kScale = 10000;
  static constexpr int kDecimals = 4;

  enum class Rounding {
    HalfEven,          // ties to the even neighbour (also the ABNT NBR 5891 rule)
    HalfAwayFromZero,  // ties away from zero
    TowardZero,        // truncation
    Down,              // toward minus infinity
    Up,                // toward plus infinity
  };

  constexpr Money() = default;
  static constexpr Money FromRaw(int64_t raw) { return Money(raw); }
  static Money FromInt(int64_t units);
  // value / 10^decimals, rounded half-even to four decimals (e.g. FromScaled(1999, 2) = 19.99).
  static Money FromScaled(int64_t value, int decimals);
  // For display-only sources (charts, sensors); rounds half-even through exact decimal text.
  static Money FromDouble(double value);

  // Plain decimal text: optional sign, digits, optional '.' and digits. More than
  // four decimals are rounded half-even. Anything else (blank, letters, exponent,
  // comma, NaN) is refused.
  static std::optional<Money> TryParse(QStringView text);
  static Money Parse(QStringView text);  // raises EConvertError

  constexpr int64_t Raw() const { return raw_; }
  // Plain decimal text with exactly `decimals` decimals (0..4) after rounding half-even,
  // '.' as separator, '-' for negatives: "-12.3400".
  QString ToString(int decimals = 4) const;
  // Shortest exact text: "12.34", "-0.5", "7".
  QString ToPlainString() const;
  double ToDouble() const { return static_cast<double>(raw_) / kScale; }
  // Integer part after rounding with the given mode.
  int64_t ToInt(Rounding mode = Rounding::HalfEven) const;

  Money Round(int decimals, Rounding mode = Rounding::HalfEven) const;
  Money RoundCents(Rounding mode = Rounding::HalfEven) const { return Round(2, mode); }

  bool IsZero() const { return raw_ == 0; }
  bool IsNegative() const { return raw_ < 0; }
  Money Abs() const;

  Money operator-() const;
  Money operator+(Money o) const;
  Money operator-(Money o) const;
  Money& operator+=(Money o) { return *this = *this + o; }
  Money& operator-=(Money o) { return *this = *this - o; }
  // Product and quotient rounded to four decimals with the given mode.
  Money Mul(Money o, Rounding mode = Rounding::HalfEven) const;
  Money Div(Money o, Rounding mode = Rounding::HalfEven) const;  // raises EZeroDivide
  Money MulInt(int64_t n) const;
  Money DivInt(int64_t n, Rounding mode = Rounding::HalfEven) const;
  Money operator*(Money o) const { return Mul(o); }
  Money operator/(Money o) const { return Div(o); }

  friend constexpr auto operator<=>(Money a, Money b) = default;
  friend constexpr bool operator==(Money a, Money b) = default;

  // Divides `numerator` by `denominator` (both exact integers) with the given rounding.
  static int64_t DivRound(__int128 numerator, __int128 denominator, Rounding mode);

 private:
  constexpr explicit Money(int64_t raw) : raw_(raw) {}
  int64_t raw_ = 0;
};
