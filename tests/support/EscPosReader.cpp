/*
 * Parses a receipt printer's byte stream into lines, images and counters. ReadEscPos walks the
 * bytes once with a single index; a command moves that index past its parameters and changes the
 * state, while other bytes gather in a buffer that becomes a line at a line feed, a feed command
 * or the end of input. Decoding from code page 850 happens when a line is closed, so a line is
 * converted as a whole.
 */
#include "EscPosReader.h"

#include <iconv.h>

namespace {

QString Cp850(const QByteArray& bytes) {
  if (bytes.isEmpty()) return {};
  iconv_t cd = iconv_open("UTF-8", "CP850");
  if (cd == reinterpret_cast<iconv_t>(-1)) return QStringLiteral("<iconv sem CP850>");
  QByteArray in = bytes;
  QByteArray out(bytes.size() * 4 + 4, '\0');
  char* ip = in.data();
  size_t il = static_cast<size_t>(in.size());
  char* op = out.data();
  size_t ol = static_cast<size_t>(out.size());
  // The call lowers ol by the bytes it writes, so the size minus ol is the length of the result.
  // The buffer allows four output bytes per input byte.
  iconv(cd, &ip, &il, &op, &ol);
  iconv_close(cd);
  out.truncate(out.size() - static_cast<qsizetype>(ol));
  return QString::fromUtf8(out);
}

}  // namespace

QImage EscPosReadImage::ToImage(int scale) const {
  QImage img(width * scale, height * scale, QImage::Format_Grayscale8);
  img.fill(255);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (dots[static_cast<size_t>(y) * width + x])
        for (int dy = 0; dy < scale; ++dy)
          for (int dx = 0; dx < scale; ++dx) img.setPixel(x * scale + dx, y * scale + dy, qRgb(0, 0, 0));
  return img;
}

QStringList EscPosRead::Texts() const {
  QStringList out;
  for (const EscPosReadLine& l : lines) out << l.text;
  return out;
}

// Reads past the end give 0 through u, so a command cut off at the end of the input is still
// parsed without leaving the buffer.
EscPosRead ReadEscPos(const QByteArray& b) {
  EscPosRead r;
  QByteArray text;
  int align = 0;
  unsigned char mode = 0;  // ESC ! flags
  bool emph = false;       // ESC E
  bool bold = false, condensed = false;
  auto endLine = [&] {
    // A line takes the alignment in force when it ends, not when its first character came.
    r.lines.push_back({Cp850(text), align, bold, condensed});
    text.clear();
    bold = condensed = false;
  };
  auto u = [&](qsizetype i) { return i < b.size() ? static_cast<unsigned char>(b.at(i)) : 0; };
  qsizetype i = 0;
  while (i < b.size()) {
    const unsigned char c = u(i);
    if (c == 0x1B) {
      const unsigned char cmd = u(i + 1);
      switch (cmd) {
        case '@':
          ++r.resets;
          align = 0;
          mode = 0;
          emph = false;
          i += 2;
          continue;
        case 't': r.codePage = u(i + 2); i += 3; continue;
        // The remainder maps both forms to one value: 1 stays 1, and '1' is 49, which also gives
        // 1.
        case 'a': align = u(i + 2) % 48; i += 3; continue;  // 0..2 or '0'..'2'
        case '!': mode = u(i + 2); i += 3; continue;
        case 'E': emph = u(i + 2) & 1; i += 3; continue;
        case 'd':
          // The first feed closes the pending text and the others add blank lines; a count of 0
          // leaves the text open.
          for (int k = 0; k < u(i + 2); ++k) endLine();
          i += 3;
          continue;
        default:
          r.unknown << QString::fromLatin1(b.mid(i, 2).toHex(' '));
          // The length of an unknown command is not known, so its parameters are read next as text
          // or commands.
          i += 2;
          continue;
      }
    }
    if (c == 0x1D) {
      const unsigned char cmd = u(i + 1);
      if (cmd == 'V') {
        ++r.cuts;
        // Values from 65 up carry one more byte, the feed distance.
        i += u(i + 2) >= 65 ? 4 : 3;
        continue;
      }
      if (cmd == 'v' && u(i + 2) == '0') {
        EscPosReadImage img;
        const int xb = u(i + 4) | (u(i + 5) << 8);
        img.height = u(i + 6) | (u(i + 7) << 8);
        img.width = xb * 8;
        img.dots.assign(static_cast<size_t>(img.width) * img.height, false);
        const qsizetype data = i + 8;
        for (int y = 0; y < img.height; ++y)
          for (int x = 0; x < img.width; ++x)
            img.dots[static_cast<size_t>(y) * img.width + x] = (u(data + y * xb + x / 8) >> (7 - x % 8)) & 1;
        img.line = static_cast<int>(r.lines.size());
        r.images.push_back(std::move(img));
        i = data + static_cast<qsizetype>(xb) * r.images.back().height;
        continue;
      }
      r.unknown << QString::fromLatin1(b.mid(i, 2).toHex(' '));
      i += 2;
      continue;
    }
    if (c == '\n') {
      endLine();
      ++i;
      continue;
    }
    if (c < 0x20) {
      r.unknown << QString::fromLatin1(b.mid(i, 1).toHex());
      ++i;
      continue;
    }
    text += static_cast<char>(c);
    // Styles are noted when a character arrives, so a mode switched on and off with no text
    // between leaves the line plain.
    if ((mode & 0x08) || emph) bold = true;
    if (mode & 0x01) condensed = true;
    ++i;
  }
  if (!text.isEmpty()) endLine();
  return r;
}
