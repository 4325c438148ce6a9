#pragma once

#include <QByteArray>
#include <QString>

#include "Exception.h"

// A file that cannot be read or written.
LOJAFLUX_DECLARE_EXCEPTION(EInOutError, Exception);

// A path that names a pipe, a device or a folder where a file was expected.
LOJAFLUX_DECLARE_EXCEPTION(ENotRegularFile, EInOutError);

// The bytes of a regular file, at most AMaxBytes + 1 of them (one more tells
// the caller the file is larger). A pipe, device or folder is refused at once
// with ENotRegularFile, never waited on; other failures raise EInOutError.
QByteArray ReadRegularFile(const QString& path, qint64 AMaxBytes);

// Whole file as UTF-8 text, without a leading byte-order mark. Raises EInOutError.
QString ReadTextFileUtf8(const QString& path);

// Whole file as bytes. Raises EInOutError.
QByteArray ReadFileBytes(const QString& path);

// Replaces the file with `data` so that readers see either the old or the new
// content: a temporary file beside it, flushed to disk, then renamed over it.
// The file gets `mode` (0600 by default). Raises EInOutError.
void WriteFileAtomic(const QString& path, const QByteArray& data, unsigned mode = 0600);
