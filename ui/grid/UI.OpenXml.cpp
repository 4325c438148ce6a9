/*
 * Filters and escapes a text one UTF-16 unit at a time so that it can stand in XML, and hands
 * finished parts to the zip writer as bytes.
 */
#include "UI.OpenXml.h"

#include "ZipWriter.h"

QString XmlEscape(const QString& AText) {
  QString out;
  // An eighth extra leaves room for some entities; longer output just reallocates.
  out.reserve(AText.size() + AText.size() / 8);
  const qsizetype n = AText.size();
  for (qsizetype i = 0; i < n; ++i) {
    const QChar ch = AText.at(i);
    const char16_t c = ch.unicode();
    if (QChar::isHighSurrogate(c)) {
      // Both halves are appended here, and ++i keeps the low half from being visited again.
      if (i + 1 < n && QChar::isLowSurrogate(AText.at(i + 1).unicode())) {
        out.append(ch);
        out.append(AText.at(++i));
      }
      continue;  // a lone half is not a character
    }
    if (QChar::isLowSurrogate(c)) continue;
    if (c < 0x20 && c != 0x09 && c != 0x0A && c != 0x0D) continue;
    if (c == 0xFFFE || c == 0xFFFF) continue;
    switch (c) {
      case u'&': out.append(u"&amp;"); break;
      case u'<': out.append(u"&lt;"); break;
      case u'>': out.append(u"&gt;"); break;
      case u'"': out.append(u"&quot;"); break;
      default: out.append(ch);
    }
  }
  return out;
}

void AddUtf8Part(ZipWriter& AZip, const QString& APartName, const QString& AText) {
  AZip.AddDeflated(APartName, AText.toUtf8(), 6);
}
