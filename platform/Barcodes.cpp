/*
 * Turns text into the run lengths of a barcode's bars and spaces. Both encoders check the text
 * while translating it into symbols, then join the element widths of those symbols from constant
 * tables. A caller tells bars from spaces by index alone, even ones being bars. Text that cannot
 * be encoded raises EBarcode, so no partial result is returned.
 */
#include "Barcodes.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>

namespace {

// ---- Code 128 --------------------------------------------------------------

constexpr const char* kCode128[107] = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212", "221213", "221312",
    "231212", "112232", "122132", "122231", "113222", "123122", "123221", "223211", "221132", "221231", "213212",
    "223112", "312131", "311222", "321122", "321221", "312212", "322112", "322211", "212123", "212321", "232121",
    "111323", "131123", "131321", "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331",
    "132131", "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131", "311123",
    "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111", "111224", "111422", "121124",
    "121421", "141122", "141221", "112214", "112412", "122114", "122411", "142112", "142211", "241211", "221114",
    "413111", "241112", "134111", "111242", "121142", "121241", "114212", "124112", "124211", "411212", "421112",
    "421211", "212141", "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232", "2331112"};
constexpr int kStartB = 104, kStartC = 105, kCodeB = 100, kCodeC = 99, kStop = 106;

// Compares with '0' to '9' instead of accepting any Unicode digit, because the pair arithmetic in
// EncodeCode128 holds only for these ten.
int DigitRun(const QString& t, qsizetype from) {
  int n = 0;
  while (from + n < t.size() && t[from + n] >= u'0' && t[from + n] <= u'9') ++n;
  return n;
}

}  // namespace


std::vector<int> EncodeCode128(const QString& text) {
  std::vector<int> codes;
  int set = 0;  // 'B' or 'C'
  for (qsizetype i = 0; i < text.size();) {
    const int run = DigitRun(text, i);
    // Set C is used from four digits on, or for an even run that ends the text. "12345" gives
    // start C, 12, 34, then code B and 21 for the odd "5".
    const bool useC = run >= 4 || (run >= 2 && run == text.size() - i && run % 2 == 0);
    if (useC) {
      if (set != 'C') {
        codes.push_back(set == 0 ? kStartC : kCodeC);
        set = 'C';
      }
      const int pairs = run / 2;
      for (int k = 0; k < pairs; ++k, i += 2) codes.push_back((text[i].unicode() - u'0') * 10 + (text[i + 1].unicode() - u'0'));
      continue;
    }
    const char16_t c = text[i].unicode();
    if (c < 32 || c > 126) throw EBarcode(QStringLiteral("Caractere inválido para Code 128."));
    if (set != 'B') {
      codes.push_back(set == 0 ? kStartB : kCodeB);
      set = 'B';
    }
    codes.push_back(int(c) - 32);
    ++i;
  }
  if (codes.empty()) throw EBarcode(QStringLiteral("Code 128 sem conteúdo."));
  // The start symbol enters once and symbol i counts i times: for "12345" 105 + 12 + 68 + 300 + 84
  // = 569, and 569 mod 103 = 54. The stop symbol is appended afterwards because it takes no part
  // in the sum.
  long sum = codes[0];
  for (size_t i = 1; i < codes.size(); ++i) sum += long(i) * codes[i];
  codes.push_back(int(sum % 103));
  codes.push_back(kStop);
  std::vector<int> widths;
  for (int c : codes)
    for (const char* p = kCode128[c]; *p; ++p) widths.push_back(*p - '0');
  return widths;
}

std::vector<int> EncodeEan13(const QString& digits) {
  if (digits.size() != 13) throw EBarcode(QStringLiteral("O EAN-13 deve ter 13 dígitos."));
  int d[13];
  for (int i = 0; i < 13; ++i) {
    if (digits[i] < u'0' || digits[i] > u'9') throw EBarcode(QStringLiteral("O EAN-13 deve ter só dígitos."));
    d[i] = digits[i].unicode() - u'0';
  }
  int sum = 0;
  for (int i = 0; i < 12; ++i) sum += d[i] * (i % 2 ? 3 : 1);
  // For 7891234567895 the weighted sum is 135, so the check digit is 10 - 5 = 5. The outer % 10
  // turns a 10 into 0 when the sum is a multiple of ten.
  if ((10 - sum % 10) % 10 != d[12]) throw EBarcode(QStringLiteral("Dígito verificador do EAN-13 inválido."));
  // Widths of the four elements of each digit: L and R sets share them (L
  // starts with a space, R with a bar); G is the mirrored R set.
  static const char* kLR[10] = {"3211", "2221", "2122", "1411", "1132", "1231", "1114", "1312", "1213", "3112"};
  static const char* kG[10] = {"1123", "1222", "2212", "1141", "2311", "1321", "4111", "2131", "3121", "2113"};
  static const char* kParity[10] = {"LLLLLL", "LLGLGG", "LLGGLG", "LLGGGL", "LGLLGG",
                                    "LGGLLG", "LGGGLG", "LGLGLG", "LGLGGL", "LGGLGL"};
  std::vector<int> w = {1, 1, 1};
  auto add = [&w](const char* p) {
    for (; *p; ++p) w.push_back(*p - '0');
  };
  // The first digit gets no bars of its own; it is carried by the choice of L or G for the six
  // digits after it. A first digit 7 reads LGLGLG, so digits 2, 4 and 6 of the left half come from
  // kG.
  for (int i = 1; i <= 6; ++i) add(kParity[d[0]][i - 1] == 'L' ? kLR[d[i]] : kG[d[i]]);
  add("11111");
  for (int i = 7; i <= 12; ++i) add(kLR[d[i]]);
  add("111");
  return w;
}
