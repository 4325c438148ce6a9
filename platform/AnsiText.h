#pragma once

// Text for programs that read the Windows ANSI code page (Windows-1252), such
// as the item files of label-printing scales.

#include <QByteArray>
#include <QString>

// One byte per character: Latin-1 letters and the typographic signs of
// 0x80-0x9F map to their Windows-1252 bytes; any other character (one outside
// the basic plane included) becomes "?".
QByteArray ToWindows1252(const QString& AText);
