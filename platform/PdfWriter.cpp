/*
 * Draws PDF pages in memory through QPainter, with positions in millimetres from the top left
 * corner of the paper. A cursor, the margins, the font and the colours are kept between calls;
 * cells and wrapped text start at the cursor and move it, while shapes, bars and plain text go
 * where they are told and leave it alone. The first page opens on demand at the first drawing.
 * Asking for the bytes closes the document, so it comes after the last drawing.
 */
#include "PdfWriter.h"

#include <QBuffer>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>

#include "Barcodes.h"
#include "TextFile.h"

namespace {

// Device units per millimetre: 720 dpi keeps positions well below a printer's dot.
constexpr double kPdfDpi = 720;
// About 28.35 units per millimetre, so 10 mm becomes some 283.5 units.
constexpr double kUnitsPerMm = kPdfDpi / 25.4;

double U(double AMm) { return AMm * kUnitsPerMm; }

// The face of "Helvetica" and "Arial": Liberation Sans has their widths, so
// layouts made for them fit; DejaVu Sans where it is not installed.
QString SansFamily() {
  // The font list is searched once and the answer kept for the process.
  static const QString family = QFontDatabase::families().contains(QStringLiteral("Liberation Sans"))
                                    ? QStringLiteral("Liberation Sans")
                                    : QStringLiteral("DejaVu Sans");
  return family;
}

}  // namespace

// Member order matters: Buffer writes into Data, Writer into Buffer and Painter onto Writer.
// Destruction runs in reverse, so nothing outlives what it writes to.
struct TPdfDocument::TImpl {
  QByteArray Data;
  QBuffer Buffer{&Data};
  std::unique_ptr<QPdfWriter> Writer;
  QPainter Painter;
  QFont Font;
};

TPdfDocument::TPdfDocument(QChar AOrientation, double AWidthMm, double AHeightMm) : FImpl(std::make_unique<TImpl>()) {
  const bool landscape = AOrientation == u'L' || AOrientation == u'l';
  // Sizes are given as for portrait; landscape swaps them, so 210 x 297 becomes 297 x 210.
  FWidth = landscape ? AHeightMm : AWidthMm;
  FHeight = landscape ? AWidthMm : AHeightMm;
  // Written as a negated comparison so that NaN is refused along with zero and negative sizes.
  if (!(FWidth > 0) || !(FHeight > 0)) throw EPdf(QStringLiteral("Tamanho de página inválido para o PDF."));
  FImpl->Font = QFont(SansFamily());
  // No ligatures, so "fl" stays two letters for search and extraction.
  FImpl->Font.setStyleStrategy(QFont::PreferNoShaping);
  FImpl->Font.setHintingPreference(QFont::PreferNoHinting);
  FImpl->Font.setPointSizeF(FFontPt);
}

TPdfDocument::~TPdfDocument() {
  // The painter must end while the writer it paints on still exists.
  if (FImpl->Painter.isActive()) FImpl->Painter.end();
}

void TPdfDocument::SetMargins(double ALeft, double ATop, double ARight) {
  FLeft = ALeft;
  FTop = ATop;
  // A negative right margin means the same as the left one.
  FRight = ARight < 0 ? ALeft : ARight;
  // Only pushes the cursor in from outside the new margin; one already further right stays.
  if (FX < FLeft) FX = FLeft;
}

void TPdfDocument::SetAutoPageBreak(bool AAuto, double AMargin) {
  FAutoBreak = AAuto;
  FBreakMargin = AMargin;
}

void TPdfDocument::AddPage() {
  TImpl& d = *FImpl;
  // The writer is made at the first page rather than in the constructor. Beginning to paint
  // already gives page one, so newPage serves only the later ones.
  if (!d.Writer) {
    d.Buffer.open(QIODevice::WriteOnly);
    d.Writer = std::make_unique<QPdfWriter>(&d.Buffer);
    d.Writer->setResolution(int(kPdfDpi));
    // ExactMatch keeps the given size instead of snapping to a similar standard one.
    d.Writer->setPageSize(QPageSize(QSizeF(FWidth, FHeight), QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    // With no margins in the writer the origin is the paper's corner; the document's own margins
    // act only through the cursor and the cell widths.
    d.Writer->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    d.Writer->setCreator(QStringLiteral("Lojaflux"));
    if (!d.Painter.begin(d.Writer.get())) throw EPdf(QStringLiteral("Não foi possível iniciar o documento PDF."));
  } else {
    d.Writer->newPage();
  }
  ++FPage;
  FX = FLeft;
  FY = FTop;
}

void TPdfDocument::NeedPage() {
  if (FPage == 0) AddPage();
}

// Negative values count from the right edge: -15 on a page 210 wide gives 195.
void TPdfDocument::SetX(double AX) { FX = AX >= 0 ? AX : FWidth + AX; }

// Also returns X to the left margin. Negative values count from the bottom edge.
void TPdfDocument::SetY(double AY) {
  FX = FLeft;
  FY = AY >= 0 ? AY : FHeight + AY;
}

void TPdfDocument::SetXY(double AX, double AY) {
  // Y goes first because SetY resets X.
  SetY(AY);
  SetX(AX);
}

// Colours and line width are only stored here; the drawing methods read them at each call, so a
// change affects later drawing only.
void TPdfDocument::SetDrawColor(int R, int G, int B) { FDraw = QColor(R, G, B); }
void TPdfDocument::SetFillColor(int R, int G, int B) { FFill = QColor(R, G, B); }
void TPdfDocument::SetTextColor(int R, int G, int B) { FTextColor = QColor(R, G, B); }
void TPdfDocument::SetLineWidth(double AMm) { FLineWidth = AMm; }

// The family name is ignored, since the face is fixed by the constructor. A size of zero or less
// keeps the current one, but the style is replaced each time.
void TPdfDocument::SetFont(const QString&, const QString& AStyle, double ASizePt) {
  FFontPt = ASizePt > 0 ? ASizePt : FFontPt;
  FImpl->Font.setBold(AStyle.contains(u'B', Qt::CaseInsensitive));
  FImpl->Font.setItalic(AStyle.contains(u'I', Qt::CaseInsensitive));
  FImpl->Font.setPointSizeF(FFontPt);
}

// A point is 1/72 inch, so 10 pt gives about 3.53 mm.
double TPdfDocument::FontSizeMm() const { return FFontPt * 25.4 / 72; }

// Uses a measuring writer of its own, shared by all documents and kept for the process, so widths
// can be asked for before any page exists.
double TPdfDocument::GetStringWidth(const QString& AText) const {
  // Measured as the writer lays text out: at its resolution, unhinted.
  static QPdfWriter* measure = [] {
    static QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    auto* w = new QPdfWriter(&sink);
    w->setResolution(int(kPdfDpi));
    return w;
  }();
  return QFontMetricsF(FImpl->Font, measure).horizontalAdvance(AText) / kUnitsPerMm;
}

void TPdfDocument::Rect(double AX, double AY, double AW, double AH, const QString& AStyle) {
  NeedPage();
  QPainter& p = FImpl->Painter;
  const QRectF r(U(AX), U(AY), U(AW), U(AH));
  // The fill goes first so that it doesn't cover the inner half of the outline. An empty style
  // means outline only.
  if (AStyle.contains(u'F', Qt::CaseInsensitive)) p.fillRect(r, FFill);
  if (AStyle.isEmpty() || AStyle.contains(u'D', Qt::CaseInsensitive)) {
    p.setPen(QPen(FDraw, U(FLineWidth)));
    p.setBrush(Qt::NoBrush);
    p.drawRect(r);
  }
}

void TPdfDocument::RoundedRect(double AX, double AY, double AW, double AH, double AR, const QString& ACorners,
                               const QString& AStyle) {
  NeedPage();
  const double x = U(AX), y = U(AY), w = U(AW), h = U(AH);
  // Half the shorter side is the limit, or opposite arcs would overlap: a 10 x 4 box asked for
  // radius 3 gets 2.
  const double r = std::min({U(std::max(AR, 0.0)), w / 2, h / 2});
  // Corners are named by digit, clockwise from the top left: "12" rounds the two upper ones and
  // leaves the lower ones square.
  auto rounded = [&](QChar c) { return ACorners.contains(c) ? r : 0.0; };
  const double r1 = rounded(u'1'), r2 = rounded(u'2'), r3 = rounded(u'3'), r4 = rounded(u'4');
  QPainterPath path;
  path.moveTo(x + r1, y);
  path.lineTo(x + w - r2, y);
  // Qt counts angles anticlockwise from three o'clock, so starting at 90 and sweeping -90 runs
  // clockwise from the top to the right side. The other arcs continue the same turn.
  if (r2 > 0) path.arcTo(QRectF(x + w - 2 * r2, y, 2 * r2, 2 * r2), 90, -90);
  path.lineTo(x + w, y + h - r3);
  if (r3 > 0) path.arcTo(QRectF(x + w - 2 * r3, y + h - 2 * r3, 2 * r3, 2 * r3), 0, -90);
  path.lineTo(x + r4, y + h);
  if (r4 > 0) path.arcTo(QRectF(x, y + h - 2 * r4, 2 * r4, 2 * r4), -90, -90);
  path.lineTo(x, y + r1);
  if (r1 > 0) path.arcTo(QRectF(x, y, 2 * r1, 2 * r1), 180, -90);
  path.closeSubpath();
  QPainter& p = FImpl->Painter;
  p.setRenderHint(QPainter::Antialiasing, true);
  if (AStyle.contains(u'F', Qt::CaseInsensitive)) p.fillPath(path, FFill);
  if (AStyle.isEmpty() || AStyle.contains(u'D', Qt::CaseInsensitive)) {
    p.setPen(QPen(FDraw, U(FLineWidth)));
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  }
}

void TPdfDocument::Line(double AX1, double AY1, double AX2, double AY2) {
  NeedPage();
  QPainter& p = FImpl->Painter;
  p.setPen(QPen(FDraw, U(FLineWidth)));
  p.drawLine(QPointF(U(AX1), U(AY1)), QPointF(U(AX2), U(AY2)));
}

// AY is the baseline, not the top of the letters. No page break is made here.
void TPdfDocument::Text(double AX, double AY, const QString& AText) {
  NeedPage();
  QPainter& p = FImpl->Painter;
  p.setFont(FImpl->Font);
  p.setPen(FTextColor);
  p.drawText(QPointF(U(AX), U(AY)), AText);
}

void TPdfDocument::BreakIfNeeded(double AH) {
  NeedPage();
  // A page 297 high with a break margin of 20 takes a 6 mm cell down to Y 271. At the top margin
  // no break is made, or a cell taller than the page would leave an empty page behind.
  if (FAutoBreak && FY + AH > FHeight - FBreakMargin && FY > FTop) {
    // AddPage moves X to the left margin; restoring it keeps a cell in its column when a row
    // crosses to the next page.
    const double x = FX;
    AddPage();
    FX = x;
  }
}

void TPdfDocument::Cell(double AW, double AH, const QString& AText, const QString& ABorder, int ALn, const QString& AAlign,
                        bool AFill) {
  // Must run before the cursor is read below, as it may move to a new page.
  BreakIfNeeded(AH);
  // No width means up to the right margin.
  const double w = AW > 0 ? AW : FWidth - FRight - FX;
  const double x = FX, y = FY;
  // Fill, border and text are painted in this order, each over the one before.
  if (AFill) Rect(x, y, w, AH, QStringLiteral("F"));
  if (ABorder == u"1") {
    Rect(x, y, w, AH, QStringLiteral("D"));
  } else if (ABorder != u"0" && !ABorder.isEmpty()) {
    if (ABorder.contains(u'L')) Line(x, y, x, y + AH);
    if (ABorder.contains(u'T')) Line(x, y, x + w, y);
    if (ABorder.contains(u'R')) Line(x + w, y, x + w, y + AH);
    if (ABorder.contains(u'B')) Line(x, y + AH, x + w, y + AH);
  }
  if (!AText.isEmpty()) {
    const double tw = GetStringWidth(AText);
    double tx = x + FCellMargin;
    if (AAlign == u"R")
      tx = x + w - FCellMargin - tw;
    else if (AAlign == u"C")
      tx = x + (w - tw) / 2;
    // Puts the baseline a little under the middle so the letters look centred: 10 pt in a 6 mm
    // cell gives 3 + 1.06 = 4.06 mm below the top.
    Text(tx, y + 0.5 * AH + 0.3 * FontSizeMm(), AText);
  }
  // Remembered for Ln, which uses it as its default height.
  FLastH = AH;
  // 1 goes to the start of the next line, 2 goes below this cell, and other values stay on the
  // line at its right edge.
  if (ALn == 1) {
    FX = FLeft;
    FY = y + AH;
  } else if (ALn == 2) {
    FX = x;
    FY = y + AH;
  } else {
    FX = x + w;
  }
}

// AUsed tells the caller how much to drop, including the newline or blank that ended the line and
// isn't returned. With room for "aa bb", the text "aa bb cc" returns those 5 letters and uses 6.
QString TPdfDocument::FittedLine(const QString& AText, double AMaxWidth, qsizetype& AUsed, bool& AParagraphEnd) const {
  // The longest run up to a blank that fits, else as many letters as fit (at least one).
  const qsizetype newline = AText.indexOf(u'\n');
  const QString para = newline >= 0 ? AText.left(newline) : AText;
  AParagraphEnd = false;
  if (GetStringWidth(para) <= AMaxWidth) {
    AUsed = para.size() + (newline >= 0 ? 1 : 0);
    AParagraphEnd = newline >= 0;
    return para;
  }
  qsizetype lastBlank = -1;
  qsizetype fits = 0;
  for (qsizetype i = 1; i <= para.size(); ++i) {
    if (GetStringWidth(para.left(i)) > AMaxWidth) break;
    fits = i;
    if (i < para.size() && para[i] == u' ') lastBlank = i;
  }
  if (lastBlank > 0) {
    AUsed = lastBlank + 1;
    return para.left(lastBlank);
  }
  // At least one letter is used even if none fits, or MultiCell would loop forever.
  AUsed = std::max<qsizetype>(fits, 1);
  return para.left(AUsed);
}

void TPdfDocument::MultiCell(double AW, double AH, const QString& AText, const QString& ABorder, const QString& AAlign,
                             bool AFill) {
  NeedPage();
  const double w = AW > 0 ? AW : FWidth - FRight - FX;
  const double left = FX;
  const double room = w - 2 * FCellMargin;
  QString rest = AText;
  // Leaves only "\n" as line end, so "\r\n" counts as one break.
  rest.replace(QStringLiteral("\r"), QString());
  bool first = true;
  // Runs at least once, so an empty text still draws one cell. A newline at the very end adds no
  // further line.
  do {
    qsizetype used = 0;
    bool paragraphEnd = false;
    const QString line = FittedLine(rest, room, used, paragraphEnd);
    rest = rest.mid(used);
    const bool last = rest.isEmpty();
    // Borders: sides on every line, the top on the first, the bottom on the last.
    QString border = ABorder == u"1" ? QStringLiteral("LTRB") : ABorder;
    if (border != u"0") {
      if (!first) border.remove(u'T');
      if (!last) border.remove(u'B');
    }
    FX = left;
    // The last line and the end of a paragraph stay left aligned, as stretching a few words over
    // the full width would tear them apart.
    if (AAlign == u"J" && !last && !paragraphEnd && line.count(u' ') > 0) {
      // Justified: the free room is shared by the gaps between words.
      BreakIfNeeded(AH);
      const double y = FY;
      Cell(w, AH, QString(), border, 2, QStringLiteral("L"), AFill);
      const QStringList words = line.split(u' ', Qt::SkipEmptyParts);
      double textWidth = 0;
      for (const QString& word : words) textWidth += GetStringWidth(word);
      // Three words 80 mm wide together in a room of 100 get gaps of 20 / 2 = 10 mm.
      const double gap = words.size() > 1 ? (room - textWidth) / (words.size() - 1) : 0;
      double x = left + FCellMargin;
      for (const QString& word : words) {
        Text(x, y + 0.5 * AH + 0.3 * FontSizeMm(), word);
        x += GetStringWidth(word) + gap;
      }
    } else {
      Cell(w, AH, line, border, 2, AAlign == u"J" ? QStringLiteral("L") : AAlign, AFill);
    }
    first = false;
  } while (!rest.isEmpty());
  FX = FLeft;
}

void TPdfDocument::Ln(double AH) {
  FX = FLeft;
  // A negative height repeats that of the last cell.
  FY += AH < 0 ? FLastH : AH;
}

// Widths alternate bar and gap, starting with a bar, and count in modules: {2, 1, 1} at 0.5 mm
// paints 0 to 1 and 1.5 to 2. Bars take the fill colour, not the draw colour.
void TPdfDocument::DrawBars(double AX, double AY, const std::vector<int>& AWidths, double ABarHeight, double AModule) {
  NeedPage();
  QPainter& p = FImpl->Painter;
  double x = AX;
  for (size_t i = 0; i < AWidths.size(); ++i) {
    if (i % 2 == 0) p.fillRect(QRectF(U(x), U(AY), U(AModule * AWidths[i]), U(ABarHeight)), FFill);
    x += AModule * AWidths[i];
  }
}

void TPdfDocument::CodeEAN13(double AX, double AY, const QString& ACode, double ABarHeight, double AModule) {
  DrawBars(AX, AY, EncodeEan13(ACode), ABarHeight, AModule);
}

void TPdfDocument::Code128(double AX, double AY, const QString& ACode, double ABarHeight, double AModule) {
  DrawBars(AX, AY, EncodeCode128(ACode), ABarHeight, AModule);
}

QByteArray TPdfDocument::Bytes() {
  // A document without drawings still gets one blank page.
  NeedPage();
  // The painter ends before the writer is destroyed. A second call finds both gone and returns the
  // same bytes.
  if (FImpl->Painter.isActive()) FImpl->Painter.end();
  FImpl->Writer.reset();  // flushes the document into the buffer
  return FImpl->Data;
}

void TPdfDocument::Output(const QString& APath) {
  const QByteArray data = Bytes();
  // Documents name customers: readable by the station's user only.
  try {
    WriteFileAtomic(APath, data, 0600);
  } catch (const EInOutError& e) {
    // Turns the file error into EPdf, keeping its message, so that callers can handle one
    // exception type for both drawing and saving.
    throw EPdf(e.Message());
  }
}
