#pragma once
// Text pieces of Office Open XML packages: escaping for XML text and
// attribute values, and storing a text as a deflated package part.
#include <QString>

class ZipWriter;

// Drops what XML 1.0 cannot carry (controls other than TAB, LF and CR,
// U+FFFE, U+FFFF and unpaired surrogates); escapes &, <, > and ".
QString XmlEscape(const QString& AText);

// Adds the text as UTF-8 without a byte-order mark, deflated.
void AddUtf8Part(ZipWriter& AZip, const QString& APartName, const QString& AText);
