/*
 * Forwards clipboard calls to whichever functions were installed, and wraps a bitmap block in a
 * BMP file header. All slots live in one shared record, and setting a slot replaces what it held.
 * Each call tests its slot first, because calling an empty std::function throws.
 */
#include "UI.Clipboard.h"

#include <cstdint>
#include <cstring>

namespace {
struct TClipboardHooks {
  TClipboardTextGetter GetText;
  TClipboardTextSetter SetText;
  TClipboardRichTextGetter GetRich;
  TClipboardRichTextSetter SetRich;
  TClipboardImageGetter GetImage;
};

// Being a local static, the record is built on first use, so hooks can be set even during static
// initialisation elsewhere.
TClipboardHooks& Hooks() {
  static TClipboardHooks hooks;
  return hooks;
}

// Reads little-endian, highest byte first into v: 28 00 00 00 in hex gives 40. The caller must
// make sure that at + 3 lies inside the block.
std::uint32_t U32(const QByteArray& b, int at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | std::uint8_t(b[at + i]);
  return v;
}

void PutU32(char* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = char((v >> (8 * i)) & 0xFF);
}
}  // namespace

void SetClipboardTextHooks(TClipboardTextGetter getter, TClipboardTextSetter setter) {
  Hooks().GetText = std::move(getter);
  Hooks().SetText = std::move(setter);
}

void SetClipboardRichTextHooks(TClipboardRichTextGetter getter, TClipboardRichTextSetter setter) {
  Hooks().GetRich = std::move(getter);
  Hooks().SetRich = std::move(setter);
}

void SetClipboardImageHook(TClipboardImageGetter getter) { Hooks().GetImage = std::move(getter); }

QString ClipboardGetText() { return Hooks().GetText ? Hooks().GetText() : QString(); }

void ClipboardSetText(const QString& text) {
  if (Hooks().SetText) Hooks().SetText(text);
}

QString ClipboardGetRichText() { return Hooks().GetRich ? Hooks().GetRich() : QString(); }

void ClipboardSetRichText(const QString& plain, const QString& rich) {
  if (Hooks().SetRich) Hooks().SetRich(plain, rich);
}

QByteArray ClipboardGetImage() { return Hooks().GetImage ? Hooks().GetImage() : QByteArray(); }

QByteArray DibToBmpBytes(const QByteArray& dib) {
  // The fixed fields read below reach up to byte 35, so this check has to come before them.
  if (dib.size() < 40) return {};
  // The block comes from other programs: offsets are computed in 64 bits and
  // must lie inside it.
  const std::uint64_t headerSize = U32(dib, 0);
  std::uint64_t coloursUsed = U32(dib, 32);
  const unsigned bitCount = std::uint8_t(dib[14]) | (unsigned(std::uint8_t(dib[15])) << 8);
  const std::uint32_t compression = U32(dib, 16);
  // A zero count at 8 bits or fewer means a full table: 8 bits give 256 entries.
  if (coloursUsed == 0 && bitCount <= 8) coloursUsed = std::uint64_t(1) << bitCount;
  // Counted from the start of the file: a 40-byte header with 256 colours gives 14 + 40 + 1024 =
  // 1078.
  std::uint64_t pixelOffset = 14 + headerSize + 4 * coloursUsed;
  if (compression == 3 && headerSize == 40) pixelOffset += 12;
  const std::uint64_t fileSize = std::uint64_t(dib.size()) + 14;
  if (headerSize < 40 || pixelOffset > fileSize) return {};

  // Bytes 6 to 9 of the file header are not written later and stay zero.
  QByteArray out(14, '\0');
  out[0] = 'B';
  out[1] = 'M';
  PutU32(out.data() + 2, std::uint32_t(fileSize));
  PutU32(out.data() + 10, std::uint32_t(pixelOffset));
  out += dib;
  return out;
}
