/*
 * Does the arithmetic behind a decimal amount held as an integer count of ten-thousandths.
 * Operations widen to 128 bits, compute there and come back to 64 bits through Checked, which
 * raises EOverflow instead of wrapping. Integer division with a rounding mode is done in DivRound,
 * while TryParse rounds on its own as it reads text. The text side is a chain: FromDouble formats
 * and calls Parse, Parse wraps TryParse, and ToPlainString trims what ToString gives.
 */
#include "Money.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "Exception.h"

namespace {

int64_t Checked(__int128 v) {
  if (v > std::numeric_limits<int64_t>::max() || v < std::numeric_limits<int64_t>::min()) {
    throw EOverflow(QStringLiteral("Valor fora do intervalo permitido."));
  }
  return static_cast<int64_t>(v);
}

constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};

}  // namespace

int64_t Money::DivRound(__int128 n, __int128 d, Rounding mode) {
  if (d == 0) throw EZeroDivide(QStringLiteral("Divisão por zero."));
  // A positive d leaves the sign of the result in n alone, which neg and the comparison of twice
  // with d rely on.
  if (d < 0) { n = -n; d = -d; }
  __int128 q = n / d;  // truncated toward zero
  __int128 r = n % d;  // same sign as n
  // An exact quotient needs no adjustment. Otherwise q is the neighbour nearer zero and moves by
  // at most one: -25 / 10 gives q = -2 and r = -5, a tie, so HalfEven and Up keep -2 while Down
  // and HalfAwayFromZero give -3.
  if (r != 0) {
    const bool neg = n < 0;
    const __int128 twice = (r < 0 ? -r : r) * 2;
    switch (mode) {
      case Rounding::TowardZero:
        break;
      case Rounding::Down:
        if (neg) --q;
        break;
      case Rounding::Up:
        if (!neg) ++q;
        break;
      case Rounding::HalfAwayFromZero:
        if (twice >= d) q += neg ? -1 : 1;
        break;
      case Rounding::HalfEven:
        if (twice > d || (twice == d && (q % 2 != 0))) q += neg ? -1 : 1;
        break;
    }
  }
  return Checked(q);
}

Money Money::FromInt(int64_t units) { return Money(Checked(static_cast<__int128>(units) * kScale)); }

Money Money::FromScaled(int64_t value, int decimals) {
  // Up to four decimals the value is scaled up exactly. With more it is divided: 123456 with 6
  // decimals is 123456 / 100, rounded to raw 1235.
  if (decimals <= kDecimals) {
    __int128 f = 1;
    for (int i = decimals; i < kDecimals; ++i) f *= 10;
    return Money(Checked(static_cast<__int128>(value) * f));
  }
  __int128 d = 1;
  for (int i = kDecimals; i < decimals; ++i) d *= 10;
  return Money(DivRound(value, d, Rounding::HalfEven));
}

Money Money::FromDouble(double value) {
  if (!std::isfinite(value)) throw EConvertError(QStringLiteral("Valor numérico inválido."));
  // A huge value is cut off by the buffer, but the digits left still exceed what TryParse accepts,
  // so it is refused and not misread.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.6f", value);  // locale only matters for the separator
  QString s = QString::fromLatin1(buf).replace(QLatin1Char(','), QLatin1Char('.'));
  return Parse(s);
}

std::optional<Money> Money::TryParse(QStringView text) {
  QStringView t = text.trimmed();
  if (t.isEmpty()) return std::nullopt;
  bool neg = false;
  qsizetype i = 0;
  if (t[0] == u'-' || t[0] == u'+') {
    neg = t[0] == u'-';
    ++i;
  }
  __int128 intPart = 0;
  int intDigits = 0;
  for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i) {
    intPart = intPart * 10 + (t[i].unicode() - u'0');
    // Stops a long run of digits before it overflows; 2^80 still leaves room for the
    // multiplication by kScale.
    if (intPart > (static_cast<__int128>(1) << 80)) return std::nullopt;
    ++intDigits;
  }
  // Only the decimals money keeps are read exactly; the next one and whether
  // any other is non-zero decide the rounding. Scaling every decimal would
  // overflow 128 bits on a long tail of zeros.
  __int128 kept = 0;
  int keptDigits = 0;
  int next = -1;  // the first decimal past those kept, -1 when none
  bool sticky = false;
  int fracDigits = 0;
  if (i < t.size() && t[i] == u'.') {
    ++i;
    for (; i < t.size() && t[i] >= u'0' && t[i] <= u'9'; ++i, ++fracDigits) {
      const int d = t[i].unicode() - u'0';
      if (keptDigits < kDecimals) {
        kept = kept * 10 + d;
        ++keptDigits;
      } else if (next < 0) {
        next = d;
      } else if (d != 0) {
        sticky = true;
      }
    }
  }
  if (i != t.size() || (intDigits == 0 && fracDigits == 0)) return std::nullopt;
  for (; keptDigits < kDecimals; ++keptDigits) kept *= 10;
  __int128 raw = intPart * kScale + kept;
  // Half to even on the magnitude, which is the same for either sign.
  if (next > 5 || (next == 5 && (sticky || (raw & 1) != 0))) ++raw;
  if (neg) raw = -raw;
  try {
    // The sign is applied before the range check, so the lowest 64-bit value, whose magnitude does
    // not fit, still parses.
    return Money(Checked(raw));
  } catch (const EOverflow&) {
    return std::nullopt;
  }
}

Money Money::Parse(QStringView text) {
  if (auto m = TryParse(text)) return *m;
  throw EConvertError(QStringLiteral("'%1' não é um valor numérico válido.").arg(text.toString()));
}

Money Money::Round(int decimals, Rounding mode) const {
  if (decimals >= kDecimals) return *this;
  if (decimals < 0) decimals = 0;
  // For 12.3450 at two decimals, 123450 / 100 is a tie that rounds to 1234, and times 100 gives
  // raw 123400.
  const int64_t unit = kPow10[kDecimals - decimals];
  return Money(Checked(static_cast<__int128>(DivRound(raw_, unit, mode)) * unit));
}

int64_t Money::ToInt(Rounding mode) const { return DivRound(raw_, kScale, mode); }

QString Money::ToString(int decimals) const {
  if (decimals < 0) decimals = 0;
  if (decimals > kDecimals) decimals = kDecimals;
  const int64_t scaled = DivRound(raw_, kPow10[kDecimals - decimals], Rounding::HalfEven);
  // The sign comes from the rounded value, so -0.0040 at two decimals reads 0.00 without a minus.
  const bool neg = scaled < 0;
  unsigned __int128 mag = neg ? -static_cast<__int128>(scaled) : scaled;
  const unsigned __int128 unit = kPow10[decimals];
  QString s = QString::number(static_cast<quint64>(mag / unit));
  if (decimals > 0) {
    s += QLatin1Char('.');
    s += QString::number(static_cast<quint64>(mag % unit)).rightJustified(decimals, QLatin1Char('0'));
  }
  return neg ? QLatin1Char('-') + s : s;
}

// ToString(kDecimals) contains a '.', so trimming zeros stops there and 100.0000 becomes 100, not
// 1.
QString Money::ToPlainString() const {
  QString s = ToString(kDecimals);
  while (s.endsWith(QLatin1Char('0'))) s.chop(1);
  if (s.endsWith(QLatin1Char('.'))) s.chop(1);
  return s;
}

Money Money::Abs() const { return raw_ < 0 ? -*this : *this; }

Money Money::operator-() const { return Money(Checked(-static_cast<__int128>(raw_))); }
Money Money::operator+(Money o) const { return Money(Checked(static_cast<__int128>(raw_) + o.raw_)); }
Money Money::operator-(Money o) const { return Money(Checked(static_cast<__int128>(raw_) - o.raw_)); }

Money Money::Mul(Money o, Rounding mode) const {
  // The product carries kScale twice, so one is divided out: 1.5 times 1.5 is 15000 * 15000 /
  // 10000 = 22500, or 2.25.
  return Money(DivRound(static_cast<__int128>(raw_) * o.raw_, kScale, mode));
}

Money Money::Div(Money o, Rounding mode) const {
  // Scaling first keeps the decimals: 1 / 3 is 10000 * 10000 / 30000, rounded to 3333.
  return Money(DivRound(static_cast<__int128>(raw_) * kScale, o.raw_, mode));
}

Money Money::MulInt(int64_t n) const { return Money(Checked(static_cast<__int128>(raw_) * n)); }

Money Money::DivInt(int64_t n, Rounding mode) const { return Money(DivRound(raw_, n, mode)); }
