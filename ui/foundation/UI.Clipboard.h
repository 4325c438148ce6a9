#pragma once
// The framework's clipboard: slots that a platform back end fills at start.
// With no back end, reading gives empty text and writing does nothing.
#include <QByteArray>
#include <QString>
#include <functional>

using TClipboardTextGetter = std::function<QString()>;
using TClipboardTextSetter = std::function<void(const QString&)>;
using TClipboardRichTextGetter = std::function<QString()>;
using TClipboardRichTextSetter = std::function<void(const QString& plain, const QString& rich)>;
using TClipboardImageGetter = std::function<QByteArray()>;

void SetClipboardTextHooks(TClipboardTextGetter getter, TClipboardTextSetter setter);
void SetClipboardRichTextHooks(TClipboardRichTextGetter getter, TClipboardRichTextSetter setter);
void SetClipboardImageHook(TClipboardImageGetter getter);

QString ClipboardGetText();
void ClipboardSetText(const QString& text);
QString ClipboardGetRichText();
void ClipboardSetRichText(const QString& plain, const QString& rich);
QByteArray ClipboardGetImage();

// A device-independent bitmap (info header, masks, colour table, pixels) as the
// bytes of a BMP file; empty when the header does not fit the block.
QByteArray DibToBmpBytes(const QByteArray& dib);
