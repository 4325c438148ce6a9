/*
 * ToWindows1252 walks UTF-16 text and asks Windows1252Byte for each byte: ranges that both
 * encodings share pass straight through, and the rest is searched in a 32-entry table.
 */
#include "AnsiText.h"

namespace {

// The characters of bytes 0x80-0x9F; 0 where the code page leaves a byte unused.
constexpr char16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

char Windows1252Byte(char16_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (int i = 0; i < 32; ++i)
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == c) return static_cast<char>(0x80 + i);
  return '?';
}

}  // namespace

QByteArray ToWindows1252(const QString& AText) {
  QByteArray out;
  out.reserve(AText.size());
  for (qsizetype i = 0; i < AText.size(); ++i) {
    const QChar c = AText.at(i);
    // A valid pair is one character, so its second half is skipped and the first half, still in c,
    // yields a single "?".
    if (c.isHighSurrogate() && i + 1 < AText.size() && AText.at(i + 1).isLowSurrogate()) ++i;
    out += c.isSurrogate() ? '?' : Windows1252Byte(c.unicode());
  }
  return out;
}
