#pragma once

// A small PDF writer for the suite's printed documents (orders, label sheets,
// vouchers): page, margins and a current position in millimetres, cells and
// multi-line cells that move the position, plain shapes, and EAN-13 and
// Code 128 bars drawn as vector rectangles. Texts stay text in the file (with
// accents), so they can be searched and extracted. Built over QPdfWriter.

#include <QByteArray>
#include <QColor>
#include <QString>
#include <memory>
#include <vector>

#include "Exception.h"

LOJAFLUX_DECLARE_EXCEPTION(EPdf, Exception);

class TPdfDocument {
 public:
  // Orientation 'P' (portrait) or 'L' (landscape) of a page AWidthMm x
  // AHeightMm given in portrait; A4 by default. No page exists until AddPage.
  explicit TPdfDocument(QChar AOrientation = u'P', double AWidthMm = 210, double AHeightMm = 297);
  ~TPdfDocument();
  TPdfDocument(const TPdfDocument&) = delete;
  TPdfDocument& operator=(const TPdfDocument&) = delete;

  // Left, top and right margins (a negative right margin takes the left one).
  void SetMargins(double ALeft, double ATop, double ARight = -1);
  // With AAuto a cell that would end below the page height less AMargin
  // starts a new page first.
  void SetAutoPageBreak(bool AAuto, double AMargin = 20);
  void AddPage();
  int PageNo() const { return FPage; }
  double GetPageWidth() const { return FWidth; }
  double GetPageHeight() const { return FHeight; }

  double GetX() const { return FX; }
  double GetY() const { return FY; }
  void SetX(double AX);  // a negative value counts from the right edge
  // Moves to the left margin at AY (a negative value counts from the bottom).
  void SetY(double AY);
  void SetXY(double AX, double AY);

  void SetDrawColor(int R, int G, int B);
  void SetFillColor(int R, int G, int B);
  void SetTextColor(int R, int G, int B);
  void SetLineWidth(double AMm);
  // Family "Helvetica" or "Arial" (both the document's sans-serif face),
  // style "", "B", "I" or "BI", size in points.
  void SetFont(const QString& AFamily, const QString& AStyle, double ASizePt);
  double FontSizeMm() const;

  // Style "D" outline, "F" filled, "DF" or "FD" both.
  void Rect(double AX, double AY, double AW, double AH, const QString& AStyle = QStringLiteral("D"));
  // Corners "1" top left, "2" top right, "3" bottom right, "4" bottom left are rounded.
  void RoundedRect(double AX, double AY, double AW, double AH, double AR, const QString& ACorners = QStringLiteral("1234"),
                   const QString& AStyle = QStringLiteral("D"));
  void Line(double AX1, double AY1, double AX2, double AY2);

  // A cell at the current position: AW wide (0: up to the right margin), AH
  // high; border "0", "1" or any of "LTRB"; after it the position moves right
  // (ALn 0), to the start of the next line (1) or below the cell (2); align
  // "L", "C" or "R"; AFill paints the cell with the fill colour first.
  void Cell(double AW, double AH = 0, const QString& AText = QString(), const QString& ABorder = QStringLiteral("0"),
            int ALn = 0, const QString& AAlign = QStringLiteral("L"), bool AFill = false);
  // Text wrapped at blanks (and inside words longer than a line) into cells
  // AH high; align "J" justifies every line but the last; ends at the start
  // of the line below.
  void MultiCell(double AW, double AH, const QString& AText, const QString& ABorder = QStringLiteral("0"),
                 const QString& AAlign = QStringLiteral("J"), bool AFill = false);
  // Back to the left margin, AH lower (a negative AH: the last cell's height).
  void Ln(double AH = -1);
  // Text whose baseline starts at (AX, AY).
  void Text(double AX, double AY, const QString& AText);
  // Width of AText in the current font, in millimetres.
  double GetStringWidth(const QString& AText) const;

  // Bars of an EAN-13 symbol (13 digits, right check digit) from (AX, AY):
  // 95 modules AModule wide, ABarHeight high, in the fill colour. Raises
  // EBarcode for anything else.
  void CodeEAN13(double AX, double AY, const QString& ACode, double ABarHeight, double AModule);
  // Bars of a Code 128 symbol of printable ASCII text, likewise.
  void Code128(double AX, double AY, const QString& ACode, double ABarHeight, double AModule);

  // The finished document. Output writes it to APath through a temporary
  // file; a folder that cannot be written raises EPdf.
  QByteArray Bytes();
  void Output(const QString& APath);

 private:
  struct TImpl;
  void NeedPage();
  void BreakIfNeeded(double AH);
  void DrawBars(double AX, double AY, const std::vector<int>& AWidths, double ABarHeight, double AModule);
  QString FittedLine(const QString& AText, double AMaxWidth, qsizetype& AUsed, bool& AParagraphEnd) const;

  std::unique_ptr<TImpl> FImpl;
  double FWidth, FHeight;
  double FLeft = 10, FTop = 10, FRight = 10;
  bool FAutoBreak = true;
  double FBreakMargin = 20;
  double FX = 10, FY = 10, FLastH = 0;
  double FCellMargin = 1;
  double FLineWidth = 0.2;
  double FFontPt = 12;
  int FPage = 0;
  QColor FDraw = Qt::black, FFill = Qt::black, FTextColor = Qt::black;
};
