#pragma once

// A small ESC/POS reader for the tests: strips the commands a receipt printer
// gets and gives back the printed lines (code page 850 decoded with iconv),
// their alignment and styles, the raster images and the cuts. Written apart
// from the printing code so that the two do not share a mistake.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <vector>

struct EscPosReadImage {
  int width = 0, height = 0;
  std::vector<bool> dots;  // row-major, true = black
  int line = 0;            // the text line it was printed before
  QImage ToImage(int scale) const;  // white paper, black dots
};

struct EscPosReadLine {
  QString text;
  int align = 0;           // 0 left, 1 centre, 2 right
  bool bold = false;       // some character of the line was bold
  bool condensed = false;  // some character of the line was condensed
};

struct EscPosRead {
  std::vector<EscPosReadLine> lines;
  std::vector<EscPosReadImage> images;
  int resets = 0;     // ESC @
  int codePage = -1;  // last ESC t
  int cuts = 0;       // GS V
  QStringList unknown;  // commands the reader does not know, as hex

  QStringList Texts() const;
};

EscPosRead ReadEscPos(const QByteArray& bytes);
