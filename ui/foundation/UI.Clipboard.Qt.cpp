/*
 * Connects the framework's clipboard slots to Qt's clipboard. Each installed function looks the
 * clipboard up when it is called, so installing needs no application object yet. Reads fall back
 * to empty results and writes to doing nothing when there is no clipboard.
 */
#include "UI.Clipboard.Qt.h"

#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QMimeData>

#include "UI.Clipboard.h"

namespace {

const QString kRtfMime = QStringLiteral("text/rtf");

// The cast fails for a missing or non-GUI application, which has no clipboard to offer.
QClipboard* Board() { return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) ? QGuiApplication::clipboard() : nullptr; }

// Rich text travels one character per byte, up to the first zero byte.
QString RichFromBytes(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    if (c == '\0') break;
    // Going through an unsigned byte avoids sign extension: 0xE9 becomes U+00E9.
    out += QChar(std::uint8_t(c));
  }
  return out;
}

QByteArray RichToBytes(const QString& rich) {
  QByteArray out;
  out.reserve(rich.size());
  // Keeps the low byte only, so the text must stay within U+00FF to survive the round trip.
  for (QChar c : rich) out += char(c.unicode() & 0xFF);
  return out;
}

}  // namespace

void InstallQtClipboard() {
  SetClipboardTextHooks(
      [] {
        QClipboard* cb = Board();
        return cb ? cb->text() : QString();
      },
      [](const QString& text) {
        if (QClipboard* cb = Board()) cb->setText(text);
      });
  SetClipboardRichTextHooks(
      [] {
        QClipboard* cb = Board();
        const QMimeData* md = cb ? cb->mimeData() : nullptr;
        if (!md) return QString();
        for (const QString& f : {kRtfMime, QStringLiteral("application/rtf")})
          if (md->hasFormat(f)) return RichFromBytes(md->data(f));
        return QString();
      },
      [](const QString& plain, const QString& rich) {
        QClipboard* cb = Board();
        if (!cb) return;
        auto* md = new QMimeData;
        md->setText(plain);
        md->setData(kRtfMime, RichToBytes(rich));
        // The clipboard takes ownership of md, so it must not be deleted here.
        cb->setMimeData(md);
      });
  SetClipboardImageHook([] {
    QClipboard* cb = Board();
    const QMimeData* md = cb ? cb->mimeData() : nullptr;
    if (!md) return QByteArray();
    // PNG data already on the clipboard is returned byte for byte; only other images are decoded
    // and encoded again.
    if (md->hasFormat(QStringLiteral("image/png"))) return md->data(QStringLiteral("image/png"));
    if (!md->hasImage()) return QByteArray();
    const QImage img = qvariant_cast<QImage>(md->imageData());
    if (img.isNull()) return QByteArray();
    QByteArray png;
    QBuffer buf(&png);
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, "PNG");
    return png;
  });
}
