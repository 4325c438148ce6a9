/*
 * Turns money, doubles, dates and document numbers into Brazilian text, and reads typed numbers
 * back. Money and double reach their digits by different routes, integer arithmetic on the raw
 * value and rounding of decimal text, and then meet in Compose, which places sign, points and
 * comma. The document masks share ApplyMask once the digit count fits. Input that does not fit is
 * answered by the result: an empty string, the text itself, the caller's default, nullopt or -1.
 */
#include "Erp.Format.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>

namespace {

constexpr int kMaxDecimals = 30;

bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }

// Integer digits with '.' between groups of three, then ',' and the decimals.
// A value that shows only zeros loses its sign.
QString Compose(bool negative, const QString& intDigits, const QString& fracDigits) {
  bool allZero = true;
  for (QChar c : intDigits) allZero = allZero && c == u'0';
  for (QChar c : fracDigits) allZero = allZero && c == u'0';
  QString out;
  out.reserve(intDigits.size() + intDigits.size() / 3 + fracDigits.size() + 2);
  if (negative && !allZero) out += u'-';
  const qsizetype n = intDigits.size();
  for (qsizetype i = 0; i < n; ++i) {
    // Counts from the right: in "1234" n is 4, so at i = 1 three digits remain and the point goes
    // before the 2, giving 1.234.
    if (i > 0 && (n - i) % 3 == 0) out += u'.';
    out += intDigits[i];
  }
  if (!fracDigits.isEmpty()) {
    out += u',';
    out += fracDigits;
  }
  return out;
}

// Digits of |raw| / 10^4 with `decimals` decimals, rounded half away from zero.
void MoneyDigits(Money value, int decimals, QString& intDigits, QString& fracDigits) {
  static constexpr int64_t kPow10[] = {1, 10, 100, 1000, 10000};
  const int kept = decimals < Money::kDecimals ? decimals : Money::kDecimals;
  // Raw 123450 (12.345) with two decimals is divided by 100 and rounds to 1235, which is then
  // split into "12" and "35".
  const int64_t scaled =
      Money::DivRound(value.Raw(), kPow10[Money::kDecimals - kept], Money::Rounding::HalfAwayFromZero);
  // Negated as unsigned, because the lowest int64_t has no positive counterpart and a signed
  // negation would overflow.
  const uint64_t mag = scaled < 0 ? 0 - static_cast<uint64_t>(scaled) : static_cast<uint64_t>(scaled);
  const uint64_t unit = static_cast<uint64_t>(kPow10[kept]);
  intDigits = QString::number(mag / unit);
  // Padding restores zeros the number lost: 1.05 leaves a remainder of 5, which must read "05".
  fracDigits = kept > 0 ? QString::number(mag % unit).rightJustified(kept, u'0') : QString();
  if (decimals > kept) fracDigits += QString(decimals - kept, u'0');
}

QString FixedMoney(Money value, int decimals) {
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  QString i, f;
  MoneyDigits(value, decimals, i, f);
  return Compose(value.IsNegative(), i, f);
}

// Rounds the shortest decimal text of the double (the digits a person would
// write), not its binary expansion, so 2.675 shows as 2,68.
QString FixedDouble(double value, int decimals) {
  if (!std::isfinite(value)) return QString();
  if (decimals < 0) decimals = 0;
  if (decimals > kMaxDecimals) decimals = kMaxDecimals;
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  if (res.ec != std::errc()) return QString();
  const char* p = buf;
  const bool negative = *p == '-';
  if (negative) ++p;
  QString intDigits, frac;
  for (; p < res.ptr && *p != '.'; ++p) intDigits += QLatin1Char(*p);
  if (p < res.ptr) ++p;
  for (; p < res.ptr; ++p) frac += QLatin1Char(*p);

  // Decided before the cut, while the first dropped digit is still there. That digit alone settles
  // half away from zero, whatever follows it.
  bool roundUp = frac.size() > decimals && frac[decimals] >= u'5';
  if (frac.size() > decimals) frac.truncate(decimals);
  else frac += QString(decimals - frac.size(), u'0');
  if (roundUp) {
    QString all = intDigits + frac;
    qsizetype k = all.size() - 1;
    for (; k >= 0; --k) {
      if (all[k] == u'9') {
        all[k] = u'0';
      } else {
        all[k] = QChar(all[k].unicode() + 1);
        break;
      }
    }
    // The carry ran through all digits: 9.996 with two decimals gives 999, then 000, then 1000,
    // which splits from the right into 10 and 00.
    if (k < 0) all.prepend(u'1');
    intDigits = all.left(all.size() - decimals);
    frac = all.right(decimals);
  }
  return Compose(negative, intDigits, frac);
}

QString ApplyMask(const QString& digits, QStringView mask) {
  QString out;
  out.reserve(mask.size());
  qsizetype d = 0;
  // A 9 in the mask takes the next digit and d is not checked, so callers must pass exactly as
  // many digits as the mask has nines.
  for (QChar m : mask) out += m == u'9' ? digits[d++] : m;
  return out;
}

}  // namespace

TFormatSettings PtBrFormat() {
  static const TFormatSettings settings;
  return settings;
}

void InstallPtBrFormat() { QLocale::setDefault(PtBrFormat().Locale); }

QString FormatMoney(Money value) {
  QString i, f;
  MoneyDigits(value, 2, i, f);
  const QString body = Compose(false, i, f);
  // The sign is kept from Compose so that it lands before "R$"; -0.004 has the body 0,00 and shows
  // no sign.
  const bool shownNegative = value.IsNegative() && body != QStringLiteral("0,00");
  return (shownNegative ? QStringLiteral("-R$ ") : QStringLiteral("R$ ")) + body;
}

QString FormatDecimals(Money value, int decimals) { return FixedMoney(value, decimals); }

QString FormatDecimals(double value, int decimals) { return FixedDouble(value, decimals); }

// Tests the exact value, not the rounded text: 1.5 shows as 1,500 and 0.0001 as 0,000.
QString FormatQty(Money value) { return FixedMoney(value, value.Raw() % Money::kScale != 0 ? 3 : 0); }

QString FormatQty(double value) {
  if (!std::isfinite(value)) return QString();
  return FixedDouble(value, value != std::trunc(value) ? 3 : 0);
}

QString FormatDateBr(const QDate& date) {
  return date.isValid() ? date.toString(QStringLiteral("dd/MM/yyyy")) : QString();
}

QString FormatDateBr(const QDateTime& dateTime) {
  // Takes the day as the value's own time zone has it, without converting.
  return dateTime.isValid() ? FormatDateBr(dateTime.date()) : QString();
}

QString FormatDateTimeBr(const QDateTime& dateTime) {
  return dateTime.isValid() ? dateTime.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QString();
}

Money ParseMoney(const QString& text, Money def) {
  QString s = text;
  // Must go before the letter test below, which would reject the R.
  const qsizetype rs = s.indexOf(QStringLiteral("R$"), 0, Qt::CaseInsensitive);
  if (rs >= 0) s.remove(rs, 2);
  const qsizetype pc = s.indexOf(u'%');
  if (pc >= 0) s.remove(pc, 1);
  s = s.trimmed();

  QString kept;
  kept.reserve(s.size());
  for (QChar c : s) {
    // A letter means the text is no number ("1e9", "12kg"); dropping it would read another value.
    if (c.isLetter()) return def;
    if (IsAsciiDigit(c) || c == u',' || c == u'-' || c == u'.') kept += c;
  }
  if (kept.isEmpty()) return def;

  // The comma decides what points mean. With one, "1.234,5" loses its points and reads 1234.5.
  // Without one, several points are grouping, as in "1.234.567", but a single point is the decimal
  // one, so "1.234" reads as 1.234.
  const qsizetype comma = kept.indexOf(u',');
  if (comma >= 0) {
    kept.remove(u'.');
    kept[kept.indexOf(u',')] = u'.';
  } else if (kept.count(u'.') > 1) {
    kept.remove(u'.');
  }
  const std::optional<Money> m = Money::TryParse(kept);
  return m ? *m : def;
}

std::optional<qlonglong> ParseIntegerText(const QString& AText) {
  static const QRegularExpression re(QStringLiteral("^[-+]?(\\d+|\\d{1,3}(\\.\\d{3})+)$"));
  if (!re.match(AText).hasMatch()) return std::nullopt;
  bool ok = false;
  // The pattern sets no length limit, so a long number can still overflow; ok then turns it into
  // nullopt.
  const qlonglong n = QString(AText).remove(u'.').toLongLong(&ok);
  return ok ? std::optional<qlonglong>(n) : std::nullopt;
}

// Goes by the digit count alone: a number with wrong check digits is masked as well.
QString FormatCpfCnpj(const QString& text) {
  const QString d = OnlyDigits(text);
  if (d.size() == 11) return ApplyMask(d, u"999.999.999-99");
  if (d.size() == 14) return ApplyMask(d, u"99.999.999/9999-99");
  return text;
}

QString FormatPhone(const QString& text) {
  const QString d = OnlyDigits(text);
  if (d.size() == 10) return ApplyMask(d, u"(99) 9999-9999");
  if (d.size() == 11) return ApplyMask(d, u"(99) 99999-9999");
  return text;
}

QString FormatCep(const QString& text) {
  const QString d = OnlyDigits(text);
  return d.size() == 8 ? ApplyMask(d, u"99999-999") : text;
}

int Ean13CheckDigit(const QString& first12) {
  if (first12.size() != 12) return -1;
  int sum = 0;
  for (int i = 0; i < 12; ++i) {
    if (!IsAsciiDigit(first12[i])) return -1;
    sum += (first12[i].unicode() - u'0') * (i % 2 == 0 ? 1 : 3);
  }
  // 123456789012 adds up to 92, so the digit is 8; the outer % 10 turns the 10 left by a sum
  // ending in 0 into 0.
  return (10 - sum % 10) % 10;
}

bool Ean13Ok(const QString& text) {
  if (text.size() != 13 || !IsAsciiDigit(text[12])) return false;
  const int digit = Ean13CheckDigit(text.left(12));
  return digit >= 0 && digit == text[12].unicode() - u'0';
}
