// Money text: the plain reader (Money::TryParse) and the typed-number reader
// (ParseMoney). What either accepts must come back unchanged through the
// matching writers.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "Erp.Format.h"
#include "Exception.h"
#include "FuzzCheck.h"
#include "Money.h"

namespace {

void RoundTrips(Money m) {
  // Plain text, shortest text and the pt-BR four-decimal text are exact.
  FUZZ_CHECK(Money::TryParse(m.ToString(4)) == m);
  FUZZ_CHECK(Money::TryParse(m.ToPlainString()) == m);
  const Money none = Money::FromRaw(INT64_MIN);
  FUZZ_CHECK(ParseMoney(FormatDecimals(m, 4), none) == m);
  FUZZ_CHECK(ParseMoney(m.ToString(4), none) == m);
  // Fewer decimals read back as the value rounded half away from zero.
  for (int d = 0; d < 4; ++d) {
    try {
      const Money r = m.Round(d, Money::Rounding::HalfAwayFromZero);
      const QString shown = FormatDecimals(m, d);
      // A lone point without a comma ("1.235") reads as a decimal point by
      // the typing rule ("12.5" is 12.5): that text is ambiguous, not wrong.
      if (shown.contains(u',') || shown.count(u'.') != 1) FUZZ_CHECK(ParseMoney(shown, none) == r);
      FUZZ_CHECK(Money::TryParse(m.ToString(d)) == m.Round(d, Money::Rounding::HalfEven));
    } catch (const EOverflow&) {
      // Rounding up past the largest value has nothing to compare with.
    }
  }
  try {
    FUZZ_CHECK(ParseMoney(FormatMoney(m), none) == m.RoundCents(Money::Rounding::HalfAwayFromZero));
  } catch (const EOverflow&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 4096) return 0;
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  if (const std::optional<Money> m = Money::TryParse(text)) {
    RoundTrips(*m);
    // Parse agrees with TryParse.
    FUZZ_CHECK(Money::Parse(text) == *m);
  } else {
    bool raised = false;
    try {
      Money::Parse(text);
    } catch (const EConvertError&) {
      raised = true;
    }
    FUZZ_CHECK(raised);
  }
  const Money def = Money::FromRaw(-1);
  const Money typed = ParseMoney(text, def);
  if (typed != def) RoundTrips(typed);
  // Any 64-bit raw value writes and reads back.
  if (size >= 8) {
    int64_t raw;
    __builtin_memcpy(&raw, data, 8);
    RoundTrips(Money::FromRaw(raw));
  }
  return 0;
}
