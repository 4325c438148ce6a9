#pragma once

// DANFE (A4, NF-e) and DANFE NFC-e (80 mm roll) as PDF, from a note as read
// from its XML.

#include <QByteArray>
#include <QString>

#include "NfeDocument.h"

struct DanfeOptions {
  QString systemName;  // printed in the footer
  QString notice;      // a line in evidence (e.g. a simulation without fiscal value); empty for none
};

// The PDF bytes; model 65 gives the NFC-e layout, anything else the A4 one.
QByteArray DanfePdf(const nfe::Note& note, const DanfeOptions& options);

// "3526 1212 3456 ..." as printed on both layouts.
QString FormatAccessKey(const QString& key);
