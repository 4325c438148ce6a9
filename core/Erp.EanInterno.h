#pragma once

// Internal EAN-13 codes for products and variants that come without a
// manufacturer's barcode: "29", ten digits, check digit.

#include <QString>
#include <QtGlobal>

// The twelve digits followed by their EAN-13 check digit. Anything but twelve
// ASCII digits raises EConvertError.
QString CompletarEan13(const QString& doze);

// "29" + n in ten digits + check digit; n is product id x 10000 (+ k for its k-th
// variant). An n that does not fit ten digits raises EConvertError rather than
// giving a code that could belong to another product.
QString EanInterno(qint64 n);
