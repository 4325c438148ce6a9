#pragma once

// Code 128 and EAN-13 encoders for printed documents: they return bar widths;
// drawing is the caller's. QR codes come from the UI library's QR encoder.

#include <QByteArray>
#include <QString>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EBarcode, Exception);

// Code 128 as bar widths in modules, alternating bar/space and starting with a
// bar, including start, check and stop symbols. Even-length digit runs use
// code set C, everything else code set B (printable ASCII only).
std::vector<int> EncodeCode128(const QString& text);

// EAN-13 as bar widths in modules (95 in all), alternating bar/space and
// starting with the left guard's bar. Raises EBarcode unless the text is 13
// digits with the right check digit.
std::vector<int> EncodeEan13(const QString& digits);
