/*
 * Tests the clipboard functions, which work through replaceable hooks, and the conversion of a
 * bare DIB block into a BMP file image. The Qt back end is installed halfway through the first
 * test, so the same calls are seen without and with it. The conversion puts a 14-byte file header
 * in front of the unchanged block.
 */
#include <gtest/gtest.h>

#include <QClipboard>
#include <QGuiApplication>

#include "UI.Clipboard.Qt.h"
#include "UI.Clipboard.h"

namespace {
// Numbers are stored little-endian, the rest stays zero. The total must be at least 36 bytes,
// since the colour count is written at 32..35.
QByteArray Dib(int headerSize, int bitCount, int compression, int coloursUsed, int total) {
  QByteArray b(total, '\0');
  auto put32 = [&](int at, quint32 v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
  };
  put32(0, headerSize);
  b[14] = char(bitCount);
  put32(16, compression);
  put32(32, coloursUsed);
  return b;
}
quint32 Offset(const QByteArray& bmp) {
  quint32 v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | quint8(bmp[10 + i]);
  return v;
}
}  // namespace

TEST(UIClipboard, WithoutBackEndAndWithQt) {
  SetClipboardTextHooks(nullptr, nullptr);
  ClipboardSetText(QStringLiteral("x"));
  EXPECT_EQ(ClipboardGetText(), QString());

  InstallQtClipboard();
  ClipboardSetText(QStringLiteral("Preço: R$ 10,00"));
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Preço: R$ 10,00"));
  EXPECT_EQ(ClipboardGetText(), QStringLiteral("Preço: R$ 10,00"));
  // Rich text keeps only the low byte of each character.
  ClipboardSetRichText(QStringLiteral("plain"), QStringLiteral("{\\rtf1 a") + QChar(0x0141) + QStringLiteral("}"));
  EXPECT_EQ(ClipboardGetText(), QStringLiteral("plain"));
  // U+0141 is cut to 0x41, the letter A.
  EXPECT_EQ(ClipboardGetRichText(), QStringLiteral("{\\rtf1 aA}"));
}

TEST(UIClipboard, DibToBmpOffsets) {
  struct Case {
    QByteArray dib;
    quint32 offset;  // 0: rejected
  };
  // The pixel offset is 14 + 40 plus what precedes the pixels: 256 colours of 4 bytes give 1078,
  // three 4-byte masks with compression 3 give 66, and 24-bit data has neither, so 54.
  const Case cases[] = {
      {Dib(40, 8, 0, 0, 1064 + 16), 1078},
      {Dib(40, 32, 3, 0, 40 + 12 + 16), 66},
      {Dib(40, 24, 0, 0, 40 + 12), 54},
      {Dib(40, 8, 0, 0, 39), 0},
      {Dib(40, 8, 0, 0, 100), 0},              // colour table larger than the block
      {Dib(40, 8, 0, 0x40000000, 2000), 0},     // absurd colour count
  };
  for (const Case& c : cases) {
    const QByteArray bmp = DibToBmpBytes(c.dib);
    if (c.offset == 0) {
      EXPECT_TRUE(bmp.isEmpty());
      continue;
    }
    ASSERT_EQ(bmp.size(), c.dib.size() + 14);
    EXPECT_EQ(bmp.left(2), QByteArray("BM"));
    EXPECT_EQ(Offset(bmp), c.offset);
    EXPECT_EQ(bmp.mid(14), c.dib);
  }
}
