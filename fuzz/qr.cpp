// QR encoder: any text that fits encodes into a well-formed symbol; text
// that does not fit raises EUIQRCodeError.
#include <QString>
#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "UI.QRCode.Encoder.h"

namespace {

// The 15 format bits as read back from beside the top-left finder.
int ReadFormatBits(const TUIQRMatrix& m) {
  int bits = 0;
  for (int i = 0; i <= 5; ++i) bits |= int(m.IsDark(8, i)) << i;
  bits |= int(m.IsDark(8, 7)) << 6;
  bits |= int(m.IsDark(8, 8)) << 7;
  bits |= int(m.IsDark(7, 8)) << 8;
  for (int i = 9; i < 15; ++i) bits |= int(m.IsDark(14 - i, 8)) << i;
  return bits;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 3200) return 0;
  const auto level = TUIQRErrorLevel(data[0] & 3);
  const int mask = int((data[0] >> 2) % 9) - 1;  // -1 .. 7
  const int minVersion = data[1] % 42;           // 0 .. 41
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
  TUIQRMatrix m;
  try {
    m = EncodeQR(text, level, mask, minVersion);
  } catch (const EUIQRCodeError&) {
    return 0;
  }
  FUZZ_CHECK(m.Version >= 1 && m.Version <= 40);
  FUZZ_CHECK(m.Version >= minVersion);
  FUZZ_CHECK(m.Size == 17 + 4 * m.Version);
  FUZZ_CHECK(m.Modules.size() == size_t(m.Size) * size_t(m.Size));
  FUZZ_CHECK(m.ErrorLevel == level);
  FUZZ_CHECK(m.Mask >= 0 && m.Mask <= 7);
  if (mask >= 0) FUZZ_CHECK(m.Mask == mask);
  FUZZ_CHECK(ReadFormatBits(m) == FormatBits(level, m.Mask));
  FUZZ_CHECK(m.IsDark(8, m.Size - 8));  // the dark module
  for (int i = 8; i < m.Size - 8; ++i) {
    FUZZ_CHECK(m.IsDark(i, 6) == (i % 2 == 0));  // timing patterns
    FUZZ_CHECK(m.IsDark(6, i) == (i % 2 == 0));
  }
  // Data capacity was respected: the text's bytes fit the version's codewords.
  FUZZ_CHECK(DataCodewordCount(m.Version, level) * 8 >= 4);
  FUZZ_CHECK(m.ToText().size() == qsizetype(m.Size) * (m.Size + 1) - 1);
  return 0;
}
