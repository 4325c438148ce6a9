#pragma once

#include <QByteArray>
#include <QString>

#include "Exception.h"

// A file that cannot be read or written.
LOJAFLUX_DECLARE_EXCEPTION(EInOutError, Exception);

// Whole file as UTF-8 text, without a leading byte-order mark. Raises EInOutError.
QString ReadTextFileUtf8(const QString& path);

// Whole file as bytes. Raises EInOutError.
QByteArray ReadFileBytes(const QString& path);

// Replaces the file with `data` so that readers see either the old or the new
// content: a temporary file beside it, flushed to disk, then renamed over it.
// The file gets `mode` (0600 by default). Raises EInOutError.
void WriteFileAtomic(const QString& path, const QByteArray& data, unsigned mode = 0600);
