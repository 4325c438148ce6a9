#pragma once

// DANFE (A4, NF-e) and DANFE NFC-e (80 mm roll) as PDF, from a note as read
// from its XML.

#include <QByteArray>
#include <QString>
#include <functional>
#include <vector>

#include "NfeDocument.h"

// Encodes the NFC-e consultation text as a QR code (level M, quiet zone left to
// the drawing): modules row-major, true = dark, with the side in size.
using DanfeQrEncoder = std::function<std::vector<bool>(const QString& text, int& size)>;

struct DanfeOptions {
  QString systemName;  // printed in the footer
  QString notice;      // a line in evidence (e.g. a simulation without fiscal value); empty for none
  DanfeQrEncoder qrEncoder;  // required for an NFC-e that carries a QR code
};

// The PDF bytes; model 65 gives the NFC-e layout, anything else the A4 one.
QByteArray DanfePdf(const nfe::Note& note, const DanfeOptions& options);

// "3526 1212 3456 ..." as printed on both layouts.
QString FormatAccessKey(const QString& key);
