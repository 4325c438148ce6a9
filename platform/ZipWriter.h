#pragma once
// Builds a zip archive in memory (libzip): entries in the order they are
// added, each deflated, then the finished archive as bytes.
#include <QByteArray>
#include <QString>
#include <memory>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EZipError, Exception);

class ZipWriter {
 public:
  ZipWriter();
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // Adds an entry compressed with deflate at the given level (zlib's 1..9).
  void AddDeflated(const QString& name, QByteArray data, int level = 6);
  // Writes the central directory and answers the archive; the writer takes
  // no more entries afterwards.
  QByteArray Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
