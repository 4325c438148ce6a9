/*
 * Checks Brazilian CPF and CNPJ numbers by stripping punctuation and recomputing both check
 * digits, the second over a run that includes the first.
 */
#include "DocumentNumbers.h"

namespace {
bool IsAsciiDigit(QChar c) { return c >= u'0' && c <= u'9'; }
}  // namespace

QString OnlyDigits(const QString& text) {
  QString out;
  out.reserve(text.size());
  for (QChar c : text) {
    if (IsAsciiDigit(c)) out += c;
  }
  return out;
}

// For "12" with first weight 3 the sum is 1*3 + 2*2 = 7, so the digit is 4. The CNPJ weights run
// 5, 4, 3, 2, then wrap to 9.
int Mod11CheckDigit(const QString& digits, int firstWeight, int wrapWeight) {
  int sum = 0;
  int weight = firstWeight;
  for (QChar c : digits) {
    if (IsAsciiDigit(c)) sum += (c.unicode() - u'0') * weight;
    --weight;
    if (weight < 2) weight = wrapWeight;
  }
  const int check = 11 - sum % 11;
  return check >= 10 ? 0 : check;
}

bool AllSameChar(const QString& text) {
  for (QChar c : text) {
    if (c != text[0]) return false;
  }
  return true;
}

bool CpfOk(const QString& text) {
  const QString d = OnlyDigits(text);
  // Repeated digits need their own test: eleven zeros sum to 0, give check digit 0 and would pass.
  if (d.size() != 11 || AllSameChar(d)) return false;
  return d[9].unicode() - u'0' == Mod11CheckDigit(d.left(9), 10, 10) &&
         d[10].unicode() - u'0' == Mod11CheckDigit(d.left(10), 11, 11);
}

bool CnpjOk(const QString& text) {
  const QString d = OnlyDigits(text);
  if (d.size() != 14 || AllSameChar(d)) return false;
  return d[12].unicode() - u'0' == Mod11CheckDigit(d.left(12), 5, 9) &&
         d[13].unicode() - u'0' == Mod11CheckDigit(d.left(13), 6, 9);
}
