// pt-BR presentation: document masks, decimal and quantity texts, EAN-13.
#include <QString>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "DocumentNumbers.h"
#include "Erp.Format.h"
#include "FuzzCheck.h"
#include "Money.h"

namespace {

// Non-ASCII digits also satisfy isDigit, so the bound of 128 is what limits the text to 0-9. Empty
// text passes, which is why the caller tests for emptiness separately.
bool OnlyNumberChars(const QString& s) {
  for (QChar c : s)
    if (!(c.isDigit() && c.unicode() < 128) && c != u'.' && c != u',' && c != u'-') return false;
  return true;
}

// A masked document keeps exactly its digits, or is the input untouched.
void MaskKeepsDigits(const QString& in, const QString& out, std::initializer_list<int> counts) {
  // The number of digits alone picks the rule: with counts {8}, "123.456" has six digits and must
  // come back character for character.
  const QString d = OnlyDigits(in);
  for (int n : counts) {
    if (d.size() == n) {
      FUZZ_CHECK(OnlyDigits(out) == d);
      return;
    }
  }
  FUZZ_CHECK(out == in);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));

  MaskKeepsDigits(text, FormatCpfCnpj(text), {11, 14});
  MaskKeepsDigits(text, FormatPhone(text), {10, 11});
  MaskKeepsDigits(text, FormatCep(text), {8});
  if (OnlyDigits(text).size() == 11) FUZZ_CHECK(FormatCpfCnpj(text).size() == 14);
  // The mask adds four separators to 14 digits, and three to the 11 above.
  if (OnlyDigits(text).size() == 14) FUZZ_CHECK(FormatCpfCnpj(text).size() == 18);

  if (Ean13Ok(text)) FUZZ_CHECK(Ean13CheckDigit(text.left(12)) == text[12].unicode() - u'0');
  if (text.size() == 12) {
    const int d = Ean13CheckDigit(text);
    if (d >= 0) FUZZ_CHECK(Ean13Ok(text + QChar(u'0' + d)));
  }
  CpfOk(text);
  CnpjOk(text);

  // A double from the bytes, shown with 0..30 decimals.
  if (size >= 9) {
    double v;
    std::memcpy(&v, data, 8);
    const int decimals = data[8] % 31;
    const QString s = FormatDecimals(v, decimals);
    if (std::isfinite(v)) {
      FUZZ_CHECK(!s.isEmpty() && OnlyNumberChars(s));
      const qsizetype comma = s.indexOf(u',');
      // "1,25" has size 4 and its comma at 1, so 4 - 1 - 1 gives 2 decimals.
      FUZZ_CHECK(decimals == 0 ? comma < 0 : s.size() - comma - 1 == decimals);
      // Small values read back as the nearest Money.
      if (std::fabs(v) < 1e12 && decimals == 4) {
        // The fallback lies far outside the values tested here (raw below 1e16 in size), so
        // getting it back means the text was refused.
        const Money back = ParseMoney(s, Money::FromRaw(INT64_MIN));
        FUZZ_CHECK(back != Money::FromRaw(INT64_MIN));
        // Half of the fourth decimal is the rounding allowance; the relative term covers the
        // precision of the double itself.
        FUZZ_CHECK(std::fabs(back.ToDouble() - v) <= 0.00005 + std::fabs(v) * 1e-15);
      }
    } else {
      FUZZ_CHECK(s.isEmpty());
    }
    FormatQty(v);
    // Casting an out-of-range double to int64_t is undefined, so such values become 0. The negated
    // comparison catches NaN too, since NaN fails every ordering test.
    const Money m = Money::FromRaw(int64_t(v * 10000.0 > 9e18 || !(v * 10000.0 > -9e18) ? 0 : v * 10000.0));
    FUZZ_CHECK(OnlyNumberChars(FormatQty(m)));
    FUZZ_CHECK(OnlyNumberChars(FormatDecimals(m, decimals)));
    const QString money = FormatMoney(m);
    FUZZ_CHECK(money.startsWith(QStringLiteral("R$ ")) || money.startsWith(QStringLiteral("-R$ ")));
  }
  return 0;
}
