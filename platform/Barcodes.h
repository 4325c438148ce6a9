#pragma once

// Bar-code encoders for printed documents: QR code (byte mode) and Code 128. They return module patterns; drawing is the caller's.

#include <QByteArray>
#include <QString>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EBarcode, Exception);

struct QrMatrix {
  int size = 0;
  std::vector<bool> dark;  // row-major, size * size
  bool At(int x, int y) const { return dark[size_t(y) * size_t(size) + size_t(x)]; }
};

enum class QrEcc { Low, Medium };

// Smallest version (1..40) that holds the bytes at the given error-correction level.
QrMatrix EncodeQr(const QByteArray& data, QrEcc ecc = QrEcc::Medium);

// Code 128 as bar widths in modules, alternating bar/space and starting with a
// bar, including start, check and stop symbols. Even-length digit runs use
// code set C, everything else code set B (printable ASCII only).
std::vector<int> EncodeCode128(const QString& text);
